/*
 * Draws three small symbols with QPainter and supplies an easing curve and a scaled font. The tray
 * and the photo are laid out in a 24 × 24 box that a shared helper maps onto the target, while the
 * ring computes its sizes from the target itself. Each paint function saves the painter first and
 * restores it last, so its transform, pen, brush and opacity don't leak to the caller.
 */
#include "ui/mainwindow/MainWindowGlyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace MainWindowGlyphs {

namespace {

// Maps a 24 × 24 drawing box onto the square centred in `target`.
void fitBox(QPainter& painter, const QRectF& target)
{
    // The shorter side decides, so a 48 × 24 target gets a 24-wide symbol starting 12 from its
    // left edge. Pen widths set afterwards scale along. The caller must save and restore, as the
    // transform stays changed.
    const double side = std::min(target.width(), target.height());
    painter.translate(target.center().x() - side / 2, target.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
}

} // namespace

QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QFont textStyle(const QFont& base, double scale, QFont::Weight weight)
{
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so its pixel size is scaled instead: 13
    // at 0.85 gives 11, and never less than 1.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * scale);
    else
        font.setPixelSize(std::max(1, int(std::lround(base.pixelSize() * scale))));
    font.setWeight(weight);
    return font;
}

void paintDownload(QPainter& painter, const QRectF& target, const QColor& arrow, const QColor& tray)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fitBox(painter, target);
    QPen trayPen(tray, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(trayPen);
    // The outline stays open at the top, between x 8.2 and 15.8; a brush would fill it and the
    // arrow head.
    painter.setBrush(Qt::NoBrush);
    QPainterPath box;
    box.moveTo(8.2, 9.0);
    box.lineTo(6.6, 9.0);
    box.quadTo(5.0, 9.0, 5.0, 10.6);
    box.lineTo(5.0, 19.6);
    box.quadTo(5.0, 21.2, 6.6, 21.2);
    box.lineTo(17.4, 21.2);
    box.quadTo(19.0, 21.2, 19.0, 19.6);
    box.lineTo(19.0, 10.6);
    box.quadTo(19.0, 9.0, 17.4, 9.0);
    box.lineTo(15.8, 9.0);
    painter.drawPath(box);
    QPen arrowPen(arrow, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(arrowPen);
    painter.drawLine(QPointF(12, 2.6), QPointF(12, 15.2));
    QPainterPath head;
    head.moveTo(8.4, 11.8);
    head.lineTo(12, 15.4);
    head.lineTo(15.6, 11.8);
    painter.drawPath(head);
    painter.restore();
}

void paintDashedRing(QPainter& painter, const QRectF& target, const QColor& from, const QColor& to, int litDash)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(target.width(), target.height());
    const double width = side * 0.09;
    const QRectF circle(target.center().x() - side / 2 + width, target.center().y() - side / 2 + width,
                        side - 2 * width, side - 2 * width);
    QLinearGradient gradient(target.topLeft(), target.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    const double step = 360.0 / ringDashCount;
    // The round caps add half the pen width at both ends and nearly close the gaps, so a larger
    // share or a thicker pen makes neighbouring dashes touch.
    const double dash = step * 0.55;
    for (int i = 0; i < ringDashCount; ++i) {
        // A negative `litDash` dims nothing. The index wraps: 0 and 12 both light dashes 0 and 11.
        const bool dimmed =
            litDash >= 0 && i != litDash % ringDashCount && i != (litDash + ringDashCount - 1) % ringDashCount;
        painter.setOpacity(dimmed ? 0.3 : 1.0);
        QPen pen(QBrush(gradient), width, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Clockwise from the top.
        const double start = 90.0 - i * step - (step - dash) / 2;
        // Qt takes sixteenths of a degree, and a negative span runs clockwise: dash 0 starts at
        // 83.25°, so 1332, and spans -264.
        painter.drawArc(circle, int(std::lround(start * 16)), int(std::lround(-dash * 16)));
    }
    painter.restore();
}

void paintPhoto(QPainter& painter, const QRectF& target, const QColor& first, const QColor& second)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fitBox(painter, target);
    painter.setPen(Qt::NoPen);
    // The card behind, tilted.
    painter.save();
    // With the origin at the card's centre, the card tilts around its own middle.
    painter.translate(13.5, 10.5);
    painter.rotate(-12);
    painter.setBrush(second);
    painter.drawRoundedRect(QRectF(-8.5, -6.5, 17, 13), 2.2, 2.2);
    painter.restore();
    // The photo in front.
    const QRectF photo(2.0, 8.0, 17.5, 13.5);
    painter.setBrush(first);
    painter.drawRoundedRect(photo, 2.2, 2.2);
    painter.setBrush(second);
    painter.drawEllipse(QPointF(7.0, 12.4), 1.7, 1.7);
    QPainterPath hills;
    hills.moveTo(3.6, 19.8);
    hills.lineTo(9.0, 14.6);
    hills.lineTo(12.2, 17.6);
    hills.lineTo(14.4, 15.6);
    hills.lineTo(18.0, 19.8);
    hills.closeSubpath();
    painter.drawPath(hills);
    painter.restore();
}

} // namespace MainWindowGlyphs
