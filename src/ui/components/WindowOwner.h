#pragma once

// Which window a secondary window belongs to, and telling the window manager
// so: a window made without a parent widget is made transient for the window
// the user opened it from, so the window manager keeps it above that window
// (and never maps it behind). Only the stacking hint changes: no modality,
// no always-on-top, no change of the widget's parent or lifetime. Windows that
// stand on their own (library, queue, engine room) do not call this.

class QPoint;
class QWidget;

namespace WindowOwner {

// The window the user works in now: the active window, else the first visible
// ordinary top-level window. Never `except`, a popup, a tool window or a tip.
QWidget* current(const QWidget* except = nullptr);

// Makes `window` (a top-level widget) transient for `owner`'s window, or for
// current() when `owner` is null; a plain window becomes of the dialog type
// for it (still not modal, still with its own title and buttons). Done only
// while `window` is hidden, since the hint is read when the window is mapped;
// a hint that would make a loop is left out. Every window attached is also
// kept inside its screen (ScreenFit::keep) and centred when it first shows
// (centreWhenFirstShown; a window with a parent widget is attached for that).
void attach(QWidget* window, QWidget* owner = nullptr);

// From now on every alert (a QMessageBox), however it is made, opens
// transient for the window it belongs to (its parent's window, else
// current()) and centred over that window's frame, inside the screen: both
// set as it shows, before the window manager maps it (which reads them then).
void placeAlertsOverTheirWindows();

// Moves `window` so that its frame (before the window manager frames it, the
// frame its other windows have) stands centred over `owner`'s frame, moved
// by `offset`, inside `owner`'s screen. Alerts are placed so.
void centreOver(QWidget* window, const QWidget* owner, const QPoint& offset = {});

// From now on, when `window` shows while nothing has placed it yet (no
// remembered place, no move of its own), it is centred over its parent's
// window, else `owner`'s, else current(), before the window manager maps it.
// Once per window; attach() does this too. For the windows that stand on
// their own, not transient for another, but opened from it.
void centreWhenFirstShown(QWidget* window, QWidget* owner = nullptr);

// attach(), then shows, raises and activates `window`.
void present(QWidget* window, QWidget* owner = nullptr);

} // namespace WindowOwner
