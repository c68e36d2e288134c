/*
 * Draws a line of text into an offscreen image, lays moving bands of light and shade over its
 * glyphs and paints the result on the widget. A looping animation changes the phase and asks the
 * host to repaint; a repaint builds the image anew from the current phase, palette and text. Line
 * breaking sits in one routine that both layout and painting use, so the reserved height matches
 * the drawn lines. The sweep starts only on a visible host, so a line made active while hidden
 * gets its sweep from the show event.
 */
#include "ui/mainwindow/TechnicalInfoStyles.h"

#include "platform/AppearancePrefs.h"
#include "ui/components/Symbols.h"
#include "ui/mainwindow/MainWindowGlyphs.h"

#include <QEvent>
#include <QResizeEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace TechInfoForeground {

QColor color(const QPalette& palette, bool dark, bool isDimmed)
{
    if (dark)
        return isDimmed ? Symbols::tertiary(palette) : Symbols::secondary(palette);
    return Symbols::withOpacity(Symbols::primary(palette), isDimmed ? 0.9 : 0.96);
}

} // namespace TechInfoForeground

// ---------------------------------------------------------------------------

Shimmer::Shimmer(QWidget* host, AppearancePrefs* appearance)
    : QObject(host), m_host(host), m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    m_sweep = new QVariantAnimation(this);
    m_sweep->setStartValue(startPhase);
    m_sweep->setEndValue(endPhase);
    m_sweep->setDuration(sweepMilliseconds);
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_phase = value.toDouble();
        if (m_host)
            m_host->update();
    });
    // A change of Reduce Motion takes effect at once: restart() halts the sweep and decides anew
    // whether it may run.
    connect(m_appearance, &AppearancePrefs::reduceMotionChanged, this, [this] { restart(); });
}

bool Shimmer::isAnimating() const
{
    return m_sweep->state() == QAbstractAnimation::Running;
}

void Shimmer::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    restart();
}

void Shimmer::restart()
{
    m_sweep->stop();
    // Put back after the stop, so that a sweep that may not run again leaves the bands at -1.0,
    // not where they were halted.
    m_phase = startPhase;
    const bool still = m_appearance && m_appearance->reduceMotion();
    if (m_active && !still && m_host && m_host->isVisible())
        m_sweep->start();
    // Needed when the sweep stays stopped: no value change then asks for the repaint that shows or
    // removes the bands.
    if (m_host)
        m_host->update();
}

QImage Shimmer::apply(const QImage& content, bool dark) const
{
    if (!m_active || content.isNull())
        return content;
    const double w = content.width() / content.devicePixelRatio();
    const double h = content.height() / content.devicePixelRatio();

    QImage bands(content.size(), QImage::Format_ARGB32_Premultiplied);
    bands.setDevicePixelRatio(content.devicePixelRatio());
    bands.fill(Qt::transparent);
    {
        QPainter painter(&bands);
        painter.setRenderHint(QPainter::Antialiasing);
        struct Band {
            QColor color;
            double stop;
            double end;
            double widthFactor;
            double offset;
        };
        // The shade's centre trails the light's by a tenth of the width: at phase 0.5 and width
        // 200 the offsets are 80 and 100.
        const Band shade{QColor(0, 0, 0, int(std::lround(255 * (dark ? 0.22 : 0.18)))), 0.5, 1.0, 1.25,
                         (m_phase - 0.1) * w};
        const Band light{QColor(255, 255, 255, int(std::lround(255 * (dark ? 0.65 : 1.0)))), 0.48, 0.96, 1.45,
                         m_phase * w};
        for (const Band& band : {shade, light}) {
            const double bw = band.widthFactor * w;
            const double bh = 1.8 * h;
            painter.save();
            // Moving before turning lets the band tilt about its own centre. At width 200 the
            // light's centre runs from x = -100 at phase -1.0 to x = 340 at phase 1.2.
            painter.translate(w / 2 + band.offset, h / 2);
            painter.rotate(20);
            QLinearGradient gradient(0, -bh / 2, 0, bh / 2);
            QColor clear = band.color;
            clear.setAlpha(0);
            gradient.setColorAt(0, clear);
            gradient.setColorAt(band.stop, band.color);
            gradient.setColorAt(band.end, clear);
            if (band.end < 1.0)
                gradient.setColorAt(1.0, clear);
            painter.fillRect(QRectF(-bw / 2, -bh / 2, bw, bh), gradient);
            painter.restore();
        }
        // Only the drawn glyphs receive light and shade.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // The content's alpha serves as the mask: antialiased glyph edges keep a matching share of
        // the band and the space between glyphs none.
        painter.drawImage(QPointF(0, 0), content);
    }
    QImage result = content;
    QPainter painter(&result);
    // Overlay depends on the tone beneath: mid tones change most, while pure black text stays
    // black even under white light.
    painter.setCompositionMode(QPainter::CompositionMode_Overlay);
    painter.drawImage(QPointF(0, 0), bands);
    return result;
}

// ---------------------------------------------------------------------------

ShimmerTextLine::ShimmerTextLine(QWidget* parent, AppearancePrefs* appearance)
    : QWidget(parent), m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    setFont(MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::subheadlineScale));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_shimmer = new Shimmer(this, m_appearance);
}

void ShimmerTextLine::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Text set while a placeholder shimmers must not become readable; setActive(false) gives the
    // line its name later.
    setAccessibleName(hiddenFromAccessibility() ? QString() : text);
    updateGeometry();
    update();
}

QColor ShimmerTextLine::textColor() const
{
    return Symbols::primary(palette());
}

void ShimmerTextLine::setShimmerActive(bool active)
{
    m_shimmer->setActive(active);
}

void ShimmerTextLine::setTextOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

bool ShimmerTextLine::dark() const
{
    return AppearancePrefs::isDark(palette());
}

// As tall as its lines at its width: the layout gives it a second line's
// height where it goes on on one.
QSize ShimmerTextLine::sizeHint() const
{
    // The 2 extra pixels match the test in linesAt(): a text 150 wide asks for 152, and at 152 it
    // stays on one line. Before the widget has a width, the height of a single line is assumed.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2, width() > 0 ? heightForWidth(width()) : metrics.height()};
}

// A minimum width of 0 lets a layout squeeze the line below its text, which then breaks or elides;
// the height is still claimed in full.
QSize ShimmerTextLine::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void ShimmerTextLine::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (heightForWidth(event->size().width()) != heightForWidth(event->oldSize().width()))
        updateGeometry();
}

// Fills lines greedily: a part joins the last line if both fit together, else it opens a new one
// and the separator between them is dropped. "A • B • C" with room for two parts gives "A • B" and
// "C". A single part may still be wider than the line; paintEvent() elides it.
QStringList ShimmerTextLine::linesAt(int width) const
{
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(m_text) + 2 <= width)
        return {m_text};
    static const QString separator = QStringLiteral(" \u2022 ");
    const QStringList parts = m_text.split(separator);
    QStringList lines;
    for (const QString& part : parts) {
        if (!lines.isEmpty()) {
            const QString longer = lines.constLast() + separator + part;
            if (metrics.horizontalAdvance(longer) + 2 <= width) {
                lines.last() = longer;
                continue;
            }
        }
        lines << part;
    }
    return lines;
}

int ShimmerTextLine::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    const qsizetype count = std::max<qsizetype>(1, linesAt(width).size());
    return int(count) * metrics.height() + int(count - 1) * metrics.leading();
}

void ShimmerTextLine::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shimmer->restart();
}

void ShimmerTextLine::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    // Text goes into a transparent image first because the shimmer needs the glyphs' alpha alone,
    // without the widget's background. A widget of 200 by 18 at a ratio of 1.5 needs 300 by 27
    // pixels.
    QImage content(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(ratio);
    content.fill(Qt::transparent);
    {
        QPainter painter(&content);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font());
        painter.setPen(textColor());
        const QFontMetrics metrics(font());
        const QStringList lines = linesAt(width());
        const int step = metrics.height() + metrics.leading();
        // The lines stand together in the middle of the widget's height.
        int top = (height() - heightForWidth(width())) / 2;
        for (const QString& line : lines) {
            const QString shown = metrics.elidedText(line, Qt::ElideRight, width());
            painter.drawText(QRect(0, top, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            top += step;
        }
    }
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawImage(QPointF(0, 0), m_shimmer->apply(content, dark()));
}

// ---------------------------------------------------------------------------

TechInfoLine::TechInfoLine(QWidget* parent, AppearancePrefs* appearance) : ShimmerTextLine(parent, appearance)
{
    setObjectName(QStringLiteral("mainwindow.techinfo"));
}

void TechInfoLine::setLoading(bool loading)
{
    m_dimmed = loading;
    setShimmerActive(loading);
    update();
}

QColor TechInfoLine::textColor() const
{
    return TechInfoForeground::color(palette(), dark(), m_dimmed);
}

// ---------------------------------------------------------------------------

ShimmeringPlaceholder::ShimmeringPlaceholder(QWidget* parent, AppearancePrefs* appearance)
    : ShimmerTextLine(parent, appearance)
{
    setObjectName(QStringLiteral("mainwindow.techinfo.placeholder"));
    setTextOpacity(dark() ? 1.0 : 0.96);
}

// The name is written here as well, since setText() touches it only when the text itself changes.
void ShimmeringPlaceholder::setActive(bool active)
{
    setShimmerActive(active);
    // While it shimmers the line is decoration; otherwise it is read.
    setAccessibleName(active ? QString() : text());
}

bool ShimmeringPlaceholder::isActive() const
{
    return shimmer()->isActive();
}

bool ShimmeringPlaceholder::isAccessible() const
{
    return !accessibleName().isEmpty();
}

QColor ShimmeringPlaceholder::textColor() const
{
    return dark() ? Symbols::tertiary(palette()) : Symbols::secondary(palette());
}

void ShimmeringPlaceholder::changeEvent(QEvent* event)
{
    ShimmerTextLine::changeEvent(event);
    // The opacity is stored, unlike the colour, which is read from the palette at each paint, so a
    // switch between light and dark has to set it again.
    if (event->type() == QEvent::PaletteChange)
        setTextOpacity(dark() ? 1.0 : 0.96);
}
