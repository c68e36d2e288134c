#include "ui/components/WindowOwner.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

struct ShownWindow {
    QWidget widget;
    explicit ShownWindow(const char* name)
    {
        widget.setObjectName(QLatin1String(name));
        widget.resize(300, 200);
        widget.show();
        activate();
    }
    void activate()
    {
        // A window takes the focus once it is on screen.
        if (QTest::qWaitForWindowExposed(&widget)) {
            widget.activateWindow();
            QApplication::setActiveWindow(&widget);
        }
    }
};

QWindow* transientOf(QWidget& w)
{
    return w.windowHandle() ? w.windowHandle()->transientParent() : nullptr;
}

} // namespace

// A window opened without a parent widget becomes transient for the window it
// was opened from (the active one unless told), and only that: no modality,
// no stay-on-top, no parent widget.
TEST(WindowOwner, SecondaryWindowsBelongToTheWindowTheyWereOpenedFrom)
{
    ShownWindow main("main");
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.widget));
    ShownWindow other("other");
    main.activate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.widget));

    struct Case {
        const char* name;
        QWidget* owner;
        QWidget* expected;
    };
    const std::vector<Case> cases = {
        {"the active window", nullptr, &main.widget},
        {"the window named", &other.widget, &other.widget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget secondary(nullptr, Qt::Window);
        WindowOwner::present(&secondary, c.owner);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&secondary));
        EXPECT_EQ(transientOf(secondary), c.expected->windowHandle());
        EXPECT_EQ(secondary.parentWidget(), nullptr);
        // The type a window manager keeps above its owner.
        EXPECT_EQ(secondary.windowType(), Qt::Dialog);
        EXPECT_EQ(secondary.windowModality(), Qt::NonModal);
        EXPECT_FALSE(secondary.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(secondary.isVisible());
    }

    // Already shown: the hint is left alone (it is read when mapped).
    QWidget shown(nullptr, Qt::Window);
    shown.show();
    WindowOwner::attach(&shown, &main.widget);
    EXPECT_EQ(transientOf(shown), nullptr);

    // A window may not end up owning its own owner.
    QWidget first(nullptr, Qt::Window);
    WindowOwner::attach(&first, &main.widget);
    first.show();
    main.widget.hide();
    WindowOwner::attach(&main.widget, &first);
    EXPECT_EQ(transientOf(main.widget), nullptr);

    // No owner to be had: nothing set, still shown.
    QWidget lone(nullptr, Qt::Window);
    WindowOwner::attach(&lone, &main.widget); // hidden owner
    EXPECT_EQ(transientOf(lone), nullptr);
}

// Where it opens: a window given a place of its own keeps it, also when it
// becomes a dialog for its owner (a new native window); a window nothing
// placed opens centred over its owner's frame.
TEST(WindowOwner, AWindowOpensWhereItWasPutElseCentredOverItsOwner)
{
    ShownWindow main("main");
    main.widget.move(120, 90);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.widget));

    QWidget placed(nullptr, Qt::Window);
    placed.resize(200, 120);
    // Created before it is placed, as a window made and filled in first.
    placed.winId();
    placed.move(260, 180);
    WindowOwner::present(&placed, &main.widget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&placed));
    EXPECT_EQ(placed.pos(), QPoint(260, 180));

    QWidget unplaced(nullptr, Qt::Window);
    unplaced.resize(200, 120);
    WindowOwner::present(&unplaced, &main.widget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&unplaced));
    const QPoint off = unplaced.frameGeometry().center() - main.widget.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
}

// An alert that opens before its window stands where it stays (the main
// window at start, placed by the window manager once it maps) goes with the
// window's move while it is new, and stays where it is once it has stood a
// few seconds.
TEST(WindowOwner, AnAlertOpenedBeforeItsWindowIsPlacedGoesWithIt)
{
    WindowOwner::placeAlertsOverTheirWindows();
    ShownWindow main("main");
    main.widget.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.widget));
    const auto offCentre = [&](const QWidget& box) {
        return (box.frameGeometry().center() - main.widget.frameGeometry().center()).manhattanLength();
    };

    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Damaged"), QStringLiteral("Damaged"),
                                QMessageBox::Ok, &main.widget);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_LE(offCentre(*box), 2);

    main.widget.move(400, 300);
    QApplication::processEvents();
    EXPECT_LE(offCentre(*box), 2) << "the alert went with its window";

    QTest::qWait(3100);
    const QPoint stood = box->pos();
    main.widget.move(100, 80);
    QApplication::processEvents();
    EXPECT_EQ(box->pos(), stood) << "an alert that has stood stays where it is";
    box->close();
}
