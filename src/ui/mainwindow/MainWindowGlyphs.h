#pragma once

// The drawn symbols of the main window's views: the download tray, the
// dashed import ring and the photo placeholder, each fitted into a target
// square.

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QRectF>

class QPainter;

namespace MainWindowGlyphs {

// An open tray with an arrow pointing down into it; `arrow` is the first
// palette layer, `tray` the second.
void paintDownload(QPainter& painter, const QRectF& target, const QColor& arrow, const QColor& tray);

constexpr int ringDashCount = 12;
// A ring of dashes filled with a gradient from `from` (top left) to `to`
// (bottom right). With `litDash` set, the dashes other than it and the one
// before it are dimmed (the iterative variable colour: one layer after the
// other lights up).
void paintDashedRing(QPainter& painter, const QRectF& target, const QColor& from, const QColor& to, int litDash);

// A photo in front of a tilted card: the photo in `first`, the card and the
// picture's mountains and sun in `second`.
void paintPhoto(QPainter& painter, const QRectF& target, const QColor& first, const QColor& second);

// The platform's ease-in-out timing curve.
QEasingCurve easeInOut();

// The platform's text styles, relative to the application font.
QFont textStyle(const QFont& base, double scale, QFont::Weight weight = QFont::Normal);
constexpr double title2Scale = 1.3;
constexpr double title3Scale = 1.15;
constexpr double subheadlineScale = 0.92;
constexpr double footnoteScale = 0.85;

} // namespace MainWindowGlyphs
