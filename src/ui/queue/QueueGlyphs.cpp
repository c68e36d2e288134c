/*
 * Draws the queue's small icons and cover tiles as vector shapes sized from the given rectangle.
 * The painting functions save and restore the painter, so pens, brushes and clips do not leak into
 * the caller's drawing. Strokes scale with the glyph but have a minimum width, which keeps them
 * visible at small sizes. coverTile falls back to closedBook when it has no picture.
 */
#include "ui/queue/QueueGlyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// May reach beyond `rect` when `side` is larger. A side of 20 in a 40 by 60 rect at the origin
// gives (10, 20, 20, 20).
QRectF centredSquare(const QRectF& rect, double side)
{
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

} // namespace

void QueueGlyphs::closedBook(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the height sets the size: 20 high gives a book 16 wide, centred across the rect
    // whatever its width.
    const double h = rect.height(), w = h * 0.8;
    const QRectF book(rect.center().x() - w / 2, rect.top(), w, h);
    QPen pen(color, std::max(1.0, h / 12));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(book, h / 10, h / 10);
    // The spine, 22% of the way in from the left edge.
    painter.drawLine(QPointF(book.left() + w * 0.22, book.top()), QPointF(book.left() + w * 0.22, book.bottom()));
    painter.restore();
}

void QueueGlyphs::cancelCircle(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    // Half the extent of the cross: in a disc 20 wide the arms end 5.6 from the centre on both
    // axes, about 7.9 along the diagonal, inside the radius of 10.
    const double k = rect.width() * 0.28;
    QPen pen(Qt::white, std::max(1.2, rect.width() / 9), Qt::SolidLine, Qt::RoundCap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(pen);
    const QPointF c = rect.center();
    painter.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
    painter.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
    painter.restore();
}

void QueueGlyphs::retryCircle(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    const QRectF inner = centredSquare(rect, rect.width() * 0.5);
    QPen pen(Qt::white, std::max(1.2, rect.width() / 10), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Starts at 60 degrees and runs 290 counter-clockwise to 350, leaving a gap of 70 degrees on
    // the right, mostly above the middle.
    painter.drawArc(inner, 60 * 16, 290 * 16);
    // The arrow head at the arc's open end (upper right).
    const QPointF tip(inner.center().x() + inner.width() / 2 * std::cos(M_PI / 3),
                      inner.center().y() - inner.height() / 2 * std::sin(M_PI / 3));
    // In a disc 20 wide the arc's radius is 5, so the tip lies 2.5 right of the centre and 4.33
    // above it; the sine is subtracted because y grows downwards. The two head strokes are then
    // 2.8 long, one to the right and one up.
    const double a = rect.width() * 0.14;
    painter.drawLine(tip, tip + QPointF(a, 0));
    painter.drawLine(tip, tip + QPointF(0, -a));
    painter.restore();
}

void QueueGlyphs::warningTriangle(QPainter& painter, const QRectF& rect, const QColor& color, bool filled)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of one unit leaves room for the outline's stroke.
    path.moveTo(rect.center().x(), rect.top() + 1);
    path.lineTo(rect.right() - 1, rect.bottom() - 1);
    path.lineTo(rect.left() + 1, rect.bottom() - 1);
    path.closeSubpath();
    const double w = rect.width();
    // Both branches leave behind the pen that draws the exclamation mark below: white on the
    // filled triangle, the glyph's own colour on the outlined one. When filled, the path is drawn
    // before the white pen is set, or it would get a white border.
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
        painter.setPen(QPen(Qt::white, std::max(1.2, w / 9), Qt::SolidLine, Qt::RoundCap));
    } else {
        painter.setPen(QPen(color, std::max(1.0, w / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    const double x = rect.center().x();
    // Heights are fractions of the width, measured from the top: at 20 wide the stroke runs from
    // 7.6 to 12.4 and the dot sits at 15.2. The round cap makes the point a round dot.
    painter.drawLine(QPointF(x, rect.top() + w * 0.38), QPointF(x, rect.top() + w * 0.62));
    painter.drawPoint(QPointF(x, rect.top() + w * 0.76));
    painter.restore();
}

void QueueGlyphs::checkCircle(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = rect.width();
    painter.setPen(QPen(color, std::max(1.0, w / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Also needed for the tick: drawPath would fill the open path with a brush set.
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    QPainterPath tick;
    // At 20 wide the tick goes from (6, 10.4) down to (9, 13.4) and up to (14.4, 7.2), relative to
    // the rect's corner.
    tick.moveTo(rect.left() + w * 0.3, rect.top() + w * 0.52);
    tick.lineTo(rect.left() + w * 0.45, rect.top() + w * 0.67);
    tick.lineTo(rect.left() + w * 0.72, rect.top() + w * 0.36);
    painter.drawPath(tick);
    painter.restore();
}

void QueueGlyphs::playCircle(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = rect.width();
    painter.setPen(QPen(color, std::max(1.0, w / 12)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    QPainterPath play;
    // The corners average 0.507 of the width, so the triangle looks centred although its box lies
    // to the right.
    play.moveTo(rect.left() + w * 0.4, rect.top() + w * 0.3);
    play.lineTo(rect.left() + w * 0.72, rect.top() + w * 0.5);
    play.lineTo(rect.left() + w * 0.4, rect.top() + w * 0.7);
    play.closeSubpath();
    // Set only after the ring is drawn, so the ring stays hollow and the triangle is filled.
    painter.setBrush(color);
    painter.drawPath(play);
    painter.restore();
}

void QueueGlyphs::resumeCircle(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = rect.width();
    painter.setPen(QPen(color, std::max(1.0, w / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    QPainterPath turn;
    // The shaft rises on the left, bends through a quarter curve and runs right to 0.68 of the
    // width.
    turn.moveTo(rect.left() + w * 0.35, rect.top() + w * 0.68);
    turn.lineTo(rect.left() + w * 0.35, rect.top() + w * 0.45);
    turn.quadTo(rect.left() + w * 0.35, rect.top() + w * 0.35, rect.left() + w * 0.5, rect.top() + w * 0.35);
    turn.lineTo(rect.left() + w * 0.68, rect.top() + w * 0.35);
    // Starts a second subpath for the arrow head, whose middle point meets the shaft's end, so one
    // drawPath paints both.
    turn.moveTo(rect.left() + w * 0.58, rect.top() + w * 0.25);
    turn.lineTo(rect.left() + w * 0.68, rect.top() + w * 0.35);
    turn.lineTo(rect.left() + w * 0.58, rect.top() + w * 0.45);
    painter.drawPath(turn);
    painter.restore();
}

void QueueGlyphs::coverTile(QPainter& painter, const QRectF& rect, double radius, const std::optional<QByteArray>& data,
                            const QColor& tile, const QColor& symbol, double symbolSize)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    // Set before the fill, so the tile colour, the picture and the fallback book are all cut to
    // the rounded corners.
    painter.setClipPath(clip);
    // Stays visible behind the book and through transparent parts of a picture.
    painter.fillRect(rect, tile);
    QImage image;
    // Missing, empty and undecodable data all leave the image null and end in the book symbol.
    if (data && !data->isEmpty())
        image.loadFromData(*data);
    if (!image.isNull()) {
        // Fills the tile without distortion and lets the clip cut the excess: a 300 by 200 picture
        // in a 40 by 40 tile becomes 60 by 40 and loses 10 on the left and right.
        const QSizeF scaled = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, image);
    } else {
        // symbolSize is the book's height; its width comes out at 0.8 of that.
        closedBook(painter, centredSquare(rect, symbolSize), symbol);
    }
    painter.restore();
}
