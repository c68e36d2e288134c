#pragma once

#include "model/Track.h"

#include <QList>
#include <QSet>
#include <QTreeView>
#include <QUuid>

class ChapterViewModel;
class TrackRowsModel;

// The plain list of the open book's tracks, shown while tracks are loaded
// but no chapter exists yet: position ("01"), title and duration per row.
// The selection is a set of track ids owned by the caller: setSelection
// highlights rows, selectionEdited reports the user's choice. A title can be
// selected and copied: Ctrl+C copies the selected rows' titles, and a double
// click opens a title as read-only text to select a part of it. The rows'
// values are read from the tracks when they are shown: a list of 20,000
// tracks holds nothing per row beyond the tracks themselves.
class TracksListView : public QTreeView {
    Q_OBJECT
public:
    enum Column { NumberColumn = 0, TitleColumn = 1, DurationColumn = 2 };

    explicit TracksListView(QWidget* parent = nullptr);

    // A list that shows `vm`'s tracks in natural order and reads and writes
    // its selection.
    static TracksListView* boundTo(ChapterViewModel* vm, QWidget* parent = nullptr);

    const QList<Track>& tracks() const { return m_tracks; }
    void setTracks(const QList<Track>& tracks);
    QSet<QUuid> selection() const;
    void setSelection(const QSet<QUuid>& ids);

    // "%02d" of index + 1.
    static QString numberText(int index);
    // The texts of a row, as shown.
    QString rowText(int row, Column column) const;
    // The whole row read as one, for assistive technology.
    QString rowAccessibleText(int row) const;
    // The titles of the selected rows in list order, one a line (what Ctrl+C copies).
    QString selectedTitles() const;

signals:
    void selectionEdited(const QSet<QUuid>& ids);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyStyles();

    QList<Track> m_tracks;
    TrackRowsModel* m_model = nullptr;
    bool m_settingSelection = false;
};

using TrackListView = TracksListView;
