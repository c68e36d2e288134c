/*
 * Builds the head's actions and widgets once, in the constructor, then moves those same actions in
 * and out of whichever toolbar is attached. attach has to come first, since install does nothing
 * without a toolbar; install puts the actions in front and ends in updateTracking, which measures
 * the laid-out toolbar and resizes two of the spaces. The event filter notices a head action being
 * removed and asks, through a delayed signal, for another install. m_installing marks the removals
 * made here, so that they do not set off that request. Typed text and chosen orders go out on the
 * bus; sort changes and filter resets come back from it.
 */
#include "ui/library/window/LibraryToolbarHead.h"

#include "library/LibraryBus.h"
#include "library/LibraryPreferences.h"
#include "library/LibrarySortOrder.h"
#include "platform/Localization.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/Symbols.h"

#include <QActionEvent>
#include <QActionGroup>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>

namespace {

// Draws one glyph at four sizes, so the icon has a pixmap near the size asked for. `draw` gets the
// side length and must scale its own coordinates by it. The colour is fixed in the pixmaps, so an
// icon made here does not follow a later palette change.
QIcon paintedIcon(const QPalette& palette, const std::function<void(QPainter&, qreal side)>& draw)
{
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette.color(QPalette::WindowText));
        // The stroke scales with the side but is never thinner than 1: about 1.14 at side 16 and
        // 3.43 at side 48.
        pen.setWidthF(std::max(1.0, side / 14.0));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        draw(p, side);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

LibraryToolbarHead::LibraryToolbarHead(QSettings* settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    m_toggle = new QAction(this);
    m_toggle->setObjectName(QLatin1String(togglePanelsID));
    // The handler is looked up at each trigger, so it may be set after construction or left empty.
    connect(m_toggle, &QAction::triggered, this, [this] {
        if (m_onToggle)
            m_onToggle();
    });

    // Starts with no width; updateTracking widens it to push the toggle towards divider 0.
    m_flexible = makeSpacer(flexibleSpaceID, 0);
    m_sep0 = makeSpacer(separator0ID, fixedSpaceWidth);
    m_sep1 = makeSpacer(separator1ID, fixedSpaceWidth);
    m_space = makeSpacer(spaceID, fixedSpaceWidth);

    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("library.toolbar.searchField"));
    m_searchField->setFixedWidth(searchFieldWidth);
    m_searchField->setClearButtonEnabled(true);
    // Under any palette the placeholder reads over the field.
    Symbols::keepPlaceholderReadable(m_searchField);
    // textEdited reports the user's edits but not text set from code, which lets resetViewFilters
    // empty the field without a post.
    connect(m_searchField, &QLineEdit::textEdited, this, &LibraryToolbarHead::searchEdited);
    m_search = new QWidgetAction(this);
    m_search->setObjectName(QLatin1String(searchID));
    // The action takes ownership of its default widget, so the field needs no parent and no delete
    // of its own.
    m_search->setDefaultWidget(m_searchField);

    // The menu has no parent, and setMenu below does not take ownership, so the destructor deletes
    // it.
    m_sortMenu = new QMenu;
    m_sortMenu->setObjectName(QStringLiteral("library.toolbar.sortMenu"));
    for (const LibrarySortOrder order : LibrarySortOrders::allCases()) {
        QAction* item = m_sortMenu->addAction(QString());
        item->setData(LibrarySortOrders::rawValue(order));
        item->setCheckable(true);
        // triggered comes from the user's choice and not from setChecked, so ticking a row in
        // showSortOrder posts nothing back to the bus.
        connect(item, &QAction::triggered, this, [item] {
            const QVariant raw = item->data();
            if (raw.typeId() == QMetaType::QString)
                LibraryBus::shared().postSortChanged(raw);
        });
    }
    // One order at a time: the rows are one exclusive choice.
    auto* orders = new QActionGroup(m_sortMenu);
    orders->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (QAction* item : m_sortMenu->actions())
        orders->addAction(item);
    connect(m_sortMenu, &QMenu::aboutToShow, this, &LibraryToolbarHead::tickSortMenu);
    // The button reads with the order in force, and follows its changes.
    connect(&LibraryBus::shared(), &LibraryBus::sortChanged, this, [this](const QVariant& raw) {
        // A value that is not a string, or names no known order, leaves the button and the ticks
        // as they are.
        if (raw.typeId() == QMetaType::QString)
            if (const auto order = LibrarySortOrders::fromRawValue(raw.toString()))
                showSortOrder(*order);
    });
    m_sortButton = new QToolButton;
    m_sortButton->setObjectName(QStringLiteral("library.toolbar.sortButton"));
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    m_sortButton->setAutoRaise(true);
    m_sortButton->setMenu(m_sortMenu);
    m_sort = new QWidgetAction(this);
    m_sort->setObjectName(QLatin1String(sortID));
    m_sort->setDefaultWidget(m_sortButton);

    m_all = {m_flexible, m_toggle, m_sep0, m_search, m_sort, m_sep1, m_space};

    connect(&LibraryBus::shared(), &LibraryBus::resetViewFilters, this, &LibraryToolbarHead::resetViewFilters);
    // The rows, the toggle and the sort button have no text or icon until this call. It reaches
    // into the field, the menu and the button, so it has to follow their creation.
    retranslate();
}

LibraryToolbarHead::~LibraryToolbarHead()
{
    // The toolbar pointer is null if the toolbar went first, and then there is nothing to take
    // back. Otherwise the filter goes before the actions do, so their removal cannot queue a
    // reinstall on an object being destroyed.
    if (m_toolbar) {
        m_toolbar->removeEventFilter(this);
        m_installing = true;
        for (QAction* a : std::as_const(m_installed))
            m_toolbar->removeAction(a);
    }
    delete m_sortMenu;
}

// Wraps an empty widget of fixed width in an action, so that a gap can be inserted and removed
// like the other items. The action owns the widget, and updateTracking later changes the width
// through defaultWidget().
QWidgetAction* LibraryToolbarHead::makeSpacer(const char* identifier, int width)
{
    auto* spacer = new QWidget;
    spacer->setObjectName(QLatin1String(identifier) + QStringLiteral(".view"));
    spacer->setFixedWidth(width);
    spacer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* action = new QWidgetAction(this);
    action->setObjectName(QLatin1String(identifier));
    action->setDefaultWidget(spacer);
    return action;
}

QStringList LibraryToolbarHead::headIdentifiers(bool columnsVisible)
{
    if (!columnsVisible)
        return {QLatin1String(togglePanelsID), QLatin1String(spaceID)};
    return {QLatin1String(flexibleSpaceID), QLatin1String(togglePanelsID), QLatin1String(separator0ID),
            QLatin1String(searchID),        QLatin1String(sortID),         QLatin1String(separator1ID),
            QLatin1String(spaceID)};
}

// Looks an item up by its object name, so the names set in the constructor must match the
// identifiers in headIdentifiers; install relies on finding each of them. An unknown identifier
// gives null.
QAction* LibraryToolbarHead::action(const QString& identifier) const
{
    for (QAction* a : m_all)
        if (a->objectName() == identifier)
            return a;
    return nullptr;
}

// Null detaches from the present toolbar. The actions leave the old toolbar before the new one is
// taken, because a default widget can sit in only one toolbar at a time. Nothing is inserted here:
// the emptied lists make the next install build the head in full.
void LibraryToolbarHead::attach(QToolBar* toolbar)
{
    if (toolbar == m_toolbar)
        return;
    if (m_toolbar) {
        m_toolbar->removeEventFilter(this);
        m_installing = true;
        for (QAction* a : std::as_const(m_installed))
            m_toolbar->removeAction(a);
        m_installing = false;
    }
    m_installed.clear();
    m_installedIDs.clear();
    m_toolbar = toolbar;
    m_watched = toolbar;
    if (m_toolbar)
        m_toolbar->installEventFilter(this);
}

// Compares the toolbar's first actions with the installed ones, position by position; what follows
// them does not matter. With nothing installed yet the answer is true for any attached toolbar, so
// install also compares the identifiers.
bool LibraryToolbarHead::isHeadInPlace() const
{
    if (!m_toolbar)
        return false;
    const QList<QAction*> items = m_toolbar->actions();
    if (items.size() < m_installed.size())
        return false;
    for (qsizetype i = 0; i < m_installed.size(); ++i)
        if (items.at(i) != m_installed.at(i))
            return false;
    return true;
}

void LibraryToolbarHead::install(bool columnsVisible, bool force)
{
    if (!m_toolbar)
        return;
    const QStringList desired = headIdentifiers(columnsVisible);
    // A head that is already right is only measured again, which spares the toolbar a round of
    // removals and insertions.
    if (!force && m_installedIDs == desired && m_installed.size() == desired.size() && isHeadInPlace()) {
        updateTracking();
        return;
    }
    m_installing = true;
    for (QAction* a : std::as_const(m_installed))
        m_toolbar->removeAction(a);
    // Items of the head left over from an earlier install go as well.
    for (QAction* a : std::as_const(m_all))
        if (m_toolbar->actions().contains(a))
            m_toolbar->removeAction(a);
    m_installed.clear();
    for (qsizetype i = 0; i < desired.size(); ++i) {
        QAction* item = action(desired.at(i));
        const QList<QAction*> items = m_toolbar->actions();
        // Item i goes before whatever now stands at position i. With editor items A and B, the
        // first insert gives head0, A, B, and the second goes before A at position 1. Past the
        // end, null makes insertAction append.
        QAction* before = i < items.size() ? items.at(i) : nullptr;
        m_toolbar->insertAction(before, item);
        m_installed.append(item);
    }
    m_installedIDs = desired;
    m_installing = false;
    updateTracking();
}

bool LibraryToolbarHead::eventFilter(QObject* watched, QEvent* event)
{
    // The toolbar is compared as a plain object: its events keep coming while
    // it is torn down, when it is no longer a toolbar, and those are ignored.
    if (watched == m_watched && event->type() == QEvent::ActionRemoved && !m_installing
        && qobject_cast<QToolBar*>(watched)) {
        auto* actionEvent = static_cast<QActionEvent*>(event);
        // One queued request covers all losses of the same turn: a toolbar that drops all seven
        // items leads to one signal. The delay also lets the toolbar finish its own change before
        // anything is inserted again.
        if (m_installed.contains(actionEvent->action()) && !m_reinstallQueued) {
            m_reinstallQueued = true;
            QTimer::singleShot(0, this, [this] {
                // Cleared before the signal, so that a loss while its receivers run can queue
                // another request.
                m_reinstallQueued = false;
                emit reinstallRequested();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

// Works from left to right: the flexible space is set first, because its width moves everything
// after it, separator 1 included. With the columns hidden the head has no separator 1, and the
// call ends at once.
void LibraryToolbarHead::updateTracking()
{
    if (!m_toolbar || !m_dividers || !m_installed.contains(m_sep1))
        return;
    const std::optional<std::pair<int, int>> dividers = m_dividers();
    QWidget* window = m_toolbar->window();
    if (!dividers || !window || !m_toolbar->layout())
        return;
    // The dividers are given in window coordinates and item geometry in toolbar coordinates, so
    // both must be brought to the same origin before they are subtracted.
    const int first = m_toolbar->mapFrom(window, QPoint(dividers->first, 0)).x();
    const int second = m_toolbar->mapFrom(window, QPoint(dividers->second, 0)).x();
    auto rightEdge = [this](QAction* a) {
        QWidget* w = m_toolbar->widgetForAction(a);
        return w ? w->geometry().x() + w->geometry().width() : -1;
    };
    // Changes a space by a difference, never below 0, and lays the toolbar out at once, so the
    // next edge measured already includes the change.
    auto resize = [this](QWidgetAction* spacer, int delta) {
        QWidget* view = spacer->defaultWidget();
        view->setFixedWidth(std::max(0, view->width() + delta));
        m_toolbar->layout()->invalidate();
        m_toolbar->layout()->activate();
    };
    // Without a divider 0 to follow, the toggle keeps the toolbar's start:
    // the flexible space takes no place there at all.
    const bool tracksDivider = dividers->first >= 0;
    m_flexible->setVisible(tracksDivider);
    // Showing or hiding the space moves the toggle, so the layout is brought up to date before its
    // edge is read.
    m_toolbar->layout()->activate();
    const int toggleRight = rightEdge(m_toggle);
    // With divider 0 at 200 and the toggle ending at 170, the space grows by 200 - 4 - 170 = 26
    // and the toggle then ends at 196. Once there the difference is 0, so repeated calls change
    // nothing.
    if (tracksDivider && toggleRight >= 0)
        resize(m_flexible, first - toggleDividerGap - toggleRight);
    // Read only after the flexible space has its new width. If separator 1 then ends at 400 and
    // divider 1 is at 420, it grows by 20.
    const int separatorRight = rightEdge(m_sep1);
    if (separatorRight < 0)
        return;
    // Without an editor beside the columns there is no divider 1 to follow:
    // the editor's items come straight after the books column's.
    if (dividers->second < 0)
        resize(m_sep1, fixedSpaceWidth - m_sep1->defaultWidget()->width());
    else
        resize(m_sep1, second - separatorRight);
}

// Compares in window coordinates. For a column edge at 200, a toggle ending at 204 does not
// overhang and one ending at 205 does. A toggle that is missing or not visible never does.
bool LibraryToolbarHead::toggleOverhangs(int sourcesRight) const
{
    if (!m_toolbar || !m_installed.contains(m_toggle))
        return false;
    QWidget* view = m_toolbar->widgetForAction(m_toggle);
    if (!view || !view->isVisible() || !view->window())
        return false;
    const int right = view->mapTo(view->window(), QPoint(view->width(), 0)).x();
    return right > sourcesRight + 4;
}

void LibraryToolbarHead::searchEdited(const QString& text)
{
    // Stored before the post, so a receiver that asks for currentSearchQuery gets the new text.
    m_searchQuery = text;
    LibraryBus::shared().postSearchChanged(QVariant(text));
}

void LibraryToolbarHead::resetViewFilters()
{
    m_searchQuery.clear();
    // clear() sends no textEdited, so nothing is posted.
    m_searchField->clear();
}

// Reads the stored order afresh each time the menu opens, and falls back to recently edited when
// there are no settings.
void LibraryToolbarHead::tickSortMenu()
{
    showSortOrder(m_settings ? LibraryPreferences::sortOrder(*m_settings) : LibrarySortOrder::recentlyEdited);
}

void LibraryToolbarHead::showSortOrder(LibrarySortOrder current)
{
    const QString raw = LibrarySortOrders::rawValue(current);
    for (QAction* item : m_sortMenu->actions()) {
        const QVariant data = item->data();
        // Each row is set, not just the match, so an order without a row leaves none ticked.
        item->setChecked(data.typeId() == QMetaType::QString && data.toString() == raw);
    }
    m_sortButton->setAccessibleName(AccessibleTree::nameWithValue(
        Localization::text("library.sort.a11y.label", "Sort Library By"), LibrarySortOrders::menuTitle(current)));
}

// Sets every text again and repaints both glyphs from the field's present palette, so it also
// serves to bring the icons in line after a palette change.
void LibraryToolbarHead::retranslate()
{
    const QPalette palette = m_searchField->palette();
    const QString toggleLabel = Localization::text("library.toolbar.togglePanels", "Library");
    m_toggle->setText(toggleLabel);
    m_toggle->setIconText(toggleLabel);
    m_toggle->setToolTip(Localization::text("library.toolbar.togglePanels.help", "Show or hide your library"));
    m_toggle->setIcon(panelsGlyph(palette));
    m_searchField->setPlaceholderText(Localization::text("library.search.placeholder", "Search"));
    m_searchField->setAccessibleName(Localization::text("library.search.a11y.label", "Search Library"));
    const QString sortLabel = Localization::text("library.sort.a11y.label", "Sort Library By");
    m_sortButton->setIcon(sortGlyph(palette));
    m_sortButton->setToolTip(sortLabel);
    m_sort->setText(sortLabel);
    m_search->setText(Localization::text("library.search.a11y.label", "Search Library"));
    const QList<QAction*> items = m_sortMenu->actions();
    for (QAction* item : items)
        if (const auto order = LibrarySortOrders::fromRawValue(item->data().toString()))
            item->setText(LibrarySortOrders::menuTitle(*order));
    // The button's accessible name contains the translated title of the current order, so it has
    // to be rebuilt too.
    tickSortMenu();
}

QIcon LibraryToolbarHead::panelsGlyph(const QPalette& palette)
{
    return paintedIcon(palette, [](QPainter& p, qreal side) {
        const QRectF frame(side * 0.12, side * 0.2, side * 0.76, side * 0.6);
        p.drawRoundedRect(frame, side * 0.1, side * 0.1);
        const qreal x = frame.left() + frame.width() * 0.35;
        p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
    });
}

// Three centred lines, each shorter than the one above. At side 48 they lie at 14.4, 24 and 33.6,
// with lengths of 33.6, 23.04 and 12.48.
QIcon LibraryToolbarHead::sortGlyph(const QPalette& palette)
{
    return paintedIcon(palette, [](QPainter& p, qreal side) {
        const qreal centre = side / 2;
        const qreal widths[] = {0.7, 0.48, 0.26};
        for (int i = 0; i < 3; ++i) {
            const qreal y = side * (0.3 + 0.2 * i);
            const qreal half = side * widths[i] / 2;
            p.drawLine(QPointF(centre - half, y), QPointF(centre + half, y));
        }
    });
}
