// The rounded outline of the drop zone and the bridges to platform views:
// the translucent material, the locked toolbar and the scroll resetter.

#include "MainWindowViewsTestSupport.h"
#include "ProcessBounds.h"

#include "ui/mainwindow/PerCornerRoundedRectangle.h"
#include "ui/mainwindow/TextEditorScrollResetter.h"
#include "ui/mainwindow/ToolbarIconOnlyModifier.h"
#include "ui/mainwindow/VisualEffectView.h"

#include <QAction>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

namespace {

// The outline's corner points in order: where each straight edge starts and
// ends (the arcs join them), with repeats dropped.
QList<QPointF> outlinePoints(const QPainterPath& path)
{
    QList<QPointF> points;
    // Arc ends are computed in floating point, so each coordinate is rounded to a thousandth
    // before it can be compared with the whole numbers in the tables. A point is dropped only if
    // it equals the one just before it. A closed outline therefore still ends with its starting
    // point, as the expected lists do.
    auto add = [&points](QPointF p) {
        p = QPointF(std::round(p.x() * 1000) / 1000, std::round(p.y() * 1000) / 1000);
        if (points.isEmpty() || points.last() != p)
            points << p;
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // Curve elements: the end point is the last of each group of three.
        if (e.type == QPainterPath::CurveToElement)
            continue;
        // A cubic is stored as one CurveToElement and two data elements: first control point,
        // second control point, end. A data element followed by another one is the second control
        // point and is skipped. An end point is followed by a line, a new curve or nothing, so it
        // is kept, even between two adjoining arcs.
        if (e.type == QPainterPath::CurveToDataElement &&
            (i + 1 < path.elementCount() && path.elementAt(i + 1).type == QPainterPath::CurveToDataElement))
            continue;
        add(QPointF(e.x, e.y));
    }
    return points;
}

} // namespace

TEST(BottomRoundedRectangle, OutlinePointsTable)
{
    struct Case {
        const char* name;
        BottomRoundedRectangle shape;
        QRectF rect;
        QList<QPointF> expected;
    };
    const BottomRoundedRectangle zone{9, 9, 15, 15, 0};
    // The inset moves the edges inwards and shortens the radii by the same amount. With inset 1
    // the top left arc has radius 8 and starts at 1 + 8 = 9, so the straight edges keep their 9
    // and 285 while the sides move to 1 and 299. In the last case 2 - 3 is held at zero, giving
    // the bare corner (3, 3), and the other radii become 6: 97 - 6 = 91.
    const QList<Case> cases = {
        {"drop zone outline", zone, {0, 0, 300, 200},
         {{9, 0}, {291, 0}, {300, 9}, {300, 185}, {285, 200}, {15, 200}, {0, 185}, {0, 9}, {9, 0}}},
        {"inset by one", zone.inset(1), {0, 0, 300, 200},
         {{9, 1}, {291, 1}, {299, 9}, {299, 185}, {285, 199}, {15, 199}, {1, 185}, {1, 9}, {9, 1}}},
        {"square corners", {0, 0, 0, 0, 0}, {10, 20, 100, 50},
         {{10, 20}, {110, 20}, {110, 70}, {10, 70}, {10, 20}}},
        {"inset beyond a radius squares that corner", {2, 9, 9, 9, 3}, {0, 0, 100, 100},
         {{3, 3}, {91, 3}, {97, 9}, {97, 91}, {91, 97}, {9, 97}, {3, 91}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outlinePoints(c.shape.path(c.rect)), c.expected);
    }
}

TEST(BottomRoundedRectangle, InsetsAccumulateAndKeepRadii)
{
    const BottomRoundedRectangle shape{9, 9, 15, 15, 0};
    // The inset is summed in its own field, 1 + 2 = 3, and the stored radii stay at 9 and 15.
    // Shortening them here as well would subtract the inset twice once the path is built.
    const BottomRoundedRectangle twice = shape.inset(1).inset(2);
    EXPECT_EQ(twice.insetAmount, 3);
    EXPECT_EQ(twice.topLeft, 9);
    EXPECT_EQ(twice.bottomRight, 15);
    // A 2-pixel stroke of the outline inset by 1 stays inside the outline.
    const QRectF rect(0, 0, 300, 200);
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    // The stroke reaches 1 to each side of its centre line, so its outer edge falls on the full
    // outline. Curve approximation can leave slivers there, hence a small tolerance instead of an
    // empty path. The tolerance applies to the box around all the remains together.
    const QPainterPath stroke = stroker.createStroke(shape.inset(1).path(rect));
    const QPainterPath outside = QPainterPath(stroke).subtracted(shape.path(rect));
    EXPECT_LT(outside.boundingRect().width() * outside.boundingRect().height(), 1.0);
    // The corners turn clockwise on screen: the arc of the top-right corner
    // bulges up and right, never into the rectangle's middle.
    EXPECT_TRUE(shape.path(rect).contains(QPointF(297, 4)));
    // The arc's centre is (291, 9) with radius 9. The point (297, 4) is about 7.8 away and inside,
    // though beyond the straight line between the arc's ends, so a bevelled corner would fail.
    // This point is about 12 away and must be outside.
    EXPECT_FALSE(shape.path(rect).contains(QPointF(299.5, 0.5)));
}

TEST(BottomRoundedRectangle, OversizedRadiiAreDrawnAsComputed)
{
    // Two radii of 80 do not fit on a side of 100, and they are not scaled down: the top edge
    // starts at 80 and ends at 100 - 80 = 20.
    const BottomRoundedRectangle shape{80, 80, 80, 80, 0};
    const QList<QPointF> points = outlinePoints(shape.path({0, 0, 100, 100}));
    ASSERT_FALSE(points.isEmpty());
    EXPECT_EQ(points.first(), QPointF(80, 0));
    EXPECT_EQ(points.at(1), QPointF(20, 0)); // the top edge runs backwards
}

TEST(VisualEffectView, MaterialIsTranslucentAndAlwaysActive)
{
    VisualEffectView view(VisualEffectView::Material::HudWindow, VisualEffectView::BlendingMode::WithinWindow, false);
    EXPECT_TRUE(view.isActiveState());
    // Mouse events must go through the material to the widgets beneath it.
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    for (const auto& scheme : MainWindowTest::schemes()) {
        SCOPED_TRACE(scheme.name);
        for (auto material : {VisualEffectView::Material::HudWindow, VisualEffectView::Material::UnderWindowBackground}) {
            // The colour comes from the palette passed in, so every scheme can be checked without
            // changing the view or the application.
            const QColor c = VisualEffectView::materialColor(material, VisualEffectView::BlendingMode::WithinWindow,
                                                             false, scheme.palette);
            EXPECT_GT(c.alphaF(), 0.3);
            EXPECT_LT(c.alphaF(), 1.0);
        }
    }
    // Both new values differ from those given to the constructor, so the getters can match only if
    // the setters took effect.
    view.setMaterial(VisualEffectView::Material::UnderWindowBackground);
    view.setEmphasized(true);
    EXPECT_EQ(view.material(), VisualEffectView::Material::UnderWindowBackground);
    EXPECT_TRUE(view.emphasized());
}

TEST(ToolbarConfigurator, SecondaryClickBandTable)
{
    QWidget own;
    QWidget other;
    struct Case {
        const char* name;
        const QWidget* clickWindow;
        double y;
        bool swallowed;
    };
    // The band is measured down from the top of the window and includes its edge: 80 is swallowed,
    // 81 is not. Height alone is not enough, since a click at 10 passes when it belongs to another
    // window or to none.
    const QList<Case> cases = {
        {"title bar", &own, 0, true},
        {"exactly at the band's edge", &own, 80, true},
        {"one point lower", &own, 81, false},
        {"another window's top band", &other, 10, false},
        {"no window", nullptr, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToolbarConfigurator::swallowsSecondaryClick(&own, c.clickWindow, c.y), c.swallowed);
    }
}

TEST(ToolbarConfigurator, LocksTheToolbarAndSwallowsRightClicksInTheTopBand)
{
    QMainWindow window;
    window.resize(600, 400);
    auto* toolbar = window.addToolBar(QStringLiteral("main"));
    toolbar->addAction(QStringLiteral("New Book"));
    ToolbarConfigurator* configurator = ToolbarIconOnlyModifier::apply(toolbar);
    ASSERT_NE(configurator, nullptr);
    // Applying again leaves one configurator.
    configurator = ToolbarIconOnlyModifier::apply(toolbar);
    // The configurator is a child of the toolbar, which therefore owns it and deletes it. A second
    // one would show up in this search.
    EXPECT_EQ(toolbar->findChildren<ToolbarConfigurator*>().size(), 1);
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_FALSE(toolbar->isFloatable());
    EXPECT_EQ(toolbar->contextMenuPolicy(), Qt::PreventContextMenu);
    // This action hides and shows the toolbar, so it has to be disabled for the lock to be
    // complete.
    EXPECT_FALSE(toolbar->toggleViewAction()->isEnabled());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int contextMenus = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Despite the counter's name, presses of any button are counted. Returning false lets
            // the event travel on, so counting does not change what is tested.
            if (e->type() == QEvent::MouseButtonPress)
                ++*count;
            return false;
        }
    } counter(&contextMenus);
    QWidget* central = new QWidget(&window);
    window.setCentralWidget(central);
    // The layout has to run first, because the clicks below use the central widget's height and
    // position.
    QCoreApplication::processEvents();
    central->installEventFilter(&counter);
    // Filters on one object run newest first, so this one would see a press before any filter put
    // on the toolbar earlier. A count of zero means the press was stopped before it reached the
    // toolbar's own filters.
    toolbar->installEventFilter(&counter);

    QTest::mouseClick(toolbar, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(contextMenus, 0) << "a right click on the toolbar is swallowed";
    QTest::mouseClick(central, Qt::RightButton, {}, QPoint(20, central->height() - 10));
    EXPECT_EQ(contextMenus, 1) << "a right click below the band passes";
    // Makes sure the next click really lies inside the band. Otherwise it could pass merely for
    // being too low, and would not show that content is spared there.
    ASSERT_LT(central->mapTo(&window, QPoint(0, 5)).y(), ToolbarConfigurator::topBandHeight);
    QTest::mouseClick(central, Qt::RightButton, {}, QPoint(20, 5));
    EXPECT_EQ(contextMenus, 2) << "content right under the toolbar keeps its clicks, inside the band too";
    QTest::mouseClick(toolbar, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(contextMenus, 3) << "left clicks always pass";

    // Removing the monitor ends the swallowing only; the settings made on the toolbar by apply()
    // remain.
    configurator->removeMonitor();
    EXPECT_FALSE(configurator->hasMonitor());
    QTest::mouseClick(toolbar, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(contextMenus, 4) << "without the monitor right clicks pass again";
    EXPECT_FALSE(toolbar->isMovable()) << "the lock stays";
}

TEST(TextEditorScrollResetter, LosingFocusShowsTheFirstLineAgain)
{
    QPlainTextEdit editor;
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("Line %1").arg(i);
    editor.setPlainText(lines.join(QLatin1Char('\n')));
    editor.resize(200, 100);
    auto* resetter = new TextEditorScrollResetter(&editor, false);
    editor.show();
    // The scroll range must exist before the next line, as a scroll bar clamps its value to the
    // range. 200 lines in 100 pixels of height leave ample room for 50.
    QCoreApplication::processEvents();
    editor.verticalScrollBar()->setValue(50);

    resetter->update(true); // gains focus: nothing moves
    // Events are processed before checking, so that a reset queued by the update would have had
    // its chance to run.
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.verticalScrollBar()->value(), 50);
    const QTextCursor cursorBefore = editor.textCursor();
    resetter->update(false); // loses focus
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.verticalScrollBar()->value(), 0);
    EXPECT_EQ(editor.textCursor().position(), cursorBefore.position()) << "the selection is not changed";
    // One reset in total: gaining focus added none.
    EXPECT_EQ(resetter->resetCount(), 1);
}

TEST(TextEditorScrollResetter, AppearanceResetsThreeTimesOnlyWhenNotFocused)
{
    for (bool focusedAtFirst : {false, true}) {
        SCOPED_TRACE(focusedAtFirst ? "focused at first" : "not focused at first");
        QPlainTextEdit editor;
        auto* attached = new TextEditorScrollResetter(&editor, true);
        attached->update(focusedAtFirst);
        // The first update counts as the appearance, at once and even with focus; the editor is
        // never shown here.
        EXPECT_TRUE(attached->hasAppeared());
        attached->update(focusedAtFirst); // later updates never schedule again
        const int expected = focusedAtFirst ? 0 : 3;
        if (expected > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return attached->resetCount() == expected; }, workBoundMs));
        }
        // Keeps the event loop running after the expected count is reached, so a surplus reset
        // would be noticed. In the focused pass this is the only wait, and the count must still be
        // zero after it.
        QTest::qWait(650);
        EXPECT_EQ(attached->resetCount(), expected);
    }
}
