#pragma once

// Where popups, menus and popovers open: at the control that opens them (the
// anchor), never at the pointer, and always inside the available area of the
// anchor's screen. Below the anchor when it fits, else above it; beside it
// (right, else left) for popovers that point sideways; pushed in from every
// screen edge.

#include <QPoint>
#include <QRect>
#include <QSize>

class QAction;
class QMenu;
class QWidget;

namespace PopupPlacement {

enum class Side { below, right };
enum class Align { start, centre };

struct Options {
    Side side = Side::below;
    Align align = Align::start;
    // Space between the anchor and the popup.
    int gap = 4;
};

// The top-left corner for a popup of `size` at `anchor` (global rectangle)
// within `area`.
QPoint position(const QRect& anchor, const QSize& size, const QRect& area, const Options& options = {});

// The anchor's rectangle in global coordinates.
QRect globalRect(const QWidget* anchor);
// The available geometry of the screen the anchor stands on.
QRect availableArea(const QWidget* anchor);

// `area` (in points) shrunk to the points that lie whole inside the screen's
// pixels at the scale `ratio`.
QRect wholePixels(const QRect& area, double ratio);

// Moves `popup` (at its current size) to its place at `anchor`.
void moveTo(QWidget* popup, const QWidget* anchor, const Options& options = {});

// Moves `popup` to its place at `anchor` now and again each time it shows or
// takes another size while it shows, so that it stays inside the screen as
// its content changes. A later call takes the new anchor and options.
void keepAt(QWidget* popup, const QWidget* anchor, const Options& options = {});

// Pops `menu` up at `anchor`, opened on `current` when given (Down and Up
// then move from it).
void popupMenu(QMenu* menu, const QWidget* anchor, QAction* current = nullptr, const Options& options = {});

} // namespace PopupPlacement
