/*
 * Paints the switch from the checked, enabled and focus states that the button base class keeps,
 * at a fixed size and centred vertically when the widget is taller.
 */
#include "ui/export/settings/ToggleSwitch.h"

#include "ui/components/Symbols.h"

#include <QPainter>
#include <QPainterPath>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = sizeHint();
    // Half a pixel of inset centres thin outlines on pixels. At 32 x 18 the track is 31 x 17 with
    // radius 8.5.
    const QRectF track(0.5, (height() - size.height()) / 2.0 + 0.5, size.width() - 1, size.height() - 1);
    const double radius = track.height() / 2.0;
    QColor fill = isChecked() ? palette().color(QPalette::Highlight)
                              : Symbols::withOpacity(Symbols::primary(palette()), 0.15);
    if (!isEnabled())
        fill = Symbols::withOpacity(fill, 0.5);
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    painter.fillPath(path, fill);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(path);
    }
    // A gap of 2 all round gives a 13-wide knob, whose left edge is at 2.5 when off and 16.5 when
    // on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(Symbols::withOpacity(Qt::black, 0.15), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
