#include "ui/components/Symbols.h"

#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace Symbols {

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.55);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.3);
}

QPalette windowPalette(const QPalette& palette)
{
    QPalette copy;
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            copy.setColor(g, r, palette.color(g, r));
        }
    return copy;
}

QColor systemGreen(bool dark)
{
    return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor systemYellow(bool dark)
{
    return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
}

QString svgSource(Symbol symbol)
{
    static const char* head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)";
    const char* body = "";
    switch (symbol) {
    case Symbol::InfoCircle:
        body = R"(<circle cx="12" cy="12" r="10.2" fill="none" stroke="currentColor" stroke-width="1.6"/>)"
               R"(<circle cx="12" cy="7.4" r="1.35" fill="currentColor"/>)"
               R"(<path d="M12 10.8v6.6" fill="none" stroke="currentColor" stroke-width="2.1" stroke-linecap="round"/>)";
        break;
    case Symbol::WarningTriangleFill:
        // The exclamation mark is cut out of the triangle (even-odd fill).
        body = R"(<path fill-rule="evenodd" fill="currentColor" d="M10.2 3.2 L1.5 18.7 A2.1 2.1 0 0 0 3.3 21.8 H20.7 )"
               R"(A2.1 2.1 0 0 0 22.5 18.7 L13.8 3.2 A2.1 2.1 0 0 0 10.2 3.2 Z )"
               R"(M10.9 8.6 H13.1 L12.75 15.2 H11.25 Z )"
               R"(M12 16.6 A1.3 1.3 0 1 0 12.001 16.6 Z"/>)";
        break;
    case Symbol::ChevronUpDown:
        body = R"(<path d="M7.5 9.5 L12 5 L16.5 9.5 M7.5 14.5 L12 19 L16.5 14.5" fill="none" stroke="currentColor" )"
               R"(stroke-width="2.8" stroke-linecap="round" stroke-linejoin="round"/>)";
        break;
    case Symbol::TextMagnifyingGlass:
        body = R"(<path d="M2.5 5.5h12M2.5 10h7.5M2.5 14.5h5" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"/>)"
               R"(<circle cx="15.5" cy="15" r="4.2" fill="none" stroke="currentColor" stroke-width="1.7"/>)"
               R"(<path d="M18.6 18.1l3 3" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round"/>)";
        break;
    }
    return QString::fromLatin1(head) + QString::fromLatin1(body) + QStringLiteral("</svg>");
}

namespace {

QByteArray symbolsColoredSvg(Symbol symbol, const QColor& color)
{
    QString svg = svgSource(symbol);
    svg.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    if (color.alphaF() < 1.0)
        svg.replace(QStringLiteral("<svg "), QStringLiteral("<svg opacity=\"%1\" ").arg(color.alphaF()));
    return svg.toUtf8();
}

// Renders the drawing afresh at every requested size.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(Symbol symbol, QColor color) : m_symbol(symbol), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color = Symbols::withOpacity(color, 0.4);
        Symbols::paint(*painter, m_symbol, rect, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap result = pixmap(size * scale, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

private:
    Symbol m_symbol;
    QColor m_color;
};

} // namespace

void paint(QPainter& painter, Symbol symbol, const QRectF& target, const QColor& color)
{
    QSvgRenderer renderer(symbolsColoredSvg(symbol, color));
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, target);
}

QIcon icon(Symbol symbol, const QString& themeName, const QColor& color)
{
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return QIcon(new SymbolIconEngine(symbol, color));
}

} // namespace Symbols
