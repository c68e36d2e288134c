/*
 * Removes whole chapters, or single tracks out of chapters, and can put them back. Each execute
 * records what it takes out with its old position, writes the shortened chapter list once, then
 * prunes the flat track list against the chapters that remain. When no chapter is left, the book
 * metadata and the whole track list are saved instead, and undo restores both. Undo works from the
 * records of the latest execute and brings items back in ascending position.
 */
#include "book/DeleteCommands.h"

#include "book/BookEditHooks.h"
#include "book/TrackListEdits.h"
#include "platform/Localization.h"

#include <QHash>

#include <algorithm>

DeleteBookmarksCommand::DeleteBookmarksCommand(std::shared_ptr<BookmarksStore> store, QSet<QUuid> bookmarkIDs,
                                               std::shared_ptr<BookMetadataStore> metadataStore,
                                               std::shared_ptr<ChapterViewModel> chaptersViewModel)
    : m_store(std::move(store)), m_bookmarkIDs(std::move(bookmarkIDs)), m_metadataStore(std::move(metadataStore)),
      m_chaptersViewModel(std::move(chaptersViewModel))
{
}

QSet<QUuid> DeleteBookmarksCommand::execute()
{
    // Records of an earlier run are dropped first, so a redo does not add to them.
    m_deletedItems.clear();
    const BookEditHooks& hooks = BookEditHooks::shared();
    hooks.callCaptureScrollPosition();

    QList<DeletedItem> doomed;
    // A reference into the store, so the chapters to delete are copied with their positions before
    // the list is replaced below.
    const QList<Bookmark>& list = m_store->bookmarks();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (m_bookmarkIDs.contains(list[i].id))
            doomed.append({list[i], i});
    QList<Bookmark> edited;
    for (const DeletedItem& d : doomed)
        edited.append(d.bookmark);
    // Playback is stopped while the chapters are still in the store.
    hooks.stopPlaybackIfPlaying(edited);

    // A full clear is what the list will actually be, not a count of ids.
    m_wasFullClear = !list.isEmpty() && doomed.size() == list.size();
    // Asking for five ids of which three match a list of three is a full clear; an empty list is
    // not. The saved copies are taken before the store is written.
    if (m_wasFullClear) {
        m_savedMetadata = m_metadataStore->makeSnapshot();
        m_savedTracks = m_chaptersViewModel->tracks();
    }
    const QSet<QUrl> urls = TrackListEdits::referencedURLs(edited);
    m_deletedItems = doomed;
    // If no id matched, the store is not written.
    if (!doomed.isEmpty()) {
        QList<Bookmark> kept = m_store->bookmarks();
        kept.removeIf([&](const Bookmark& b) { return m_bookmarkIDs.contains(b.id); });
        m_store->setBookmarks(kept);
    }
    // After a full clear the track list is not pruned here; undo assigns the saved copy as a
    // whole.
    if (!m_wasFullClear)
        TrackListEdits::removeUnreferenced(*m_chaptersViewModel, urls, m_store->bookmarks());
    return {};
}

QSet<QUuid> DeleteBookmarksCommand::undo()
{
    QList<DeletedItem> items = m_deletedItems;
    // Positions refer to the list before the deletion, so low ones go first. With B (1) and D (3)
    // taken from A B C D, place 3 exists again only once B is back.
    std::stable_sort(items.begin(), items.end(), [](const DeletedItem& a, const DeletedItem& b) { return a.index < b.index; });
    QSet<QUuid> restored;
    QList<Track> restoredTracks;
    for (const DeletedItem& d : items) {
        restored.insert(d.bookmark.id);
        restoredTracks.append(d.bookmark.tracks);
    }
    if (!items.isEmpty())
        m_store->setBookmarks(BookmarksStore::withPlaced(m_store->bookmarks(), items));
    if (m_wasFullClear) {
        if (m_savedMetadata)
            m_metadataStore->applySnapshot(*m_savedMetadata);
        TrackListEdits::assign(*m_chaptersViewModel, m_savedTracks);
    } else {
        // Other chapters kept their tracks, so just the tracks of the restored chapters are
        // offered to the track list.
        TrackListEdits::restoreMissing(*m_chaptersViewModel, restoredTracks);
    }
    return restored;
}

QString DeleteBookmarksCommand::actionName() const
{
    // After a run this is the number really deleted; before it, the number asked for. Undo keeps
    // the records, so the name stays the same for redo.
    const qsizetype n = m_deletedItems.isEmpty() ? m_bookmarkIDs.size() : m_deletedItems.size();
    if (n == 1)
        return Localization::text("action.delete.bookmark", "Delete Bookmark",
                                  "Undo action name for deleting a single bookmark");
    return Localization::plural("action.delete.bookmarks", n, "Delete %d Bookmark", "Delete %d Bookmarks",
                                "Undo action name for deleting multiple bookmarks")
        .replace(QStringLiteral("%d"), Localization::number(n));
}

DeleteTracksCommand::DeleteTracksCommand(std::shared_ptr<BookmarksStore> store, QSet<QUuid> trackIDs,
                                         std::shared_ptr<BookMetadataStore> metadataStore,
                                         std::shared_ptr<ChapterViewModel> chaptersViewModel)
    : m_store(std::move(store)), m_trackIDs(std::move(trackIDs)), m_metadataStore(std::move(metadataStore)),
      m_chaptersViewModel(std::move(chaptersViewModel))
{
}

QSet<QUuid> DeleteTracksCommand::execute()
{
    m_deletedTracks.clear();
    m_deletedBookmarks.clear();
    const BookEditHooks& hooks = BookEditHooks::shared();
    hooks.callCaptureScrollPosition();
    hooks.stopPlaybackIfCurrentTrackIn(m_trackIDs);

    // The list as it was before the deletion; the positions recorded below and the choice of the
    // next focus refer to it.
    const QList<Bookmark> oldList = m_store->bookmarks();
    QList<Bookmark> newList;
    QSet<QUrl> deletedURLs;
    QList<DeletedBookmarkInfo> removed;
    for (qsizetype i = 0; i < oldList.size(); ++i) {
        const Bookmark& b = oldList[i];
        QList<Track> kept;
        // Deleted tracks are set aside with their position in the full chapter, which undo needs
        // to insert them again.
        QList<std::pair<Track, qsizetype>> aside;
        for (qsizetype j = 0; j < b.tracks.size(); ++j) {
            if (m_trackIDs.contains(b.tracks[j].id())) {
                aside.append({b.tracks[j], j});
                deletedURLs.insert(b.tracks[j].url());
            } else {
                kept.append(b.tracks[j]);
            }
        }
        // Recorded after the inner loop because the last field is known only then: it is true for
        // all the tracks of a chapter that loses every one, not just for its final track.
        for (const auto& [track, j] : aside)
            m_deletedTracks.append({b.id, i, track, j, kept.isEmpty()});
        // A chapter left without tracks goes out whole, and its record keeps the original tracks.
        // An untouched one is passed on as it is, and a shortened one gets a new duration.
        if (kept.isEmpty()) {
            removed.append({b, i});
        } else if (aside.isEmpty()) {
            newList.append(b);
        } else {
            Bookmark changed = b;
            changed.tracks = kept;
            // The duration is summed from the tracks left: 60, 90 and 30 without the 90 gives 90.
            double sum = 0;
            for (const Track& t : kept)
                sum += t.duration();
            changed.duration = sum;
            newList.append(changed);
        }
    }
    std::reverse(removed.begin(), removed.end());
    m_deletedBookmarks = removed;
    // Needs the filled track records and both lists, so it comes after the loop.
    computeNextFocus(oldList, newList);
    m_store->setBookmarks(newList);
    // Decided from the store's list after the write, since removing tracks may or may not empty
    // the last chapters.
    m_wasFullClear = m_store->bookmarks().isEmpty();
    if (m_wasFullClear) {
        m_savedMetadata = m_metadataStore->makeSnapshot();
        m_savedTracks = m_chaptersViewModel->tracks();
        return {};
    }
    // A file another chapter still plays stays in the track list.
    TrackListEdits::removeUnreferenced(*m_chaptersViewModel, deletedURLs, m_store->bookmarks());
    return {};
}

// Picks what to focus after the deletion, going by the first deleted track alone: a neighbouring
// track if its chapter survives, otherwise a neighbouring chapter.
void DeleteTracksCommand::computeNextFocus(const QList<Bookmark>& oldList, const QList<Bookmark>& newList)
{
    m_nextFocusTrackIDs.clear();
    m_nextFocusBookmarkID.reset();
    if (m_deletedTracks.isEmpty())
        return;
    const DeletedTrackInfo& first = m_deletedTracks.first();
    qsizetype oldPosition = -1;
    for (qsizetype i = 0; i < oldList.size(); ++i)
        if (oldList[i].id == first.bookmarkID) {
            oldPosition = i;
            break;
        }
    if (oldPosition < 0)
        return;
    for (const Bookmark& b : newList) {
        if (b.id != first.bookmarkID)
            continue;
        if (b.tracks.isEmpty())
            return;
        // Tracks before the first deleted one kept their places, so its old index now holds the
        // next survivor. Deleting index 1 of three focuses the former index 2; deleting index 2
        // falls back to the last track.
        const Track& focus = first.trackIndexInBookmark < b.tracks.size() ? b.tracks[first.trackIndexInBookmark]
                                                                          : b.tracks.last();
        m_nextFocusTrackIDs.insert(focus.id());
        return;
    }
    if (newList.isEmpty())
        return;
    // The chapter itself is gone, so the one that moved into its place is taken, or the last one
    // if it stood at the end.
    m_nextFocusBookmarkID = oldPosition < newList.size() ? newList[oldPosition].id : newList.last().id;
}

QSet<QUuid> DeleteTracksCommand::undo()
{
    m_nextFocusTrackIDs.clear();
    m_nextFocusBookmarkID.reset();
    QSet<QUuid> result;
    QList<DeletedBookmarkInfo> chapters = m_deletedBookmarks;
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const DeletedBookmarkInfo& a, const DeletedBookmarkInfo& b) { return a.index < b.index; });
    // The first restored chapter in list order becomes the focused one.
    for (const DeletedBookmarkInfo& d : chapters) {
        result.insert(d.bookmark.id);
        if (!m_nextFocusBookmarkID)
            m_nextFocusBookmarkID = d.bookmark.id;
    }

    // QHash has no fixed order, so the order in which chapters are first met is kept apart; the
    // choice of focus below depends on it.
    QList<QUuid> groupOrder;
    QHash<QUuid, QList<std::pair<Track, qsizetype>>> groups;
    for (const DeletedTrackInfo& d : m_deletedTracks) {
        // These tracks return inside their restored chapter; inserting them here would double
        // them.
        if (d.wasLastTrack)
            continue;
        if (!groups.contains(d.bookmarkID))
            groupOrder.append(d.bookmarkID);
        groups[d.bookmarkID].append({d.track, d.trackIndexInBookmark});
    }
    // The chapters and the tracks go back in one write.
    QList<Bookmark> copy = BookmarksStore::withPlaced(m_store->bookmarks(), chapters);
    // Looked up after the whole chapters are back, since they shift the positions. Adding tracks
    // inside a chapter does not.
    const QHash<QUuid, qsizetype> positions = BookmarksStore::positions(copy);
    for (const QUuid& id : groupOrder) {
        const auto position = positions.constFind(id);
        // The chapter is no longer in the list, so there is nowhere to insert its tracks.
        if (position == positions.cend())
            continue;
        // The pointer stays valid because the list of chapters is not resized while tracks are
        // inserted.
        Bookmark* const at = &copy[*position];
        const bool expanded = m_store->expanded().contains(id);
        QList<std::pair<Track, qsizetype>> pairs = groups.value(id);
        // Ascending order makes each old index fit: with B (1) and C (2) missing from A B C D, B
        // enters A D at 1, then C at 2. The bound below covers a chapter that is now shorter than
        // the index.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [track, index] : pairs) {
            at->tracks.insert(std::min(index, at->tracks.size()), track);
            if (expanded)
                m_nextFocusTrackIDs.insert(track.id());
        }
        // Restored tracks are focused in an expanded chapter; a collapsed chapter is focused
        // itself, but just when nothing else has been chosen yet.
        if (m_nextFocusTrackIDs.isEmpty() && !m_nextFocusBookmarkID && !expanded)
            m_nextFocusBookmarkID = id;
        double sum = 0;
        for (const Track& t : at->tracks)
            sum += t.duration();
        at->duration = sum;
        result.insert(id);
    }
    m_store->setBookmarks(copy);

    // The chapters are back in the store before the metadata and the track list are restored.
    if (m_wasFullClear) {
        if (m_savedMetadata)
            m_metadataStore->applySnapshot(*m_savedMetadata);
        TrackListEdits::assign(*m_chaptersViewModel, m_savedTracks);
    } else {
        QList<Track> tracks;
        for (const DeletedTrackInfo& d : m_deletedTracks)
            tracks.append(d.track);
        TrackListEdits::restoreMissing(*m_chaptersViewModel, tracks);
    }
    return result;
}

QString DeleteTracksCommand::actionName() const
{
    const qsizetype n = m_deletedTracks.isEmpty() ? m_trackIDs.size() : m_deletedTracks.size();
    if (n == 1)
        return Localization::text("action.delete.track", "Delete Track", "Undo action name for deleting a single track");
    return Localization::plural("action.delete.tracks", n, "Delete %d Track", "Delete %d Tracks",
                                "Undo action name for deleting multiple tracks")
        .replace(QStringLiteral("%d"), Localization::number(n));
}

std::optional<QSet<QUrl>> DeleteBookmarksCommand::referencedFiles() const
{
    // The saved tracks are filled by a full clear; after a partial deletion the files come from
    // the deleted chapters.
    QSet<QUrl> files = filesOf(m_savedTracks);
    for (const DeletedItem& item : m_deletedItems)
        files.unite(filesOf(item.bookmark.tracks));
    return files;
}

std::optional<QSet<QUrl>> DeleteTracksCommand::referencedFiles() const
{
    QSet<QUrl> files = filesOf(m_savedTracks);
    // Tracks taken from a surviving chapter are found in these records alone; files that also
    // occur in a removed chapter merge in the set.
    for (const DeletedTrackInfo& info : m_deletedTracks)
        files.insert(info.track.url());
    for (const DeletedBookmarkInfo& info : m_deletedBookmarks)
        files.unite(filesOf(info.bookmark.tracks));
    return files;
}
