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
// - Shift+F10 opens the focused control's context menu, as the Menu key does.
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
