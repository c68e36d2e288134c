#include "ui/components/TabKeys.h"
#include "ui/components/ApplicationFilter.h"
#include "ui/components/FocusChain.h"
#include "ui/components/Mnemonics.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// The property that marks a button as one of its window's tabs.
constexpr const char* tabProperty = "tolvane.tab";

QRect rectIn(const QWidget* w, const QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The page's controls lie below the row of tabs.
bool belowTabs(const QWidget* w, QWidget* window, int tabsBottom)
{
    return w && w->window() == window && !TabKeys::isTab(w) && rectIn(w, window).top() > tabsBottom;
}

// A tab reads as a page tab to assistive technology (a checkable button
// would read as a check box), selected while its page shows; its press
// action chooses it as a click does.
class TabAccessible : public QAccessibleWidget {
public:
    explicit TabAccessible(QAbstractButton* tab) : QAccessibleWidget(tab, QAccessible::PageTab) { }

    QAbstractButton* tab() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = Mnemonics::plainText(tab()->text());
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = tab()->isChecked();
        return state;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        names.prepend(QAccessibleActionInterface::pressAction());
        return names;
    }
    void doAction(const QString& action) override
    {
        if (action == QAccessibleActionInterface::pressAction()) {
            if (tab()->isEnabled())
                tab()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* tabAccessibleFactory(const QString&, QObject* object)
{
    if (auto* button = qobject_cast<QAbstractButton*>(object); button && TabKeys::isTab(button))
        return new TabAccessible(button);
    return nullptr;
}

} // namespace

void TabKeys::markTabs(const QList<QAbstractButton*>& tabs)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(tabAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    for (QAbstractButton* tab : tabs) {
        if (!tab || isTab(tab))
            continue;
        tab->setProperty(tabProperty, true);
        // A reading made before the mark (the button's own, as a check box)
        // gives way to the tab's.
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tab);
            face && face->role() != QAccessible::PageTab)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
        QObject::connect(tab, &QAbstractButton::toggled, tab, [tab] {
            if (!QAccessible::isActive())
                return;
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(tab, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
}

bool TabKeys::isTab(const QObject* object)
{
    return object && object->property(tabProperty).toBool();
}

QList<QAbstractButton*> TabKeys::tabsOf(QWidget* window)
{
    QList<QAbstractButton*> tabs;
    if (!window)
        return tabs;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (isTab(b) && b->window() == window && b->isVisibleTo(window))
            tabs << b;
    std::stable_sort(tabs.begin(), tabs.end(), [window](const QAbstractButton* a, const QAbstractButton* b) {
        return rectIn(a, window).left() < rectIn(b, window).left();
    });
    return tabs;
}

QStringList TabKeys::lettered(const QStringList& labels, const QStringList& english)
{
    return Mnemonics::marked(labels, {}, english);
}

int TabKeys::stepOf(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    switch (key.key()) {
    case Qt::Key_Tab:
        if (mods == Qt::ControlModifier)
            return 1;
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier))
            return -1;
        break;
    case Qt::Key_Backtab:
        // Shift+Tab arrives as Backtab, with or without the Shift it took.
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier) || mods == Qt::ControlModifier)
            return -1;
        break;
    case Qt::Key_PageDown:
        if (mods == Qt::ControlModifier)
            return 1;
        break;
    case Qt::Key_PageUp:
        if (mods == Qt::ControlModifier)
            return -1;
        break;
    default:
        break;
    }
    return 0;
}

bool TabKeys::step(QWidget* window, int step)
{
    const QList<QAbstractButton*> tabs = tabsOf(window);
    if (tabs.isEmpty() || step == 0)
        return false;
    const qsizetype count = tabs.size();
    qsizetype at = -1;
    for (qsizetype i = 0; i < count && at < 0; ++i)
        if (tabs[i]->isChecked())
            at = i;
    // With no tab checked, the first (or the last) is the next one.
    qsizetype to = at;
    for (qsizetype tried = 0; tried < count; ++tried) {
        to = to < 0 ? (step > 0 ? 0 : count - 1) : (to + (step > 0 ? 1 : -1) + count) % count;
        if (tabs[to]->isEnabled())
            break;
    }
    if (to < 0 || to == at || !tabs[to]->isEnabled())
        return true;

    int tabsBottom = 0;
    for (const QAbstractButton* tab : tabs)
        tabsBottom = std::max(tabsBottom, rectIn(tab, window).bottom());
    QWidget* focus = QApplication::focusWidget();
    const bool onTab = focus && tabs.contains(focus);
    const bool inPage = belowTabs(focus, window, tabsBottom);
    const QPointer<QAbstractButton> target = tabs[to];
    target->click();
    if (onTab && target) {
        target->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    if (!inPage)
        return true;
    // The new page may be built in a later turn of the event loop: the focus
    // is placed once it has been, on the page's first control. Where the
    // page's hiding left it (often the window's default button, below the
    // page) Space would press a button the user never chose.
    QTimer::singleShot(0, window, [guarded = QPointer<QWidget>(window), tabsBottom] {
        if (!guarded || !guarded->isVisible())
            return;
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QWidget* stop : FocusChain::readingOrder(guarded))
            if (belowTabs(stop, guarded, tabsBottom)) {
                if (stop != QApplication::focusWidget())
                    stop->setFocus(Qt::ShortcutFocusReason);
                FocusChain::markFocus(guarded);
                return;
            }
    });
    return true;
}

void TabKeys::Watcher::install()
{
    ApplicationFilter::installOnce<Watcher>();
}

bool TabKeys::Watcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int direction = stepOf(*key);
    if (direction == 0)
        return QObject::eventFilter(watched, event);
    // The key is seen once, by the widget it is sent to first (the focus, or
    // the window when nothing in it has the focus).
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : widget->window();
    if (widget != first)
        return QObject::eventFilter(watched, event);
    QWidget* window = widget->window();
    if (!window || window->windowType() == Qt::Popup)
        return QObject::eventFilter(watched, event);
    return step(window, direction) || QObject::eventFilter(watched, event);
}
