#pragma once
// Tab in reading order: the controls of a window, left to right and top to
// bottom as they show now, whatever order they were made in. A window that
// builds its content anew (tabs, screens, queue buttons) calls this from its
// focusNextPrevChild(), so Tab follows what the user sees.

#include <QList>
#include <QObject>

class QAbstractItemView;
class QWidget;

namespace FocusChain {

// The visible, enabled controls of `window` that take focus by Tab, in
// reading order: siblings top to bottom, those side by side left to right,
// a control before the controls inside it. Of the buttons of an exclusive
// group only the checked one is a stop (arrow keys move within the group).
QList<QWidget*> readingOrder(QWidget* window);

// The child widgets of `parent` (windows aside) in reading order: the
// visible ones as readingOrder() visits them, then the hidden ones as they
// were made. The accessibility tree reads them in this order too.
QList<QWidget*> childrenInReadingOrder(const QWidget* parent);

// Moves the focus of `window` to the next (or previous) stop in reading
// order, wrapping around. False when the window has no stop.
bool moveInReadingOrder(QWidget* window, bool next);

// Gives the focus to the window's default button (a visible, enabled push
// button marked default), else to its first stop in reading order.
void focusDefault(QWidget* window);

// Whether `w` is a control the user types text into: a field, a text
// editor, a spin box or an editable combo box (whose field hands its focus
// to the box).
bool typesText(const QWidget* w);

// Shows the focus mark of the control that has the focus in `window`: Qt's
// styles draw it only once the focus has moved by keyboard in that window.
void markFocus(QWidget* window);

// With nothing selected in `view`, the arrows (and Return) start at its
// focused row: selects that row. False when there was a selection or no
// focused row.
bool selectFocusedRowFirst(QAbstractItemView* view);

// Escape and Return belong to the innermost popup: when one is open, it is
// closed and the key goes no further (true). False when none is open.
bool closeInnermostPopup();

// Escape closes `window` (through its own close, so what closing does runs),
// unless a popup is open: then only that one closes. For windows without a
// Cancel button of their own (panels, logs).
void closeOnEscape(QWidget* window);

// Installed once on the application, so every window keeps the keyboard
// habits: Tab and Shift+Tab go in reading order (a text editor that types
// tabs keeps them), a window shown fresh gives the focus to its default
// button unless a text field already has it, and a window opened or shown
// again marks its focused control.
class Watcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace FocusChain
