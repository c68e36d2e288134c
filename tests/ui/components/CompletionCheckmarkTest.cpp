/*
 * Checks the checkmark at three levels: the points and trimming of its outline, the arithmetic for
 * its sizes and click area, and the live widget with its timeline, replay on click and place in a
 * layout. Most of the widget tests share a stage that puts one mark inside a larger parent. They
 * pause the animation and set its time by hand, so the sampled states don't depend on how fast the
 * run is. Whether motion is reduced comes from an AppearancePrefs passed to the view, so each test
 * picks its own mode.
 */
#include "ui/components/CompletionCheckmark.h"

#include "platform/AppearancePrefs.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The coordinates are compared one by one, so a failure names the axis that is off; the tolerance
// takes up rounding from scaling to a rectangle.
void expectCheckmarkPoint(const QPointF& actual, const QPointF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

// A mark of size 52 at (74, 74) in a 200 × 200 parent.
struct CheckmarkStage {
    explicit CheckmarkStage(bool reduceMotion) : prefs(reduceMotion)
    {
        parent.resize(200, 200);
        mark = new CompletionCheckmarkView(52, QColor(52, 199, 89), &parent, &prefs);
        mark->move(74, 74);
        // The parent is shown after the mark is made, because showing a parent shows its children,
        // while a child added to a visible parent stays hidden until it is shown itself.
        parent.show();
    }
    // Pausing first keeps the clock from moving on between the jump and the reading of the state.
    // The animation then stays paused until something starts it again, such as a click that
    // replays it.
    void seek(int ms)
    {
        mark->animation()->pause();
        mark->animation()->setCurrentTime(ms);
    }
    // Declared before the parent, so it is destroyed after it: the parent deletes the mark, and
    // the mark's prefs pointer stays valid until then.
    AppearancePrefs prefs;
    QWidget parent;
    CompletionCheckmarkView* mark = nullptr;
};

} // namespace

TEST(CheckmarkShape, PointsAndTrimmedPath)
{
    // The rectangle is off the origin and not square, so a forgotten offset or swapped sides would
    // show. The points sit at fractions of it: (48, 70) is 10 + 0.38 × 100 across and 20 + 1.0 ×
    // 50 down.
    const QList<QPointF> points = CheckmarkShape::points(QRectF(10, 20, 100, 50));
    ASSERT_EQ(points.size(), 3);
    expectCheckmarkPoint(points[0], QPointF(10, 47.5));
    expectCheckmarkPoint(points[1], QPointF(48, 70));
    expectCheckmarkPoint(points[2], QPointF(110, 25));

    const QRectF square(0, 0, 20.8, 20.8);
    const QPainterPath full = CheckmarkShape::path(square);
    // One move and two lines, joining the three points.
    EXPECT_EQ(full.elementCount(), 3);
    const QPainterPath half = CheckmarkShape::path(square, 0.5);
    EXPECT_NEAR(half.length(), full.length() / 2, 1e-6);
    // Trimming cuts from the far end, so the stroke grows out of the first point.
    expectCheckmarkPoint(half.pointAtPercent(0), CheckmarkShape::points(square).first());
    EXPECT_NEAR(CheckmarkShape::path(square, 0).length(), 0, 1e-9);
}

TEST(CheckmarkGeometry, SizesAndClickCircle)
{
    EXPECT_DOUBLE_EQ(CheckmarkGeometry::lineWidth(52), 5.2);
    // The check is 0.4 of the mark, 52 × 0.4 = 20.8, and centred: (52 − 20.8) / 2 = 15.6.
    const QRectF check = CheckmarkGeometry::checkRect(52);
    EXPECT_DOUBLE_EQ(check.width(), 20.8);
    EXPECT_DOUBLE_EQ(check.left(), 15.6);
    // The click circle: 52 + 2 × 18 = 88 across, around the mark's centre (26, 26).
    EXPECT_TRUE(CheckmarkGeometry::hits({26, 26}, 52));
    // Exactly 44 from the centre, so the rim itself counts as a hit; half a pixel further out does
    // not.
    EXPECT_TRUE(CheckmarkGeometry::hits({26, -18}, 52));
    EXPECT_FALSE(CheckmarkGeometry::hits({26, -18.5}, 52));
    EXPECT_TRUE(CheckmarkGeometry::hits({-17, 26}, 52));
    // 43 away on both axes is about 60.8 from the centre, beyond the radius of 44, while the
    // mark's own corner is only about 36.8 away.
    EXPECT_FALSE(CheckmarkGeometry::hits({-17, -17}, 52)); // corner of the enlarged square
    EXPECT_TRUE(CheckmarkGeometry::hits({0, 0}, 52));      // corner of the mark itself

    EXPECT_EQ(CheckmarkGeometry::dampedSpring(0), 0);
    EXPECT_NEAR(CheckmarkGeometry::dampedSpring(1.3), 1, 0.002);
    double peak = 0;
    for (double t = 0; t < 1.3; t += 0.01)
        peak = std::max(peak, CheckmarkGeometry::dampedSpring(t));
    EXPECT_GT(peak, 1.05); // an under-damped spring overshoots
}

TEST(CompletionCheckmarkView, AnimatesInOverItsTimeline)
{
    CheckmarkStage stage(false);
    CompletionCheckmarkView* mark = stage.mark;
    EXPECT_EQ(mark->size(), QSize(52, 52));
    EXPECT_EQ(mark->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(mark->accessibleName().isEmpty());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(mark);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible); // screen readers pass over it
    ASSERT_EQ(mark->animation()->state(), QAbstractAnimation::Running);

    // At 50 ms the disc is still growing, while the check waits for its start at 300 ms and the
    // ring still has its first values.
    stage.seek(50);
    CheckmarkState s = mark->state();
    EXPECT_GT(s.circleScale, 0.6);
    EXPECT_LT(s.circleScale, 1.0);
    EXPECT_GT(s.circleOpacity, 0);
    EXPECT_EQ(s.checkProgress, 0);
    EXPECT_EQ(s.ringScale, 1.0);
    EXPECT_DOUBLE_EQ(s.ringOpacity, 0.55);

    stage.seek(575); // halfway through the check's 0.55 s from 0.3 s
    s = mark->state();
    EXPECT_GT(s.checkProgress, 0.5); // ease-out runs ahead of linear
    EXPECT_LT(s.checkProgress, 1.0);

    stage.seek(1500);
    s = mark->state();
    EXPECT_DOUBLE_EQ(s.circleScale, 1.0);
    EXPECT_DOUBLE_EQ(s.circleOpacity, 1.0);
    EXPECT_DOUBLE_EQ(s.checkProgress, 1.0);
    EXPECT_DOUBLE_EQ(s.ringScale, 1.7);
    EXPECT_DOUBLE_EQ(s.ringOpacity, 0);
}

TEST(CompletionCheckmarkView, ClicksInTheCircleReplayFromTheStart)
{
    CheckmarkStage stage(false);
    CompletionCheckmarkView* mark = stage.mark;
    QSignalSpy replays(mark, &CompletionCheckmarkView::replayed);
    // Starts from the finished state, so that a check progress of 0 after the click can only come
    // from a restart.
    stage.seek(1500);

    // 17 px left of the disc, at its height: inside the 88 px circle, on the parent.
    QTest::mouseClick(&stage.parent, Qt::LeftButton, {}, QPoint(74 - 17, 74 + 26));
    ASSERT_EQ(replays.count(), 1);
    EXPECT_EQ(mark->state().checkProgress, 0);
    EXPECT_EQ(mark->state().ringScale, 1.0);
    EXPECT_EQ(mark->animation()->state(), QAbstractAnimation::Running);

    // A click during the animation cuts it off and starts again.
    stage.seek(400);
    EXPECT_GT(mark->state().checkProgress, 0);
    // This click goes to the mark itself, the one before it to the parent: both routes must lead
    // to a replay.
    QTest::mouseClick(mark, Qt::LeftButton, {}, QPoint(26, 26));
    EXPECT_EQ(replays.count(), 2);
    EXPECT_EQ(mark->state().checkProgress, 0);

    // The corner of the enlarged square is outside the circle.
    QTest::mouseClick(&stage.parent, Qt::LeftButton, {}, QPoint(74 - 17, 74 - 17));
    EXPECT_EQ(replays.count(), 2);
}

TEST(CompletionCheckmarkView, ReduceMotionShowsTheFinalStateAtOnce)
{
    CheckmarkStage stage(true);
    CompletionCheckmarkView* mark = stage.mark;
    EXPECT_NE(mark->animation()->state(), QAbstractAnimation::Running);
    CheckmarkState s = mark->state();
    EXPECT_EQ(s.circleScale, 1.0);
    EXPECT_EQ(s.circleOpacity, 1.0);
    EXPECT_EQ(s.checkProgress, 1.0);
    // The ring stays at its resting scale instead of the 1.7 the animation ends on; at opacity 0
    // it can't be seen either way.
    EXPECT_EQ(s.ringScale, 1.0);
    EXPECT_EQ(s.ringOpacity, 0);

    // About 22.6 from the centre, so well inside the click circle: the click lands, yet nothing
    // may move.
    QTest::mouseClick(mark, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(mark->state(), s);
    EXPECT_NE(mark->animation()->state(), QAbstractAnimation::Running);
}

TEST(CompletionCheckmarkView, TakesExactlyItsSizeInALayout)
{
    AppearancePrefs prefs(true);
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    // Without margins and spacing the neighbours must touch the mark, which shows that the larger
    // click circle takes no room in the layout.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* left = new QLabel(QStringLiteral("left"));
    auto* mark = new CompletionCheckmarkView(52, Qt::green, nullptr, &prefs);
    auto* right = new QLabel(QStringLiteral("right"));
    layout->addWidget(left);
    layout->addWidget(mark);
    layout->addWidget(right);
    layout->addStretch(1);
    row.show();
    EXPECT_EQ(mark->geometry().size(), QSize(52, 52));
    EXPECT_EQ(mark->x(), left->x() + left->width());
    EXPECT_EQ(right->x(), mark->x() + 52);
}
