#pragma once

#include <QPainterPath>
#include <QRectF>

// A rectangle whose four corners each have a radius of their own; it can be
// inset so that a border stroked on the inset outline lies inside the
// outline. Radii are not limited against the rectangle's size.
struct BottomRoundedRectangle {
    double topLeft = 0;
    double topRight = 0;
    double bottomLeft = 0;
    double bottomRight = 0;
    double insetAmount = 0;

    // The closed outline in `rect`, clockwise on screen from the end of the
    // top-left corner.
    QPainterPath path(const QRectF& rect) const;
    // A copy inset by `amount` more; radii stay as given.
    BottomRoundedRectangle inset(double amount) const;

    bool operator==(const BottomRoundedRectangle&) const = default;
};

using PerCornerRoundedRectangle = BottomRoundedRectangle;
