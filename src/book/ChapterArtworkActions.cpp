/*
 * Turns a choice of chapters and normalised images into a list of old and new cover values, and
 * hands that list to the undo manager as a single command. Both entry points read the store's
 * present chapters, build changes just for the ones they find, and return before the undo manager
 * is reached when the list is empty. The store is not written here directly: the command does that
 * when it is executed.
 */
#include "book/ChapterArtworkActions.h"

#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterArtworkThumbnailCache.h"
#include "book/ChapterEditCommands.h"

namespace artwork_actions_detail {

// Reads the old cover and source from the chapter as it stands, so it has to run before the
// command does; undo writes these values back.
SetChapterArtworkCommand::Change changeFor(const Bookmark& b, const std::optional<QByteArray>& artwork,
                                           const std::optional<QUrl>& sourceURL)
{
    return {b.id, b.artworkData, b.artworkSourceURL, artwork, sourceURL};
}

void run(const QList<SetChapterArtworkCommand::Change>& changes, const std::shared_ptr<BookmarksStore>& store,
         BookmarksUndoManager& undoManager, bool removing)
{
    // The digest check would already turn an outdated thumbnail into a miss; removing it also
    // frees its place in the cache.
    for (const auto& c : changes)
        ChapterArtworkThumbnailCache::shared().remove(c.bookmarkID);
    undoManager.execute(std::make_shared<SetChapterArtworkCommand>(store, changes, removing));
}

} // namespace artwork_actions_detail

bool applyChapterArtwork(const QList<NormalizedChapterArtworkItem>& items, const QList<QUuid>& bookmarkIDs,
                         const std::shared_ptr<BookmarksStore>& store, BookmarksUndoManager& undoManager)
{
    if (items.isEmpty() || bookmarkIDs.isEmpty() || !store)
        return false;
    const QList<Bookmark>& list = store->bookmarks();
    QList<SetChapterArtworkCommand::Change> changes;
    if (items.size() == 1) {
        const NormalizedChapterArtworkItem& item = items.first();
        if (!item.data)
            return false;
        // Changes follow the order of the chosen ids, and an id that is no longer in the store
        // adds nothing.
        for (const QUuid& id : bookmarkIDs)
            for (const Bookmark& b : list)
                if (b.id == id) {
                    changes.append(artwork_actions_detail::changeFor(b, item.data, item.sourceURL));
                    break;
                }
    } else {
        // With several images only the first chosen id counts: it fixes where the run of chapters
        // begins.
        qsizetype start = -1;
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == bookmarkIDs.first()) {
                start = i;
                break;
            }
        if (start < 0)
            return false;
        for (qsizetype i = 0; i < items.size(); ++i) {
            // With 5 chapters, start 3 and 3 images, the first two land on indexes 3 and 4 and the
            // third is dropped. An image without data still uses up its position, so the later
            // ones do not shift.
            const qsizetype at = start + i;
            if (at < list.size() && items[i].data)
                changes.append(artwork_actions_detail::changeFor(list[at], items[i].data, items[i].sourceURL));
        }
    }
    if (changes.isEmpty())
        return false;
    artwork_actions_detail::run(changes, store, undoManager, false);
    return true;
}

void removeChapterArtwork(const QList<QUuid>& bookmarkIDs, const std::shared_ptr<BookmarksStore>& store,
                          BookmarksUndoManager& undoManager)
{
    if (!store)
        return;
    QList<SetChapterArtworkCommand::Change> changes;
    for (const Bookmark& b : store->bookmarks())
        if (bookmarkIDs.contains(b.id) && b.artworkData)
            changes.append(artwork_actions_detail::changeFor(b, std::nullopt, std::nullopt));
    if (changes.isEmpty())
        return;
    artwork_actions_detail::run(changes, store, undoManager, true);
}
