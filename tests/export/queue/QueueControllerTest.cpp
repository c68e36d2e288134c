// The queue controller over the real engine with a scripted export: badges,
// the run's position, just-built marks on a clock moved by hand, refusals and
// their log lines, resume and retry clearing a halt, and the notifications it
// posts.

#include "QueueTestSupport.h"

#include "export/queue/QueueController.h"
#include "export/queue/QueueNotifications.h"
#include "platform/DesktopNotifier.h"

using namespace queue_test;
using S = QueueJobStatus;

namespace {

// Notifications kept in memory; permission and delivery are scripted.
class RecordingNotifier : public DesktopNotifier {
public:
    // Set to false before bootstrap() to script a refused permission.
    bool grant = true;
    // Empty means the notice was delivered; a text is handed to the callback as the reason it was
    // not.
    std::optional<QString> refuseWith;
    QList<std::pair<QString, QString>> posted;
    int authorizationRequests = 0;

    void requestAuthorization(std::function<void(bool)> answer) override
    {
        ++authorizationRequests;
        // Answered before the call returns, so a test needs no extra wait for the permission.
        answer(grant);
    }
    void post(const QString& title, const QString& body, std::function<void(std::optional<QString>)> delivered) override
    {
        // Recorded before the outcome is reported, so the list holds refused notices too: it shows
        // what the controller tried to post.
        posted.append({title, body});
        if (delivered)
            delivered(refuseWith);
    }
};

// The messages become attempts in the given order, oldest first. An empty message stands for a
// cancelled attempt, any other for a permanent failure: {"old", "new", ""} gives two failures and
// then a cancel. The random output name keeps two jobs of one book from sharing an output.
QueueJob jobOf(const QUuid& book, S status, QList<QString> failures = {})
{
    QueueJob job = bookJob(book, QUrl::fromLocalFile(QStringLiteral("/tmp/") + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".m4b"));
    job.status = status;
    for (const QString& message : failures) {
        JobAttempt attempt;
        attempt.id = QUuid::createUuid();
        attempt.outcome = message.isEmpty() ? JobAttempt::Outcome::cancelled()
                                            : JobAttempt::Outcome::failure(JobAttempt::ErrorClass::permanent, message);
        job.attempts.push_back(attempt);
    }
    return job;
}

// The event carries the whole job list, so a job left out of it counts as removed.
QueueServiceEvent state(std::vector<QueueJob> jobs)
{
    return QueueServiceEvent{QueueServiceEvent::StateChanged{std::move(jobs)}};
}

class QueueControllerTest : public ::testing::Test {
protected:
    Rig rig;
    // Time stands still until a test advances it, so just-built marks stay for as long as a test
    // does not move the clock.
    std::shared_ptr<ManualDelayClock> clock = std::make_shared<ManualDelayClock>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    QStringList lines;
    int preloads = 0;
    int sounds = 0;
    std::unique_ptr<QueueController> controller;

    void SetUp() override { makeController(); }

    void makeController()
    {
        // The old controller is destroyed before the new one is built. Assigning over it alone
        // would let both exist for a moment, listening to the same service and writing to the same
        // log.
        controller.reset();
        QueueController::Options options;
        options.notifier = notifier;
        options.clock = clock;
        options.log = [this](const QString& line) { lines << line; };
        options.preloadCompletionSound = [this] { ++preloads; };
        options.playCompletionSound = [this] { ++sounds; };
        // The rig owns the service; the controller shares it without owning it.
        controller = std::make_unique<QueueController>(
            std::shared_ptr<QueueService>(rig.service.get(), [](QueueService*) {}), options);
    }

    // Returns the ids of the jobs that the launch found interrupted.
    QList<QUuid> bootstrap()
    {
        AsyncTask<QList<QUuid>> task = controller->bootstrap();
        EXPECT_TRUE(waitUntil([&] { return task.isDone(); }));
        return task.result();
    }

    // The source file and the book's input are in place before the job is queued, so a run can
    // load the book as soon as it starts. The job goes to the service, not to the controller, so
    // tests wait for the controller's own list to catch up. What is returned is read back from the
    // rig, not the local copy.
    QueueJob add(const QString& name)
    {
        const QUuid book = QUuid::createUuid();
        writeBytes(rig.out("src/" + name + ".mp3"), "audio");
        rig.books->set(book, inputFor(rig.out("src/" + name + ".mp3")));
        QueueJob job = bookJob(book, rig.outURL(name + ".m4b"), name);
        EXPECT_TRUE(await(rig.service->enqueue(job, {})));
        return rig.job(job.id);
    }

    QList<S> statuses() const
    {
        QList<S> out;
        for (const QueueJob& j : controller->jobs())
            out << j.status;
        return out;
    }
};

} // namespace

// A book with several jobs shows one badge. Running beats pending, and pending and interrupted
// each beat failed, whatever the order in the list; at equal rank the earlier job stays.
// Completed, cancelled and skipped jobs give no badge. The message comes from the newest attempt
// that failed, so {"old", "new", ""} skips the cancel at the end and shows "new".
TEST(QueueControllerBadges, OneBadgePerBookByRank)
{
    const QUuid book = QUuid::createUuid();
    struct Case {
        const char* name;
        std::vector<QueueJob> jobs;
        std::optional<QueueController::BookBadge> expected;
    };
    const QueueJob failedA = jobOf(book, S::failed, {"first"});
    const std::vector<Case> cases = {
        {"failed then pending shows pending", {jobOf(book, S::failed, {"x"}), jobOf(book, S::pending)}, {{S::pending, 0, {}}}},
        {"pending then running shows running", {jobOf(book, S::pending), jobOf(book, S::running)}, {{S::running, 0, {}}}},
        {"running then pending keeps running", {jobOf(book, S::running), jobOf(book, S::pending)}, {{S::running, 0, {}}}},
        {"two failed keep the earlier", {failedA, jobOf(book, S::failed, {"second"})}, {{S::failed, 0, QString("first")}}},
        {"interrupted then failed keeps interrupted", {jobOf(book, S::interrupted), jobOf(book, S::failed, {"y"})}, {{S::interrupted, 0, {}}}},
        {"only completed: no badge", {jobOf(book, S::completed)}, std::nullopt},
        {"cancelled and skipped: no badge", {jobOf(book, S::cancelled, {"z"}), jobOf(book, S::skipped)}, std::nullopt},
        {"newest failed attempt wins over a later cancel", {jobOf(book, S::failed, {"old", "new", ""})}, {{S::failed, 0, QString("new")}}},
        {"failed without a failed attempt carries no message", {jobOf(book, S::failed, {""})}, {{S::failed, 0, {}}}},
    };
    for (const Case& c : cases) {
        const QueueController::BookStatus badges = QueueController::makeBadges(c.jobs);
        // No badge means that the book is absent from the map, not that it is there with an empty
        // badge.
        if (!c.expected) {
            EXPECT_FALSE(badges.contains(book)) << c.name;
            continue;
        }
        ASSERT_TRUE(badges.contains(book)) << c.name;
        EXPECT_EQ(badges.value(book), *c.expected) << c.name;
    }
    // A folder candidate never gets a badge.
    EXPECT_TRUE(QueueController::makeBadges({candidateJob({"/a.mp3"}, QUrl::fromLocalFile("/o"))}).isEmpty());
}

TEST_F(QueueControllerTest, RunPositionAndTotalStayWithinTheRun)
{
    const QUuid book = QUuid::createUuid();
    // Only the counts matter to the run's numbers, so all jobs may share one book.
    const auto list = [&](int finished, int other) {
        std::vector<QueueJob> jobs;
        for (int i = 0; i < finished; ++i)
            jobs.push_back(jobOf(book, S::completed));
        for (int i = 0; i < other; ++i)
            jobs.push_back(jobOf(book, S::pending));
        return jobs;
    };
    // Empty list: total 0, position 1.
    EXPECT_EQ(controller->runTotal(), 0);
    EXPECT_EQ(controller->runPosition(), 1);

    // 3 finished when the run starts, 8 jobs: total 5; 2 more finish: 3 of 5.
    controller->handleEvent(state(list(3, 5)));
    // start() takes the number of finished jobs from the list held at that moment, so the list has
    // to arrive first. That baseline of 3 stays in force for all rows below.
    controller->start();
    EXPECT_EQ(controller->runBaselineTerminal(), 3);
    struct Row {
        const char* name;
        int finished, other;
        qint64 position, total;
    };
    // The total is all jobs less the baseline, not below 0. The position is the finished jobs less
    // the baseline plus 1, held between 1 and the total, and 1 when the total is 0. With 5
    // finished and 3 others: total 8 - 3 = 5, position 5 - 3 + 1 = 3. With 9 finished and none
    // left the position would be 7 and is cut to the total of 6.
    const Row rows[] = {
        {"at the start", 3, 5, 1, 5},
        {"two finished", 5, 3, 3, 5},
        {"removed below the baseline", 1, 1, 1, 0},
        {"more finished than the run began with", 9, 0, 6, 6},
        {"all removed", 0, 0, 1, 0},
    };
    for (const Row& r : rows) {
        controller->handleEvent(state(list(r.finished, r.other)));
        EXPECT_EQ(controller->runPosition(), r.position) << r.name;
        EXPECT_EQ(controller->runTotal(), r.total) << r.name;
    }
}

TEST_F(QueueControllerTest, JustBuiltMarksExpireAfterOneAndThreeQuarterSeconds)
{
    const QUuid book = QUuid::createUuid();
    QueueJob job = jobOf(book, S::completed);
    // The first list after launch already holds the completed job: nothing is marked.
    controller->handleEvent(state({job}));
    EXPECT_TRUE(controller->justBuilt().isEmpty());

    // A mark needs a change seen by the controller, from running to completed between two lists.
    // The second job stays running throughout and must not be marked.
    job.status = S::running;
    QueueJob other = jobOf(QUuid::createUuid(), S::running);
    controller->handleEvent(state({job, other}));
    job.status = S::completed;
    controller->handleEvent(state({job, other}));
    EXPECT_EQ(controller->justBuilt(), QSet<QUuid>{book});
    // A second mark 1 s later does not extend the first.
    clock->advance(std::chrono::milliseconds(1000));
    // The first mark ends at 1750 ms. At 1000 + 749 = 1749 ms it is still there, and 1 ms later it
    // is gone. Had this call restarted the time, the mark would last until 2750 ms.
    controller->markJustBuilt(book);
    clock->advance(std::chrono::milliseconds(749));
    EXPECT_TRUE(controller->justBuilt().contains(book));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(controller->justBuilt().contains(book));
    // A candidate's job completing marks nothing.
    QueueJob candidate = candidateJob({"/a.mp3"}, QUrl::fromLocalFile("/o"));
    // The candidate goes through the same change from running to completed as the book's job
    // above, but it has no book id to mark.
    candidate.status = S::running;
    controller->handleEvent(state({candidate}));
    candidate.status = S::completed;
    controller->handleEvent(state({candidate}));
    EXPECT_TRUE(controller->justBuilt().isEmpty());
}

TEST_F(QueueControllerTest, RefusedStartsLogOneLineAndChangeNothing)
{
    controller->setSingleExportActive(true);
    controller->start();
    EXPECT_FALSE(controller->isProcessing());
    // Cleared again so that the halt is the only reason left for the next refusal.
    controller->setSingleExportActive(false);
    // A halt without a message is still a halt. Code that tested the text instead of its presence
    // would let this start through.
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QString()}});
    controller->start();
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("The disk is full.")}});
    controller->start();
    EXPECT_FALSE(controller->isProcessing());
    // The whole log is compared, so this also shows that setting the flag and the halts themselves
    // wrote nothing.
    EXPECT_EQ(lines, (QStringList{"[Queue] start refused: singleExportActive=true isProcessing=false",
                                  "[Queue] start refused: queue is halted — ",
                                  "[Queue] start refused: queue is halted — The disk is full."}));
    // Each halt posted its own notice.
    ASSERT_EQ(notifier->posted.size(), 2);
    EXPECT_EQ(notifier->posted[1], std::make_pair(QueueNotifications::haltedTitle(), QString("The disk is full.")));
    // The completion sound is prepared for a start that is accepted, not for a refused one.
    EXPECT_EQ(preloads, 0);
}

TEST_F(QueueControllerTest, ASecondStartInTheSameTurnIsRefused)
{
    add("A");
    rig.exporter->scriptSuccess();
    bootstrap();
    controller->start();
    // No event is processed between the two calls, so the controller must mark itself as
    // processing inside the first one. If it waited for the service to report the run, this call
    // would pass as well.
    controller->start();
    EXPECT_EQ(lines.last(), "[Queue] start refused: singleExportActive=false isProcessing=true");
    ASSERT_TRUE(waitUntil([&] { return !controller->isProcessing(); }));
    EXPECT_EQ(statuses(), QList<S>{S::completed});
    // Waited for separately, because the end of processing and the summary need not reach the
    // controller together.
    ASSERT_TRUE(waitUntil([&] { return controller->lastRunSummary().has_value(); }));
    // The numbers are built, failed and skipped jobs, then a fourth count that adds to the total
    // but is not named in the notice.
    EXPECT_EQ(*controller->lastRunSummary(), (QueueRunSummary{1, 0, 0, 0}));
    EXPECT_FALSE(controller->runSummarySeen());
    EXPECT_EQ(preloads, 1);
    EXPECT_EQ(sounds, 1);
    ASSERT_FALSE(notifier->posted.isEmpty());
    EXPECT_EQ(notifier->posted.last(), std::make_pair(QString("Building Complete"), QString("Built 1 of 1")));
}

TEST_F(QueueControllerTest, LaunchTurnsLeftoverRunsIntoInterruptedAndResumeBuildsThem)
{
    QueueJob a = add("A"), b = add("B");
    a.status = S::running;
    b.status = S::running;
    // Saved straight to the store, past the service, to leave the queue as if the program had
    // ended with two builds running.
    await(rig.store->save({a, b}));
    // The controller goes first because its pointer has an empty deleter and does not keep the
    // rig's service alive. The new one is made once the rig has started again and so shares the
    // service of the new launch.
    controller.reset();
    rig.start();
    makeController();
    // Permission is asked for during the launch that follows, so the refusal has to be set before
    // it.
    notifier->grant = false;

    const QList<QUuid> interrupted = bootstrap();
    EXPECT_EQ(interrupted, (QList<QUuid>{a.id, b.id}));
    ASSERT_TRUE(waitUntil([&] { return controller->jobs().size() == 2; }));
    EXPECT_EQ(statuses(), (QList<S>{S::interrupted, S::interrupted}));
    // Refused permission is logged once; the notice is posted all the same.
    EXPECT_EQ(lines.count("[Queue] notifications not authorized — run summaries and interrupted-build alerts will not appear"), 1);
    ASSERT_EQ(notifier->posted.size(), 1);
    EXPECT_EQ(notifier->posted[0].second,
              "2 builds didn't finish last time. Open the Build Queue window to resume.");

    // A halt is cleared by resume, which retries both and starts.
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("paused")}});
    // One scripted success for each of the two jobs to be built again.
    rig.exporter->scriptSuccess();
    rig.exporter->scriptSuccess();
    controller->resumeInterrupted();
    // Checked without a wait: the halt is gone when resumeInterrupted() returns, since start()
    // would otherwise refuse.
    EXPECT_FALSE(controller->haltMessage());
    ASSERT_TRUE(waitUntil([&] { return controller->lastRunSummary().has_value(); }));
    EXPECT_EQ(statuses(), (QList<S>{S::completed, S::completed}));
    EXPECT_TRUE(lines.contains("[Queue] Resume: 2 job(s) back to pending, starting"));
    // Both became just built.
    EXPECT_EQ(controller->justBuilt().size(), 2);

    // Nothing left to resume: the line, and the halt stays.
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("again")}});
    controller->resumeInterrupted();
    EXPECT_EQ(lines.last(), "[Queue] Resume pressed with no interrupted jobs — nothing to do");
    EXPECT_EQ(controller->haltMessage(), std::optional<QString>("again"));
}

TEST_F(QueueControllerTest, RetryAllFailedClearsTheHaltAndRebuildsFailedJobs)
{
    const QueueJob a = add("A");
    // One scripted exception makes the only job fail, which gives the run below a failed job to
    // retry.
    rig.exporter->script(std::make_exception_ptr(std::runtime_error("broken")));
    bootstrap();
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->lastRunSummary().has_value() && !controller->isProcessing(); }));
    EXPECT_EQ(statuses(), QList<S>{S::failed});
    // badge() gives an optional badge whose message is optional too. The first must be present
    // here, and the second is what is checked.
    EXPECT_EQ(controller->badge(a.origin.bookCase()->id)->failureMessage.has_value(), true);
    EXPECT_EQ(notifier->posted.last().second, "Built 0 of 1 · 1 failed");

    // With nothing failed, retry-all clears halt and summary and calls nothing.
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("halted")}});
    rig.exporter->scriptSuccess();
    // Job A is still failed here. The call drops the halt and the old summary at once and starts a
    // run, which uses the success scripted above.
    controller->retryAllFailed();
    EXPECT_FALSE(controller->haltMessage());
    EXPECT_FALSE(controller->lastRunSummary());
    // This wait works because the old summary was cleared first; otherwise it could end on the
    // result of the failed run.
    ASSERT_TRUE(waitUntil([&] { return controller->lastRunSummary().has_value() && !controller->isProcessing(); }));
    EXPECT_EQ(statuses(), QList<S>{S::completed});
    EXPECT_EQ(*controller->lastRunSummary(), (QueueRunSummary{1, 0, 0, 0}));

    const QueueJob b = add("B");
    ASSERT_TRUE(waitUntil([&] { return controller->jobs().size() == 2; }));
    const std::size_t before = lines.size();
    // A is completed and B pending, so there is nothing to retry. The call writes no line and does
    // not start B, which a plain start would build.
    controller->retryAllFailed();
    EXPECT_EQ(std::size_t(lines.size()), before);
    EXPECT_EQ(rig.job(b.id).status, S::pending);
}

// Positions and offset both count in the list before the move, and the moved jobs keep their order
// among themselves. Jobs taken from before the offset shift the insertion point back: for {0, 3}
// to 5, "124" remains, the point becomes 5 - 2 = 3, and the result is "12403". For {2} to 4,
// "0134" remains and 4 - 1 = 3 gives "01324".
TEST_F(QueueControllerTest, MovesFollowThePreMoveIndexRule)
{
    std::vector<QueueJob> jobs;
    for (int i = 0; i < 5; ++i)
        jobs.push_back(jobOf(QUuid::createUuid(), S::pending));
    // Writes each job as its index in the starting list, so an order reads as a string of digits.
    // This holds for up to ten jobs.
    const auto order = [](const std::vector<QueueJob>& list, const std::vector<QueueJob>& from) {
        QString text;
        for (const QueueJob& j : list)
            for (std::size_t i = 0; i < from.size(); ++i)
                if (from[i].id == j.id)
                    text += QString::number(i);
        return text;
    };
    struct Case {
        QList<int> positions;
        int offset;
        const char* expected;
    };
    const Case cases[] = {
        {{0}, 0, "01234"}, {{4}, 5, "01234"}, {{2}, 4, "01324"}, {{2}, 1, "02134"},
        {{0, 3}, 5, "12403"}, {{1, 3}, 0, "13024"}, {{4}, 0, "40123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order(QueueController::moved(jobs, c.positions, c.offset), jobs), c.expected) << c.expected;

    for (const QueueJob& j : jobs)
        EXPECT_TRUE(await(rig.service->enqueue(j, {})));
    bootstrap();
    ASSERT_TRUE(waitUntil([&] { return controller->jobs().size() == 5; }));
    const std::vector<QueueJob> start = controller->jobs();
    // True moves a job up and false moves it down. The first cannot go further up nor the last
    // further down, so both calls leave the order as it was.
    controller->moveJob(start[0].id, true);
    controller->moveJob(start[4].id, false);
    EXPECT_EQ(order(controller->jobs(), start), "01234");
    controller->moveJob(start[2].id, false);
    // Read without a wait: the controller reorders its own list at once, and the service catches
    // up later.
    EXPECT_EQ(order(controller->jobs(), start), "01324");
    // The service follows.
    ASSERT_TRUE(waitUntil([&] { return rig.state().jobs[2].id == start[3].id; }));
}

TEST_F(QueueControllerTest, ProgressPatchesTheRunningJobAndItsBadgeOnly)
{
    const QUuid book = QUuid::createUuid();
    QueueJob running = jobOf(book, S::running);
    QueueJob pending = jobOf(QUuid::createUuid(), S::pending);
    QueueJob candidate = candidateJob({"/a.mp3"}, QUrl::fromLocalFile("/o"));
    candidate.status = S::running;
    controller->handleEvent(state({running, pending, candidate}));
    // Four reports, two of them applied. The running book job and the running candidate take their
    // values; the pending job stays at 0 and the unknown id is ignored, so a late report cannot
    // change a job that is not running.
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{running.id, 0.42, "Encoding"}});
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{pending.id, 0.5, "Encoding"}});
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{candidate.id, 0.3, "Muxing"}});
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Progress{QUuid::createUuid(), 0.9, "x"}});
    EXPECT_DOUBLE_EQ(controller->jobs()[0].progress, 0.42);
    EXPECT_EQ(controller->jobs()[0].progressPhase, std::optional<QString>("Encoding"));
    EXPECT_DOUBLE_EQ(controller->jobs()[1].progress, 0);
    EXPECT_DOUBLE_EQ(controller->jobs()[2].progress, 0.3);
    EXPECT_EQ(controller->badge(book), (QueueController::BookBadge{S::running, 0.42, {}}));
    // The running and the pending book have badges. The candidate has none, although its progress
    // was taken.
    EXPECT_EQ(controller->bookStatus().size(), 2);
    EXPECT_TRUE(controller->isBookBuilding(book));
    EXPECT_FALSE(controller->isBookBuilding(std::nullopt));
    // A queued book does not count as building until its job runs.
    EXPECT_FALSE(controller->isBookBuilding(pending.origin.bookCase()->id));
}

// The total is the sum of all four counts, while failed and skipped are named only when they are
// not 0. {3, 1, 0, 1} gives 3 + 1 + 0 + 1 = 5 and "Built 3 of 5 · 1 failed"; the fourth count
// shows only in the total.
TEST(QueueNotificationTexts, RunSummaryBodies)
{
    struct Case {
        QueueRunSummary summary;
        const char* body;
    };
    const Case cases[] = {
        {{3, 1, 0, 1}, "Built 3 of 5 · 1 failed"},
        {{0, 2, 0, 0}, "Built 0 of 2 · 2 failed"},
        {{1, 1, 2, 0}, "Built 1 of 4 · 1 failed · 2 skipped"},
        {{3, 0, 0, 2}, "Built 3 of 5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueueNotifications::runSummaryBody(c.summary), QString::fromUtf8(c.body));
}

TEST_F(QueueControllerTest, UndeliveredNoticesAreLoggedWithTheirTitle)
{
    // Applies to all later notices, so the halt and the run summary below are refused alike and
    // differ only in whether that is logged.
    notifier->refuseWith = QStringLiteral("service gone");
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::Halted{QStringLiteral("m")}});
    EXPECT_EQ(lines.last(), "[Queue] notification not delivered: service gone — «Build queue paused»");
    // A refused run summary is not reported.
    const int before = int(lines.size());
    controller->handleEvent(QueueServiceEvent{QueueServiceEvent::RunFinished{{1, 0, 0, 0}}});
    EXPECT_EQ(int(lines.size()), before);
}
