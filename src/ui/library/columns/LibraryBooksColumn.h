#pragma once
// The library window's middle column: the library's books, searched, sorted
// and filtered as the library bus announces, one row per book with its cover,
// title, author and build status. Selecting a row opens the book; rows carry
// a context menu and take dropped files; folders dropped on the column become
// books; the bottom bar adds and removes books and shows the build queue.
// Everything that leaves the column goes through its LibrarySidebarActions.

#include "library/LibraryBookSummary.h"
#include "library/LibrarySortOrder.h"
#include "library/LibrarySourcesFilter.h"
#include "library/LibraryStoreBackend.h"
#include "platform/Async.h"
#include "ui/library/columns/LibraryBookMenu.h"
#include "ui/library/columns/LibraryBookRow.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/library/columns/LibraryQueueSlot.h"
#include "ui/library/columns/LibrarySidebarActions.h"

#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class LibraryQueueFeed;
struct LibraryQueueSnapshot;
class LibraryStore;
class QLabel;
class QListView;
class QMenu;
class QMimeData;
class QStackedWidget;
class QToolButton;
class ThumbLoader;

// Why files dropped on a row are not taken.
enum class LibraryRowDropRefusal { busy, importing, needsAttention, building };

// What the column asks of the rest of the application. Every field may be
// left empty: a missing flow disables what would call it.
struct LibraryBooksColumnHooks {
    std::function<bool()> isImporting;
    // An exclusive library operation runs (adopting a build, adding books, reverting).
    std::function<bool()> hasExclusiveOperation;
    // The Add Books presenter: idle, claimed by a drop, handed the dropped URLs.
    std::function<bool()> addBooksIdle;
    std::function<void()> claimAddBooks;
    std::function<void(QList<QUrl>)> prepareAddBooks;
    // A drop of files on a row is still being handled.
    std::function<bool()> rowDropInFlight;
    // Tells why a row drop was refused (default: the beep).
    std::function<void(LibraryRowDropRefusal, const QString& title)> presentRowDropRefusal;
    // Queues the book with its own settings; false when that failed.
    std::function<AsyncTask<bool>(QUuid)> enqueueBook;
    std::function<void(const LibraryBookSummary&)> locateMissingFiles;
    std::function<void(const LibraryBookSummary&)> revertToImport;
    // Opens or raises the Build Queue window.
    std::function<void()> showQueueWindow;
    std::function<void()> beep;
    // The removal question; true when confirmed (default: a modal alert).
    std::function<bool(const LibraryBookMenu::RemovalTexts&)> confirmRemoval;
    // The application's Reduce Motion preference: badge changes are not animated.
    std::function<bool()> reduceMotion;
    // The export window (default: the top-level widget named "export.window").
    std::function<QWidget*()> exportWindow;
};

class LibraryBooksColumn : public QWidget {
    Q_OBJECT
public:
    enum class ListArea { empty, noMatch, list };
    // From this many books on, the list is filtered and sorted on a thread of
    // its own, and the rows keep what they show until it comes back.
    static constexpr size_t backgroundSortBooks = 2000;

    struct Services {
        LibraryStore* store = nullptr;
        // None: no book is queued or building.
        LibraryQueueFeed* queue = nullptr;
        // None: the shared loader.
        ThumbLoader* thumbnails = nullptr;
        // None: the application's user-defaults store.
        QSettings* settings = nullptr;
    };

    LibraryBooksColumn(Services services, LibrarySidebarActions actions, LibraryBooksColumnHooks hooks,
                       QWidget* parent = nullptr);
    ~LibraryBooksColumn() override;

    // True when the focused widget of `window` lies inside the widget named
    // "tolvane.library.sidebarHost" (the host the library window gives the column).
    static bool containsFocus(const QWidget* window);
    static constexpr const char* sidebarHostName = "tolvane.library.sidebarHost";

    // Dropped items' local file URLs, in item order; others are skipped.
    static QList<QUrl> loadDroppedFileURLs(const QMimeData* mime);

    // ---- state
    std::vector<LibraryBookSummary> visibleBooks() const;
    const QString& searchText() const { return m_searchText; }
    LibrarySortOrder sortOrder() const { return m_sortOrder; }
    const LibrarySourcesFilter& sourcesFilter() const { return m_sourcesFilter; }
    const std::optional<QUuid>& pendingSelection() const { return m_pendingSelection; }
    const std::optional<QUuid>& rowDropTarget() const { return m_rowDropTarget; }
    ListArea listArea() const;
    QString noMatchText() const;
    // The book the list shows as selected.
    std::optional<QUuid> selection() const;
    // The list is being filtered and sorted on the sorting thread.
    bool isSorting() const { return m_sorting; }

    // ---- user actions (as the widgets call them)
    void selectBook(const QUuid& id);
    std::vector<LibraryBookMenu::Entry> menuEntries(const LibraryBookSummary& summary) const;
    QMenu* makeContextMenu(const LibraryBookSummary& summary, QWidget* parent);
    void triggerMenuItem(const LibraryBookSummary& summary, LibraryBookMenu::Item item);
    // Sets the removal target and asks; a confirmed removal goes to `remove`.
    void requestRemoval(const LibraryBookSummary& summary);
    void removeActiveBook();
    void addBooks();
    void openBuildQueue();
    // Drops; true when the drop was taken.
    bool acceptColumnDrop(const QMimeData* mime);
    bool acceptRowDrop(const LibraryBookSummary& summary, const QMimeData* mime);

    // ---- parts
    QListView* list() const { return m_list; }
    LibraryBooksModel* model() const { return m_model; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* removeButton() const { return m_removeButton; }
    LibraryQueueSlotButton* queueSlot() const { return m_slot; }
    QWidget* queueSlotPlaceholder() const { return m_slotPlaceholder; }

public slots:
    // The importer started or finished.
    void refreshImporting();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* makeEmptyState();
    QWidget* makeBottomBar();
    void refresh();
    // Shows the list area that fits the rows, the selection and the bar.
    void refreshArea();
    // The store's books changed: when only a few of them did and the listed
    // books are known, only their rows are updated, moved, added or removed
    // (true); else nothing is done (false).
    bool placeChangedBooks();
    LibraryBookRowInputs rowInputs(const LibraryBookSummary& summary) const;
    // Filters and sorts the store's books on the sorting thread; the list
    // follows once they come back, unless the books or the inputs changed
    // meanwhile (another round starts then).
    void startSorting();
    void refreshQueueMarks();
    // The reachability changed and the listed books stay: only rows change.
    void refreshReachability();
    // The open book changed: only the selection and the bar follow.
    void refreshActiveBook();
    // The list's name for a screen reader, in the interface language.
    void nameList();
    void refreshBar();
    void showSelection();
    void listSelectionChanged();
    void handleRevealAdded(const QVariant& ids);
    void libraryCountMayHaveChanged();
    void setRowDropTarget(const std::optional<QUuid>& id);
    void setDropTargeted(bool targeted);
    void startActivation(const QUuid& id, bool beepOnFailure);
    std::optional<LibraryBookSummary> summaryAt(const QPoint& listViewportPos) const;
    bool isImporting() const;
    void beep() const;
    const LibraryQueueSnapshot& queue() const;

    Services m_services;
    QPointer<LibraryStore> m_store;
    QPointer<LibraryQueueFeed> m_queue;
    LibrarySidebarActions m_actions;
    LibraryBooksColumnHooks m_hooks;
    mutable std::optional<QSettings> m_ownSettings;

    QString m_searchText;
    LibrarySortOrder m_sortOrder = LibrarySortOrder::recentlyEdited;
    // The listed books as last filtered and sorted, and what they were made
    // from: they are made again only when the store's books or reachability
    // changed (`m_visibleStale`) or the search, filter or order differ.
    struct VisibleInputs {
        QString search;
        LibrarySourcesFilter filter;
        LibrarySortOrder order = LibrarySortOrder::recentlyEdited;
        bool operator==(const VisibleInputs& other) const = default;
    };
    VisibleInputs visibleInputs() const { return {m_searchText, m_sourcesFilter, m_sortOrder}; }
    bool visibleIsCurrent() const { return !m_visibleStale && m_visibleFrom == visibleInputs(); }
    // The positions in `all` of the books `inputs` list, in their order.
    static std::vector<size_t> listedPositions(const std::vector<LibraryBookSummary>& all,
                                               const QHash<QUuid, SourceReachability::Status>& reachability,
                                               const VisibleInputs& inputs);
    // The books of `all` that `inputs` list, in their order.
    static std::vector<LibraryBookSummary> listed(const std::vector<LibraryBookSummary>& all,
                                                  const QHash<QUuid, SourceReachability::Status>& reachability,
                                                  const VisibleInputs& inputs);
    // The rows of the books of `all` that `inputs` list; any thread.
    static LibraryBooksModel::PreparedRows listedRows(const std::vector<LibraryBookSummary>& all,
                                                      const QHash<QUuid, SourceReachability::Status>& reachability,
                                                      const VisibleInputs& inputs, const LibraryQueueSnapshot& queue);
    static LibraryBookRowInputs rowFor(const LibraryBookSummary& summary,
                                       const QHash<QUuid, SourceReachability::Status>& reachability,
                                       const LibraryQueueSnapshot& queue);
    std::optional<VisibleInputs> m_visibleFrom;
    bool m_visibleStale = true;
    // The store's count of changes when the model's rows were listed: the
    // store tells which books changed since.
    std::optional<quint64> m_listedRevision;
    // Counts the changes of the store's books that make the list stale.
    quint64 m_booksRevision = 0;
    bool m_sorting = false;
    LibrarySourcesFilter m_sourcesFilter;
    std::optional<QUuid> m_pendingSelection;
    std::optional<LibraryBookSummary> m_removalTarget;
    bool m_dropTargeted = false;
    std::optional<QUuid> m_rowDropTarget;
    size_t m_bookCount = 0;

    LibraryBooksModel* m_model = nullptr;
    QStackedWidget* m_area = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_noMatch = nullptr;
    QWidget* m_dropOutline = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    LibraryQueueSlotButton* m_slot = nullptr;
    QWidget* m_slotPlaceholder = nullptr;
    bool m_syncing = false;
};
