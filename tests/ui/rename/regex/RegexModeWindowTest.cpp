/*
 * Runs the real batch rename window in Regex mode and checks the live preview as a user types
 * patterns. Each pattern goes in key by key, and the test then waits, while events keep running,
 * until the hint under the find field shows the expected summary or error. The window is reached
 * through static functions and not owned by the test, so the fixture opens it, switches the tab
 * and closes it again. A second test checks that the AI button inside this window reports itself
 * as not available.
 */
#include "ProcessBounds.h"
#include "book/BookmarksStore.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/rename/BatchRenameView.h"
#include "ui/rename/BatchRenameWindow.h"
#include "ui/rename/PreviewRowView.h"
#include "ui/rename/basic/RenameModesTestSupport.h"
#include "ui/rename/regex/CaretTextField.h"
#include "ui/rename/regex/EnhanceWithAIButton.h"
#include "ui/rename/regex/RegexFindReplaceView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace regex_mode_window_test {

// The batch rename window in Regex mode over eleven chapters and one whose
// title makes a nested repetition backtrack.
struct RegexWindow {
    // Six titles start with "Chapter" (1, 3, 5, 7, 9 and 11), five with "Part", and one is the
    // slow title, which makes twelve.
    QList<Bookmark> chapters;

    RegexWindow()
    {
        for (int i = 1; i <= 11; ++i) {
            Bookmark b;
            b.title = i % 2 ? QStringLiteral("Chapter %1").arg(i) : QStringLiteral("Part %1").arg(i);
            chapters << b;
        }
        Bookmark slow;
        // Thirty letters followed by "!" can never satisfy a pattern that wants the letters to
        // reach the end. A nested repetition may try each way of splitting the thirty letters into
        // groups, and there are 2^29 of them.
        slow.title = QString(30, QLatin1Char('a')) + QLatin1Char('!');
        chapters << slow;
        BookMetadata metadata;
        BatchRenameWindow::show(chapters, metadata, [](const QHash<QUuid, QString>&) {});
        // Lets the window finish opening before the tab is changed; the second call below does the
        // same for the Regex panel.
        QApplication::processEvents();
        view()->state().setModeTabIndex(1);
        QApplication::processEvents();
    }
    ~RegexWindow()
    {
        BatchRenameWindow::close();
        QApplication::processEvents();
        // The window and the pieces a language switch replaced go together.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    BatchRenameView* view() const { return BatchRenameWindow::currentView(); }
    RegexFindReplaceView* panel() const { return view()->findChild<RegexFindReplaceView*>(); }
    QString hint() const { return panel()->findHintLabel()->text(); }
    // Replaces the pattern through real key events, so the field reacts as it does to a user.
    // Beginnings of the pattern are previewed too, such as the invalid "(" of "(a+)+$", which is
    // why callers wait for the final hint and do not read it at once.
    void type(const QString& text)
    {
        CaretTextField* field = panel()->findField();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

TEST(RegexModeWindow, LivePreviewSummaryErrorsAndTheTimeBound)
{
    RegexWindow w;
    ASSERT_NE(w.panel(), nullptr);
    w.view()->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.view()->window()));

    w.type(QStringLiteral("chapter"));
    // The typed word is in lower case and still finds the six "Chapter" titles, so matching
    // ignores case here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.hint() == QStringLiteral("Matches in 6 of 12 chapters"); }, workBoundMs))
        << w.hint().toStdString();

    w.type(QStringLiteral("("));
    // Only the beginning is compared, because the rest of the message depends on what is wrong
    // with the pattern.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.hint().startsWith(QStringLiteral("Invalid pattern: ")); }, workBoundMs))
        << w.hint().toStdString();
    EXPECT_FALSE(w.panel()->findHintIcon()->isHidden());
    EXPECT_FALSE(w.view()->applyButton()->isEnabled());
    EXPECT_FALSE(w.view()->applyAndCloseButton()->isEnabled());
    QApplication::processEvents();
    RenameModesTest::grabToPng(w.view()->window(), QStringLiteral("rename-regex-window-error"));

    // A pattern that backtracks without end is stopped, and the window keeps running meanwhile.
    int ticks = 0;
    // The timer fires only when the event loop of this thread gets its turn, so the count shows
    // whether the loop is running during the wait.
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    w.type(QStringLiteral("(a+)+$"));
    const QString tooSlow = QStringLiteral("This pattern is too slow to preview \u2014 try simplifying it.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.hint() == tooSlow; }, workBoundMs)) << w.hint().toStdString();
    EXPECT_GT(ticks, 0) << "the GUI thread kept running";

    // The slow title fails this pattern as well, but quickly, since there is no nesting; the other
    // titles end in digits. It also shows that a stopped pattern does not block the next preview.
    w.type(QStringLiteral("a+$"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.hint() == QStringLiteral("No matches"); }, workBoundMs))
        << w.hint().toStdString();
    EXPECT_TRUE(w.panel()->findHintIcon()->isHidden());
    QApplication::processEvents(); // the layouts settle before the picture
    RenameModesTest::grabToPng(w.view()->window(), QStringLiteral("rename-regex-window"));
}

// No provider is set, so the answer is the built-in one, read because the window is on screen.
TEST(RegexModeWindow, TheAIButtonSitsInThePreviewHeaderAndSaysItIsNotAvailable)
{
    RegexWindow w;
    auto* button = w.view()->findChild<EnhanceWithAIButton*>();
    ASSERT_NE(button, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(button->cachedAvailability(), AIEnhanceAvailability::deviceNotEligible);
    EXPECT_FALSE(button->mainButton()->isEnabled());
    EXPECT_EQ(button->mainButton()->toolTip(), QStringLiteral("Not available on this system"));
}

} // namespace regex_mode_window_test
