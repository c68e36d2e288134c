/*
 * Checks how a book's chapters get their start times and lengths: from bookmark offsets, from
 * track lengths, from marks inside a source file, or from files measured on disk. Small helpers
 * build tracks and bookmarks in memory, and most tests compare the results with figures worked out
 * by hand. Only the file timing test needs real media, which it makes with ffmpeg in a temporary
 * folder. The last test builds its books through BookmarksStore, so it covers the makers' output
 * together with the timing sums.
 */
#include "export/ChapterTiming.h"

#include "book/BookmarksStore.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

// The length is stored exactly as given, so a test can pass NaN, a negative number or 0 to stand
// for a track whose length is unusable. The file need not exist when only the stored length
// matters.
Track timingTrack(const QString& path, double duration)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.duration = duration;
    return Track(f);
}

// Leaving start and duration at 0 gives a chapter without timing of its own. With a start but no
// duration, the chapter is expected to run to the next chapter's start or to the end of the book.
Bookmark timingChapter(const QString& title, QList<Track> tracks, double start = 0, double duration = 0)
{
    Bookmark b;
    b.title = title;
    b.tracks = std::move(tracks);
    b.startOffset = start;
    b.duration = duration;
    return b;
}

// Rounds to whole milliseconds so that sums of doubles can be compared exactly with literals such
// as 30.001. The bookmark index is dropped here, so a test that cares about it must check it
// separately.
QList<std::pair<double, double>> startsAndLengths(const QList<ChapterTiming::TimeRange>& ranges)
{
    QList<std::pair<double, double>> out;
    for (const auto& r : ranges)
        out.append({std::round(r.start * 1000) / 1000, std::round(r.duration * 1000) / 1000});
    return out;
}

using Pairs = QList<std::pair<double, double>>;

} // namespace

TEST(ChapterTimingTest, BookmarkTimingSortsRangesAndKeepsEachTitleWithItsRange)
{
    const Track t = timingTrack("/x/book.m4b", 300);
    // The list order is A, B, C but the starts are 0, 100 and 50, so C must come out second. Each
    // length is the gap to the next start: 50, 50, and 300 - 100 = 200 for the last.
    const QList<Bookmark> book = {timingChapter("A", {t}, 0), timingChapter("B", {t}, 100), timingChapter("C", {t}, 50)};
    const auto ranges = ChapterTiming::chapterTimeRanges(book, 300);
    EXPECT_EQ(startsAndLengths(ranges), (Pairs{{0, 50}, {50, 50}, {100, 200}}));
    // The range at 50 s belongs to "C", the one at 100 s to "B".
    ASSERT_EQ(ranges.size(), 3);
    // bookmarkIndex is the position in the list passed in, not in the sorted result. That is what
    // lets a title be found again after sorting.
    EXPECT_EQ(ranges[0].bookmarkIndex, 0);
    EXPECT_EQ(ranges[1].bookmarkIndex, 2);
    EXPECT_EQ(ranges[2].bookmarkIndex, 1);
}

TEST(ChapterTimingTest, BookmarkTimingEdgeCases)
{
    const Track t = timingTrack("/x/book.m4b", 300);
    struct Case {
        const char* name;
        QList<Bookmark> book;
        double total;
        Pairs expected;
    };
    // No range may be shorter than 0.001 s, and the starts must keep rising. With two chapters at
    // 30, the first is cut to 0.001 and the second moves to 30.001, yet keeps the length 100 - 30
    // = 70. A start of 500 in a book of 100 is pulled back to 100. A negative total acts as 0, so
    // three chapters land at 0, 0.001 and 0.002. A chapter's own 40 s leaves a gap before the next
    // start at 50, while an own 500 s is cut to the 50 s that remain.
    const Case cases[] = {
        {"same start keeps list order",
         {timingChapter("a", {t}, 0, 10), timingChapter("b", {t}, 30), timingChapter("c", {t}, 30)}, 100,
         {{0, 10}, {30, 0.001}, {30.001, 70}}},
        {"start beyond the end", {timingChapter("a", {t}, 10), timingChapter("b", {t}, 500)}, 100,
         {{10, 90}, {100, 0.001}}},
        {"negative total", {timingChapter("a", {t}, 5), timingChapter("b", {t}, 6), timingChapter("c", {t}, 7)}, -4,
         {{0, 0.001}, {0.001, 0.001}, {0.002, 0.001}}},
        {"own duration wins but never past the end", {timingChapter("a", {t}, 0, 40), timingChapter("b", {t}, 50, 500)},
         100, {{0, 40}, {50, 50}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startsAndLengths(ChapterTiming::chapterTimeRanges(c.book, c.total)), c.expected) << c.name;
    EXPECT_TRUE(ChapterTiming::chapterTimeRanges({}, 100).isEmpty());
    // A total that is NaN counts as 0, so the start of 5 is pulled back to 0 and the shortest
    // length is used.
    EXPECT_EQ(startsAndLengths(ChapterTiming::chapterTimeRanges({timingChapter("a", {t}, 5)}, std::nan(""))),
              (Pairs{{0, 0.001}}));
}

TEST(ChapterTimingTest, StartTimesFromTrackDurations)
{
    const Track a = timingTrack("/x/a.mp3", 60);
    const Track bad = timingTrack("/x/b.mp3", std::nan(""));
    const Track negative = timingTrack("/x/c.mp3", -5);
    // NaN and negative lengths add nothing to the running sum. Chapter 1 is 60 + 0 and chapter 2
    // is 0 + 60, which puts the starts at 0, 60 and 120.
    EXPECT_EQ(ChapterTiming::chapterStartTimes({timingChapter("1", {a, bad}), timingChapter("2", {negative, a}),
                                                timingChapter("3", {a})}),
              (QList<double>{0, 60, 120}));
}

TEST(ChapterTimingTest, EncodedFileChaptersTitleAndCount)
{
    QList<Bookmark> five;
    // The third bookmark gets an empty title to reach the numbered fallback. None has tracks, so
    // the times can come only from the durations passed in.
    for (int i = 0; i < 5; ++i)
        five.append(timingChapter(i == 2 ? QString() : QString("Part %1").arg(i + 1), {}));
    // Three lengths give the starts 0, 10, 30 and 60. The fourth chapter begins where the last
    // known length ends, and the fifth bookmark gets no entry because nothing tells where it would
    // start.
    const auto chapters = ChapterTiming::chaptersForDurations({10, 20, 30}, five);
    ASSERT_EQ(chapters.size(), 4);
    EXPECT_EQ(chapters[2].title, "Chapter 3");
    EXPECT_EQ(chapters[3].startTime, 60);
    EXPECT_EQ(chapters[3].title, "Part 4");
    EXPECT_TRUE(ChapterTiming::chaptersForDurations({}, five).isEmpty());
    EXPECT_TRUE(ChapterTiming::chaptersForEncodedFiles({}, five).isEmpty());
    // A length that is not a number adds nothing.
    EXPECT_EQ(ChapterTiming::chaptersForDurations({std::nan(""), 5}, five)[1].startTime, 0);
}

TEST(ChapterTimingTest, FileTimingReadsTheSourceChaptersOrMeasuresFiles)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath("tone.m4a");
    ASSERT_TRUE(TestMedia::makeTone(tone, 3));
    // One source with three chapter marks (the middle one listed twice).
    const QString meta = dir.filePath("meta.txt");
    QFile f(meta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(";FFMETADATA1\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two again\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Three\n");
    // Closing flushes the buffered text to disk; ffmpeg opens the file by path next and could
    // otherwise find it incomplete.
    f.close();
    const QString book = dir.filePath("book.m4b");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-i", tone, "-i", meta, "-map_metadata", "1", "-map", "0:a", "-c", "copy", book}));
    // Two marks share the start of 1000 ms, and that time must appear once.
    EXPECT_EQ(ChapterTiming::sourceChapterStartTimes(book), (QList<double>{0, 1, 2}));

    // With no track length and a single bookmark without timing, the marks inside the file decide,
    // so one bookmark yields three ranges.
    const Track whole = timingTrack(book, 0);
    const auto ranges = ChapterTiming::chapterTimeRanges({timingChapter("only", {whole})}, 3);
    EXPECT_EQ(startsAndLengths(ranges), (Pairs{{0, 1}, {1, 1}, {2, 1}}));

    // Two files and no timing: running sums of the measured lengths.
    const QString second = dir.filePath("second.m4a");
    ASSERT_TRUE(TestMedia::makeTone(second, 2));
    const auto measured = ChapterTiming::chapterTimeRanges(
        {timingChapter("a", {timingTrack(tone, 0)}), timingChapter("b", {timingTrack(second, 0)})}, 5);
    ASSERT_EQ(measured.size(), 2);
    // The tolerance is there because an encoded tone need not measure exactly 3 s.
    EXPECT_NEAR(measured[1].start, 3.0, 0.05);
    // A missing file is not an error for the caller: it measures as 0 and has no marks.
    EXPECT_EQ(ChapterTiming::measuredDuration(QUrl::fromLocalFile(dir.filePath("missing.m4a"))), 0);
    EXPECT_TRUE(ChapterTiming::sourceChapterStartTimes(dir.filePath("missing.m4a")).isEmpty());
}

namespace {

NormalizedChapter listEntry(const char* title, std::int64_t startMs)
{
    NormalizedChapter entry;
    entry.id = QUuid::createUuid();
    entry.title = QString::fromLatin1(title);
    entry.startMs = startMs;
    return entry;
}

} // namespace

TEST(ChapterTimingTest, BookStartsAreTheSumsOfWhatTheChaptersBeforePlay)
{
    const Track a = timingTrack("/x/a.mp3", 100);
    const Track b = timingTrack("/x/b.mp3", 50);
    const Track c = timingTrack("/x/c.mp3", 30);
    const Track m4b = timingTrack("/x/book.m4b", 60);

    // A file split into three chapters, followed by a second file.
    QList<Bookmark> splitThenFile = BookmarksStore::makeSingleFileBookmarks(
        {listEntry("A", 0), listEntry("B", 20'000), listEntry("C", 45'000)}, m4b, 60'000);
    splitThenFile += BookmarksStore::makeBookmarks({b});

    // A file split by its own marks (as an import makes it), then two more files.
    TrackFields markedFields = m4b.fields();
    // These marks are in seconds, while the list entries above are in milliseconds.
    for (const auto& [title, time] : {std::pair{"M1", 0.0}, std::pair{"M2", 12.5}, std::pair{"M3", 40.0}})
        markedFields.chapters.append(ChapterMarker(QUuid::createUuid(), QString::fromLatin1(title), time));
    const Track marked(markedFields);

    // Expected starts are in seconds. Across the files a, b and c the joins lie at 100 and 150, so
    // "Middle" plays 30 s of a, 50 s of b and 10 s of c, which puts "End" at 70 + 90 = 160. In the
    // row with marks, the file of 60 s and then a of 100 s put the last two starts at 60 and 160.
    const struct {
        const char* name;
        QList<Bookmark> book;
        QList<double> starts;
    } rows[] = {
        {"one file per chapter", BookmarksStore::makeBookmarks({a, b, c}), {0, 100, 150}},
        {"one file in three chapters, then a file", splitThenFile, {0, 20, 45, 60}},
        {"a file's own marks, then two files", BookmarksStore::makeBookmarks({marked, a, b}), {0, 12.5, 40, 60, 160}},
        // "Middle" runs from inside a through all of b into c.
        {"a chapter across files",
         BookmarksStore::makeCrossFileBookmarks({listEntry("Open", 0), listEntry("Middle", 70'000), listEntry("End", 160'000)},
                                                {a, b, c}, std::nullopt),
         {0, 70, 160}},
        {"a chapter across files, then one inside the last",
         BookmarksStore::makeCrossFileBookmarks({listEntry("Open", 0), listEntry("Across", 90'500), listEntry("Late", 170'250)},
                                                {a, b, c}, std::nullopt),
         {0, 90.5, 170.25}},
    };
    for (const auto& row : rows) {
        // Checks that the maker produced the expected number of chapters before any timing is
        // judged.
        ASSERT_EQ(row.book.size(), row.starts.size()) << row.name;
        const QList<double> starts = ChapterTiming::bookChapterStartTimes(row.book);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(starts.size(), row.starts.size()) << row.name;
        for (qsizetype i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i], row.starts[i], 0.002) << row.name << " chapter " << i;
    }
}
