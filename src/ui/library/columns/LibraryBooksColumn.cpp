/*
 * Runs the books column: the store's summaries, the search, the sources filter and the sort order
 * become list rows, and the user's actions go out through callbacks. Changes to the set or order
 * of books generally end in refresh, which makes the rows at once or, for a long list, on a
 * sorting thread. Small edits, queue marks and reachability take cheaper paths that keep the rows.
 * m_syncing marks the column's own updates, so that they are not taken for clicks. Activation,
 * adding, removal and the menu's flows start from a zero timer, after the event handler has
 * returned.
 */
#include "ui/library/columns/LibraryBooksColumn.h"

#include "library/LibraryBus.h"
#include "library/LibraryPreferences.h"
#include "library/LibrarySearchFilter.h"
#include "library/LibraryStore.h"
#include "platform/BackgroundWork.h"
#include "platform/Localization.h"
#include "ui/components/FocusChain.h"
#include "ui/components/Symbols.h"
#include "ui/library/columns/LibraryBookRowDelegate.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/library/columns/LibraryGlyphs.h"
#include "ui/library/columns/LibraryQueueFeed.h"
#include "ui/library/columns/ThumbLoader.h"
#include "ui/outline/LibraryFocusNotices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The accent outline over the whole column while a drag of files hovers it.
class DropOutline : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // The 3 px inset leaves room for the outer half of the 2 px pen, which the widget's edge
        // would otherwise cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 6, 6);
    }
};

// The books symbol, drawn large for the empty state.
class GlyphLabel : public QWidget {
public:
    GlyphLabel(LibraryGlyphs::Glyph glyph, int size, QWidget* parent) : QWidget(parent), m_glyph(glyph)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        LibraryGlyphs::paint(painter, m_glyph, QRectF(rect()), Symbols::secondary(palette()));
    }

private:
    LibraryGlyphs::Glyph m_glyph;
};

// Stands in for the snapshot when the column has no queue feed. It is static because queue()
// returns a reference, which must outlive the call.
const LibraryQueueSnapshot& emptyQueue()
{
    static const LibraryQueueSnapshot none;
    return none;
}

} // namespace

// The order of the steps matters: build() makes the model, the list and the buttons before
// anything is connected, because the handlers use them without checks, and the closing refresh()
// fills them for the first time.
LibraryBooksColumn::LibraryBooksColumn(Services services, LibrarySidebarActions actions, LibraryBooksColumnHooks hooks,
                                       QWidget* parent)
    : QWidget(parent), m_services(services), m_store(services.store), m_queue(services.queue),
      m_actions(std::move(actions)), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("library.booksColumn"));
    setAcceptDrops(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    QSettings* settings = m_services.settings;
    // Without settings from outside, the column makes its own and writes the pointer back into
    // m_services, so that the sort handler below can use it without a check.
    if (!settings) {
        m_ownSettings.emplace();
        settings = &*m_ownSettings;
    }
    m_services.settings = settings;
    m_sortOrder = LibraryPreferences::sortOrder(*settings);

    build();
    // The starting value for libraryCountMayHaveChanged: books that are already there when the
    // column is made do not count as a change.
    m_bookCount = m_store ? m_store->summaries().size() : 0;

    LibraryBus& bus = LibraryBus::shared();
    connect(&bus, &LibraryBus::searchChanged, this, [this](const QVariant& text) {
        // A payload that is not a string is taken as an empty search, whereas the sort and filter
        // handlers below ignore such a payload and keep their value.
        m_searchText = text.metaType() == QMetaType::fromType<QString>() ? text.toString() : QString();
        // The row under a drag may not be in the new list, so its mark is cleared before the rows
        // change.
        setRowDropTarget(std::nullopt);
        refresh();
    });
    connect(&bus, &LibraryBus::sortChanged, this, [this](const QVariant& raw) {
        if (raw.metaType() != QMetaType::fromType<QString>())
            return;
        const auto order = LibrarySortOrders::fromRawValue(raw.toString());
        if (!order)
            return;
        m_sortOrder = *order;
        // Saved at once; the constructor reads it back when the next column is made.
        LibraryPreferences::setSortOrder(*order, *m_services.settings);
        refresh();
    });
    connect(&bus, &LibraryBus::sourcesFilterChanged, this, [this](const QVariant& raw) {
        if (raw.metaType() != QMetaType::fromType<QString>())
            return;
        const auto filter = LibrarySourcesFilter::fromRawValue(raw.toString());
        if (!filter)
            return;
        m_sourcesFilter = *filter;
        setRowDropTarget(std::nullopt);
        refresh();
    });
    connect(&bus, &LibraryBus::revealAdded, this, &LibraryBooksColumn::handleRevealAdded);
    // The footer's queue slot says its state in words: a switch rewrites them.
    connect(&Localization::shared(), &Localization::languageChanged, this, &LibraryBooksColumn::refreshBar);
    connect(&Localization::shared(), &Localization::languageChanged, this, &LibraryBooksColumn::nameList);
    nameList();

    if (m_store) {
        connect(m_store, &LibraryStore::summariesChanged, this, [this] {
            // Comes first because the placing below can return early, and the count has to be
            // checked on both paths.
            libraryCountMayHaveChanged();
            if (placeChangedBooks())
                return;
            m_visibleStale = true;
            // A sort under way compares this number with the one it started with, and drops its
            // rows when they differ.
            ++m_booksRevision;
            refresh();
        });
        connect(m_store, &LibraryStore::reachabilityChanged, this, [this] {
            // Only the filter of books with missing sources lists by
            // reachability; otherwise the listed books stay, and only the
            // rows whose reachability differs change.
            if (m_sourcesFilter.kind() == LibrarySourcesFilter::Kind::missingSources) {
                m_visibleStale = true;
                ++m_booksRevision;
                refresh();
                return;
            }
            // When the store names a single book, only that row is updated; otherwise
            // refreshReachability goes through all the rows.
            if (const std::optional<QUuid>& book = m_store->reachabilityChangeOf()) {
                m_syncing = true;
                m_model->setReduceMotion(m_hooks.reduceMotion && m_hooks.reduceMotion());
                m_model->setReachabilityOf(*book,
                                           m_store->reachability().value(*book, SourceReachability::Status::reachable));
                m_syncing = false;
                return;
            }
            refreshReachability();
        });
        connect(m_store, &LibraryStore::activeBookIDChanged, this, &LibraryBooksColumn::refreshActiveBook);
    }
    if (m_queue)
        connect(m_queue, &LibraryQueueFeed::changed, this, &LibraryBooksColumn::refreshQueueMarks);
    refresh();
}

LibraryBooksColumn::~LibraryBooksColumn() = default;

// ---- building

void LibraryBooksColumn::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_area = new QStackedWidget(this);
    // Without a loader of its own the column shares the common one.
    m_model = new LibraryBooksModel(m_services.thumbnails ? m_services.thumbnails : &ThumbLoader::shared(), this);
    m_model->setThumbURLs(m_actions.thumbURL);
    m_list = new QListView(m_area);
    m_list->setObjectName(QStringLiteral("library.booksList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new LibraryBookRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // This holds because the delegate gives each row the same height. The view then need not
    // measure every row of a long list.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    // Lets eventFilter see the key presses before the list acts on them.
    m_list->installEventFilter(this);
    // Has to come after setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LibraryBooksColumn::listSelectionChanged);
    // A long list comes in portions: the selected book is selected once its row is there.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        // Rows that the column itself puts in are left out by m_syncing: those updates show the
        // selection once they are complete.
        if (!m_syncing && !m_list->selectionModel()->hasSelection() && selection())
            showSelection();
    });
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const auto summary = summaryAt(pos);
        // Nothing opens over empty space, on the pages without a list, or during an import.
        if (!summary || isImporting())
            return;
        QMenu* menu = makeContextMenu(*summary, this);
        // popup returns at once, so the menu has to free itself when it closes; otherwise each
        // right click would leave one behind until the column goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    m_area->addWidget(m_list);

    m_empty = makeEmptyState();
    m_area->addWidget(m_empty);

    m_noMatch = new QLabel(m_area);
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->setWordWrap(true);
    QFont noMatchFont = m_noMatch->font();
    noMatchFont.setPixelSize(13);
    m_noMatch->setFont(noMatchFont);
    QPalette noMatchPalette = m_noMatch->palette();
    noMatchPalette.setColor(QPalette::WindowText, Symbols::secondary(palette()));
    m_noMatch->setPalette(noMatchPalette);
    m_area->addWidget(m_noMatch);
    layout->addWidget(m_area, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, Symbols::withOpacity(palette().color(QPalette::WindowText), 0.15));
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);
    layout->addWidget(makeBottomBar());

    // Not part of the layout, since it lies over everything else: resizeEvent and setDropTargeted
    // set its geometry by hand.
    m_dropOutline = new DropOutline(this);
    // The outline covers the whole column and would otherwise take the mouse events meant for the
    // list and the buttons below it.
    m_dropOutline->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropOutline->hide();
}

QWidget* LibraryBooksColumn::makeEmptyState()
{
    auto* empty = new QWidget(m_area);
    empty->setObjectName(QStringLiteral("library.booksEmpty"));
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto* symbol = new GlyphLabel(LibraryGlyphs::Glyph::books, 34, empty);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    // Adds one centred, wrapping line to the page; the last argument chooses the dimmer text
    // colour.
    auto addText = [&](const QString& text, int pixelSize, QFont::Weight weight, bool secondary) {
        auto* label = new QLabel(text, empty);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setWeight(weight);
        label->setFont(font);
        if (secondary) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, Symbols::secondary(palette()));
            label->setPalette(p);
        }
        layout->addWidget(label);
        return label;
    };
    addText(Localization::text("library.sidebar.empty.title", "Your library is empty"), 15, QFont::DemiBold, false);
    addText(Localization::text("library.sidebar.empty.caption",
                               "Drop audio folders here, or click + below \u2014 each folder becomes a book."),
            12, QFont::Normal, true);
    layout->addSpacing(2);
    addText(Localization::text("library.sidebar.empty.hint",
                               "Your files stay where they are \u2014 Tolvane doesn\u2019t copy them or watch for changes."),
            11, QFont::Normal, true);
    layout->addStretch(1);
    empty->setAccessibleName(Localization::text("library.sidebar.empty.title", "Your library is empty"));
    return empty;
}

QWidget* LibraryBooksColumn::makeBottomBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("library.booksBottomBar"));
    bar->setFixedHeight(28);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(2);
    const QColor secondary = Symbols::secondary(palette());
    // The icon alone says nothing to a screen reader, so each button made here needs an accessible
    // name beside its tooltip.
    auto makeButton = [&](LibraryGlyphs::Glyph glyph, const QString& tooltip, const QString& name) {
        auto* button = new QToolButton(bar);
        button->setAutoRaise(true);
        button->setFixedSize(24, 24);
        button->setIconSize(QSize(12, 12));
        button->setIcon(LibraryGlyphs::icon(glyph, secondary, 12));
        button->setToolTip(tooltip);
        button->setAccessibleName(name);
        layout->addWidget(button);
        return button;
    };
    m_addButton = makeButton(LibraryGlyphs::Glyph::plus,
                             Localization::text("library.bottombar.add.tooltip", "Add books to your library"),
                             Localization::text("library.bottombar.add", "Add Books"));
    m_addButton->setObjectName(QStringLiteral("library.addBooks"));
    m_removeButton = makeButton(LibraryGlyphs::Glyph::minus,
                                Localization::text("library.toolbar.removeBook.tooltip", "Remove this book from your library"),
                                Localization::text("library.toolbar.removeBook", "Remove Book"));
    m_removeButton->setObjectName(QStringLiteral("library.removeBook"));
    connect(m_addButton, &QToolButton::clicked, this, &LibraryBooksColumn::addBooks);
    connect(m_removeButton, &QToolButton::clicked, this, &LibraryBooksColumn::removeActiveBook);
    layout->addStretch(1);
    layout->addSpacing(8);
    // Shares its place with the queue slot: refreshBar shows one of the two and hides the other.
    m_slotPlaceholder = new QWidget(bar);
    m_slotPlaceholder->setFixedSize(1, 24);
    layout->addWidget(m_slotPlaceholder);
    m_slot = new LibraryQueueSlotButton(bar);
    layout->addWidget(m_slot);
    connect(m_slot, &QAbstractButton::clicked, this, &LibraryBooksColumn::openBuildQueue);
    return bar;
}

// ---- state

bool LibraryBooksColumn::isImporting() const
{
    // A hook that was not given means that no import is running.
    return m_hooks.isImporting && m_hooks.isImporting();
}

void LibraryBooksColumn::beep() const
{
    if (m_hooks.beep)
        m_hooks.beep();
    else
        QApplication::beep();
}

const LibraryQueueSnapshot& LibraryBooksColumn::queue() const
{
    return m_queue ? m_queue->snapshot() : emptyQueue();
}

// Gives the books that the current search, filter and order let through. While the rows are
// current they are copied from the model; otherwise the books are listed anew on this thread and
// the model is left alone. During a background sort a caller therefore gets the right books before
// the list shows them.
std::vector<LibraryBookSummary> LibraryBooksColumn::visibleBooks() const
{
    if (!m_store)
        return {};
    if (!visibleIsCurrent())
        return listed(m_store->summaries(), m_store->reachability(), visibleInputs());
    std::vector<LibraryBookSummary> books;
    books.reserve(m_model->rows().size());
    for (const LibraryBookRowInputs& row : m_model->rows())
        books.push_back(row.summary);
    return books;
}

// Filters first and then sorts only what is left, working with positions in `all` so that no
// summary is copied on the way. The positions hold only for the very vector that was passed in.
std::vector<size_t> LibraryBooksColumn::listedPositions(const std::vector<LibraryBookSummary>& all,
                                                        const QHash<QUuid, SourceReachability::Status>& reachability,
                                                        const VisibleInputs& inputs)
{
    // Trimmed and folded once for the whole pass instead of once per book.
    const QString needle = LibrarySearchFilter::folded(inputs.search.trimmed());
    std::vector<size_t> at;
    at.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        if (inputs.filter.lists(all[i], reachability) && LibrarySearchFilter::matches(needle, all[i]))
            at.push_back(i);
    return LibrarySortOrders::sortedPositions(inputs.order, all, std::move(at));
}

// The copying form of listedPositions. placeChangedBooks also calls it with a single book, to ask
// whether the filters let that book in.
std::vector<LibraryBookSummary> LibraryBooksColumn::listed(const std::vector<LibraryBookSummary>& all,
                                                           const QHash<QUuid, SourceReachability::Status>& reachability,
                                                           const VisibleInputs& inputs)
{
    std::vector<LibraryBookSummary> books;
    for (const size_t i : listedPositions(all, reachability, inputs))
        books.push_back(all[i]);
    return books;
}

// Reads nothing but its arguments, so that it can run on the sorting thread as well as on the
// window's.
LibraryBookRowInputs LibraryBooksColumn::rowFor(const LibraryBookSummary& summary,
                                                const QHash<QUuid, SourceReachability::Status>& reachability,
                                                const LibraryQueueSnapshot& queue)
{
    LibraryBookRowInputs row;
    // A book without an entry is shown as reachable, not as missing.
    row.reachability = reachability.value(summary.id, SourceReachability::Status::reachable);
    row.queueBadge = queue.badge(summary.id);
    row.justBuilt = queue.justBuilt.contains(summary.id);
    row.summary = summary;
    return row;
}

LibraryBooksModel::PreparedRows
LibraryBooksColumn::listedRows(const std::vector<LibraryBookSummary>& all,
                               const QHash<QUuid, SourceReachability::Status>& reachability,
                               const VisibleInputs& inputs, const LibraryQueueSnapshot& queue)
{
    const std::vector<size_t> at = listedPositions(all, reachability, inputs);
    std::vector<LibraryBookRowInputs> rows;
    rows.reserve(listCapacityFor(at.size()));
    for (const size_t i : at)
        rows.push_back(rowFor(all[i], reachability, queue));
    return LibraryBooksModel::prepareRows(std::move(rows));
}

namespace {

// The thread the long lists are sorted on. One thread that stays: the sort
// keys of the books' names it made before are still at hand there.
QThreadPool& sortingThread()
{
    static BackgroundWork::Pool pool(1, true);
    return pool;
}

} // namespace

// Makes the rows on the sorting thread and takes them in when they are ready. What the work needs
// is captured by value at the start, because the store, the queue and the filters can all change
// while it runs; the finished handler then checks whether the result still fits.
void LibraryBooksColumn::startSorting()
{
    if (m_sorting)
        return; // the round under way starts the next one when it ends
    m_sorting = true;
    // The store's books are shared, not copied; the rows are made from them
    // on the sorting thread, and the window's thread only takes them in.
    const LibraryStoreBackend::SharedSummaries books = m_store->sharedSummaries();
    // Kept together with the books it belongs to: booksChangedSince must later count from the
    // state these rows were made from, not from the state at the time they arrive.
    const quint64 listedRevision = m_store->summariesRevision();
    const QHash<QUuid, SourceReachability::Status> reachability = m_store->reachability();
    const LibraryQueueSnapshot marks = queue();
    const VisibleInputs inputs = visibleInputs();
    const quint64 revision = m_booksRevision;
    // Connected before it gets its future, so that even a very short sort cannot finish unnoticed.
    auto* watcher = new QFutureWatcher<LibraryBooksModel::PreparedRows>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, listedRevision, inputs, revision, marks] {
        // Deleted later rather than now, because this runs inside the watcher's own signal and its
        // future is still read below.
        watcher->deleteLater();
        // Cleared before the check, because refresh could not start the next round while it is
        // set.
        m_sorting = false;
        // The rows are dropped when the books or the inputs changed meanwhile, or when the list
        // became current another way. Example: the search goes from "ab" to "abc" during the sort;
        // the rows for "ab" are not shown, and refresh lists for "abc".
        if (revision != m_booksRevision || inputs != visibleInputs() || visibleIsCurrent()) {
            refresh();
            return;
        }
        m_listedRevision = listedRevision;
        m_visibleFrom = inputs;
        m_visibleStale = false;
        m_syncing = true;
        m_model->setReduceMotion(m_hooks.reduceMotion && m_hooks.reduceMotion());
        m_model->setRows(watcher->future().takeResult());
        m_model->setEnabled(!isImporting());
        m_syncing = false;
        // The queue moved on while the rows were made: their marks follow.
        if (queue().bookStatus != marks.bookStatus || queue().justBuilt != marks.justBuilt)
            refreshQueueMarks();
        refreshArea();
    });
    // The shown statuses are read on the window's thread, since a capture is evaluated when the
    // lambda is made. The work itself touches neither the model nor the column.
    watcher->setFuture(QtConcurrent::run(&sortingThread(), [books, reachability, inputs, marks,
                                                            shown = m_model->shownStatuses()] {
        LibraryBooksModel::PreparedRows rows = listedRows(*books, reachability, inputs, marks);
        LibraryBooksModel::compareStatuses(rows, shown);
        return rows;
    }));
}

LibraryBooksColumn::ListArea LibraryBooksColumn::listArea() const
{
    // An empty library wins over "no match": with no books at all, the page that explains how to
    // add some is shown even while a search is set.
    if (!m_store || m_store->summaries().empty())
        return ListArea::empty;
    // While the first list is being sorted there is no answer yet.
    return m_model->rowCount() == 0 && !m_sorting ? ListArea::noMatch : ListArea::list;
}

QString LibraryBooksColumn::noMatchText() const
{
    // The filter is named as the cause only when there is no search text; with both set, the
    // search's words are used. A search of blanks counts as none.
    if (m_searchText.trimmed().isEmpty() && m_sourcesFilter.kind() != LibrarySourcesFilter::Kind::all)
        return Localization::text("library.sources.noMatches", "No books match this filter");
    return Localization::text("library.search.noResults", "No Results");
}

std::optional<QUuid> LibraryBooksColumn::selection() const
{
    // While an activation is under way the chosen book counts as selected, although the store
    // still names the previous one.
    if (m_pendingSelection)
        return m_pendingSelection;
    return m_store ? m_store->activeBookID() : std::nullopt;
}

LibraryBookRowInputs LibraryBooksColumn::rowInputs(const LibraryBookSummary& summary) const
{
    static const QHash<QUuid, SourceReachability::Status> none;
    return rowFor(summary, m_store ? m_store->reachability() : none, queue());
}

// Brings the rows, their enablement, the shown page and the bar up to date. A long list that is
// out of date goes to startSorting and keeps its old rows until the new ones arrive. A shorter one
// is listed at once, a current one only gets its rows made again, and without a store the list
// becomes empty.
void LibraryBooksColumn::refresh()
{
    if (m_store && !visibleIsCurrent() && m_store->summaries().size() >= backgroundSortBooks) {
        startSorting();
        m_syncing = true;
        // The old rows stay on screen during the sort, so whether they take input must be set now
        // and not only when the sort ends.
        m_model->setEnabled(!isImporting());
        m_syncing = false;
        refreshArea();
        return;
    }
    LibraryBooksModel::PreparedRows rows;
    if (!m_store) {
        // rows stays empty in this case, and setRows below clears the list.
        m_listedRevision.reset();
        m_visibleFrom.reset();
    } else if (!visibleIsCurrent()) {
        // The revision, the inputs and the flag belong together: they describe what the rows were
        // made from, and the quick paths trust them. Whoever sets new rows for a new listing must
        // set all three.
        m_listedRevision = m_store->summariesRevision();
        rows = listedRows(m_store->summaries(), m_store->reachability(), visibleInputs(), queue());
        m_visibleFrom = visibleInputs();
        m_visibleStale = false;
    } else {
        // The same books: their rows made again with what they show now.
        std::vector<LibraryBookRowInputs> again;
        again.reserve(listCapacityFor(m_model->rows().size()));
        // Made in a separate vector, because the model's rows are still being read here and
        // setRows replaces them only afterwards.
        for (const LibraryBookRowInputs& row : m_model->rows())
            again.push_back(rowInputs(row.summary));
        rows = LibraryBooksModel::prepareRows(std::move(again));
    }
    // New rows can change the list's selection; with the flag set, listSelectionChanged does not
    // mistake that for a choice by the user.
    m_syncing = true;
    m_model->setReduceMotion(m_hooks.reduceMotion && m_hooks.reduceMotion());
    m_model->setRows(std::move(rows));
    m_model->setEnabled(!isImporting());
    m_syncing = false;
    refreshArea();
}

void LibraryBooksColumn::refreshArea()
{
    switch (listArea()) {
    case ListArea::empty: m_area->setCurrentWidget(m_empty); break;
    case ListArea::noMatch:
        m_noMatch->setText(noMatchText());
        m_area->setCurrentWidget(m_noMatch);
        break;
    case ListArea::list: m_area->setCurrentWidget(m_list); break;
    }
    // Runs after each change of rows, because the selected book may have moved, gone or come back.
    showSelection();
    refreshBar();
}

// Moves, adds or takes out the rows of a few changed books without making the others again. True
// means that the list is up to date; false means that the caller must refresh. The checks that can
// give up all come before the first row is touched, so a false leaves the model as it was.
bool LibraryBooksColumn::placeChangedBooks()
{
    // An edit or a save changes one book or two, and an import adds one at
    // the end; anything larger is listed anew. The store says which books
    // changed since the list was made: the column keeps no copy of the books.
    constexpr size_t fewBooks = 8;
    // The search for a place below needs complete rows in the current order, so it cannot work on
    // a list that is out of date, being sorted or still being filled.
    if (!m_store || m_sorting || !visibleIsCurrent() || m_model->isFilling() || !m_listedRevision)
        return false;
    const std::optional<std::vector<QUuid>> changed = m_store->booksChangedSince(*m_listedRevision, fewBooks);
    if (!changed)
        return false;
    std::vector<const LibraryBookSummary*> books;
    for (const QUuid& id : *changed) {
        const LibraryBookSummary* book = m_store->summary(id);
        // A changed book without a summary, such as one that was removed, is left to the full
        // listing.
        if (!book)
            return false;
        books.push_back(book);
    }
    const VisibleInputs inputs = visibleInputs();
    m_syncing = true;
    m_model->setReduceMotion(m_hooks.reduceMotion && m_hooks.reduceMotion());
    for (const LibraryBookSummary* changedBook : books) {
        const LibraryBookSummary& book = *changedBook;
        // Negative when the book has no row yet, as with an added book or one that the filters hid
        // until now.
        const int from = m_model->rowOf(book.id);
        // The same summary (a save that changed nothing the row shows): nothing moves.
        if (from >= 0 && m_model->rows()[size_t(from)].summary == book)
            continue;
        // Stays empty when the filters leave the book out, and the model is then given no place
        // for it.
        std::optional<int> to;
        if (!listed({book}, m_store->reachability(), inputs).empty()) {
            // Its place among the other rows, which stay in order.
            const std::vector<LibraryBookRowInputs>& rows = m_model->rows();
            const size_t others = rows.size() - (from >= 0 ? 1 : 0);
            // Reads the rows as if the book's old row were taken out. With from = 2, k = 1 gives
            // row 1 and k = 2 gives row 3.
            const auto other = [&](size_t k) -> const LibraryBookSummary& {
                return rows[from >= 0 && k >= size_t(from) ? k + 1 : k].summary;
            };
            // Finds the first row that does not sort before the book. With the others A, C, E and
            // the book D: middle 1 (C) moves low to 2, middle 2 (E) moves high to 2, and the place
            // is 2, between C and E. The place is counted without the book's old row.
            size_t low = 0, high = others;
            while (low < high) {
                const size_t middle = low + (high - low) / 2;
                if (LibrarySortOrders::compare(inputs.order, other(middle), book))
                    low = middle + 1;
                else
                    high = middle;
            }
            to = int(low);
        }
        m_model->placeRow(rowInputs(book), to);
    }
    // The next call asks for changes from this point on; left at the old revision, it would be
    // handed the same books again and soon exceed the limit.
    m_listedRevision = m_store->summariesRevision();
    m_syncing = false;
    refreshArea();
    return true;
}

// Updates the rows in place and never adds or removes one. That is enough because the one filter
// that depends on reachability is sent to refresh by the caller.
void LibraryBooksColumn::refreshReachability()
{
    if (!m_store)
        return;
    const QHash<QUuid, SourceReachability::Status>& reachability = m_store->reachability();
    m_syncing = true;
    m_model->setReduceMotion(m_hooks.reduceMotion && m_hooks.reduceMotion());
    m_model->setReachability([&reachability](const QUuid& book) {
        return reachability.value(book, SourceReachability::Status::reachable);
    });
    m_syncing = false;
}

void LibraryBooksColumn::refreshActiveBook()
{
    showSelection();
    refreshBar();
}

// The queue changes only the rows' badges and the queue slot: the list keeps
// its books, and only the rows whose marks differ are redrawn.
void LibraryBooksColumn::refreshQueueMarks()
{
    const auto& q = queue();
    m_syncing = true;
    m_model->setReduceMotion(m_hooks.reduceMotion && m_hooks.reduceMotion());
    m_model->setQueueMarks([&q](const QUuid& book) {
        return LibraryBooksModel::QueueMarks{q.badge(book), q.justBuilt.contains(book)};
    });
    m_syncing = false;
    refreshBar();
}

void LibraryBooksColumn::refreshImporting()
{
    // An import starting or ending changes only whether the rows and the
    // buttons take input: a list that shows its books as they are keeps its
    // rows (at thousands of books, making them again held the window).
    if (m_sorting || !visibleIsCurrent() || m_model->isFilling()) {
        refresh();
        return;
    }
    m_syncing = true;
    m_model->setEnabled(!isImporting());
    m_syncing = false;
    refreshArea();
}

void LibraryBooksColumn::nameList()
{
    m_list->setAccessibleName(
        Localization::text("library.books.a11y.label", "Books", "Accessibility label of the library's list of books"));
}

void LibraryBooksColumn::refreshBar()
{
    const bool importing = isImporting();
    // A button whose action was not given stays disabled.
    m_addButton->setEnabled(!importing && bool(m_actions.addBooks));
    // Goes by the store's active book and not by a pending selection, just as removeActiveBook
    // does.
    m_removeButton->setEnabled(!importing && m_store && m_store->activeBookID().has_value());
    const LibraryQueueSlotLook look = LibraryQueueSlotLook::of(queue());
    const bool shown = look.state != LibraryQueueSlotLook::State::hidden;
    m_slot->setLook(look);
    m_slot->setVisible(shown);
    m_slotPlaceholder->setVisible(!shown);
}

// Makes the list's selection follow selection(). A book without a row, whether filtered out or not
// loaded yet, leaves nothing selected; the rowsInserted handler tries again when rows arrive.
void LibraryBooksColumn::showSelection()
{
    // The flag is not counted: it is false when this returns. Callers must therefore finish their
    // own m_syncing section before they call this.
    m_syncing = true;
    const auto selected = selection();
    const int row = selected ? m_model->rowOf(*selected) : -1;
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        m_list->selectionModel()->clearSelection();
    }
    m_syncing = false;
}

void LibraryBooksColumn::listSelectionChanged()
{
    if (m_syncing)
        return;
    const auto indexes = m_list->selectionModel()->selectedIndexes();
    // The user can empty a single selection, for example with a Ctrl-click; the list then goes
    // back to the current book instead of showing none.
    if (indexes.isEmpty()) {
        showSelection();
        return;
    }
    selectBook(indexes.first().data(LibraryBooksModel::IdRole).toUuid());
}

void LibraryBooksColumn::selectBook(const QUuid& id)
{
    // The open book is not activated a second time.
    if (m_store && m_store->activeBookID() == id) {
        showSelection();
        return;
    }
    startActivation(id, true);
}

// Shows the book as selected at once and asks to open it from the next pass of the event loop.
// Whatever the result, the pending choice is dropped at the end and the store's active book shows
// again, so after a failure the selection returns to the book that is still open.
void LibraryBooksColumn::startActivation(const QUuid& id, bool beepOnFailure)
{
    if (!m_actions.activate) {
        if (beepOnFailure)
            beep();
        showSelection();
        return;
    }
    m_pendingSelection = id;
    showSelection();
    // The task can outlast the column, so each later step checks the pointer before it touches a
    // member.
    QPointer<LibraryBooksColumn> self(this);
    QTimer::singleShot(0, this, [self, id, beepOnFailure] {
        if (!self)
            return;
        AsyncTask<bool> task = self->m_actions.activate(id);
        task.then([self, task, beepOnFailure] {
            if (!self)
                return;
            bool ok = false;
            // An exception from the task counts as a failed activation and must not escape into
            // the event loop.
            try {
                ok = task.result();
            } catch (...) {
                ok = false;
            }
            if (!ok && beepOnFailure)
                self->beep();
            self->m_pendingSelection.reset();
            self->showSelection();
        });
    });
}

// Opens the first of the newly added books that the list shows. When the search or the filter
// hides them all, both are reset and the first added book is taken.
void LibraryBooksColumn::handleRevealAdded(const QVariant& ids)
{
    if (ids.metaType() != QMetaType::fromType<QList<QUuid>>())
        return;
    const QList<QUuid> added = ids.value<QList<QUuid>>();
    if (added.isEmpty())
        return;
    QSet<QUuid> listed;
    // Asks visibleBooks and not the model's rows, which can be behind while a long list is being
    // sorted.
    for (const auto& summary : visibleBooks())
        listed.insert(summary.id);
    bool anyVisible = false;
    std::optional<QUuid> target;
    for (const QUuid& id : added) {
        if (listed.contains(id)) {
            anyVisible = true;
            if (!target)
                target = id;
        }
    }
    if (!anyVisible) {
        m_searchText.clear();
        m_sourcesFilter = LibrarySourcesFilter();
        // The search and the filter came in over the bus, so their reset is announced there as
        // well.
        LibraryBus::shared().postResetViewFilters();
        refresh();
    }
    if (!target)
        target = added.first();
    if (m_store && m_store->activeBookID() == *target)
        return;
    // No beep on failure: the activation follows an add and not a click on a row.
    startActivation(*target, false);
}

void LibraryBooksColumn::libraryCountMayHaveChanged()
{
    const size_t count = m_store ? m_store->summaries().size() : 0;
    // Only the number is compared, so an edit that leaves the count alone posts nothing and does
    // not disturb a drag.
    if (count == m_bookCount)
        return;
    m_bookCount = count;
    LibraryBus::shared().postColumnContentChanged();
    setRowDropTarget(std::nullopt);
}

// ---- menu and removal

std::vector<LibraryBookMenu::Entry> LibraryBooksColumn::menuEntries(const LibraryBookSummary& summary) const
{
    LibraryBookMenu::Available available;
    available.enqueue = bool(m_hooks.enqueueBook);
    available.revealSource = bool(m_actions.revealSource);
    available.locate = bool(m_hooks.locateMissingFiles);
    available.revealLastExport = bool(m_actions.revealLastExport);
    available.switchToBuiltFile = bool(m_actions.switchToBuiltFile);
    available.revert = bool(m_hooks.revertToImport);
    // Looked up so that "no entry" stays distinct from "reachable"; rowFor merges the two.
    std::optional<SourceReachability::Status> reachability;
    if (m_store)
        if (auto it = m_store->reachability().constFind(summary.id); it != m_store->reachability().constEnd())
            reachability = *it;
    return LibraryBookMenu::entries(summary, queue().badge(summary.id), reachability, available);
}

QMenu* LibraryBooksColumn::makeContextMenu(const LibraryBookSummary& summary, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library.bookMenu"));
    const bool importing = isImporting();
    for (const auto& entry : menuEntries(summary)) {
        if (entry.dividerBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled && !importing);
        action->setData(int(entry.item));
        const auto item = entry.item;
        QPointer<LibraryBooksColumn> self(this);
        // The handler keeps its own copy of the summary, because the row may change or disappear
        // while the menu is open.
        connect(action, &QAction::triggered, this, [self, summary, item] {
            if (self)
                self->triggerMenuItem(summary, item);
        });
    }
    menu->setEnabled(!importing);
    return menu;
}

// Runs the flow behind a menu item. Each callback is copied out of the hooks and started from a
// zero timer, so that the menu's event handling is over before a flow opens a dialog or changes
// the library. Removal asks its question directly and defers only the removal itself.
void LibraryBooksColumn::triggerMenuItem(const LibraryBookSummary& summary, LibraryBookMenu::Item item)
{
    using Item = LibraryBookMenu::Item;
    QPointer<LibraryBooksColumn> self(this);
    switch (item) {
    case Item::addToQueue:
        if (m_hooks.enqueueBook) {
            auto enqueue = m_hooks.enqueueBook;
            const QUuid id = summary.id;
            // The timer belongs to the column and does not fire once the column is gone. A task
            // that has started goes on without it; only the beep needs the column.
            QTimer::singleShot(0, this, [self, enqueue, id] {
                AsyncTask<bool> task = enqueue(id);
                task.then([self, task] {
                    bool ok = false;
                    try {
                        ok = task.result();
                    } catch (...) {
                    }
                    if (!ok && self)
                        self->beep();
                });
            });
        }
        break;
    case Item::reveal:
        if (m_actions.revealSource) {
            auto reveal = m_actions.revealSource;
            const QUuid id = summary.id;
            QTimer::singleShot(0, this, [reveal, id] { reveal(id); });
        }
        break;
    case Item::locate:
        if (m_hooks.locateMissingFiles) {
            auto locate = m_hooks.locateMissingFiles;
            QTimer::singleShot(0, this, [locate, summary] { locate(summary); });
        }
        break;
    case Item::revealExport:
        if (m_actions.revealLastExport) {
            auto reveal = m_actions.revealLastExport;
            QTimer::singleShot(0, this, [reveal, summary] { reveal(summary); });
        }
        break;
    case Item::switchToBuilt:
        if (m_actions.switchToBuiltFile) {
            auto flow = m_actions.switchToBuiltFile;
            QTimer::singleShot(0, this, [flow, summary] { flow(summary); });
        }
        break;
    case Item::revert:
        if (m_hooks.revertToImport) {
            auto revert = m_hooks.revertToImport;
            QTimer::singleShot(0, this, [revert, summary] { revert(summary); });
        }
        break;
    case Item::remove: requestRemoval(summary); break;
    }
}

// Asks first and removes only after a clear yes. The texts are chosen from the queue badge before
// the question opens; m_removalTarget is set only while the question is open.
void LibraryBooksColumn::requestRemoval(const LibraryBookSummary& summary)
{
    m_removalTarget = summary;
    const auto texts = LibraryBookMenu::removalTexts(summary, queue().badge(summary.id));
    bool confirmed = false;
    if (m_hooks.confirmRemoval) {
        confirmed = m_hooks.confirmRemoval(texts);
    } else {
        QMessageBox box(QMessageBox::Warning, QString(), texts.title, QMessageBox::NoButton, this);
        box.setInformativeText(texts.message);
        QPushButton* confirm = box.addButton(texts.confirm, QMessageBox::DestructiveRole);
        box.addButton(Localization::text("alert.button.cancel", "Cancel"), QMessageBox::RejectRole);
        box.exec();
        // Cancel, Escape and closing the box all leave something other than the confirm button, so
        // they count as no.
        confirmed = box.clickedButton() == confirm;
    }
    m_removalTarget.reset();
    if (!confirmed || !m_actions.remove)
        return;
    auto remove = m_actions.remove;
    QTimer::singleShot(0, this, [remove, summary] { remove(summary); });
}

void LibraryBooksColumn::removeActiveBook()
{
    if (!m_store || !m_store->activeBookID())
        return;
    // An active book that the store has no summary for is passed over without a question.
    if (const LibraryBookSummary* summary = m_store->summary(*m_store->activeBookID()))
        requestRemoval(*summary);
}

void LibraryBooksColumn::addBooks()
{
    // Asked again here because the button's state changes only in refreshBar and can lag behind
    // the start of an import.
    if (!m_actions.addBooks || isImporting())
        return;
    auto add = m_actions.addBooks;
    QTimer::singleShot(0, this, [add] { add(); });
}

// Brings the export window to the front when the queue's state calls for it, and otherwise shows
// the queue window. The export window is not created here: if none is found, the click falls
// through to the queue window.
void LibraryBooksColumn::openBuildQueue()
{
    if (LibraryQueueSlotLook::clickShowsExportWindow(queue())) {
        QWidget* window = nullptr;
        if (m_hooks.exportWindow) {
            window = m_hooks.exportWindow();
        } else {
            // The window is found by its object name, so renaming it breaks this path without any
            // error.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("export.window")) {
                    window = widget;
                    break;
                }
        }
        if (window) {
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    }
    if (m_hooks.showQueueWindow)
        m_hooks.showQueueWindow();
}

// ---- drops

QList<QUrl> LibraryBooksColumn::loadDroppedFileURLs(const QMimeData* mime)
{
    QList<QUrl> urls;
    if (!mime)
        return urls;
    // Keeps the order of the drop and skips whatever is not a local file, such as a web link.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            urls.append(url);
    return urls;
}

bool LibraryBooksColumn::acceptColumnDrop(const QMimeData* mime)
{
    // A hook that was not given does not refuse the drop, with one exception: without
    // prepareAddBooks nothing could take the files.
    const bool refused = isImporting() || (m_hooks.rowDropInFlight && m_hooks.rowDropInFlight())
                         || (m_hooks.hasExclusiveOperation && m_hooks.hasExclusiveOperation())
                         || (m_hooks.addBooksIdle && !m_hooks.addBooksIdle()) || !m_hooks.prepareAddBooks;
    if (refused) {
        beep();
        return false;
    }
    if (m_hooks.claimAddBooks)
        m_hooks.claimAddBooks();
    // Read now and not in the timer, because the mime data belongs to the drag and is not ours
    // after the drop event.
    const QList<QUrl> urls = loadDroppedFileURLs(mime);
    auto prepare = m_hooks.prepareAddBooks;
    // Called even when the drop held no local files; the list is then empty.
    QTimer::singleShot(0, this, [prepare, urls] { prepare(urls); });
    return true;
}

// Takes files dropped on a book. The first reason to refuse wins, in the order busy, importing,
// needs attention, building. A build that is still waiting in the queue is no reason; only a
// running one is.
bool LibraryBooksColumn::acceptRowDrop(const LibraryBookSummary& summary, const QMimeData* mime)
{
    std::optional<LibraryRowDropRefusal> reason;
    if ((m_hooks.hasExclusiveOperation && m_hooks.hasExclusiveOperation())
        || (m_hooks.addBooksIdle && !m_hooks.addBooksIdle()) || (m_hooks.rowDropInFlight && m_hooks.rowDropInFlight()))
        reason = LibraryRowDropRefusal::busy;
    else if (isImporting())
        reason = LibraryRowDropRefusal::importing;
    else if (summary.needsAttention)
        reason = LibraryRowDropRefusal::needsAttention;
    else if (auto badge = queue().badge(summary.id); badge && badge->status == QueueJobStatus::running)
        reason = LibraryRowDropRefusal::building;
    if (reason) {
        const QString title = LibraryBookRow::displayTitle(summary);
        if (m_hooks.presentRowDropRefusal) {
            auto present = m_hooks.presentRowDropRefusal;
            const auto why = *reason;
            // Busy refusals are told at once; the others after the drop has returned.
            if (why == LibraryRowDropRefusal::busy || why == LibraryRowDropRefusal::importing)
                present(why, title);
            else
                QTimer::singleShot(0, this, [present, why, title] { present(why, title); });
        } else {
            beep();
        }
        return false;
    }
    if (!m_actions.addFilesToBook) {
        beep();
        return false;
    }
    const QList<QUrl> urls = loadDroppedFileURLs(mime);
    // A drop without local files still counts as taken, but starts nothing.
    if (!urls.isEmpty()) {
        auto add = m_actions.addFilesToBook;
        QTimer::singleShot(0, this, [add, summary, urls] { add(summary, urls); });
    }
    return true;
}

// The position is in the coordinates of the list's viewport, not of the column.
std::optional<LibraryBookSummary> LibraryBooksColumn::summaryAt(const QPoint& pos) const
{
    // The other pages replace the list, which may still have its old layout, so a position means
    // nothing while one of them is shown.
    if (m_area->currentWidget() != m_list)
        return std::nullopt;
    const QModelIndex index = m_list->indexAt(pos);
    if (const LibraryBookRowInputs* row = m_model->inputs(index.isValid() ? index.row() : -1))
        return row->summary;
    return std::nullopt;
}

void LibraryBooksColumn::setRowDropTarget(const std::optional<QUuid>& id)
{
    m_rowDropTarget = id;
    m_model->setDropTarget(id);
    // The column's outline and a row's outline exclude each other: as soon as a row is the target,
    // the big one goes.
    m_dropOutline->setVisible(m_dropTargeted && !m_rowDropTarget);
}

void LibraryBooksColumn::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    m_dropOutline->setGeometry(rect());
    // Raised again on each change, so that no sibling shown since then covers it.
    m_dropOutline->raise();
    m_dropOutline->setVisible(m_dropTargeted && !m_rowDropTarget);
}

void LibraryBooksColumn::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the presence of URLs is checked here. The reasons to refuse, such as a running import,
    // are looked at when the files are dropped.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void LibraryBooksColumn::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint inList = m_list->viewport()->mapFrom(this, event->position().toPoint());
    // The bounds check keeps a drag over the divider or the bottom bar from naming a row.
    const auto summary = m_list->viewport()->rect().contains(inList) ? summaryAt(inList) : std::nullopt;
    setRowDropTarget(summary ? std::optional<QUuid>(summary->id) : std::nullopt);
    event->acceptProposedAction();
}

void LibraryBooksColumn::dragLeaveEvent(QDragLeaveEvent*)
{
    setRowDropTarget(std::nullopt);
    setDropTargeted(false);
}

void LibraryBooksColumn::dropEvent(QDropEvent* event)
{
    const QPoint inList = m_list->viewport()->mapFrom(this, event->position().toPoint());
    const auto summary = m_list->viewport()->rect().contains(inList) ? summaryAt(inList) : std::nullopt;
    // The marks are cleared by hand because a drop is not followed by a leave event. The target
    // was worked out above and is not affected.
    setRowDropTarget(std::nullopt);
    setDropTargeted(false);
    const bool taken = summary ? acceptRowDrop(*summary, event->mimeData()) : acceptColumnDrop(event->mimeData());
    if (taken)
        event->acceptProposedAction();
    else
        event->ignore();
}

bool LibraryBooksColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Right && key->modifiers() == Qt::NoModifier) {
            // Returning true keeps the key from the list, which would otherwise handle the arrow
            // as well.
            LibraryFocusNotices::shared().postFocusChapters();
            return true;
        }
        // Focused by Tab with no book open, the ring stands on a row that is
        // not selected: the first arrow opens that book, and so does Return
        // (which then goes on, as it does on a selected book).
        const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
        const bool arrow = key->key() == Qt::Key_Down || key->key() == Qt::Key_Up;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The order of the tests matters: selectFocusedRowFirst has to run for Return too, and
        // only then does the last test decide that an arrow alone is swallowed.
        if (plain && (arrow || enter) && FocusChain::selectFocusedRowFirst(m_list) && arrow)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryBooksColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_dropOutline->setGeometry(rect());
}

// Tells whether the window's keyboard focus lies in the sidebar, by walking up from the focused
// widget until one has the host's object name. A null window gives false.
bool LibraryBooksColumn::containsFocus(const QWidget* window)
{
    if (!window)
        return false;
    // A window remembers its focus widget even while it is inactive. The application's focus
    // widget is asked only when an active window has none of its own.
    const QWidget* focus = window->focusWidget();
    if (!focus && window->isActiveWindow())
        focus = QApplication::focusWidget();
    for (const QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (widget->objectName() == QLatin1String(sidebarHostName))
            return true;
        // Stops at the window, which has itself been checked by then, so that the parents of a
        // dialog are not searched.
        if (widget == window)
            break;
    }
    return false;
}
