// The keyboard checks of the application's smaller windows, one table: the
// window opens with the focus inside it, a Tab walk reaches every control in
// reading order, and Escape leaves the window the way its own close does.

#include "KeyboardWalk.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueService.h"
#include "export/queue/QueueStore.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/DiagnosticLogWindow.h"
#include "ui/queue/QueueWindow.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct WindowCase {
    const char* name;
    std::function<QWidget*()> open; // shows the window and answers it
    bool escapeCloses;
};

void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

} // namespace

TEST(WindowKeyboardTable, FocusOnOpenTabWalkAndEscape)
{
    QTemporaryDir dir;
    QueueService::Parts parts;
    parts.store = std::make_shared<QueueStore>(dir.filePath("Queue"));
    auto service = std::make_shared<QueueService>(parts);
    QueueController::Options options;
    options.log = [](const QString&) {};
    options.preloadCompletionSound = [] {};
    options.playCompletionSound = [] {};
    QueueController queue(service, options);
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    QPointer<DiagnosticLogWindow> log;

    const WindowCase cases[] = {
        {"queue", [&]() -> QWidget* {
             QueueWindow::show(&queue);
             return QueueWindow::kept();
         },
         true},
        {"diagnostic log", [&]() -> QWidget* {
             log = new DiagnosticLogWindow(logger); // deletes itself when closed
             log->fill({QStringLiteral("[PASS] File Exists ... true")});
             log->show();
             log->activateWindow();
             return log.data();
         },
         true},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* window = c.open();
        ASSERT_TRUE(window);
        QApplication::setActiveWindow(window);
        settle();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "no focus on open";
        EXPECT_EQ(focus->window(), window) << KeyboardWalk::nameOf(focus).toStdString();

        const QList<QWidget*> stops = KeyboardWalk::tabStops(window);
        EXPECT_EQ(KeyboardWalk::readingOrderFaults(stops), QStringList());
        EXPECT_EQ(KeyboardWalk::unreached(window, stops), QStringList());
        for (QWidget* stop : stops)
            EXPECT_NE(stop->focusPolicy() & Qt::TabFocus, 0) << KeyboardWalk::nameOf(stop).toStdString();

        // A window may delete itself once closed (the log does).
        QPointer<QWidget> guard(window);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        const bool open = guard && guard->isVisible();
        EXPECT_EQ(open, !c.escapeCloses);
        if (open)
            guard->close();
    }
    QueueWindow::resetForTests();
}
