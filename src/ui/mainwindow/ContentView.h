#pragma once
// The content of the main window: the book header over the chapter area,
// which holds the chapter block (drop zone or track list) while the book has
// no chapter and the chapter outline once it has. It owns the outline's view
// model, supplies the edit callbacks that make every chapter edit one
// undoable command, accepts file and image drops on the outline, shows the
// alerts of an import, starts New Book and provides the main toolbar (and,
// with the library switched on, the bottom bar).

#include "book/BookmarksViewModel.h"
#include "model/Track.h"
#include "ui/mainwindow/ContentViewServices.h"
#include "ui/mainwindow/MainToolbar.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class BookmarksViewModel;
class ChapterBlock;
class ChapterOutlineView;
class CoverBlock;
class MainWindowDropHandler;
class QLabel;
class QMessageBox;
class QStackedWidget;
class QToolButton;

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int coverHeight = 150;
    static constexpr int libraryInset = 10;
    static constexpr int coverTopGap = 0;
    static constexpr int coverBottomGap = 6;
    static constexpr int outlineRowSpacing = 10;
    // Library mode: where the outline's first row starts under the floating
    // header card. The outline's rows have no spacing of their own here, so
    // outlineRowSpacing is not taken off: the first row starts right below the card.
    static constexpr int outlineTopInsetUnderCard = coverHeight + coverTopGap + coverBottomGap;
    static constexpr int imageDragRingIntervalMs = 60;
    // File lines an import alert lists before "… and N more".
    static constexpr int alertFileLineLimit = 5;

    explicit ContentView(ContentViewServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    BookmarksViewModel* bookmarksViewModel() const { return m_vm.get(); }
    MainWindowDropHandler* dropHandler() const { return m_drops; }
    // The toolbar the window shows (made here; the window places it).
    MainToolbar* toolbar() const { return m_toolbar; }
    CoverBlock* coverBlock() const { return m_cover; }
    ChapterBlock* chapterBlock() const { return m_chapterBlock; }
    ChapterOutlineView* outline() const { return m_outline; }
    // The widget that takes drops over the outline.
    QWidget* outlineArea() const { return m_outlineArea; }
    QLabel* loadingLabel() const { return m_loading; }
    QWidget* bottomBar() const { return m_bottomBar; }
    QToolButton* bottomAddButton() const { return m_bottomAdd; }
    QToolButton* bottomRemoveButton() const { return m_bottomRemove; }
    const ContentViewServices& services() const { return m_services; }

    // The values the menus read.
    int chapterCount() const;
    int selectedChapterCount() const;
    bool libraryMode() const;
    bool isImageDragHovering() const { return m_imageDragHovering; }
    // Library mode with chapters: the header card floats over the outline.
    bool isHeaderFloating() const { return m_headerFloating; }
    QWidget* headerCard() const { return m_headerCard; }
    bool isImageDragRingRunning() const { return m_ringTimer.isActive(); }
    MainToolbarState toolbarState() const;

    // Edit callbacks and undo hooks.
    void installEditHandlers();
    void deleteChapters(const QSet<QUuid>& ids);
    void deleteTracks(const QSet<QUuid>& ids);
    std::optional<QUuid> joinChapters(const QList<QUuid>& ids);
    QList<QUuid> splitChapter(const QUuid& id);
    void renameChapter(const QUuid& id, const QString& oldTitle, const QString& newTitle);
    void batchRenameChapters(const QList<ChapterRename>& renames);
    void reloadOutlineAfterUndoRedo();
    void restoreSelectionAfterUndoRedo(const QSet<QUuid>& ids);
    void focusOutline();

    // Button actions.
    void addFiles();
    void removeSelection();
    void beginRename();
    void openBatchRename();
    void fetchMetadata();
    void startBuild();

    // Import alerts.
    void showProtectedFilesAlert(const QList<Track>& files);
    void showXHEAACAlert(const QList<Track>& files);
    // "• name" per file for the first five files, joined by line feeds.
    static QString alertFileList(const QList<Track>& files);
    // Line feed and "… and N more" beyond five files; empty otherwise.
    static QString alertOverflowLine(const QList<Track>& files, const QString& moreFormat);
    static void applyProtectedFilesAlertTexts(QMessageBox& box, const QList<Track>& files);
    static void applyXHEAACAlertTexts(QMessageBox& box, const QList<Track>& files);

    // New Book.
    void startNewBook();
    void showNewBookConfirmation();
    void resetEditorForNewBook();
    static void applyNewBookAlertTexts(QMessageBox& box);

signals:
    // The number of chapters and of selected chapters changed.
    void focusedCountsChanged(int chapterCount, int selectedChapterCount);
    // Enabled states the window's menus and toolbar follow may have changed.
    void stateChanged();
    // The metadata lookup is to open in the editor ("tv.ShowFetchMetadata").
    void fetchMetadataRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildLayout();
    void updateChapterArea();
    void placeFloatingHeader();
    void updateToolbar();
    // One toolbar update on the next event-loop turn for any number of
    // changes before it (an import sets the chapters many times).
    void scheduleToolbarUpdate();
    bool m_toolbarUpdateScheduled = false;
    void publishCounts();
    void onChapterStoreChanged();
    void onDetectedFilesChanged();
    void setImageDragHovering(bool hovering);
    void tickImageDragRing();
    void applySelection(const QSet<QUuid>& chapters, const QSet<QUuid>& tracks, bool chaptersFirst);
    OutlineCallbacks outlineCallbacks() const;
    // The chapter outline of the window (this view's own, when it has one).
    ChapterOutlineView* outlineInWindow() const;

    ContentViewServices m_services;
    std::unique_ptr<BookmarksViewModel> m_vm;
    MainWindowDropHandler* m_drops = nullptr;
    MainToolbar* m_toolbar = nullptr;
    QWidget* m_headerCard = nullptr;
    CoverBlock* m_cover = nullptr;
    QWidget* m_divider = nullptr;
    QStackedWidget* m_chapterArea = nullptr;
    ChapterBlock* m_chapterBlock = nullptr;
    QWidget* m_outlineArea = nullptr;
    ChapterOutlineView* m_outline = nullptr;
    QLabel* m_loading = nullptr;
    QWidget* m_bottomBar = nullptr;
    QToolButton* m_bottomAdd = nullptr;
    QToolButton* m_bottomRemove = nullptr;

    bool m_installed = false;
    bool m_headerFloating = false;
    bool m_wasEmpty = true;
    bool m_focusFellOutOfEmptyColumn = false;
    QMetaObject::Connection m_focusWatch;
    bool m_imageDragHovering = false;
    QPoint m_lastDragPoint;
    QTimer m_ringTimer;
    int m_lastChapterCount = -1;
    int m_lastSelectedCount = -1;
};
