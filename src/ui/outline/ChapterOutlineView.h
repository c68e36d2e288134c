#pragma once
// The chapter outline: the open book's chapters with the tracks each spans,
// kept in step with the chapter store, the outline's view model and the
// player. A selection made here goes to the view model; a selection made by
// the view model (undo, join, split, the main window) is carried in without
// being echoed back. The outline renames chapters in place, moves chapters
// and tracks by dragging (one undo step per drop), plays and stops rows,
// offers a context menu, and fills the application's outline callbacks.

#include "ui/ChapterOutline.h"
#include "ui/outline/OutlineCallbacks.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "model/PlayingState.h"
#include "ui/ChapterArtworkPicker.h"
#include "ui/outline/OutlineDecisions.h"
#include "ui/outline/OutlineScrollState.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTreeView>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class BookMetadataStore;
class BookmarksStore;
class BookmarksUndoManager;
class BookmarksViewModel;
class ChapterOutlineDelegate;
class ChapterOutlineModel;
class OutlineEditingStateManager;
class PlayerStore;
class QDropEvent;
class QFrame;
class QMenu;
class QSettings;

// What the outline works with; every service but the store and the view
// model may be missing, and the actions that need it then do nothing.
struct ChapterOutlineServices {
    std::shared_ptr<BookmarksStore> store;
    BookmarksViewModel* viewModel = nullptr;
    std::shared_ptr<BookmarksUndoManager> undoManager;
    std::shared_ptr<PlayerStore> playerStore;
    std::shared_ptr<PlayerService> playerService;
    std::shared_ptr<PlaybackActionHandler> playbackActionHandler;
    std::shared_ptr<BookMetadataStore> metadataStore;
    // Preferences: "library.enabled", "filenamePeekEnabled", "PlaybackRate"
    // (none: the application's preferences).
    QSettings* settings = nullptr;
    // The image picker of the cover items (none: the file dialog).
    std::function<std::optional<PickedChapterArtwork>()> pickArtwork;
    // The alert for an image that cannot be used (none: a message box).
    std::function<void()> showInvalidArtworkAlert;
    // Shows files in the file manager (none: the desktop's file manager).
    std::function<void(const QList<QUrl>&)> revealFiles;
    // The alert of a failed audio-track switch, with the reason (none: a message box).
    std::function<void(const QString&)> showAudioTrackSwitchFailure;
};


class ChapterOutlineView : public QTreeView, public ChapterOutline {
    Q_OBJECT
public:
    static constexpr int durationColumnWidth = 80;
    // Window names, not texts (text-keys: off)
    static constexpr const char* blockedWindowNames[] = {"metadata.editor.window", "export.window", "BatchRenameWindow",
                                                         "metadata.lookup.window",
                                                         "AudioEngineSettingsWindow"}; // (text-keys: on)

    explicit ChapterOutlineView(ChapterOutlineServices services, QWidget* parent = nullptr);
    ~ChapterOutlineView() override;

    // ChapterOutline
    BookmarksViewModel* outlineViewModel() override { return m_services.viewModel; }
    int selectedRow() const override;
    bool rowIsTrack(int row) const override;
    void beginInlineRename() override;
    BookmarksStore* outlineStore() override { return m_services.store.get(); }
    std::shared_ptr<BookMetadataStore> outlineMetadataStore() override { return m_services.metadataStore; }

    ChapterOutlineModel* outlineModel() const { return m_model; }
    ChapterOutlineDelegate* outlineDelegate() const { return m_delegate; }
    const ChapterOutlineServices& services() const { return m_services; }

    // Brings the outline up to date with the stores now (it also runs by
    // itself, once, after any change of the stores, view model or player).
    void refresh();
    // Reloads the rows from the store now; the selection, the playing row and
    // the scroll follow in the refresh that runs after it.
    void reloadData();
    int modelResetCount() const { return m_resetCount; }

    // The visible rows, top to bottom, and the row of an index (-1: not shown).
    QList<QModelIndex> visibleRows() const;
    int rowOfIndex(const QModelIndex& index) const;
    QModelIndex indexOfRow(int row) const;
    QList<int> selectedRows() const;
    void selectRows(const QList<int>& rows);
    OutlineSelection outlineSelection() const;

    // Whether the row shows the stop symbol.
    bool isRowPlaying(const QModelIndex& index) const;
    bool isFilenamePeekActive() const { return m_filenamePeek; }
    void setFilenamePeekActive(bool active);

    SelectionSyncState selectionSyncState;
    bool isDragInProgress = false;
    int lastAnchorRow = -1;
    std::optional<int> shiftSelectionAnchor;
    bool allowEditingNextTime = false;

    // Outline callbacks.
    void scrollToSelection();
    void captureScrollPosition();
    // The chapter under a point of the viewport: a track row gives its chapter.
    std::optional<std::pair<int, QUuid>> chapterAtPoint(const QPoint& viewportPoint) const;
    void updateDropHighlight(const std::optional<QPoint>& viewportPoint);
    QFrame* dropHighlight() const { return m_dropHighlight; }
    // The top inset of the library surface.
    void setTopInset(int inset);

    // Context menu: applies the right-click selection rule to `index` and
    // builds the menu of its layout (none for no row).
    std::unique_ptr<QMenu> contextMenuFor(const QModelIndex& index);

    // Actions of the menu and the keys.
    void performPlayStop();
    void performRename() { beginInlineRename(); }
    void performBatchRename();
    void performJoin();
    void performSplit();
    void performRemove();
    void performShowInFinder();
    void performSetChapterArtwork();
    void performRemoveChapterArtwork();
    void setPlaybackSpeed(float rate);
    void performPlaybackAction(const PlaybackAction& action);
    // The selected chapters, in book order.
    QList<Bookmark> selectedBookmarks() const;

    // Audio-track switching of tracks made from videos. One entry of the
    // "Audio Track" submenu: one stream of one track, or one language for
    // every listed track.
    struct AudioTrackChoice {
        QList<QUrl> trackURLs;
        std::optional<int> audioIndex;
        std::optional<QString> language;
    };
    // The selected tracks (a chapter row gives its tracks) whose video has
    // two or more audio streams, each file once.
    QList<Track> videoTracksForAudioMenu() const;
    // The "Audio Track" submenu for the selection, owned by `parent`; none
    // when no selected track can switch.
    QMenu* audioTrackMenu(QMenu* parent);
    // Starts the switch and returns; announces start and end, alerts on failure.
    void switchAudioTrack(const AudioTrackChoice& choice);
    // Says a text to assistive technology: the status label's text and an
    // accessible name-change event (the nearest this platform offers).
    void postAnnouncement(const QString& text);

    // The inline editor hands its text here when the edit ends.
    void finishInlineEdit(const QModelIndex& index, const QString& text);
    // The title a row shows: the just-entered title until the store has it.
    QString shownTitle(const QModelIndex& index) const;
    // Where a drag over the outline would land (empty: nowhere).
    QRect dropIndicatorRect() const { return m_dropIndicator; }
    // Ends a running title edit, keeping what was typed.
    void commitRunningEdit();
    bool isEditingTitle() const;

    // Who started a drag that reaches this view (tests replace it).
    std::function<QObject*(const QDropEvent*)> dragSourceOf;

signals:
    // The refresh ran (tests).
    void refreshed();
    // An announcement was posted; a started audio-track switch ended (tests).
    void announced(const QString& text);
    void audioTrackSwitchFinished(bool succeeded);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Focus that comes other than by a click (a start with files, an import,
    // a window activated) shows its ring on the current row, the first row
    // when there is none yet.
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // A row as the tree draws it; the current row of the focused outline
    // shows the focus ring.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateGeometries() override;

private:
    // The rows whose every column is selected, as (chapter, track) pairs of
    // model rows (track -1 for the chapter's own row).
    QHash<QPair<int, int>, bool> wholeSelectedRows() const;
    // The same two answers from rows read once (a refresh asks both).
    QList<int> selectedRows(const QHash<QPair<int, int>, bool>& whole, const QList<QModelIndex>& visible) const;
    OutlineSelection outlineSelection(const QHash<QPair<int, int>, bool>& whole) const;
    void selectRows(const QList<int>& rows, const QList<QModelIndex>& visible);
    void scheduleRefresh();
    // The model brought up to the store's list (a reset only for a new fingerprint).
    void reloadRows();
    void afterReset();
    void onSelectionChanged();
    void syncSelectionToViewModel();
    void expandChaptersHoldingSelectedTracks(const QSet<QUuid>& trackIDs);
    void followSelection(const QSet<QUuid>& snapshot, const QList<int>& desiredRows);
    void onExpansionChanged(const QModelIndex& index, bool expanded);
    void takeFocusFromLibrarySidebar();
    OutlineKeyContext keyContext(const QKeyEvent* event) const;
    bool keyGateOpen() const;
    void runKeyAction(OutlineKeyAction action);
    void installOutlineCallbacks();
    void removeOutlineCallbacks();
    QRectF visibleDocumentRect() const;
    QRectF documentRect(const QModelIndex& index) const;
    void scrollDocumentTo(double y);
    std::optional<OutlineDragKind> acceptedDragKind(const QDropEvent* event) const;
    std::optional<OutlineDropTarget> dropTargetFor(const QDropEvent* event) const;
    void setDropIndicator(const std::optional<OutlineDropTarget>& target);
    QList<OutlineRowInfo> rowInfos() const;
    QSettings& settings() const;
    bool libraryMode() const;
    void showInvalidChapterArtworkAlert();
    void revealFiles(const QList<QUrl>& urls);

    ChapterOutlineServices m_services;
    ChapterOutlineModel* m_model = nullptr;
    ChapterOutlineDelegate* m_delegate = nullptr;
    std::unique_ptr<OutlineEditingStateManager> m_editing;
    QFrame* m_dropHighlight = nullptr;
    bool m_refreshQueued = false;
    int m_resetCount = 0;
    PlayingState m_lastPlayingState;
    std::optional<QUuid> m_lastCurrentTrackID;
    QSet<QUuid> m_lastExpandedTrackSelection;
    QSet<QUuid> m_expandedIDs;
    bool m_restoringExpansion = false;
    bool m_filenamePeek = false;
    QHash<QUuid, QString> m_enteredTitles;
    QRect m_dropIndicator;
    bool m_ownsScrollCallbacks = false;
    int m_topInset = 0;
};
