/*
 * Tests how a book's chapter list is built, edited, joined and laid over its audio files, by
 * comparing the store's list after each call with hand-worked values. Most tests fill a store
 * through setBookmarks, replaceBookmarks or makeBookmarks, make one call, then read the list back
 * or count bookmarksChanged signals. A spy is attached after the set-up writes wherever the count
 * must cover the tested call alone. Chapters that cross files are checked through the segment list
 * held in each track's comment, decoded against a stated set of source files. Lists to be applied
 * are in whole milliseconds, chapters and tracks in seconds.
 */
#include "BookFixtures.h"

#include "book/BookmarksStore.h"
#include "book/ChapterMetaNote.h"
#include "model/CrossFileSegmentStore.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtConcurrent>

#include <cmath>
#include <limits>

namespace {

// Without endMs the entry's end stays open. The tests below then expect the chapter to run to the
// next entry's start, or to the end of the last file.
NormalizedChapter entry(const QString& title, std::int64_t startMs, std::optional<std::int64_t> endMs = std::nullopt)
{
    NormalizedChapter c;
    c.id = QUuid::createUuid();
    c.title = title;
    c.startMs = startMs;
    c.endMs = endMs;
    return c;
}

// The spans of every track of the chapter in track order; none when a track
// holds no span or a span of a file other than its own.
std::optional<QList<CrossFileSegmentStore::Segment>> piecesOf(const Bookmark& bm,
                                                             const CrossFileSegmentStore::SourceFiles& files)
{
    // A chapter without tracks gives this empty list, which is a different answer from nullopt.
    QList<CrossFileSegmentStore::Segment> all;
    for (const Track& t : bm.tracks) {
        const auto segments = CrossFileSegmentStore::decode(t.comment(), files);
        // The order of the checks matters: the decoded list must exist before its size is read,
        // and must hold a span before first() is. Two spans in one track make the whole answer
        // nullopt, even if both name the track's own file.
        if (!segments || segments->size() != 1 || segments->first().url != t.url())
            return std::nullopt;
        all += *segments;
    }
    return all;
}

} // namespace

// Each row captures the same base chapter, stores an edited copy and asks whether the layout
// counts as changed. The copy keeps the base's id, so the answer can depend on nothing but the
// edit.
TEST(BookmarksStore, SnapshotComparesCountFirstFileStartAndDurationBeyondATenth)
{
    BookmarksStore store;
    // A store that has never captured anything reports a change although its list is empty. Once
    // the empty list is captured, it reports none.
    EXPECT_TRUE(store.chaptersChangedSinceSnapshot());
    store.captureChapterSnapshot();
    EXPECT_FALSE(store.chaptersChangedSinceSnapshot());

    // Starts at 10 s and lasts 50 s, so the rows below move it to 10.05, to 10.11 or to a length
    // of 50.2.
    const Bookmark base = chapter("A", {track("/b/a.mp3", 100)}, 10, 50);
    struct Case {
        const char* what;
        std::function<void(Bookmark&)> change;
        bool changed;
    };
    // Titles and pictures are no part of the layout. A start moved by 0.05 s stays under the
    // tenth, 0.11 s goes over it. A chapter that lost its tracks has no first file to compare and
    // counts as unchanged, while a different first file counts as a change.
    const QList<Case> cases = {
        {"rename", [](Bookmark& b) { b.title = "Other"; }, false},
        {"artwork", [](Bookmark& b) { b.artworkData = QByteArray("png"); }, false},
        {"start +0.05", [](Bookmark& b) { b.startOffset += 0.05; }, false},
        {"start +0.11", [](Bookmark& b) { b.startOffset += 0.11; }, true},
        {"duration +0.2", [](Bookmark& b) { b.duration += 0.2; }, true},
        {"tracks lost", [](Bookmark& b) { b.tracks.clear(); }, false},
        {"other file", [](Bookmark& b) { b.tracks = {track("/b/z.mp3", 100)}; }, true},
    };
    for (const Case& c : cases) {
        // Base is stored and captured anew for every row, so no row sees the edit of the one
        // before.
        store.replaceBookmarks({base});
        store.captureChapterSnapshot();
        Bookmark edited = base;
        c.change(edited);
        store.setBookmarks({edited});
        EXPECT_EQ(store.chaptersChangedSinceSnapshot(), c.changed) << c.what;
    }
    // The last row left a snapshot of one base chapter. Both chapters here equal it, so the count,
    // two against one, is the sole difference.
    store.setBookmarks({base, base});
    EXPECT_TRUE(store.chaptersChangedSinceSnapshot());
}

// Both pictures are four bytes long, so a fingerprint made from the size alone would miss the
// swap.
TEST(BookmarksStore, ChapterArtworkFingerprintSeesSameSizedNewPicture)
{
    BookmarksStore store;
    Bookmark b = chapter("A", {track("/b/a.mp3", 10)});
    b.artworkData = QByteArray("AAAA");
    store.setBookmarks({b});
    store.captureChapterSnapshot();
    // Copied out before the second capture replaces the snapshot it is read from.
    const auto first = store.originalChapterSnapshot()->first().artworkFingerprint;
    b.artworkData = QByteArray("BBBB");
    store.setBookmarks({b});
    store.captureChapterSnapshot();
    EXPECT_NE(first, store.originalChapterSnapshot()->first().artworkFingerprint);
}

// Listeners of bookmarksWillChange must still find the old list in the store. The handler
// therefore reads the store's own list instead of the list the signal carries.
TEST(BookmarksStore, WritesAnnounceBeforeStoringAndRefreshSummaryUnlessSuppressed)
{
    BookmarksStore store;
    QList<qsizetype> seenDuringAnnouncement;
    QObject::connect(&store, &BookmarksStore::bookmarksWillChange,
                     [&](const QList<Bookmark>&) { seenDuringAnnouncement.append(store.bookmarks().size()); });
    store.setBookmarks({chapter("A", {})});
    // The one announcement saw 0 chapters, so the new chapter was not stored until after the
    // signal.
    EXPECT_EQ(seenDuringAnnouncement, QList<qsizetype>{0});
    // The stored chapter has no tracks, so there is nothing to summarise and no summary exists.
    EXPECT_FALSE(store.cachedSourceInfo().has_value());

    QSignalSpy changes(&store, &BookmarksStore::bookmarksChanged);
    store.replaceBookmarks({chapter("A", {track("/b/a.mp3", 10)})});
    EXPECT_EQ(changes.count(), 1);
    // A replace refreshes the summary and leaves the suppression flag off, so later writes refresh
    // it as well.
    EXPECT_FALSE(store.suppressSourceInfoUpdate());
    ASSERT_TRUE(store.cachedSourceInfo().has_value());

    // With the flag set, emptying the list keeps the previous summary in place. Code that sets the
    // flag must expect a summary that no longer matches the list.
    store.setSuppressSourceInfoUpdate(true);
    store.setBookmarks({});
    EXPECT_TRUE(store.cachedSourceInfo().has_value());
}

// Compares two routes to the same state: a replace followed by a capture on this thread, and one
// replace with a result that a worker thread prepared.
TEST(BookmarksStore, AListPreparedOnAWorkerLeavesTheStoreAsAReplaceAndACaptureDo)
{
    Bookmark pictured = chapter("B", {track("/b/b.mp3", 20), track("/b/c.m4a", 5)}, 10, 25);
    pictured.artworkData = QByteArray("png");
    const QList<Bookmark> list{chapter("A", {track("/b/a.mp3", 10)}, 0, 10), pictured};

    BookmarksStore stepwise;
    stepwise.replaceBookmarks(list);
    stepwise.captureChapterSnapshot();

    // Starts with another book, so a summary, snapshot or chapter left over from it would show in
    // the comparisons below.
    BookmarksStore prepared;
    prepared.setBookmarks({chapter("Old", {track("/old/x.mp3", 99)})});
    const quint64 before = prepared.revision();
    // Filled inside the signal handler. Reading the store after the call would not show whether
    // the summary was already in place when listeners were told.
    std::optional<QString> seenSummary;
    bool seenUnchanged = false;
    QObject::connect(&prepared, &BookmarksStore::bookmarksChanged, [&] {
        seenSummary = prepared.cachedSourceInfo() ? std::optional(prepared.cachedSourceInfo()->secondaryLine()) : std::nullopt;
        seenUnchanged = !prepared.chaptersChangedSinceSnapshot();
    });
    // The lambda captures the list by value, so the worker has its own copy. result() blocks until
    // the worker is done, and the store itself is not touched until the next statement.
    const BookmarksStore::PreparedBookmarks made = QtConcurrent::run([list] { return BookmarksStore::prepare(list); }).result();
    prepared.replaceBookmarks(made);

    EXPECT_EQ(prepared.bookmarks(), stepwise.bookmarks());
    ASSERT_TRUE(prepared.cachedSourceInfo().has_value());
    EXPECT_EQ(prepared.cachedSourceInfo()->secondaryLine(), stepwise.cachedSourceInfo()->secondaryLine());
    // One file in the first chapter and two in the second, so the summary counts files over the
    // whole book.
    EXPECT_EQ(prepared.cachedSourceInfo()->totalFileCount, 3);
    EXPECT_EQ(prepared.originalChapterSnapshot(), stepwise.originalChapterSnapshot());
    EXPECT_FALSE(prepared.chaptersChangedSinceSnapshot());
    // The revision must move on here too, so that anyone comparing revisions notices the new list.
    EXPECT_GT(prepared.revision(), before);
    // Those told of the change already see the new book's summary and layout.
    EXPECT_EQ(seenSummary, std::optional(stepwise.cachedSourceInfo()->secondaryLine()));
    EXPECT_TRUE(seenUnchanged);
}

TEST(BookmarksStore, RenamesInAnyOrderGiveEachNamedChapterItsLastTitleInOneWrite)
{
    // Titles come in the list's order from a batch rename; any other order,
    // ids named twice and ids the list does not hold come out the same as a
    // lookup of each id would, with the later title of an id holding.
    const Bookmark a = chapter("A", {track("/b/1.mp3", 1)}), b = chapter("B", {track("/b/2.mp3", 1)}),
                   c = chapter("C", {track("/b/3.mp3", 1)}), d = chapter("D", {track("/b/4.mp3", 1)});
    // An id that belongs to no chapter in the list.
    const QUuid stranger = QUuid::createUuid();
    struct Case {
        const char* name;
        QList<std::pair<QUuid, QString>> titles;
        QStringList expected;
        // Number of bookmarksChanged signals expected: 1 however many titles are given, 0 when no
        // given id is in the list.
        int writes;
    };
    const QList<Case> cases = {
        {"in order, every chapter", {{a.id, "1"}, {b.id, "2"}, {c.id, "3"}, {d.id, "4"}}, {"1", "2", "3", "4"}, 1},
        {"in order, some chapters", {{b.id, "2"}, {d.id, "4"}}, {"A", "2", "C", "4"}, 1},
        {"reversed", {{d.id, "4"}, {c.id, "3"}, {a.id, "1"}}, {"1", "B", "3", "4"}, 1},
        {"one id twice in a row", {{a.id, "x"}, {a.id, "1"}, {c.id, "3"}}, {"1", "B", "3", "D"}, 1},
        {"one id twice apart", {{a.id, "x"}, {c.id, "3"}, {a.id, "1"}}, {"1", "B", "3", "D"}, 1},
        {"an id the list lacks", {{b.id, "2"}, {stranger, "?"}, {d.id, "4"}}, {"A", "2", "C", "4"}, 1},
        {"only ids the list lacks", {{stranger, "?"}}, {"A", "B", "C", "D"}, 0},
        {"nothing", {}, {"A", "B", "C", "D"}, 0},
    };
    for (const Case& k : cases) {
        BookmarksStore store;
        store.replaceBookmarks({a, b, c, d});
        // Attached after the list is filled, so the set-up write is not counted.
        QSignalSpy writes(&store, &BookmarksStore::bookmarksChanged);
        store.renameBookmarks(k.titles);
        EXPECT_EQ(titles(store.bookmarks()), k.expected) << k.name;
        EXPECT_EQ(writes.count(), k.writes) << k.name;
    }
}

// Covers how marks turn into chapters: which marks are dropped for lying too close, where the last
// chapter ends, and what a file without marks gives.
TEST(BookmarksStore, MarksBecomeChaptersWithThresholdsAndNoZeroLengthChapter)
{
    // 0.2 is within 0.25 s of the kept 0.0; 0.4 is compared with 0.0.
    const QList<Bookmark> spaced = BookmarksStore::makeBookmarks(
        {track("/b/a.m4b", 60, {mark("a", 0.0), mark("b", 0.2), mark("c", 0.4), mark("d", 5)})});
    // "b" goes because it is 0.2 s after "a". "c" stays because it is 0.4 s after "a", the last
    // mark kept. Measured from the dropped "b" it would be 0.2 s away and go too.
    EXPECT_EQ(titles(spaced), (QStringList{"a", "c", "d"}));

    const QList<Bookmark> single = BookmarksStore::makeBookmarks({track("/b/a.m4b", 60, {mark("x", 5)})});
    ASSERT_EQ(single.size(), 1);
    // The chapter begins at its mark and not at 0, so it lasts 60 - 5 = 55 s.
    EXPECT_DOUBLE_EQ(single[0].startOffset, 5);
    EXPECT_DOUBLE_EQ(single[0].duration, 55);

    // A mark past the end would give a chapter of length 0, which the encoder
    // reads as "the whole file"; it is left out.
    const QList<Bookmark> past = BookmarksStore::makeBookmarks({track("/b/a.m4b", 60, {mark("a", 0), mark("late", 90)})});
    ASSERT_EQ(titles(past), QStringList{"a"});
    EXPECT_DOUBLE_EQ(past[0].duration, 60);

    // With a length that is not a number, the last chapter's duration cannot be worked out from
    // the file.
    const QList<Bookmark> nonFinite = BookmarksStore::makeBookmarks(
        {track("/b/a.m4b", std::numeric_limits<double>::quiet_NaN(), {mark("a", 0), mark("b", 30)})});
    // How many chapters come out is left open. What must not appear is a chapter that starts after
    // 0 with duration 0, since that would be read as the whole file.
    for (const Bookmark& b : nonFinite)
        EXPECT_FALSE(b.startOffset > 0 && b.duration == 0) << b.title.toStdString();

    // A file without marks gives one chapter that holds the very track passed in, with the same
    // id, at its full length.
    const Track plain = track("/b/whole.mp3", 42);
    const QList<Bookmark> whole = BookmarksStore::makeBookmarks({plain});
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].tracks[0].id(), plain.id());
    EXPECT_DOUBLE_EQ(whole[0].duration, 42);
}

// With the soundtrack flag set, three marks give one chapter holding three copies of the track,
// where an audio file would give three chapters. Each copy remembers its place in a note inside
// its comment.
TEST(BookmarksStore, VideoSoundtrackBecomesOneChapterWithNotedCopies)
{
    const Track video = track("/b/film.mp4", 100, {mark("a", 10), mark("b", 20), mark("c", 30)}, true);
    const QList<Bookmark> made = BookmarksStore::makeBookmarks({video});
    ASSERT_EQ(made.size(), 1);
    EXPECT_DOUBLE_EQ(made[0].startOffset, 10);
    EXPECT_DOUBLE_EQ(made[0].duration, 100);
    ASSERT_EQ(made[0].tracks.size(), 3);
    // Each copy lasts to the next mark and the last one to the end of the file: 20 - 10, 30 - 20
    // and 100 - 30.
    const QList<double> durations{10, 10, 70};
    const QStringList notes{"{\"chapterStart\":10.0}", "{\"chapterStart\":20.0}", "{\"chapterStart\":30.0}"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(made[0].tracks[i].duration(), durations[i]);
        // The note begins on a line of its own, even when no comment text comes before it, and the
        // start is written with a decimal point.
        EXPECT_EQ(*made[0].tracks[i].comment(), "\n__CHAPTER_META__:" + notes[i]);
    }
    // A single mark still gives one chapter, with one track.
    const QList<Bookmark> oneMark = BookmarksStore::makeBookmarks({track("/b/film.mp4", 100, {mark("a", 10)}, true)});
    ASSERT_EQ(oneMark.size(), 1);
    EXPECT_EQ(oneMark[0].tracks.size(), 1);
}

// The number is written as the shortest text that reads back as the same double. Both directions
// are checked with each value.
TEST(ChapterMetaNote, WritesShortestNumberAndReadsItAsJson)
{
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers keep ".0", as in "754.0", and a very small value turns to an exponent of two
    // digits, "5e-05".
    for (const Case& c : {Case{0, "0.0"}, Case{754, "754.0"}, Case{12.5, "12.5"}, Case{0.00005, "5e-05"},
                          Case{0.1, "0.1"}, Case{1234.567, "1234.567"}}) {
        EXPECT_EQ(ChapterMetaNote::numberText(c.value), QString::fromLatin1(c.text));
        // The note is appended to a comment that already reads "x", so the reader has to find it
        // behind other text. The comparison is exact, so a text that lost a digit would fail.
        EXPECT_EQ(track("/b/v.mp4", 1, {}, true, ChapterMetaNote::appended(QStringLiteral("x"), c.value)).chapterMetaStart(), c.value) << c.text;
    }
}

// A group name comes from the file name with its part or disc suffix removed, or from the album
// when one is given.
TEST(BookmarksStore, GroupNameStripsPartAndDiscSuffixes)
{
    struct Case {
        const char* file;
        std::optional<QString> album;
        const char* name;
    };
    // "Disc2" is cut off but "Disc 2", with a space, stays in the name. The Cyrillic suffix is
    // recognised like "Part". An album of two blanks is taken as it stands and does not fall back
    // to the file name.
    for (const Case& c : {Case{"/b/Mystery - Part 02.mp3", std::nullopt, "Mystery"},
                          Case{"/b/Story Disc2.m4a", std::nullopt, "Story"},
                          Case{"/b/Story Disc 2.m4a", std::nullopt, "Story Disc 2"},
                          Case{"/b/Книга Часть 3.mp3", std::nullopt, "Книга"},
                          Case{"/b/x.mp3", QStringLiteral("  "), "  "}}) {
        EXPECT_EQ(BookmarksStore::groupName(track(c.file, 1, {}, false, std::nullopt, c.album)), QString::fromUtf8(c.name))
            << c.file;
    }
}

// Lays a list over a book of one file, first with a start too near the end, then with a length
// that whole milliseconds cannot express.
TEST(BookmarksStore, ApplyChaptersOverOneFile)
{
    BookmarksStore store;
    store.setBookmarks({chapter("whole", {track("/b/a.m4b", 600)}, 0, 600)});
    // The last entry starts at 599.95 s of 600, 50 ms before the end, so three entries give two
    // chapters.
    const auto result = store.applyChapters({entry("1", 0), entry("2", 200000), entry("3", 599950)}, std::nullopt);
    ASSERT_EQ(result.after.size(), 2);
    EXPECT_DOUBLE_EQ(result.after[0].duration, 200);
    // "3" starts in the last tenth of a second, where no chapter may start:
    // "2" runs on to the file's end, leaving none of it in no chapter.
    EXPECT_DOUBLE_EQ(result.after[1].duration, 400);
    // Chapters cut from a list carry this mark, and the store holds the same two chapters the
    // result reports.
    EXPECT_TRUE(result.after[1].isSidecarChapter);
    EXPECT_EQ(store.bookmarks().size(), 2);

    // A file whose length is no whole number of milliseconds: the last
    // chapter ends where the file does, whatever total in whole
    // milliseconds the list is laid over.
    const double length = 137742.0 / 44100;
    // The file lasts about 3.1234 s, so a total of 3123 ms is some 0.4 ms short. The second
    // chapter must still reach the real end, lasting about 1.6234 s, both with that total and with
    // none.
    for (const std::optional<std::int64_t> total : {std::optional<std::int64_t>(), std::optional<std::int64_t>(3123)}) {
        store.setBookmarks({chapter("whole", {track("/b/a.flac", length)}, 0, length)});
        const auto cut = store.applyChapters({entry("1", 0), entry("2", 1500)}, total);
        ASSERT_EQ(cut.after.size(), 2);
        EXPECT_DOUBLE_EQ(cut.after[1].startOffset + cut.after[1].duration, length);
    }
}

TEST(BookmarksStore, ApplyChaptersThatFitNothingLeavesTheBook)
{
    BookmarksStore store;
    const QList<Bookmark> original = {chapter("whole", {track("/b/a.m4b", 60)}, 0, 60)};
    store.setBookmarks(original);
    QSignalSpy writes(&store, &BookmarksStore::bookmarksChanged);
    // The entry starts at 120 s in a book of 60 s, so no chapter can be made from it.
    const auto result = store.applyChapters({entry("late", 120000)}, std::nullopt);
    // When nothing fits, matched is false, no signal goes out and the result's list is the
    // untouched book, so a caller can use result.after in either case.
    EXPECT_FALSE(result.matched);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(store.bookmarks(), original);
    EXPECT_EQ(result.after, original);
}

// Three files of 100 s start at 0, 100 and 200 s in the book. Every list below is applied to that
// same fresh layout.
TEST(BookmarksStore, ApplyChaptersAcrossFiles)
{
    BookmarksStore store;
    const Track a = track("/b/1.mp3", 100), b = track("/b/2.mp3", 100), c = track("/b/3.mp3", 100);
    const QList<Bookmark> three = {chapter("a", {a}, 0, 100), chapter("b", {b}, 0, 100), chapter("c", {c}, 0, 100)};

    store.setBookmarks(three);
    // There is one entry per file and the last start, 204 s, is 4 s from the file's start at 200
    // s. That is close enough to be a rename, so the chapter keeps its id and its limits.
    auto renamed = store.applyChapters({entry("x", 0), entry("y", 100000), entry("z", 204000)}, std::nullopt);
    EXPECT_EQ(titles(store.bookmarks()), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(store.bookmarks()[2].id, three[2].id);

    store.setBookmarks(three);
    // At 206 s the last start is 6 s off. The list now counts as a new layout and the chapters are
    // cut afresh, with new ids.
    store.applyChapters({entry("x", 0), entry("y", 100000), entry("z", 206000)}, std::nullopt);
    EXPECT_NE(store.bookmarks()[2].id, three[2].id);

    store.setBookmarks(three);
    // From 50 s to 250 s: the last 50 s of the first file, all of the second and the first 50 s of
    // the third, 200 s together.
    store.applyChapters({entry("span", 50000, 250000)}, std::nullopt);
    ASSERT_EQ(store.bookmarks().size(), 1);
    const Bookmark& span = store.bookmarks()[0];
    EXPECT_DOUBLE_EQ(span.startOffset, 50);
    EXPECT_DOUBLE_EQ(span.duration, 200);
    // One track per file holding its piece; the first keeps its file's id,
    // the others have ids no other track has.
    const QList<CrossFileSegmentStore::Segment> expected = {
        {a.url(), 50, 50, false}, {b.url(), 0, 100, true}, {c.url(), 0, 50, false}};
    EXPECT_EQ(piecesOf(span, CrossFileSegmentStore::SourceFiles(three)), expected);
    ASSERT_EQ(span.tracks.size(), 3);
    EXPECT_EQ(span.tracks[0].id(), a.id());
    const QSet<QUuid> fileIDs{a.id(), b.id(), c.id()};
    // Only the first track may reuse a file's id. If the others did, the same id could stand in
    // two chapters once the rest of that file is used elsewhere.
    for (qsizetype k = 0; k < 3; ++k) {
        EXPECT_EQ(fileIDs.contains(span.tracks[k].id()), k == 0) << k;
        EXPECT_DOUBLE_EQ(span.tracks[k].duration(), expected[k].segDuration) << k;
    }
    // The first track takes the chapter's title, the following ones keep their own file's title.
    EXPECT_EQ(span.tracks[0].title(), QStringLiteral("span"));
    EXPECT_EQ(span.tracks[1].title(), b.title());

    // A start within 100 ms of a file's start is that file's start: the
    // chapter holds no sliver of the file before (and lasts what it holds);
    // 101 ms before, it does.
    store.setBookmarks(three);
    // 99900 ms is exactly 100 ms before the second file starts at 100 s. The start moves to that
    // file, so the chapter lasts 50 s and not 50.1 s.
    store.applyChapters({entry("edge", 99900, 150000)}, std::nullopt);
    EXPECT_EQ(piecesOf(store.bookmarks()[0], CrossFileSegmentStore::SourceFiles(three))->size(), 1);
    EXPECT_DOUBLE_EQ(store.bookmarks()[0].tracks[0].duration(), 50);
    EXPECT_DOUBLE_EQ(store.bookmarks()[0].duration, 50);
    store.setBookmarks(three);
    store.applyChapters({entry("edge", 99899, 150000)}, std::nullopt);
    EXPECT_EQ(piecesOf(store.bookmarks()[0], CrossFileSegmentStore::SourceFiles(three))->size(), 2);

    // Unsorted entries would give a chapter without length; it is left out.
    store.setBookmarks(three);
    // "late" would end where the next entry starts, at 10 s, which is before its own start at 200
    // s.
    store.applyChapters({entry("late", 200000), entry("early", 10000)}, std::nullopt);
    for (const Bookmark& bm : store.bookmarks())
        EXPECT_GT(bm.duration, 0) << bm.title.toStdString();
}

// Files whose lengths are no whole numbers of milliseconds lie end to end
// at their own lengths: a piece that runs to its file's end is all the rest
// of the file, the marks in later files fall where the list puts them in
// the book, and a mark near a file's end leaves no sliver in no chapter.
TEST(BookmarksStore, ApplyChaptersAcrossFilesOfUnevenLengths)
{
    using Segment = CrossFileSegmentStore::Segment;
    // About 3.1234, 2.3456 and 2.9876 s. In the book the second file therefore starts near 3.1234
    // s, the third near 5.4690 s, and everything ends near 8.4566 s.
    const double la = 137742.0 / 44100, lb = 103441.0 / 44100, lc = 131753.0 / 44100;
    const Track a = track("/b/1.flac", la), b = track("/b/2.mp3", lb), c = track("/b/3.m4a", lc);
    const QList<Bookmark> three = {chapter("a", {a}, 0, la), chapter("b", {b}, 0, lb), chapter("c", {c}, 0, lc)};
    const CrossFileSegmentStore::SourceFiles files(three);
    struct Case {
        const char* what;
        QList<NormalizedChapter> list;
        QList<QList<Segment>> pieces;
    };
    // In the first row "z" at 4.0 s lies 4.0 - la, about 0.8766 s, into the second file, and "w"
    // at 6.5 s lies about 1.0310 s into the third. In the second row 3073 ms is some 50 ms before
    // the first file's end, so "y" starts with the second file and "x" takes the first one whole.
    // In the third row the end at 8456 ms is about 0.6 ms short of the book's end and is drawn out
    // to it.
    const Case cases[] = {
        {"marks inside the files",
         {entry("x", 0), entry("y", 1500), entry("z", 4000), entry("w", 6500)},
         {{{a.url(), 0, 1.5, false}},
          {{a.url(), 1.5, la - 1.5, false}, {b.url(), 0, 4.0 - la, false}},
          {{b.url(), 4.0 - la, lb - (4.0 - la), false}, {c.url(), 0, 6.5 - la - lb, false}},
          {{c.url(), 6.5 - la - lb, lc - (6.5 - la - lb), false}}}},
        {"a mark 50 ms before a file's end",
         {entry("x", 0), entry("y", 3073)},
         {{{a.url(), 0, la, true}}, {{b.url(), 0, lb, true}, {c.url(), 0, lc, true}}}},
        {"a list that ends in whole milliseconds",
         {entry("x", 0), entry("y", 5000, 8456)},
         {{{a.url(), 0, la, true}, {b.url(), 0, 5.0 - la, false}},
          {{b.url(), 5.0 - la, lb - (5.0 - la), false}, {c.url(), 0, lc, true}}}},
    };
    for (const Case& k : cases) {
        BookmarksStore store;
        store.setBookmarks(three);
        ASSERT_TRUE(store.applyChapters(k.list, std::nullopt).matched) << k.what;
        ASSERT_EQ(store.bookmarks().size(), k.pieces.size()) << k.what;
        // Adds up the pieces of all chapters. Together with the exact places checked above, a sum
        // equal to the three lengths shows that no part of the book is lost or used twice.
        double total = 0;
        for (qsizetype i = 0; i < k.pieces.size(); ++i) {
            const auto pieces = piecesOf(store.bookmarks()[i], files);
            ASSERT_TRUE(pieces) << k.what << " " << i;
            ASSERT_EQ(pieces->size(), k.pieces[i].size()) << k.what << " " << i;
            for (qsizetype p = 0; p < pieces->size(); ++p) {
                EXPECT_EQ((*pieces)[p].url, k.pieces[i][p].url) << k.what << " " << i << " " << p;
                // Places in later files come from adding and subtracting the lengths before them,
                // so they are compared within a tiny tolerance for rounding.
                EXPECT_NEAR((*pieces)[p].segStart, k.pieces[i][p].segStart, 1e-9) << k.what << " " << i << " " << p;
                EXPECT_NEAR((*pieces)[p].segDuration, k.pieces[i][p].segDuration, 1e-9) << k.what << " " << i << " " << p;
                EXPECT_EQ((*pieces)[p].isFullTrack, k.pieces[i][p].isFullTrack) << k.what << " " << i << " " << p;
                total += (*pieces)[p].segDuration;
            }
        }
        EXPECT_NEAR(total, la + lb + lc, 1e-9) << k.what;
    }
}

// Chapters saved in the older form are converted to the form applyChapters writes now. The
// function returns nullopt when there is nothing to convert.
TEST(BookmarksStore, AChapterSavedWithOneTrackAcrossFilesGetsATrackPerFile)
{
    using Segment = CrossFileSegmentStore::Segment;
    const Track a = track("/b/1.mp3", 100), b = track("/b/2.mp3", 100), c = track("/b/3.mp3", 100);
    const QList<QUrl> bookFiles = {a.url(), b.url(), c.url()};
    // "span" as it was saved: the first file's track alone, lasting the
    // chapter, the other files named only in its segment list.
    const auto oldSpan = [&](const QList<Segment>& segments) {
        // The single track is given the chapter's 200 s although its file lasts 100 s. That is the
        // shape in which such chapters were saved.
        return chapter("span", {a.withDuration(200).withComment(CrossFileSegmentStore::encode(segments))}, 50, 200);
    };
    const QList<Segment> pieces = {{a.url(), 50, 50, false}, {b.url(), 0, 100, true}, {c.url(), 0, 50, false}};
    // The spanning chapter stands between two plain ones that use the rest of the first and third
    // files, so the test also shows that its neighbours stay as they are.
    const QList<Bookmark> book = {chapter("head", {a.withDuration(50)}, 0, 50), oldSpan(pieces),
                                  chapter("tail", {c.withDuration(50)}, 50, 50)};

    const auto mended = BookmarksStore::withCrossFilePieces(book, bookFiles);
    ASSERT_TRUE(mended);
    ASSERT_EQ(mended->size(), 3);
    // Compared as JSON, so a change to any saved field of an untouched chapter would show.
    EXPECT_EQ((*mended)[0].toJson(), book[0].toJson());
    EXPECT_EQ((*mended)[2].toJson(), book[2].toJson());
    const Bookmark& span = (*mended)[1];
    // The second file has no track of its own in this book and appears only in the segment list.
    // The three tracks are therefore passed along, or its piece could not be decoded.
    EXPECT_EQ(piecesOf(span, CrossFileSegmentStore::SourceFiles(book, {a, b, c})), pieces);
    ASSERT_EQ(span.tracks.size(), 3);
    EXPECT_EQ(span.tracks[0].id(), a.id());
    EXPECT_EQ(span.title, QStringLiteral("span"));
    EXPECT_DOUBLE_EQ(span.startOffset, 50);
    EXPECT_DOUBLE_EQ(span.duration, 200);
    for (qsizetype k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(span.tracks[k].duration(), pieces[k].segDuration) << k;
    // The third file has a track elsewhere: its piece takes that track's facts, under an id of its own.
    EXPECT_EQ(span.tracks[2].title(), c.title());
    // The "tail" chapter already holds the third file's track under its id, and one id must not
    // stand for two tracks.
    EXPECT_NE(span.tracks[2].id(), c.id());

    // A path the book's file list does not hold is left out; the rest is laid.
    const Segment outside{QUrl::fromLocalFile(QStringLiteral("/elsewhere/x.mp3")), 0, 10, true};
    // The outside span sits between the second and third pieces, so this also shows that the
    // pieces after it are still laid and keep their places.
    const auto guarded = BookmarksStore::withCrossFilePieces(
        {oldSpan({pieces[0], pieces[1], outside, pieces[2]})}, bookFiles);
    ASSERT_TRUE(guarded);
    EXPECT_EQ(piecesOf(guarded->first(), CrossFileSegmentStore::SourceFiles(book, {a, b, c})),
              pieces);

    // Left as they are: chapters laid as now, a list naming only its own
    // file, one whose first span is not its own file's, and a book whose
    // file list lacks the files after the first.
    BookmarksStore store;
    store.setBookmarks({chapter("a", {a}, 0, 100), chapter("b", {b}, 0, 100), chapter("c", {c}, 0, 100)});
    store.applyChapters({entry("x", 0), entry("span", 50000, 250000)}, std::nullopt);
    // Already one track per file, so a second conversion has nothing to do. Without this answer
    // every load of a converted book would look like a change.
    EXPECT_FALSE(BookmarksStore::withCrossFilePieces(store.bookmarks(), bookFiles));
    EXPECT_FALSE(BookmarksStore::withCrossFilePieces({oldSpan({pieces[0]})}, bookFiles));
    // The chapter's track is of the first file but the list begins with the second, so the two do
    // not belong together and the chapter is not rebuilt.
    EXPECT_FALSE(BookmarksStore::withCrossFilePieces({oldSpan({pieces[1], pieces[2]})}, bookFiles));
    // With the second and third files not allowed, the list names nothing beyond the chapter's own
    // file. An empty file list has the same result.
    EXPECT_FALSE(BookmarksStore::withCrossFilePieces({oldSpan(pieces)}, {a.url()}));
    EXPECT_FALSE(BookmarksStore::withCrossFilePieces(book, {}));
}

// A second chapter list over chapters that a first one laid across the
// files: the new chapters are cut from the files themselves, each piece
// naming its file and its place there, and the book's length stays.
TEST(BookmarksStore, ApplyChaptersOverChaptersThatSpanSeveralFiles)
{
    BookmarksStore store;
    const Track a = track("/b/1.mp3", 100), b = track("/b/2.mp3", 100), c = track("/b/3.mp3", 100);
    const QList<Bookmark> three = {chapter("a", {a}, 0, 100), chapter("b", {b}, 0, 100), chapter("c", {c}, 0, 100)};
    const CrossFileSegmentStore::SourceFiles files(three);
    using Segment = CrossFileSegmentStore::Segment;
    store.setBookmarks(three);
    // "p" covers 0 to 150 s and "q" 150 to 300 s, so the boundary lies in the middle of the second
    // file.
    ASSERT_TRUE(store.applyChapters({entry("p", 0), entry("q", 150000)}, std::nullopt).matched);
    ASSERT_EQ(titles(store.bookmarks()), (QStringList{"p", "q"}));
    EXPECT_EQ(piecesOf(store.bookmarks()[1], files), (QList<Segment>{{b.url(), 50, 50, false}, {c.url(), 0, 100, true}}));
    // 3.mp3, wholly inside "q", is a track of "q": the chapters alone name
    // every file, and no track id stands in two chapters.
    QSet<QUrl> named;
    QList<QUuid> ids;
    for (const Bookmark& bm : store.bookmarks())
        for (const Track& t : bm.tracks) {
            named.insert(t.url());
            ids.append(t.id());
        }
    EXPECT_EQ(named, (QSet<QUrl>{a.url(), b.url(), c.url()}));
    // A set drops repeated ids, so equal sizes mean that every track in the book has its own.
    EXPECT_EQ(QSet<QUuid>(ids.begin(), ids.end()).size(), ids.size());

    struct Case {
        const char* what;
        QList<NormalizedChapter> list;
        QStringList titles;
        QList<double> durations;
    };
    // "v" at 250 s leaves 250 and 50 s. In the last row "y" starts at 151 s, 1 s from the present
    // boundary, so the list only renames: the chapters stay 150 s each and do not become 151 and
    // 149.
    const Case cases[] = {
        {"one chapter a file", {entry("r", 0), entry("s", 100000), entry("t", 200000)}, {"r", "s", "t"}, {100, 100, 100}},
        {"two new boundaries", {entry("u", 0), entry("v", 250000)}, {"u", "v"}, {250, 50}},
        {"the same two, renamed", {entry("x", 0), entry("y", 151000)}, {"x", "y"}, {150, 150}},
    };
    // A copy, because each row overwrites the store and the next one must start from the spanning
    // chapters again.
    const QList<Bookmark> spanning = store.bookmarks();
    for (const Case& k : cases) {
        store.setBookmarks(spanning);
        const auto result = store.applyChapters(k.list, std::nullopt);
        EXPECT_TRUE(result.matched) << k.what;
        ASSERT_EQ(titles(store.bookmarks()), k.titles) << k.what;
        double total = 0;
        for (qsizetype i = 0; i < store.bookmarks().size(); ++i) {
            EXPECT_NEAR(store.bookmarks()[i].duration, k.durations[i], 0.001) << k.what << " " << i;
            total += store.bookmarks()[i].duration;
        }
        EXPECT_NEAR(total, 300, 0.001) << k.what;
    }

    // Laid from 10 s on, the chapters take only 90 s of 1.mp3: a list cut
    // again still finds every file at its whole length.
    store.setBookmarks(three);
    // The first 10 s of the first file now belong to no chapter. The next list starts at 0 and
    // must get them back, which works only if files are measured by their own length and not by
    // what the chapters use.
    ASSERT_TRUE(store.applyChapters({entry("late", 10000), entry("q", 150000)}, std::nullopt).matched);
    ASSERT_TRUE(store.applyChapters({entry("r", 0), entry("s", 100000), entry("t", 200000)}, std::nullopt).matched);
    ASSERT_EQ(titles(store.bookmarks()), (QStringList{"r", "s", "t"}));
    const QList<Track> filesInOrder{a, b, c};
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(piecesOf(store.bookmarks()[i], files), (QList<Segment>{{filesInOrder[i].url(), 0, 100, true}})) << i;
}

// Chapters saved before each file got a track of its own: a file that lies
// wholly inside a chapter that began in another file (3.mp3 inside "q") is
// named only in that chapter's segment list; the book's own file list lets a
// second list be cut from every file at its real length. A segment naming a
// file outside that list is still refused.
TEST(BookmarksStore, ASecondListCutsTheFilesAChapterOfTheFirstSpanned)
{
    BookmarksStore store;
    const Track a = track("/b/1.mp3", 100), b = track("/b/2.mp3", 100), c = track("/b/3.mp3", 100);
    const QList<Bookmark> three = {chapter("a", {a}, 0, 100), chapter("b", {b}, 0, 100), chapter("c", {c}, 0, 100)};
    const CrossFileSegmentStore::SourceFiles files(three);
    // Supplies the book's files to the store. The third file stands in no chapter's tracks here,
    // only in the segment list of "q", so its real length has to come from this provider.
    store.setSourceTracksProvider([&] { return QList<Track>{a, b, c}; });
    Bookmark p = chapter("p", {a.withComment(CrossFileSegmentStore::encode({{a.url(), 0, 100, true}, {b.url(), 0, 50, false}}))}, 0, 150);
    Bookmark q = chapter("q", {b.withComment(CrossFileSegmentStore::encode({{b.url(), 50, 50, false}, {c.url(), 0, 100, true}}))}, 50, 150);
    // Each lone track carries the 150 s of its whole chapter, more than the 100 s its file lasts.
    // Taking that number for the file's length would put every later boundary in the wrong place.
    p.tracks[0] = p.tracks[0].withDuration(150);
    q.tracks[0] = q.tracks[0].withDuration(150);
    p.isSidecarChapter = q.isSidecarChapter = true;
    store.setBookmarks({p, q});
    // A file named by neither the chapters' tracks nor the provider is no permitted source. The
    // third file is one, thanks to the provider.
    EXPECT_FALSE(store.segmentSources().contains(QStringLiteral("/etc/passwd")));
    EXPECT_TRUE(store.segmentSources().contains(QStringLiteral("/b/3.mp3")));

    store.applyChapters({entry("r", 0), entry("s", 100000), entry("t", 200000)}, std::nullopt);
    const QList<Bookmark> perFile = store.bookmarks();
    ASSERT_EQ(perFile.size(), 3);
    const QList<Track> filesInOrder{a, b, c};
    for (qsizetype i = 0; i < 3; ++i) {
        ASSERT_EQ(perFile[i].tracks.size(), 1) << i;
        const auto segments = CrossFileSegmentStore::decode(perFile[i].tracks[0].comment(), files);
        // Both forms of a whole-file chapter are accepted: a segment list with one full span, or
        // no segment list and just the file's own track.
        if (segments) {
            EXPECT_EQ(*segments, (QList<CrossFileSegmentStore::Segment>{{filesInOrder[i].url(), 0, 100, true}})) << i;
        } else {
            EXPECT_EQ(perFile[i].tracks[0].url(), filesInOrder[i].url()) << i;
        }
    }

    // A span of a file outside the book counts for nothing: the list is cut
    // from the book's own files alone, as if the span were not there.
    Bookmark forged = chapter("f", {a}, 0, 100);
    // The track is a real file of the book, but its segment list also claims 100 s of a file that
    // is not.
    forged.tracks[0] = a.withComment(CrossFileSegmentStore::encode(
        {{a.url(), 0, 100, true}, {QUrl::fromLocalFile(QStringLiteral("/etc/passwd")), 0, 100, true}}));
    store.setBookmarks({forged, chapter("b", {b}, 0, 100)});
    store.applyChapters({entry("x", 0), entry("y", 150000)}, std::nullopt);
    ASSERT_EQ(titles(store.bookmarks()), (QStringList{"x", "y"}));
    // The two real files make 200 s. If the outside span were counted, the book would come to 300
    // s.
    double total = 0;
    for (const Bookmark& bm : store.bookmarks()) {
        EXPECT_FALSE(bm.tracks[0].comment()->contains(QStringLiteral("passwd"))) << bm.title.toStdString();
        total += bm.duration;
    }
    EXPECT_NEAR(total, 200, 0.001);
}

// Chapters found inside one file replace that file's chapter, and the store answers which of two
// files comes first.
TEST(BookmarksStore, ApplyEmbeddedChaptersAndOrderPredicate)
{
    BookmarksStore store;
    const Track a = track("/b/a.m4b", 100), b = track("/b/b.m4b", 100);
    store.setBookmarks({chapter("a", {a}), chapter("b", {b})});
    // A single entry would not divide the file, so nothing is replaced and the count returned is
    // 0.
    EXPECT_EQ(store.applyEmbeddedChapters({entry("1", 0)}, b.url(), 0), 0);
    // The return value is the number of chapters put in. Only the chapter of the given file is
    // replaced, "a" stays in front.
    EXPECT_EQ(store.applyEmbeddedChapters({entry("1", 0), entry("2", 50000)}, b.url(), 100000), 2);
    EXPECT_EQ(titles(store.bookmarks()), (QStringList{"a", "1", "2"}));

    const QUrl none = QUrl::fromLocalFile("/b/none.m4b");
    // Two files that no chapter holds do not precede each other, as a strict ordering needs for
    // equal items. An unknown file does precede a known one.
    EXPECT_FALSE(store.precedesInBookmarkOrder(none, QUrl::fromLocalFile("/b/none2.m4b")));
    EXPECT_TRUE(store.precedesInBookmarkOrder(none, a.url()));
    // The file of the later chapter sorts first.
    EXPECT_FALSE(store.precedesInBookmarkOrder(a.url(), b.url()));
    EXPECT_TRUE(store.precedesInBookmarkOrder(b.url(), a.url()));
}

// New files of a group go next to the files of that group, other files go to the end, and files
// already in the book are not added again.
TEST(BookmarksStore, AddTracksJoinsTheGroupRunOrAppends)
{
    BookmarksStore store;
    bool autoSort = true;
    // The lambda refers to the local variable, so setting it to false further down changes the
    // store's behaviour without a new provider.
    store.setAutoSortProvider([&] { return autoSort; });
    const Track p1 = track("/b/Book - Part 1.mp3", 10), p3 = track("/b/Book - Part 3.mp3", 10);
    store.setBookmarks(BookmarksStore::makeBookmarks({p1, p3}));
    // With sorting on, Part 2 lands between Parts 1 and 3. The last track given, Part 1, is
    // already in the book and adds nothing.
    store.addTracks({track("/b/Book - Part 2.mp3", 10), track("/b/Other.mp3", 10), p1});
    EXPECT_EQ(titles(store.bookmarks()),
              (QStringList{"Book - Part 1.mp3", "Book - Part 2.mp3", "Book - Part 3.mp3", "Other.mp3"}));
    EXPECT_FALSE(store.suppressSourceInfoUpdate());

    autoSort = false;
    store.setBookmarks(BookmarksStore::makeBookmarks({p3}));
    // With sorting off, Part 3 keeps its place and the newcomers follow it. They are still put in
    // order among themselves: given as 2, 1 they are added as 1, 2.
    store.addTracks({track("/b/Book - Part 2.mp3", 10), track("/b/Book - Part 1.mp3", 10)});
    EXPECT_EQ(titles(store.bookmarks()), (QStringList{"Book - Part 3.mp3", "Book - Part 1.mp3", "Book - Part 2.mp3"}));

    QSignalSpy writes(&store, &BookmarksStore::bookmarksChanged);
    // Every file given is already present, so the list is not written at all.
    store.addTracks({p3});
    EXPECT_EQ(writes.count(), 0);
}

TEST(BookmarksStore, EditOperations)
{
    BookmarksStore store;
    const Track a = track("/b/a.mp3", 1), b = track("/b/b.mp3", 2), c = track("/b/c.mp3", 3), d = track("/b/d.mp3", 4);
    const Bookmark x = chapter("X", {a, b, c}), y = chapter("Y", {d});

    // One move of the tracks in ids to chapter X or Y at the given index. xTracks is what X then
    // holds, and chapters is how many chapters remain.
    struct MoveCase {
        QList<QUuid> ids;
        bool toY;
        qsizetype index;
        QStringList xTracks;
        qsizetype chapters;
    };
    // Index 0 puts the moved tracks in front, and index 5, beyond the end, puts them last. Ids
    // taken from two chapters at once move nothing from X. Moving all three tracks to Y leaves X
    // empty, so X disappears and Y holds four tracks, the moved ones from index 1 on.
    for (const MoveCase& m : {MoveCase{{a.id(), c.id()}, false, 0, {"a.mp3", "c.mp3", "b.mp3"}, 2},
                              MoveCase{{a.id(), c.id()}, false, 5, {"b.mp3", "a.mp3", "c.mp3"}, 2},
                              MoveCase{{a.id(), d.id()}, true, 0, {"a.mp3", "b.mp3", "c.mp3"}, 2},
                              MoveCase{{a.id(), b.id(), c.id()}, true, 1, {}, 1}}) {
        store.setBookmarks({x, y});
        store.moveTracks(m.ids, m.toY ? y.id : x.id, m.index);
        EXPECT_EQ(store.bookmarks().size(), m.chapters);
        if (m.chapters == 2) {
            QStringList names;
            for (const Track& t : store.bookmarks()[0].tracks)
                names.append(t.title());
            EXPECT_EQ(names, m.xTracks);
        } else {
            EXPECT_EQ(store.bookmarks()[0].tracks.size(), 4);
            EXPECT_EQ(store.bookmarks()[0].tracks[1].id(), a.id());
        }
    }

    Bookmark withArt = x;
    withArt.artworkData = QByteArray("art");
    store.setBookmarks({withArt, y});
    // A chapter with one track cannot be split and gives back no ids.
    EXPECT_TRUE(store.splitBookmark(y.id).isEmpty());
    const QList<QUuid> ids = store.splitBookmark(x.id);
    ASSERT_EQ(ids.size(), 3);
    // The picture goes to the first of the new chapters only, the others have none.
    EXPECT_EQ(store.bookmarks()[0].artworkData, QByteArray("art"));
    EXPECT_FALSE(store.bookmarks()[1].artworkData.has_value());
    // Duration 0 stands for the whole file, which is what each split chapter now holds.
    EXPECT_DOUBLE_EQ(store.bookmarks()[1].duration, 0);

    QSignalSpy writes(&store, &BookmarksStore::bookmarksChanged);
    // An id that is not in the list changes nothing, so no signal goes out.
    store.renameBookmark(QUuid::createUuid(), "none");
    EXPECT_EQ(writes.count(), 0);
    store.setChapterArtwork(std::nullopt, std::nullopt, ids[0]);
    // The rename before sent no signal, so both writes come from this one artwork call.
    EXPECT_EQ(writes.count(), 2);

    const Track replacement = track("/b/new.mp3", 9);
    // The path is compared in its cleaned form, so "/b/./a.mp3" finds "/b/a.mp3". Letter case does
    // count: "/b/B.mp3" does not find "/b/b.mp3" below.
    EXPECT_TRUE(store.replaceTrack(QUrl::fromLocalFile("/b/./a.mp3"), replacement));
    EXPECT_EQ(store.bookmarks()[0].tracks[0].id(), replacement.id());
    EXPECT_FALSE(store.replaceTrack(QUrl::fromLocalFile("/b/B.mp3"), replacement));
}

// A join takes one of three ways: whole files are simply put together, chapters of one file become
// one stretch of it, and anything else is written as a segment list per track.
TEST(BookmarksStore, JoinChoosesTheWayFromWhatTheChaptersHold)
{
    BookmarksStore store;
    const Track x = track("/b/x.mp3", 100), y = track("/b/y.mp3", 100);

    // Way A: whole files, ids given in reverse.
    const Bookmark cx = chapter("X", {x}), cy = chapter("Y", {y});
    store.setBookmarks({cx, cy});
    QSignalSpy writes(&store, &BookmarksStore::bookmarksChanged);
    // The joined chapter keeps the id of the chapter that stands first in the list, but its tracks
    // follow the order in which the ids were given: Y's track comes first.
    EXPECT_EQ(store.joinBookmarks({cy.id, cx.id}), cx.id);
    EXPECT_EQ(writes.count(), 1); // one write, whatever the number of chapters joined
    ASSERT_EQ(store.bookmarks().size(), 1);
    EXPECT_EQ(store.bookmarks()[0].tracks[0].id(), y.id());
    // Whole files need no limits, so the joined chapter has duration 0 and not 200.
    EXPECT_DOUBLE_EQ(store.bookmarks()[0].duration, 0);

    // Way B: marks of one file.
    store.setBookmarks(BookmarksStore::makeBookmarks({track("/b/one.m4b", 200, {mark("a", 0), mark("b", 100)})}));
    store.joinBookmarks({store.bookmarks()[0].id, store.bookmarks()[1].id});
    const Bookmark b = store.bookmarks()[0];
    EXPECT_DOUBLE_EQ(b.startOffset, 0);
    EXPECT_DOUBLE_EQ(b.duration, 200);
    // The second track notes where its part begins in the shared file, so the old boundary at 100
    // s is not lost.
    EXPECT_EQ(b.tracks[1].chapterMetaStart(), 100.0);

    // Way C: part of A then whole B.
    const Bookmark partA = chapter("A", {x}, 50, 50), wholeB = chapter("B", {y}, 0, 100);
    store.setBookmarks({partA, wholeB});
    store.joinBookmarks({partA.id, wholeB.id});
    const Bookmark c = store.bookmarks()[0];
    EXPECT_DOUBLE_EQ(c.startOffset, 50);
    // 50 s of the first file and 100 s of the second. The start at 50 s is a place in the first
    // file.
    EXPECT_DOUBLE_EQ(c.duration, 150);
    EXPECT_TRUE(c.isSidecarChapter);
    const CrossFileSegmentStore::SourceFiles sources(QList<Track>{x, y});
    EXPECT_EQ(*CrossFileSegmentStore::decode(c.tracks[0].comment(), sources),
              (QList<CrossFileSegmentStore::Segment>{{x.url(), 50, 50, false}}));
    EXPECT_EQ(*CrossFileSegmentStore::decode(c.tracks[1].comment(), sources),
              (QList<CrossFileSegmentStore::Segment>{{y.url(), 0, 100, true}}));

    // Full-track threshold at 0.05 s.
    struct Edge {
        double start;
        double shortBy;
        bool full;
    };
    // A piece counts as the full track while its start and its missing length both stay under 0.05
    // s. A start of 0.04 with 99.96 s passes, a start of exactly 0.05 does not, nor does a length
    // 0.06 s short.
    for (const Edge& e : {Edge{0.04, 0.04, true}, Edge{0.05, 0, false}, Edge{0, 0.06, false}}) {
        // Q covers just 20 s of its file, so the pair is joined by pieces and P's flag can be read
        // from its segment list.
        const Bookmark p = chapter("P", {x}, e.start, 100 - e.shortBy), q = chapter("Q", {y}, 10, 20);
        store.setBookmarks({p, q});
        store.joinBookmarks({p.id, q.id});
        EXPECT_EQ(CrossFileSegmentStore::decode(store.bookmarks()[0].tracks[0].comment(), sources)->first().isFullTrack, e.full)
            << e.start << " " << e.shortBy;
    }

    store.setBookmarks({cx});
    // After the unknown id is set aside one chapter remains, and one chapter is not a join.
    EXPECT_FALSE(store.joinBookmarks({cx.id, QUuid::createUuid()}).has_value());
}

// An id given twice counts once: on every way of joining, the join of ids
// given again is the join of each id once, no track taken twice.
TEST(BookmarksStore, JoinCountsARepeatedIdOnce)
{
    const Track x = track("/b/x.mp3", 100), y = track("/b/y.mp3", 100);
    // Writes ids, limits, the sidecar mark and the tracks' comments out as text, so one comparison
    // covers them all and a failure prints both lists.
    const auto described = [](const QList<Bookmark>& list) {
        QStringList lines;
        for (const Bookmark& b : list) {
            lines << QStringLiteral("%1 %2+%3 %4").arg(b.id.toString()).arg(b.startOffset).arg(b.duration).arg(b.isSidecarChapter);
            for (const Track& t : b.tracks)
                lines << QStringLiteral("  %1 %2").arg(t.id().toString(), t.comment().value_or(QString()));
        }
        return lines.join(QLatin1Char('\n')).toStdString();
    };
    struct Case {
        const char* name;
        QList<Bookmark> chapters;
    };
    // One row for each way of joining, since each builds its track list by its own rules.
    const Case cases[] = {
        {"whole files", {chapter("X", {x}), chapter("Y", {y})}},
        {"marks of one file",
         BookmarksStore::makeBookmarks({track("/b/one.m4b", 200, {mark("a", 0), mark("b", 100)})})},
        {"part of one file, then another whole", {chapter("A", {x}, 50, 50), chapter("B", {y}, 0, 100)}},
    };
    for (const Case& c : cases) {
        const QUuid first = c.chapters[0].id, second = c.chapters[1].id;
        BookmarksStore once;
        once.setBookmarks(c.chapters);
        ASSERT_EQ(once.joinBookmarks({first, second}), first) << c.name;
        BookmarksStore repeated;
        // Both stores start from the same chapters with the same ids, so the two texts can be
        // compared directly.
        repeated.setBookmarks(c.chapters);
        EXPECT_EQ(repeated.joinBookmarks({first, second, first, second}), first) << c.name;
        EXPECT_EQ(described(repeated.bookmarks()), described(once.bookmarks())) << c.name;
        // Counting the repeated ids would give four tracks here.
        EXPECT_EQ(repeated.bookmarks()[0].tracks.size(), 2) << c.name;
    }
}

// Facts read later reach the chapters' tracks by file; tracks that hold them
// already, files without facts and tracks of other files stay as they are.
TEST(BookmarksStore, RefreshTracksCarriesNewFactsOnly)
{
    const Track a = track("/b/1.mp3", 10), b = track("/b/2.mp3", 20), c = track("/b/3.mp3", 30);
    const QList<Bookmark> chapters = BookmarksStore::makeBookmarks({a, b, c});
    // Copies a track's fields and changes the facts alone, so id, title and file stay the same.
    // Matching must work by file.
    const auto withFacts = [](const Track& t, int bitrate) {
        TrackFields f = t.fields();
        f.cachedCodec = QStringLiteral("mp3");
        f.cachedBitrate = bitrate;
        f.cachedFileSize = 1000;
        return Track(std::move(f));
    };
    // Facts for the first file, none yet for the second, the third not in the list.
    const QList<Bookmark> once = BookmarksStore::refreshTracks(chapters, {withFacts(a, 64000), b});
    // Finds the first track of a file. If there is none it returns an empty track, so a missing
    // file fails the checks that follow and does not end the run.
    const auto trackOf = [](const QList<Bookmark>& list, const QUrl& url) {
        for (const Bookmark& bm : list)
            for (const Track& t : bm.tracks)
                if (t.url() == url)
                    return t;
        return Track(TrackFields{});
    };
    EXPECT_EQ(trackOf(once, a.url()).cachedBitrate(), std::optional<std::int64_t>(64000));
    EXPECT_EQ(trackOf(once, a.url()).title(), a.title()) << "only the facts move";
    EXPECT_EQ(trackOf(once, a.url()).id(), a.id());
    // The second file was in the list but without facts, the third was not in it. Neither may gain
    // any.
    EXPECT_FALSE(trackOf(once, b.url()).cachedCodec());
    EXPECT_FALSE(trackOf(once, c.url()).cachedCodec());
    // isSharedWith is true only while both lists still use the same storage. It shows that no copy
    // was made, which a comparison of contents could not.
    EXPECT_TRUE(BookmarksStore::refreshTracks(once, {withFacts(a, 64000)}).isSharedWith(once))
        << "nothing new: the same list";
    // Facts may also replace older ones: the first file goes from 64000 to 96000, and the third
    // gets its first facts in the same call.
    const QList<Bookmark> changed = BookmarksStore::refreshTracks(once, {withFacts(a, 96000), withFacts(c, 32000)});
    EXPECT_EQ(trackOf(changed, a.url()).cachedBitrate(), std::optional<std::int64_t>(96000));
    EXPECT_EQ(trackOf(changed, c.url()).cachedBitrate(), std::optional<std::int64_t>(32000));
    EXPECT_EQ(trackOf(changed, c.url()).cachedFileSize(), std::optional<std::uint64_t>(1000));
}

// Refreshing facts does not alter the layout, so the answer to the layout question must survive
// it. A later real change must still be noticed, so a remembered answer may not outlive the list
// it was given for.
TEST(BookmarksStore, AFactsRefreshKeepsWhatTheLayoutCheckSaidAndAnyLaterChangeIsSeen)
{
    const Bookmark base = chapter("A", {track("/b/a.mp3", 100), track("/b/b.mp3", 20)}, 0, 120);
    // Takes the list by value and gives facts to the second track's file alone. The first file,
    // which the layout check looks at, stays as it was.
    const auto withFacts = [](QList<Bookmark> list) {
        TrackFields f = list[0].tracks[1].fields();
        f.cachedCodec = QStringLiteral("mp3");
        f.cachedSampleRate = 44100;
        return BookmarksStore::refreshTracks(list, {Track(f)});
    };
    Bookmark moved = base;
    moved.duration += 5;
    struct Case {
        const char* what;
        QList<Bookmark> before; // set after the capture, then asked about
        bool changed;
    };
    for (const Case& c : {Case{"as captured", {base}, false}, Case{"a longer chapter", {moved}, true},
                          Case{"a chapter more", {base, moved}, true}}) {
        BookmarksStore store;
        store.replaceBookmarks({base});
        store.captureChapterSnapshot();
        store.setBookmarks(c.before);
        // Asked before the refresh on purpose, so that the store already has an answer to carry
        // over.
        EXPECT_EQ(store.chaptersChangedSinceSnapshot(), c.changed) << c.what;
        const QList<Bookmark> refreshed = withFacts(c.before);
        store.setBookmarksWithRefreshedFacts(refreshed);
        EXPECT_EQ(store.bookmarks()[0].tracks[1].cachedCodec(), std::optional<QString>("mp3")) << c.what;
        EXPECT_EQ(store.chaptersChangedSinceSnapshot(), c.changed) << c.what;
        // Not asked in between: the answer is worked out as before.
        store.setBookmarks(c.changed ? QList<Bookmark>{base} : QList<Bookmark>{moved});
        // The list was just swapped for one with the opposite answer and nobody asked about it. An
        // answer kept from the check above would be wrong here, so the result must be the reverse
        // of the row's.
        store.setBookmarksWithRefreshedFacts(withFacts(store.bookmarks()), std::nullopt);
        EXPECT_EQ(store.chaptersChangedSinceSnapshot(), !c.changed) << c.what;
    }
}
