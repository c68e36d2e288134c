// Real encodes of small generated books: the parallel chapter encode, the
// join, per-chapter files, cancellation and the re-encode of a damaged join.

#include "BookChecks.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "media/ChildProcessReaper.h"
#include "media/FFprobeInspector.h"
#include "support/OwnTemporaryFolderTest.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace encoder_run_test {

// Encodes generated tones and judges the output by its length, packet timing, decoded sound and
// the files left behind. The fixture makes the sources below m_root, builds an encoder with a
// chosen worker limit and, where a test needs failures or delays, a shell script in ffmpeg's
// place. A batch encode hands back files in a working folder that the test itself removes, and
// this must come before its check that m_tmp is empty. Many length tolerances are counted in this
// unit: 1024 samples at 44100 Hz, about 23.2 ms.
constexpr double aacFrame = 1024.0 / 44100.0;

// Every test runs with its own temporary folder, so leftovers are easy to see.
class EncoderRunFixture : public OwnTemporaryFolderTest {
protected:
    void SetUp() override
    {
        OwnTemporaryFolderTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so its failure has
        // to be asked for here before m_root is used.
        if (HasFatalFailure())
            return;
        // The empty name gives the "src/" folder itself. ffmpeg and QFile do not create missing
        // folders, so it must exist before the first source is written.
        QDir().mkpath(source(""));
    }

    QString source(const QString& name) const { return m_root.filePath("src/" + name); }
    QUrl tone(const QString& name, double seconds)
    {
        const QString path = source(name);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the URL is returned even when no file was made.
        if (!TestMedia::makeTone(path, seconds))
            ADD_FAILURE() << "could not make " << name.toStdString();
        return QUrl::fromLocalFile(path);
    }
    // Several tones of one length in one ffmpeg run (cheaper than one run each).
    QList<QUrl> tones(const QStringList& names, double seconds)
    {
        QStringList args{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
        QList<QUrl> urls;
        for (const QString& name : names) {
            // ffmpeg applies output options only to the next output file, so "-ac 2" is repeated
            // before each name. One without it would get the mono layout of the sine source.
            args << "-ac" << "2" << source(name);
            urls.append(QUrl::fromLocalFile(source(name)));
        }
        QString error;
        if (!TestMedia::runFFmpeg(args, &error))
            ADD_FAILURE() << error.toStdString();
        return urls;
    }
    // Tracks without cached format facts: the formats are inspected in parallel.
    static QList<Track> tracksOf(const QList<QUrl>& urls)
    {
        QList<Track> tracks;
        for (const QUrl& url : urls) {
            TrackFields fields;
            fields.id = QUuid::createUuid();
            fields.url = url;
            tracks.append(Track(fields));
        }
        return tracks;
    }
    std::shared_ptr<FFmpegAudioEncoder> encoder(int workers = 2, std::optional<QString> ffmpeg = std::nullopt)
    {
        const QString path = ffmpeg.value_or(TestMedia::ffmpegPath());
        auto wrapper = std::make_shared<FFmpegWrapper>(path, TestMedia::ffmpegPath());
        auto inspector = std::make_shared<FFprobeInspector>(TestMedia::ffmpegPath());
        // The worker limit never exceeds the number of jobs: a limit of 4 with 2 jobs gives 2.
        return std::make_shared<FFmpegAudioEncoder>(wrapper, inspector,
                                                    [workers](int jobs) { return std::min(workers, jobs); });
    }
    QStringList leftovers() const { return BookChecks::entriesBelow(m_tmp); }
    // An unreadable file gives -1, which fails every lower bound and nearness check made on it,
    // where 0 could pass for a very short file.
    static double duration(const QUrl& url) { return BlockingAssetLoaders::loadDurationBlocking(url.toLocalFile()).value_or(-1); }
    // What a joined book plays: every part's packets as whole frames (each
    // part's priming and last-frame padding stay at the joins), less the
    // priming the book hides at its start.
    static double joinedSeconds(const QList<QUrl>& parts)
    {
        double total = 0;
        for (const QUrl& part : parts)
            total += AudioPacketTimeline::read(part.toLocalFile()).value_or(AudioPacketTimeline{}).packetSeconds;
        // The list must not be empty, since first() needs an element. Only the first part's skip
        // is subtracted; if that part cannot be read, nothing is.
        const auto first = AudioPacketTimeline::read(parts.first().toLocalFile());
        return total - (first ? first->leadingSkip : 0);
    }
    // Every packet of the book one whole frame long: the container's timeline
    // is what a decoder plays.
    static bool evenlyTimed(const QUrl& book)
    {
        const auto timeline = AudioPacketTimeline::read(book.toLocalFile());
        // With fewer than two packets there is no gap to measure, and the loop below would pass
        // without having checked anything.
        if (!timeline || timeline->packetTimes.size() < 2)
            return false;
        for (qsizetype i = 1; i < timeline->packetTimes.size(); ++i)
            if (std::abs(timeline->packetTimes[i] - timeline->packetTimes[i - 1] - aacFrame) > 1e-6)
                return false;
        return true;
    }
    // Seconds of the decoded audio that are not silence (2 ms windows).
    static double audibleSeconds(const QString& path)
    {
        QProcess p;
        // Mono 16-bit samples at 8000 Hz make the arithmetic simple: two bytes a sample, and 16
        // samples for each 2 ms window. If ffmpeg yields nothing, the result is 0 seconds.
        p.start(TestMedia::ffmpegPath(), {"-v", "error", "-i", path, "-ac", "1", "-ar", "8000", "-f", "s16le", "-"});
        p.waitForFinished(60000);
        const QByteArray bytes = p.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        const qsizetype count = bytes.size() / 2;
        int audible = 0;
        // An incomplete window at the end is dropped, so the count can fall short by just under 2
        // ms.
        for (qsizetype at = 0; at + 16 <= count; at += 16) {
            int peak = 0;
            for (int i = 0; i < 16; ++i)
                peak = std::max(peak, std::abs(int(samples[at + i])));
            // The threshold is about one percent of full scale, which ignores faint codec noise.
            // Half a period of the 440 Hz tone lasts 1.14 ms, so each 2 ms window within the tone
            // holds at least one of its peaks and is not taken for silence near a zero crossing.
            audible += peak > 300 ? 1 : 0;
        }
        return audible * 0.002;
    }
    static bool decodesCleanly(const QString& path)
    {
        QProcess p;
        p.start(TestMedia::ffmpegPath(), {"-v", "error", "-i", path, "-f", "null", "-"});
        p.waitForFinished(60000);
        // ffmpeg can report damaged packets and still exit with 0, so the error output has to be
        // empty as well. "-v error" keeps ordinary messages out of it.
        return p.exitCode() == 0 && p.readAllStandardError().trimmed().isEmpty();
    }
    static ExportSettings aac64()
    {
        ExportSettings s;
        s.cbrBitrateKbps = 64;
        return s;
    }

};

ChapterInput range(const QUrl& file, double start, double length, const char* title)
{
    ChapterInput c;
    c.title = QString::fromUtf8(title);
    c.files = {file};
    // The second number is a length, not an end: start 0.5 with length 1.5 covers 0.5 to 2.0
    // seconds.
    c.timeRange = MediaTimeRange::fromSeconds(start, length);
    return c;
}

// Returns once a child process runs (or after 30 s).
inline void waitForAChild()
{
    QElapsedTimer waited;
    waited.start();
    // The time limit matters for the cancelling threads: they go on to cancel even if no child
    // ever appears, so the test that joins them is not left waiting here.
    while (ChildProcessReaper::shared().count() == 0 && waited.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace encoder_run_test

using encoder_run_test::EncoderRunFixture;

TEST_F(EncoderRunFixture, DozenChapterBookEncodesAndJoinsWithoutDrift)
{
    const QList<QUrl> f = tones({"0.mp3", "1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"}, 2);
    using encoder_run_test::range;
    QList<ChapterInput> chapters{range(f[0], 0, 1, "c0")};
    ChapterInput crossing;
    crossing.title = "crossing";
    crossing.files = {f[0], f[1]};
    // This chapter takes the last second of the first file and the first half second of the next,
    // 1.5 seconds in all. The chapter after it starts at 0.5 in that second file, so nothing is
    // skipped or used twice.
    crossing.segmentRanges = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(1, 1), MediaTimeRange::fromSeconds(0, 0.5)};
    crossing.segmentFullTrack = QList<bool>{false, false};
    chapters << crossing << range(f[1], 0.5, 1.5, "c2");
    // No range is set here, so the chapter stands for its whole two-second file.
    ChapterInput whole;
    whole.title = "whole";
    whole.files = {f[2]};
    chapters << whole << range(f[3], 0, 1, "c4") << range(f[3], 1, 1, "c5") << range(f[4], 0, 1, "c6")
             << range(f[4], 1, 1, "c7");
    for (int k = 0; k < 4; ++k)
        chapters << range(f[5], 0.5 * k, 0.5, "c");
    ASSERT_EQ(chapters.size(), 12);
    // Expected seconds in chapter order. They add up to 12, the length of the six two-second
    // sources, which is the total the joined book is measured against.
    const QList<double> lengths{1, 1.5, 1.5, 2, 1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5};

    std::mutex lock;
    QList<double> progress;
    auto enc = encoder(4);
    const QList<QUrl> files = enc->batchEncodeChapters(
        chapters, aac64(), 4,
        [&](double v) {
            // Up to four encodes run at once and progress may be reported from their threads, so
            // appending to the list needs the lock.
            std::lock_guard guard(lock);
            progress.append(v);
        },
        [] { return false; }, tracksOf(f));
    ASSERT_EQ(files.size(), 12);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    for (int i = 0; i < 12; ++i) {
        // Names and lengths are compared by index: the results must come back in chapter order,
        // whichever encode finishes first.
        EXPECT_EQ(files[i].fileName(), QString::asprintf("segment_%03d.m4a", i));
        EXPECT_NEAR(duration(files[i]), lengths[i], 2 * encoder_run_test::aacFrame) << i;
    }
    // Only the segment files remain in the encode folder: lists and pieces are gone.
    const QDir folder = QFileInfo(files.first().toLocalFile()).dir();
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 12);

    const QUrl book = QUrl::fromLocalFile(m_root.filePath("book.m4b"));
    enc->muxChapterFiles(files, book, aac64(), {}, [] { return false; }, false, false, 12);
    // No audio lost, and the container's length is exactly what is played:
    // each join keeps the next part's priming and the last frame's padding.
    EXPECT_GE(duration(book), 12.0);
    EXPECT_NEAR(duration(book), joinedSeconds(files), 0.002);
    // Upper bound for twelve parts: 11 joins with at most two extra frames each, 11 * 2 * 23.2 ms,
    // so about 12.51 seconds.
    EXPECT_LE(duration(book), 12.0 + 11 * 2 * encoder_run_test::aacFrame);
    EXPECT_TRUE(evenlyTimed(book));
    EXPECT_TRUE(decodesCleanly(book.toLocalFile()));
    QFile out(book.toLocalFile());
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // An MP4 file starts with the "ftyp" box: four bytes of size, four of type, then the major
    // brand at offset 8. "M4B " there marks the file as an audiobook.
    EXPECT_EQ(out.read(12).mid(8, 4), QByteArray("M4B "));

    // The batch's folder still holds the segments for the join, so it is removed only now. Left in
    // place, it would show up as a leftover in the next check.
    TemporaryItems::removeTemporaryItem(folder.path());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join('\n').toStdString();
}

TEST_F(EncoderRunFixture, LongChapterOfWholeFilesIsSplitAndMerged)
{
    ChapterInput chapter;
    chapter.title = "long";
    QList<MediaTimeRange> ranges;
    chapter.files = tones({"w0.m4a", "w1.m4a", "w2.m4a", "w3.m4a"}, 1);
    for (int i = 0; i < 4; ++i)
        ranges.append(MediaTimeRange::fromSeconds(0, 1));
    chapter.segmentRanges = ranges;
    chapter.segmentFullTrack = QList<bool>(4, true);
    ExportSettings s = aac64();
    // The sources are already .m4a files. With passthrough disabled they have to be encoded, which
    // is the path this test is about.
    s.passthroughPolicy = PassthroughPolicy::disabled;
    const QList<QUrl> files = encoder(2)->batchEncodeChapters({chapter}, s, 1, {}, [] { return false; });
    ASSERT_EQ(files.size(), 1);
    // The name shows which path ran: a chapter encoded in one piece is called segment_000.m4a, as
    // in the dozen-chapter test.
    EXPECT_EQ(files.first().fileName(), QStringLiteral("chapter_000_merged.m4a"));
    // The groups' joins lose none of the files' audio; the join keeps the
    // second group's priming and the first one's last-frame padding.
    EXPECT_GE(duration(files.first()), 4.0);
    EXPECT_LE(duration(files.first()), 4.0 + 4 * 2 * encoder_run_test::aacFrame);
    // The container may be up to 0.19 seconds longer than the sources, but the extra at the join
    // is silence. Counting only audible windows shows that no tone was lost or repeated, to within
    // six windows of 2 ms.
    EXPECT_NEAR(audibleSeconds(files.first().toLocalFile()), 4.0, 0.012);
    EXPECT_TRUE(evenlyTimed(files.first()));
    TemporaryItems::removeTemporaryItem(QFileInfo(files.first().toLocalFile()).path());
}

TEST_F(EncoderRunFixture, CancellingMidRunLeavesNoChildAndNoFiles)
{
    QList<ChapterInput> chapters;
    // Two minutes of audio for each source keep the encodes busy long enough for the cancel to
    // land while they run.
    const QList<QUrl> sources = tones({"long0.wav", "long1.wav", "long2.wav"}, 120);
    for (int i = 0; i < 3; ++i)
        chapters.append(encoder_run_test::range(sources[i], 0, 120, "c"));
    // A chapter across two files needs its pieces cut first, so the cancel is also tried on a
    // batch that contains this kind of work.
    ChapterInput crossing;
    crossing.title = "crossing";
    crossing.files = {sources[0], sources[1]};
    crossing.segmentRanges = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(10, 110), MediaTimeRange::fromSeconds(0, 100)};
    crossing.segmentFullTrack = QList<bool>{false, false};
    chapters.append(crossing);

    std::atomic<bool> cancelled{false};
    // The cancel comes once an encode runs.
    std::thread canceller([&] {
        encoder_run_test::waitForAChild();
        cancelled = true;
    });
    auto enc = encoder(4);
    EXPECT_THROW(enc->batchEncodeChapters(chapters, aac64(), 4, {}, [&] { return cancelled.load(); }),
                 FFmpegEncoderError);
    // A std::thread that is destroyed while joinable ends the program, so the join comes before
    // anything else. EXPECT_THROW, unlike its ASSERT form, does not return early past it.
    canceller.join();
    // The exception may only reach the caller once every ffmpeg process has ended. A child still
    // running could write into the folder after its cleanup.
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join('\n').toStdString();
}

TEST_F(EncoderRunFixture, DamagedSourceJoinIsReEncodedOnce)
{
    const QList<QUrl> files = tones({"a.m4a", "b.m4a"}, 1);
    // A stand-in ffmpeg whose stream copies fail the way a damaged source makes them fail.
    auto fakeFFmpeg = [&](const char* message) {
        const QString path = m_root.filePath(QStringLiteral("ffmpeg-%1.sh").arg(qHash(QByteArray(message))));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // Any argument that is exactly "copy" makes the run print the message and exit with 1. All
        // other runs go to the real ffmpeg, so a join by stream copy fails while a re-encode of
        // the same files succeeds.
        script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do if [ \"$a\" = copy ]; then echo '%1' >&2; exit 1; fi; done\n"
                                    "exec '%2' \"$@\"\n")
                         .arg(QString::fromUtf8(message), TestMedia::ffmpegPath())
                         .toUtf8());
        // Closing writes out the buffer and frees the file: a script still open for writing cannot
        // be executed on Linux.
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        return path;
    };
    const QUrl out = QUrl::fromLocalFile(m_root.filePath("joined.m4b"));
    auto damaged = encoder(2, fakeFFmpeg("[mov,mp4] a.m4a: Invalid data found when processing input"));
    // The "Invalid data found" text is what marks the sources as damaged. The call must then
    // succeed by re-encoding, although its stream copy failed.
    damaged->muxChapterFiles(files, out, aac64(), {}, {}, false, true, 2);
    EXPECT_NEAR(duration(out), 2.0, 3 * encoder_run_test::aacFrame);
    EXPECT_TRUE(decodesCleanly(out.toLocalFile()));
    // Without this, the check after the failing join would find the good file from the first one.
    QFile::remove(out.toLocalFile());

    // The same copy failure with a message that does not point to damaged data must not lead to a
    // re-encode: the error is thrown and no output stays.
    auto failing = encoder(2, fakeFFmpeg("Conversion failed!"));
    try {
        failing->muxChapterFiles(files, out, aac64(), {}, {}, false, true, 2);
        FAIL();
    } catch (const FFmpegEncoderError& e) {
        EXPECT_EQ(e.kind(), FFmpegEncoderError::Kind::executionFailed);
    }
    EXPECT_FALSE(QFileInfo::exists(out.toLocalFile()));
    EXPECT_TRUE(leftovers().isEmpty());

    QFile small(m_root.filePath("small.m4a"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(1024, 'x'));
    small.close();
    EXPECT_EQ(FFmpegAudioEncoder::validateReencodedOutput(small.fileName()),
              QStringLiteral("Re-encoded file is too small or empty"));
    EXPECT_EQ(FFmpegAudioEncoder::validateReencodedOutput(m_root.filePath("none.m4a")),
              QStringLiteral("Output file was not created"));
}

TEST_F(EncoderRunFixture, MoreThanEightyFilesJoinThroughTheCascade)
{
    const QUrl first = tone("p.m4a", 0.25);
    QList<QUrl> files;
    // One encode is copied 81 times, which is far cheaper than 81 encodes. That count is joined as
    // two groups, 50 and 31 files, as the next test shows.
    for (int i = 0; i < 81; ++i) {
        const QString copy = source(QStringLiteral("p%1.m4a").arg(i));
        ASSERT_TRUE(QFile::copy(first.toLocalFile(), copy));
        files.append(QUrl::fromLocalFile(copy));
    }
    const double one = duration(first);
    const QUrl out = QUrl::fromLocalFile(m_root.filePath("many.m4b"));
    std::atomic<double> last{0};
    encoder(2)->muxChapterFiles(files, out, aac64(), [&](double v) { last = v; }, {}, false, true, 81 * one);
    EXPECT_GE(duration(out), 81 * one);
    EXPECT_NEAR(duration(out), joinedSeconds(files), 0.002);
    EXPECT_TRUE(evenlyTimed(out));
    EXPECT_TRUE(leftovers().isEmpty());
}

// The cascade's lists, read back from its working folder after a stand-in
// ffmpeg that only makes each run's output: groups of 50 in order (the last
// shorter), an "inpoint" after every file past the first of the whole list
// when priming is trimmed (also after the first file of a later group), none
// otherwise, and a final list of the group files without any.
TEST_F(EncoderRunFixture, TheCascadeCutsGroupsOfFiftyAndTrimsByThePlaceInTheWholeList)
{
    const QString script = m_root.filePath("ffmpeg-touch.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The loop leaves the last argument, ffmpeg's output path, in "last", and the redirection
    // creates it empty. Each run thus succeeds at once without reading any input.
    file.write("#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\n: > \"$last\"\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    struct Case {
        int files;
        bool trim;
        QList<int> groups;
    };
    // The cases cover a short last group, a last group of a single file, and an exact multiple of
    // 50, which must not produce an empty third group.
    const Case cases[] = {{81, true, {50, 31}}, {101, false, {50, 50, 1}}, {100, true, {50, 50}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        const QString work = m_root.filePath(QStringLiteral("cascade-%1").arg(c.files));
        ASSERT_TRUE(QDir().mkpath(work));
        QList<QUrl> files;
        for (int i = 0; i < c.files; ++i)
            files.append(QUrl::fromLocalFile(source(QStringLiteral("p%1.m4a").arg(i))));
        encoder(2, script)->cascadedConcat(files, QUrl::fromLocalFile(m_root.filePath("out.m4b")), aac64(), {},
                                           [] { return false; }, c.trim, true, 10, work, 0.023220);
        const auto lines = [&](const QString& name) {
            QFile list(QDir(work).filePath(name));
            EXPECT_TRUE(list.open(QIODevice::ReadOnly)) << name.toStdString();
            return QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        // This counter runs on across the groups, since trimming depends on the place in the whole
        // list. With 81 files, entry 50 opens the second group and still gets an inpoint; only
        // entry 0 has none.
        int overall = 0;
        for (int g = 0; g < c.groups.size(); ++g) {
            QStringList expected;
            for (int i = 0; i < c.groups[g]; ++i, ++overall) {
                expected << QStringLiteral("file '") + source(QStringLiteral("p%1.m4a").arg(overall)) + QLatin1Char('\'');
                if (c.trim && overall >= 1)
                    expected << QStringLiteral("inpoint 0.023220");
            }
            EXPECT_EQ(lines(QStringLiteral("cascade_list_%1.txt").arg(g)), expected) << "group " << g;
        }
        EXPECT_EQ(overall, c.files);
        // The list numbered one past the last group must not exist: for 100 files that is
        // cascade_list_2.txt.
        EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath(QStringLiteral("cascade_list_%1.txt").arg(c.groups.size()))));
        QStringList finalList;
        for (int g = 0; g < c.groups.size(); ++g)
            finalList << QStringLiteral("file '") + QDir(work).filePath(QString::asprintf("cascade_group_%03d.m4a", g))
                    + QLatin1Char('\'');
        EXPECT_EQ(lines(QStringLiteral("cascade_final_list.txt")), finalList);
    }
}

TEST_F(EncoderRunFixture, PerChapterFilesWithCoverAndCutPieces)
{
    const QList<QUrl> ab = tones({"x.mp3", "y.mp3"}, 2);
    const QUrl a = ab[0];
    const QUrl b = ab[1];
    BookMetadata metadata;
    metadata.title = "Book";
    metadata.author = "Author";
    FFmpegCancellationToken token;

    ChapterInput crossing;
    crossing.title = "Across";
    crossing.files = {a, b};
    // The last half second of one file and the first second of the other make the 1.5 seconds
    // expected below.
    crossing.segmentRanges = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(1.5, 0.5), MediaTimeRange::fromSeconds(0, 1)};
    const QUrl mp3 = QUrl::fromLocalFile(m_root.filePath("01.mp3"));
    double maxProgress = 0;
    encoder()->encodeChapterFile(crossing, mp3, OutputFormat::mp3, ExportSettings{}, 1, 2, metadata,
                                 TestMedia::makeJpeg(64, 64), [&](double v) { maxProgress = std::max(maxProgress, v); },
                                 token);
    EXPECT_NEAR(duration(mp3), 1.5, 0.1);
    EXPECT_LE(maxProgress, 0.94 + 1e-9);
    EXPECT_TRUE(decodesCleanly(mp3.toLocalFile()));

    ChapterInput joined;
    joined.title = "";
    // The same file appears twice and must be played both times: three files of two seconds give 6
    // seconds.
    joined.files = {a, b, a};
    const QUrl m4a = QUrl::fromLocalFile(m_root.filePath("02.m4a"));
    encoder()->encodeChapterFile(joined, m4a, OutputFormat::m4a, aac64(), 2, 2, metadata, std::nullopt, {}, token);
    EXPECT_NEAR(duration(m4a), 6.0, 3 * encoder_run_test::aacFrame);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join('\n').toStdString();

    try {
        encoder()->encodeChapterFile(joined, QUrl::fromLocalFile(m_root.filePath("x.m4b")), OutputFormat::m4b, aac64(),
                                     1, 1, metadata, std::nullopt, {}, token);
        FAIL();
    } catch (const FFmpegEncoderError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Unsupported output format: m4b"));
    }
    // The token is shared by all calls in this test, so cancelling it has to come after the
    // encodes that should succeed.
    token.cancel();
    const QUrl cancelled = QUrl::fromLocalFile(m_root.filePath("03.m4a"));
    EXPECT_ANY_THROW(encoder()->encodeChapterFile(crossing, cancelled, OutputFormat::m4a, aac64(), 3, 3, metadata,
                                                  std::nullopt, {}, token));
    EXPECT_FALSE(QFileInfo::exists(cancelled.toLocalFile()));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(EncoderRunFixture, CachedFormatsAreKeyedByFullPath)
{
    QDir().mkpath(source("one"));
    QDir().mkpath(source("two"));
    const QUrl first = tone("one/01.mp3", 1);
    const QUrl second = QUrl::fromLocalFile(source("two/01.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(second.toLocalFile(), 1, 22050, 1));
    QFile bad(source("bad.mp3"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not audio at all");
    bad.close();

    const QFileInfo info(first.toLocalFile());
    TrackFields cached;
    cached.id = QUuid::createUuid();
    cached.url = first;
    cached.duration = 1;
    // The cached facts are deliberately untrue for this MP3 of 44100 Hz. If 8000 Hz comes back,
    // the answer was taken from the cache and not from the file.
    cached.cachedCodec = "pcm_s16le";
    cached.cachedBitrate = 1;
    cached.cachedSampleRate = 8000;
    cached.cachedChannels = 1;
    // Date and size are the file's real ones, so the cached facts count as current. The later step
    // moves only the date.
    cached.cachedFileModificationDate = info.lastModified().toUTC();
    cached.cachedFileSize = static_cast<std::uint64_t>(info.size());
    TrackFields badTrack;
    badTrack.id = QUuid::createUuid();
    badTrack.url = QUrl::fromLocalFile(bad.fileName());
    badTrack.duration = 7;

    const FFprobeInspector inspector(TestMedia::ffmpegPath());
    auto formats = FFmpegAudioEncoder::cachedSourceFormats({first, second, badTrack.url}, {Track(cached), Track(badTrack)},
                                                           inspector, 2);
    EXPECT_EQ(formats.value(first).codecLongName, QStringLiteral("PCM_S16LE"));
    EXPECT_EQ(formats.value(first).sampleRate, 8000);
    EXPECT_EQ(formats.value(first).format, QStringLiteral("mp3"));
    EXPECT_EQ(formats.value(second).sampleRate, 22050); // same name, other folder: inspected
    // This file cannot be inspected, so the duration falls back to the one its track carries.
    EXPECT_EQ(formats.value(badTrack.url).duration, 7.0);

    // One minute off the stored date is enough to reject the cached facts, though the size still
    // matches. The real 44100 Hz then shows.
    cached.cachedFileModificationDate = info.lastModified().toUTC().addSecs(-60);
    formats = FFmpegAudioEncoder::cachedSourceFormats({first}, {Track(cached)}, inspector, 2);
    EXPECT_EQ(formats.value(first).sampleRate, 44100); // touched since import: inspected again

    // No tracks are passed here, so the unreadable file has no length to fall back on and adds
    // nothing to the other's one second.
    EXPECT_NEAR(encoder()->totalDuration({first, badTrack.url}), 1.0, 0.1);
}

TEST_F(EncoderRunFixture, FirstFailureStopsQueuedJobsAndIsThrownAfterRunningOnesEnd)
{
    const QList<QUrl> inputs = tones({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}, 1);
    const QString script = m_root.filePath("ffmpeg-slow.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first job is running before the second fails, however slowly the
    // workers start: the failing run waits for the first one's mark.
    const QString started = m_root.filePath("a-started");
    // A run on a.mp3 leaves the mark, sleeps a second and then encodes. The run on b.mp3 waits for
    // that mark, at most 600 * 0.05 = 30 seconds, and fails. The first job is therefore still busy
    // at the moment of failure, with c and d waiting for a worker.
    file.write(QStringLiteral("#!/bin/sh\ncase \"$*\" in *a.mp3*) touch '%2';; esac\n"
                              "case \"$*\" in *b.mp3*) i=0; while [ ! -f '%2' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                              "  echo 'boom: broken input' >&2; exit 1;; esac\n"
                              "sleep 1\nexec '%1' \"$@\"\n")
                   .arg(TestMedia::ffmpegPath(), started)
                   .toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);

    QList<ChapterPlan> plans;
    for (int i = 0; i < 4; ++i) {
        ChapterPlan plan;
        plan.chapter.files = {inputs[i]};
        plan.inputURL = inputs[i];
        plan.sourceFormat.codec = "mp3";
        plan.sourceFormat.duration = 1;
        plan.outputURL = QUrl::fromLocalFile(m_root.filePath(QString::asprintf("segment_%03d.m4a", i)));
        plans.append(plan);
    }
    ExportDiagnosticLogger::shared().startSilentSession();
    EXPECT_THROW(encoder(2, script)->runParallelEncoding(plans, m_root.path(), aac64(), 2, [] { return false; }, {}),
                 FFmpegEncoderError);
    // The log has to be read before the session ends, and the session has to end before the
    // checks, as a fatal one would leave it open.
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();
    // The job that was running when the other failed may finish, and its output is complete by the
    // time the exception arrives. The two queued jobs never start, so they leave no files.
    EXPECT_TRUE(QFileInfo::exists(plans[0].outputURL.toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(plans[2].outputURL.toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(plans[3].outputURL.toLocalFile()));
    EXPECT_LT(log.indexOf("Segment[1] FAILED"), log.indexOf("First error — cancelling remaining operations"));
    // The two flags tell the causes apart: the caller did not cancel, the first failure stopped
    // the queue.
    EXPECT_TRUE(log.contains("Segment[2] skipped: globalCancel=false opCancel=true"));
    EXPECT_TRUE(log.contains("All operations finished: completed=1 errors=1 globalCancelled=false"));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST_F(EncoderRunFixture, PieceCutsStopWithTheirJobToken)
{
    const QList<QUrl> sources = tones({"p0.wav", "p1.wav"}, 120);
    ChapterInput chapter;
    chapter.files = sources;
    const QList<MediaTimeRange> ranges{MediaTimeRange::fromSeconds(5, 115), MediaTimeRange::fromSeconds(0, 110)};
    chapter.segmentRanges = ranges;
    chapter.segmentFullTrack = QList<bool>{false, false};
    FFmpegCancellationToken jobToken;
    // The cancel comes once a cut runs.
    std::thread canceller([&] {
        encoder_run_test::waitForAChild();
        jobToken.cancel();
    });
    try {
        // The cancel callback always says no, so the job token is the only thing that can stop the
        // cuts.
        encoder(2)->extractCrossFileSegments(chapter, 0, m_tmp, ranges, ExportSettings{}, [] { return false; }, &jobToken);
        // A fatal failure would return from the test and destroy the joinable thread, which ends
        // the program. Recording it lets the join below still run.
        ADD_FAILURE() << "the cut was not stopped";
    } catch (const FFmpegEncoderError& e) {
        EXPECT_EQ(e.kind(), FFmpegEncoderError::Kind::cancelled);
    }
    canceller.join();
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
    // The list of pieces must not exist after a stopped cut, as it would name pieces that are
    // incomplete or absent.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_tmp).filePath("xfile_0/concat.txt")));
}

// A source whose format cannot be read when the batch starts (and no track
// facts to fall back on): the batch logs the failure, takes the format its
// extension names and encodes on.
TEST_F(EncoderRunFixture, AnUnreadableSourceFormatFallsBackToItsExtension)
{
    const QUrl good = tone("good.wav", 2);
    const QString late = source("late.wav");
    QFile unreadable(late);
    ASSERT_TRUE(unreadable.open(QIODevice::WriteOnly));
    unreadable.write(QByteArray(4096, 'x'));
    unreadable.close();
    // The file becomes readable by the time ffmpeg runs (it was still being
    // written when its format was read).
    const QString script = m_root.filePath("ffmpeg-late.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each run first copies the good tone over the late file and then becomes the real ffmpeg. The
    // inspector does not go through this script, so at the start of the batch it still meets the
    // unreadable bytes.
    file.write(QStringLiteral("#!/bin/sh\ncp '%1' '%2'\nexec '%3' \"$@\"\n")
                   .arg(good.toLocalFile(), late, TestMedia::ffmpegPath())
                   .toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);

    ExportDiagnosticLogger::shared().startSilentSession();
    QList<QUrl> files;
    try {
        files = encoder(2, script)->batchEncodeChapters({encoder_run_test::range(QUrl::fromLocalFile(late), 0, 2, "late")},
                                                        aac64(), 1, {}, [] { return false; });
    } catch (const FFmpegEncoderError& e) {
        ADD_FAILURE() << e.errorDescription().toStdString();
    }
    const QStringList lines = ExportDiagnosticLogger::shared().lines();
    ExportDiagnosticLogger::shared().endSession();
    const QStringList fallback = lines.filter(QStringLiteral("[BatchEncoding] FFprobe failed for late.wav: "));
    // Exactly one line is expected: the failure is logged once for the file. The check also guards
    // the use of first() below.
    ASSERT_EQ(fallback.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(fallback.first().endsWith(QStringLiteral(". Using fallback."))) << fallback.first().toStdString();
    ASSERT_EQ(files.size(), 1);
    EXPECT_NEAR(duration(files.first()), 2.0, 3 * encoder_run_test::aacFrame);
    TemporaryItems::removeTemporaryItem(QFileInfo(files.first().toLocalFile()).path());
}
