/*
 * Draws the cover symbols as vector shapes whose coordinates are fractions of a square, so one set
 * of code serves widgets and icons of different sizes. paint does the drawing, with photo as the
 * shared picture frame of two glyphs. icon renders paint into pixmaps at two pixel densities, and
 * GlyphButton calls it with a colour chosen from the button's state.
 */
#include "ui/editor/covers/CoverGlyphs.h"

#include "ui/components/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace CoverGlyphs {

namespace {

// Changes the painter's pen and brush without restoring them; paint wraps the call in save and
// restore. The sizes follow the frame's width and height separately, so the hills stretch with the
// frame while the dot stays round.
void photo(QPainter& p, const QRectF& frame, const QColor& color, double width)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double r = frame.width() * 0.14;
    p.drawRoundedRect(frame, r, r);
    QPainterPath hill;
    hill.moveTo(frame.left() + frame.width() * 0.12, frame.bottom() - frame.height() * 0.15);
    hill.lineTo(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.45);
    hill.lineTo(frame.left() + frame.width() * 0.58, frame.bottom() - frame.height() * 0.32);
    hill.lineTo(frame.left() + frame.width() * 0.70, frame.top() + frame.height() * 0.58);
    hill.lineTo(frame.right() - frame.width() * 0.12, frame.bottom() - frame.height() * 0.15);
    p.drawPath(hill);
    const double dot = frame.width() * 0.08;
    p.setBrush(color);
    p.drawEllipse(QPointF(frame.right() - frame.width() * 0.26, frame.top() + frame.height() * 0.28), dot, dot);
}

} // namespace

void paint(QPainter& p, Glyph glyph, const QRectF& box, const QColor& color, double width)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    const double s = std::min(box.width(), box.height());
    // The glyph is drawn in the largest centred square, so an oblong box does not distort it: a 30
    // by 20 box gives a 20 by 20 square shifted 5 to the right.
    const QRectF square(c.x() - s / 2, c.y() - s / 2, s, s);
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Glyph::Photo:
        photo(p, square.adjusted(s * 0.05, s * 0.15, -s * 0.05, -s * 0.15), color, width);
        break;
    case Glyph::PhotoStack: {
        // A filled card tilted behind a picture frame.
        p.save();
        // Moving the centre to the origin, turning and moving back rotates the card about the
        // glyph's centre; rotate alone would swing it about the painter's origin. The inner
        // restore is needed before photo, or the front frame would be tilted too.
        p.translate(c);
        p.rotate(-10);
        p.translate(-c);
        p.setPen(Qt::NoPen);
        // The card keeps 45 % of the colour's own alpha, so an opaque 255 becomes 114 and an
        // already translucent colour gets fainter still.
        p.setBrush(QColor(color.red(), color.green(), color.blue(), int(color.alpha() * 0.45)));
        p.drawRoundedRect(square.adjusted(s * 0.12, s * 0.12, -s * 0.02, -s * 0.22), s * 0.1, s * 0.1);
        p.restore();
        photo(p, square.adjusted(s * 0.02, s * 0.28, -s * 0.14, -s * 0.06), color, width);
        break;
    }
    case Glyph::Plus:
        p.setPen(pen);
        p.drawLine(QPointF(c.x(), square.top() + s * 0.15), QPointF(c.x(), square.bottom() - s * 0.15));
        p.drawLine(QPointF(square.left() + s * 0.15, c.y()), QPointF(square.right() - s * 0.15, c.y()));
        break;
    case Glyph::EllipsisCircle: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Inset by the full line width, since half of the stroke falls outside the ellipse and
        // would otherwise cross the edge of the square.
        p.drawEllipse(square.adjusted(width, width, -width, -width));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double dot = s * 0.065;
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(QPointF(c.x() + i * s * 0.22, c.y()), dot, dot);
        break;
    }
    case Glyph::ChevronLeft:
    case Glyph::ChevronRight: {
        p.setPen(pen);
        // The sign mirrors one path for both directions: with -1 the tip lies left of the centre
        // and the open ends right of it.
        const double dx = glyph == Glyph::ChevronLeft ? -1 : 1;
        QPainterPath path;
        path.moveTo(c.x() - dx * s * 0.15, c.y() - s * 0.32);
        path.lineTo(c.x() + dx * s * 0.15, c.y());
        path.lineTo(c.x() - dx * s * 0.15, c.y() + s * 0.32);
        p.drawPath(path);
        break;
    }
    case Glyph::XmarkCircle: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(square.adjusted(width, width, -width, -width));
        const double d = s * 0.18;
        p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
        break;
    }
    case Glyph::SaveDown: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath tray;
        tray.moveTo(square.left() + s * 0.25, square.top() + s * 0.45);
        tray.lineTo(square.left() + s * 0.12, square.top() + s * 0.45);
        tray.lineTo(square.left() + s * 0.12, square.bottom() - s * 0.08);
        tray.lineTo(square.right() - s * 0.12, square.bottom() - s * 0.08);
        tray.lineTo(square.right() - s * 0.12, square.top() + s * 0.45);
        tray.lineTo(square.right() - s * 0.25, square.top() + s * 0.45);
        p.drawPath(tray);
        p.drawLine(QPointF(c.x(), square.top() + s * 0.08), QPointF(c.x(), square.top() + s * 0.66));
        p.drawLine(QPointF(c.x() - s * 0.16, square.top() + s * 0.5), QPointF(c.x(), square.top() + s * 0.66));
        p.drawLine(QPointF(c.x() + s * 0.16, square.top() + s * 0.5), QPointF(c.x(), square.top() + s * 0.66));
        break;
    }
    }
    p.restore();
}

} // namespace CoverGlyphs

namespace CoverGlyphs {

QIcon icon(Glyph glyph, const QColor& color, int side)
{
    QIcon result;
    // One pixmap for normal and one for doubled density. With side 16 they are 16 and 32 pixels
    // wide, and inset and stroke grow alike (1 and 1.4, then 2 and 2.8), so both look the same
    // size in points.
    for (int scale : {1, 2}) {
        QPixmap pixmap(side * scale, side * scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(p, glyph, QRectF(0, 0, side * scale, side * scale).adjusted(scale, scale, -scale, -scale), color,
              1.4 * scale);
        p.end();
        // The ratio is set only after painting, because a painter on a pixmap with ratio 2 would
        // scale the already doubled coordinates once more.
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace CoverGlyphs

GlyphButton::GlyphButton(CoverGlyphs::Glyph glyph, int side, double glyphSide, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_side(side), m_glyphSide(glyphSide)
{
    // The fixed square matches sizeHint, so a layout can neither stretch nor squeeze the button.
    setFixedSize(side, side);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void GlyphButton::setGlyph(CoverGlyphs::Glyph glyph)
{
    m_glyph = glyph;
    update();
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor color = Symbols::primary(palette());
    // Disabled is tested first and wins over pressed.
    if (!isEnabled())
        color = Symbols::tertiary(palette());
    else if (isDown())
        color = Symbols::secondary(palette());
    // Centres the glyph: a 14-point glyph in a 24-point button starts 5 points from the left and
    // top.
    const QRectF box((width() - m_glyphSide) / 2, (height() - m_glyphSide) / 2, m_glyphSide, m_glyphSide);
    CoverGlyphs::paint(p, m_glyph, box, color, 1.6);
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        // Inset by half of the 2-point pen, so the ring is not cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}
