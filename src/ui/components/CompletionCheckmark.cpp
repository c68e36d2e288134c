/*
 * Draws and animates a disc with a tick and an expanding ring, and replays it on a click. Three
 * parallel animations write into one m_state through setState(), and paintMark() turns that state
 * into a picture. The ring grows past the widget's own square, so a canvas laid over the parent
 * does the painting, and an event filter on the parent catches clicks around the mark.
 * attachToParent() renews canvas and filter when the parent changes; placeCanvas() keeps the
 * canvas centred on the mark.
 */
#include "ui/components/CompletionCheckmark.h"

#include "platform/AppearancePrefs.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace CheckmarkShape {

// Left end, lower corner and right end of the tick. A 100 by 100 rectangle at the origin gives (0,
// 55), (38, 100) and (100, 10).
QList<QPointF> points(const QRectF& r)
{
    return {QPointF(r.left(), r.top() + 0.55 * r.height()), QPointF(r.left() + 0.38 * r.width(), r.bottom()),
            QPointF(r.right(), r.top() + 0.10 * r.height())};
}

// Cuts the tick by length, not by stroke. In a 100 by 100 rectangle the strokes are about 58.9 and
// 109.3 long; progress 0.5 means 84.1, which is the whole first stroke and 25.2 of the second.
// Progress at or below 0 gives a path with just its starting point.
QPainterPath path(const QRectF& rect, double progress)
{
    const QList<QPointF> corners = points(rect);
    QPainterPath full(corners.first());
    for (qsizetype i = 1; i < corners.size(); ++i)
        full.lineTo(corners.at(i));
    if (progress >= 1.0)
        return full;

    QPainterPath trimmed(corners.first());
    if (progress <= 0.0)
        return trimmed;
    const qreal target = progress * full.length();
    qreal walked = 0;
    for (qsizetype i = 1; i < corners.size(); ++i) {
        const qreal segment = QLineF(corners.at(i - 1), corners.at(i)).length();
        if (walked + segment <= target) {
            trimmed.lineTo(corners.at(i));
            walked += segment;
            continue;
        }
        trimmed.lineTo(full.pointAtPercent(full.percentAtLength(target)));
        break;
    }
    return trimmed;
}

} // namespace CheckmarkShape

namespace CheckmarkGeometry {

double lineWidth(double size)
{
    return 0.1 * size;
}

QRectF checkRect(double size)
{
    return QRectF(0.3 * size, 0.3 * size, 0.4 * size, 0.4 * size);
}

// Compares squares, so no root is needed. A size of 60 with an inset of 10 gives a radius of 40
// around (30, 30); a point exactly on the circle counts as a hit.
bool hits(const QPointF& point, double size, double inset)
{
    const QPointF centre(size / 2, size / 2);
    const QPointF d = point - centre;
    const double radius = size / 2 + inset;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

// The course of a spring that starts at 0 and settles at 1, with t and response in seconds. Below
// a damping of 1 it swings past the target: response 0.7 and damping 0.6 peak at about 1.095 after
// 0.44 s. From 1 upwards the critically damped form is used, as omegaD would be zero or the root
// of a negative number.
double dampedSpring(double t, double response, double dampingFraction)
{
    if (t <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    if (zeta >= 1.0)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

} // namespace CheckmarkGeometry

namespace {

constexpr int checkmarkSpringMs = 1300;

// The disc's spring (response 0.7 s, damping 0.6) as an easing curve over the
// spring animation's duration, by which time it has come to rest.
qreal checkmarkSpringEasing(qreal progress)
{
    // After 1.3 s the spring is still about a thousandth off; the last step lands on exactly 1.
    if (progress >= 1.0)
        return 1.0;
    return CheckmarkGeometry::dampedSpring(progress * checkmarkSpringMs / 1000.0);
}

QEasingCurve checkmarkEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Paints the mark over the parent, beyond the view's own square; clicks pass through it.
class CheckmarkCanvas : public QWidget {
public:
    CheckmarkCanvas(CompletionCheckmarkView* mark, QWidget* parent) : QWidget(parent), m_mark(mark)
    {
        setObjectName(QStringLiteral("components.checkmark.canvas"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_mark)
            return;
        QPainter painter(this);
        m_mark->paintMark(painter, QRectF(rect()).center());
    }

private:
    QPointer<CompletionCheckmarkView> m_mark;
};

// Decoration only: screen readers pass over the mark.
class CheckmarkAccessible : public QAccessibleWidget {
public:
    explicit CheckmarkAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* checkmarkAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CompletionCheckmarkView") && object && object->isWidgetType())
        return new CheckmarkAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

CompletionCheckmarkView::CompletionCheckmarkView(double size, QColor color, QWidget* parent,
                                                 AppearancePrefs* appearance)
    : QWidget(parent), m_size(size), m_color(color),
      m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(checkmarkAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("components.checkmark"));
    setFixedSize(qCeil(size), qCeil(size));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    buildAnimation();
    attachToParent();
}

CompletionCheckmarkView::~CompletionCheckmarkView()
{
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    // The canvas is a child of the parent widget, not of this one, so it would stay there if it
    // were not deleted here.
    delete m_canvas;
}

// In milliseconds, the disc runs from 0 to 1300, the tick from 300 to 850 and the ring from 350 to
// 1350. They overlap, so each handler copies m_state and changes only its own fields; a state
// built afresh would wipe out what the others had set.
void CompletionCheckmarkView::buildAnimation()
{
    m_animation = new QParallelAnimationGroup(this);

    auto* disc = new QVariantAnimation(m_animation);
    disc->setStartValue(0.0);
    disc->setEndValue(1.0);
    disc->setDuration(checkmarkSpringMs);
    QEasingCurve spring;
    spring.setCustomType(checkmarkSpringEasing);
    disc->setEasingCurve(spring);
    connect(disc, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double p = value.toDouble();
        CheckmarkState s = m_state;
        // On the overshoot p reaches about 1.095, which makes the scale about 1.04. Opacity has to
        // stay between 0 and 1, hence the clamp.
        s.circleScale = 0.6 + 0.4 * p;
        s.circleOpacity = std::clamp(p, 0.0, 1.0);
        setState(s);
    });
    m_animation->addAnimation(disc);

    auto* checkRun = new QSequentialAnimationGroup(m_animation);
    checkRun->addPause(300);
    auto* check = new QVariantAnimation(checkRun);
    check->setStartValue(0.0);
    check->setEndValue(1.0);
    check->setDuration(550);
    check->setEasingCurve(checkmarkEaseOut());
    connect(check, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        CheckmarkState s = m_state;
        s.checkProgress = value.toDouble();
        setState(s);
    });
    checkRun->addAnimation(check);
    m_animation->addAnimation(checkRun);

    auto* ringRun = new QSequentialAnimationGroup(m_animation);
    ringRun->addPause(350);
    auto* ring = new QVariantAnimation(ringRun);
    ring->setStartValue(0.0);
    ring->setEndValue(1.0);
    ring->setDuration(1000);
    ring->setEasingCurve(checkmarkEaseOut());
    connect(ring, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double p = value.toDouble();
        CheckmarkState s = m_state;
        s.ringScale = 1.0 + 0.7 * p;
        s.ringOpacity = 0.55 * (1.0 - p);
        setState(s);
    });
    ringRun->addAnimation(ring);
    m_animation->addAnimation(ringRun);
}

void CompletionCheckmarkView::setState(const CheckmarkState& state)
{
    m_state = state;
    update();
    if (m_canvas)
        m_canvas->update();
}

void CompletionCheckmarkView::animateIn()
{
    // Jumps to the finished picture. ringScale can stay as it is, because a ring with opacity 0 is
    // not drawn.
    if (m_appearance && m_appearance->reduceMotion()) {
        m_animation->stop();
        CheckmarkState s = m_state;
        s.circleScale = 1.0;
        s.circleOpacity = 1.0;
        s.checkProgress = 1.0;
        s.ringOpacity = 0;
        setState(s);
        return;
    }
    // start() does nothing on an animation that is already running, so the stop has to come first.
    m_animation->stop();
    m_animation->start();
}

void CompletionCheckmarkView::replay()
{
    m_animation->stop();
    setState(CheckmarkState::start());
    animateIn();
    emit replayed();
}

void CompletionCheckmarkView::paintMark(QPainter& painter, const QPointF& centre) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = m_size / 2;

    if (m_state.ringOpacity > 0) {
        painter.save();
        painter.translate(centre);
        // The scale also widens the pen: 2 becomes 3.4 at 1.7. placeCanvas() counts on this when
        // it works out the room.
        painter.scale(m_state.ringScale, m_state.ringScale);
        painter.setOpacity(m_state.ringOpacity);
        QColor ring = m_color;
        ring.setAlphaF(float(0.6 * ring.alphaF()));
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(0, 0), radius, radius);
        painter.restore();
    }

    // This transform stays in force for the tick, which therefore grows with the disc. The disc's
    // opacity is undone by the inner restore and does not fade the tick.
    painter.translate(centre);
    painter.scale(m_state.circleScale, m_state.circleScale);
    if (m_state.circleOpacity > 0) {
        painter.save();
        painter.setOpacity(m_state.circleOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QPointF(0, 0), radius, radius);
        painter.restore();
    }
    if (m_state.checkProgress > 0) {
        painter.translate(-radius, -radius);
        QPen pen(Qt::white, CheckmarkGeometry::lineWidth(m_size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(CheckmarkShape::path(CheckmarkGeometry::checkRect(m_size), m_state.checkProgress));
    }
    painter.restore();
}

void CompletionCheckmarkView::paintEvent(QPaintEvent*)
{
    if (m_canvas)
        return; // the canvas over the parent draws the mark
    QPainter painter(this);
    paintMark(painter, QRectF(rect()).center());
}

void CompletionCheckmarkView::attachToParent()
{
    QWidget* parent = parentWidget();
    // The same parent keeps its canvas and filter. A mark made without a parent gets no canvas and
    // paints itself in paintEvent().
    if (m_watchedParent == parent)
        return;
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    delete m_canvas;
    m_watchedParent = parent;
    if (!parent)
        return;
    parent->installEventFilter(this);
    m_canvas = new CheckmarkCanvas(this, parent);
    placeCanvas();
}

void CompletionCheckmarkView::placeCanvas()
{
    if (!m_canvas)
        return;
    // Room for the ring at 1.7 times its size (line included) and for the click circle.
    const double ringReach = 1.7 * (m_size / 2 + 1) + 1;
    // At size 60 the ring reaches 1.7 * 31 + 1 = 53.7, so half is at least 54 and the canvas at
    // least 108 wide.
    const int half = qCeil(qMax(ringReach, m_size / 2 + CheckmarkGeometry::hitInset));
    // QRect::center() rounds down for even sizes: 60 pixels from 0 give 29, and the added pixel
    // makes it 30, the true middle.
    const QPoint centre = geometry().center() + QPoint(width() % 2 == 0 ? 1 : 0, height() % 2 == 0 ? 1 : 0);
    m_canvas->setGeometry(QRect(centre - QPoint(half, half), QSize(2 * half, 2 * half)));
    // The canvas is a sibling of the mark, so hiding or restacking the mark does not carry over to
    // it by itself.
    m_canvas->setVisible(isVisible());
    m_canvas->raise();
}

bool CompletionCheckmarkView::event(QEvent* event)
{
    // The canvas is placed before the base class passes a Show on to showEvent(), so it is there
    // when the animation starts.
    switch (event->type()) {
    case QEvent::ParentChange:
        attachToParent();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        placeCanvas();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void CompletionCheckmarkView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored; it
    // does not restart the mark.
    if (event->spontaneous())
        return;
    // Shown anew: from the start state.
    m_animation->stop();
    setState(CheckmarkState::start());
    animateIn();
}

void CompletionCheckmarkView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_animation->stop();
}

bool CompletionCheckmarkView::handlePress(const QPointF& markPoint)
{
    m_pressInside = CheckmarkGeometry::hits(markPoint, m_size);
    return m_pressInside;
}

bool CompletionCheckmarkView::handleRelease(const QPointF& markPoint)
{
    // A click needs both press and release within the circle. The flag is cleared in either case,
    // so one press cannot serve two releases.
    const bool inside = m_pressInside && CheckmarkGeometry::hits(markPoint, m_size);
    m_pressInside = false;
    if (inside)
        replay();
    return inside;
}

void CompletionCheckmarkView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && handlePress(event->position()))
        event->accept();
    else
        event->ignore();
}

void CompletionCheckmarkView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && handleRelease(event->position()))
        event->accept();
    else
        event->ignore();
}

bool CompletionCheckmarkView::eventFilter(QObject* watched, QEvent* event)
{
    // Clicks on the parent (or passed on to it by a child that ignores them)
    // within the click circle around the mark.
    if (watched == m_watchedParent && isVisible()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The event's own position counts from the parent's corner; going through global
            // coordinates gives the point in the mark's square, where it may be negative or beyond
            // the size. Returning true keeps a hit from the parent.
            const QPointF markPoint = mapFromGlobal(mouse->globalPosition());
            if (event->type() == QEvent::MouseButtonPress)
                return handlePress(markPoint);
            return handleRelease(markPoint);
        }
    }
    return QWidget::eventFilter(watched, event);
}
