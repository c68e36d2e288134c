/*
 * Works out text colours that can be read on a given background and draws symbols from SVG text.
 * relativeLuminance() feeds contrastRatio(), which readableOn() asks again after each small change
 * of a colour; placeholder() builds on that, and an event filter on a field applies its result
 * anew when the palette or style changes. For a symbol, svgSource() gives the drawing,
 * symbolsColoredSvg() writes the colour into it and paint() renders it; the icon engine goes
 * through the same paint(), so an icon and a directly painted symbol look alike. Apart from the
 * mark and the filter left on a field, no state is kept between calls.
 */
#include "ui/components/Symbols.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

namespace Symbols {

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace {

// Ignores alpha, so a translucent colour has to be blended with what lies below it first, as
// contrastRatio() does.
double relativeLuminance(const QColor& c)
{
    // Undoes the sRGB encoding of a channel, with its straight piece near black, since the weights
    // below hold for linear light.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor& text, const QColor& background)
{
    // The background counts as opaque: its own alpha is not looked at.
    const QColor below = background.toRgb();
    const QColor above = text.toRgb();
    const double a = above.alphaF();
    // The colour the eye gets, with the text's alpha blended in. Black at alpha 0.5 over white
    // becomes a mid grey of 0.5, luminance about 0.21, and so reads at 1.05 / 0.26, about 4:1, not
    // at 21:1.
    const QColor shown = QColor::fromRgbF(float(above.redF() * a + below.redF() * (1 - a)),
                                          float(above.greenF() * a + below.greenF() * (1 - a)),
                                          float(above.blueF() * a + below.blueF() * (1 - a)));
    const double l1 = relativeLuminance(shown);
    const double l2 = relativeLuminance(below);
    // Taking the larger luminance first keeps the result at 1 or more, whether the text is the
    // lighter or the darker one. The 0.05 also keeps the division defined over pure black.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// Works in two stages, alpha first and colour second, so that the hue is kept as long as more
// opacity is enough. The alpha is not lowered, and a text that already reads comes back as it was.
QColor readableOn(QColor text, const QColor& background, double ratio)
{
    // Steps of 0.02 stop at the first alpha that reads: black at 0.5 over white gives about
    // 3.98:1, at 0.52 about 4.27 and at 0.54 about 4.59, so a ratio of 4.5 ends at 0.54. The loop
    // leaves once alpha reaches 1.0 without trying it; full opacity is tested by the condition of
    // the second loop.
    for (double alpha = text.alphaF(); alpha < 1.0 && contrastRatio(text, background) < ratio;
         alpha = std::min(1.0, alpha + 0.02))
        text.setAlphaF(float(alpha));
    if (contrastRatio(text, background) >= ratio)
        return text;
    // Opaque and still too faint: it moves towards white over a dark
    // background, towards black over a light one.
    text.setAlphaF(1.0F);
    // Each step mixes from this fixed start. Mixing from the last result instead would make the
    // steps uneven.
    const QColor from = text.toRgb();
    // Near a luminance of 0.18 white and black contrast about equally with the background (1.05 /
    // 0.23 and 0.23 / 0.05, both near 4.6), so the end chosen here is the one with more room.
    const double to = relativeLuminance(background) < 0.18 ? 1.0 : 0.0;
    // The condition is checked before the first mix, so a colour that reads once opaque stays
    // unmixed. If no step reaches the ratio, the last mix is returned.
    for (double t = 0.05; t <= 1.0 && contrastRatio(text, background) < ratio; t += 0.05)
        text = QColor::fromRgbF(float(from.redF() + (to - from.redF()) * t), float(from.greenF() + (to - from.greenF()) * t),
                                float(from.blueF() + (to - from.blueF()) * t));
    return text;
}

namespace {

// Rewrites the placeholder colour of one field after each palette or style change. It is a child
// of the field and goes with it, so m_field stays valid for as long as events can arrive.
class PlaceholderKeeper : public QObject {
public:
    explicit PlaceholderKeeper(QWidget* field) : QObject(field), m_field(field)
    {
        field->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A new style or style sheet can bring other colours too, so StyleChange counts like
        // PaletteChange.
        if (watched == m_field && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
            apply();
        // The event is watched, not consumed: the field still has to handle its own change.
        return false;
    }

private:
    void apply()
    {
        // The placeholder colour the field would have without this one (its
        // parent's), over the field's own text and base.
        QPalette palette = m_field->palette();
        // The starting colour comes from the parent because the field's own palette may hold the
        // colour set here earlier. Starting from that one, a colour adjusted for a light base
        // would be carried into a dark theme.
        QPalette inherited = palette;
        inherited.setColor(QPalette::PlaceholderText,
                           (m_field->parentWidget() ? m_field->parentWidget()->palette() : QApplication::palette(m_field))
                               .color(QPalette::PlaceholderText));
        const QColor color = placeholder(inherited);
        // setPalette() below sends a PaletteChange that comes back here through the filter;
        // finding the colour already in place ends that round.
        if (palette.color(QPalette::PlaceholderText) == color)
            return;
        // The Disabled group keeps the colour it has.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::PlaceholderText, color);
        m_field->setPalette(palette);
    }

    QWidget* m_field;
};

} // namespace

void keepPlaceholderReadable(QWidget* field)
{
    // The mark on the field makes a second call do nothing; two keepers would both answer every
    // palette change.
    if (!field || field->property("tolvane.placeholderKept").toBool())
        return;
    field->setProperty("tolvane.placeholderKept", true);
    // Not stored anywhere: the field owns it as its QObject parent.
    new PlaceholderKeeper(field);
}

QColor placeholder(const QPalette& palette)
{
    // Colours are read from the palette's current group. With black text on white and a
    // placeholder as white as the base, the contrast is 1, so black at 0.5 is taken instead, and
    // readableOn() raises it to 0.56, about 4.9:1.
    const QColor base = palette.color(QPalette::Base);
    QColor dimmed = palette.color(QPalette::PlaceholderText);
    // A placeholder in the colour of the field (or of the old palette) takes
    // the field's own text colour, dimmed.
    if (contrastRatio(dimmed, base) < 2.0)
        dimmed = withOpacity(palette.color(QPalette::Text), 0.5);
    // A little over 4.5:1, so that drawn in 8-bit colour it still reads at 4.5.
    return readableOn(dimmed, base, 4.6);
}

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    // Scales the alpha the window text already has: a text at 0.8 gives 0.44 here.
    return withOpacity(primary(palette), 0.55);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.3);
}

QPalette windowPalette(const QPalette& palette)
{
    // Starts from an empty palette and sets each role itself, because a role that was never set
    // explicitly may be filled from the application's palette when a widget takes this one.
    // Copying by assignment would keep such roles unset.
    QPalette copy;
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            // Takes over the plain colour, so a gradient or texture brush is reduced to its
            // colour.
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

// The drawings share a 24 by 24 box and must spell their colour exactly "currentColor", the text
// symbolsColoredSvg() replaces; a colour written in directly would not follow the caller's.
QString svgSource(Symbol symbol)
{
    static const char* head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)";
    // A value with no case gives a valid drawing with nothing in it.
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
    case Symbol::Sparkles:
        body = R"(<path fill="currentColor" d="M10 2.5l1.9 5.6 5.6 1.9-5.6 1.9L10 17.5l-1.9-5.6L2.5 10l5.6-1.9z"/>)"
               R"(<path fill="currentColor" d="M18.5 13.5l.9 2.6 2.6.9-2.6.9-.9 2.6-.9-2.6-2.6-.9 2.6-.9z"/>)"
               R"(<path fill="currentColor" d="M18 2l.7 1.8 1.8.7-1.8.7L18 7l-.7-1.8-1.8-.7 1.8-.7z"/>)";
        break;
    case Symbol::LeafFill:
        body = R"(<path fill="currentColor" d="M20.5 3.5C10 3.5 4 8 4 14.5c0 1.6.4 3 1.1 4.2C7 13.5 11 10.5 15.5 9 )"
               R"(11.8 11.3 8.6 14.6 6.6 19.6 7.8 20.5 9.3 21 11 21c6.5 0 9.5-6.5 9.5-17.5z"/>)";
        break;
    case Symbol::Ant:
        // Stroke and the missing fill are set once on the group and inherited by the shapes in it.
        body = R"(<g fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round">)"
               R"(<ellipse cx="12" cy="6" rx="2.6" ry="2.4"/><ellipse cx="12" cy="11.5" rx="2.2" ry="2.6"/>)"
               R"(<ellipse cx="12" cy="18" rx="3.2" ry="3.6"/><path d="M10.5 4 8 1.8M13.5 4 16 1.8)"
               R"(M9.8 10.5 5 8.5M14.2 10.5 19 8.5M9.8 12.5 4.5 14M14.2 12.5 19.5 14M9 16.5 5 19.5M15 16.5l4 3"/></g>)";
        break;
    case Symbol::ArrowsCircle:
        body = R"(<g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
               R"(<path d="M4.5 11A7.5 7.5 0 0 1 18 7.2"/><path d="M19.5 13A7.5 7.5 0 0 1 6 16.8"/>)"
               R"(<path d="M18.5 3.2v4.3h-4.3"/><path d="M5.5 20.8v-4.3h4.3"/></g>)";
        break;
    case Symbol::MinusCircle:
        body = R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="currentColor" stroke-width="1.7"/>)"
               R"(<path d="M7.5 12h9" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)";
        break;
    case Symbol::LockShield:
        body = R"(<path fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round" )"
               R"(d="M12 2.2 4.2 5.2v6c0 5 3.4 8.9 7.8 10.6 4.4-1.7 7.8-5.6 7.8-10.6v-6z"/>)"
               R"(<rect x="8.8" y="11" width="6.4" height="5" rx="1" fill="currentColor"/>)"
               R"(<path d="M10 11V9.4a2 2 0 0 1 4 0V11" fill="none" stroke="currentColor" stroke-width="1.5"/>)";
        break;
    case Symbol::Gauge:
        body = R"(<path d="M3.5 17a8.5 8.5 0 1 1 17 0" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"/>)"
               R"(<path d="M12 17 8 11" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"
               R"(<circle cx="12" cy="17" r="1.8" fill="currentColor"/>)";
        break;
    case Symbol::CircleFill:
        body = R"(<circle cx="12" cy="12" r="9" fill="currentColor"/>)";
        break;
    case Symbol::CameraViewfinder:
        body = R"(<g fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round">)"
               R"(<path d="M2.5 7V4.5a2 2 0 0 1 2-2H7M17 2.5h2.5a2 2 0 0 1 2 2V7M21.5 17v2.5a2 2 0 0 1-2 2H17M7 21.5H4.5a2 2 0 0 1-2-2V17"/>)"
               R"(<rect x="6.5" y="8.5" width="11" height="8" rx="1.5"/><circle cx="12" cy="12.5" r="2.2"/></g>)";
        break;
    case Symbol::PlayRectangleFill:
        // The play triangle is a second outline within the rectangle; the even-odd rule leaves it
        // open, so the background shows through.
        body = R"(<path fill-rule="evenodd" fill="currentColor" d="M4.5 4h15A2.5 2.5 0 0 1 22 6.5v11a2.5 2.5 0 0 1-2.5 2.5h-15 )"
               R"(A2.5 2.5 0 0 1 2 17.5v-11A2.5 2.5 0 0 1 4.5 4zM10 8.3v7.4l6-3.7z"/>)";
        break;
    case Symbol::WifiSlash:
        // The dot stands outside the group: inside, it would inherit the 1.8 stroke and grow from
        // a radius of 1.4 to 2.3.
        body = R"(<g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round">)"
               R"(<path d="M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.6 15.8a5 5 0 0 1 6.8 0"/>)"
               R"(<path d="M3.5 3.5l17 17"/></g><circle cx="12" cy="19.2" r="1.4" fill="currentColor"/>)";
        break;
    }
    return QString::fromLatin1(head) + QString::fromLatin1(body) + QStringLiteral("</svg>");
}

namespace {

QByteArray symbolsColoredSvg(Symbol symbol, const QColor& color)
{
    QString svg = svgSource(symbol);
    // HexRgb has no alpha, so a translucent colour is carried by the opacity written on the root
    // element below.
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
        // Disabled is the one mode that looks different; the on and off states are drawn alike.
        if (mode == QIcon::Disabled)
            color = Symbols::withOpacity(color, 0.4);
        // The qualified name is needed: inside the class, plain paint would find the member
        // function.
        Symbols::paint(*painter, m_symbol, rect, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap has undefined content, and the drawing leaves much of it uncovered.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Takes size as device-independent: 16x16 at scale 2 is drawn with 32x32 pixels, and the
        // ratio set below makes it cover 16x16 again on screen, with the finer detail.
        QPixmap result = pixmap(size * scale, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_color); }

private:
    Symbol m_symbol;
    // Fixed when the icon is made, so after a palette change the icon has to be made again to
    // follow it.
    QColor m_color;
};

} // namespace

// Builds and parses the SVG at each call. The drawing keeps its square shape in any target: in one
// of 40x20 it is drawn 20x20.
void paint(QPainter& painter, Symbol symbol, const QRectF& target, const QColor& color)
{
    QSvgRenderer renderer(symbolsColoredSvg(symbol, color));
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, target);
}

QIcon icon(Symbol symbol, const QString& themeName, const QColor& color)
{
    // A theme icon comes with its own colours, and `color` is then unused. An empty name goes
    // straight to the drawing.
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(symbol, color));
}

} // namespace Symbols
