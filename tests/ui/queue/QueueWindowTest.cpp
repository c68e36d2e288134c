// The Build Queue window offscreen: the header's cases, the list's height and
// banners, the rows' texts, buttons and menus, the stop confirmation that
// withdraws itself, the kept window, and the ring's pixels. Every state is
// grabbed to PNG (kept when TOLVANE_KEEP_TEST_OUTPUT names a folder).

#include "ui/queue/QueueWindow.h"
#include "ProcessBounds.h"
#include "platform/Localization.h"
#include "QuietQueue.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueService.h"
#include "export/queue/QueueStore.h"
#include "ui/queue/MiniProgressRing.h"
#include "ui/queue/QueueJobRow.h"
#include "ui/queue/QueueList.h"
#include "ui/queue/QueuePopoverView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>

using S = QueueJobStatus;

namespace {

// The folder TOLVANE_KEEP_TEST_OUTPUT names (kept for a person to look at), else a scratch folder.
QString grabFolder()
{
    // An unset variable and one set to an empty string both read as empty here, so either one
    // leads to the scratch folder.
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-queue-window");
    // mkpath also creates missing parents and succeeds when the folder is already there, so each
    // grab can call this again.
    QDir().mkpath(folder);
    return folder;
}

// Saves the widget as name.png in the grab folder, replacing a picture of the same name. The
// result of save() is not checked, so a folder that cannot be written to does not fail a test.
void grab(QWidget* widget, const QString& name)
{
    // Layouts and the list's item layout settle first.
    QApplication::processEvents();
    // Handling the first round of events can post further layout requests; the second round
    // delivers those before the picture is taken.
    QApplication::processEvents();
    widget->grab().save(QDir(grabFolder()).filePath(name + QStringLiteral(".png")));
}

// Builds a job for a book with a fresh random id. The title doubles as the file name, so "Night
// Harbor" goes to /tmp/Night Harbor.m4b. The status is set directly afterwards, which lets a test
// put a job into a state without running anything.
QueueJob job(S status, const QString& title = QStringLiteral("Night Harbor"))
{
    ExportSettings settings = ExportSettings::defaults();
    QueueJob j = QueueJob::make(QueueJobOrigin::book(QUuid::createUuid()), title,
                                QUrl::fromLocalFile("/tmp/" + title + ".m4b"), settings, {});
    j.status = status;
    return j;
}

// A message makes this a permanent failure carrying that text; std::nullopt makes it a cancelled
// attempt, which has no message. The log path is only recorded: no file is created for it.
JobAttempt attempt(std::optional<QString> failure, std::optional<QString> log = std::nullopt)
{
    JobAttempt a;
    a.id = QUuid::createUuid();
    a.outcome = failure ? JobAttempt::Outcome::failure(JobAttempt::ErrorClass::permanent, *failure)
                        : JobAttempt::Outcome::cancelled();
    a.logPath = log;
    return a;
}

// Gives each test its own quiet queue in its own folder. Tests feed the controller events as if
// the service had sent them, then look at what the widgets show.
class QueueWindowTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the controller first, then this reference to the
    // service, and last the folder with the store's files.
    QTemporaryDir dir;
    std::shared_ptr<QueueService> service;
    std::unique_ptr<QueueController> queue;

    void SetUp() override
    {
        QuietQueue made(dir.path());
        service = made.service;
        queue = std::move(made.controller);
    }
    // TearDown runs before the members are destroyed, so the kept window is reset while the
    // controller it was shown for still exists.
    void TearDown() override { QueueWindow::resetForTests(); }

    // Replaces the controller's list by a StateChanged event. The service's own list is not
    // touched and stays empty, so the jobs published here exist for the controller and its views
    // only.
    void publish(std::vector<QueueJob> jobs)
    {
        queue->handleEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{std::move(jobs)}});
    }
};

} // namespace

TEST(MiniProgressRing, TheArcStartsAtTwelveAndRunsClockwise)
{
    struct Case {
        double progress;
        double fraction;
    };
    // Progress is held between 0.02 and 1: zero and negative values still draw a small arc, values
    // above 1 draw the full ring, and NaN counts as full.
    const Case fractions[] = {{0, 0.02}, {0.01, 0.02}, {-3, 0.02}, {0.5, 0.5}, {1, 1}, {1.7, 1}, {NAN, 1}};
    for (const Case& c : fractions)
        EXPECT_DOUBLE_EQ(MiniProgressRing::drawnFraction(c.progress), c.fraction) << c.progress;

    // Drawn large so that single pixels tell the arc from the track.
    QPalette palette;
    // The two colours are chosen for isArc below: Highlight is pure blue, which it accepts, and
    // WindowText is black, which it rejects for its missing blue.
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    // Paints the 11 by 11 ring at ten times its size, so it fills the 110 by 110 image with its
    // centre at pixel (55, 55). The painter is ended before the image is saved and returned,
    // because it must not still be active on the image then.
    const auto render = [&](double progress) {
        QImage image(110, 110, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(10, 10);
        MiniProgressRing::paintRing(painter, QRectF(0, 0, 11, 11), progress, palette);
        painter.end();
        image.save(QDir(grabFolder()).filePath(QStringLiteral("ring-%1.png").arg(progress)));
        return image;
    };
    // The limits leave room for softened edges. White fails on its red and green, black on its
    // blue.
    const auto isArc = [](const QImage& image, int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.blue() > 200 && c.red() < 100 && c.green() < 100;
    };
    // Tells for one progress value which of the four points the arc must have reached.
    struct Probe {
        double progress;
        bool top, right, bottom, left;
    };
    // Points on the ring at twelve, three, six and nine o'clock (a little past each, clockwise).
    const Probe probes[] = {
        {0, true, false, false, false},
        {0.5, true, true, false, false},
        {1, true, true, true, true},
        {NAN, true, true, true, true},
    };
    for (const Probe& p : probes) {
        const QImage image = render(p.progress);
        // The zero case draws 0.02 of the circle, about 7 degrees. This pixel lies 1 right of and
        // 45 above the centre, under 2 degrees past twelve, so even the smallest arc covers it.
        EXPECT_EQ(isArc(image, 56, 10), p.top) << p.progress;
        // 45 right and 3 below the centre is about 94 degrees: reached by half a circle, not by
        // the smallest arc.
        EXPECT_EQ(isArc(image, 100, 58), p.right) << p.progress;
        // 15 left and 42 below the centre is about 200 degrees. Half progress ends at 180, so this
        // point must still show the track; an arc running the other way would cover it.
        EXPECT_EQ(isArc(image, 40, 97), p.bottom) << p.progress;
        EXPECT_EQ(isArc(image, 10, 50), p.left) << p.progress;
    }
    MiniProgressRing ring(0.3);
    EXPECT_EQ(ring.size(), QSize(11, 11));
}

TEST(QueueJobRowTexts, SummaryStatusTooltipAndAccessibleValue)
{
    // The output format is left alone here, so the first case also checks that the default format
    // is M4B.
    ExportSettings m4b = ExportSettings::defaults();
    m4b.cbrBitrateKbps = 64;
    m4b.channels = ChannelSetting::mono;
    ExportSettings mp3 = ExportSettings::defaults();
    mp3.outputFormat = OutputFormat::mp3;
    // Without a constant bitrate the line reads VBR, and an automatic channel setting adds nothing
    // after it, so this job's line has only three parts.
    mp3.cbrBitrateKbps.reset();
    mp3.channels = ChannelSetting::automatic;
    ExportSettings m4a = ExportSettings::defaults();
    m4a.outputFormat = OutputFormat::m4a;
    m4a.cbrBitrateKbps = 128;
    m4a.channels = ChannelSetting::stereo;
    struct Case {
        ExportSettings settings;
        const char* line;
    };
    for (const Case& c : {Case{m4b, "Pending · M4B · 64 kbps · Mono"}, Case{mp3, "Pending · MP3 · VBR"},
                          Case{m4a, "Pending · M4A · 128 kbps · Stereo"}}) {
        QueueJob j = job(S::pending);
        j.settings = c.settings;
        EXPECT_EQ(QueueJobRow::statusLine(j), QString::fromUtf8(c.line));
    }

    QueueJob failed = job(S::failed);
    // Attempts run from oldest to newest. The message comes from the newer attempt, but that one
    // has no log path, so the log is looked up further back and the older path is found.
    // latestLogPath does not ask whether the file exists.
    failed.attempts = {attempt(QString("older"), QString("/nonexistent/old.txt")), attempt(QString("newer"))};
    EXPECT_EQ(QueueJobRow::failureMessage(failed), std::optional<QString>("newer"));
    EXPECT_EQ(QueueJobRow::latestLogPath(failed), std::optional<QString>("/nonexistent/old.txt"));
    EXPECT_EQ(QueueJobRow::accessibilityValue(failed), "Failed, newer");
    QueueJob interrupted = job(S::interrupted);
    // The newest attempt was cancelled and has no message, so the failure before it is the one
    // reported.
    interrupted.attempts = {attempt(QString("broke")), attempt(std::nullopt)};
    EXPECT_EQ(QueueJobRow::failureMessage(interrupted), std::optional<QString>("broke"));
    QueueJob cancelled = job(S::cancelled);
    cancelled.attempts = {attempt(QString("broke"))};
    // The attempt did fail, but a cancelled job reports no failure message: the job's status
    // decides before its attempts are read.
    EXPECT_FALSE(QueueJobRow::failureMessage(cancelled));
    QueueJob running = job(S::running);
    running.progress = 0.5;
    EXPECT_EQ(QueueJobRow::accessibilityValue(running), "Running, 50%");
    // A running job has no status line at all.
    EXPECT_EQ(QueueJobRow::statusLine(running), "");

    struct Fill {
        double progress, width;
    };
    // On a track 100 wide the fill never falls below 2, so a job that has just started still shows
    // something. Values above 1 and NaN fill the whole track.
    for (const Fill& f : {Fill{0, 2}, Fill{0.5, 50}, Fill{1, 100}, Fill{1.5, 100}, Fill{-1, 2}, Fill{NAN, 100}})
        EXPECT_DOUBLE_EQ(QueueJobRow::progressFillWidth(100, f.progress), f.width) << f.progress;
    // 12.5 rounds up to 13, not to the even neighbour 12.
    EXPECT_EQ(QueueJobRow::percentText(0.125), "13%");
    EXPECT_EQ(QueueJobRow::percentText(0.42), "42%");
}

TEST(QueueJobRowTexts, MenusAndHoverButtonsByStatus)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("log.txt");
    // Opening for writing creates the empty file, and the temporary QFile closes it again at once.
    // The file only has to exist, because the menu asks for nothing more.
    QFile(log).open(QIODevice::WriteOnly);
    // menuItems takes the file check as a parameter; here it looks at the real disk, where log.txt
    // exists and the other names do not.
    const auto exists = [](const QString& path) { return QFileInfo::exists(path); };
    // Flattens a menu into one string, with "-" for a separator, so that a single comparison
    // covers texts, order and grouping.
    const auto names = [&](const QueueJob& j) {
        QStringList out;
        for (const auto& item : QueueJobRow::menuItems(j, exists))
            out << (item.action == QueueJobRow::Action::separator ? QStringLiteral("-") : item.text);
        return out.join(QStringLiteral("|"));
    };
    struct Case {
        S status;
        bool withLog;
        const char* menu;
        QueueJobRow::HoverButton button;
    };
    using B = QueueJobRow::HoverButton;
    // Show Build Log needs both a failed or interrupted job and a log file on disk: the cancelled
    // job has a log and still gets no such item. Completed and skipped jobs have neither Cancel
    // nor Retry, so their menus open with a separator.
    const Case cases[] = {
        {S::pending, false, "Cancel|-|Move Up|Move Down|-|Remove from Queue", B::cancel},
        {S::running, false, "Cancel|-|Remove from Queue", B::cancel},
        {S::completed, false, "-|Show in File Manager|-|Remove from Queue", B::none},
        {S::failed, true, "Retry|-|Show Build Log|-|Remove from Queue", B::retry},
        {S::failed, false, "Retry|-|Remove from Queue", B::retry},
        {S::cancelled, true, "Retry|-|Remove from Queue", B::retry},
        {S::interrupted, true, "Retry|-|Show Build Log|-|Remove from Queue", B::retry},
        {S::skipped, false, "-|Remove from Queue", B::none},
    };
    for (const Case& c : cases) {
        QueueJob j = job(c.status);
        // Without a log the attempt still names a path, gone.txt, which was never created. So
        // these cases test a missing file and not a missing path.
        j.attempts = {attempt(QString("x"), c.withLog ? std::optional(log) : std::optional(dir.filePath("gone.txt")))};
        EXPECT_EQ(names(j), QString::fromUtf8(c.menu)) << int(c.status);
        EXPECT_EQ(QueueJobRow::hoverButton(c.status), c.button) << int(c.status);
    }
    // A newest recorded log that was deleted hides the item, even when an older one exists.
    QueueJob failed = job(S::failed);
    failed.attempts = {attempt(QString("a"), log), attempt(QString("b"), dir.filePath("deleted.txt"))};
    EXPECT_EQ(names(failed), "Retry|-|Remove from Queue");
    EXPECT_EQ(QueueJobRow::accessibilityActions(job(S::pending)), (QStringList{"Cancel", "Move Up", "Move Down"}));
    EXPECT_EQ(QueueJobRow::accessibilityActions(job(S::cancelled)), QStringList{"Retry"});
    EXPECT_EQ(QueueJobRow::removeMessage(S::running), "The current build stops and the job is deleted.");
    EXPECT_EQ(QueueJobRow::removeMessage(S::pending),
              "The job is deleted from the queue. The book itself is not affected.");
}

TEST_F(QueueWindowTest, ListHeightsBannersAndFooterFollowTheJobs)
{
    QueuePopoverView view(queue.get());
    view.show();
    // Showing the queue in the popover is enough to mark the last run's summary as seen.
    EXPECT_TRUE(queue->runSummarySeen());
    struct Case {
        int jobs;
        int height;
    };
    // Each one-line row adds 44 and the list 8 more: 4 * 44 + 8 = 184. From six rows on the height
    // stays at 6 * 44 + 8 = 272, so seven jobs scroll. An empty queue keeps the height of one row
    // for its "No jobs" line.
    for (const Case& c : {Case{0, 52}, Case{1, 52}, Case{4, 184}, Case{7, 272}}) {
        std::vector<QueueJob> jobs;
        for (int i = 0; i < c.jobs; ++i)
            jobs.push_back(job(S::pending, QStringLiteral("Book %1").arg(i + 1)));
        publish(jobs);
        QApplication::processEvents();
        EXPECT_EQ(view.list()->height(), c.height) << c.jobs;
        grab(&view, QStringLiteral("list-%1").arg(c.jobs));
    }
    publish({});
    // The empty queue's model holds one placeholder row, so rowCount() is not the number of jobs
    // here.
    EXPECT_EQ(view.list()->model()->rowCount(), 1);
    EXPECT_EQ(view.list()->model()->index(0, 0).data().toString(), "No jobs");
    EXPECT_FALSE(view.clearFinishedButton()->isEnabled());
    EXPECT_TRUE(view.retryAllButton()->isHidden());
    EXPECT_TRUE(view.startBanner()->isHidden());

    // Two interrupted and two pending, no run: resume above start, Retry All Failed shown.
    publish({job(S::interrupted), job(S::interrupted), job(S::pending), job(S::pending), job(S::completed)});
    // isHidden() tells whether the widget itself was hidden; unlike isVisible() it does not depend
    // on its parents being on screen.
    EXPECT_FALSE(view.resumeBanner()->isHidden());
    EXPECT_FALSE(view.startBanner()->isHidden());
    EXPECT_FALSE(view.retryAllButton()->isHidden());
    EXPECT_TRUE(view.clearFinishedButton()->isEnabled());
    EXPECT_TRUE(view.startButton()->isEnabled());
    EXPECT_EQ(view.startButton()->toolTip(), "Builds the queued books one after another");
    grab(&view, QStringLiteral("banners"));
    // A single export blocks Start.
    queue->setSingleExportActive(true);
    EXPECT_FALSE(view.startButton()->isEnabled());
    EXPECT_EQ(view.startButton()->toolTip(), "A single export is running — the queue starts when it finishes");
    // A halt shows its message above the others.
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("Not enough space on “Disk”.")}});
    EXPECT_FALSE(view.haltBanner()->isHidden());
    grab(&view, QStringLiteral("halted"));
    // A queue whose only finished job is cancelled: Clear Finished on, Retry All Failed hidden.
    publish({job(S::cancelled)});
    EXPECT_TRUE(view.clearFinishedButton()->isEnabled());
    EXPECT_TRUE(view.retryAllButton()->isHidden());
}

TEST_F(QueueWindowTest, OnlyPendingRowsDragAndDropsMoveInTheFullList)
{
    // The order matters: D starts last, behind a completed and a running job, so that the drop
    // below has to pass rows that cannot be dragged themselves.
    const std::vector<QueueJob> jobs{job(S::completed, "A"), job(S::pending, "B"), job(S::running, "C"),
                                     job(S::pending, "D")};
    publish(jobs);
    QueueListModel model(queue.get());
    EXPECT_FALSE(model.flags(model.index(0)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model.flags(model.index(1)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(model.flags(model.index(2)) & Qt::ItemIsDragEnabled);
    // A row that cannot be dragged yields no data either, so a drag of it has nothing to drop.
    EXPECT_EQ(model.mimeData({model.index(2)}), nullptr);
    // The caller owns the data that mimeData() returns.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(3)}));
    ASSERT_TRUE(data);
    // Dropping D before row 0 counts all rows, not just pending ones: A, B, C, D becomes D, A, B,
    // C. The order is then read from the controller, which shows that the move reached the queue
    // and not only the model.
    model.dropMimeData(data.get(), Qt::MoveAction, 0, 0, {});
    QStringList order;
    for (const QueueJob& j : queue->jobs())
        order << j.displayTitle;
    EXPECT_EQ(order, (QStringList{"D", "A", "B", "C"}));
}

TEST_F(QueueWindowTest, HeaderFollowsTheQueue)
{
    QueueWindowView view(queue.get());
    view.resize(view.sizeHint());
    view.show();
    using H = QueueWindowView::HeaderCase;
    EXPECT_EQ(view.headerCase(), H::idle);
    EXPECT_EQ(view.headerTitle(), "The queue is idle");
    grab(&view, QStringLiteral("header-idle"));

    std::vector<QueueJob> five{job(S::completed, "First"), job(S::running, "Night Harbor"), job(S::pending, "Three"),
                               job(S::pending, "Four"), job(S::pending, "Five")};
    publish(five);
    // Progress names its job by id. Publishing copied the jobs with their ids, so the local vector
    // can still be used to address the running one.
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{five[1].id, 0.42, "Encoding"}});
    EXPECT_EQ(view.headerCase(), H::running);
    EXPECT_EQ(view.headerTitle(), "Night Harbor");
    EXPECT_EQ(view.headerDetail(), "Building 2 of 5 · Encoding");
    EXPECT_EQ(view.headerPercent(), "42%");
    grab(&view, QStringLiteral("header-running"));
    // Without a stage name the separator goes too, leaving only the count.
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{five[1].id, 0.125, ""}});
    EXPECT_EQ(view.headerDetail(), "Building 2 of 5");
    EXPECT_EQ(view.headerPercent(), "13%");

    // Not running: the single export wins over a halt and a summary.
    five[1].status = S::completed;
    publish(five);
    // The run summary, the halt and the single export are all set before the header is read, so
    // each check below shows which one wins. The four counts add up to 5 and the first is the
    // number built, which gives "Built 3 of 5" further down.
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::RunFinished{{3, 1, 0, 1}}});
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("Disk full")}});
    queue->setSingleExportActive(true);
    EXPECT_EQ(view.headerTitle(), "Waiting for the current export to finish…");
    grab(&view, QStringLiteral("header-waiting"));
    queue->setSingleExportActive(false);
    // With the export over, the halt comes next and still hides the finished run's summary.
    EXPECT_EQ(view.headerCase(), H::halted);
    EXPECT_EQ(view.headerTitle(), "Queue paused");
    grab(&view, QStringLiteral("header-halted"));
    // Retrying and then finishing another run takes the header from the halt to the summary.
    // Without this step the halted case would keep winning.
    queue->retryAllFailed();
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::RunFinished{{3, 1, 0, 1}}});
    EXPECT_EQ(view.headerCase(), H::done);
    EXPECT_EQ(view.headerTitle(), "Built 3 of 5");
    grab(&view, QStringLiteral("header-done"));
}

TEST_F(QueueWindowTest, HeaderPreparesBetweenJobs)
{
    QueueWindowView view(queue.get());
    publish({job(S::completed)});
    // The service's own list is empty, so the run may end before start()
    // returns: the header is read the moment processing begins.
    std::optional<QueueWindowView::HeaderCase> seen;
    QString seenTitle;
    QObject::connect(queue.get(), &QueueController::isProcessingChanged, &view, [&] {
        if (!queue->isProcessing() || seen)
            return;
        // Set before grabbing: grab() handles events, which may emit the signal again, and the
        // check above then returns at once.
        seen = view.headerCase();
        seenTitle = view.headerTitle();
        grab(&view, QStringLiteral("header-preparing"));
    });
    queue->start();
    EXPECT_EQ(seen, QueueWindowView::HeaderCase::preparing);
    EXPECT_EQ(seenTitle, "Preparing the next build…");
    // The run has to end while the controller and the view still exist, so the test waits for it
    // before leaving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue->isProcessing(); }, workBoundMs));
}

TEST_F(QueueWindowTest, TheStopConfirmationWithdrawsWhenTheRunningJobChanges)
{
    QueueWindow::show(queue.get());
    auto* window = QueueWindow::kept();
    ASSERT_TRUE(window);
    auto* view = window->findChild<QueueWindowView*>();
    // Both jobs are kept as local copies, so the later publish changes their status under the same
    // ids.
    QueueJob a = job(S::running, "Night Harbor"), b = job(S::pending, "Second");
    publish({a, b});
    // The click returns with the box still open, so the test can go on sending events while the
    // question stands.
    view->cancelButton()->click();
    ASSERT_TRUE(view->stopConfirmation());
    EXPECT_EQ(view->stopConfirmation()->text(), "Stop building “Night Harbor”?");
    EXPECT_EQ(view->confirmStopJobID(), std::optional(a.id));
    grab(window, QStringLiteral("window-stop"));
    // The same job progressing keeps the box.
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{a.id, 0.3, "Encoding"}});
    EXPECT_TRUE(view->stopConfirmation());
    // The job the box asks about is finished and another one runs. If the box stayed, its answer
    // would concern a build that is already over.
    a.status = S::completed;
    b.status = S::running;
    publish({a, b});
    QApplication::processEvents();
    // The id is cleared first; the box itself may take longer to go. The wait below accepts a box
    // that is gone as well as one that is merely hidden.
    EXPECT_FALSE(view->confirmStopJobID());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->stopConfirmation() || !view->stopConfirmation()->isVisible(); },
                                workBoundMs));
}

TEST_F(QueueWindowTest, TheWindowIsKeptAcrossClosing)
{
    // Without a queue there is nothing to show, and no window is created or kept.
    QueueWindow::show(nullptr);
    EXPECT_EQ(QueueWindow::kept(), nullptr);
    publish({job(S::pending), job(S::failed)});
    QueueWindow::show(queue.get());
    QWidget* first = QueueWindow::kept();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), "queue.window");
    EXPECT_EQ(first->windowTitle(), "Build Queue");
    // Equal minimum and maximum mean a fixed size: only the content changes it, not the user.
    EXPECT_EQ(first->minimumSize(), first->maximumSize());
    grab(first, QStringLiteral("window"));
    first->close();
    // Set back by hand, so that the last check proves that showing the kept window again marks the
    // summary as seen, and not only creating it.
    queue->setRunSummarySeen(false);
    QueueWindow::show(queue.get());
    EXPECT_EQ(QueueWindow::kept(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(queue->runSummarySeen());
}

TEST_F(QueueWindowTest, RowActionsAskOnlyWhereTheJobNeedsIt)
{
    QueuePopoverView view(queue.get());
    view.show();
    publish({job(S::running, "Running"), job(S::pending, "Waiting"), job(S::completed, "Done")});
    QueueListView* list = view.list();
    // Hovering shows the button; grabbed for a look.
    list->setHoveredRow(0);
    grab(&view, QStringLiteral("rows-hover"));
    // Cancel on the running job asks; on the pending one it does not.
    list->pressHoverButton(0);
    ASSERT_TRUE(list->openConfirmation());
    EXPECT_EQ(list->openConfirmation()->text(), "Stop building “Running”?");
    // Closed before the next press, because openConfirmation() would otherwise still report this
    // box and the check for the pending row would fail.
    list->openConfirmation()->close();
    list->pressHoverButton(1);
    EXPECT_FALSE(list->openConfirmation());
    // Remove from Queue on a completed job acts at once; on a pending one it asks.
    std::unique_ptr<QMenu> menu(list->makeMenu(2));
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList {"-", "Show in File Manager", "-", "Remove from Queue"}));
    std::unique_ptr<QMenu> pendingMenu(list->makeMenu(1));
    // Remove from Queue is the last item in the menu; trigger() acts like choosing it.
    pendingMenu->actions().last()->trigger();
    ASSERT_TRUE(list->openConfirmation());
    EXPECT_EQ(list->openConfirmation()->informativeText(),
              "The job is deleted from the queue. The book itself is not affected.");
    list->openConfirmation()->close();
}

TEST_F(QueueWindowTest, TheWindowFollowsItsListAndShowsTheRunningJob)
{
    // Eight jobs, two more than the list shows at once, so the window starts at its tallest and
    // the last rows lie below the visible part.
    std::vector<QueueJob> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back(job(S::completed, QStringLiteral("Done %1").arg(i + 1)));
    jobs.push_back(job(S::pending, QStringLiteral("Next")));
    jobs.push_back(job(S::pending, QStringLiteral("Last")));
    publish(jobs);
    QueueWindow::show(queue.get());
    QWidget* window = QueueWindow::kept();
    ASSERT_TRUE(window);
    // The window takes its size while events are handled, so the height is read only after this.
    QApplication::processEvents();
    const int tall = window->height();

    // The eighth row runs: the list, six rows high, scrolls it into view.
    jobs[7].status = S::running;
    publish(jobs);
    QApplication::processEvents();
    auto* list = window->findChild<QAbstractItemView*>();
    ASSERT_TRUE(list);
    const QModelIndex running = list->model()->index(7, 0);
    // The row's centre has to be visible, so a few pixels cut at an edge would not fail the check.
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(running).center()));

    // Clear Finished leaves two rows: the window shrinks with its list.
    jobs.erase(jobs.begin(), jobs.begin() + 6);
    publish(jobs);
    QApplication::processEvents();
    EXPECT_LT(window->height(), tall);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->size(), window->sizeHint());
}

TEST_F(QueueWindowTest, AFinishedRowWrapsWhereTheBookWentOnAsManyLinesAsItNeeds)
{
    // The book went under another name: the row tells both names. Its whole
    // sentence shows (no dots in place of its end), in every language, at
    // the window's opening width; the row is as tall as its lines.
    QueueJob done = job(S::completed, QStringLiteral("Bea Writer - Long Book"));
    // The old address has to be kept before the next line overwrites it. The two then differ by "
    // 2" in the file name, and that difference makes the row mention both.
    done.requestedOutputURL = done.outputURL;
    done.outputURL = QUrl::fromLocalFile(QStringLiteral("/tmp/Bea Writer - Long Book 2.m4b"));
    publish({job(S::pending, QStringLiteral("Next")), done});
    QueueWindow::show(queue.get());
    QWidget* window = QueueWindow::kept();
    ASSERT_TRUE(window);
    auto* list = window->findChild<QueueListView*>();
    ASSERT_TRUE(list);
    const QModelIndex row = list->model()->index(1, 0);

    // At least the title's line above the sentence, the sentence broken at the row's full width.
    const auto needed = [&] {
        QFont title = list->font(), line = list->font();
        title.setPixelSize(13);
        line.setPixelSize(11);
        const int width = list->viewport()->width() - 20;
        const QRect text = QFontMetrics(line).boundingRect(
            QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::TextWrapAnywhere, QueueJobRow::statusLine(done));
        return QFontMetrics(title).height() + text.height();
    };
    // Being tall enough is not sufficient: the whole row must also lie inside the visible part, so
    // the list has to grow with it.
    const auto rowFits = [&] {
        const QRect rect = list->visualRect(row);
        return rect.height() >= needed() && list->viewport()->rect().contains(rect);
    };
    // English comes twice, so that the row is measured again on the way back from another
    // language.
    for (const char* code : {"en", "ja", "ru", "en"}) {
        const QString language = QString::fromLatin1(code);
        Localization::shared().setLanguage(language);
        EXPECT_TRUE(QTest::qWaitFor(rowFits)) << language.toStdString() << ": row " << list->visualRect(row).height()
                                              << " high, its text needs " << needed();
        // The wrapped row must not stretch its neighbour: the pending job keeps the height of a
        // one-line row.
        EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), QueueJobDelegate::rowHeight);
        grab(window, QStringLiteral("saved-as-") + language);
    }
    // The language is shared by the whole process and this fixture's TearDown does not reset it,
    // so the test has to leave it in English.
    Localization::shared().setLanguage(QStringLiteral("en"));

    // A wider list takes fewer lines.
    QueuePopoverView wide(queue.get());
    wide.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
    const QModelIndex wideRow = wide.list()->model()->index(1, 0);
    const int narrow = wide.list()->visualRect(wideRow).height();
    // Proves that the sentence wraps at the first width; otherwise the widening below would have
    // nothing to shorten.
    EXPECT_GT(narrow, QueueJobDelegate::rowHeight);
    wide.resize(1400, wide.height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return wide.list()->visualRect(wideRow).height() < narrow; }));
    // The height follows the real rows and not a fixed height per job: the wrapped row, one
    // ordinary row, and the same 8 as in the heights above.
    EXPECT_EQ(wide.list()->height(), wide.list()->visualRect(wideRow).height() + QueueJobDelegate::rowHeight + 8);
}
