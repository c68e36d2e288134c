/*
 * Tests the calls that let blocking code wait for media work with a deadline. syncBridge runs an
 * operation and returns its result, or a given default if the deadline comes first, while the
 * operation runs on by itself. The asset loaders are then tried on real files and on a missing
 * one, where they must return empty values instead of throwing. The last tests cover the
 * recognition of xHE-AAC.
 */
#include "MediaFixtures.h"

#include "media/LibavAudioInspector.h"
#include "media/AudioStreamProbe.h"
#include "media/BlockingBridge.h"
#include "media/FFprobeInspector.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(BlockingBridgeTest, ReturnsTheResultOrTheDefaultAtTheDeadline)
{
    const auto soon = std::chrono::steady_clock::now() + 2s;
    EXPECT_EQ(syncBridge<int>(-1, soon, [] { return 42; }), 42);

    // The operation is held until the bridge has answered: the answer at the
    // deadline cannot have waited for it, however busy the machine.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The flags are shared pointers captured by value because the operation outlives the call that
    // started it; it must not refer to anything that call could take away.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const int late = syncBridge<int>(-1, std::chrono::steady_clock::now() + 200ms, [finished, release] {
        // Holds the operation until the test sets the flag, long after the 200 ms deadline has
        // passed.
        while (!*release)
            std::this_thread::sleep_for(5ms);
        *finished = true;
        return 7;
    });
    EXPECT_EQ(late, -1);
    EXPECT_FALSE(*finished);
    *release = true;
    // A deadline already passed gives the default at once.
    EXPECT_EQ(syncBridge<QString>("none", std::chrono::steady_clock::now() - 1s,
                                  [] { std::this_thread::sleep_for(300ms); return QString("x"); }),
              QStringLiteral("none"));
    // The late operation runs on and finishes without harm.
    QElapsedTimer waited;
    waited.start();
    // The limit of 30 s turns an operation that never ends into a failed check instead of a test
    // that hangs.
    while (!*finished && waited.elapsed() < 30000)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*finished);
}

TEST(BlockingBridgeTest, LoadersReadRealFilesAndGiveEmptyValuesOnFailure)
{
    QTemporaryDir dir;
    const QString m4a = dir.filePath("lc.m4a"), mp3 = dir.filePath("tagged.mp3"), chaptered = dir.filePath("ch.m4b");
    const QString meta = dir.filePath("meta.txt");
    ASSERT_TRUE(MediaFixtures::makeLcM4a(m4a, 2));
    ASSERT_TRUE(TestMedia::makeTone(mp3, 1, 44100, 1, {"-c:a", "libmp3lame", "-metadata", "title=Hello"}));
    {
        // The inner block closes the file, and so writes out its buffer, before ffmpeg reads it.
        QFile f(meta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Times are in units of 1/1000 s, so START=1000 of the second chapter is the 1.0 s checked
        // below.
        f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    }
    // Audio is copied from the first input, and the second supplies the metadata and the chapters.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-i", m4a, "-i", meta, "-map_metadata", "1", "-map", "0:a", "-c", "copy",
                                      "-f", "mp4", chaptered}));

    EXPECT_NEAR(BlockingAssetLoaders::loadDurationBlocking(m4a).value_or(0), 2.0, 0.1);
    EXPECT_TRUE(BlockingAssetLoaders::loadIsReadableBlocking(m4a));
    EXPECT_EQ(BlockingAssetLoaders::loadTracksBlocking(m4a, MediaAsset::TrackKind::audio).size(), 1);
    EXPECT_TRUE(BlockingAssetLoaders::loadTracksBlocking(m4a, MediaAsset::TrackKind::video).isEmpty());

    const auto items = BlockingAssetLoaders::loadMetadataBlocking(mp3);
    const auto title = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.key == "title"; });
    // Must stop the test: the lines below read through the iterator.
    ASSERT_NE(title, items.end());
    EXPECT_EQ(title->stringValue, QStringLiteral("Hello"));
    EXPECT_FALSE(BlockingAssetLoaders::loadItemDataBlocking(*title)); // a text item has no data

    const auto chapters = BlockingAssetLoaders::loadChaptersBlocking(chaptered);
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].title, QStringLiteral("Two"));
    EXPECT_DOUBLE_EQ(chapters[1].start, 1.0);

    const QString missing = dir.filePath("missing.m4a");
    // A missing file gives no duration, "not readable" and an empty list, so callers need no
    // exception handling.
    EXPECT_FALSE(BlockingAssetLoaders::loadDurationBlocking(missing));
    EXPECT_FALSE(BlockingAssetLoaders::loadIsReadableBlocking(missing));
    EXPECT_TRUE(BlockingAssetLoaders::loadMetadataBlocking(missing).isEmpty());
}

TEST(BlockingBridgeTest, XheAacCheckIsFalseForOtherAudioAndFailures)
{
    QTemporaryDir dir;
    const QString m4a = dir.filePath("lc.m4a"), mp3 = dir.filePath("a.mp3"), video = dir.filePath("v.mp4");
    ASSERT_TRUE(MediaFixtures::makeLcM4a(m4a, 1));
    ASSERT_TRUE(TestMedia::makeTone(mp3, 1));
    ASSERT_TRUE(MediaFixtures::makeVideoOnly(video));
    // Other AAC, another codec, a file without audio and a missing file all give the same plain
    // "no".
    for (const QString& path : {m4a, mp3, video, dir.filePath("missing.m4a")})
        EXPECT_FALSE(BlockingAssetLoaders::isXHEAACFile(path)) << path.toStdString();
}

TEST(BlockingBridgeTest, XheAacFilesAreRecognisedAndNamed)
{
    QTemporaryDir dir;
    const QString xhe = dir.filePath("usac.m4b");
    ASSERT_TRUE(MediaFixtures::makeXheAacM4a(xhe));
    EXPECT_TRUE(BlockingAssetLoaders::isXHEAACFile(xhe));

    const auto inProcess = LibavAudioInspector().inspect(xhe);
    EXPECT_EQ(inProcess.codec, QStringLiteral("xhe-aac"));
    EXPECT_EQ(inProcess.codecLongName, QStringLiteral("xHE-AAC (MPEG-D USAC, Extended HE-AAC)"));
    // xHE-AAC does not count as AAC here, although its name contains it, so code that asks isAAC()
    // does not treat it like the older profiles.
    EXPECT_FALSE(inProcess.isAAC());
    // The inspector that uses ffprobe must give the same codec name as the one working in process.
    EXPECT_EQ(FFprobeInspector().inspect(xhe).codec, QStringLiteral("xhe-aac"));
    // Not decodable here, but not a corrupt stream either.
    EXPECT_TRUE(AudioStreamProbe::canDecodeAudio(xhe));
}
