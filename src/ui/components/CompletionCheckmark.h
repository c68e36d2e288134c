#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class AppearancePrefs;
class QParallelAnimationGroup;

// The check's outline: an open path of two straight segments, from
// (0, 0.55) to (0.38, 1.0) to (1.0, 0.10) as fractions of the rectangle.
namespace CheckmarkShape {
QList<QPointF> points(const QRectF& rect);
// The outline drawn from its start up to `progress` (0…1) of its length.
QPainterPath path(const QRectF& rect, double progress = 1.0);
} // namespace CheckmarkShape

// Geometry and timing of the completion checkmark, free of any widget.
namespace CheckmarkGeometry {
constexpr double hitInset = 18;
// Line width of the check (a tenth of the size).
double lineWidth(double size);
// The square the check is drawn in: the mark inset by 0.3·size on every side.
QRectF checkRect(double size);
// Whether `point` (in the mark's own coordinates, origin at its top-left)
// lies in the click circle: the mark grown by `hitInset` on every side.
bool hits(const QPointF& point, double size, double inset = hitInset);
// A damped spring from 0 to 1 (response in seconds, damping fraction), at time `t` seconds.
double dampedSpring(double t, double response = 0.7, double dampingFraction = 0.6);
} // namespace CheckmarkGeometry

// What the checkmark shows at a moment.
struct CheckmarkState {
    double circleScale = 0.6;
    double circleOpacity = 0;
    double checkProgress = 0;
    double ringScale = 1.0;
    double ringOpacity = 0.55;

    static CheckmarkState start() { return {}; }
    bool operator==(const CheckmarkState&) const = default;
};

// The animated success mark: a coloured disc springs into place, a white
// check draws itself across it and a thin ring swells outward and fades.
// Coming on screen plays it; a click up to 18 px around the disc (within the
// enlarged circle) plays it again from the start. Under Reduce Motion the
// final state shows at once. It takes exactly size × size in a layout; the
// drawing (the ring grows past the disc) and the wider click area reach
// beyond it, over the parent widget. Decoration only: no name, no focus.
class CompletionCheckmarkView : public QWidget {
    Q_OBJECT
public:
    CompletionCheckmarkView(double size, QColor color, QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);
    ~CompletionCheckmarkView() override;

    double markSize() const { return m_size; }
    QColor color() const { return m_color; }
    const CheckmarkState& state() const { return m_state; }

    // The three animations in one group (running while the mark animates).
    QParallelAnimationGroup* animation() const { return m_animation; }

    // Plays the mark in (final state at once under Reduce Motion).
    void animateIn();
    // Back to the start state without animation, then animateIn().
    void replay();

    // Draws the mark with its centre at `centre`.
    void paintMark(QPainter& painter, const QPointF& centre) const;

signals:
    void replayed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildAnimation();
    void attachToParent();
    void placeCanvas();
    void setState(const CheckmarkState& state);
    bool handlePress(const QPointF& markPoint);
    bool handleRelease(const QPointF& markPoint);

    double m_size;
    QColor m_color;
    QPointer<AppearancePrefs> m_appearance;
    CheckmarkState m_state;
    QParallelAnimationGroup* m_animation = nullptr;
    QPointer<QWidget> m_canvas;
    QPointer<QWidget> m_watchedParent;
    bool m_pressInside = false;
};
