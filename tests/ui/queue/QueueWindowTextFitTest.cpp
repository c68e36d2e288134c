// The Build Queue window in German and Japanese at its size (the window
// takes the size of its content): idle and empty, building with banners and
// a halt, and a finished run. No text is cut off.

#include "TextFit.h"
#include "QuietQueue.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueService.h"
#include "export/queue/QueueStore.h"
#include "platform/Localization.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/queue/QueueWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using S = QueueJobStatus;

// The title also becomes the file name under /tmp, and the status is set directly, so no build has
// to run to reach a state.
QueueJob queueJob(S status, const QString& title)
{
    QueueJob j = QueueJob::make(QueueJobOrigin::book(QUuid::createUuid()), title,
                                QUrl::fromLocalFile("/tmp/" + title + ".m4b"), ExportSettings::defaults(), {});
    j.status = status;
    return j;
}

class QueueWindowTextFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuietQueue made(dir.path());
        service = made.service;
        queue = std::move(made.controller);
    }
    // Also runs when an ASSERT leaves the test halfway through a language, so the next test starts
    // in English. The window is reset before the controller it shows is destroyed.
    void TearDown() override
    {
        Localization::shared().setLanguage(QStringLiteral("en"));
        QueueWindow::resetForTests();
    }
    void publish(std::vector<QueueJob> jobs)
    {
        queue->handleEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{std::move(jobs)}});
    }

    QTemporaryDir dir;
    std::shared_ptr<QueueService> service;
    std::unique_ptr<QueueController> queue;
};

} // namespace

TEST_F(QueueWindowTextFit, EveryHeaderCaseKeepsItsTextsWholeInGermanAndJapanese)
{
    struct Case {
        const char* name;
        std::function<void()> enter;
    };
    // One job of each of five statuses, so that the rows differ and, once nothing runs, there is
    // something to resume, to start and to retry.
    std::vector<QueueJob> jobs{queueJob(S::completed, "First"), queueJob(S::running, "Night Harbor"),
                               queueJob(S::pending, "Three"), queueJob(S::interrupted, "Four"),
                               queueJob(S::failed, "Five")};
    // The cases run in this order and build on each other: each starts from the queue the previous
    // one left. They hold the jobs by reference, so a status changed in one is still changed in
    // the next.
    const Case cases[] = {
        {"idle", [&] { publish({}); }},
        {"running",
         [&] {
             publish(jobs);
             queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{jobs[1].id, 0.42, "Encoding"}});
         }},
        {"halted",
         [&] {
             // Nothing may be running here, because a running job would keep the header from
             // showing the halt.
             jobs[1].status = S::pending;
             publish(jobs);
             queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("Not enough space on “Disk”.")}});
         }},
        {"waiting", [&] { queue->setSingleExportActive(true); }},
        {"done",
         [&] {
             // Takes back the waiting case, whose header would otherwise win over the summary.
             queue->setSingleExportActive(false);
             queue->retryAllFailed();
             queue->handleEvent(QueueServiceEvent{QueueServiceEvent::RunFinished{{3, 1, 0, 1}}});
         }},
    };
    QueueWindow::show(queue.get());
    QWidget* window = QueueWindow::kept();
    ASSERT_TRUE(window);
    for (const Case& c : cases) {
        c.enter();
        for (const QString& language : {QStringLiteral("de"), QStringLiteral("ja")}) {
            Localization::shared().setLanguage(language);
            ASSERT_TRUE(TextFit::waitForLayout(window));
            // Takes the larger value of each dimension: 300 by 200 and 280 by 240 would give 300
            // by 240. This is the smallest size the content allows, where cut text shows first.
            // The resize needs a layout of its own, hence the second wait.
            window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()));
            ASSERT_TRUE(TextFit::waitForLayout(window));
            const QString shot = QStringLiteral("queue-%1-%2-min").arg(QLatin1String(c.name), language);
            ComponentTest::grabToPng(window, shot);
            const QList<TextFit::Clip> clips = TextFit::clipped(window);
            EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
        }
        // The next case is entered in English, as the first one was.
        Localization::shared().setLanguage(QStringLiteral("en"));
    }
}
