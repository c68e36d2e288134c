#include "ui/components/PopupPlacement.h"
#include "Eventually.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using PopupPlacement::Align;
using PopupPlacement::Side;

// Where a popup lands next to its anchor: below (beside) when it fits,
// flipped above (to the left) when it does not, pushed in from every edge.
TEST(PopupPlacement, AtTheAnchorAndInsideTheArea)
{
    const QRect area(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QRect anchor;
        QSize size;
        PopupPlacement::Options options;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"below, leading edges aligned", {100, 100, 80, 24}, {200, 150}, {Side::below, Align::start, 4}, {100, 128}},
        {"below, centred", {100, 100, 80, 24}, {200, 150}, {Side::below, Align::centre, 2}, {39, 126}},
        {"no room below: above", {100, 900, 120, 30}, {340, 340}, {Side::below, Align::start, 2}, {100, 558}},
        {"exactly fits below", {0, 0, 10, 10}, {10, 986}, {Side::below, Align::start, 4}, {0, 14}},
        {"one pixel short below: above would leave the screen, so moved in", {0, 10, 10, 10}, {10, 977},
         {Side::below, Align::start, 4}, {0, 23}},
        {"pushed in from the right edge", {1550, 100, 40, 20}, {200, 100}, {Side::below, Align::start, 4}, {1400, 124}},
        {"pushed in from the left edge", {2, 100, 40, 20}, {200, 100}, {Side::below, Align::centre, 4}, {0, 124}},
        {"taller than the area: starts at its top", {10, 500, 40, 20}, {100, 1200}, {Side::below, Align::start, 4},
         {10, 0}},
        {"beside, centred", {100, 400, 80, 80}, {300, 200}, {Side::right, Align::centre, 4}, {184, 339}},
        {"no room on the right: left", {1400, 400, 80, 80}, {300, 200}, {Side::right, Align::centre, 4},
         {1096, 339}},
        {"beside, moved in from the bottom", {100, 950, 80, 40}, {300, 200}, {Side::right, Align::centre, 6},
         {186, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = PopupPlacement::position(c.anchor, c.size, area, c.options);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(area.contains(QRect(at, c.size)) || c.size.height() > area.height());
    }
    // An area off the origin (a second screen, a panel on the left).
    const QRect shifted(1600, 40, 1280, 984);
    EXPECT_EQ(PopupPlacement::position({1610, 990, 50, 20}, {200, 300}, shifted, {}), QPoint(1610, 686));
    EXPECT_EQ(PopupPlacement::position({1590, 60, 5, 5}, {200, 300}, shifted, {}), QPoint(1600, 69));
}

// A popup over a real widget stays on the anchor's screen: a tall popover
// under a button at the screen's bottom opens above it.
TEST(PopupPlacement, PopoverAtTheBottomOfTheScreenOpensAbove)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QPushButton button(QStringLiteral("Share Results…"));
    button.resize(120, 30);
    button.move(area.left() + 40, area.bottom() - 60);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QWidget popover(nullptr, Qt::Popup);
    popover.resize(300, 340);
    PopupPlacement::moveTo(&popover, &button);
    const QRect anchor = PopupPlacement::globalRect(&button);
    EXPECT_TRUE(area.contains(popover.geometry())) << popover.geometry().y();
    EXPECT_LE(popover.geometry().bottom(), anchor.top());
    EXPECT_EQ(popover.x(), anchor.left());
}

// A popover kept at its anchor is placed again when its content makes it
// taller after it showed (a list filled in as it comes back): above the
// button at the screen's bottom, never below the screen.
TEST(PopupPlacement, APopoverThatGrowsWhileItShowsStaysInsideTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QPushButton button(QStringLiteral("Covers"));
    button.resize(120, 30);
    button.move(area.left() + 40, area.top() + area.height() / 2 + 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QWidget popover(nullptr, Qt::Popup);
    popover.resize(300, 100);
    PopupPlacement::keepAt(&popover, &button, {Side::below, Align::centre, 4});
    popover.show();
    const QRect anchor = PopupPlacement::globalRect(&button);
    EXPECT_EQ(popover.geometry().top(), anchor.bottom() + 1 + 4);
    // Taller than the room below the button, not than the room above it.
    const QRect screenArea = PopupPlacement::availableArea(&button);
    const int above = anchor.top() - 4 - screenArea.top();
    ASSERT_GT(above, screenArea.bottom() - anchor.bottom() - 4 + 10);
    popover.resize(300, above - 5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(screenArea.contains(popover.geometry())) << popover.geometry().bottom();
    EXPECT_LE(popover.geometry().bottom(), anchor.top());
    popover.hide();
    // Shown again small: below the button again.
    popover.resize(300, 100);
    popover.show();
    EXPECT_EQ(popover.geometry().top(), anchor.bottom() + 1 + 4);
}

// A menu opened at its anchor opens there (not at the pointer) and on the
// given row.
TEST(PopupPlacement, MenuOpensAtTheAnchorOnItsCurrentRow)
{
    QWidget window;
    window.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("Source"), &window);
    button->move(150, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCursor::setPos(window.mapToGlobal(QPoint(5, 280)));
    auto* menu = new QMenu(&window);
    menu->addAction(QStringLiteral("One"));
    QAction* two = menu->addAction(QStringLiteral("Two"));
    menu->addAction(QStringLiteral("Three"));
    PopupPlacement::popupMenu(menu, button, two);
    ASSERT_EVENTUALLY(menu->isVisible());
    const QRect anchor = PopupPlacement::globalRect(button);
    EXPECT_EQ(menu->geometry().topLeft(), QPoint(anchor.left(), anchor.bottom() + 1 + 4));
    EXPECT_EQ(menu->activeAction(), two);
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("Three"));
    menu->close();
}
