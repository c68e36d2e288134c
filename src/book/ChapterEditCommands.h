/*
 * Holds one command class per kind of edit, each sharing ownership of the store so that it stays
 * alive as long as a command may still be undone. Constructing a command changes nothing; execute
 * does the edit and fills in the recorded state, and undo relies on that state, so it belongs
 * after execute. Chapters and tracks are held by id and looked up when needed, except for
 * reordering, which works by position.
 */
#pragma once
// Undoable renaming, merging, reordering and splitting of chapters, moving
// of tracks between chapters and setting of chapter artwork.

#include "book/BookmarksStore.h"
#include "book/UndoCommand.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

// Both titles come from the caller; the old one is not read from the store, so it has to be the
// title the chapter bears before execute.
class EditBookmarkCommand : public UndoCommand {
public:
    EditBookmarkCommand(std::shared_ptr<BookmarksStore> store, QUuid bookmarkID, QString oldTitle, QString newTitle);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

private:
    std::shared_ptr<BookmarksStore> m_store;
    QUuid m_bookmarkID;
    QString m_oldTitle;
    QString m_newTitle;
};

// Undo takes out the merged chapter by its id and places the recorded ones again, leaving other
// chapters of the current list alone.
class MergeBookmarksCommand : public UndoCommand {
public:
    MergeBookmarksCommand(std::shared_ptr<BookmarksStore> store, QList<QUuid> bookmarkIDs);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;
    // Empty before execute, and after a join that made no chapter.
    const std::optional<QUuid>& mergedBookmarkID() const { return m_mergedBookmarkID; }

private:
    using Deleted = BookmarksStore::Placed;
    std::shared_ptr<BookmarksStore> m_store;
    QList<QUuid> m_bookmarkIDs;
    // Copies with their positions before the join, ascending, rebuilt by each execute. An id given
    // twice is recorded twice, and undo places it once.
    QList<Deleted> m_deletedBookmarks;
    std::optional<QUuid> m_mergedBookmarkID;
};

// Positions refer to the list as it is when execute runs, so the list must not change between
// construction and that call.
class ReorderBookmarksCommand : public UndoCommand {
public:
    ReorderBookmarksCommand(std::shared_ptr<BookmarksStore> store, QSet<qsizetype> sourceIndices,
                            qsizetype destinationIndex);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

private:
    std::shared_ptr<BookmarksStore> m_store;
    QList<qsizetype> m_sourceIndices; // ascending, distinct
    // Counted in the list before the move: a staying chapter at this position ends up right behind
    // the moved ones, and the list's size means the end.
    qsizetype m_destinationIndex;
    QList<Bookmark> m_originalBookmarks;
};

class SplitBookmarkCommand : public UndoCommand {
public:
    SplitBookmarkCommand(std::shared_ptr<BookmarksStore> store, QUuid bookmarkID);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

private:
    std::shared_ptr<BookmarksStore> m_store;
    QUuid m_bookmarkID;
    // Set together with the position below, once execute has found the chapter.
    std::optional<Bookmark> m_originalBookmark;
    std::optional<qsizetype> m_originalIndex;
    // Empty when the split made nothing; undo then leaves the store alone.
    QList<QUuid> m_splitBookmarkIDs;
};

class MoveTracksCommand : public UndoCommand {
public:
    MoveTracksCommand(std::shared_ptr<BookmarksStore> store, QList<QUuid> trackIDs, QUuid targetBookmarkID,
                      qsizetype targetIndex);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;
    // This and the chapter below are filled by undo, not by execute, and never both at once.
    const QSet<QUuid>& nextFocusTrackIDs() const { return m_nextFocusTrackIDs; }
    const std::optional<QUuid>& nextFocusBookmarkID() const { return m_nextFocusBookmarkID; }

private:
    std::shared_ptr<BookmarksStore> m_store;
    QList<QUuid> m_trackIDs;
    QUuid m_targetBookmarkID;
    qsizetype m_targetIndex;
    // The complete list before the move, so tracks taken from several chapters all return to their
    // places.
    QList<Bookmark> m_originalBookmarks;
    // Stays empty when no chapter held any of the tracks; undo then sets no focus.
    std::optional<QUuid> m_sourceBookmarkID;
    QSet<QUuid> m_nextFocusTrackIDs;
    std::optional<QUuid> m_nextFocusBookmarkID;
};

class SetChapterArtworkCommand : public UndoCommand {
public:
    // Both sides of one chapter's cover, so that either direction can be written without asking
    // the store. A missing artwork value means no cover on that side.
    struct Change {
        QUuid bookmarkID;
        std::optional<QByteArray> oldArtwork;
        std::optional<QUrl> oldSourceURL;
        std::optional<QByteArray> newArtwork;
        std::optional<QUrl> newSourceURL;
    };
    SetChapterArtworkCommand(std::shared_ptr<BookmarksStore> store, QList<Change> changes, bool removing);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

private:
    QSet<QUuid> apply(bool forward);
    std::shared_ptr<BookmarksStore> m_store;
    QList<Change> m_changes;
    // Affects only the action's name; what is written depends on the changes alone.
    bool m_removing;
};
