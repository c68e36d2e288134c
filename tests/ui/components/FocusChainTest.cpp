/*
 * Builds a window whose controls are created in exactly the reverse of their order on screen, then
 * checks where the focus starts, which order FocusChain reports and where Tab and Shift+Tab lead.
 * The test sets no tab order itself, so the result rests on the watcher installed at the start.
 */
#include "ui/components/FocusChain.h"

#include "KeyboardWalk.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// A window whose controls were made in another order than they show: Tab
// still goes in reading order, and the window opens on its default button.
TEST(FocusChain, EveryWindowTabsInReadingOrderAndOpensOnItsDefaultButton)
{
    FocusChain::Watcher::install();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new QHBoxLayout;
    auto* bottom = new QHBoxLayout;
    // Made bottom-right first, top-left last.
    auto* ok = new QPushButton(QStringLiteral("OK"), &window);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &window);
    auto* info = new QPushButton(QStringLiteral("i"), &window);
    auto* pick = new QPushButton(QStringLiteral("Pick"), &window);
    ok->setDefault(true);
    row->addWidget(pick);
    row->addWidget(info);
    bottom->addWidget(cancel);
    bottom->addWidget(ok);
    column->addLayout(row);
    // A plain text label takes no keyboard focus, so it stands between the rows but is absent from
    // the order expected below.
    column->addWidget(new QLabel(QStringLiteral("text"), &window));
    column->addLayout(bottom);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    (void)QTest::qWaitFor([ok] { return QApplication::focusWidget() == ok; }, 10000);
    // The result of the wait is dropped on purpose: after a timeout this check fails and names the
    // widget that has the focus.
    EXPECT_EQ(QApplication::focusWidget(), ok);

    EXPECT_EQ(FocusChain::readingOrder(&window), (QList<QWidget*>{pick, info, cancel, ok}));
    QTest::keyClick(ok, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pick) << "from the last stop round to the first";
    QTest::keyClick(pick, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), info) << "the dropdown before its info button, left to right";
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, not as Key_Tab.
    QTest::keyClick(info, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), pick);
    const QList<QWidget*> stops = KeyboardWalk::tabStops(&window);
    EXPECT_EQ(stops.size(), 4);
    EXPECT_TRUE(KeyboardWalk::readingOrderFaults(stops).isEmpty());
}
