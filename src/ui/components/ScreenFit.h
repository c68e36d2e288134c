#pragma once

// Keeps a window inside the available area of the screen it stands on, at
// every scale and in every language: placed there when it shows, shrunk to
// the area where it is larger (never below its minimum size), and moved back
// in when it grows (a page change) or when the window manager's frame
// becomes known. A window whose content can be taller than a screen scrolls
// it and asks room() for the height it may take.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace ScreenFit {

// `frame` (a window's outer rectangle) shrunk to `area`, but not below
// `minimum` (the smallest outer size), and moved into it; a frame still larger
// than the area keeps its top-left corner, title bar first, in the area.
QRect fitted(const QRect& frame, const QSize& minimum, const QRect& area);

// The available area of the screen `window` stands on (its centre's screen,
// else its own, else the primary screen).
QRect area(const QWidget* window);

// The outer rectangle of `window` (a top-level window) as the window manager
// frames it now, asked of the platform each time: QWidget::frameGeometry()
// keeps the frame it read at the window's last move, which on a busy
// desktop may come before the window manager's frame does, and then stays
// without one until the window moves again.
QRect frameGeometry(const QWidget* window);

// Moves `window` so that its frame (frameMargins()) stands at `topLeft`.
// QWidget::move() places the frame the widget last read, which may be none
// (before the window manager's frame comes) while the window has one.
void moveFrame(QWidget* window, const QPoint& topLeft);

// The window manager's frame around `window`: its own once it is mapped,
// else that of another visible window of the application, else none.
QMargins frameMargins(const QWidget* window);

// The frame the window manager gave another visible window of the
// application than `window`, or none.
QMargins othersFrameMargins(const QWidget* window);

// The largest inner size `window` may take on its screen.
QSize room(const QWidget* window);

// `wanted` (a window's inner minimum size) lowered to room() on a screen
// smaller than it, but never below `lowest`: a window whose content scrolls
// keeps its frame on a low screen (1920x1080 at 2x leaves 960x540 points).
QSize minimumWithin(const QWidget* window, const QSize& wanted, const QSize& lowest);

// Fits `window` now (a visible, normal top-level window only).
void fit(QWidget* window);

// Fits `window` whenever it shows, resizes, or its frame changes. Once per
// window; further calls do nothing. `sizeToRoom`, when given, runs first each
// time: a window that sizes itself to room() (a fixed size that scrolls its
// content) sizes itself again, once the window manager's frame is known too.
void keep(QWidget* window, std::function<void()> sizeToRoom = {});

} // namespace ScreenFit
