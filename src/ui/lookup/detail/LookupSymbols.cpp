/*
 * Draws the lookup's symbols from small SVG templates whose colour placeholders are filled in on
 * demand. Icons and symbol widgets share one path: body() supplies the shapes, svgSource() colours
 * and wraps them, and paint() renders the result into a rectangle. The widget keeps symbol,
 * colours and rotation as its state; its setters store a value and ask for a repaint. No rendered
 * form is kept between paints, so a changed colour needs no invalidation beyond that repaint.
 */
#include "ui/lookup/detail/LookupSymbols.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace LookupSymbols {

QColor systemOrange(bool dark)
{
    // The caller says which variant it needs; no palette is consulted here.
    return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

namespace {

// Returns the shapes without the svg element, in coordinates of a 24 by 24 box. A colour must be
// written exactly as fill="C1" or stroke="C1" (or C2), because svgSource() replaces that whole
// text. The strings are read as Latin-1, so keep them to plain ASCII.
const char* body(LookupSymbol symbol)
{
    switch (symbol) {
    case LookupSymbol::checkmarkCircleFill:
        // The even-odd rule turns the inner path into a hole, so the tick shows the background.
        // The disc is a single arc whose end lies 0.001 beside its start, because SVG draws
        // nothing for an arc with identical end points.
        return R"(<path fill-rule="evenodd" fill="C1" d="M12 1.5a10.5 10.5 0 1 0 0.001 0Z M7 12.3l1.5-1.5 2.4 2.4 5.6-5.6 1.5 1.5-7.1 7.1Z"/>)";
    case LookupSymbol::warningTriangleFill:
        return R"(<path fill-rule="evenodd" fill="C1" d="M10.2 3.2 L1.5 18.7 A2.1 2.1 0 0 0 3.3 21.8 H20.7 A2.1 2.1 0 0 0 22.5 18.7 L13.8 3.2 A2.1 2.1 0 0 0 10.2 3.2 Z M10.9 8.6 H13.1 L12.75 15.2 H11.25 Z M12 16.6 A1.3 1.3 0 1 0 12.001 16.6 Z"/>)";
    case LookupSymbol::scissors:
        return R"(<circle cx="6" cy="18" r="3" fill="none" stroke="C1" stroke-width="2"/><circle cx="18" cy="18" r="3" fill="none" stroke="C1" stroke-width="2"/><path d="M8 16 L18 3 M16 16 L6 3" fill="none" stroke="C1" stroke-width="2" stroke-linecap="round"/>)";
    case LookupSymbol::waveform:
        return R"(<path d="M3 10v4 M7 6v12 M11 3v18 M15 7v10 M19 9v6" fill="none" stroke="C1" stroke-width="2.2" stroke-linecap="round"/>)";
    case LookupSymbol::questionmarkCircleFill:
        // The dot is a hole in the disc, while the hook is a fixed white stroke that follows
        // neither colour argument.
        return R"(<path fill-rule="evenodd" fill="C1" d="M12 1.5a10.5 10.5 0 1 0 0.001 0Z M12 16.3a1.3 1.3 0 1 0 0.001 0Z"/><path d="M9.2 9.3a2.9 2.9 0 1 1 4.2 2.6c-1 .5-1.4 1.1-1.4 2.1" fill="none" stroke="white" stroke-opacity="0.9" stroke-width="2" stroke-linecap="round"/>)";
    case LookupSymbol::infoCircle:
        return R"(<circle cx="12" cy="12" r="10.2" fill="none" stroke="C1" stroke-width="1.6"/><circle cx="12" cy="7.4" r="1.35" fill="C1"/><path d="M12 10.8v6.6" fill="none" stroke="C1" stroke-width="2.1" stroke-linecap="round"/>)";
    case LookupSymbol::lightbulb:
        return R"(<path d="M12 2.5a6.5 6.5 0 0 0-3.8 11.8c.6.5.8 1.1.8 1.7V17h6v-1c0-.6.2-1.2.8-1.7A6.5 6.5 0 0 0 12 2.5Z M9.5 20h5 M10.5 22.5h3" fill="none" stroke="C1" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)";
    case LookupSymbol::magnifyingglass:
        return R"(<circle cx="10" cy="10" r="6.5" fill="none" stroke="C1" stroke-width="2.2"/><path d="M15 15l6 6" fill="none" stroke="C1" stroke-width="2.6" stroke-linecap="round"/>)";
    case LookupSymbol::link:
        return R"(<path d="M10 14a4 4 0 0 0 5.7 0l3.5-3.5a4 4 0 0 0-5.7-5.7l-1.2 1.2 M14 10a4 4 0 0 0-5.7 0l-3.5 3.5a4 4 0 0 0 5.7 5.7l1.2-1.2" fill="none" stroke="C1" stroke-width="2" stroke-linecap="round"/>)";
    case LookupSymbol::arrowsCirclepath:
        return R"(<path d="M4.5 10a8 8 0 0 1 14.3-3.2 M19.5 14a8 8 0 0 1-14.3 3.2" fill="none" stroke="C1" stroke-width="2" stroke-linecap="round"/><path d="M19.5 2.8v4.7h-4.7 M4.5 21.2v-4.7h4.7" fill="none" stroke="C1" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case LookupSymbol::playCircleFill:
        return R"(<path fill-rule="evenodd" fill="C1" d="M12 1.5a10.5 10.5 0 1 0 0.001 0Z M9.5 7.5v9l7.5-4.5Z"/>)";
    case LookupSymbol::checkmarkSquare:
        return R"(<rect x="3" y="3" width="18" height="18" rx="4" fill="none" stroke="C1" stroke-width="1.8"/><path d="M7.5 12.3l3 3 6-6.3" fill="none" stroke="C1" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    case LookupSymbol::minusCircleFill:
        return R"(<path fill-rule="evenodd" fill="C1" d="M12 1.5a10.5 10.5 0 1 0 0.001 0Z M6.5 10.9h11v2.2h-11Z"/>)";
    case LookupSymbol::plusCircleFill:
        return R"(<path fill-rule="evenodd" fill="C1" d="M12 1.5a10.5 10.5 0 1 0 0.001 0Z M10.9 6.5h2.2v4.4h4.4v2.2h-4.4v4.4h-2.2v-4.4h-4.4v-2.2h4.4Z"/>)";
    case LookupSymbol::photoOnRectangle:
        // The one symbol that uses C2, for the rear card and the picture details. They stand out
        // from the front card only if a different secondary colour is given.
        return R"(<rect x="5.5" y="2.5" width="17" height="13" rx="2" fill="C2"/><rect x="1.5" y="7" width="17" height="14" rx="2" fill="C1"/><path d="M3.5 19l4.5-5 3 3 2.5-2.5 3 4.5Z" fill="C2"/><circle cx="14" cy="11" r="1.6" fill="C2"/>)";
    case LookupSymbol::docOnDoc:
        return R"(<rect x="8" y="7" width="12" height="15" rx="2" fill="none" stroke="C1" stroke-width="1.8"/><path d="M5 17V4a2 2 0 0 1 2-2h9" fill="none" stroke="C1" stroke-width="1.8"/>)";
    case LookupSymbol::squareAndArrowDown:
        return R"(<path d="M8 9H5v12h14V9h-3 M12 2v12 M8 10.5l4 4 4-4" fill="none" stroke="C1" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)";
    }
    // Reached for a value outside the cases above; the drawing is then valid but empty. Leaving
    // out a default case lets compilers warn when a new symbol has no shape.
    return "";
}


} // namespace

QString svgSource(LookupSymbol symbol, const QColor& color, const QColor& secondary)
{
    QString svg = QString::fromLatin1(body(symbol));
    // Without a valid secondary colour both placeholders get the main one.
    const QColor second = secondary.isValid() ? secondary : color;
    // Fill and stroke opacity travel separately, so rgba() is split.
    auto apply = [&svg](const QString& token, const QColor& c) {
        // An opaque QColor(255, 149, 0) turns fill="C1" into fill="#ff9500" fill-opacity="1". The
        // quotes are part of the match, so path data and fixed colours are left alone.
        svg.replace(QStringLiteral("fill=\"%1\"").arg(token),
                    QStringLiteral("fill=\"%1\" fill-opacity=\"%2\"").arg(c.name(QColor::HexRgb)).arg(c.alphaF()));
        svg.replace(QStringLiteral("stroke=\"%1\"").arg(token),
                    QStringLiteral("stroke=\"%1\" stroke-opacity=\"%2\"").arg(c.name(QColor::HexRgb)).arg(c.alphaF()));
    };
    apply(QStringLiteral("C1"), color);
    apply(QStringLiteral("C2"), second);
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)") + svg
           + QStringLiteral("</svg>");
}

void paint(QPainter& painter, LookupSymbol symbol, const QRectF& target, const QColor& color, const QColor& secondary)
{
    QSvgRenderer renderer(svgSource(symbol, color, secondary).toUtf8());
    // Keeps the square drawing undistorted when the target is not square.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, target);
}

QIcon icon(LookupSymbol symbol, const QColor& color)
{
    QIcon result;
    // Each size is rendered from the vector source, so QIcon can pick a close one instead of
    // scaling a single bitmap.
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined content, so it is cleared before the symbol is drawn over it.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, symbol, QRectF(0, 0, size, size), color);
        // The painter has to release the pixmap before the icon takes its copy.
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace LookupSymbols

// The box belongs to `parent` and owns the symbol view. `alignment` should carry just the
// horizontal part, as top alignment is added below.
QWidget* lookupSymbolColumn(LookupSymbol symbol, int size, const QColor& color, int width, int topPadding,
                      Qt::Alignment alignment, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, topPadding, 0, 0);
    auto* icon = new LookupSymbolView(symbol, size, box);
    icon->setColor(color);
    layout->addWidget(icon, 0, alignment | Qt::AlignTop);
    // Takes up the spare height when the box is taller than the symbol.
    layout->addStretch(1);
    return box;
}

LookupSymbolView::LookupSymbolView(LookupSymbol symbol, int size, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_size(size)
{
    setFixedSize(size, size);
    // Clicks and hovering pass through to the widget beneath, so a symbol placed on a control does
    // not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void LookupSymbolView::setSymbol(LookupSymbol symbol)
{
    m_symbol = symbol;
    update();
}

void LookupSymbolView::setColor(const QColor& color)
{
    // An invalid colour returns the symbol to the palette's text colour.
    m_color = color;
    update();
}

void LookupSymbolView::setSecondaryColor(const QColor& color)
{
    m_secondary = color;
    update();
}

void LookupSymbolView::setRotation(double degrees)
{
    // Degrees, with positive values turning clockwise; the value is stored as given, without
    // wrapping at 360.
    m_rotation = degrees;
    update();
}

void LookupSymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The fallback is looked up at each paint, so an uncoloured symbol follows palette changes.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    if (m_rotation != 0) {
        // Moves the origin to the centre, turns, and moves it back; for a 16 px view the pivot is
        // (8, 8). Rotation alone would swing the symbol around the top left corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_rotation);
        p.translate(-width() / 2.0, -height() / 2.0);
    }
    LookupSymbols::paint(p, m_symbol, QRectF(rect()), color, m_secondary);
}
