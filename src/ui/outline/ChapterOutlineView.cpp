/*
 * Shows the two-level chapter outline and keeps it in step with the store, the view model and the
 * player. Signals from those three queue a single refresh(), which reloads the model and then
 * brings expansion, selection and scroll position up to date, in that order. User input runs the
 * other way: a new selection is written to the view model, a drop becomes an undoable command on
 * the store, and the result returns through a later refresh. selectionSyncState keeps the two
 * directions apart, so a selection set by refresh() is not reported back as the user's. Rows are
 * named by model index or by a flat number that counts the rows of expanded chapters, and such a
 * number holds only until expansion or the chapter list changes.
 */
#include "ui/outline/ChapterOutlineView.h"

#include "book/BookEditHooks.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/ChapterArtworkActions.h"
#include "book/ChapterEditCommands.h"
#include "book/PlayerStore.h"
#include "import/tags/ChapterArtworkNormalizer.h"
#include "model/AppSettingsService.h"
#include "ui/components/FocusChain.h"
#include "ui/components/FocusRing.h"
#include "platform/Localization.h"
#include "ui/outline/ChapterOutlineDelegate.h"
#include "ui/outline/ChapterOutlineModel.h"
#include "ui/outline/LibraryFocusNotices.h"
#include "ui/outline/OutlineEditingStateManager.h"
#include "ui/outline/RevealInFileManager.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace outline_view_detail {

// Reasons handed to callbackSuppressed while the view changes its own selection or playing rows:
// refresh() uses the first two, afterReset() the third.
constexpr const char* reasonPlaying = "Reloading playing state";
constexpr const char* reasonSync = "Syncing selection to ViewModel";
constexpr const char* reasonCleared = "Clearing selection after deleting all bookmarks";

} // namespace outline_view_detail



// One set of hooks for the whole process, made at the first call. The view's constructor reads
// publish through installOutlineCallbacks(), so a receiver has to be set before the view is built
// to get its callbacks.
OutlineCallbackHooks& OutlineCallbackHooks::shared()
{
    static OutlineCallbackHooks hooks;
    return hooks;
}

ChapterOutlineView::ChapterOutlineView(ChapterOutlineServices services, QWidget* parent)
    : QTreeView(parent), m_services(std::move(services))
{
    // The store and the view model are required and used without a check from here on. The player
    // store, the settings and the undo manager may be missing and are tested where they are used.
    Q_ASSERT(m_services.store && m_services.viewModel);
    setObjectName(QStringLiteral("ChapterOutline"));
    m_model = new ChapterOutlineModel(this);
    // The model has to ask the view, because whether a chapter row counts as playing depends on
    // its expansion, which the model does not hold.
    m_model->setPlayingRowTest([this](const QModelIndex& index) { return isRowPlaying(index); });
    // The main window's central list, named for a screen reader.
    const auto name = [this] { setAccessibleName(Localization::text("command.menu.chapters", "Chapters")); };
    name();
    connect(&Localization::shared(), &Localization::languageChanged, this, name);
    m_delegate = new ChapterOutlineDelegate(this);
    m_editing = std::make_unique<OutlineEditingStateManager>(this, m_services.viewModel);
    // setModel gives the view a new selection model, so the connection to selectionModel() further
    // down has to come after this line.
    setModel(m_model);
    setItemDelegate(m_delegate);
    // Runs on whole reloads only: rows updated in place neither raise the count nor make the
    // delegate try failed covers again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        ++m_resetCount;
        m_delegate->forgetUnreadableCovers();
    });

    setHeaderHidden(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt opens no editor by itself; beginInlineRename() is the way in, and the edit() override
    // checks it.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click on a chapter's title starts a rename, so it must not fold or unfold the
    // chapter as well.
    setExpandsOnDoubleClick(false);
    // Lets the tree view measure one row and use that height for the others, which matters with
    // thousands of tracks. It holds only while the delegate gives each row the same height.
    setUniformRowHeights(true);
    // Makes the scroll bar's value a pixel offset. visibleDocumentRect(), documentRect() and
    // scrollDocumentTo() do their sums in pixels and would be wrong with per-item scrolling.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAllColumnsShowFocus(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Qt's own indicator is off because setDropIndicator() and paintEvent() draw one that follows
    // the retargeted drop position.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Without this the last section, the duration, would take the spare width in spite of its
    // Fixed mode; the name column is the one that stretches.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(ChapterOutlineModel::NameColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(ChapterOutlineModel::DurationColumn, QHeaderView::Fixed);
    header()->setSectionsMovable(false);
    header()->resizeSection(ChapterOutlineModel::DurationColumn, durationColumnWidth);
    header()->setMinimumSectionSize(durationColumnWidth);

    // Held in a replaceable function so that the source of a drop can be supplied from outside;
    // acceptedDragKind() refuses a drag whose source is not this view.
    dragSourceOf = [](const QDropEvent* event) { return event->source(); };

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { onSelectionChanged(); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { onExpansionChanged(i, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { onExpansionChanged(i, false); });

    BookmarksStore* store = m_services.store.get();
    connect(store, &BookmarksStore::bookmarksChanged, this, [this] { scheduleRefresh(); });
    connect(m_services.viewModel, &BookmarksViewModel::selectionChanged, this, [this] { scheduleRefresh(); });
    connect(m_services.viewModel, &BookmarksViewModel::trackSelectionChanged, this, [this] { scheduleRefresh(); });
    if (PlayerStore* player = m_services.playerStore.get())
        connect(player, &PlayerStore::playingStateChanged, this, [this] { scheduleRefresh(); });
    connect(&LibraryFocusNotices::shared(), &LibraryFocusNotices::focusChapters, this,
            [this] { takeFocusFromLibrarySidebar(); });

    // The filter sits on the application, not on this view, so that Alt is noticed while another
    // widget has the focus.
    qApp->installEventFilter(this);
    installOutlineCallbacks();
    // Called directly instead of queued, so the rows are already there when the constructor
    // returns.
    refresh();
}

// Takes back what reaches beyond the view itself: the application-wide filter, the monitoring of a
// running edit and the published callbacks.
ChapterOutlineView::~ChapterOutlineView()
{
    qApp->removeEventFilter(this);
    m_editing->stopMonitoring();
    removeOutlineCallbacks();
}

// Settings passed in with the services win over the application's shared ones.
QSettings& ChapterOutlineView::settings() const
{
    return m_services.settings ? *m_services.settings : AppSettingsService::shared().defaults();
}

// Read afresh at each call, so a changed setting counts from the next key press or inset without
// any notification.
bool ChapterOutlineView::libraryMode() const
{
    return settings().value(QStringLiteral("library.enabled"), false).toBool();
}

// Outside library mode the call changes nothing, not even the stored inset. The inset is stored
// before the margins are compared because updateGeometries() reads it to put the margin back.
void ChapterOutlineView::setTopInset(int inset)
{
    if (!libraryMode())
        return;
    m_topInset = inset;
    if (viewportMargins().top() == inset)
        return;
    setViewportMargins(0, inset, 0, 0);
    // A new inset starts the list at its top, so the first row stands directly below the inset.
    verticalScrollBar()->setValue(0);
}

// Setting the margins can lay the view out again and lead back here; comparing with the present
// margin first is what ends that loop.
void ChapterOutlineView::updateGeometries()
{
    QTreeView::updateGeometries();
    // The tree view sets the top margin to its (hidden) header's height; the inset stays.
    if (m_topInset > 0 && viewportMargins().top() != m_topInset)
        setViewportMargins(0, m_topInset, 0, 0);
}

// ------------------------------------------------------------------ rows

QList<QModelIndex> ChapterOutlineView::visibleRows() const
{
    // "Visible" means not hidden in a collapsed chapter, whether or not the row is scrolled into
    // view. An entry's position is its flat row number: chapter A expanded with two tracks,
    // followed by chapter B, gives A, A1, A2, B as rows 0 to 3.
    QList<QModelIndex> rows;
    const int chapters = m_model->rowCount();
    rows.reserve(chapters);
    for (int c = 0; c < chapters; ++c) {
        const QModelIndex chapter = m_model->index(c, 0);
        rows.append(chapter);
        if (isExpanded(chapter))
            for (int t = 0; t < m_model->rowCount(chapter); ++t)
                rows.append(m_model->index(t, 0, chapter));
    }
    return rows;
}

// The inverse of indexOfRow(), for an index in either column. With A expanded and holding two
// tracks, and B expanded after it, B's track 1 gives 3 for A's rows, plus 1 for B itself, plus 1,
// so row 5. An invalid index, one of another model, or a track in a collapsed chapter gives -1.
int ChapterOutlineView::rowOfIndex(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != m_model)
        return -1;
    const QModelIndex parent = index.parent();
    const int chapter = parent.isValid() ? parent.row() : index.row();
    if (parent.isValid() && !isExpanded(parent))
        return -1;
    int row = 0;
    for (int c = 0; c < chapter; ++c) {
        const QModelIndex ci = m_model->index(c, 0);
        row += 1 + (isExpanded(ci) ? m_model->rowCount(ci) : 0);
    }
    return parent.isValid() ? row + 1 + index.row() : row;
}

// Counts down through the chapters without building the whole list. For row 5, with A expanded
// holding two tracks and B expanded holding three: A takes one (4 left) and its tracks two (2
// left), B takes one (1 left), and 1 is below 3, so it is B's track 1. A negative number, or one
// past the end, gives an invalid index.
QModelIndex ChapterOutlineView::indexOfRow(int row) const
{
    if (row < 0)
        return {};
    for (int c = 0; c < m_model->rowCount(); ++c) {
        const QModelIndex ci = m_model->index(c, 0);
        if (row == 0)
            return ci;
        --row;
        if (isExpanded(ci)) {
            const int tracks = m_model->rowCount(ci);
            if (row < tracks)
                return m_model->index(row, 0, ci);
            row -= tracks;
        }
    }
    return {};
}

QHash<QPair<int, int>, bool> ChapterOutlineView::wholeSelectedRows() const
{
    // Read from the selection's ranges in one pass: the selection model's own
    // row questions walk every range for each row asked about.
    const quint32 everyColumn = (1u << m_model->columnCount()) - 1;
    // Keyed by (chapter, track), or (chapter, -1) for a chapter's own row. With two columns the
    // full mask is 3: a range over column 0 adds 1, one over column 1 adds 2, and a row counts as
    // selected once its ranges together reach 3.
    QHash<QPair<int, int>, quint32> columns;
    const QItemSelection selection = selectionModel()->selection();
    // An upper bound for the reserve: a row covered by two ranges is counted twice here but takes
    // one entry in the table.
    qsizetype selectedRowCount = 0;
    for (const QItemSelectionRange& range : selection)
        selectedRowCount += range.isValid() ? range.height() : 0;
    columns.reserve(selectedRowCount);
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != m_model)
            continue;
        const QModelIndex parent = range.parent();
        quint32 bits = 0;
        // The limit of 32 keeps the shift within the width of the mask. The bits are the same for
        // each row of the range, so they are worked out once.
        for (int c = std::max(range.left(), 0); c <= range.right() && c < 32; ++c)
            bits |= 1u << c;
        for (int r = range.top(); r <= range.bottom(); ++r)
            columns[parent.isValid() ? qMakePair(parent.row(), r) : qMakePair(r, -1)] |= bits;
    }
    QHash<QPair<int, int>, bool> whole;
    whole.reserve(columns.size());
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        if ((*it & everyColumn) == everyColumn)
            whole.insert(it.key(), true);
    return whole;
}

// Selected tracks inside a collapsed chapter have no flat row and are left out, so the result can
// be shorter than wholeSelectedRows(). An empty selection is answered without listing the rows.
QList<int> ChapterOutlineView::selectedRows() const
{
    const QHash<QPair<int, int>, bool> whole = wholeSelectedRows();
    return whole.isEmpty() ? QList<int>() : selectedRows(whole, visibleRows());
}

// `all` has to come from visibleRows() with the expansion unchanged since, as the result holds
// positions in it. Walking it in order makes the result ascending, which callers use when they
// take first() and last().
QList<int> ChapterOutlineView::selectedRows(const QHash<QPair<int, int>, bool>& whole,
                                            const QList<QModelIndex>& all) const
{
    QList<int> rows;
    if (whole.isEmpty())
        return rows;
    for (int r = 0; r < all.size(); ++r) {
        const QModelIndex parent = all[r].parent();
        if (whole.contains(parent.isValid() ? qMakePair(parent.row(), all[r].row()) : qMakePair(all[r].row(), -1)))
            rows.append(r);
    }
    return rows;
}

void ChapterOutlineView::selectRows(const QList<int>& rows)
{
    selectRows(rows, visibleRows());
}

// Replaces the selection with these rows; an empty list clears it. The rows may come unsorted,
// repeated or out of range, but `all` must match the present expansion.
void ChapterOutlineView::selectRows(const QList<int>& rows, const QList<QModelIndex>& all)
{
    QList<int> sorted;
    sorted.reserve(rows.size());
    for (int r : rows)
        if (r >= 0 && r < all.size())
            sorted.append(r);
    // refresh() passes rows that are already in order, so the usual case costs one pass and no
    // sort.
    if (!std::is_sorted(sorted.begin(), sorted.end()))
        std::sort(sorted.begin(), sorted.end());
    // unique() removes only neighbouring repeats, so it needs the sorted list. A repeat left in
    // would also break the "previous + 1" test that joins runs.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // One range per run of neighbouring rows under one parent: thousands of
    // one-row ranges make every later selection question slow.
    QItemSelection selection;
    // Example: A expanded with two tracks, then B and C, and rows 0, 1, 2, 4 wanted. Row 0 stands
    // alone because row 1 has another parent, rows 1 and 2 join under A, and row 4 stands alone
    // because row 3 is missing: three ranges.
    for (qsizetype k = 0; k < sorted.size();) {
        const QModelIndex first = all[sorted[k]];
        qsizetype end = k + 1;
        while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1
               && all[sorted[end]].parent() == first.parent()
               && all[sorted[end]].row() == all[sorted[end - 1]].row() + 1)
            ++end;
        const QModelIndex last = all[sorted[end - 1]];
        // The range reaches to the duration column, since wholeSelectedRows() counts a row only
        // when each of its columns is selected.
        selection.append(QItemSelectionRange(first, last.siblingAtColumn(ChapterOutlineModel::DurationColumn)));
        k = end;
    }
    // One select() call for all the ranges sends at most one selectionChanged, so
    // onSelectionChanged() never sees a half-built selection.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

OutlineSelection ChapterOutlineView::outlineSelection() const
{
    return outlineSelection(wholeSelectedRows());
}

// Works from chapter and track positions instead of flat rows, so selected tracks in a collapsed
// chapter are included, unlike in selectedRows().
OutlineSelection ChapterOutlineView::outlineSelection(const QHash<QPair<int, int>, bool>& whole) const
{
    OutlineSelection s;
    s.chapters.reserve(whole.size());
    for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
        const auto [chapter, track] = it.key();
        const QModelIndex i = track < 0 ? m_model->index(chapter, 0) : m_model->index(track, 0, m_model->index(chapter, 0));
        if (const Bookmark* b = m_model->chapterAt(i))
            s.chapters.insert(b->id);
        else if (const Track* t = m_model->trackAt(i))
            s.tracks.insert(t->id());
    }
    return s;
}

// Prefers the current row, which may hold the focus without being selected and is then passed
// over. Otherwise it takes the lowest selected row in the list. The result is -1 when no visible
// row is selected.
int ChapterOutlineView::selectedRow() const
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), current.parent())) {
        const int row = rowOfIndex(current.siblingAtColumn(0));
        if (row >= 0)
            return row;
    }
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.last();
}

bool ChapterOutlineView::rowIsTrack(int row) const
{
    return m_model->isTrack(indexOfRow(row));
}

// ------------------------------------------------------------------ refresh

void ChapterOutlineView::scheduleRefresh()
{
    // A burst of signals, such as a chapter selection and a track selection changing together,
    // ends in one refresh.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // Runs when control is back in the event loop, after the code that sent the signal has
    // finished its change.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

// Passes the store's present list to the model each time. In-place updates keep the tree's
// expansion, so afterReset() is needed only when the model was reset.
void ChapterOutlineView::reloadRows()
{
    // Whole reload only when the fingerprint changed; other changes update rows.
    if (m_model->setBookmarks(m_services.store->bookmarks()) == ChapterOutlineModel::Update::reset)
        afterReset();
}

// Rows are brought up to date at once, for callers that read them next; selection, playing marks
// and scrolling follow in the queued refresh.
void ChapterOutlineView::reloadData()
{
    reloadRows();
    scheduleRefresh();
}

// The order matters. Rows come first because later steps look up ids in the model, and expansion
// comes before the selection because flat row numbers depend on it. Scrolling comes last, when the
// rows to be shown are known.
void ChapterOutlineView::refresh()
{
    // Cleared before the work, so that a change signalled while this runs queues another refresh
    // instead of being lost.
    m_refreshQueued = false;
    BookmarksViewModel* vm = m_services.viewModel;

    reloadRows();
    // Focused before its rows came (a start with files): the ring goes on
    // the first row once there is one.
    if (hasFocus() && !currentIndex().isValid() && m_model->rowCount() > 0) {
        // NoUpdate moves the focus row without selecting it; selecting here would tell the view
        // model of a choice the user did not make.
        selectionModel()->setCurrentIndex(indexOfRow(0), QItemSelectionModel::NoUpdate);
        FocusChain::markFocus(window());
    }
    // An entered title is shown until the outline has it from the store.
    for (auto it = m_enteredTitles.begin(); it != m_enteredTitles.end();) {
        // An entry goes when its chapter no longer exists or carries the entered title. erase()
        // returns the next entry, so the iterator advances exactly once either way.
        const Bookmark* chapter = m_model->chapterAt(m_model->indexForId(it.key()));
        it = !chapter || chapter->title == it.value() ? m_enteredTitles.erase(it) : std::next(it);
    }

    // Playing state: the old and the new playing rows, found by id now.
    if (PlayerStore* player = m_services.playerStore.get()) {
        const PlayingState state = player->playingState();
        const std::optional<QUuid> currentTrack = player->currentTrackID();
        if (state != m_lastPlayingState || currentTrack != m_lastCurrentTrackID) {
            selectionSyncState = SelectionSyncState::callbackSuppressed(QString::fromLatin1(outline_view_detail::reasonPlaying));
            // Two rows can need repainting: the one that loses the mark and the one that gains it.
            // When the same item goes on playing in another state, its id is listed once.
            QList<QUuid> ids;
            if (m_lastPlayingState.item)
                ids.append(m_lastPlayingState.item->id);
            if (state.item && !ids.contains(state.item->id))
                ids.append(state.item->id);
            for (const QUuid& id : ids)
                m_model->notifyRowChanged(id);
            viewport()->update(); // the tracks of an expanded playing chapter
            selectionSyncState = SelectionSyncState::idle();
            m_lastPlayingState = state;
            m_lastCurrentTrackID = currentTrack;
        }
    }

    const QSet<QUuid> selection = vm->selection();
    const QSet<QUuid> trackSelection = vm->trackSelection();
    // Chapters are opened only when the track selection has changed. Otherwise a chapter the user
    // collapses over a selected track would spring open again at the next refresh.
    if (trackSelection != m_lastExpandedTrackSelection) {
        expandChaptersHoldingSelectedTracks(trackSelection);
        m_lastExpandedTrackSelection = trackSelection;
    }

    // The rows of the view model's selection, looked up by id at this moment
    // (with nothing selected there is nothing to look up: a book of thousands
    // of files is refreshed often while its files' facts come in).
    QList<QModelIndex> rows;
    QList<int> desired;
    // Read after the reload and the expansion above, since a reset drops the selection and moves
    // positions.
    const QHash<QPair<int, int>, bool> whole = wholeSelectedRows();
    const bool anyWanted = !selection.isEmpty() || !trackSelection.isEmpty();
    if (anyWanted || !whole.isEmpty())
        rows = visibleRows();
    // In row order, so the rows come sorted: one pass over the rows asks the
    // selection about each, with no table of every row made to ask it.
    if (anyWanted)
        for (int r = 0; r < rows.size(); ++r) {
            const QUuid id = m_model->idAt(rows[r]);
            if (selection.contains(id) || trackSelection.contains(id))
                desired.append(r);
        }

    // The selected rows as flat numbers, to compare with `desired`, which is built on the same
    // `rows` list.
    const QList<int> held = selectedRows(whole, rows);
    // Both wholly on screen (each row one chapter or file): the rows answer.
    const bool rowsAnswer = held.size() == whole.size() && desired.size() == selection.size() + trackSelection.size();
    // Equal counts mean that each selected item has a visible row, so comparing row numbers is
    // enough. A selected track in a collapsed chapter gives one entry in `whole` and none in
    // `held`; the ids themselves are then compared.
    if (rowsAnswer ? shouldApplyViewModelRows(held, desired, isDragInProgress)
                   : shouldApplyViewModelSelection(outlineSelection(whole), {selection, trackSelection}, held, desired,
                                                   isDragInProgress)) {
        // Makes onSelectionChanged() return early, so the selection just read from the view model
        // is not written back to it.
        selectionSyncState = SelectionSyncState::callbackSuppressed(QString::fromLatin1(outline_view_detail::reasonSync));
        selectRows(desired, rows);
        // Arrow keys move from the current row, so it is placed on the first selected one, without
        // touching the selection.
        if (!desired.isEmpty())
            selectionModel()->setCurrentIndex(rows[desired.first()], QItemSelectionModel::NoUpdate);
        selectionSyncState = SelectionSyncState::idle();
    }

    ScrollState& scroll = ScrollState::shared();
    const double maxOffset = verticalScrollBar()->maximum();
    auto scrollTo = [this](const QPointF& p) { scrollDocumentTo(p.y()); };
    if (!desired.isEmpty()) {
        if (!isDragInProgress && window()) {
            QWidget* focus = QApplication::focusWidget();
            // The title editor lies inside this view, so isAncestorOf() counts it as focus inside
            // and a running rename keeps its focus.
            const bool focusInside = focus && (focus == this || isAncestorOf(focus));
            if (!focusInside && window()->isActiveWindow())
                setFocus(Qt::OtherFocusReason);
        }
        // A remembered scroll position wins over following the selection. The snapshot is still
        // recorded, or the next refresh would take this selection for a new one and scroll away
        // again.
        if (scroll.pendingScrollRestoration) {
            scroll.restorePendingScroll(maxOffset, scrollTo);
            scroll.lastSelectionSnapshot = selection | trackSelection;
        } else {
            followSelection(selection | trackSelection, desired);
        }
    } else {
        // With nothing selected there is no row to follow, so only a remembered position can move
        // the list.
        scroll.restorePendingScroll(maxOffset, scrollTo);
    }
    emit refreshed();
}

// Reopens chapters by id, since a reset invalidates the indexes. While m_restoringExpansion is
// set, onExpansionChanged() leaves m_expandedIDs alone, so the set is not changed while it is
// being walked.
void ChapterOutlineView::afterReset()
{
    // The tree view forgets expansion on a reset; chapters the user opened stay open.
    m_restoringExpansion = true;
    for (const QUuid& id : std::as_const(m_expandedIDs)) {
        // Ids of chapters that no longer exist stay in the set and are skipped here; if a chapter
        // with the same id returns, it opens again.
        const QModelIndex index = m_model->indexForId(id);
        if (index.isValid() && m_model->isChapter(index))
            expand(index);
    }
    m_restoringExpansion = false;
    if (m_model->rowCount() == 0) {
        selectionSyncState = SelectionSyncState::callbackSuppressed(QString::fromLatin1(outline_view_detail::reasonCleared));
        selectionModel()->clearSelection();
        selectionSyncState = SelectionSyncState::idle();
    }
}

void ChapterOutlineView::followSelection(const QSet<QUuid>& snapshot, const QList<int>& desiredRows)
{
    ScrollState& scroll = ScrollState::shared();
    // The old snapshot is copied before it is replaced, and the new one is stored even when
    // nothing is scrolled, so a given change is judged only once.
    const QSet<QUuid> old = scroll.lastSelectionSnapshot;
    scroll.lastSelectionSnapshot = snapshot;
    if (!shouldFollowSelection(old, snapshot, scroll.isWithinRestorationWindow()) || desiredRows.isEmpty())
        return;
    const QRectF visible = visibleDocumentRect();
    // A position returned here is where the list goes back to. That scroll is queued, and the
    // selection is not followed this time, so the two do not compete.
    if (const auto back = scroll.checkForYReset(visible)) {
        QPointer<ChapterOutlineView> self(this);
        const double y = back->y();
        QTimer::singleShot(0, this, [self, y] {
            if (self)
                self->scrollDocumentTo(y);
        });
        return;
    }
    scroll.recordVisibleRect(visible);
    const int row = desiredRows.first();
    if (const auto target = scroll.scrollTarget(row, documentRect(indexOfRow(row)), visible))
        scrollDocumentTo(target->y());
    else
        scroll.lastScrolledToRow = -1;
}

// Document coordinates start at the top of the list, not of the viewport: with the scroll bar at
// 100 and a viewport 400 high, this covers y from 100 to 500.
QRectF ChapterOutlineView::visibleDocumentRect() const
{
    return QRectF(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
}

// visualRect() is relative to the viewport, so the scroll offset is added: a row drawn at y 20
// with the bar at 100 lies at 120. A row in a collapsed chapter has no rectangle and gives height
// 0.
QRectF ChapterOutlineView::documentRect(const QModelIndex& index) const
{
    const QRect r = visualRect(index);
    return QRectF(r).translated(0, verticalScrollBar()->value());
}

// Rounds to the nearest pixel; the scroll bar itself holds the value within its range.
void ChapterOutlineView::scrollDocumentTo(double y)
{
    verticalScrollBar()->setValue(int(std::lround(y)));
}

void ChapterOutlineView::scrollToSelection()
{
    ScrollState& scroll = ScrollState::shared();
    // Within the grace period the request is dropped unless markProgrammaticScroll was called
    // first. That mark is used up by the next line, so it lets one request through.
    if (scroll.isWithinGracePeriod() && !scroll.isProgrammaticScroll)
        return;
    scroll.isProgrammaticScroll = false;
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    const QRectF first = documentRect(indexOfRow(rows.first()));
    const QRectF last = documentRect(indexOfRow(rows.last()));
    const QRectF visible = visibleDocumentRect();
    auto visibleEnough = [&](const QRectF& r) {
        // The share of a row's height that lies in view: a row 26 high with 13 showing gives 0.5.
        // Testing the height first avoids a division by zero for rows without a rectangle.
        return r.height() > 0 && r.intersected(visible).height() / r.height() >= ScrollState::visibleEnough;
    };
    if (first.height() > 0 && last.height() > 0 && visibleEnough(first) && visibleEnough(last))
        return;
    const double span = last.bottom() - first.top();
    if (span <= visible.height()) {
        // Centres the block from the first to the last selected row. With the block from 1000 to
        // 1100 and a view 400 high, the target is 1000 + 50 - 200 = 850, kept between 0 and the
        // bar's maximum.
        const double target = std::max(0.0, first.top() + span / 2 - visible.height() / 2);
        scrollDocumentTo(std::min(target, double(verticalScrollBar()->maximum())));
    } else {
        // A block taller than the view cannot be centred usefully, so its first row goes to the
        // top.
        scrollTo(indexOfRow(rows.first()), QAbstractItemView::PositionAtTop);
    }
}

void ChapterOutlineView::captureScrollPosition()
{
    ScrollState::shared().captureScrollPosition(QPointF(0, verticalScrollBar()->value()));
}

// Only opens chapters and never closes one. Each expand() reaches onExpansionChanged(), so
// chapters opened here are remembered like those the user opens.
void ChapterOutlineView::expandChaptersHoldingSelectedTracks(const QSet<QUuid>& trackIDs)
{
    if (trackIDs.isEmpty())
        return;
    for (int c = 0; c < m_model->rowCount(); ++c) {
        const QModelIndex chapter = m_model->index(c, 0);
        const Bookmark* b = m_model->chapterAt(chapter);
        const bool holds = std::any_of(b->tracks.cbegin(), b->tracks.cend(),
                                       [&](const Track& t) { return trackIDs.contains(t.id()); });
        if (holds && !isExpanded(chapter))
            expand(chapter);
    }
}

// Keeps two records: m_expandedIDs, from which afterReset() restores, and the store's set of
// expanded chapters. Tracks give no chapter here and are ignored.
void ChapterOutlineView::onExpansionChanged(const QModelIndex& index, bool expanded)
{
    const Bookmark* chapter = m_model->chapterAt(index);
    if (!chapter)
        return;
    const QUuid id = chapter->id;
    if (!m_restoringExpansion) {
        if (expanded)
            m_expandedIDs.insert(id);
        else
            m_expandedIDs.remove(id);
    }
    QSet<QUuid> ids = m_services.store->expanded();
    // Writes to the store only when its set would really change, so restoring many chapters after
    // a reset does not write back what is already there.
    if (expanded ? !ids.contains(id) : ids.contains(id)) {
        if (expanded)
            ids.insert(id);
        else
            ids.remove(id);
        m_services.store->setExpanded(ids);
    }
    // isRowPlaying() depends on expansion, so opening or closing a playing chapter changes what
    // its duration cell shows.
    update(index.siblingAtColumn(ChapterOutlineModel::DurationColumn));
}

// ------------------------------------------------------------------ selection hand-over

void ChapterOutlineView::onSelectionChanged()
{
    // Selections made by refresh() or afterReset() run under a suppressed state and stop here;
    // passing them on would feed the view model its own selection again.
    if (!selectionSyncState.acceptsUserSelection())
        return;
    ScrollState& scroll = ScrollState::shared();
    if (selectionSyncState.kind != SelectionSyncState::Kind::userInitiated)
        selectionSyncState = SelectionSyncState::userInitiated(scroll.now());
    scroll.noteUserSelection();
    const OutlineSelection s = outlineSelection();
    // Each of these setters can signal a change, but the view answers with scheduleRefresh(), so
    // the refresh runs after both halves of the selection are stored.
    m_services.viewModel->setSelection(s.chapters);
    m_services.viewModel->setTrackSelection(s.tracks);
    const QList<int> rows = selectedRows();
    lastAnchorRow = rows.isEmpty() ? -1 : rows.first();
    selectionSyncState = SelectionSyncState::idle();
}

// Unlike onSelectionChanged(), this writes whatever selectionSyncState says, and it touches
// neither the scroll state nor lastAnchorRow.
void ChapterOutlineView::syncSelectionToViewModel()
{
    const OutlineSelection s = outlineSelection();
    m_services.viewModel->setSelection(s.chapters);
    m_services.viewModel->setTrackSelection(s.tracks);
}

// ------------------------------------------------------------------ playing flags

bool ChapterOutlineView::isRowPlaying(const QModelIndex& index) const
{
    PlayerStore* player = m_services.playerStore.get();
    if (!player)
        return false;
    const PlayingState& state = player->playingState();
    if (!state.isPlaying)
        return false;
    // Both columns are answered from the name column, so the two cells of a row always agree.
    const QModelIndex name = index.siblingAtColumn(ChapterOutlineModel::NameColumn);
    // A collapsed chapter stands in for its playing track. Once it is open the track's own row
    // carries the mark, so the two are not marked together.
    if (const Bookmark* chapter = m_model->chapterAt(name))
        return !isExpanded(name) && state.playingBookmarkID() == chapter->id;
    if (const Track* track = m_model->trackAt(name)) {
        const std::optional<QUuid> current = player->currentTrackID();
        const Bookmark* parent = m_model->chapterAt(name.parent());
        // The track's chapter has to be the playing one as well; a matching track id alone is not
        // enough.
        const std::optional<QUuid> parentID = parent ? std::optional(parent->id) : std::nullopt;
        return current && *current == track->id() && state.playingBookmarkID() == parentID;
    }
    return false;
}

// The application-wide filter can call this for many key events in a row, so an unchanged state
// returns before it costs a repaint.
void ChapterOutlineView::setFilenamePeekActive(bool active)
{
    if (m_filenamePeek == active)
        return;
    m_filenamePeek = active;
    viewport()->update();
}

// ------------------------------------------------------------------ editing

void ChapterOutlineView::beginInlineRename()
{
    // With nothing selected, selectedRow() is -1 and the index is invalid, so neither that nor a
    // track starts a rename.
    const QModelIndex index = indexOfRow(selectedRow());
    if (!m_model->isChapter(index))
        return;
    allowEditingNextTime = true;
    QPointer<ChapterOutlineView> self(this);
    // A persistent index follows its chapter if rows move before the timer fires, and turns
    // invalid on a reset, which the lambda checks.
    const QPersistentModelIndex target(index);
    // The editor opens after the key press or double click that asked for it has been fully
    // handled, so that event cannot take the focus away from it.
    QTimer::singleShot(0, this, [self, target] {
        if (!self || !target.isValid())
            return;
        // Set again because an edit() call in between may have used up the permission given above.
        self->allowEditingNextTime = true;
        if (!self->edit(target, QAbstractItemView::AllEditTriggers, nullptr))
            return;
        if (QLineEdit* editor = self->m_delegate->currentEditor()) {
            editor->setFocus(Qt::OtherFocusReason);
            editor->selectAll();
        }
        // The row number is worked out now, not when the rename was asked for, as rows may have
        // shifted since.
        self->m_editing->startMonitoring(self->rowOfIndex(target));
    });
}

bool ChapterOutlineView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Only an explicit rename request opens the editor, once, on a chapter's title.
    if (trigger != QAbstractItemView::AllEditTriggers || !allowEditingNextTime)
        return false;
    if (!m_model->isChapter(index) || index.column() != ChapterOutlineModel::NameColumn)
        return false;
    // Used up before the editor opens, so each editor needs a new request.
    allowEditingNextTime = false;
    return QTreeView::edit(index, trigger, event);
}

// Both tests are needed: the state says that some editor is open, the delegate that it is a title
// editor which still exists.
bool ChapterOutlineView::isEditingTitle() const
{
    return state() == QAbstractItemView::EditingState && m_delegate->currentEditor();
}

void ChapterOutlineView::commitRunningEdit()
{
    QLineEdit* editor = m_delegate->currentEditor();
    if (!editor || state() != QAbstractItemView::EditingState)
        return;
    // The text is handed over before the editor is closed. NoHint closes it without moving on to
    // edit another row.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void ChapterOutlineView::finishInlineEdit(const QModelIndex& index, const QString& typed)
{
    const Bookmark* chapter = m_model->chapterAt(index.siblingAtColumn(0));
    // The chapter may have been removed while its title was being edited. There is nothing left to
    // rename then, so only the editing state is cleared.
    if (!chapter) {
        m_editing->stopMonitoring();
        m_editing->editingRow.reset();
        return;
    }
    const QString shown = m_editing->finishEdit(chapter->id, chapter->title, typed);
    if (shown != chapter->title) {
        // Covers the time between closing the editor and the store's change reaching the model.
        // Without it the old title would show for a moment; refresh() removes the entry once the
        // model has the new one.
        m_enteredTitles.insert(chapter->id, shown);
        update(index.siblingAtColumn(0));
        // Queued after the rename itself: a rename that did not happen shows the old title again.
        QPointer<ChapterOutlineView> self(this);
        // The id is copied because `chapter` points into the model's list, which may be replaced
        // before the timer fires.
        const QUuid id = chapter->id;
        QTimer::singleShot(0, this, [self, id, shown] {
            if (!self)
                return;
            const auto stored = self->m_services.store->bookmarkWithID(id);
            if (!stored || stored->title != shown) {
                self->m_enteredTitles.remove(id);
                self->viewport()->update();
            }
        });
    }
}

// An entered title that has not arrived yet wins over the model's own. Tracks have no such entry
// and show their display text.
QString ChapterOutlineView::shownTitle(const QModelIndex& index) const
{
    const QModelIndex name = index.siblingAtColumn(0);
    if (const Bookmark* chapter = m_model->chapterAt(name)) {
        const auto it = m_enteredTitles.constFind(chapter->id);
        return it != m_enteredTitles.cend() ? *it : chapter->title;
    }
    return name.data(Qt::DisplayRole).toString();
}

// ------------------------------------------------------------------ keys and mouse

bool ChapterOutlineView::keyGateOpen() const
{
    // The outline's window has to be the active one, with no modal dialog open and an object name
    // that is not in blockedWindowNames.
    QWidget* active = QApplication::activeWindow();
    if (!active || active != window())
        return false;
    if (QApplication::activeModalWidget())
        return false;
    const QString name = active->objectName();
    for (const char* blocked : blockedWindowNames)
        if (name == QLatin1String(blocked))
            return false;
    return true;
}

// Collects the state on which a key's meaning depends. event() and keyPressEvent() both build it
// here, so the two passes of one key press are judged by the same rules.
OutlineKeyContext ChapterOutlineView::keyContext(const QKeyEvent* event) const
{
    OutlineKeyContext c;
    c.gateOpen = keyGateOpen();
    c.editing = isEditingTitle();
    c.libraryMode = libraryMode();
    const QModelIndex selected = indexOfRow(selectedRow());
    c.hasSelectedRow = selected.isValid();
    c.selectedIsChapter = m_model->isChapter(selected);
    // A chapter without tracks never counts as expanded, even if the tree holds it open.
    c.selectedIsExpandedChapter = c.selectedIsChapter && m_model->rowCount(selected) > 0 && isExpanded(selected);
    c.selectedChapterCount = m_services.viewModel->selection().size();
    // The focused row can differ from the selected one, because several places move the current
    // index with NoUpdate.
    c.focusedIsChapter = m_model->isChapter(currentIndex().siblingAtColumn(0));
    c.autoRepeat = event->isAutoRepeat();
    return c;
}

bool ChapterOutlineView::event(QEvent* event)
{
    // The outline's own keys win over menu shortcuts while it has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const OutlineKeyAction action = outlineKeyAction(key->key(), key->modifiers(), keyContext(key));
        if (action != OutlineKeyAction::passThrough) {
            // Accepting a ShortcutOverride makes Qt send the key as an ordinary key press instead
            // of running a shortcut. Nothing is carried out here; keyPressEvent() works out the
            // action again and runs it.
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void ChapterOutlineView::keyPressEvent(QKeyEvent* event)
{
    const OutlineKeyAction action = outlineKeyAction(event->key(), event->modifiers(), keyContext(event));
    const bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    // Up and Down with no modifier but Shift go to selectFocusedRowFirst() before the tree view.
    // If it takes the key, the press ends here and the cursor does not move. The keypad flag is
    // tolerated because some platforms set it on ordinary arrow keys.
    if (action == OutlineKeyAction::passThrough && arrow
        && !(event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
        && FocusChain::selectFocusedRowFirst(this)) {
        event->accept();
        return;
    }
    if (action == OutlineKeyAction::passThrough) {
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
    runKeyAction(action);
}

void ChapterOutlineView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // After a click the press itself picks the current row, so only focus that came in another
    // way, such as by Tab, needs a starting row and the focus mark.
    if (event->reason() == Qt::MouseFocusReason)
        return;
    if (!currentIndex().isValid() && m_model->rowCount() > 0)
        selectionModel()->setCurrentIndex(indexOfRow(0), QItemSelectionModel::NoUpdate);
    FocusChain::markFocus(window());
}

void ChapterOutlineView::runKeyAction(OutlineKeyAction action)
{
    BookmarksViewModel* vm = m_services.viewModel;
    // Extending adds the next row to the selection and removes none; a plain move replaces the
    // selection. If selectFocusedRowFirst() takes the key, the cursor stays where it is.
    auto moveTo = [this](CursorAction cursor, bool extend) {
        if (FocusChain::selectFocusedRowFirst(this))
            return;
        const QModelIndex next = moveCursor(cursor, Qt::NoModifier);
        if (!next.isValid())
            return;
        const auto flags = extend ? QItemSelectionModel::Select | QItemSelectionModel::Rows
                                  : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        selectionModel()->setCurrentIndex(next, flags);
    };
    switch (action) {
    case OutlineKeyAction::passThrough:
    case OutlineKeyAction::swallow:
        return;
    case OutlineKeyAction::focusSidebar:
        LibraryFocusNotices::shared().postFocusSidebar();
        return;
    case OutlineKeyAction::extendUp:
        return moveTo(MoveUp, true);
    case OutlineKeyAction::extendDown:
        return moveTo(MoveDown, true);
    case OutlineKeyAction::moveUp:
        return moveTo(MoveUp, false);
    case OutlineKeyAction::moveDown:
        return moveTo(MoveDown, false);
    case OutlineKeyAction::beginRename:
        return beginInlineRename();
    case OutlineKeyAction::renameFocused:
        // beginInlineRename() works on the selected row, so the focused row has to be selected
        // first.
        selectionModel()->setCurrentIndex(currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return beginInlineRename();
    case OutlineKeyAction::batchRename:
        return performBatchRename();
    case OutlineKeyAction::joinOrSplit:
        // Joining is tried first; splitting is considered only when the selection cannot be
        // joined.
        if (vm->canJoin())
            performJoin();
        else if (vm->canSplit())
            performSplit();
        return;
    case OutlineKeyAction::remove:
        return performRemove();
    }
}

void ChapterOutlineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // The tree view never sees the right button, so the press leaves the present selection as
        // it is.
        event->accept(); // the context menu applies its own selection rule
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    const int row = rowOfIndex(index.siblingAtColumn(0));
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (row < 0) {
        clearSelection();
        // The view reports a cleared selection only if it held something, so the view model is
        // cleared directly too. It may hold ids that no selected row stands for.
        m_services.viewModel->clearSelection();
        shiftSelectionAnchor.reset();
        QTreeView::mousePressEvent(event);
        return;
    }
    // Shift alone selects from the anchor to this row. With Ctrl held as well, the press goes to
    // the tree view's own handling.
    if ((mods & Qt::ShiftModifier) && !(mods & Qt::ControlModifier)) {
        // With no anchor yet, this first Shift click sets one and is otherwise an ordinary press.
        if (!shiftSelectionAnchor) {
            shiftSelectionAnchor = row;
            QTreeView::mousePressEvent(event);
            return;
        }
        QList<int> rows;
        // Works in both directions: anchor 5 and a click on row 2 give rows 2 to 5. The anchor
        // stays, so the next Shift click measures from row 5 again.
        for (int r = std::min(*shiftSelectionAnchor, row); r <= std::max(*shiftSelectionAnchor, row); ++r)
            rows.append(r);
        selectRows(rows);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        syncSelectionToViewModel();
        event->accept();
        return;
    }
    // A Ctrl click toggles a row without moving the anchor.
    if (!(mods & Qt::ControlModifier))
        shiftSelectionAnchor = row;
    QTreeView::mousePressEvent(event);
}

void ChapterOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.column() == ChapterOutlineModel::NameColumn && m_model->isChapter(index)
        && m_services.viewModel->selection().size() == 1) {
        // Queued so that the tree view finishes with the double click first. With several chapters
        // selected, or none, a double click starts no rename.
        QPointer<ChapterOutlineView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->beginInlineRename();
        });
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void ChapterOutlineView::takeFocusFromLibrarySidebar()
{
    if (!window() || !window()->isActiveWindow())
        return;
    // Gives the arrow keys a place to start. selectRows() goes through onSelectionChanged(), so
    // the view model learns of this choice too.
    if (selectedRow() < 0 && m_model->rowCount() > 0) {
        selectRows({0});
        selectionModel()->setCurrentIndex(indexOfRow(0), QItemSelectionModel::NoUpdate);
    }
    setFocus(Qt::OtherFocusReason);
}

bool ChapterOutlineView::eventFilter(QObject* watched, QEvent* event)
{
    // File-name peek: follows Alt anywhere in the application.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // The Alt key's own events carry the state before the change on some
        // platforms, so for them the event type says whether Alt is held.
        const bool alt = key->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                                   : bool(key->modifiers() & Qt::AltModifier);
        if (alt) {
            // The setting is read at each press, so switching the peek off also ends one that is
            // showing.
            const bool wanted = settings().value(QStringLiteral("filenamePeekEnabled"), true).toBool();
            setFilenamePeekActive(wanted);
        } else if (m_filenamePeek) {
            // Any key event without Alt ends the peek, so a release of Alt that never arrived does
            // not leave it on.
            setFilenamePeekActive(false);
        }
        break;
    }
    case QEvent::ApplicationStateChange:
        // When Alt+Tab leaves the application, the release of Alt goes elsewhere and would not be
        // seen here.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            setFilenamePeekActive(false);
        break;
    default:
        break;
    }
    return QTreeView::eventFilter(watched, event);
}

// ------------------------------------------------------------------ outline callbacks

void ChapterOutlineView::installOutlineCallbacks()
{
    // The callbacks are stored outside the view and may be called after it is gone. Each one that
    // uses the view checks this guarded pointer first.
    QPointer<ChapterOutlineView> self(this);
    OutlineCallbacks callbacks;
    callbacks.captureScrollPosition = [self] {
        if (self)
            self->captureScrollPosition();
    };
    callbacks.scrollToSelection = [self] {
        if (self)
            self->scrollToSelection();
    };
    callbacks.markProgrammaticSelection = [self](bool on) {
        if (self)
            self->selectionSyncState = on ? SelectionSyncState::programmaticUpdate(QStringLiteral("External callback"))
                                          : SelectionSyncState::idle();
    };
    callbacks.markProgrammaticScroll = [] { ScrollState::shared().isProgrammaticScroll = true; };
    callbacks.chapterIDAtDropPoint = [self](const QPoint& windowPoint) -> std::optional<QUuid> {
        if (!self || !self->window())
            return std::nullopt;
        // Callers give points in window coordinates, while chapterAtPoint() and
        // updateDropHighlight() expect the viewport's.
        const QPoint p = self->viewport()->mapFrom(self->window(), windowPoint);
        if (const auto found = self->chapterAtPoint(p))
            return found->second;
        return std::nullopt;
    };
    callbacks.highlightChapterDropTarget = [self](const std::optional<QPoint>& windowPoint) {
        if (!self)
            return;
        if (!windowPoint || !self->window())
            return self->updateDropHighlight(std::nullopt);
        self->updateDropHighlight(self->viewport()->mapFrom(self->window(), *windowPoint));
    };
    const auto& hooks = OutlineCallbackHooks::shared();
    m_ownsScrollCallbacks = hooks.publish && hooks.publish(callbacks);
    BookEditHooks& edits = BookEditHooks::shared();
    // A function that someone has already installed is kept.
    if (!edits.captureScrollPosition)
        edits.captureScrollPosition = callbacks.captureScrollPosition;
}

void ChapterOutlineView::removeOutlineCallbacks()
{
    if (const auto& withdraw = OutlineCallbackHooks::shared().withdraw)
        withdraw();
    BookEditHooks::shared().captureScrollPosition = {};
}

// A point on a track counts as its chapter, and the row returned is the chapter's own. Empty space
// gives nothing.
std::optional<std::pair<int, QUuid>> ChapterOutlineView::chapterAtPoint(const QPoint& viewportPoint) const
{
    const QModelIndex index = indexAt(viewportPoint).siblingAtColumn(0);
    if (const Bookmark* chapter = m_model->chapterAt(index))
        return std::pair(rowOfIndex(index), chapter->id);
    if (m_model->isTrack(index)) {
        const QModelIndex parent = index.parent();
        if (const Bookmark* chapter = m_model->chapterAt(parent))
            return std::pair(rowOfIndex(parent), chapter->id);
    }
    return std::nullopt;
}

void ChapterOutlineView::updateDropHighlight(const std::optional<QPoint>& viewportPoint)
{
    const auto found = viewportPoint ? chapterAtPoint(*viewportPoint) : std::nullopt;
    if (!found) {
        if (m_dropHighlight)
            m_dropHighlight->hide();
        return;
    }
    if (!m_dropHighlight) {
        // Made at the first highlight and then hidden and shown again; the viewport owns it.
        m_dropHighlight = new QFrame(viewport());
        m_dropHighlight->setObjectName(QStringLiteral("ChapterDropHighlight"));
        // Without this the frame would catch the mouse events meant for the rows under it.
        m_dropHighlight->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QColor accent = palette().color(QPalette::Highlight);
        m_dropHighlight->setStyleSheet(QStringLiteral("#ChapterDropHighlight { border: 2px solid %1; border-radius: 6px;"
                                                      " background-color: rgba(%2, %3, %4, 20); }")
                                           .arg(accent.name())
                                           .arg(accent.red())
                                           .arg(accent.green())
                                           .arg(accent.blue()));
    }
    const QModelIndex chapter = indexOfRow(found->first);
    const QRect rowRect = visualRect(chapter).united(visualRect(chapter.siblingAtColumn(1)));
    // Spans the full width, drawn in a little: a row 26 high at y 52 gives a frame at y 53 that is
    // 24 high.
    m_dropHighlight->setGeometry(QRect(0, rowRect.top(), viewport()->width(), rowRect.height()).adjusted(2, 1, -2, -1));
    m_dropHighlight->show();
    m_dropHighlight->raise();
}

// ------------------------------------------------------------------ drag and drop

void ChapterOutlineView::startDrag(Qt::DropActions)
{
    // The drag carries only a marker for chapters or tracks, chosen by the current row. Which
    // items move is read from the selection at the drop, so no ids travel in the data.
    const QModelIndex pressed = currentIndex().siblingAtColumn(0);
    QString marker;
    if (m_model->isChapter(pressed))
        marker = QLatin1String(chapterDragMarker);
    else if (m_model->isTrack(pressed))
        marker = QLatin1String(trackDragMarker);
    else
        return;
    auto* data = new QMimeData;
    data->setText(marker);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec() runs its own event loop, so refresh() can run during the drag. The flag stops it from
    // taking the focus and is passed to the test that decides whether to replace the selection.
    isDragInProgress = true;
    drag->exec(Qt::MoveAction);
    // Also reached when the drag is cancelled or ends in another widget, where dropEvent() does
    // not run.
    isDragInProgress = false;
}

std::optional<OutlineDragKind> ChapterOutlineView::acceptedDragKind(const QDropEvent* event) const
{
    if (!dragSourceOf || dragSourceOf(event) != this)
        return std::nullopt;
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return dragKindOfMarker(data->text());
}

// One entry per visible row in the same order, so the flat row number passed to retargetDrop() is
// also a position in this list.
QList<OutlineRowInfo> ChapterOutlineView::rowInfos() const
{
    QList<OutlineRowInfo> infos;
    for (const QModelIndex& i : visibleRows()) {
        OutlineRowInfo info;
        if (m_model->isChapter(i)) {
            info.chapterIndex = i.row();
            info.trackCount = m_model->rowCount(i);
        } else {
            info.isChapter = false;
            info.chapterIndex = i.parent().row();
            info.trackIndex = i.row();
        }
        infos.append(info);
    }
    return infos;
}

std::optional<OutlineDropTarget> ChapterOutlineView::dropTargetFor(const QDropEvent* event) const
{
    const auto kind = acceptedDragKind(event);
    if (!kind)
        return std::nullopt;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos).siblingAtColumn(0);
    const int row = rowOfIndex(index);
    const QRect rect = visualRect(index);
    // Tells whether the pointer is in the row's upper half: for a row at y 52 that is 26 high, y
    // 64 is above the middle at 65 and y 65 is not. Off the rows it is false.
    const bool upper = row >= 0 && pos.y() < rect.top() + rect.height() / 2.0;
    return retargetDrop(*kind, rowInfos(), row, upper);
}

void ChapterOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the kind of drag is tested on entry; whether a position can take it is decided at each
    // move.
    if (acceptedDragKind(event)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChapterOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    const auto target = dropTargetFor(event);
    // Set even when there is no target, which removes the line left by the previous position.
    setDropIndicator(target);
    if (target) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChapterOutlineView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropIndicator(std::nullopt);
    event->accept();
}

// Stores what paintEvent() draws, with the shape held in the height: 2 pixels for an insertion
// line, more for a frame round a chapter. An empty rectangle draws nothing.
void ChapterOutlineView::setDropIndicator(const std::optional<OutlineDropTarget>& target)
{
    QRect rect;
    if (target) {
        const int width = viewport()->width();
        // The line straddles the edge between two rows: for a row at y 52 it covers 51 and 52.
        // Below a row it starts on that row's last pixel.
        auto lineAbove = [&](const QModelIndex& row) { return QRect(0, visualRect(row).top() - 1, width, 2); };
        auto lineBelow = [&](const QModelIndex& row) { return QRect(0, visualRect(row).bottom(), width, 2); };
        if (!target->chapterIndex) {
            // A line between chapters: above the chapter now at that position, or below the last row.
            const QModelIndex at = m_model->index(target->childIndex, 0);
            const QList<QModelIndex> rows = visibleRows();
            if (at.isValid())
                rect = lineAbove(at);
            else if (!rows.isEmpty())
                rect = lineBelow(rows.last());
        } else {
            const QModelIndex chapter = m_model->index(*target->chapterIndex, 0);
            // A collapsed or empty chapter shows no tracks to draw a line between, so the chapter
            // itself is framed.
            if (!isExpanded(chapter) || m_model->rowCount(chapter) == 0) {
                const QRect r = visualRect(chapter);
                rect = QRect(0, r.top(), width, r.height()); // a frame around the chapter
            } else {
                const QModelIndex at = m_model->index(target->childIndex, 0, chapter);
                // A position past the last track has no row of its own and is marked below that
                // track.
                rect = at.isValid() ? lineAbove(at)
                                    : lineBelow(m_model->index(m_model->rowCount(chapter) - 1, 0, chapter));
            }
        }
    }
    // Moves within the same half of a row give the same rectangle and cost no repaint.
    if (rect == m_dropIndicator)
        return;
    m_dropIndicator = rect;
    viewport()->update();
}

void ChapterOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row is drawn first, so that the focus ring lies on top of its background and cells.
    QTreeView::drawRow(painter, option, index);
    FocusRing::paintCurrentRow(*painter, *this, option.rect, index);
}

void ChapterOutlineView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    if (m_dropIndicator.isEmpty())
        return;
    QPainter painter(viewport());
    const QColor accent = palette().color(QPalette::Highlight);
    // Taller than a line means setDropIndicator() stored a whole chapter row.
    if (m_dropIndicator.height() > 2) {
        painter.setPen(QPen(accent, 2));
        painter.drawRoundedRect(m_dropIndicator.adjusted(2, 1, -2, -1), 6, 6);
    } else {
        painter.fillRect(m_dropIndicator, accent);
    }
}

void ChapterOutlineView::dropEvent(QDropEvent* event)
{
    const auto kind = acceptedDragKind(event);
    const auto target = dropTargetFor(event);
    // Cleared here as well as in startDrag(), because exec() may not have returned when the
    // refresh after this drop runs.
    isDragInProgress = false;
    setDropIndicator(std::nullopt);
    // Moves go through the undo manager alone, so without one a drop is refused.
    if (!kind || !target || !m_services.undoManager) {
        event->ignore();
        return;
    }
    auto store = m_services.store;
    auto undo = m_services.undoManager;
    if (*kind == OutlineDragKind::chapters) {
        // Chapters can be dropped between chapters, not into one.
        if (target->chapterIndex) {
            event->ignore();
            return;
        }
        const qsizetype destination = std::max(0, target->childIndex);
        QSet<qsizetype> sources;
        const QHash<QUuid, qsizetype> positions = BookmarksStore::positions(store->bookmarks());
        // Takes the selected chapters' positions from the store's present list; ids it does not
        // hold are left out.
        for (const QUuid& id : outlineSelection().chapters)
            if (const auto p = positions.constFind(id); p != positions.cend())
                sources.insert(*p);
        if (sources.isEmpty()) {
            event->ignore();
            return;
        }
        // The command runs after the drop event is over, so the rows do not change while Qt is
        // still handling the drop.
        QTimer::singleShot(0, this, [store, undo, sources, destination] {
            undo->execute(std::make_shared<ReorderBookmarksCommand>(store, sources, destination));
        });
        const int rows = int(visibleRows().size());
        const int top = rowOfIndex(indexAt(QPoint(0, 0)).siblingAtColumn(0));
        // Remembers the row at the top of the view. The scroll back to it is queued after the
        // command, so it runs second.
        lastAnchorRow = rows == 0 ? 0 : std::clamp(top < 0 ? 0 : top, 0, rows - 1);
        QPointer<ChapterOutlineView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->scrollTo(self->indexOfRow(self->lastAnchorRow));
        });
    } else {
        // Tracks have to land in a chapter, so a line between chapters is no target for them.
        if (!target->chapterIndex) {
            event->ignore();
            return;
        }
        const Bookmark* chapter = m_model->chapterAt(m_model->index(*target->chapterIndex, 0));
        // Taken from the view model, so selected tracks in collapsed chapters move as well.
        const QSet<QUuid> selected = m_services.viewModel->trackSelection();
        if (!chapter || selected.isEmpty()) {
            event->ignore();
            return;
        }
        // The selected tracks in book order.
        QList<QUuid> ids;
        // A QSet has no order of its own; walking the store's chapters supplies it, whatever order
        // the tracks were selected in.
        for (const Bookmark& b : store->bookmarks())
            for (const Track& t : b.tracks)
                if (selected.contains(t.id()))
                    ids.append(t.id());
        const QUuid chapterID = chapter->id;
        // A negative position means the end of the chapter: for one with 4 tracks, -1 becomes 4.
        // The id and this number are copied because `chapter` may no longer be valid when the
        // command runs.
        const qsizetype destination = target->childIndex < 0 ? chapter->tracks.size() : target->childIndex;
        QTimer::singleShot(0, this, [store, undo, ids, chapterID, destination] {
            undo->execute(std::make_shared<MoveTracksCommand>(store, ids, chapterID, destination));
        });
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
