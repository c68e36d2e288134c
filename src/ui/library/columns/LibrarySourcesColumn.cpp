/*
 * Shows the library's filters as a two-column tree and turns the user's choice into the filter in
 * force. The state class holds the highlighted row, the active filter and the section flags, and
 * posts changes to the bus. The widget hands selection and folding to it, then redraws the list
 * from it, with m_syncing keeping those redraws from passing for user input. Counts travel the
 * other way: a change in the store leads to a count, made at once or on a pool thread, and then to
 * showCounts. Counts meet their rows by position in rowFilters, so the rows must be built first.
 */
#include "ui/library/columns/LibrarySourcesColumn.h"

#include "library/LibraryBus.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Symbols.h"
#include "ui/library/columns/LibraryGlyphs.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHeaderView>
#include <QLocale>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// The sources list, whose current row shows a ring while the list has the
// keyboard's focus (the style's own mark is a faint dotted line).
class SourcesList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // A plain callback, since this class declares no signals of its own; build() sets it once the
    // rows exist.
    std::function<void()> paletteChanged;

protected:
    void changeEvent(QEvent* event) override
    {
        QTreeWidget::changeEvent(event);
        // Change events can arrive before build() has set the callback, so an empty one is
        // skipped.
        if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && paletteChanged)
            paletteChanged();
    }

    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The row is painted first, so that the ring lies on top of it.
        QTreeWidget::drawRow(painter, option, index);
        FocusRing::paintCurrentRow(*painter, *this, option.rect, index);
    }
};

} // namespace

// ---- state

LibrarySourcesColumnState::LibrarySourcesColumnState(QSettings* settings) : m_settings(settings)
{
    // A section that was never folded has no stored value and starts open. The explicit this-> is
    // needed because the parameter hides the method of the same name.
    m_healthExpanded = this->settings().value(healthExpandedKey, true).toBool();
    m_formatsExpanded = this->settings().value(formatsExpandedKey, true).toBool();
}

// Returns the store passed in, which the caller keeps alive, or else a QSettings of its own, made
// on first use. That member is mutable so that this const method can create it.
QSettings& LibrarySourcesColumnState::settings() const
{
    if (m_settings)
        return *m_settings;
    if (!m_ownSettings)
        m_ownSettings.emplace();
    return *m_ownSettings;
}

const QStringList& LibrarySourcesColumnState::coreFormats()
{
    static const QStringList formats{QStringLiteral("m4b"), QStringLiteral("mp3"), QStringLiteral("m4a")};
    return formats;
}

LibrarySourcesColumnState::Group LibrarySourcesColumnState::group(const LibrarySourcesFilter& filter)
{
    using Kind = LibrarySourcesFilter::Kind;
    // There is no default label, so a compiler that checks switches over enums can point at a kind
    // added without a group. The return after the switch covers values outside the enum.
    switch (filter.kind()) {
    case Kind::all:
    case Kind::edited: return Group::top;
    case Kind::noCover:
    case Kind::missingTags:
    case Kind::missingSources:
    case Kind::needsAttention: return Group::health;
    case Kind::format:
    case Kind::otherFormats: return Group::formats;
    }
    return Group::top;
}

int LibrarySourcesColumnState::bookCount(const LibrarySourcesFilter& filter,
                                         const std::vector<LibraryBookSummary>& summaries,
                                         const QHash<QUuid, SourceReachability::Status>& reachability)
{
    return filter.count(summaries, reachability);
}

std::vector<LibrarySourcesFilter> LibrarySourcesColumnState::rowFilters()
{
    using Kind = LibrarySourcesFilter::Kind;
    // The order matters twice: build() places entries 0 and 1 above the sections, and countsOf()
    // and showCounts() match counts to rows by index. With six fixed filters, three core formats
    // and the other formats there are ten rows.
    std::vector<LibrarySourcesFilter> filters{
        LibrarySourcesFilter::make(Kind::all),         LibrarySourcesFilter::make(Kind::edited),
        LibrarySourcesFilter::make(Kind::noCover),     LibrarySourcesFilter::make(Kind::missingTags),
        LibrarySourcesFilter::make(Kind::missingSources), LibrarySourcesFilter::make(Kind::needsAttention)};
    for (const QString& format : coreFormats())
        filters.push_back(LibrarySourcesFilter::format(format));
    filters.push_back(LibrarySourcesFilter::make(Kind::otherFormats));
    return filters;
}

bool LibrarySourcesColumnState::isExpanded(Group group) const
{
    switch (group) {
    case Group::top: return true;
    case Group::health: return m_healthExpanded;
    case Group::formats: return m_formatsExpanded;
    }
    return true;
}

// Handles a chosen row and an emptied selection differently. A chosen row becomes the filter in
// force and is announced. An empty selection keeps the filter when its section is folded, and
// otherwise falls back to the default filter, so a visible list does not stay without a
// highlighted row.
void LibrarySourcesColumnState::selectionChanged(const std::optional<LibrarySourcesFilter>& selection)
{
    m_selection = selection;
    if (selection) {
        m_activeFilter = *selection;
        LibraryBus::shared().postSourcesFilterChanged(QVariant(selection->rawValue()));
        return;
    }
    // The row of the filter in force went out of sight with its section: the filter stays.
    if (group(m_activeFilter) != Group::top && !isExpanded(group(m_activeFilter)))
        return;
    // This calls the method once more with a filter set, which takes the branch above and ends
    // there.
    selectionChanged(LibrarySourcesFilter());
}

void LibrarySourcesColumnState::setExpanded(Group group, bool expanded)
{
    // The top rows have no section to fold and no stored flag.
    if (group == Group::top)
        return;
    if (group == Group::health) {
        m_healthExpanded = expanded;
        settings().setValue(healthExpandedKey, expanded);
    } else {
        m_formatsExpanded = expanded;
        settings().setValue(formatsExpandedKey, expanded);
    }
    LibraryBus::shared().postColumnContentChanged();
    // Reopening a section brings back the highlight its folding took away. For example, with No
    // Cover in force and Health folded, the selection is empty but the active filter is still
    // noCover; opening Health selects that row and announces the filter again.
    if (expanded && this->group(m_activeFilter) == group && !m_selection)
        selectionChanged(m_activeFilter);
}

void LibrarySourcesColumnState::reset()
{
    m_activeFilter = LibrarySourcesFilter();
    // Nothing is announced when the default row is already highlighted. An empty selection, as
    // under a folded section, goes on to the call below, so the books column hears of the reset.
    if (m_selection && *m_selection == LibrarySourcesFilter())
        return;
    selectionChanged(LibrarySourcesFilter());
}

// ---- widget

namespace {

// Holds the filter's raw value in the title cell. The count cell uses Qt::UserRole for its number.
constexpr int filterRole = Qt::UserRole + 1;

// What a row shows for its filter. An empty accessibleTitle means that the visible title is read
// out as well.
struct RowLook {
    QString title;
    QString accessibleTitle;
    LibraryGlyphs::Glyph glyph;
};

// Looks the texts up on each call, so retranslate() gets the active language by calling it again.
// A format row has no translated text: "m4b" becomes "M4B".
RowLook look(const LibrarySourcesFilter& filter)
{
    using Kind = LibrarySourcesFilter::Kind;
    using G = LibraryGlyphs::Glyph;
    switch (filter.kind()) {
    case Kind::all: return {Localization::text("library.sources.allBooks", "All Books"), {}, G::books};
    case Kind::edited: return {Localization::text("library.sources.edited", "Edited"), {}, G::dotFill};
    case Kind::noCover: return {Localization::text("library.sources.health.noCover", "No Cover"), {}, G::photo};
    case Kind::missingTags:
        return {Localization::text("library.sources.health.missingTags", "Missing Tags"), {}, G::tag};
    case Kind::missingSources:
        return {Localization::text("library.sources.health.missingSources", "Missing Sources"), {}, G::questionFolder};
    case Kind::needsAttention:
        return {Localization::text("library.sources.health.needsAttention", "Needs Attention"), {}, G::warningTriangle};
    case Kind::format: return {filter.carriedFormat().toUpper(), {}, G::waveform};
    case Kind::otherFormats:
        return {Localization::text("library.sources.formats.other", "Other"),
                Localization::text("library.sources.formats.other.a11y", "Other formats"), G::waveform};
    }
    return {};
}

} // namespace

LibrarySourcesColumn::LibrarySourcesColumn(LibraryStore* store, QSettings* settings, QWidget* parent)
    : QWidget(parent), m_store(store), m_state(settings)
{
    setObjectName(QStringLiteral("library.sourcesColumn"));
    // The rows come before the counts, because showCounts() writes to the items without a null
    // check. Without a store the column still builds and counts an empty list.
    build();
    refreshCounts();
    if (m_store) {
        connect(m_store, &LibraryStore::summariesChanged, this, &LibrarySourcesColumn::refreshCounts);
        connect(m_store, &LibraryStore::reachabilityChanged, this, &LibrarySourcesColumn::refreshCounts);
    }
    connect(&Localization::shared(), &Localization::languageChanged, this, &LibrarySourcesColumn::retranslate);
    connect(&LibraryBus::shared(), &LibraryBus::resetViewFilters, this, [this] {
        // The reset changes only the state, so the list has to be brought in line afterwards.
        m_state.reset();
        showStateSelection();
    });
}

void LibrarySourcesColumn::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new SourcesList(this);
    m_list->setObjectName(QStringLiteral("library.sourcesList"));
    m_list->setColumnCount(2);
    m_list->header()->hide();
    // A stretched last section would override the fixed width that showCounts() gives the counts.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    // A starting width only; showCounts() replaces it with one that fits the numbers.
    m_list->header()->resizeSection(1, 44);
    m_list->setRootIsDecorated(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformRowHeights(true);
    m_list->setIconSize(QSize(16, 16));
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_list);

    auto addRow = [&](QTreeWidgetItem* parentItem, const LibrarySourcesFilter& filter) {
        const RowLook rowLook = look(filter);
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(m_list);
        item->setText(0, rowLook.title);
        item->setData(0, filterRole, filter.rawValue());
        item->setData(0, Qt::AccessibleTextRole, rowLook.accessibleTitle.isEmpty() ? rowLook.title : rowLook.accessibleTitle);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (filter.kind() == LibrarySourcesFilter::Kind::all) {
            QFont font = item->font(0);
            font.setWeight(QFont::Medium);
            item->setFont(0, font);
        }
        // Keyed by raw value, so itemFor() finds the row from an equal filter without walking the
        // tree. The tree owns the item.
        m_rows.insert(filter.rawValue(), item);
    };
    auto addSection = [&](const QString& title) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, title);
        // The section's row has no count: its second cell reads its title.
        item->setData(1, Qt::AccessibleTextRole, title);
        // Enabled but not selectable: a section can be folded, yet it carries no filter and must
        // not become the selection.
        item->setFlags(Qt::ItemIsEnabled);
        QFont font = item->font(0);
        font.setWeight(QFont::DemiBold);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        item->setFont(0, font);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return item;
    };

    const auto filters = LibrarySourcesColumnState::rowFilters();
    // The two top rows are added before the sections to stand above them; the loop below therefore
    // skips the top group.
    addRow(nullptr, filters[0]);
    addRow(nullptr, filters[1]);
    m_health = addSection(Localization::text("library.sources.health", "Health"));
    m_formats = addSection(Localization::text("library.sources.formats", "Formats"));
    for (const auto& filter : filters) {
        switch (LibrarySourcesColumnState::group(filter)) {
        case LibrarySourcesColumnState::Group::top: break;
        case LibrarySourcesColumnState::Group::health: addRow(m_health, filter); break;
        case LibrarySourcesColumnState::Group::formats: addRow(m_formats, filter); break;
        }
    }
    nameForScreenReaders();
    applyColors();
    // The cast holds because m_list was created as a SourcesList above. The header knows it only
    // as a QTreeWidget, as the subclass is local to this source.
    static_cast<SourcesList*>(m_list)->paletteChanged = [this] { applyColors(); };
    m_syncing = true;
    m_health->setExpanded(m_state.isExpanded(LibrarySourcesColumnState::Group::health));
    m_formats->setExpanded(m_state.isExpanded(LibrarySourcesColumnState::Group::formats));
    m_syncing = false;
    showStateSelection();

    // Connected last, so that filling the list and restoring the stored folding do not reach the
    // state as user actions, which would write the flags back and post to the bus.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &LibrarySourcesColumn::listSelectionChanged);
    connect(m_list, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { sectionToggled(item, true); });
    connect(m_list, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { sectionToggled(item, false); });
}

// Rewrites the texts of the existing items instead of rebuilding them, so selection and folding
// survive a change of language. The counts are refreshed too, since their digits and separators
// follow the locale.
void LibrarySourcesColumn::retranslate()
{
    for (const auto& filter : LibrarySourcesColumnState::rowFilters()) {
        QTreeWidgetItem* item = itemFor(filter);
        if (!item)
            continue;
        const RowLook rowLook = look(filter);
        item->setText(0, rowLook.title);
        item->setData(0, Qt::AccessibleTextRole,
                      rowLook.accessibleTitle.isEmpty() ? rowLook.title : rowLook.accessibleTitle);
    }
    for (QTreeWidgetItem* section : {m_health, m_formats}) {
        const QString title = section == m_health ? Localization::text("library.sources.health", "Health")
                                                  : Localization::text("library.sources.formats", "Formats");
        section->setText(0, title);
        section->setData(1, Qt::AccessibleTextRole, title);
    }
    nameForScreenReaders();
    refreshCounts();
    // The width from minimumSizeHint() depends on the titles, so the surrounding layout must ask
    // for it again.
    updateGeometry();
    // The pane around the column reads its new minimum from the request.
    m_list->updateGeometry();
}

void LibrarySourcesColumn::applyColors()
{
    // The list paints no background of its own: what shows behind its text
    // is the pane's window colour, or its base where a style gives it one.
    const QPalette palette = m_list->palette();
    // Text at 55 percent opacity is the starting point. It is adjusted against the window colour
    // first and then against the base, so the base has the last word.
    const QColor secondary = Symbols::readableOn(
        Symbols::readableOn(Symbols::withOpacity(palette.color(QPalette::Text), 0.55), palette.color(QPalette::Window)),
        palette.color(QPalette::Base));
    for (const auto& filter : LibrarySourcesColumnState::rowFilters())
        if (QTreeWidgetItem* item = itemFor(filter)) {
            item->setIcon(0, LibraryGlyphs::icon(look(filter).glyph, secondary));
            item->setForeground(1, secondary);
        }
    for (QTreeWidgetItem* section : {m_health, m_formats})
        if (section)
            section->setForeground(0, secondary);
}

// Counts on the calling thread below backgroundCountBooks and on a pool thread from there on: 1999
// books are counted at once, 2000 in the background. At most one background count runs at a time.
void LibrarySourcesColumn::refreshCounts()
{
    static const std::vector<LibraryBookSummary> none;
    if (!m_store || m_store->summaries().size() < backgroundCountBooks) {
        showCounts(countsOf(m_store ? m_store->summaries() : none, m_store ? m_store->reachability() : Reachability()));
        return;
    }
    // Thousands of books are counted beside the window's thread, from the
    // store's list as it stands (shared, not copied); changes that come
    // meanwhile make one count more once this one is back.
    if (m_counting) {
        // Only a flag, not a queue: three changes during one count lead to a single further count,
        // which reads the store as it is by then.
        m_countAgain = true;
        return;
    }
    m_counting = true;
    auto* watcher = new QFutureWatcher<std::vector<int>>(this);
    // Connected before setFuture(), so that a count that finishes quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // Deleted later because the watcher is still emitting the signal that runs this code.
        watcher->deleteLater();
        // Cleared before the possible restart; otherwise refreshCounts() would see a count under
        // way and merely set the flag again.
        m_counting = false;
        // The store changed meanwhile, so this result is dropped and a new count takes its place.
        if (std::exchange(m_countAgain, false)) {
            refreshCounts();
            return;
        }
        showCounts(watcher->future().result());
    });
    // The task captures the list and the reachability but not the column, so it can finish even if
    // the column is destroyed first. The watcher is the column's child and goes with it, and then
    // no result is delivered.
    watcher->setFuture(QtConcurrent::run([books = m_store->sharedSummaries(), reachability = m_store->reachability()] {
        return countsOf(*books, reachability);
    }));
}

// Runs on the pool thread for large libraries, so it must stay clear of widgets and members and
// work from its arguments alone.
std::vector<int> LibrarySourcesColumn::countsOf(const std::vector<LibraryBookSummary>& summaries,
                                                const Reachability& reachability)
{
    std::vector<int> counts;
    for (const auto& filter : LibrarySourcesColumnState::rowFilters())
        counts.push_back(LibrarySourcesColumnState::bookCount(filter, summaries, reachability));
    return counts;
}

void LibrarySourcesColumn::showCounts(const std::vector<int>& counts)
{
    const QLocale locale;
    const std::vector<LibrarySourcesFilter> filters = LibrarySourcesColumnState::rowFilters();
    // Stops at the shorter of the two lists. Position i means the same filter in both, because
    // both come from rowFilters().
    for (size_t i = 0; i < filters.size() && i < counts.size(); ++i) {
        QTreeWidgetItem* item = itemFor(filters[i]);
        const int count = counts[i];
        // Two spaces keep the right-aligned count off the column's edge.
        item->setText(1, locale.toString(count) + QStringLiteral("  "));
        item->setData(1, Qt::AccessibleTextRole, locale.toString(count));
        // The bare number, for shownCount(); the visible text carries locale separators and
        // padding and could not be read back reliably.
        item->setData(1, Qt::UserRole, count);
        item->setData(0, Qt::AccessibleDescriptionRole, locale.toString(count));
    }
    // The counts' column is as wide as its widest count: the titles, longer
    // in some languages, keep the rest of the column's narrow width.
    const QFontMetrics metrics(m_list->font());
    int widest = 0;
    for (const auto& filter : filters)
        if (const QTreeWidgetItem* item = itemFor(filter))
            widest = std::max(widest, metrics.horizontalAdvance(item->text(1)));
    // Eight pixels of air with a floor of 24: a widest text of 30 gives 38, one of 10 gives 24
    // rather than 18.
    m_list->header()->resizeSection(1, std::max(24, widest + 8));
}

void LibrarySourcesColumn::nameForScreenReaders()
{
    m_list->setAccessibleName(Localization::text("library.sources.a11y.label", "Library filters",
                                                 "Accessibility label of the library's list of filters"));
    // The header is hidden; a screen reader still names each cell's column.
    m_list->setHeaderLabels({Localization::text("library.sources.a11y.column.filter", "Filter",
                                                "Accessibility label of the filters' column of titles"),
                             Localization::text("library.sources.a11y.column.count", "Books",
                                                "Accessibility label of the filters' column of book counts")});
}

// Measures each title through the list's own delegate and adds the count column, frame and
// margins. Only the width is raised; the height stays that of the base class.
QSize LibrarySourcesColumn::minimumSizeHint() const
{
    const QSize own = QWidget::minimumSizeHint();
    if (!m_list)
        return own;
    // Applies the style and its font now, as a hint may be asked for before the list is first
    // shown.
    m_list->ensurePolished();
    // Every row, folded sections' rows too: opening a section never cuts one.
    QStyleOptionViewItem option;
    option.initFrom(m_list->viewport());
    option.decorationSize = m_list->iconSize();
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    int widest = 0;
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        items << m_list->topLevelItem(i);
    while (!items.isEmpty()) {
        QTreeWidgetItem* item = items.takeFirst();
        // Depth counts the parents. With an indentation of 20 and a decorated root, a top row
        // starts at 20 and a row inside a section at 40.
        int depth = 0;
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            ++depth;
        for (int i = 0; i < item->childCount(); ++i)
            items << item->child(i);
        const QModelIndex index = m_list->indexFromItem(item, 0);
        // An item's font may set only some attributes, such as weight; resolve() takes the others
        // from the list.
        option.font = item->font(0).resolve(m_list->font());
        const int indent = (depth + (m_list->rootIsDecorated() ? 1 : 0)) * m_list->indentation();
        widest = std::max(widest, indent + m_list->itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    const int frame = 2 * m_list->frameWidth();
    const QMargins margins = contentsMargins();
    const int width = widest + m_list->header()->sectionSize(1) + frame + margins.left() + margins.right()
        + (layout() ? layout()->contentsMargins().left() + layout()->contentsMargins().right() : 0);
    return {std::max(own.width(), width), own.height()};
}

// Gives null for a filter without a row, such as a format outside the core ones; callers that
// accept arbitrary filters must check.
QTreeWidgetItem* LibrarySourcesColumn::itemFor(const LibrarySourcesFilter& filter) const
{
    return m_rows.value(filter.rawValue(), nullptr);
}

int LibrarySourcesColumn::shownCount(const LibrarySourcesFilter& filter) const
{
    QTreeWidgetItem* item = itemFor(filter);
    // An item whose count has not been shown yet has no stored number and reads as 0, which
    // happens while the first background count runs.
    return item ? item->data(1, Qt::UserRole).toInt() : -1;
}

void LibrarySourcesColumn::showStateSelection()
{
    // Clearing and selecting emit itemSelectionChanged. Without the flag, listSelectionChanged()
    // would take the cleared list for the user's doing and change the filter.
    m_syncing = true;
    m_list->clearSelection();
    if (const auto& selection = m_state.selection()) {
        if (QTreeWidgetItem* item = itemFor(*selection)) {
            item->setSelected(true);
            // The row is already selected; NoUpdate moves only the keyboard's current row, where
            // the focus ring is drawn.
            m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        }
    }
    m_syncing = false;
}

void LibrarySourcesColumn::listSelectionChanged()
{
    if (m_syncing)
        return;
    const auto items = m_list->selectedItems();
    std::optional<LibrarySourcesFilter> chosen;
    if (!items.isEmpty())
        chosen = LibrarySourcesFilter::fromRawValue(items.first()->data(0, filterRole).toString());
    m_state.selectionChanged(chosen);
    // The state may settle on another row than the list shows: an emptied selection can fall back
    // to the default filter, which must then be highlighted.
    showStateSelection();
}

void LibrarySourcesColumn::sectionToggled(QTreeWidgetItem* item, bool expanded)
{
    if (m_syncing)
        return;
    // Only the two sections have children, so an item other than m_health is the Formats section.
    const auto group = item == m_health ? LibrarySourcesColumnState::Group::health : LibrarySourcesColumnState::Group::formats;
    // The flag must change before the selection is emptied below. The state keeps the filter only
    // if its section already counts as folded; in the reverse order it would fall back to the
    // default filter.
    m_state.setExpanded(group, expanded);
    // A hidden row cannot stay highlighted: the list lets go of it.
    if (!expanded && m_state.selection() && LibrarySourcesColumnState::group(*m_state.selection()) == group)
        m_state.selectionChanged(std::nullopt);
    showStateSelection();
}

void LibrarySourcesColumn::setSectionExpanded(LibrarySourcesColumnState::Group group, bool expanded)
{
    QTreeWidgetItem* item = group == LibrarySourcesColumnState::Group::health ? m_health : m_formats;
    // The tree emits nothing when the folding does not change, and Group::top, for which item
    // points at Formats, is stopped here.
    if (group != LibrarySourcesColumnState::Group::top && item->isExpanded() != expanded)
        item->setExpanded(expanded); // itemExpanded / itemCollapsed follow
}

void LibrarySourcesColumn::choose(const std::optional<LibrarySourcesFilter>& filter)
{
    if (!filter) {
        m_list->clearSelection();
        return;
    }
    // Goes through the list's selection, so listSelectionChanged() updates the state as after a
    // click. A filter without a row is ignored.
    if (QTreeWidgetItem* item = itemFor(*filter))
        m_list->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
}
