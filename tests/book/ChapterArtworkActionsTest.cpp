/*
 * Applies and removes chapter covers on a small in-memory book and checks three things after each
 * call: the chapter list, the undo history and the shared thumbnail cache. The fixture builds the
 * store and an empty history, the tests call the free functions under test with ids taken from
 * that store, and undo then has to bring back the earlier covers. Calls that have nothing to
 * change must leave the history as it was. The last test stands apart and reads picked files from
 * a temporary folder.
 */
#include "BookFixtures.h"

#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterArtworkActions.h"
#include "book/ChapterArtworkThumbnailCache.h"
#include "ui/ChapterArtworkPicker.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ChapterArtworkActionsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QList<Bookmark> list;
        // Chapter numbers in titles and file paths start at 1, matching the positions the helpers
        // below take.
        for (int i = 1; i <= 6; ++i)
            list.append(chapter(QStringLiteral("C%1").arg(i), {track(QStringLiteral("/book/%1.mp3").arg(i), 10)}));
        // Chapter 2 alone starts with a cover, so undo can be checked both for bringing back old
        // bytes and for bringing back no cover at all.
        list[1].artworkData = QByteArray("old-2");
        list[1].artworkSourceURL = QUrl::fromLocalFile("/pics/old2.jpg");
        store->setBookmarks(list);
        // The cache belongs to the whole process, so thumbnails left by an earlier test would
        // still be there without this.
        ChapterArtworkThumbnailCache::shared().clear();
    }

    // Positions count from 1 and must lie within the six chapters, as there is no bounds check.
    QUuid id(int position) const { return store->bookmarks()[position - 1].id; }
    std::optional<QByteArray> artwork(int position) const { return store->bookmarks()[position - 1].artworkData; }

    // Null `bytes` leave the data unset, which is how a test expresses an image that could not be
    // used. A null `source` leaves the item without a source address.
    static NormalizedChapterArtworkItem item(const char* bytes, const char* source = nullptr)
    {
        NormalizedChapterArtworkItem i;
        if (bytes)
            i.data = QByteArray(bytes);
        if (source)
            i.sourceURL = QUrl::fromLocalFile(source);
        return i;
    }

    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();
    // Each test gets a new fixture object, so the step counts below start from zero.
    BookmarksUndoManager undo;
};

} // namespace

TEST_F(ChapterArtworkActionsFixture, OneImageGoesToEveryChosenChapterInOneStep)
{
    // Without an entry for chapter 2 beforehand, the test could not notice that applying a cover
    // drops it.
    ChapterArtworkThumbnailCache::shared().storeThumbnail(id(2), QByteArray("old-2"), QImage(4, 4, QImage::Format_RGB32));
    QList<QUuid> seenCacheAtWrite;
    // The handler runs inside the store's write, so it records which thumbnails are still cached
    // at that moment rather than after the whole call.
    QObject::connect(store.get(), &BookmarksStore::bookmarksWillChange, [&] {
        seenCacheAtWrite = ChapterArtworkThumbnailCache::shared().keys();
    });

    // The id in the middle belongs to no chapter. It must be passed over without stopping the
    // chapter after it from getting the cover.
    const QList<QUuid> chosen = {id(1), QUuid::createUuid(), id(2)};
    ASSERT_TRUE(applyChapterArtwork({item("new", "/pics/new.jpg")}, chosen, store, undo));
    EXPECT_TRUE(seenCacheAtWrite.isEmpty()) << "the cached thumbnail is dropped before the cover changes";
    EXPECT_EQ(undo.undoCount(), 1);
    EXPECT_EQ(undo.lastUndoCommand()->actionName(), QStringLiteral("Set Chapter Cover"));
    EXPECT_EQ(artwork(1), QByteArray("new"));
    EXPECT_EQ(artwork(2), QByteArray("new"));
    EXPECT_EQ(store->bookmarks()[1].artworkSourceURL, QUrl::fromLocalFile("/pics/new.jpg"));
    EXPECT_EQ(artwork(3), std::nullopt);

    // One undo returns each chapter to its own earlier state: chapter 1 to no cover, chapter 2 to
    // its old bytes and old source address.
    undo.undo();
    EXPECT_EQ(artwork(1), std::nullopt);
    EXPECT_EQ(artwork(2), QByteArray("old-2"));
    EXPECT_EQ(store->bookmarks()[1].artworkSourceURL, QUrl::fromLocalFile("/pics/old2.jpg"));
}

TEST_F(ChapterArtworkActionsFixture, SeveralImagesFillConsecutiveChapters)
{
    // Filling starts at chapter 5, so "a" goes to 5 and "b" to 6. There is no chapter 7 for "c",
    // which is left over without making the call fail.
    ASSERT_TRUE(applyChapterArtwork({item("a"), item("b"), item("c")}, {id(5), id(1)}, store, undo));
    EXPECT_EQ(artwork(5), QByteArray("a"));
    EXPECT_EQ(artwork(6), QByteArray("b"));
    EXPECT_EQ(artwork(1), std::nullopt) << "only the first chosen id counts";
    EXPECT_EQ(undo.undoCount(), 1);

    // The unusable first image still takes up its place: "y" lands on chapter 4, not on chapter 3.
    ASSERT_TRUE(applyChapterArtwork({item(nullptr), item("y")}, {id(3)}, store, undo));
    EXPECT_EQ(artwork(3), std::nullopt) << "an image that could not be used is skipped";
    EXPECT_EQ(artwork(4), QByteArray("y"));
}

TEST_F(ChapterArtworkActionsFixture, NothingToChangeLeavesHistoryAlone)
{
    struct Case {
        const char* name;
        QList<NormalizedChapterArtworkItem> items;
        QList<QUuid> ids;
    };
    const QUuid gone = QUuid::createUuid();
    const Case cases[] = {
        {"no items", {}, {id(1)}},
        {"no chapters", {item("a")}, {}},
        {"one image without data", {item(nullptr)}, {id(1)}},
        {"one image, no chosen chapter exists", {item("a")}, {gone}},
        {"several images, first chapter gone", {item("a"), item("b")}, {gone, id(1)}},
        {"several images, none usable", {item(nullptr), item(nullptr)}, {id(1)}},
    };
    for (const Case& c : cases) {
        // All cases share one store and one history, so a single recorded step would also show up
        // in the cases after it.
        EXPECT_FALSE(applyChapterArtwork(c.items, c.ids, store, undo)) << c.name;
        EXPECT_EQ(undo.undoCount(), 0) << c.name;
    }

    // Chapter 2 does have a cover but is not among the chosen ones, so there is nothing to remove.
    removeChapterArtwork({id(1), id(3)}, store, undo);
    EXPECT_EQ(undo.undoCount(), 0) << "no chosen chapter has a cover";
}

TEST_F(ChapterArtworkActionsFixture, RemovingCoversIsOneUndoableStep)
{
    // This is the first step in the history, which is why the count is 2 after the removal.
    ASSERT_TRUE(applyChapterArtwork({item("x")}, {id(4)}, store, undo));
    ChapterArtworkThumbnailCache::shared().storeThumbnail(id(4), QByteArray("x"), QImage(2, 2, QImage::Format_RGB32));
    // Chapter 3 has no cover and is mixed in with two that do. It must not prevent or split the
    // step.
    removeChapterArtwork({id(2), id(3), id(4)}, store, undo);
    EXPECT_EQ(undo.undoCount(), 2);
    EXPECT_EQ(undo.lastUndoCommand()->actionName(), QStringLiteral("Remove Chapter Cover"));
    EXPECT_EQ(artwork(2), std::nullopt);
    EXPECT_EQ(store->bookmarks()[1].artworkSourceURL, std::nullopt);
    EXPECT_EQ(artwork(4), std::nullopt);
    EXPECT_FALSE(ChapterArtworkThumbnailCache::shared().contains(id(4)));
    // Only the removal is taken back, so chapter 4 returns to "x" and not to its state before the
    // first step.
    undo.undo();
    EXPECT_EQ(artwork(2), QByteArray("old-2"));
    EXPECT_EQ(artwork(4), QByteArray("x"));
}

TEST(ChapterArtworkPicking, ReadsTheChosenFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("cover.png");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The size is above 64 KiB (65536 bytes), so a reader that stopped after one block of that
    // size would come back short. The content is no real image, so reading must not depend on
    // decoding it.
    f.write(QByteArray(70000, 'p'));
    // Closing writes out buffered bytes, which the read below needs to find on disk.
    f.close();
    const auto picked = readPickedChapterArtwork(QUrl::fromLocalFile(file));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->data.size(), 70000);
    EXPECT_EQ(picked->url, QUrl::fromLocalFile(file));
    // A file that does not exist and an empty address both give an empty result.
    EXPECT_FALSE(readPickedChapterArtwork(QUrl::fromLocalFile(dir.filePath("missing.png"))));
    EXPECT_FALSE(readPickedChapterArtwork(QUrl()));
}
