#include "ui/components/ControlKeys.h"
#include "ui/components/ApplicationFilter.h"
#include "ui/components/FocusChain.h"

#include "ui/ChapterOutline.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

namespace {

bool isPlainKey(const QKeyEvent& key)
{
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

// A push or tool button: Return presses it as Space does.
bool pressesOnReturn(const QWidget* w)
{
    return qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w);
}

bool isOwnKeysControl(const QWidget* w)
{
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)
        || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w)
        || qobject_cast<const QAbstractItemView*>(w))
        return true;
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->textInteractionFlags() & (Qt::LinksAccessibleByKeyboard | Qt::TextSelectableByKeyboard);
    return false;
}

// The keys that go with Ctrl (Shift or not) in every GNOME and KDE text
// field. Qt's fields bind more on X11 (Ctrl+E end of line, Ctrl+K and Ctrl+U
// delete), which the desktops' own fields do not.
bool isStandardEditingKey(int key)
{
    switch (key) {
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_X:
    case Qt::Key_V:
    case Qt::Key_Z:
    case Qt::Key_Y:
    case Qt::Key_Insert:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

// A text field or editor the user cannot type into.
bool isReadOnly(const QWidget* w)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w))
        return text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return spin->isReadOnly();
    return false;
}

// A key with Ctrl (and perhaps Shift) alone, not a modifier key itself.
bool isCtrlKey(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))
           && !isModifierKey(key.key());
}

// Alt+Down or Alt+Up: the desktop's keys that open a dropdown's list.
bool opensList(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Down || key.key() == Qt::Key_Up)
           && (key.modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
}

} // namespace

bool ControlKeys::fieldYieldsKey(const QWidget* focus, const QKeyEvent& key)
{
    return FocusChain::typesText(focus) && isCtrlKey(key) && !isStandardEditingKey(key.key());
}

bool ControlKeys::ownsKey(const QWidget* focus, int key)
{
    if (!focus || !(key == Qt::Key_Space || isReturn(key)))
        return false;
    const bool button = qobject_cast<const QAbstractButton*>(focus) != nullptr;
    if (button && (key == Qt::Key_Space || pressesOnReturn(focus)))
        return true;
    // The chapter outline answers Space and Return through the menus' keys.
    if (dynamic_cast<const ChapterOutline*>(focus))
        return false;
    // Elsewhere fields, lists, links and check boxes keep these keys only from
    // the menu bar's shortcuts: a dialog's own Return (its default button)
    // still works from them.
    const QWidget* window = focus->window();
    return window && ApplicationFilter::hasMenuBar(window) && (button || isOwnKeysControl(focus));
}

void ControlKeys::Watcher::install()
{
    ApplicationFilter::installOnce<Watcher>();
}

bool ControlKeys::Watcher::strayInOtherWindow(const QKeyEvent& key, const QWidget* receiver) const
{
    const auto it = m_pressedIn.constFind(key.key());
    return it != m_pressedIn.cend() && it.value() != receiver->window();
}

bool ControlKeys::Watcher::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (type) {
    case QEvent::ShortcutOverride:
        // The held key's repeat in another window: no shortcut answers it.
        if (key->isAutoRepeat() && strayInOtherWindow(*key, widget)) {
            event->accept();
            return true;
        }
        if (isPlainKey(*key) && widget == QApplication::focusWidget() && ownsKey(widget, key->key())) {
            event->accept();
            return true;
        }
        // A text field keeps the desktop's standard editing keys (Ctrl+Backspace
        // deletes a word even where a window shortcut carries it) and yields
        // its other Ctrl keys: a shortcut of the window takes them, and with
        // none the field still gets the key press.
        if (widget == QApplication::focusWidget() && FocusChain::typesText(widget) && isCtrlKey(*key)) {
            if (!isStandardEditingKey(key->key())) {
                event->ignore();
                return true;
            }
            if (!isReadOnly(widget)) {
                event->accept();
                return true;
            }
        }
        break;
    case QEvent::KeyPress:
        if (key->isAutoRepeat()) {
            if (strayInOtherWindow(*key, widget))
                return true;
        } else if (!isModifierKey(key->key())) {
            m_pressedIn.insert(key->key(), widget->window());
        }
        if (key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
            // As the Menu key does: the context menu of the focused control,
            // at its current item or caret.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : widget;
            if (!target->isEnabled())
                return true;
            const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), key->modifiers());
            QApplication::sendEvent(target, &menu);
            return true;
        }
        if (opensList(*key) && widget == QApplication::focusWidget()) {
            // A combo box opens on Alt+Down alone and steps on Alt+Up.
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                if (combo->isEnabled())
                    combo->showPopup();
                return true;
            }
        }
        if (isReturn(key->key()) && isPlainKey(*key) && widget == QApplication::focusWidget()
            && pressesOnReturn(widget)) {
            auto* button = static_cast<QAbstractButton*>(widget);
            // A dialog's auto-default push button presses itself.
            const auto* push = qobject_cast<QPushButton*>(button);
            if (push && push->autoDefault())
                break;
            if (button->isEnabled())
                button->click();
            return true;
        }
        break;
    case QEvent::KeyRelease:
        if (isModifierKey(key->key()))
            break;
        if (const auto it = m_pressedIn.find(key->key()); it != m_pressedIn.end() && !key->isAutoRepeat()) {
            const bool elsewhere = it.value() != widget->window();
            m_pressedIn.erase(it);
            if (elsewhere)
                return true;
        } else if (key->isAutoRepeat() && strayInOtherWindow(*key, widget)) {
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
