#include "ui/mainwindow/PerCornerRoundedRectangle.h"

#include <algorithm>

namespace {

// A corner arc given as on screen: centre, radius, start angle and a
// clockwise turn, both in degrees with y pointing down. QPainterPath counts
// angles counter-clockwise with y up, so both change sign.
void addCorner(QPainterPath& path, const QPointF& centre, double radius, double startDegrees, double turnDegrees)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    path.arcTo(box, -startDegrees, -turnDegrees);
}

} // namespace

QPainterPath BottomRoundedRectangle::path(const QRectF& rect) const
{
    const double i = insetAmount;
    const double tl = std::max(0.0, topLeft - i);
    const double tr = std::max(0.0, topRight - i);
    const double bl = std::max(0.0, bottomLeft - i);
    const double br = std::max(0.0, bottomRight - i);
    const QRectF q = rect.adjusted(i, i, -i, -i);

    QPainterPath path;
    path.moveTo(q.left() + tl, q.top());
    path.lineTo(q.right() - tr, q.top());
    addCorner(path, {q.right() - tr, q.top() + tr}, tr, -90, 90);
    path.lineTo(q.right(), q.bottom() - br);
    addCorner(path, {q.right() - br, q.bottom() - br}, br, 0, 90);
    path.lineTo(q.left() + bl, q.bottom());
    addCorner(path, {q.left() + bl, q.bottom() - bl}, bl, 90, 90);
    path.lineTo(q.left(), q.top() + tl);
    addCorner(path, {q.left() + tl, q.top() + tl}, tl, 180, 90);
    path.closeSubpath();
    return path;
}

BottomRoundedRectangle BottomRoundedRectangle::inset(double amount) const
{
    BottomRoundedRectangle copy = *this;
    copy.insetAmount += amount;
    return copy;
}
