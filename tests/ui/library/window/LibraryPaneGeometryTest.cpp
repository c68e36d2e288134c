#include "ui/library/window/LibraryPaneGeometry.h"

#include <gtest/gtest.h>

using namespace LibraryPaneGeometry;

TEST(LibraryPaneGeometry, DividersGiveWayBooksFirstThenSources)
{
    struct Case {
        int split, divider, sources, books;
        DividerPositions expected;
    };
    const Case cases[] = {
        // 900 - 495 - 2 = 403 < 500: the columns get 500, books yield first.
        {900, 1, 280, 420, {220, 280, 220, 501}},
        {900, 1, 220, 280, {220, 280, 220, 501}},
        // Wide enough: exactly s and s + d + b.
        {1400, 1, 250, 300, {250, 300, 250, 551}},
        {1400, 6, 280, 420, {280, 420, 280, 706}},
        // Room for 560 of 700: books shrink to 280, sources stay.
        {1057, 1, 280, 420, {280, 280, 280, 561}},
        // Room for 540: books to 280 is not enough, sources give 20.
        {1037, 1, 280, 420, {260, 280, 260, 541}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dividerPositions(c.split, c.divider, c.sources, c.books), c.expected) << c.split << " " << c.divider;
}

TEST(LibraryPaneGeometry, AGrowingWindowStaysOnItsScreen)
{
    const QRect area(0, 0, 1920, 1080);
    // At x = 1500, growing to 700 would pass 1920: the left edge moves to 1220.
    EXPECT_EQ(keptOnArea(QRect(1500, 40, 495, 600), 700, area), QRect(1220, 40, 700, 600));
    // Room to the right: the left edge stays.
    EXPECT_EQ(keptOnArea(QRect(100, 40, 495, 600), 700, area), QRect(100, 40, 700, 600));
    // Wider than the screen: pinned to its left edge.
    EXPECT_EQ(keptOnArea(QRect(300, 0, 495, 600), 2000, area), QRect(0, 0, 2000, 600));
    // A screen that starts further right.
    EXPECT_EQ(keptOnArea(QRect(2900, 0, 495, 600), 700, QRect(1920, 0, 1280, 1024)), QRect(2500, 0, 700, 600));
    // No screen: nothing to keep to.
    EXPECT_EQ(keptOnArea(QRect(1500, 0, 495, 600), 700, std::nullopt), QRect(1500, 0, 700, 600));
}

TEST(LibraryPaneGeometry, FittingShowingAndHidingFrames)
{
    const QRect area(0, 0, 1920, 1080);
    // 220 + 280 + 495 + 2 = 997.
    EXPECT_EQ(fittedFrame(QRect(10, 20, 495, 600), 1, 220, 280, area), QRect(10, 20, 997, 600));
    EXPECT_EQ(fittedFrame(QRect(10, 20, 997, 600), 1, 220, 280, area), std::nullopt);
    // A 1000 wide screen takes the 997 whole; the window moves in.
    EXPECT_EQ(fittedFrame(QRect(400, 0, 495, 600), 1, 220, 280, QRect(0, 0, 1000, 800)), QRect(3, 0, 997, 600));
    // Showing adds the two stored widths, no dividers.
    EXPECT_EQ(showTargetFrame(QRect(10, 0, 600, 600), 250, 300, area), QRect(10, 0, 1150, 600));
    EXPECT_EQ(showTargetFrame(QRect(10, 0, 1800, 600), 250, 300, area), QRect(0, 0, 1920, 600));
    // Hiding keeps the editor's width (at least 495) and the left edge.
    EXPECT_EQ(hideTargetFrame(QRect(300, 0, 1100, 600), 600), QRect(300, 0, 600, 600));
    EXPECT_EQ(hideTargetFrame(QRect(300, 0, 1100, 600), 400), QRect(300, 0, 495, 600));
}

TEST(LibraryPaneGeometry, RoomForThePanes)
{
    EXPECT_EQ(requiredPanesWidth(1), 997);
    EXPECT_TRUE(canFitPanels(1, true, QRect(0, 0, 1000, 800), 495));
    EXPECT_TRUE(canFitPanels(1, true, QRect(0, 0, 997, 800), 495));
    EXPECT_FALSE(canFitPanels(1, true, QRect(0, 0, 990, 800), 495));
    EXPECT_TRUE(canFitPanels(1, true, std::nullopt, 495));
    // Full screen or maximised: the window's own width counts.
    EXPECT_FALSE(canFitPanels(1, false, QRect(0, 0, 1920, 1080), 996));
    EXPECT_TRUE(canFitPanels(1, false, QRect(0, 0, 1920, 1080), 997));
}

TEST(LibraryPaneGeometry, OnlyAWholePointInRangeIsStored)
{
    struct Case {
        double width, last, lower, upper;
        bool stored;
    };
    const Case cases[] = {
        {220.6, 220, 220, 280, false}, {221, 220, 220, 280, true},   {219, 230, 220, 280, false},
        {281, 230, 220, 280, false},   {280, 230, 220, 280, true},   {420, 280, 280, 420, true},
        {421, 280, 280, 420, false},   {279.4, 280, 220, 280, false}, {300.9, 300, 280, 420, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldStoreWidth(c.width, c.last, c.lower, c.upper), c.stored) << c.width << " after " << c.last;
}

TEST(LibraryPaneGeometry, ScrollValuesReturnIntoRange)
{
    EXPECT_EQ(clampedScrollValue(500, 0, 120), 120);
    EXPECT_EQ(clampedScrollValue(-5, 0, 120), 0);
    EXPECT_EQ(clampedScrollValue(60, 0, 120), 60);
    // Content shorter than the view: the top.
    EXPECT_EQ(clampedScrollValue(60, 0, -40), 0);
}

TEST(LibraryPaneGeometry, TheWholeFrameTitleBarIncludedStaysOnTheArea)
{
    const QRect area(0, 30, 1280, 870); // a panel of 30 at the top
    const QMargins frame(2, 28, 2, 2);  // a title bar of 28
    struct Case {
        const char* what;
        QRect client;
        QRect expected;
    };
    const Case cases[] = {
        {"already on the area", QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
        {"title bar above the area", QRect(100, 30, 800, 600), QRect(100, 58, 800, 600)},
        {"off the left and the top", QRect(-50, -10, 800, 600), QRect(2, 58, 800, 600)},
        {"off the right and the bottom", QRect(700, 500, 800, 600), QRect(478, 298, 800, 600)},
        {"taller and wider than the area", QRect(0, 0, 2000, 1200), QRect(2, 58, 1276, 840)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepFrameOnArea(c.client, frame, area), c.expected) << c.what;
    EXPECT_EQ(keepFrameOnArea(QRect(5, 5, 10, 10), frame, QRect()), QRect(5, 5, 10, 10)) << "no area: left alone";
}
