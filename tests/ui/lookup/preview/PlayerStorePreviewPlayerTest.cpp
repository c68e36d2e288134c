// The preview on the book's real player store over a stand-in engine.

#include "FakePlaybackEngine.h"
#include "PreviewTestSupport.h"
#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace PreviewTest;

namespace {

class PreviewOnPlayerStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        engines = std::make_shared<FakePlaybackEngineFactory>();
        bookmarks.setBookmarks(twoFileBook());
        store = std::make_unique<PlayerStore>(&bookmarks, settings.get(), engines);
        preview = std::make_unique<ChapterPreviewPlayback>(
            &bookmarks, store.get(), [this] { return tracks; }, [this] { return match; });
        preview->setClock([this] { return nowMs; });
        tracks = startsOnly({0, 400'000, 700'000});
        match = matchOf(ChapterMatchResult::Kind::countMismatch);
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<FakePlaybackEngineFactory> engines;
    BookmarksStore bookmarks;
    std::unique_ptr<PlayerStore> store;
    QList<LookupTrack> tracks;
    ChapterMatchResult match;
    std::int64_t nowMs = 50'000;
    std::unique_ptr<ChapterPreviewPlayback> preview;
};

} // namespace

TEST_F(PreviewOnPlayerStore, MappedPreviewRunsOnTheStoresPlayer)
{
    preview->toggleChapterPreview(1);
    FakePlaybackEngine* first = engines->last();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->asset()->url(), fileOne());
    EXPECT_EQ(first->forwardEndTime(), std::nullopt);
    first->becomeReady(600);
    drainPlayerTasks();
    EXPECT_TRUE(store->playingState().isPlaying);
    EXPECT_EQ(first->position, 400.0);

    first->reachEnd();
    drainPlayerTasks();
    EXPECT_FALSE(store->playingState().isPlaying);
    nowMs += 1'500;
    preview->fireTrackingTick();
    ASSERT_EQ(engines->engines.size(), 2);
    FakePlaybackEngine* second = engines->last();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->asset()->url(), fileTwo());
    EXPECT_EQ(second->forwardEndTime(), 100.0);

    // Space: the player pauses, the item stays, "not playing" is published.
    second->becomeReady(300);
    drainPlayerTasks();
    ASSERT_TRUE(store->playingState().isPlaying);
    preview->togglePreviewPlayback();
    EXPECT_FALSE(store->playingState().isPlaying);
    EXPECT_FLOAT_EQ(second->rate(), 0.0f);
    EXPECT_EQ(store->player(), second);
}

// A file that is open but still on its way to where the preview plays from
// (the player plays once that seek is done) has not played to its end, also
// after the grace since the load: on a busy machine the first load of a
// process, which starts the audio engine, can take that long by itself. The
// preview stays in the file, newly opened or already loaded, until it played.
TEST_F(PreviewOnPlayerStore, AFileStillSeekingToTheSpanIsNotFinished)
{
    preview->toggleChapterPreview(1); // from 400 s of the first file into the second
    FakePlaybackEngine* engine = engines->last();
    ASSERT_NE(engine, nullptr);
    engine->holdSeeks = true;
    nowMs += 1'500;
    engine->becomeReady(600);
    drainPlayerTasks();
    ASSERT_EQ(engine->heldCompletions.size(), 1);
    ASSERT_FALSE(store->playingState().isPlaying);
    preview->fireTrackingTick();
    EXPECT_EQ(engines->engines.size(), 1) << "the second file waits until the first played";
    EXPECT_EQ(preview->playingChapterIndex(), 1);
    engine->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_TRUE(store->playingState().isPlaying);
    EXPECT_EQ(engine->position, 400.0);

    // Another span of the file that is loaded: the player is sent there.
    preview->toggleChapterPreview(0); // 0 to 400 s of the first file
    ASSERT_EQ(engines->last(), engine);
    ASSERT_EQ(engine->heldCompletions.size(), 1);
    ASSERT_FALSE(store->playingState().isPlaying);
    nowMs += 1'500;
    preview->fireTrackingTick();
    EXPECT_EQ(preview->playingChapterIndex(), 0);
    engine->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_TRUE(store->playingState().isPlaying);

    // Played to the span's end, the preview ends.
    engine->reachEnd();
    drainPlayerTasks();
    nowMs += 1'500;
    preview->fireTrackingTick();
    EXPECT_EQ(preview->playingChapterIndex(), std::nullopt);
    EXPECT_EQ(engines->engines.size(), 1);
}

// A preview stopped, or moved to another chapter, while its file is still on
// the way to the span's start makes no sound once the player gets there.
TEST_F(PreviewOnPlayerStore, APreviewStoppedDuringTheSeekToItsSpanStaysSilent)
{
    preview->toggleChapterPreview(1);
    FakePlaybackEngine* engine = engines->last();
    ASSERT_NE(engine, nullptr);
    engine->holdSeeks = true;
    engine->becomeReady(600);
    drainPlayerTasks();
    ASSERT_EQ(engine->heldCompletions.size(), 1);

    preview->toggleChapterPreview(1); // stopped
    EXPECT_EQ(preview->playingChapterIndex(), std::nullopt);
    EXPECT_FALSE(store->isStartingPlayback());
    engine->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_FALSE(store->playingState().isPlaying);
    EXPECT_FLOAT_EQ(engine->rate(), 0.0f);

    // Started again, it plays once its new seek is done.
    preview->toggleChapterPreview(1);
    ASSERT_EQ(engines->last(), engine);
    ASSERT_EQ(engine->heldCompletions.size(), 1);
    engine->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_TRUE(store->playingState().isPlaying);
    EXPECT_EQ(engine->position, 400.0);
}

// The book's own chapter was playing when the preview started: once the
// previewed file ends, the player must not carry on into the book's next
// chapter, which the preview would then follow as if it were its own audio.
TEST_F(PreviewOnPlayerStore, APreviewDoesNotContinueTheBooksChapterQueue)
{
    store->playBookmark(bookmarks.bookmarks()[0].id);
    engines->last()->becomeReady(600);
    drainPlayerTasks();
    ASSERT_TRUE(store->playingState().playingBookmarkID());

    preview->toggleChapterPreview(0); // 0 to 400 s of the first file
    FakePlaybackEngine* previewed = engines->last();
    previewed->becomeReady(600);
    drainPlayerTasks();
    const int made = static_cast<int>(engines->engines.size());
    previewed->reachEnd();
    drainPlayerTasks();
    EXPECT_EQ(engines->engines.size(), made) << "no further file was loaded";
    EXPECT_FALSE(store->playingState().isPlaying);
    nowMs += 1'500;
    preview->fireTrackingTick();
    EXPECT_EQ(preview->playingChapterIndex(), std::nullopt);
}

// Stopping with nothing loaded must not start the book.
TEST_F(PreviewOnPlayerStore, StoppingWithNothingLoadedStartsNothing)
{
    preview->stopChapterPreview();
    EXPECT_EQ(engines->engines.size(), 0);
    EXPECT_FALSE(store->playingState().isPlaying);
}
