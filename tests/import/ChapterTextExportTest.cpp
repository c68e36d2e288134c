/*
 * Checks the chapter list written as text, from the format of one time up to the file on disk. The
 * helpers build tracks and chapters in memory with chosen durations, and the expected start times
 * follow from those durations and the chapters' offsets. The tests then compare the formatted
 * times, the joined text, the raw start times and the written file, including what unusable
 * durations and a failed write lead to.
 */
#include "export/ChapterTiming.h"
#include "export/ChaptersExportService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
Track track(const char* path, double seconds)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(QString::fromUtf8(path));
    f.duration = seconds;
    return Track(f);
}

// `startOffset` is the chapter's position in seconds inside its first file; the default suits
// chapters made of whole files.
Bookmark chapter(const char* title, QList<Track> tracks, double startOffset = 0)
{
    Bookmark b;
    b.title = QString::fromUtf8(title);
    b.tracks = tracks;
    b.startOffset = startOffset;
    return b;
}

// The marker keeps a file that cannot be opened apart from an empty one, which the last test
// expects.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}
}

TEST(ChapterTextExport, TimeText)
{
    // Milliseconds are rounded before the time is split, so 59.9995 carries over to 1:00 and never
    // shows 60 seconds. The fraction appears only when it is not zero, hours do not wrap into days
    // (90000 s is 25:00:00), and NaN and negative times give 0:00.
    const std::pair<double, const char*> rows[] = {
        {0, "0:00"},           {65.5, "1:05.500"},      {3600, "1:00:00"},   {3723.25, "1:02:03.250"},
        {0.0005, "0:00.001"},  {59.9995, "1:00"},       {3599.9996, "1:00:00"}, {90'000, "25:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"}, {-3, "0:00"},
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(ChaptersExportService::formatTimestamp(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(ChapterTextExport, ChaptersOfOneFileStartWhereTheirPiecesDo)
{
    // Three chapters of one file, each track its piece of it.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("chapters.txt"));
    // The pieces of 10, 15 and 35 seconds follow each other in the file, so the starts are 0, 10
    // and 25. The expected text has no line break after the last chapter.
    const auto error = ChaptersExportService().exportChapters(
        {chapter("A", {track("/b/book.m4b", 10)}, 0), chapter("B", {track("/b/book.m4b", 15)}, 10),
         chapter("C", {track("/b/book.m4b", 35)}, 25)},
        QUrl::fromLocalFile(out));
    EXPECT_FALSE(error);
    EXPECT_EQ(readAll(out), QStringLiteral("0:00 A\n0:10 B\n0:25 C"));
}

TEST(ChapterTextExport, StartsInBookTime)
{
    // The starts add up the durations before each chapter: Two begins at 100 s (1:40) and Three at
    // 100 + 50 + 30 = 180 s (3:00), although its own offset says 12.5.
    const Track a = track("/b/a.mp3", 100);
    const Track b = track("/b/b.mp3", 50);
    const Track c = track("/b/c.mp3", 30);
    const Track broken = track("/b/x.mp3", std::numeric_limits<double>::quiet_NaN());
    const ChaptersExportService service;
    // One chapter per file and one of two whole files; a chapter holding a
    // whole file plays all of it, wherever its offset points.
    EXPECT_EQ(service.chaptersText({chapter("One", {a}), chapter("Two", {b, c}), chapter("Three", {c}, 12.5)}),
              QStringLiteral("0:00 One\n1:40 Two\n3:00 Three"));
    // Files without a usable duration add nothing; empty titles leave the trailing space.
    EXPECT_EQ(service.chaptersText({chapter("", {broken}), chapter("Next", {a})}), QStringLiteral("0:00 \n0:00 Next"));
    EXPECT_EQ(service.chaptersText({}), QString());
    // A line break in a title passes through unchanged, so this one chapter takes two lines of
    // text.
    EXPECT_EQ(service.chaptersText({chapter("Line\nbreak", {a})}), QStringLiteral("0:00 Line\nbreak"));
}

TEST(ChapterTextExport, WholeTrackStartTimes)
{
    const Track a = track("/b/a.mp3", 100);
    const Track bad = track("/b/n.mp3", -4);
    const Track inf = track("/b/i.mp3", std::numeric_limits<double>::infinity());
    EXPECT_EQ(ChapterTiming::chapterStartTimes({}), QList<double>());
    // Negative and infinite durations count as 0: chapter 2 starts at 100 + 0 and chapter 3 at 100
    // + 0 + 100. Added as they are, -4 would pull chapter 2 back to 96 and infinity would spoil
    // each later start.
    EXPECT_EQ(ChapterTiming::chapterStartTimes({chapter("1", {a, bad}), chapter("2", {inf, a}), chapter("3", {a})}),
              QList<double>({0, 100, 200}));
}

TEST(ChapterTextExport, AFailedWriteLeavesNothingBehind)
{
    QTemporaryDir dir;
    // The folder `missing` is not there, and the export is expected to report that instead of
    // creating it.
    const QString out = dir.filePath(QStringLiteral("missing/chapters.txt"));
    const auto error = ChaptersExportService().exportChapters({chapter("A", {track("/b/a.mp3", 1)})}, QUrl::fromLocalFile(out));
    // An assertion, because the next line reads through `error`.
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out));

    // An existing file is replaced whole; an empty list gives an empty file.
    const QString existing = dir.filePath(QStringLiteral("old.txt"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old content that is longer");
    // Closing writes the buffered old text to disk before the export; left open, it could land in
    // the file afterwards.
    f.close();
    EXPECT_FALSE(ChaptersExportService().exportChapters({}, QUrl::fromLocalFile(existing)));
    // Equal to an empty string and not to the `<missing>` marker, so the file still exists and
    // none of the old text is left.
    EXPECT_EQ(readAll(existing), QString());
}
