#pragma once

// The drawn symbols of the lookup's detail pane, as small SVG drawings in one
// colour (a second colour for the two-tone photo placeholder), and a widget
// that shows one.

#include <QColor>
#include <QWidget>

class QPainter;
class QRectF;

enum class LookupSymbol {
    checkmarkCircleFill,
    warningTriangleFill,
    scissors,
    waveform,
    questionmarkCircleFill,
    infoCircle,
    lightbulb,
    magnifyingglass,
    link,
    arrowsCirclepath,
    playCircleFill,
    checkmarkSquare,
    minusCircleFill,
    plusCircleFill,
    photoOnRectangle,
    docOnDoc,
    squareAndArrowDown,
};

namespace LookupSymbols {

// The system orange, in the light or the dark variant.
QColor systemOrange(bool dark);

QString svgSource(LookupSymbol symbol, const QColor& color, const QColor& secondary = {});
void paint(QPainter& painter, LookupSymbol symbol, const QRectF& target, const QColor& color,
           const QColor& secondary = {});
QIcon icon(LookupSymbol symbol, const QColor& color);

} // namespace LookupSymbols

// A column `width` wide holding `symbol` at its top, `topPadding` down,
// centred or at the leading edge; the icon of a text row.
QWidget* lookupSymbolColumn(LookupSymbol symbol, int size, const QColor& color, int width, int topPadding,
                      Qt::Alignment alignment, QWidget* parent);

// A symbol of a fixed size in a colour; takes no clicks and no focus.
class LookupSymbolView : public QWidget {
    Q_OBJECT
public:
    LookupSymbolView(LookupSymbol symbol, int size, QWidget* parent = nullptr);

    void setSymbol(LookupSymbol symbol);
    LookupSymbol symbol() const { return m_symbol; }
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    void setSecondaryColor(const QColor& color);
    // Turns the drawing by `degrees` about its centre (the wiggle).
    void setRotation(double degrees);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LookupSymbol m_symbol;
    int m_size;
    QColor m_color;
    QColor m_secondary;
    double m_rotation = 0;
};
