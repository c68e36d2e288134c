/*
 * Paints a progress value as an accent arc over a faint circle. The widget and delegates share the
 * static paintRing: the palette form picks the colours and hands over to the form that draws.
 */
#include "ui/queue/MiniProgressRing.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

MiniProgressRing::MiniProgressRing(double progress, QWidget* parent) : QWidget(parent), m_progress(progress)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    // Decorative only: no accessible name, role or value of its own.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void MiniProgressRing::setProgress(double progress)
{
    // Skips needless repaints. A NaN never equals itself, so setting it again repaints.
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

double MiniProgressRing::drawnFraction(double progress)
{
    // Tested first because min and max would let a NaN through to the angle calculation. Other
    // values are clamped: 0 and -1 give 0.02, 1.7 gives 1.
    if (std::isnan(progress))
        return 1.0;
    return std::max(std::min(progress, 1.0), 0.02);
}

void MiniProgressRing::paintRing(QPainter& painter, const QRectF& rect, double progress, const QPalette& palette)
{
    QColor track = palette.color(QPalette::WindowText);
    track.setAlphaF(0.18);
    paintRing(painter, rect, progress, track, palette.color(QPalette::Highlight));
}

void MiniProgressRing::paintRing(QPainter& painter, const QRectF& rect, double progress, const QColor& track,
                                 const QColor& accent)
{
    const double lineWidth = 2.0;
    // The pen is centred on its path, so half its width is taken off all round: a rect of 11 gives
    // a circle of 9 whose stroke just reaches the edge.
    const QRectF circle = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(track, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);

    const double fraction = drawnFraction(progress);
    painter.setPen(QPen(accent, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    // A full ring is a closed ellipse without round caps. Below that, 0.25 spans -1440 sixteenths,
    // a quarter turn clockwise from the top.
    if (fraction >= 1.0) {
        painter.drawEllipse(circle);
    } else {
        // Qt's angles run counter-clockwise from three o'clock, in 1/16 degree.
        painter.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360.0 * 16)));
    }
    painter.restore();
}

void MiniProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRing(painter, QRectF(rect()), m_progress, palette());
}
