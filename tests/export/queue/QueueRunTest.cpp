// Runs over scripted export results: completion, halts, the one automatic
// retry, cancels, removal during a build, and a restart after the service
// went away mid-build.

#include "QueueTestSupport.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "model/ExportError.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QFile>

#include <cerrno>

using namespace queue_test;
using S = QueueJobStatus;

namespace {

// GoogleTest builds a new fixture for each test, so the rig's event log, scripted exporter and
// clock start fresh every time. Within one test they pile up: events, call counts and book
// releases carry over from one run to the next unless the test clears the log or compares
// differences.
class QueueRunTest : public ::testing::Test {
protected:
    Rig rig;
    // Dereferences rig.service on every call, so a test that calls rig.start() goes on with
    // whatever service the rig then holds. A reference kept from before the restart would not
    // follow it.
    QueueService& service() { return *rig.service; }

    // Writes the source file and registers the book before enqueueing, because a run halts on a
    // job whose sources are gone. Returns the job as the service holds it, not the one passed in,
    // since enqueue may pick another output name. It uses EXPECT rather than ASSERT because ASSERT
    // cannot be used in a function that returns a value.
    QueueJob add(const QString& name)
    {
        const QUuid book = QUuid::createUuid();
        writeBytes(rig.out("src/" + name + ".mp3"), "audio");
        rig.books->set(book, inputFor(rig.out("src/" + name + ".mp3")));
        QueueJob job = bookJob(book, rig.outURL(name + ".m4b"), name);
        EXPECT_TRUE(await(service().enqueue(job, {})));
        return rig.job(job.id);
    }

    QList<S> statuses()
    {
        QList<S> out;
        for (const QueueJob& j : rig.state().jobs)
            out << j.status;
        return out;
    }

    // Finds the first RunFinished in the log, so a test with two runs would see the earlier
    // summary until the log is cleared. An empty result can also mean that the event has not
    // arrived yet, which is why tests that expect a summary poll for it with waitUntil.
    std::optional<QueueRunSummary> summary()
    {
        for (const auto& e : rig.log.events)
            if (const auto* r = e.get<QueueServiceEvent::RunFinished>())
                return r->summary;
        return std::nullopt;
    }
};

} // namespace

TEST_F(QueueRunTest, TwoJobsBuildAndTheRunReportsThem)
{
    const QueueJob a = add("A"), b = add("B");
    // One result is scripted per expected build. An export call with no scripted result stays open
    // until the test completes it, and awaiting the run would then never return.
    rig.exporter->scriptSuccess();
    rig.exporter->scriptSuccess();
    // Lets the events of the two enqueues arrive before the log is cleared; a late one would break
    // the exact list of kinds compared below.
    rig.settle();
    rig.log.clear();
    await(service().run());
    ASSERT_TRUE(waitUntil([&] { return summary().has_value(); }));
    EXPECT_EQ(*summary(), (QueueRunSummary{2, 0, 0, 0}));
    // Each job announces twice, once when its build starts and once when it ends: 2 jobs give 4
    // stateChanged, and the summary comes after the last of them.
    EXPECT_EQ(rig.log.kinds(), (QStringList{"stateChanged", "stateChanged", "stateChanged", "stateChanged",
                                            "runFinished"}));
    EXPECT_EQ(statuses(), (QList<S>{S::completed, S::completed}));
    const QueueJob built = rig.job(a.id);
    ASSERT_EQ(built.attempts.size(), 1u);
    EXPECT_EQ(built.attempts[0].outcome, JobAttempt::Outcome::success(rig.out("A.m4b")));
    EXPECT_TRUE(built.attempts[0].endedAt);
    ASSERT_EQ(rig.built.size(), 2u);
    EXPECT_EQ(std::get<1>(rig.built[0]), 1);
    // One release for each job built, so no book stays held after the run.
    EXPECT_EQ(rig.books->releases(), 2);
}

// Environment failures pause the whole queue instead of failing every job.
TEST_F(QueueRunTest, EnvironmentFailuresHaltTheQueue)
{
    // Nests an error the way the export reports one from a lower layer. The wrapped cases hold
    // only if the queue looks inside ExportError::underlying before it decides between a halt and
    // a plain failure.
    const auto wrap = [](std::exception_ptr e) { return std::make_exception_ptr(ExportError::underlying(e)); };
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString message;
    };
    // Out of space has two forms here: an errno in the first case, and only a line of FFmpeg's
    // output in the second. Both must lead to the same halt message.
    const std::vector<Case> cases = {
        {"ENOSPC", fileError(ENOSPC), QueueFailures::outOfSpaceText()},
        {"wrapped no space",
         wrap(std::make_exception_ptr(FFmpegEncoderError::executionFailed("Error: No space left on device"))),
         QueueFailures::outOfSpaceText()},
        {"EROFS", fileError(EROFS), QueueFailures::readOnlyVolumeText()},
        {"destination", std::make_exception_ptr(ExportError::destinationNotWritable("Out")),
         QueueFailures::destinationHaltText("Out")},
        {"wrapped ffmpeg", wrap(std::make_exception_ptr(ExportError::ffmpegUnavailable())),
         QueueFailures::ffmpegHaltText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(service().clearFinished());
        const QueueJob first = add("First"), second = add("Second");
        // Only First gets a result. If the run went on to Second in spite of the halt, that build
        // would stay open and Second would no longer be pending.
        rig.exporter->script(c.error);
        rig.settle();
        rig.log.clear();
        await(service().run());
        ASSERT_TRUE(waitUntil([&] { return rig.log.kinds().contains("halted"); }));
        rig.settle();
        QStringList kinds = rig.log.kinds();
        // Only the last two kinds are compared: the failed job is announced before the halt, so a
        // listener already has the job's final status when the halt message reaches it.
        EXPECT_EQ(kinds.mid(kinds.size() - 2), (QStringList{"stateChanged", "halted"}));
        EXPECT_FALSE(kinds.contains("runFinished"));
        EXPECT_EQ(rig.log.events.back().get<QueueServiceEvent::Halted>()->message, c.message);
        EXPECT_EQ(rig.job(first.id).status, S::failed);
        EXPECT_EQ(rig.job(second.id).status, S::pending);
        EXPECT_EQ(rig.state().haltMessage, c.message);
        // Refused while halted.
        const int calls = rig.exporter->callCount();
        // The count is compared with the value just read, not with a fixed number, since the
        // exporter counts across rounds: it stands at 1 here in the first round and at 3 in the
        // second.
        await(service().run());
        EXPECT_EQ(rig.exporter->callCount(), calls);
        // Clearing the halt does not bring First back. The next run takes only Second, which
        // stayed pending, so one scripted success is enough.
        await(service().clearHalt());
        rig.exporter->scriptSuccess();
        await(service().run());
        EXPECT_EQ(rig.job(second.id).status, S::completed);
    }
}

TEST_F(QueueRunTest, QueueOwnHaltsForLostSourcesAndDestination)
{
    // What the queue finds before it asks the export: the book's sources are
    // gone, or the queue's destination folder is no longer reachable. Either
    // halts the run with the job failed; the job behind it waits untouched.
    const QString folder = rig.out("dest");
    QDir().mkpath(folder);
    struct Case {
        const char* name;
        // A function rather than a ready job, because making the job enqueues it and changes the
        // disk or the scope. That has to happen in the case's own round, after the halt of the
        // round before is cleared.
        std::function<QueueJob()> make;
        QString message;
    };
    const std::vector<Case> cases = {
        {"sources lost",
         [&] {
             const QueueJob job = add("Lost");
             // Deleted only after add() has enqueued the job, so the loss is found when the run
             // reaches it.
             QFile::remove(rig.out("src/Lost.mp3"));
             return job;
         },
         QueueFailures::sourcesLostText()},
        {"destination unreachable",
         [&] {
             // Built by hand instead of with add(), because the output lies in another folder and
             // the bookmark must be on the job before it is enqueued.
             const QUuid book = QUuid::createUuid();
             writeBytes(rig.out("src/Away.mp3"), "audio");
             rig.books->set(book, inputFor(rig.out("src/Away.mp3")));
             QueueJob job = bookJob(book, QUrl::fromLocalFile(folder + "/Away.m4b"), "Away");
             job.outputBookmarkData = SecurityScopedBookmark::create(QUrl::fromLocalFile(folder)).value_or(QByteArray());
             // The folder does exist on disk; it counts as unreachable only because starting
             // access to it through its bookmark is refused.
             rig.scope->refuseStart(QUrl::fromLocalFile(folder));
             EXPECT_TRUE(await(service().enqueue(job, {})));
             return rig.job(job.id);
         },
         QueueFailures::destinationErrorText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(service().clearHalt());
        await(service().clearFinished());
        // The release count runs on across both rounds, so each round is measured by its
        // difference.
        const int releases = rig.books->releases();
        const QueueJob halting = c.make();
        const QueueJob waiting = add(QStringLiteral("Next"));
        await(service().run());
        EXPECT_EQ(rig.state().haltMessage, c.message);
        const QueueJob job = rig.job(halting.id);
        EXPECT_EQ(job.status, S::failed);
        ASSERT_FALSE(job.attempts.empty());
        // Both cases are recorded under sourcesUnavailable, the unreachable destination too. Only
        // the message tells them apart.
        EXPECT_EQ(job.attempts.back().outcome,
                  JobAttempt::Outcome::failure(JobAttempt::ErrorClass::sourcesUnavailable, c.message));
        EXPECT_EQ(rig.job(waiting.id).status, S::pending);
        EXPECT_TRUE(rig.job(waiting.id).attempts.empty());
        EXPECT_EQ(rig.exporter->callCount(), 0);
        // The halting job's book is released even though no export ran, and the waiting job adds
        // no release because the run never got to it.
        EXPECT_EQ(rig.books->releases() - releases, 1);
        EXPECT_TRUE(rig.scope->open().isEmpty());
        // Next is still pending, so it has to go by id. Left in the list, it would stand ahead of
        // the next round's own job, and the run would start building it instead of halting.
        await(service().remove(waiting.id));
    }
}

// Time moves only when the test advances the fake clock, so the wait before the automatic retry
// can be checked to the millisecond without sleeping.
TEST_F(QueueRunTest, TransientFailureWaitsOneSecondOnceThenFails)
{
    const QueueJob job = add("A");
    rig.exporter->script(fileError(EEXIST));
    // The future is kept and not awaited yet: the run cannot finish until the test advances the
    // clock, so awaiting it here would hang.
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.clock->pendingCount() == 1; }));
    EXPECT_EQ(rig.clock->requested(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    // Waiting: still running, but not the job being built, so cancel leaves it alone.
    EXPECT_EQ(rig.job(job.id).status, S::running);
    await(service().cancel(job.id));
    EXPECT_EQ(rig.job(job.id).status, S::running);
    // One millisecond short of the second: 999 must not start the retry, and settling gives a
    // wrong early one the chance to show up as a second call. The last millisecond then makes
    // 1000.
    rig.clock->advance(std::chrono::milliseconds(999));
    rig.settle();
    EXPECT_EQ(rig.exporter->callCount(), 1);
    // Scripted before the clock reaches 1000 ms, so the result is ready when the second build asks
    // for it.
    rig.exporter->scriptSuccess();
    rig.clock->advance(std::chrono::milliseconds(1));
    await(running);
    EXPECT_EQ(rig.exporter->callCount(), 2);
    EXPECT_EQ(rig.job(job.id).status, S::completed);
    ASSERT_TRUE(waitUntil([&] { return summary().has_value(); }));
    EXPECT_EQ(*summary(), (QueueRunSummary{1, 0, 0, 0}));

    // A second transient failure is final, also across a user retry.
    const QueueJob other = add("B");
    // A different error from the EEXIST above, yet it leads to the same wait. The EEXIST scripted
    // next is the second failure in a row, and the run ends there without waiting again.
    rig.exporter->script(std::make_exception_ptr(ExportError::failedToWrite()));
    const QFuture<void> second = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.clock->pendingCount() == 1; }));
    rig.exporter->script(fileError(EEXIST));
    rig.clock->advance(std::chrono::milliseconds(1000));
    await(second);
    EXPECT_EQ(rig.job(other.id).status, S::failed);
    // Both builds are on record, the one before the wait and the one after it.
    EXPECT_EQ(rig.job(other.id).attempts.size(), 2u);
    await(service().retry(other.id));
    rig.exporter->script(fileError(0));
    // The user's retry makes the job pending again but does not bring back the automatic one. This
    // run returns without the clock being advanced, and no wait is left on it.
    await(service().run());
    EXPECT_EQ(rig.job(other.id).status, S::failed);
    EXPECT_EQ(rig.clock->pendingCount(), 0);
}

// Removing the job does not end the run, which is still waiting on the clock. Once the second has
// passed, the run has to notice that the job is gone. A rebuild would find no scripted result and
// leave the run open, so awaiting it also proves that none was started.
TEST_F(QueueRunTest, RemovingDuringTheRetryWaitDropsTheJob)
{
    const QueueJob job = add("A");
    rig.exporter->script(fileError(EEXIST));
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.clock->pendingCount() == 1; }));
    await(service().remove(job.id));
    rig.clock->advance(std::chrono::milliseconds(1000));
    await(running);
    EXPECT_TRUE(rig.state().jobs.empty());
    EXPECT_TRUE(await(rig.store->load()).empty());
}

TEST_F(QueueRunTest, RemovingTheBuildingJobCancelsItsExportAndCountsItFromTheResult)
{
    const QueueJob job = add("A");
    // Nothing is scripted, so the export stays open until complete(0) and the test can act while
    // the job is building.
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == 1; }));
    await(service().remove(job.id));
    EXPECT_TRUE(rig.exporter->cancelled(0));
    // The job leaves the announced list while its export is still open. The run itself goes on
    // until the export reports back.
    ASSERT_TRUE(waitUntil([&] { return rig.log.lastJobs().empty(); }));
    rig.exporter->complete(0, std::make_exception_ptr(ExportError::cancelled()));
    await(running);
    EXPECT_TRUE(rig.state().jobs.empty());
    // Only cancelled jobs: no summary.
    EXPECT_FALSE(summary());
}

TEST_F(QueueRunTest, CancellingEveryJobSendsNoSummary)
{
    const QueueJob a = add("A"), b = add("B");
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == 1; }));
    // B goes first, while it is still pending, so nothing is left to start when A's export ends.
    await(service().cancel(b.id));
    await(service().cancel(a.id));
    EXPECT_TRUE(rig.exporter->cancelled(0));
    // Cancelling a building job only asks the export to stop. The status changes when the export
    // returns its result, so A still counts as running here.
    EXPECT_EQ(rig.job(a.id).status, S::running);
    rig.exporter->complete(0, std::make_exception_ptr(ExportError::cancelled()));
    await(running);
    EXPECT_EQ(statuses(), (QList<S>{S::cancelled, S::cancelled}));
    // A build cancelled by the user still leaves an attempt, recorded as a failure of class
    // permanent. Compare the stop for a quit, which leaves none.
    EXPECT_EQ(rig.job(a.id).attempts.back().outcome.get<JobAttempt::Outcome::Failure>()->errorClass,
              JobAttempt::ErrorClass::permanent);
    rig.settle();
    EXPECT_FALSE(summary());
}

TEST_F(QueueRunTest, FailedAndSkippedJobsAreCounted)
{
    const QueueJob bad = add("Bad");
    // This book is never registered in rig.books, which is how the run sees a book removed from
    // the library. The job is skipped before any export, so only Bad needs a scripted result.
    QueueJob removedBook = bookJob(QUuid::createUuid(), rig.outURL("Gone.m4b"));
    ASSERT_TRUE(await(service().enqueue(removedBook, {})));
    // An error that neither halts the queue nor waits for a retry: the job fails at once and the
    // run goes on to the next one.
    rig.exporter->script(std::make_exception_ptr(ExportError::validationFailed("broken")));
    await(service().run());
    ASSERT_TRUE(waitUntil([&] { return summary().has_value(); }));
    EXPECT_EQ(*summary(), (QueueRunSummary{0, 1, 1, 0}));
    const QueueJob skipped = rig.job(removedBook.id);
    EXPECT_EQ(skipped.status, S::skipped);
    EXPECT_EQ(skipped.attempts.back().outcome,
              JobAttempt::Outcome::failure(JobAttempt::ErrorClass::sourcesUnavailable,
                                           QStringLiteral("Book was removed from the library.")));
    EXPECT_EQ(skipped.outputURL, rig.outURL("Gone.m4b"));
}

// The save fails while the run halts: the halt still holds, and the change is written by the next save.
TEST_F(QueueRunTest, FailingSaveInsideTheRunStillHalts)
{
    const QueueJob a = add("A");
    add("B");
    const QString file = rig.store->queueFileURL();
    // Runs when the export starts, after the save that marked the job as running. It puts a folder
    // with something in it where the queue file was, so the save after the failed build cannot
    // write there.
    rig.exporter->setOnStart([file](FakeExport::Call&) {
        QFile::remove(file);
        QDir().mkpath(file + "/blocked");
    });
    rig.exporter->script(fileError(ENOSPC));
    rig.settle();
    rig.log.clear();
    await(service().run());
    ASSERT_TRUE(waitUntil([&] { return rig.log.kinds().contains("halted"); }));
    // Only the start of the build was announced: the failed job's save did not happen.
    EXPECT_EQ(rig.log.kinds(), (QStringList{"stateChanged", "halted"}));
    // The announced list lags behind on purpose: listeners last saw A running, while the service
    // already holds it as failed. Only saved changes are announced.
    EXPECT_EQ(rig.log.lastJobs().front().status, S::running);
    EXPECT_EQ(rig.job(a.id).status, S::failed);
    EXPECT_EQ(rig.state().haltMessage, QueueFailures::outOfSpaceText());
    // With the path free again, clearHalt() saves the whole list, and A's failed status reaches
    // the disk along with it.
    QDir(file).removeRecursively();
    await(service().clearHalt());
    EXPECT_EQ(await(rig.store->load()).front().status, S::failed);
}

// The service goes away while job 1 builds; the next launch finds it interrupted.
TEST_F(QueueRunTest, RestartRecoversTheInterruptedBuild)
{
    const QueueJob a = add("A"), b = add("B"), c = add("C");
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == 1; }));
    // Starts the next launch while the first export is still open, so the queue file still has A
    // as running. The first run's future is deliberately never awaited.
    rig.start();
    // Returns the ids of the jobs that this load turned from running to interrupted, not of every
    // interrupted job.
    const QList<QUuid> interrupted = await(service().loadAtLaunch());
    EXPECT_EQ(interrupted, QList<QUuid>{a.id});
    EXPECT_EQ(statuses(), (QList<S>{S::interrupted, S::pending, S::pending}));
    EXPECT_TRUE(rig.job(a.id).attempts.empty());
    const QByteArray file = readBytes(rig.store->queueFileURL());

    // A second recovery finds nothing and writes nothing.
    EXPECT_TRUE(await(rig.store->recoverInterrupted()).isEmpty());
    EXPECT_EQ(readBytes(rig.store->queueFileURL()), file);

    await(service().retry(a.id));
    // One success each for A's rebuild, B and C. A ends with a single attempt, since the
    // interrupted build left none.
    for (int i = 0; i < 3; ++i)
        rig.exporter->scriptSuccess();
    await(service().run());
    EXPECT_EQ(statuses(), (QList<S>{S::completed, S::completed, S::completed}));
    EXPECT_EQ(rig.job(a.id).attempts.size(), 1u);
    rig.exporter->complete(0); // the old build ends late and reaches no one
    rig.settle();
    EXPECT_EQ(rig.job(a.id).attempts.size(), 1u);
}

TEST_F(QueueRunTest, StoppingForTheQuitKeepsTheBuildInterruptedAndTheRestPending)
{
    const QueueJob a = add("A"), b = add("B");
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == 1; }));
    rig.settle();
    rig.log.clear();
    // Not awaited at once: it finishes only after the export has come back, and that happens when
    // the test completes call 0.
    const QFuture<void> stopped = service().stopForQuit();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->cancelled(0); }));
    EXPECT_FALSE(stopped.isFinished()); // the build rolls back first
    rig.exporter->complete(0, std::make_exception_ptr(ExportError::cancelled()));
    await(stopped);
    await(running);

    // As a killed build: resumable, without an attempt of its own; the job not
    // started stays pending, and the run sends no summary.
    EXPECT_EQ(statuses(), (QList<S>{S::interrupted, S::pending}));
    EXPECT_TRUE(rig.job(a.id).attempts.empty());
    EXPECT_EQ(rig.exporter->callCount(), 1);
    rig.settle();
    EXPECT_FALSE(summary());
    // So it is on disk, and no later run starts in this process.
    rig.exporter->scriptSuccess();
    // A success is ready, so a run that did start would raise the call count to 2. It stays at 1
    // although B is pending.
    await(service().run());
    EXPECT_EQ(rig.exporter->callCount(), 1);
    rig.start();
    // Empty, unlike after a killed build: the stop had already saved A as interrupted, so this
    // load finds no running job to change.
    EXPECT_TRUE(await(service().loadAtLaunch()).isEmpty());
    EXPECT_EQ(statuses(), (QList<S>{S::interrupted, S::pending}));
    EXPECT_EQ(rig.job(b.id).status, S::pending);
}

TEST_F(QueueRunTest, StoppingForTheQuitWhileIdleAnswersAtOnce)
{
    add("A");
    // No export is open, so there is nothing to wait for and the future finishes by itself. The
    // pending job is left as it is.
    await(service().stopForQuit());
    EXPECT_EQ(statuses(), (QList<S>{S::pending}));
}
