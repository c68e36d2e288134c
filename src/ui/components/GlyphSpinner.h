#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QStringList>
#include <QWidget>

#include <optional>

class AppearancePrefs;
class QTimer;
class QVariantAnimation;

// The stepping of the glyph spinner, free of any widget: the ten glyphs of
// one cycle and the rule that turns timer events into steps.
namespace SpinnerSteps {

// "·", "✢", "✳", "✶", "✻", "✽" rising, then "✻", "✶", "✳", "✢" falling.
const QStringList& frames();
// The still dot shown instead under Reduce Motion.
QString stillDot();

struct State {
    int frame = 0;       // whole steps reached
    double elapsed = 0;  // nominal running time in seconds
};

constexpr double eventInterval = 0.05;
constexpr double stepLength = 0.12;

// One timer event: 0.05 s more of nominal time (by addition, whatever time
// really passed); the frame moves when the whole number of 0.12 s steps
// changes. True when the frame changed.
bool tick(State& state);
// The glyph for a frame number.
QString glyph(int frame);

} // namespace SpinnerSteps

// A one-character activity indicator: the glyph steps through the frames
// every 0.12 s of nominal time, cross-fading from one glyph to the next.
// Under Reduce Motion it shows a still dot and runs no timer; the timer runs
// only while the spinner is visible and motion is allowed.
class SpinnerGlyphView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerGlyphView(QWidget* parent = nullptr, std::optional<QColor> color = std::nullopt,
                              AppearancePrefs* appearance = nullptr);

    void setColor(std::optional<QColor> color);
    // The colour in use: the given one, else the palette's secondary colour.
    QColor color() const;

    // What the spinner shows now: a frame's glyph or the still dot.
    QString shownGlyph() const;
    const SpinnerSteps::State& state() const { return m_state; }
    bool showsStillDot() const;
    // The 0.05 s timer (Qt::PreciseTimer); active only while it drives the glyphs.
    const QTimer* timer() const { return m_timer; }

    // One timer event: runs the tick rule and starts the cross-fade on a step.
    void timerFired();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateTimer();
    void retranslate();
    QFont glyphFont() const;
    QFont dotFont() const;
    // Draws `text` centred, laid out once per text and font: the glyphs come
    // from fallback fonts, and laying them out anew at every frame of the
    // cross-fade cost more than the rest of a build's window.
    void drawCentred(QPainter& painter, const QString& text, const QFont& font);

    QPointer<AppearancePrefs> m_appearance;
    std::optional<QColor> m_color;
    SpinnerSteps::State m_state;
    int m_previousFrame = 0;
    double m_fade = 1.0; // 0: previous glyph, 1: current glyph
    QTimer* m_timer = nullptr;
    QVariantAnimation* m_crossFade = nullptr;
    QHash<QString, QStaticText> m_laidOut;
    QFont m_laidOutFont;
};
