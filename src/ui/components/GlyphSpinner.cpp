/*
 * Animates a cycle of text glyphs, or shows a still dot when motion is reduced. A 50 ms timer
 * feeds the step rule, which adds nominal time and reports when a new frame is reached; the view
 * then remembers the old frame and runs a short animation that blends old into new. Painting reads
 * the frame numbers and the fade value those two leave behind. Showing, hiding and a change of the
 * motion preference go through one method that starts or stops the timer, so the fade is settled
 * whenever the timer is not wanted.
 */
#include "ui/components/GlyphSpinner.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace SpinnerSteps {

const QStringList& frames()
{
    // Built once, on the first call, and shared afterwards, so the returned reference stays valid
    // between calls.
    static const QStringList table = [] {
        const QStringList base = {QStringLiteral("\u00B7"), QStringLiteral("\u2722"), QStringLiteral("\u2733"),
                                  QStringLiteral("\u2736"), QStringLiteral("\u273B"), QStringLiteral("\u273D")};
        QStringList all = base;
        // Walks back from the second-last glyph to the second, leaving out both ends: indexes 4,
        // 3, 2, 1 follow 0 to 5. That makes ten entries, and neither the peak nor the first glyph
        // appears twice in a row when the cycle wraps.
        for (qsizetype i = base.size() - 2; i >= 1; --i)
            all << base.at(i);
        return all;
    }();
    return table;
}

QString stillDot()
{
    // The dot is looked up like any text, so a language may replace it.
    return Localization::text(QStringLiteral("\u25CF"), QStringLiteral("\u25CF"));
}

bool tick(State& state)
{
    state.elapsed += eventInterval;
    // Steps do not fall evenly on events. Three events give 0.15 s and frame 1, five give 0.25 s
    // and frame 2, eight give 0.40 s and frame 3; the events between return false.
    const int steps = int(std::trunc(state.elapsed / stepLength));
    if (steps == state.frame)
        return false;
    state.frame = steps;
    return true;
}

QString glyph(int frame)
{
    const QStringList& table = frames();
    // The frame number keeps growing and is wrapped here, so frame 10 shows the glyph of frame 0.
    // It must not be negative.
    return table.at(frame % table.size());
}

} // namespace SpinnerSteps

namespace {

QEasingCurve spinnerEaseInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

SpinnerGlyphView::SpinnerGlyphView(QWidget* parent, std::optional<QColor> color, AppearancePrefs* appearance)
    : QWidget(parent), m_appearance(appearance ? appearance : &AppearancePrefs::shared()), m_color(color)
{
    setObjectName(QStringLiteral("components.spinner"));
    setFocusPolicy(Qt::NoFocus);
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    // Must agree with SpinnerSteps::eventInterval, since a tick adds that constant and does not
    // measure the time that passed.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &SpinnerGlyphView::timerFired);

    m_crossFade = new QVariantAnimation(this);
    m_crossFade->setStartValue(0.0);
    m_crossFade->setEndValue(1.0);
    // Shorter than the 100 ms between the closest two steps, so a fade normally ends before the
    // next one begins.
    m_crossFade->setDuration(72);
    m_crossFade->setEasingCurve(spinnerEaseInOut());
    connect(m_crossFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fade = value.toDouble();
        update();
    });

    connect(m_appearance, &AppearancePrefs::reduceMotionChanged, this, [this] {
        updateTimer();
        // The dot and the glyphs have different size hints, so the layout has to ask again.
        updateGeometry();
        update();
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &SpinnerGlyphView::retranslate);
    retranslate();
}

void SpinnerGlyphView::retranslate()
{
    setAccessibleName(Localization::text("a11y.progress.in_progress", "In progress",
                                         "Accessibility label for animated progress spinner"));
    // The still dot also comes from the localized texts, so the picture may change with the
    // language.
    update();
}

void SpinnerGlyphView::setColor(std::optional<QColor> color)
{
    m_color = color;
    update();
}

QColor SpinnerGlyphView::color() const
{
    return m_color.value_or(Symbols::secondary(palette()));
}

bool SpinnerGlyphView::showsStillDot() const
{
    // The pointer clears itself if the preferences object is destroyed; the spinner then counts
    // motion as allowed.
    return m_appearance && m_appearance->reduceMotion();
}

QString SpinnerGlyphView::shownGlyph() const
{
    return showsStillDot() ? SpinnerSteps::stillDot() : SpinnerSteps::glyph(m_state.frame);
}

void SpinnerGlyphView::timerFired()
{
    const int before = m_state.frame;
    if (!SpinnerSteps::tick(m_state))
        return;
    m_previousFrame = before;
    // Starting a running animation has no effect, so it is stopped first to make the new fade
    // begin at 0.
    m_crossFade->stop();
    if (isVisible()) {
        m_fade = 0.0;
        m_crossFade->start();
    } else {
        m_fade = 1.0; // nobody sees a cross-fade off screen
    }
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void SpinnerGlyphView::updateTimer()
{
    const bool run = isVisible() && !showsStillDot();
    if (run && !m_timer->isActive())
        m_timer->start();
    else if (!run && m_timer->isActive())
        m_timer->stop();
    // Stopping in the middle of a fade would leave two glyphs blended on screen; a fade of 1
    // leaves the current one alone.
    if (!run) {
        m_crossFade->stop();
        m_fade = 1.0;
    }
}

QFont SpinnerGlyphView::glyphFont() const
{
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::Medium);
    return f;
}

QFont SpinnerGlyphView::dotFont() const
{
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::Normal);
    return f;
}

QSize SpinnerGlyphView::sizeHint() const
{
    if (showsStillDot()) {
        const QFontMetrics metrics(dotFont());
        return QSize(metrics.horizontalAdvance(SpinnerSteps::stillDot()), metrics.height());
    }
    // The fixed width keeps the layout still while glyphs of different widths take turns.
    return QSize(15, QFontMetrics(glyphFont()).height());
}

void SpinnerGlyphView::drawCentred(QPainter& painter, const QString& text, const QFont& font)
{
    // The cache is keyed by text alone, so layouts made for another font have to go before the
    // lookup.
    if (font != m_laidOutFont) {
        m_laidOut.clear();
        m_laidOutFont = font;
    }
    auto it = m_laidOut.find(text);
    if (it == m_laidOut.end()) {
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
        laidOut.prepare(QTransform(), font);
        it = m_laidOut.insert(text, laidOut);
    }
    painter.setFont(font);
    const QSizeF size = it->size();
    painter.drawStaticText(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), *it);
}

void SpinnerGlyphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color());
    if (showsStillDot()) {
        drawCentred(painter, SpinnerSteps::stillDot(), dotFont());
        return;
    }
    const QFont font = glyphFont();
    // At a fade of 0.25 the previous glyph is drawn at 0.75 opacity and the current one at 0.25.
    // Once the fade reaches 1 the previous glyph is skipped.
    if (m_fade < 1.0) {
        painter.setOpacity(1.0 - m_fade);
        drawCentred(painter, SpinnerSteps::glyph(m_previousFrame), font);
    }
    painter.setOpacity(m_fade);
    drawCentred(painter, SpinnerSteps::glyph(m_state.frame), font);
}

void SpinnerGlyphView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void SpinnerGlyphView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window sends a spontaneous hide event and leaves isVisible() true, so the timer
    // goes on in that case.
    updateTimer();
    // Taken off the screen (not just a minimised window): shown anew, it starts again at the first glyph.
    if (!event->spontaneous()) {
        m_state = {};
        m_previousFrame = 0;
    }
}

void SpinnerGlyphView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}
