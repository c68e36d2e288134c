/*
 * Tests the check for corrupt AAC streams and the repair that copies a damaged file into a new
 * one. Where the outcome depends on what ffmpeg does, a FakeTools folder supplies a small shell
 * script in its place; other tests use the real program on files made clean or damaged. Repairs go
 * into folders of their own under one root that other test processes share, so tests clean up what
 * they make and judge only their own entries.
 */
#include "FakeTools.h"
#include "FreshConfig.h"
#include "MediaFixtures.h"

#include "media/LibavAudioInspector.h"
#include "media/AudioStreamProbe.h"
#include "media/ChildProcessReaper.h"
#include "media/FileRepairService.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <thread>

TEST(AudioStreamProbeTest, OnlyAacFamilyFilesAreProbed)
{
    FreshConfig config;
    FakeTools tools;
    // The script leaves this file behind when it runs, which shows whether the probe started
    // ffmpeg at all.
    const QString marker = tools.folder() + "/ran";
    tools.add("ffmpeg", "touch '" + marker + "'; exit 0");
    QTemporaryDir dir;
    // These must come before the M4B call: once the marker exists it stays, and the check for its
    // absence would fail.
    for (const char* name : {"a.mp3", "a.MP3", "a.flac", "a.wav", "noext"}) {
        EXPECT_TRUE(AudioStreamProbe::canDecodeAudio(dir.filePath(name))) << name;
        EXPECT_FALSE(QFile::exists(marker)) << name;
    }
    // The file does not exist; the script ignores its arguments and exits with 0, so only the name
    // matters.
    EXPECT_TRUE(AudioStreamProbe::canDecodeAudio(dir.filePath("a.M4B")));
    EXPECT_TRUE(QFile::exists(marker)); // upper-case M4B is probed
}

// Two errors are tolerated and the third makes the stream corrupt. Only a corrupt verdict is
// logged, in a single line.
TEST(AudioStreamProbeTest, ThreeDecodeErrorsMeanACorruptStream)
{
    FreshConfig config;
    // A stream called corrupt says so in the build's log, with the count.
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    struct Case { int times; bool decodable; };
    for (const Case c : {Case{2, true}, Case{3, false}, Case{5, false}}) {
        SCOPED_TRACE(c.times);
        logger.startSilentSession();
        FakeTools tools;
        // The script exits with 0 in each case, so the verdict must come from counting the error
        // lines and not from the exit code.
        tools.add("ffmpeg", QStringLiteral("i=0; while [ $i -lt %1 ]; do "
                                           "echo 'Error submitting packet to decoder: Invalid data found' >&2; "
                                           "i=$((i+1)); done; exit 0")
                                .arg(c.times));
        FreshConfig perCase;
        EXPECT_EQ(AudioStreamProbe::canDecodeAudio("/books/a.m4a"), c.decodable);
        const QStringList lines = logger.lines();
        logger.endSession();
        const QStringList told = lines.filter(QStringLiteral("[AudioStreamProbe]"));
        if (c.decodable) {
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
        } else {
            // Ends the test if the line is missing, since told[0] is read next.
            ASSERT_EQ(told.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(told[0].endsWith(QStringLiteral("[AudioStreamProbe] \u274C a.m4a: %1 decode errors in 1s \u2014 "
                                                        "stream is corrupt")
                                             .arg(c.times)))
                << told[0].toStdString();
        }
    }
}

// FakeTools without any added tool leaves no ffmpeg to run. A probe that cannot run is no evidence
// of damage, so the file counts as decodable.
TEST(AudioStreamProbeTest, NoFfmpegMeansDecodable)
{
    FakeTools empty;
    FreshConfig config;
    EXPECT_TRUE(AudioStreamProbe::canDecodeAudio("/books/a.m4a"));
}

TEST(AudioStreamProbeTest, AHangingRunIsStoppedByTheGuardAndJudgedByItsOutput)
{
    FakeTools tools;
    // Prints three errors, enough for a corrupt verdict, and then loops until it gets TERM. The
    // short sleeps matter because a shell runs its trap only after the current command has ended.
    tools.add("ffmpeg", "for i in 1 2 3; do echo 'Error while decoding stream #0:0: Invalid data found when "
                        "processing input' >&2; done; trap 'exit 255' TERM; while :; do sleep 0.05; done");
    FreshConfig config;
    // The guard stops the script after 400 ms, and the errors printed up to then still count.
    EXPECT_FALSE(AudioStreamProbe::canDecodeAudio("/books/a.m4b", std::chrono::milliseconds(400)));
    // The stopped child must also be gone from the reaper's list.
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(AudioStreamProbeTest, RealFilesCleanAndDamaged)
{
    QTemporaryDir dir;
    const QString clean = dir.filePath("clean.m4a"), damaged = dir.filePath("damaged.M4B");
    ASSERT_TRUE(MediaFixtures::makeLcM4a(clean, 2));
    ASSERT_TRUE(MediaFixtures::makeDamagedM4a(damaged, 2));
    EXPECT_TRUE(AudioStreamProbe::canDecodeAudio(clean));
    EXPECT_FALSE(AudioStreamProbe::canDecodeAudio(damaged));
}

TEST(FileRepairServiceTest, ArgumentsCopyAudioAndMoveTheIndexForMp4Family)
{
    const auto m4b = FileRepairService::repairArguments("/in/Part 1.M4B", "/out/Part 1.M4B");
    // Options before -i apply to reading, so damaged input is tolerated there. The question mark
    // in "0:a?" keeps ffmpeg from failing when there is no audio to map, and +faststart puts the
    // index at the front. The upper-case .M4B is treated as MP4 too.
    EXPECT_EQ(m4b, (QStringList{"-err_detect", "ignore_err", "-y", "-i", "/in/Part 1.M4B", "-c", "copy", "-map",
                                "0:a?", "-map_metadata", "0", "-movflags", "+faststart", "/out/Part 1.M4B"}));
    const auto mp3 = FileRepairService::repairArguments("/in/chapter.mp3", "/out/chapter.mp3");
    EXPECT_FALSE(mp3.contains("-movflags"));
    EXPECT_EQ(mp3.last(), QStringLiteral("/out/chapter.mp3"));
}

TEST(FileRepairServiceTest, RepairsADamagedM4aIntoAPrivateFolder)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath("Part 1.m4a");
    ASSERT_TRUE(MediaFixtures::makeDamagedM4a(damaged, 3));

    const auto repaired = FileRepairService::shared().attemptRepair(damaged);
    ASSERT_TRUE(repaired);
    const QFileInfo info(*repaired);
    EXPECT_EQ(info.fileName(), QStringLiteral("Part 1.m4a"));
    EXPECT_TRUE(info.dir().dirName().startsWith("TolvaneRepair-"));
    // The prefix "TolvaneRepair-" has 14 characters and a UUID without braces has 36.
    EXPECT_EQ(info.dir().dirName().size(), 14 + 36);
    EXPECT_EQ(QDir::cleanPath(info.dir().absolutePath() + "/.."), QDir::cleanPath(FileRepairService::repairRoot()));
    EXPECT_TRUE(FileRepairService::isRepairedCopy(*repaired));
    EXPECT_FALSE(FileRepairService::isRepairedCopy(damaged));
    // The copy has at least 16 KiB; the test below shows a 10 KB result being refused.
    EXPECT_GE(info.size(), 16384);
    // The mask keeps the permission bits of the group and of others, none of which may be set on
    // the root.
    EXPECT_EQ(QFile::permissions(FileRepairService::repairRoot()) & 0x0077, QFileDevice::Permissions());
    EXPECT_NO_THROW(LibavAudioInspector().inspect(*repaired));
    // A successful repair leaves its folder to the caller, so the test removes it.
    QDir(info.absolutePath()).removeRecursively();
}

TEST(FileRepairServiceTest, FailuresLeaveNothingBehind)
{
    EXPECT_FALSE(FileRepairService::shared().attemptRepair("/nonexistent/a.m4a"));
    EXPECT_FALSE(FileRepairService::shared().attemptRepair(QString()));

    QTemporaryDir dir;
    // A unique name lets the search at the end find leftovers of this test alone.
    const QString name = "failing-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".m4a";
    const QString source = dir.filePath(name);
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not audio");
    f.close();
    {
        // ffmpeg "succeeds" with a 10 KB file: too small.
        FakeTools tools;
        // The empty loop leaves the last argument in $last, which is the output path, and head
        // fills that file with 10240 zero bytes. An exit code of 0 is therefore not enough for
        // success.
        tools.add("ffmpeg", "for last; do :; done; head -c 10240 /dev/zero > \"$last\"; exit 0");
        FreshConfig config;
        EXPECT_FALSE(FileRepairService::shared().attemptRepair(source));
    }
    // Real ffmpeg on a file that is not audio at all.
    EXPECT_FALSE(FileRepairService::shared().attemptRepair(source));
    // Other test processes may repair at the same time: look only for this source's copies.
    const auto folders = QDir(FileRepairService::repairRoot()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Failed attempts must have removed their copy, both the one that was too small and the one
    // from real ffmpeg.
    for (const QFileInfo& folder : folders)
        EXPECT_FALSE(QFile::exists(folder.absoluteFilePath() + "/" + name));
}

TEST(FileRepairServiceTest, ConcurrentRepairsUseTheirOwnFolders)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.m4a"), b = dir.filePath("b.m4a");
    ASSERT_TRUE(MediaFixtures::makeDamagedM4a(a, 2));
    ASSERT_TRUE(QFile::copy(a, b));
    std::optional<QString> ra, rb;
    // The other thread writes only rb and this one only ra, and both are read after join(), so no
    // lock is needed.
    std::thread other([&] { rb = FileRepairService::shared().attemptRepair(b); });
    ra = FileRepairService::shared().attemptRepair(a);
    other.join();
    ASSERT_TRUE(ra && rb);
    // Separate folders keep two repairs from overwriting each other, even for sources with the
    // same file name.
    EXPECT_NE(QFileInfo(*ra).absolutePath(), QFileInfo(*rb).absolutePath());
    QDir(QFileInfo(*ra).absolutePath()).removeRecursively();
    QDir(QFileInfo(*rb).absolutePath()).removeRecursively();
}

TEST(FileRepairServiceTest, SweepRemovesOnlyUnreferencedRepairFolders)
{
    const QString root = FileRepairService::repairRoot();
    ASSERT_TRUE(QDir().mkpath(root));
    // One entry for each rule of the sweep: a referenced folder, an unreferenced one, a plain file
    // with the prefix, a folder without the prefix and a hidden one.
    const QString kept = root + "/TolvaneRepair-KEPT", stale = root + "/TolvaneRepair-STALE";
    const QString staleFile = root + "/TolvaneRepair-file", other = root + "/Other", hidden = root + "/.TolvaneRepair-h";
    for (const QString& d : {kept, stale, other, hidden})
        ASSERT_TRUE(QDir().mkpath(d));
    QFile f(staleFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QFile inner(kept + "/book.m4a");
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.close();

    QStringList asked;
    // The sweep asks the callback about each candidate; true means that it is still in use and
    // must stay.
    FileRepairService::shared().cleanupStaleRepairDirectories(
        [&](const QString& folder) {
            asked << QFileInfo(folder).fileName();
            // Everything but this test's stale entries counts as referenced, so
            // folders of repairs running in other test processes stay.
            return folder != QFileInfo(stale).absoluteFilePath() && folder != QFileInfo(staleFile).absoluteFilePath();
        });
    EXPECT_TRUE(asked.contains("TolvaneRepair-KEPT"));
    // Entries without the prefix are not offered to the callback at all, so they stay whatever it
    // would answer.
    EXPECT_FALSE(asked.contains("Other"));
    EXPECT_FALSE(asked.contains(".TolvaneRepair-h"));
    EXPECT_TRUE(QFile::exists(kept + "/book.m4a"));
    EXPECT_FALSE(QFile::exists(stale));
    // The sweep takes plain files with the prefix as well as folders.
    EXPECT_FALSE(QFile::exists(staleFile));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(hidden));
    // The root outlives the test, so whatever the sweep spared is removed by hand.
    for (const QString& d : {kept, other, hidden})
        QDir(d).removeRecursively();
}
