#pragma once
// The chapter column of a book without chapters: the import drop zone with
// its Browse and Cancel actions and the import's progress, or, while tracks
// are loaded but no chapter exists and no import runs, the plain track list.
// Files dropped on it go down the main window's drop road, with the guard
// asked first and an import started even when nothing importable was found.

#include <QList>
#include <QUrl>
#include <QWidget>

class DropZoneView;
class MainWindowDropHandler;
class QStackedLayout;
class TracksListView;

class ChapterBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr double dropZonePadding = 16;

    explicit ChapterBlock(MainWindowDropHandler* handler, QWidget* parent = nullptr);

    DropZoneView* dropZone() const { return m_dropZone; }
    TracksListView* trackList() const { return m_trackList; }
    bool showsDropZone() const;
    bool isTargeted() const { return m_targeted; }

    void browseForFiles();
    void cancelImport();
    // Dropped file URLs, in the order of the drag.
    void handleDrop(const QList<QUrl>& urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void update();
    void setTargeted(bool targeted);

    MainWindowDropHandler* m_handler = nullptr;
    QStackedLayout* m_stack = nullptr;
    DropZoneView* m_dropZone = nullptr;
    TracksListView* m_trackList = nullptr;
    bool m_targeted = false;
};
