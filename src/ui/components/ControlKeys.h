#pragma once
// A focused control gets its own keys first, in every window of the
// application:
// - Space and Return press a focused push or tool button (Space any button),
//   and no shortcut of the window takes them from it;
// - in a window with a menu bar, Space and Return typed into a field, a list,
//   a dropdown or a link stay there: the menu's Space and Return shortcuts
//   act only while the chapter outline has the focus;
// - a key release (and the auto-repeat of a held key) reaches only the
//   window that had the key's press, so a dialog closed by Return does not
//   hand that Return to the window beneath;
// - Shift+F10 opens the focused control's context menu, as the Menu key does;
// - a window shortcut wins over a text field's own binding of the same Ctrl
//   key unless the desktop's standard editing needs it (Ctrl+E opens Build
//   from a search field instead of moving to the end of the line), as GNOME
//   and KDE applications behave; the standard editing keys stay with the
//   field even where a window shortcut carries them (Ctrl+Backspace);
// - Alt+Down and Alt+Up open a focused combo box's list, as F4 does.
// Installed once on the application. Main thread only.

#include <QHash>
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace ControlKeys {

// True when a plain `key` (Space, Return or Enter) belongs to `focus` rather
// than to any shortcut of its window.
bool ownsKey(const QWidget* focus, int key);

// True when `key`, pressed in the text field `focus`, is left to the
// window's shortcuts: a Ctrl key that is none of the desktop's standard
// editing keys (select all, copy, cut, paste, undo, redo, moving and
// deleting by word or line). False for a control that types no text.
bool fieldYieldsKey(const QWidget* focus, const QKeyEvent& key);

class Watcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool strayInOtherWindow(const QKeyEvent& key, const QWidget* receiver) const;

    // The window each held key was pressed in.
    QHash<int, QPointer<QWidget>> m_pressedIn;
};

} // namespace ControlKeys
