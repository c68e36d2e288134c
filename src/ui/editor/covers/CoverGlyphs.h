#pragma once

// The small drawn symbols of the covers popover and the pager: the picture
// frame, the tilted pair of pictures, the plus, the ellipsis in a circle and
// the two chevrons. Each fills `box`, drawn in `color`.

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace CoverGlyphs {

enum class Glyph { Photo, PhotoStack, Plus, EllipsisCircle, ChevronLeft, ChevronRight, XmarkCircle, SaveDown };

void paint(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color, double lineWidth = 1.5);
// The glyph as an icon of `side` points.
QIcon icon(Glyph glyph, const QColor& color, int side = 16);

} // namespace CoverGlyphs

// A borderless button that is only a glyph, centred in its square; dimmed
// while disabled.
class GlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    GlyphButton(CoverGlyphs::Glyph glyph, int side, double glyphSide, QWidget* parent = nullptr);
    void setGlyph(CoverGlyphs::Glyph glyph);
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CoverGlyphs::Glyph m_glyph;
    int m_side;
    double m_glyphSide;
};
