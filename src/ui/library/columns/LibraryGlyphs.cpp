/*
 * Draws the column symbols as strokes and fills scaled to the caller's rectangle, and turns the
 * same drawing into icons. paint fits a centred square into the target and places shapes by
 * fractions of its side, so one description serves all sizes. It works between save and restore,
 * so the cases can leave pen, brush and font changed. icon runs paint on a transparent pixmap for
 * each pixel ratio.
 */
#include "ui/library/columns/LibraryGlyphs.h"

#include "ui/components/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace LibraryGlyphs {

namespace {

// The round cap also shapes single points: drawPoint with this pen gives a round dot as wide as
// the stroke, which the warning outline and the bullet list rely on.
QPen strokePen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Expects a rectangle already inset by half the pen width, since the outline runs right along its
// left and right edges.
void folderPath(QPainter& p, const QRectF& r, const QColor& color, double w)
{
    QPainterPath path;
    path.moveTo(r.left(), r.top() + r.height() * 0.2);
    path.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.2);
    path.lineTo(r.left() + r.width() * 0.48, r.top() + r.height() * 0.32);
    path.lineTo(r.right(), r.top() + r.height() * 0.32);
    path.lineTo(r.right(), r.bottom() - r.height() * 0.08);
    path.lineTo(r.left(), r.bottom() - r.height() * 0.08);
    path.closeSubpath();
    p.setPen(strokePen(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The pen is passed in because the mark is white on the filled circle but takes the glyph's own
// colour on outlines. The painter's pen and brush are left changed.
void checkMark(QPainter& p, const QRectF& r, const QPen& pen)
{
    QPainterPath check;
    check.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    check.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    check.lineTo(r.left() + r.width() * 0.72, r.top() + r.height() * 0.36);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
}

} // namespace

void paint(QPainter& p, Glyph glyph, const QRectF& target, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side decides: a 30 by 16 target gives a 16 unit square with 7 units free on the
    // left and right.
    const double side = std::min(target.width(), target.height());
    const QRectF r(target.center().x() - side / 2, target.center().y() - side / 2, side, side);
    // The stroke grows with the glyph, 1.2 at side 11 and about 1.75 at side 16, but stays at 1
    // below roughly side 9.2 so that small glyphs don't fade.
    const double w = std::max(1.0, side / 11.0 * 1.2);
    // A stroke is centred on its path, so half of it falls outside. Outlines follow this inset
    // rectangle to stay within the square, while fills without a pen use r itself.
    const QRectF inner = r.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    switch (glyph) {
    case Glyph::dotFill:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        break;
    case Glyph::clock:
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(inner);
        p.drawLine(r.center(), QPointF(r.center().x(), r.top() + side * 0.25));
        p.drawLine(r.center(), QPointF(r.left() + side * 0.72, r.center().y()));
        break;
    case Glyph::warningTriangle:
        Symbols::paint(p, Symbols::Symbol::WarningTriangleFill, r, color);
        break;
    case Glyph::warningOutline: {
        QPainterPath tri;
        tri.moveTo(r.center().x(), inner.top());
        tri.lineTo(inner.right(), inner.bottom());
        tri.lineTo(inner.left(), inner.bottom());
        tri.closeSubpath();
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tri);
        p.drawLine(QPointF(r.center().x(), r.top() + side * 0.38), QPointF(r.center().x(), r.top() + side * 0.66));
        p.drawPoint(QPointF(r.center().x(), r.top() + side * 0.8));
        break;
    }
    case Glyph::questionFolder: {
        folderPath(p, inner, color, w);
        QFont font = p.font();
        // Truncated to whole pixels and at least 6: side 16 gives 8.8, hence 8.
        font.setPixelSize(int(std::max(6.0, side * 0.55)));
        font.setBold(true);
        p.setFont(font);
        p.setPen(color);
        // Lowering only the top edge by 22% of the side moves the centred text down by 11%, into
        // the folder's body below the tab.
        p.drawText(r.adjusted(0, side * 0.22, 0, 0), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case Glyph::driveOffline: {
        // The body starts 30% down to leave the upper part to the cross, whose lines end at 22%.
        const QRectF body(inner.left(), inner.top() + side * 0.3, inner.width(), side * 0.42);
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body, side * 0.1, side * 0.1);
        p.drawLine(QPointF(inner.right() - side * 0.34, inner.top()), QPointF(inner.right(), inner.top() + side * 0.22));
        p.drawLine(QPointF(inner.right(), inner.top()), QPointF(inner.right() - side * 0.34, inner.top() + side * 0.22));
        break;
    }
    case Glyph::checkCircleFill:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        // Must follow the disc, which would otherwise cover the mark.
        checkMark(p, r, strokePen(Qt::white, w));
        break;
    case Glyph::checkCircle:
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(inner);
        checkMark(p, r, strokePen(color, w));
        break;
    case Glyph::checkSeal: {
        QPainterPath seal;
        const int points = 16;
        // Runs one step past the last point, so that i = 16 comes back to the start and closes the
        // outline.
        for (int i = 0; i <= points; ++i) {
            const double angle = M_PI * 2 * i / points;
            // Even steps lie on the outer radius and odd ones on the inner, giving eight tips. At
            // side 16 the radii are about 7.1 and 6.0; subtracting w keeps the stroke inside the
            // square.
            const double radius = (i % 2 ? 0.42 : 0.5) * (side - w);
            // Sine for x and minus cosine for y start at the top and go clockwise, because y grows
            // downwards.
            const QPointF pt(r.center().x() + radius * std::sin(angle), r.center().y() - radius * std::cos(angle));
            if (i == 0)
                seal.moveTo(pt);
            else
                seal.lineTo(pt);
        }
        p.setPen(strokePen(color, w * 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawPath(seal);
        checkMark(p, r, strokePen(color, w));
        break;
    }
    case Glyph::listBulletCircle:
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(inner);
        for (int i = 0; i < 3; ++i) {
            // The rows sit at 34%, 50% and 66% of the side, evenly about the centre.
            const double y = r.top() + side * (0.34 + 0.16 * i);
            p.drawPoint(QPointF(r.left() + side * 0.32, y));
            p.drawLine(QPointF(r.left() + side * 0.44, y), QPointF(r.left() + side * 0.7, y));
        }
        break;
    case Glyph::plus:
    case Glyph::minus:
        p.setPen(strokePen(color, w * 1.1));
        p.drawLine(QPointF(r.left() + side * 0.15, r.center().y()), QPointF(r.right() - side * 0.15, r.center().y()));
        if (glyph == Glyph::plus)
            p.drawLine(QPointF(r.center().x(), r.top() + side * 0.15), QPointF(r.center().x(), r.bottom() - side * 0.15));
        break;
    case Glyph::books:
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i) {
            const double x = inner.left() + i * side * 0.3;
            // The middle book's top is lowered by as much as its height shrinks, so all three
            // stand on the same bottom edge.
            p.drawRect(QRectF(x, inner.top() + (i == 1 ? side * 0.1 : 0), side * 0.22, inner.height() - (i == 1 ? side * 0.1 : 0)));
        }
        break;
    case Glyph::tag: {
        QPainterPath tag;
        tag.moveTo(inner.left(), inner.top());
        tag.lineTo(inner.left() + side * 0.5, inner.top());
        tag.lineTo(inner.right(), inner.top() + side * 0.5);
        tag.lineTo(inner.left() + side * 0.5, inner.bottom());
        tag.lineTo(inner.left(), inner.top() + side * 0.5);
        tag.closeSubpath();
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tag);
        p.drawEllipse(QPointF(inner.left() + side * 0.25, inner.top() + side * 0.25), w * 0.6, w * 0.6);
        break;
    }
    case Glyph::photo:
        p.setPen(strokePen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(inner.adjusted(0, side * 0.12, 0, -side * 0.12), side * 0.08, side * 0.08);
        p.drawLine(QPointF(inner.left(), inner.bottom() - side * 0.22), QPointF(r.center().x() - side * 0.05, r.center().y()));
        p.drawLine(QPointF(r.center().x() - side * 0.05, r.center().y()), QPointF(inner.right(), inner.bottom() - side * 0.2));
        break;
    case Glyph::waveform:
        p.setPen(strokePen(color, w));
        for (int i = 0; i < 5; ++i) {
            static constexpr double heights[5] = {0.3, 0.7, 0.95, 0.55, 0.35};
            const double x = inner.left() + inner.width() * (0.1 + 0.2 * i);
            // Halved because the bar extends this far both above and below the middle line.
            const double h = inner.height() * heights[i] / 2;
            p.drawLine(QPointF(x, r.center().y() - h), QPointF(x, r.center().y() + h));
        }
        break;
    }
    p.restore();
}

QIcon icon(Glyph glyph, const QColor& color, int size)
{
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(int(size * ratio), int(size * ratio));
        // Has to be set before the painter opens: it then works in logical units, and the same
        // rectangle serves both the 16 and the 32 pixel pixmap of a size 16 icon.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // The dot stands for an 8 pt badge: half the icon's size.
        const double inset = glyph == Glyph::dotFill ? size / 4.0 : 1.0;
        // At size 16 the dot spans 4 to 12, while other glyphs get 14 units with a margin of 1.
        paint(painter, glyph, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), color);
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace LibraryGlyphs
