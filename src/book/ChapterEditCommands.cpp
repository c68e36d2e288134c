/*
 * Carries out chapter and track edits on the shared store so that each can be reversed. A
 * command's execute records what undo will need before it changes the store, and both return the
 * ids they concern. Undo works in one of three ways: renames and covers write old values back,
 * merge and split put recorded chapters back into the current list, and reorder and track moves
 * restore the whole earlier list. It therefore expects the store to be as execute left it. Merge,
 * split and track moves also call the playback hooks before they touch the store.
 */
#include "book/ChapterEditCommands.h"

#include "book/BookEditHooks.h"
#include "platform/Localization.h"

#include <QHash>

#include <algorithm>

namespace {

QSet<QUuid> idSet(const QList<QUuid>& ids)
{
    return QSet<QUuid>(ids.begin(), ids.end());
}

} // namespace

EditBookmarkCommand::EditBookmarkCommand(std::shared_ptr<BookmarksStore> store, QUuid bookmarkID, QString oldTitle,
                                         QString newTitle)
    : m_store(std::move(store)), m_bookmarkID(bookmarkID), m_oldTitle(std::move(oldTitle)), m_newTitle(std::move(newTitle))
{
}

// The id is returned whether or not the store still holds the chapter.
QSet<QUuid> EditBookmarkCommand::execute()
{
    m_store->renameBookmark(m_bookmarkID, m_newTitle);
    return {m_bookmarkID};
}

QSet<QUuid> EditBookmarkCommand::undo()
{
    m_store->renameBookmark(m_bookmarkID, m_oldTitle);
    return {m_bookmarkID};
}

QString EditBookmarkCommand::actionName() const
{
    return Localization::text("action.edit.bookmark", "Edit Bookmark", "Undo action name for editing a bookmark");
}

MergeBookmarksCommand::MergeBookmarksCommand(std::shared_ptr<BookmarksStore> store, QList<QUuid> bookmarkIDs)
    : m_store(std::move(store)), m_bookmarkIDs(std::move(bookmarkIDs))
{
}

QSet<QUuid> MergeBookmarksCommand::execute()
{
    // Emptied first, so that executing again does not add to the chapters recorded the last time.
    m_deletedBookmarks.clear();
    const BookEditHooks& hooks = BookEditHooks::shared();
    hooks.callCaptureScrollPosition();
    const QSet<QUuid> wanted = idSet(m_bookmarkIDs);
    QList<Bookmark> edited;
    // Gathered in list order for the playback hook, which has to run before these chapters are
    // replaced.
    for (const Bookmark& b : m_store->bookmarks())
        if (wanted.contains(b.id))
            edited.append(b);
    hooks.stopPlaybackIfPlaying(edited);

    const QList<Bookmark>& list = m_store->bookmarks();
    // Chapters are copied together with their positions while the list is still whole; after the
    // join neither could be read back. Ids that are not in the list are passed over.
    const QHash<QUuid, qsizetype> positions = BookmarksStore::positions(list);
    for (const QUuid& id : m_bookmarkIDs)
        if (const auto at = positions.constFind(id); at != positions.cend())
            m_deletedBookmarks.append({list[*at], *at});
    // The ids come in the order they were given, so they are put in list order here: positions 4
    // and 1 become 1 and 4.
    std::stable_sort(m_deletedBookmarks.begin(), m_deletedBookmarks.end(),
                     [](const Deleted& a, const Deleted& b) { return a.index < b.index; });
    // An empty result is kept too, and it is what tells undo that there is nothing to reverse.
    m_mergedBookmarkID = m_store->joinBookmarks(m_bookmarkIDs);
    if (m_mergedBookmarkID)
        return {*m_mergedBookmarkID};
    return {};
}

QSet<QUuid> MergeBookmarksCommand::undo()
{
    // Without a merged chapter nothing was taken out, so nothing goes back.
    if (!m_mergedBookmarkID)
        return {};
    QSet<QUuid> restored;
    QList<Deleted> placed;
    for (const Deleted& d : m_deletedBookmarks) {
        if (restored.contains(d.bookmark.id))
            continue; // an id given twice comes back once
        placed.append(d);
        restored.insert(d.bookmark.id);
    }
    // The merged chapter goes and the joined ones come back in one write.
    QList<Bookmark> list = m_store->bookmarks();
    // The merged chapter goes before the others are placed, because the recorded positions belong
    // to the list before the join. When B and C of A B C D were joined, A and D are left here, and
    // B and C carry positions 1 and 2.
    list.removeIf([&](const Bookmark& b) { return b.id == *m_mergedBookmarkID; });
    m_store->setBookmarks(BookmarksStore::withPlaced(list, placed));
    return restored;
}

QString MergeBookmarksCommand::actionName() const
{
    return Localization::text("action.merge.bookmarks", "Merge Bookmarks", "Undo action name for merging bookmarks");
}

ReorderBookmarksCommand::ReorderBookmarksCommand(std::shared_ptr<BookmarksStore> store, QSet<qsizetype> sourceIndices,
                                                 qsizetype destinationIndex)
    : m_store(std::move(store)), m_sourceIndices(sourceIndices.begin(), sourceIndices.end()),
      m_destinationIndex(destinationIndex)
{
    // A set has no fixed order, so the positions are sorted once here; coming from a set, they
    // hold no duplicates.
    std::sort(m_sourceIndices.begin(), m_sourceIndices.end());
}

QSet<QUuid> ReorderBookmarksCommand::execute()
{
    // The full list is kept, since undo restores it as a whole instead of moving chapters back.
    m_originalBookmarks = m_store->bookmarks();
    // The moved chapters, in their order, go in before the chapter the
    // destination pointed at among the ones that stay; one pass.
    const QSet<qsizetype> sources(m_sourceIndices.begin(), m_sourceIndices.end());
    QList<Bookmark> staying;
    QList<Bookmark> moved;
    staying.reserve(m_originalBookmarks.size());
    // Becomes the destination counted among the staying chapters only: it drops by one for each
    // moved chapter that stood before it. For A B C D E with sources 0 and 2 and destination 4, it
    // ends at 2, the staying ones are B D E, and the result is B D A C E.
    qsizetype d = m_destinationIndex;
    for (qsizetype p = 0; p < m_originalBookmarks.size(); ++p) {
        // Source positions outside the list never match, so they are ignored.
        if (!sources.contains(p)) {
            staying.append(m_originalBookmarks[p]);
            continue;
        }
        moved.append(m_originalBookmarks[p]);
        if (p < m_destinationIndex)
            --d;
    }
    // A destination below zero or past the end becomes the start or the end, which keeps both
    // halves below within range.
    d = std::clamp<qsizetype>(d, 0, staying.size());
    QList<Bookmark> working;
    working.reserve(m_originalBookmarks.size());
    working.append(staying.mid(0, d));
    working.append(moved);
    working.append(staying.mid(d));
    m_store->setBookmarks(working);
    QSet<QUuid> ids;
    for (const Bookmark& b : moved)
        ids.insert(b.id);
    return ids;
}

QSet<QUuid> ReorderBookmarksCommand::undo()
{
    QSet<QUuid> ids;
    // Execute ignores positions outside the list, so they are skipped here as well and the ids
    // match the ones it returned.
    for (qsizetype p : m_sourceIndices)
        if (p >= 0 && p < m_originalBookmarks.size())
            ids.insert(m_originalBookmarks[p].id);
    // Replaces everything in the store's list, including any edit made since execute.
    m_store->setBookmarks(m_originalBookmarks);
    return ids;
}

QString ReorderBookmarksCommand::actionName() const
{
    return Localization::text("action.reorder.bookmarks", "Reorder Bookmarks", "Undo action name for reordering bookmarks");
}

SplitBookmarkCommand::SplitBookmarkCommand(std::shared_ptr<BookmarksStore> store, QUuid bookmarkID)
    : m_store(std::move(store)), m_bookmarkID(bookmarkID)
{
}

QSet<QUuid> SplitBookmarkCommand::execute()
{
    const QList<Bookmark>& list = m_store->bookmarks();
    const auto at = std::find_if(list.begin(), list.end(), [&](const Bookmark& b) { return b.id == m_bookmarkID; });
    if (at != list.end()) {
        // Playback stops and the chapter is copied with its position before the split takes it out
        // of the list.
        BookEditHooks::shared().stopPlaybackIfPlaying({*at});
        m_originalBookmark = *at;
        m_originalIndex = at - list.begin();
    }
    // The new ids are kept because undo finds the pieces by them, wherever they stand by then.
    m_splitBookmarkIDs = m_store->splitBookmark(m_bookmarkID);
    return idSet(m_splitBookmarkIDs);
}

QSet<QUuid> SplitBookmarkCommand::undo()
{
    // A split that made nothing left the chapter in place.
    if (m_splitBookmarkIDs.isEmpty())
        return {};
    // Only the pieces are taken out of the current list; the original then goes back to its
    // recorded position.
    const QSet<QUuid> made = idSet(m_splitBookmarkIDs);
    QList<Bookmark> list = m_store->bookmarks();
    list.removeIf([&](const Bookmark& b) { return made.contains(b.id); });
    // Without a recorded original the pieces still go, but there is no chapter to report.
    if (!m_originalBookmark || !m_originalIndex) {
        m_store->setBookmarks(list);
        return {};
    }
    m_store->setBookmarks(BookmarksStore::withPlaced(list, {{*m_originalBookmark, *m_originalIndex}}));
    return {m_originalBookmark->id};
}

QString SplitBookmarkCommand::actionName() const
{
    return Localization::text("action.split.bookmark", "Split Bookmark", "Undo action name for splitting a bookmark");
}

MoveTracksCommand::MoveTracksCommand(std::shared_ptr<BookmarksStore> store, QList<QUuid> trackIDs,
                                     QUuid targetBookmarkID, qsizetype targetIndex)
    : m_store(std::move(store)), m_trackIDs(std::move(trackIDs)), m_targetBookmarkID(targetBookmarkID),
      m_targetIndex(targetIndex)
{
}

QSet<QUuid> MoveTracksCommand::execute()
{
    const QSet<QUuid> ids = idSet(m_trackIDs);
    BookEditHooks::shared().stopPlaybackIfCurrentTrackIn(ids);
    // Taken before the move, as undo puts this whole list back.
    m_originalBookmarks = m_store->bookmarks();
    // Finds the first chapter in list order that holds one of the tracks. For tracks from the
    // chapters at 2 and 5 that is the one at 2; undo uses it only to choose the focus.
    for (const Bookmark& b : m_originalBookmarks) {
        if (std::any_of(b.tracks.begin(), b.tracks.end(), [&](const Track& t) { return ids.contains(t.id()); })) {
            m_sourceBookmarkID = b.id;
            break;
        }
    }
    m_store->moveTracks(m_trackIDs, m_targetBookmarkID, m_targetIndex);
    return ids;
}

QSet<QUuid> MoveTracksCommand::undo()
{
    // Both focus targets are reset, so that one from an earlier undo cannot remain beside the new
    // one.
    m_nextFocusTrackIDs.clear();
    m_nextFocusBookmarkID.reset();
    m_store->setBookmarks(m_originalBookmarks);
    if (m_sourceBookmarkID) {
        // An expanded source chapter gives the focus to the tracks themselves, a collapsed one
        // takes it itself. The return value names the tracks in both cases.
        if (m_store->expanded().contains(*m_sourceBookmarkID))
            m_nextFocusTrackIDs = idSet(m_trackIDs);
        else
            m_nextFocusBookmarkID = m_sourceBookmarkID;
    }
    return idSet(m_trackIDs);
}

QString MoveTracksCommand::actionName() const
{
    // An empty list takes the plural name too.
    if (m_trackIDs.size() == 1)
        return Localization::text("action.move.track", "Move Track", "Undo action name for moving a single track");
    return Localization::text("action.move.tracks", "Move Tracks", "Undo action name for moving multiple tracks");
}

SetChapterArtworkCommand::SetChapterArtworkCommand(std::shared_ptr<BookmarksStore> store, QList<Change> changes,
                                                   bool removing)
    : m_store(std::move(store)), m_changes(std::move(changes)), m_removing(removing)
{
}

// Execute and undo share this loop and differ only in which side of each change is written.
QSet<QUuid> SetChapterArtworkCommand::apply(bool forward)
{
    QSet<QUuid> ids;
    for (const Change& c : m_changes) {
        // A side without a value is passed on as it is; that is how a removal, or the undo of a
        // first cover, leaves the chapter without one.
        m_store->setChapterArtwork(forward ? c.newArtwork : c.oldArtwork, forward ? c.newSourceURL : c.oldSourceURL,
                                   c.bookmarkID);
        ids.insert(c.bookmarkID);
    }
    return ids;
}

QSet<QUuid> SetChapterArtworkCommand::execute()
{
    return apply(true);
}

QSet<QUuid> SetChapterArtworkCommand::undo()
{
    return apply(false);
}

QString SetChapterArtworkCommand::actionName() const
{
    if (m_removing)
        return Localization::text("action.remove.chapter.artwork", "Remove Chapter Cover",
                                  "Undo action name for removing a chapter cover");
    return Localization::text("action.set.chapter.artwork", "Set Chapter Cover",
                              "Undo action name for setting a chapter cover");
}

// Only titles are kept, so the answer is an empty set, which differs from no answer at all.
std::optional<QSet<QUrl>> EditBookmarkCommand::referencedFiles() const
{
    return QSet<QUrl>{};
}

// Covers the chapters recorded by execute, so it is empty until that has run.
std::optional<QSet<QUrl>> MergeBookmarksCommand::referencedFiles() const
{
    QSet<QUrl> files;
    for (const Deleted& deleted : m_deletedBookmarks)
        files.unite(filesOf(deleted.bookmark.tracks));
    return files;
}

// Undo writes back every chapter, so the files of all of them count and not just those of the
// moved ones.
std::optional<QSet<QUrl>> ReorderBookmarksCommand::referencedFiles() const
{
    return filesOf(m_originalBookmarks);
}

// Empty until execute has found and copied the chapter.
std::optional<QSet<QUrl>> SplitBookmarkCommand::referencedFiles() const
{
    return m_originalBookmark ? filesOf(m_originalBookmark->tracks) : QSet<QUrl>{};
}

// Covers the whole earlier list, as undo restores all of it and not only the moved tracks.
std::optional<QSet<QUrl>> MoveTracksCommand::referencedFiles() const
{
    return filesOf(m_originalBookmarks);
}

// Covers are held as image bytes in the changes, so no file is named.
std::optional<QSet<QUrl>> SetChapterArtworkCommand::referencedFiles() const
{
    return QSet<QUrl>{};
}
