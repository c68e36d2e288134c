#pragma once
// The two-level tree of the chapter outline: chapters at the root, each
// chapter's tracks below it. The model keeps its own copy of the chapter
// list and changes it only between the begin and end signals, so a repaint
// between a store change and the model's update still reads a consistent
// tree. A change of the list's fingerprint (chapters added, removed,
// reordered, regrouped, renamed or given another cover) resets the model;
// other changes (a track's identity, title or duration, a chapter's start or
// duration) update the rows in place.

#include "model/Bookmark.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QUuid>

#include <functional>

class ChapterOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, DurationColumn = 1 };
    enum Role {
        IsChapterRole = Qt::UserRole + 1, // bool: chapter (true) or track (false)
        IdRole,                           // QUuid
        TrackCountRole,                   // int, chapters
        DurationSecondsRole,              // double: chapter duration or sum of tracks; track duration
        FileNameRole,                     // QString: the track's file, or a chapter's first file
        HasArtworkRole,                   // bool, chapters
        ArtworkRole,                      // QByteArray, chapters
    };
    enum class Update { none, rowsUpdated, reset };

    explicit ChapterOutlineModel(QObject* parent = nullptr);

    // Takes a new chapter list; says what it did.
    Update setBookmarks(const QList<Bookmark>& bookmarks);
    const QList<Bookmark>& bookmarks() const { return m_chapters; }

    // The chapter list's fingerprint: count, then each chapter's id, title,
    // track count and cover size.
    static size_t bookmarksHash(const QList<Bookmark>& bookmarks);

    // The index of a chapter or track id (column 0), invalid when unknown.
    QModelIndex indexForId(const QUuid& id, int column = 0) const;
    bool isChapter(const QModelIndex& index) const;
    bool isTrack(const QModelIndex& index) const;
    QUuid idAt(const QModelIndex& index) const;
    const Bookmark* chapterAt(const QModelIndex& index) const;
    const Track* trackAt(const QModelIndex& index) const;
    // Repaints both cells of the row holding `id`.
    void notifyRowChanged(const QUuid& id);
    // Which row plays now (the view knows): a screen reader reads "Currently
    // playing" in its duration cell, where the stop symbol stands.
    void setPlayingRowTest(std::function<bool(const QModelIndex&)> isPlaying) { m_isPlaying = std::move(isPlaying); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    void rebuildLookup();
    static double chapterSeconds(const Bookmark& chapter);

    QList<Bookmark> m_chapters;
    size_t m_hash = 0;
    // id -> (chapter position, track position or -1)
    QHash<QUuid, QPair<int, int>> m_positions;
    std::function<bool(const QModelIndex&)> m_isPlaying;
};
