/*
 * Declares two commands that delete chapters or tracks by ID and can undo it. Each is built with a
 * set of IDs and shared stores, and has room for the removed items, a metadata snapshot and a
 * track list. That saved state lives in the command object itself, so execute and undo belong
 * together on one instance.
 */
#pragma once
// Undoable deletion of chapters and of tracks.

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/ChapterViewModel.h"
#include "book/UndoCommand.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <memory>
#include <optional>

class DeleteBookmarksCommand : public UndoCommand {
public:
    DeleteBookmarksCommand(std::shared_ptr<BookmarksStore> store, QSet<QUuid> bookmarkIDs,
                           std::shared_ptr<BookMetadataStore> metadataStore,
                           std::shared_ptr<ChapterViewModel> chaptersViewModel);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;
    bool wasFullClear() const { return m_wasFullClear; }

private:
    using DeletedItem = BookmarksStore::Placed;
    // Shared ownership keeps the stores and the view model alive for as long as the command
    // exists, for instance while it waits to be undone.
    std::shared_ptr<BookmarksStore> m_store;
    QSet<QUuid> m_bookmarkIDs;
    std::shared_ptr<BookMetadataStore> m_metadataStore;
    std::shared_ptr<ChapterViewModel> m_chaptersViewModel;
    QList<DeletedItem> m_deletedItems;
    // Stays empty until a snapshot is saved, which keeps "nothing saved" distinct from a saved
    // snapshot with blank fields.
    std::optional<BookSnapshot> m_savedMetadata;
    QList<Track> m_savedTracks;
    bool m_wasFullClear = false;
};

class DeleteTracksCommand : public UndoCommand {
public:
    DeleteTracksCommand(std::shared_ptr<BookmarksStore> store, QSet<QUuid> trackIDs,
                        std::shared_ptr<BookMetadataStore> metadataStore,
                        std::shared_ptr<ChapterViewModel> chaptersViewModel);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

    bool wasFullClear() const { return m_wasFullClear; }
    const QSet<QUuid>& nextFocusTrackIDs() const { return m_nextFocusTrackIDs; }
    const std::optional<QUuid>& nextFocusBookmarkID() const { return m_nextFocusBookmarkID; }

private:
    // Holds the track by value, so it outlives the removal from its chapter, with the chapter's ID
    // and both positions to locate where it was.
    struct DeletedTrackInfo {
        QUuid bookmarkID;
        qsizetype bookmarkIndex;
        Track track;
        qsizetype trackIndexInBookmark;
        bool wasLastTrack;
    };
    using DeletedBookmarkInfo = BookmarksStore::Placed;
    // Takes the chapter lists from before and after the deletion; the two focus fields below start
    // out empty.
    void computeNextFocus(const QList<Bookmark>& oldList, const QList<Bookmark>& newList);

    std::shared_ptr<BookmarksStore> m_store;
    QSet<QUuid> m_trackIDs;
    std::shared_ptr<BookMetadataStore> m_metadataStore;
    std::shared_ptr<ChapterViewModel> m_chaptersViewModel;
    QList<DeletedTrackInfo> m_deletedTracks;
    QList<DeletedBookmarkInfo> m_deletedBookmarks;
    std::optional<BookSnapshot> m_savedMetadata;
    QList<Track> m_savedTracks;
    bool m_wasFullClear = false;
    QSet<QUuid> m_nextFocusTrackIDs;
    std::optional<QUuid> m_nextFocusBookmarkID;
};
