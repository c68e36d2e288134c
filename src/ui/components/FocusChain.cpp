/*
 * Works out the Tab order of a window from where its widgets are at that moment, and moves the
 * focus along it. Nothing is cached: each move collects the stops anew, so a rebuilt or resized
 * window needs no registration. The Watcher filters events for the whole application, turning Tab
 * presses into moves and giving newly shown windows an initial, visible focus. The remaining
 * functions are independent helpers for popups, Escape and list selection.
 */
#include "ui/components/FocusChain.h"
#include "ui/components/ApplicationFilter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace {

bool takesTab(const QWidget* w)
{
    // TabFocus is one bit of the wider policies such as StrongFocus, hence the mask. A widget with
    // a focus proxy is left out because focusing it would land on the proxy, which can be a stop
    // itself.
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled() && !w->focusProxy();
}

bool skippedInGroup(const QWidget* w)
{
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    if (!button || button->isChecked())
        return false;
    const QButtonGroup* group = button->group();
    // While no button of the group is checked, all of them stay stops; otherwise Tab could not
    // reach the group.
    return group && group->exclusive() && group->checkedButton();
}

// Siblings in reading order: a sibling wholly above another comes first,
// siblings side by side go left to right. Of two that start at one corner
// (a card laid over the top of a list) the one that ends higher comes first,
// whichever is drawn on top.
bool readsBefore(const QWidget* a, const QWidget* b)
{
    // Geometry is relative to the parent, so only siblings can be compared. Rows are told apart by
    // vertical centre: with a at y 0 and 20 high, the centre is 9, so a sibling starting at y 10
    // belongs to a later row despite the overlap. One of the same height starting at y 9 shares
    // the row, and the left edge decides.
    const QRect ra = a->geometry();
    const QRect rb = b->geometry();
    if (ra.center().y() < rb.top())
        return true;
    if (rb.center().y() < ra.top())
        return false;
    if (ra.left() != rb.left())
        return ra.left() < rb.left();
    if (ra.top() != rb.top())
        return ra.top() < rb.top();
    return ra.bottom() < rb.bottom();
}

QList<QWidget*> visibleChildrenInReadingOrder(const QWidget* parent)
{
    QList<QWidget*> children;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisible())
            children << w;
    // Stable, so widgets with identical geometry keep their order in the parent's child list.
    std::stable_sort(children.begin(), children.end(), readsBefore);
    return children;
}

// Depth first: everything inside one child is listed before its next sibling, so a left column is
// finished before the right one begins. The descent also goes through widgets that are no stops,
// since a plain container may hold some.
void collect(QWidget* parent, QList<QWidget*>& stops)
{
    for (QWidget* w : visibleChildrenInReadingOrder(parent)) {
        if (takesTab(w) && !skippedInGroup(w))
            stops << w;
        collect(w, stops);
    }
}

} // namespace

QList<QWidget*> FocusChain::childrenInReadingOrder(const QWidget* parent)
{
    QList<QWidget*> children = visibleChildrenInReadingOrder(parent);
    // While the parent itself is not shown, none of its children count as visible and the whole
    // result is in child order.
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && !w->isVisible())
            children << w;
    return children;
}

QList<QWidget*> FocusChain::readingOrder(QWidget* window)
{
    QList<QWidget*> stops;
    if (window)
        collect(window, stops);
    return stops;
}

bool FocusChain::moveInReadingOrder(QWidget* window, bool next)
{
    const QList<QWidget*> stops = readingOrder(window);
    // A null window ends here too, because readingOrder() gives it no stops.
    if (stops.isEmpty())
        return false;
    QWidget* focus = window->focusWidget();
    // Inside a control that is no stop itself (a field of a compound
    // control): count from the stop that holds it.
    qsizetype at = -1;
    for (QWidget* w = focus; w && w != window && at < 0; w = w->parentWidget())
        at = stops.indexOf(w);
    qsizetype to = 0;
    // With the focus outside every stop, Tab enters at the first and Shift+Tab at the last.
    if (at < 0)
        to = next ? 0 : stops.size() - 1;
    else
        to = (at + (next ? 1 : -1) + stops.size()) % stops.size();
    // The reason matters to the receiver: a line edit, for one, selects its text when reached by
    // Tab.
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool FocusChain::selectFocusedRowFirst(QAbstractItemView* view)
{
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    if (!selection || selection->hasSelection() || !view->currentIndex().isValid())
        return false;
    // The index is already current; this call is made for its flags, which select the entire row
    // rather than one cell.
    selection->setCurrentIndex(view->currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

bool FocusChain::closeInnermostPopup()
{
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
        return false;
    // Closes one popup per call, so nested menus take one key press per level.
    popup->close();
    return true;
}

void FocusChain::closeOnEscape(QWidget* window)
{
    if (!window)
        return;
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, [window] {
        if (!closeInnermostPopup())
            window->close();
    });
}

void FocusChain::focusDefault(QWidget* window)
{
    if (!window)
        return;
    // findChildren() also descends into dialogs parented to this window, so the window() test
    // keeps their default buttons out.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisible() && button->isEnabled() && button->window() == window) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    const QList<QWidget*> stops = readingOrder(window);
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
}

void FocusChain::markFocus(QWidget* window)
{
    if (!window)
        return;
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    QWidget* focus = window->focusWidget();
    if (!focus)
        return;
    focus->update();
    // A scroll area paints its contents, such as a view's current row, on the viewport, which is a
    // separate widget and needs its own repaint.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(focus))
        area->viewport()->update();
}

namespace {

// A window shown fresh: its default button, else (when nothing in it has
// the focus) its first stop.
void focusOnShow(QWidget* window)
{
    // A default button takes the focus even if another control already has it. The caller spares
    // text controls by checking typesText() first.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisible() && button->isEnabled() && button->window() == window) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    if (!window->focusWidget())
        FocusChain::focusDefault(window);
}

// Controls that use Tab themselves.
bool keepsTab(const QWidget* focus)
{
    // A read-only editor cannot type a tab, so Tab leaves it.
    if (const auto* text = qobject_cast<const QTextEdit*>(focus))
        return !text->tabChangesFocus() && !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return !plain->tabChangesFocus() && !plain->isReadOnly();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(focus))
        return view->tabKeyNavigation();
    return false;
}

} // namespace

bool FocusChain::typesText(const QWidget* focus)
{
    if (!focus)
        return false;
    // A combo box that is not editable ends here as false. Read-only fields and editors below
    // still count as text controls.
    if (const auto* combo = qobject_cast<const QComboBox*>(focus))
        return combo->isEditable();
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus)
           || qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
}

void FocusChain::Watcher::install()
{
    ApplicationFilter::installOnce<Watcher>();
}

bool FocusChain::Watcher::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool tab = key->key() == Qt::Key_Tab && mods == Qt::NoModifier;
        const bool backtab = key->key() == Qt::Key_Backtab && (mods == Qt::ShiftModifier || mods == Qt::NoModifier);
        auto* focus = qobject_cast<QWidget*>(watched);
        // An application filter sees the key press for the native window object and again for each
        // parent it bubbles up to. Requiring the watched object to be the focus widget handles it
        // once.
        if ((!tab && !backtab) || !focus || focus != QApplication::focusWidget() || keepsTab(focus))
            break;
        QWidget* window = focus->window();
        if (!window || (window->windowType() == Qt::Popup))
            break;
        // One of the two keys is certain here, so a false `tab` means backwards. Without any stop
        // the event goes on to Qt's usual handling.
        if (moveInReadingOrder(window, tab))
            return true;
        break;
    }
    case QEvent::Show: {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() == Qt::Popup
            || window->windowType() == Qt::ToolTip)
            break;
        // Spontaneous show events come from the window system, for instance when a minimized
        // window is restored. The focus then stays where the user left it and is only marked.
        const bool fresh = !event->spontaneous();
        // Deferred until control is back in the event loop, so code that sets a focus right after
        // show() has its say first. The window may be hidden or deleted by then, hence the guard.
        QTimer::singleShot(0, window, [guarded = QPointer<QWidget>(window), fresh] {
            if (!guarded || !guarded->isVisible())
                return;
            if (fresh && !typesText(guarded->focusWidget()))
                focusOnShow(guarded);
            // Opened or shown again, the window shows where its focus is.
            markFocus(guarded);
        });
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
