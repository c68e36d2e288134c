#pragma once
// Undoable edits that add tracks, apply a chapter list and rename chapters.

#include "book/BookmarksStore.h"
#include "book/ChapterRename.h"
#include "book/ChapterViewModel.h"
#include "book/UndoCommand.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class AddBookmarksCommand : public UndoCommand {
public:
    AddBookmarksCommand(std::shared_ptr<BookmarksStore> store, QList<Track> tracks,
                        std::shared_ptr<ChapterViewModel> chaptersViewModel);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

    const QList<QUuid>& addedBookmarkIDs() const { return m_addedBookmarkIDs; }
    // Whether the track list keeps natural order; the default reads the
    // "autoSortImportedFiles" preference.
    void setAutoSortProvider(std::function<bool()> provider) { m_autoSort = std::move(provider); }

private:
    std::shared_ptr<BookmarksStore> m_store;
    QList<Track> m_tracks;
    std::shared_ptr<ChapterViewModel> m_chaptersViewModel;
    QList<QUuid> m_addedBookmarkIDs;
    // The tracks the last execute appended to the track list; undo removes
    // only these, never files that were there before.
    QSet<QUuid> m_addedTrackIDs;
    std::function<bool()> m_autoSort;
};

class ApplySidecarChaptersCommand : public UndoCommand {
public:
    ApplySidecarChaptersCommand(std::shared_ptr<BookmarksStore> store, QList<NormalizedChapter> chapters,
                                std::int64_t totalDurationMs, QString sidecarFilename);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;
    // False when the last execute found that the list fits none of the audio.
    bool matched() const { return m_matched; }

private:
    std::shared_ptr<BookmarksStore> m_store;
    QList<NormalizedChapter> m_chapters;
    std::int64_t m_totalDurationMs;
    QString m_sidecarFilename;
    QList<Bookmark> m_savedBookmarks;
    bool m_matched = true;
};

class BatchRenameCommand : public UndoCommand {
public:
    using Rename = ChapterRename;
    BatchRenameCommand(std::shared_ptr<BookmarksStore> store, QList<Rename> renames);
    QSet<QUuid> execute() override;
    QSet<QUuid> undo() override;
    QString actionName() const override;
    std::optional<QSet<QUrl>> referencedFiles() const override;

private:
    QSet<QUuid> apply(bool forward);
    std::shared_ptr<BookmarksStore> m_store;
    QList<Rename> m_renames;
    // The chapters renamed, made on the first use: each undo and redo selects them.
    QSet<QUuid> m_ids;
};
