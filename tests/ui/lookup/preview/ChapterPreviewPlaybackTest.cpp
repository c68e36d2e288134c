#include "PreviewTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <limits>

using namespace PreviewTest;
using Kind = ChapterMatchResult::Kind;

namespace {

// What the first load of a mapped preview on the two-file book must be.
struct MappedCase {
    const char* name;
    QList<std::int64_t> starts;
    Kind kind;
    std::int64_t shiftMs;
    int index;
    // None: nothing is played and the index clears.
    std::optional<QUrl> file;
    std::optional<double> start;
    std::optional<double> end;
    std::int64_t bookmarkIndex;
    std::int64_t bookmarkStartMs;
    std::int64_t chapterEndMs;
    QList<std::int64_t> chapterStartsMs;
};

} // namespace

TEST(ChapterPreviewPlayback, MappedPreviewStartsInTheRightFileAtTheRightPlace)
{
    const QList<MappedCase> cases = {
        {"second chapter runs past the first file", {0, 400'000, 700'000}, Kind::countMismatch, 0, 1, fileOne(),
         400.0, std::nullopt, 0, 0, 700'000, {0, 400'000, 700'000}},
        {"first chapter ends inside the first file", {0, 400'000, 700'000}, Kind::countMismatch, 0, 0, fileOne(),
         0.0, 400.0, 0, 0, 400'000, {0, 400'000, 700'000}},
        {"less than a second left moves to the next file", {0, 599'500, 700'000}, Kind::countMismatch, 0, 1,
         fileTwo(), 0.0, 100.0, 1, 600'000, 700'000, {0, 599'500, 700'000}},
        {"a remap shift moves starts and ends earlier", {0, 400'000, 700'000}, Kind::canRemap, 12'000, 1, fileOne(),
         388.0, std::nullopt, 0, 0, 688'000, {0, 388'000, 688'000}},
        {"a shift never goes below 0", {5'000, 400'000, 700'000}, Kind::canRemap, 12'000, 0, fileOne(), 0.0, 388.0,
         0, 0, 388'000, {0, 388'000, 688'000}},
        {"a start past the end of the book plays nothing", {0, 400'000, 950'000}, Kind::countMismatch, 0, 2,
         std::nullopt, {}, {}, 0, 0, 0, {}},
        // Starts without lengths give the last chapter no end of its own: it
        // runs to the end of the book.
        {"the last chapter without lengths plays to the book's end", {0, 400'000, 700'000}, Kind::countMismatch, 0,
         2, fileTwo(), 100.0, 300.0, 1, 600'000, 900'000, {0, 400'000, 700'000}},
        // The chapter is over before the next file begins: it stays in this file.
        {"a chapter ending before the next file stays in this one", {0, 599'200, 599'700}, Kind::countMismatch, 0, 1,
         fileOne(), 599.2, 599.7, 0, 0, 599'700, {0, 599'200, 599'700}},
    };
    for (const MappedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.bookmarks = twoFileBook();
        rig.tracks = startsOnly(c.starts);
        rig.match = matchOf(c.kind, c.shiftMs);
        rig.preview->toggleChapterPreview(c.index);
        const QList<PlayerCall> loads = rig.player->loads();
        if (!c.file) {
            EXPECT_TRUE(loads.isEmpty());
            EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
            EXPECT_FALSE(rig.preview->remapState());
            continue;
        }
        ASSERT_EQ(loads.size(), 1);
        EXPECT_EQ(loads[0].file, *c.file);
        ASSERT_TRUE(loads[0].start.has_value());
        EXPECT_DOUBLE_EQ(*loads[0].start, *c.start);
        EXPECT_EQ(loads[0].end.has_value(), c.end.has_value());
        if (c.end && loads[0].end) {
            EXPECT_DOUBLE_EQ(*loads[0].end, *c.end);
        }
        EXPECT_EQ(rig.preview->playingChapterIndex(), c.index);
        ASSERT_TRUE(rig.preview->remapState());
        EXPECT_EQ(rig.preview->remapState()->bookmarkIndex, c.bookmarkIndex);
        EXPECT_EQ(rig.preview->remapState()->bookmarkStartMs, c.bookmarkStartMs);
        EXPECT_EQ(rig.preview->remapState()->chapterEndMs, c.chapterEndMs);
        EXPECT_EQ(rig.preview->remapState()->chapterStartsMs, c.chapterStartsMs);
        ASSERT_NE(rig.preview->chapterTrackingTimer(), nullptr);
        EXPECT_EQ(rig.preview->chapterTrackingTimer()->interval(), 200);
        EXPECT_TRUE(rig.preview->chapterTrackingTimer()->isActive());
    }
}

// The whole road of the second chapter: the first file from 400 s, the second
// file from 0 to 100 s once the first has finished, then the end.
TEST(ChapterPreviewPlayback, MappedPreviewCrossesTheFileBoundaryAndEndsAtTheChapterEnd)
{
    Rig rig;
    rig.mapOverTwoFiles({0, 400'000, 700'000});
    rig.preview->toggleChapterPreview(1);
    ASSERT_EQ(rig.player->loads().size(), 1);

    // Not yet playing right after the load: the preview waits.
    rig.advance(200);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
    EXPECT_EQ(rig.player->loads().size(), 1);

    rig.player->playAt(590);
    rig.advance(200);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);

    // The first file played to its end.
    rig.player->playing = false;
    rig.advance(5'000);
    rig.preview->fireTrackingTick();
    ASSERT_EQ(rig.player->loads().size(), 2);
    const PlayerCall second = rig.player->loads()[1];
    EXPECT_EQ(second.file, fileTwo());
    EXPECT_EQ(second.start, 0.0);
    EXPECT_EQ(second.end, 100.0);
    ASSERT_TRUE(rig.preview->remapState());
    EXPECT_EQ(rig.preview->remapState()->bookmarkIndex, 1);
    EXPECT_EQ(rig.preview->remapState()->bookmarkStartMs, 600'000);
    EXPECT_EQ(rig.preview->remapState()->lastLoadTime, rig.nowMs);

    rig.player->playAt(50);
    rig.advance(200);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
    EXPECT_TRUE(rig.player->callsOf(PlayerCall::Kind::stop).isEmpty());

    rig.player->playAt(100);
    rig.advance(200);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    EXPECT_EQ(rig.player->callsOf(PlayerCall::Kind::stop).size(), 1);
    EXPECT_FALSE(rig.preview->remapState());
    EXPECT_EQ(rig.preview->chapterTrackingTimer(), nullptr);
}

TEST(ChapterPreviewPlayback, MappedPreviewEndsWhenTheLastNeededFileFinishes)
{
    Rig rig;
    rig.mapOverTwoFiles({0, 400'000, 700'000});
    rig.preview->toggleChapterPreview(0); // 0 to 400 s, inside the first file
    rig.player->playAt(399);
    rig.advance(2'000);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);

    // The player stopped by itself at the end time.
    rig.player->playing = false;
    rig.advance(200);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    EXPECT_EQ(rig.player->loads().size(), 1) << "nothing more is loaded";
    EXPECT_EQ(rig.preview->chapterTrackingTimer(), nullptr);
}

// The book's chapters changed under a running preview so that its chapter
// no longer exists: the tick ends the preview instead of reading past the list.
TEST(ChapterPreviewPlayback, MappedPreviewEndsWhenItsBookChapterIsGone)
{
    Rig rig;
    rig.mapOverTwoFiles({0, 599'500, 700'000});
    rig.preview->toggleChapterPreview(1);
    ASSERT_TRUE(rig.preview->remapState());
    ASSERT_EQ(rig.preview->remapState()->bookmarkIndex, 1);

    rig.bookmarks.removeLast();
    rig.player->playing = false;
    rig.advance(2'000);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    EXPECT_FALSE(rig.preview->remapState());
    EXPECT_EQ(rig.player->loads().size(), 1);
}

// A position that is no number counts as 0: it neither ends nor moves the
// preview; chapter lengths that are no number count as 0.
TEST(ChapterPreviewPlayback, PositionsAndLengthsThatAreNoNumberCountAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        Rig rig;
        rig.mapOverTwoFiles({0, 400'000, 700'000});
        rig.preview->toggleChapterPreview(1);
        rig.player->playAt(nan);
        rig.advance(2'000);
        rig.preview->fireTrackingTick();
        EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
        EXPECT_NE(rig.preview->chapterTrackingTimer(), nullptr);
    }
    {
        Rig rig;
        rig.bookmarks = singleFileBook();
        rig.tracks = lengthsOnly({60'000, 60'000, 60'000});
        rig.match = matchOf(Kind::countMismatch);
        rig.preview->toggleChapterPreview(1);
        rig.player->playAt(std::numeric_limits<double>::infinity());
        rig.advance(2'000);
        rig.preview->fireTrackingTick();
        EXPECT_EQ(rig.preview->playingChapterIndex(), 0) << "read as position 0";
        EXPECT_NE(rig.preview->chapterTrackingTimer(), nullptr);
    }
    {
        Rig rig;
        rig.bookmarks = twoFileBook();
        rig.bookmarks[0].duration = nan;
        rig.tracks = startsOnly({0, 100'000});
        rig.match = matchOf(Kind::countMismatch);
        EXPECT_EQ(ChapterPreviewPlayback::chapterLengthMs(rig.bookmarks[0]), 0);
        rig.preview->toggleChapterPreview(0);
        // The first chapter has no length, so the span lies in the second file.
        ASSERT_EQ(rig.player->loads().size(), 1);
        EXPECT_EQ(rig.player->loads()[0].file, fileTwo());
    }
}

// A single-file book under a count mismatch plays from the chapter's start
// and the highlight follows playback, moving 0.2 s before each start.
TEST(ChapterPreviewPlayback, SingleFileTrackingFollowsPlayback)
{
    Rig rig;
    rig.bookmarks = singleFileBook();
    rig.tracks = lengthsOnly({60'000, 60'000, 60'000});
    rig.match = matchOf(Kind::countMismatch);
    rig.preview->toggleChapterPreview(1);
    ASSERT_EQ(rig.player->loads().size(), 1);
    EXPECT_EQ(rig.player->loads()[0].file, QUrl::fromLocalFile(QStringLiteral("/book/whole.m4b")));
    EXPECT_EQ(rig.player->loads()[0].start, 60.0);
    EXPECT_EQ(rig.player->loads()[0].end, std::nullopt);
    EXPECT_FALSE(rig.preview->remapState());
    ASSERT_NE(rig.preview->chapterTrackingTimer(), nullptr);

    const struct {
        double position;
        int expected;
    } steps[] = {{60.0, 1}, {119.7, 1}, {119.85, 2}, {179.0, 2}, {59.7, 0}, {59.81, 1}};
    for (const auto& s : steps) {
        rig.player->playAt(s.position);
        rig.advance(200);
        rig.preview->fireTrackingTick();
        EXPECT_EQ(rig.preview->playingChapterIndex(), s.expected) << "at " << s.position;
    }

    // A stopped player ends the preview.
    rig.player->playing = false;
    rig.advance(200);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    EXPECT_EQ(rig.preview->chapterTrackingTimer(), nullptr);
}

// The player reports "playing" only once the file is ready: for a second
// after the load a stopped player does not end the preview.
TEST(ChapterPreviewPlayback, SingleFileTrackingWaitsForThePlayerAfterALoad)
{
    Rig rig;
    rig.bookmarks = singleFileBook();
    rig.tracks = lengthsOnly({60'000, 60'000, 60'000});
    rig.match = matchOf(Kind::countMismatch);
    rig.preview->toggleChapterPreview(2);
    for (int i = 0; i < 4; ++i) {
        rig.advance(200);
        rig.preview->fireTrackingTick();
        EXPECT_EQ(rig.preview->playingChapterIndex(), 2) << "tick " << i;
    }
    // Ready and playing within the second: the preview goes on, and Space can stop it.
    rig.player->playAt(120.1);
    rig.advance(150);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), 2);
    rig.preview->togglePreviewPlayback();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);

    // A player that never starts ends the preview once the second is over.
    rig.preview->toggleChapterPreview(0);
    rig.advance(999);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);
    rig.advance(1);
    rig.preview->fireTrackingTick();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
}

// A file that takes longer than the grace to open (a busy machine) is not
// taken for one that played to its end: a mapped preview stays in it rather
// than going on to the next file unheard, and single-file tracking keeps its
// chapter. Once opened, it plays and ends as any other.
TEST(ChapterPreviewPlayback, AFileStillOpeningAfterTheGraceIsNotFinished)
{
    Rig mapped;
    mapped.mapOverTwoFiles({0, 400'000, 700'000});
    mapped.preview->toggleChapterPreview(1);
    ASSERT_EQ(mapped.player->loads().size(), 1);
    mapped.player->loading = true;
    for (int i = 0; i < 10; ++i) {
        mapped.advance(ChapterPreviewPlayback::trackingIntervalMs);
        mapped.preview->fireTrackingTick();
    }
    EXPECT_EQ(mapped.player->loads().size(), 1) << "the next file waits for this one";
    EXPECT_EQ(mapped.preview->playingChapterIndex(), 1);
    EXPECT_EQ(mapped.preview->remapState()->bookmarkIndex, 0);
    mapped.player->playAt(599);
    mapped.advance(ChapterPreviewPlayback::trackingIntervalMs);
    mapped.preview->fireTrackingTick();
    mapped.player->playing = false;
    mapped.advance(ChapterPreviewPlayback::trackingIntervalMs);
    mapped.preview->fireTrackingTick();
    ASSERT_EQ(mapped.player->loads().size(), 2);
    EXPECT_EQ(mapped.player->loads()[1].file, fileTwo());

    Rig single;
    single.bookmarks = singleFileBook();
    single.tracks = lengthsOnly({60'000, 60'000, 60'000});
    single.match = matchOf(Kind::countMismatch);
    single.preview->toggleChapterPreview(2);
    single.player->loading = true;
    single.advance(5'000);
    single.preview->fireTrackingTick();
    EXPECT_EQ(single.preview->playingChapterIndex(), 2);
    // A file that could not be opened ends the preview.
    single.player->loading = false;
    single.preview->fireTrackingTick();
    EXPECT_EQ(single.preview->playingChapterIndex(), std::nullopt);
}

TEST(ChapterPreviewPlayback, SplitOfASingleFilePlaysFromTheUnshiftedStart)
{
    Rig rig;
    rig.bookmarks = {chapter(QStringLiteral("All"), {track(QStringLiteral("/book/all.mp3"), 900)}, 0, 900)};
    rig.tracks = {lookedUp(1, 0, 300'000), lookedUp(2, 300'000, 300'000), lookedUp(3, 600'000, 300'000)};
    rig.match = matchOf(Kind::canSplitFile, 12'000);
    rig.preview->toggleChapterPreview(2);
    ASSERT_EQ(rig.player->loads().size(), 1);
    EXPECT_EQ(rig.player->loads()[0].file, QUrl::fromLocalFile(QStringLiteral("/book/all.mp3")));
    EXPECT_EQ(rig.player->loads()[0].start, 600.0);
    EXPECT_EQ(rig.player->loads()[0].end, std::nullopt);
    EXPECT_NE(rig.preview->chapterTrackingTimer(), nullptr);

    // A book without tracks plays nothing but still marks the chapter.
    Rig empty;
    empty.bookmarks = {chapter(QStringLiteral("None"), {}, 0, 900)};
    empty.tracks = rig.tracks;
    empty.match = rig.match;
    empty.preview->toggleChapterPreview(0);
    EXPECT_TRUE(empty.player->loads().isEmpty());
    EXPECT_EQ(empty.preview->playingChapterIndex(), 0);
}

TEST(ChapterPreviewPlayback, MatchingCountsPlayTheBooksOwnChapter)
{
    Rig rig;
    rig.bookmarks = twoFileBook();
    rig.tracks = lengthsOnly({600'000, 300'000});
    rig.match = matchOf(Kind::exactMatch);
    rig.match.pairs = {{rig.bookmarks[0].id, QStringLiteral("One")}, {rig.bookmarks[1].id, QStringLiteral("Two")}};
    rig.preview->toggleChapterPreview(1);
    ASSERT_EQ(rig.player->callsOf(PlayerCall::Kind::playBookmark).size(), 1);
    EXPECT_EQ(rig.player->callsOf(PlayerCall::Kind::playBookmark)[0].bookmarkID, rig.bookmarks[1].id);
    EXPECT_EQ(rig.preview->chapterTrackingTimer(), nullptr);

    rig.match.kind = Kind::durationMismatch;
    rig.match.pairs.clear();
    rig.preview->toggleChapterPreview(0);
    ASSERT_EQ(rig.player->callsOf(PlayerCall::Kind::playBookmark).size(), 2);
    EXPECT_EQ(rig.player->callsOf(PlayerCall::Kind::playBookmark)[1].bookmarkID, rig.bookmarks[0].id);

    // More looked-up chapters than the book has: the index is shown, nothing plays.
    rig.tracks.append(lookedUp(3, std::nullopt, 1'000));
    rig.preview->toggleChapterPreview(2);
    EXPECT_EQ(rig.player->callsOf(PlayerCall::Kind::playBookmark).size(), 2);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 2);
}

TEST(ChapterPreviewPlayback, KeysStepToggleAndClampOverTheList)
{
    Rig rig;
    rig.bookmarks = twoFileBook();
    rig.tracks = lengthsOnly({100'000, 100'000, 100'000});
    rig.match = matchOf(Kind::durationMismatch);
    rig.bookmarks.append(chapter(QStringLiteral("Three"), {track(QStringLiteral("/book/three.m4a"), 100)}, 0, 100));

    rig.preview->stepChapterPreview(+1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0) << "Down with nothing playing starts the first";
    rig.preview->stopChapterPreview();
    rig.preview->stepChapterPreview(-1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 2) << "Up with nothing playing starts the last";
    rig.preview->stepChapterPreview(+1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 2) << "Down on the last stays there";
    rig.preview->stepChapterPreview(-1);
    rig.preview->stepChapterPreview(-1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);
    const qsizetype before = rig.player->callsOf(PlayerCall::Kind::playBookmark).size();
    rig.preview->stepChapterPreview(-1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);
    EXPECT_EQ(rig.player->callsOf(PlayerCall::Kind::playBookmark).size(), before + 1) << "Up on 0 replays it";

    // Toggling the playing row stops it; another row switches.
    rig.preview->toggleChapterPreview(1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
    rig.player->calls.clear();
    rig.preview->toggleChapterPreview(1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    EXPECT_EQ(rig.player->callsOf(PlayerCall::Kind::pause).size(), 1);
    EXPECT_TRUE(rig.player->callsOf(PlayerCall::Kind::playBookmark).isEmpty());

    // Space with nothing playing changes nothing; with a chapter playing stops it.
    rig.player->calls.clear();
    rig.preview->togglePreviewPlayback();
    EXPECT_TRUE(rig.player->calls.isEmpty());
    rig.preview->toggleChapterPreview(2);
    rig.preview->togglePreviewPlayback();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);

    // Indexes outside the list do nothing.
    rig.player->calls.clear();
    rig.preview->toggleChapterPreview(-1);
    rig.preview->toggleChapterPreview(3);
    EXPECT_TRUE(rig.player->calls.isEmpty());
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
}

TEST(ChapterPreviewPlayback, MatchesThatAllowNoPreviewDoNothing)
{
    const struct {
        const char* name;
        Kind kind;
        QList<LookupTrack> tracks;
        bool allowed;
    } cases[] = {
        {"no tracks", Kind::noTracks, lengthsOnly({1'000, 2'000}), false},
        {"count mismatch with starts", Kind::countMismatch, startsOnly({0, 1'000}), true},
        {"count mismatch with lengths", Kind::countMismatch, lengthsOnly({1'000, 2'000}), true},
        {"count mismatch with mixed timing",
         Kind::countMismatch,
         {lookedUp(1, 0, std::nullopt), lookedUp(2, std::nullopt, 1'000)},
         false},
        {"count mismatch without timing", Kind::countMismatch, {lookedUp(1, {}), lookedUp(2, {})}, false},
        {"remap", Kind::canRemap, {lookedUp(1, {}), lookedUp(2, {})}, true},
        {"exact match", Kind::exactMatch, {lookedUp(1, {}), lookedUp(2, {})}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.bookmarks = twoFileBook();
        rig.tracks = c.tracks;
        rig.match = matchOf(c.kind);
        EXPECT_EQ(rig.preview->canPreviewChapters(), c.allowed);
        if (c.allowed)
            continue;
        rig.preview->toggleChapterPreview(0);
        rig.preview->stepChapterPreview(+1);
        rig.preview->stepChapterPreview(-1);
        rig.preview->togglePreviewPlayback();
        EXPECT_TRUE(rig.player->calls.isEmpty());
        EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    }
    EXPECT_FALSE(ChapterPreviewPlayback::tracksHaveTiming({}));
}

// Without a player the chapter is still marked and the mapped state kept,
// but nothing plays and no timer runs.
TEST(ChapterPreviewPlayback, WithoutAPlayerOnlyTheStateChanges)
{
    Rig rig(false);
    rig.mapOverTwoFiles({0, 400'000, 700'000});
    rig.preview->toggleChapterPreview(1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
    EXPECT_TRUE(rig.preview->remapState());
    EXPECT_EQ(rig.preview->chapterTrackingTimer(), nullptr);
    EXPECT_TRUE(rig.player->calls.isEmpty());
    rig.preview->stopChapterPreview();
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    EXPECT_FALSE(rig.preview->remapState());
}

// Every new preview clears the last one first; a stop pauses the player.
TEST(ChapterPreviewPlayback, ANewPreviewReplacesTheRunningOne)
{
    Rig rig;
    rig.mapOverTwoFiles({0, 400'000, 700'000});
    QList<std::optional<int>> published;
    QObject::connect(rig.preview.get(), &ChapterPreviewPlayback::playingChapterIndexChanged,
                     [&](std::optional<int> i) { published.append(i); });
    rig.preview->toggleChapterPreview(1);
    QTimer* first = rig.preview->chapterTrackingTimer();
    rig.preview->toggleChapterPreview(0);
    EXPECT_NE(rig.preview->chapterTrackingTimer(), first);
    EXPECT_EQ(rig.preview->remapState()->chapterEndMs, 400'000);
    ASSERT_GE(rig.player->calls.size(), 3);
    EXPECT_EQ(rig.player->calls[0].kind, PlayerCall::Kind::pause);
    EXPECT_EQ(rig.player->calls[2].kind, PlayerCall::Kind::pause) << "paused before the second load";
    rig.preview->stopChapterPreview();
    EXPECT_EQ(published, (QList<std::optional<int>>{1, 0, std::nullopt}));
}

// The real timer drives the ticks every 0.2 s.
TEST(ChapterPreviewPlayback, TheTimerFiresTheTicks)
{
    Rig rig;
    rig.bookmarks = singleFileBook();
    rig.tracks = lengthsOnly({60'000, 60'000});
    rig.match = matchOf(Kind::countMismatch);
    rig.preview->toggleChapterPreview(0);
    rig.player->playAt(61);
    QTimer* timer = rig.preview->chapterTrackingTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), ChapterPreviewPlayback::trackingIntervalMs);
    QElapsedTimer clock;
    clock.start();
    while (rig.preview->playingChapterIndex() != 1 && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
}

// Closing the sheet while a chapter plays must not leave the audio running.
TEST(ChapterPreviewPlayback, GoingAwayWhilePlayingPausesThePlayer)
{
    Rig rig;
    rig.mapOverTwoFiles({0, 400'000, 700'000});
    rig.preview->toggleChapterPreview(1);
    rig.player->calls.clear();
    rig.preview.reset();
    ASSERT_EQ(rig.player->calls.size(), 1);
    EXPECT_EQ(rig.player->calls[0].kind, PlayerCall::Kind::pause);

    Rig idle;
    idle.preview.reset();
    EXPECT_TRUE(idle.player->calls.isEmpty()) << "nothing played, nothing to pause";
}
