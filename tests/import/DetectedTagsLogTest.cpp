/*
 * Checks the text block that lists the tags found in a source audio file, first as returned lines
 * and then as written to the shared diagnostic log. The fixture gives each test a temporary folder
 * and points the log there; the sources are small files that ffmpeg generates in it. Two tests
 * read the block directly and look values up by label, while the other two go through the logger,
 * which takes the block only during a session. The last one also starts the block from a lowered
 * thread and then measures the priority of the global thread pool's threads.
 */
#include "platform/ExportDiagnosticLogger.h"
#include "import/DetectedTagsLog.h"

#include "platform/BackgroundWork.h"
#include "platform/SoundPriority.h"
#include "support/Eventually.h"
#include "support/TestMedia.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace detected_tags_test {

class DetectedTagsLogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ExportDiagnosticLogger::setLogFolder(dir.filePath("logs"));
    }
    void TearDown() override
    {
        // The logger is one shared object, so a session left open here would carry its lines into
        // the next test. It ends before the folder setting is cleared.
        ExportDiagnosticLogger::shared().endSession();
        ExportDiagnosticLogger::setLogFolder(QString());
    }
    static Track trackOf(const QString& path)
    {
        TrackFields f;
        f.url = QUrl::fromLocalFile(path);
        return Track(f);
    }
    // The block's line that starts with `label` (after the seven-space indent).
    static QString value(const QStringList& lines, const QString& label)
    {
        // The space after the label makes it match as a whole, not as the start of a longer one.
        // Values begin at column 36: seven of indent, then 29 for the padded label. An absent
        // label gives a text no real value equals, so the comparison fails visibly.
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("       ") + label + QLatin1Char(' ')))
                return line.mid(36);
        return QStringLiteral("<missing>");
    }
    QTemporaryDir dir;
};

TEST_F(DetectedTagsLogFixture, MP3TagsAreListedInTheirGroups)
{
    const QString path = dir.filePath("Erstes Kapitel.mp3");
    // Ten characters over the 120 the block shows, so the expected value is 120 of them plus an
    // ellipsis.
    const QString longComment = QString(130, QLatin1Char('x'));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-metadata",
                                      "title=Der Titel", "-metadata", "album=Das Buch", "-metadata", "artist=Zo\u00EB",
                                      "-metadata", "composer=Nils", "-metadata", "track=3/12", "-metadata",
                                      "comment=" + longComment, "-metadata", "publisher=Haus", path}));
    const QStringList lines = DetectedTagsLog::detectedTagLines(path);
    // Stops the test before the indexed reads below could run past the end of a short list.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], QStringLiteral("---- DETECTED TAGS (source: Erstes Kapitel.mp3) ") + QString(20, QLatin1Char('-')));
    EXPECT_EQ(value(lines, "Title (\u00A9nam)"), QStringLiteral("Der Titel"));
    EXPECT_EQ(value(lines, "Album (\u00A9alb)"), QStringLiteral("Das Buch"));
    EXPECT_EQ(value(lines, "Artist (\u00A9ART)"), QStringLiteral("Zo\u00EB"));
    EXPECT_EQ(value(lines, "Narrator (\u00A9wrt)"), QStringLiteral("Nils"));
    EXPECT_EQ(value(lines, "Genre (\u00A9gen)"), QStringLiteral("(none)"));
    EXPECT_EQ(value(lines, "Comment (\u00A9cmt)"), QString(120, QLatin1Char('x')) + QChar(0x2026));
    EXPECT_EQ(value(lines, "Publisher"), QStringLiteral("Haus"));
    EXPECT_EQ(value(lines, "Track (trkn)"), QStringLiteral("3"));
    EXPECT_EQ(value(lines, "Series Index"), QStringLiteral("(none)"));
    EXPECT_EQ(value(lines, "Cover Art (covr)"), QStringLiteral("(none)"));
    EXPECT_EQ(value(lines, "Chapters"), QStringLiteral("(none)"));
    // Five groups, each closed by an empty line.
    EXPECT_EQ(lines.count(QString()), 6);
    // Heading (an empty line and the title), then 8, 8, 4, 4 and 2 entries, then the five closing
    // empty lines: 33 in all. The six empty lines counted above are those five plus the first.
    EXPECT_EQ(lines.size(), 2 + 8 + 8 + 4 + 4 + 2 + 5);
    EXPECT_EQ(lines.last(), QString());
}

TEST_F(DetectedTagsLogFixture, CoverAndChaptersOfAnM4b)
{
    const QString cover = dir.filePath("cover.jpg");
    QFile jpeg(cover);
    ASSERT_TRUE(jpeg.open(QIODevice::WriteOnly));
    jpeg.write(TestMedia::makeJpeg(200, 200));
    // Closing flushes the buffered bytes, so ffmpeg, a separate process, reads a complete picture.
    jpeg.close();
    const QString chapters = dir.filePath("chapters.txt");
    QFile text(chapters);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Eins\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Zwei\n");
    text.close();
    const QString path = dir.filePath("book.m4b");
    // Inputs count from zero: 0 is the tone, 1 the chapter list, 2 the cover. The maps take audio
    // from 0, the picture from 2 and chapters from 1.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", chapters, "-i", cover, "-map", "0:a",
                                      "-map", "2:v", "-map_chapters", "1", "-c:a", "aac", "-c:v", "copy",
                                      "-disposition:v", "attached_pic", "-f", "mp4", path}));
    const QStringList lines = DetectedTagsLog::detectedTagLines(path);
    EXPECT_TRUE(value(lines, "Cover Art (covr)").startsWith(QStringLiteral("present ("))) << lines.join('\n').toStdString();
    EXPECT_EQ(value(lines, "Chapters"), QStringLiteral("2 chapters"));
}

TEST_F(DetectedTagsLogFixture, WrittenOnlyWhileASessionRunsAndForTheFirstTrackOnly)
{
    const QString first = dir.filePath("a.mp3");
    ASSERT_TRUE(TestMedia::makeTone(first, 0.5));
    auto& logger = ExportDiagnosticLogger::shared();
    DetectedTagsLog::logDetectedSourceTags({trackOf(first)});
    EXPECT_FALSE(logger.isActive());
    EXPECT_TRUE(logger.lines().isEmpty());

    logger.startSilentSession();
    // Whatever the session writes on starting is counted first, so the later checks measure only
    // what the calls add.
    const qsizetype header = logger.lines().size();
    DetectedTagsLog::logDetectedSourceTags({});
    EXPECT_EQ(logger.lines().size(), header);
    // The second track's file is never created; its name must not turn up in the log.
    DetectedTagsLog::logDetectedSourceTags({trackOf(first), trackOf(dir.filePath("missing.mp3"))});
    const QString all = logger.joinedLines();
    EXPECT_TRUE(all.contains(QStringLiteral("---- DETECTED TAGS (source: a.mp3) "))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("missing.mp3")));
    EXPECT_EQ(logger.lines().size(), header + 2 + 8 + 8 + 4 + 4 + 2 + 5);
}

// A build starts the block from its own thread, below the player. The block
// is still written, and the threads of the pool the window shares keep the
// window's priority: one made from the build's thread would keep the build's
// for every later task.
TEST_F(DetectedTagsLogFixture, StartedFromABuildsThreadTheBlockIsWrittenAndThePoolKeepsItsPriority)
{
    const QString first = dir.filePath("a.mp3");
    ASSERT_TRUE(TestMedia::makeTone(first, 0.5));
    auto& logger = ExportDiagnosticLogger::shared();
    logger.startSilentSession();
    // getpriority can return -1 as a valid level, so only errno, cleared beforehand, tells an
    // error from a result.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);

    std::thread build([&] {
        lowerBelowPlayback();
        DetectedTagsLog::startLoggingDetectedSourceTags({trackOf(first)});
    });
    // Joining only ensures that the starting call has returned; the block may still be in progress
    // on another thread.
    build.join();
    // Waited for by its lines: a wait for the pools would end their threads.
    ASSERT_EVENTUALLY(logger.joinedLines().contains(QStringLiteral("---- DETECTED TAGS (source: a.mp3) ")));

    // Every thread of the shared pool at once, each telling its level.
    QThreadPool* shared = QThreadPool::globalInstance();
    const int threads = shared->maxThreadCount();
    std::mutex lock;
    std::condition_variable arrived;
    std::set<std::thread::id> seen;
    std::set<int> levels;
    int waiting = 0;
    for (int i = 0; i < threads; ++i)
        shared->start([&] {
            std::unique_lock guard(lock);
            seen.insert(std::this_thread::get_id());
            levels.insert(getpriority(PRIO_PROCESS, 0));
            ++waiting;
            arrived.notify_all();
            // Holds each task until all have arrived, so no thread can finish early and take a
            // second one. With 4 threads, three sleep here, releasing the lock, and the fourth
            // raises the count to 4 and passes straight through. Without this, fewer threads might
            // be seen and a lowered one missed.
            arrived.wait(guard, [&] { return waiting >= threads; });
        });
    // The tasks use this test's locals by reference, so they must finish before the sets are read
    // or go out of scope.
    shared->waitForDone();
    EXPECT_EQ(int(seen.size()), threads);
    // A single level equal to the test thread's own: one lowered pool thread would add a second
    // value.
    EXPECT_EQ(levels, std::set<int>{own});
    BackgroundWork::drain(); // the block's own thread, before the session ends
}

} // namespace detected_tags_test
