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
