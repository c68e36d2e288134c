/*
 * Keeps a GUI-side copy of the queue in step with the service. Service events replace or patch the
 * job list, and badges and just-built marks are derived from it; commands change local fields
 * where needed and then await the service in small coroutines that swallow its errors. Code that
 * touches the controller after a wait holds a QPointer and tests it, because the controller can be
 * destroyed in the meantime. The position and total of a run are computed from the job list and a
 * baseline taken in `start`. Events arrive once `bootstrap` has subscribed.
 */
#include "export/queue/QueueController.h"

#include "export/queue/QueueNotifications.h"
#include "model/AppSettingsService.h"
#include "platform/DelayClock.h"
#include "platform/DesktopNotifier.h"
#include "platform/Log.h"

#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <chrono>

namespace {

const QString queueTag = QStringLiteral("Queue");

// Decides which job speaks for a book that has several: running beats pending, and pending beats
// failed or interrupted. Rank 0 means no badge, which is where completed jobs fall.
int rankOf(QueueJobStatus status)
{
    switch (status) {
    case QueueJobStatus::running:
        return 3;
    case QueueJobStatus::pending:
        return 2;
    case QueueJobStatus::failed:
    case QueueJobStatus::interrupted:
        return 1;
    default:
        return 0;
    }
}

// Searches from the back, passing over later attempts that did not end in a failure. Empty when no
// attempt failed.
std::optional<QString> newestFailureMessage(const QueueJob& job)
{
    for (auto it = job.attempts.rbegin(); it != job.attempts.rend(); ++it)
        if (const auto* failure = it->outcome.get<JobAttempt::Outcome::Failure>())
            return failure->message;
    return std::nullopt;
}

// Used both for the baseline in `start` and for the position in `runPosition`; the two must count
// alike or the difference means nothing.
qint64 finishedCount(const std::vector<QueueJob>& jobs)
{
    return std::count_if(jobs.begin(), jobs.end(), [](const QueueJob& j) { return j.status.isFinished(); });
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

namespace queue_controller_detail {

// The permission answer as a future (kept out of the coroutines, whose frames
// may not hold lambda types).
QFuture<bool> authorization(DesktopNotifier& notifier)
{
    // Shared with the callback, so the promise lives on after this function returns, until the
    // notifier has answered.
    auto answer = std::make_shared<QPromise<bool>>();
    QFuture<bool> granted = answer->future();
    // Started before the request goes out, so an answer given within that call already finds a
    // running promise.
    answer->start();
    notifier.requestAuthorization([answer](bool ok) {
        answer->addResult(ok);
        answer->finish();
    });
    return granted;
}

// The pointer is tested when an event arrives, not when the handler is made, so an event that
// comes after the controller's end is ignored.
std::function<void(const QueueServiceEvent&)> eventHandler(QPointer<QueueController> controller)
{
    return [controller](const QueueServiceEvent& event) {
        if (controller)
            controller->handleEvent(event);
    };
}

} // namespace queue_controller_detail

QueueController::QueueController(std::shared_ptr<QueueService> service, QObject* parent)
    : QueueController(std::move(service), Options{}, parent)
{
}

QueueController::QueueController(std::shared_ptr<QueueService> service, Options options, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_options(std::move(options))
{
    // Settled once here, so later code can use the clock without a test. The other options stay
    // optional and are tested where they are used.
    m_clock = m_options.clock ? m_options.clock : std::make_shared<TimerDelayClock>();
}

QueueController::~QueueController()
{
    // Has a value only once `subscribeTask` has received the id.
    if (m_subscription)
        m_service->unsubscribe(*m_subscription);
}

void QueueController::logLine(const QString& line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        Log::info(queueTag, line);
}

// ------------------------------------------------------------ launch

AsyncTask<QList<QUuid>> QueueController::bootstrap()
{
    // A failed load is logged but does not end the launch: the subscription and the permission
    // request still follow, with an empty list of interrupted jobs.
    QPointer<QueueController> self(this);
    QList<QUuid> interrupted;
    try {
        interrupted = co_await awaitFuture(m_service->loadAtLaunch(), this);
    } catch (const std::exception& error) {
        if (!self)
            co_return interrupted;
        logLine(QStringLiteral("[Queue] bootstrap failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        if (!self)
            co_return interrupted;
        logLine(QStringLiteral("[Queue] bootstrap failed: unknown error"));
    }
    if (!self)
        co_return interrupted;
    // The task is dropped, so the launch goes on without waiting for the subscription's id.
    subscribeTask();

    if (m_options.notifier) {
        const bool ok = co_await awaitFuture(queue_controller_detail::authorization(*m_options.notifier), this);
        if (!self)
            co_return interrupted;
        if (!ok)
            logLine(QStringLiteral("[Queue] notifications not authorized — run summaries and interrupted-build "
                                   "alerts will not appear"));
    }
    // Comes after the permission step, so the question has been answered before the first notice
    // is posted. A refusal is logged above but does not skip the post.
    if (!interrupted.isEmpty())
        postNotification(QueueNotifications::interruptedTitle(), QueueNotifications::interruptedBody(int(interrupted.size())));
    co_return interrupted;
}

AsyncTask<> QueueController::subscribeTask()
{
    QPointer<QueueController> self(this);
    // Ends the subscription left by an earlier call, so events are not handled twice.
    if (m_subscription)
        m_service->unsubscribe(*m_subscription);
    const QUuid id =
        co_await awaitFuture(m_service->subscribe(this, queue_controller_detail::eventHandler(self)), this);
    if (self)
        m_subscription = id;
}

// ------------------------------------------------------------ events

void QueueController::handleEvent(const QueueServiceEvent& event)
{
    if (const auto* state = event.get<QueueServiceEvent::StateChanged>()) {
        // Must come before `setJobs`: it compares the new list with the one still held in
        // `m_jobs`. After the replacement the old statuses would be gone and no job would look
        // newly completed.
        markNewlyBuilt(state->jobs);
        setJobs(state->jobs);
        setBookStatus(makeBadges(m_jobs));
    } else if (const auto* progress = event.get<QueueServiceEvent::Progress>()) {
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const QueueJob& j) { return j.id == progress->jobID; });
        // A report can arrive after its job was removed or stopped running. It is dropped, or a
        // late one would bring back a running badge.
        if (it == m_jobs.end() || it->status != QueueJobStatus::running)
            return;
        // Fraction and phase are announced as two assignments, so one report emits
        // `jobProgressChanged` twice, and at the first signal the phase is still the former one.
        emit aboutToChange();
        it->progress = progress->fraction;
        emit jobProgressChanged(progress->jobID);
        emit aboutToChange();
        it->progressPhase = progress->phase;
        emit jobProgressChanged(progress->jobID);
        if (const auto* book = it->origin.bookCase()) {
            emit aboutToChange();
            // Patching this one entry is enough, with no rebuild of the badges: running has the
            // highest rank, so no other job of the book can outrank it.
            m_bookStatus.insert(book->id, BookBadge{QueueJobStatus::running, progress->fraction, std::nullopt});
            emit bookStatusChanged();
        }
    } else if (const auto* halted = event.get<QueueServiceEvent::Halted>()) {
        setHaltMessage(halted->message);
        postNotification(QueueNotifications::haltedTitle(), halted->message);
    } else if (const auto* finished = event.get<QueueServiceEvent::RunFinished>()) {
        setLastRunSummary(finished->summary);
        setRunSummarySeen(false);
        if (m_options.playCompletionSound)
            m_options.playCompletionSound();
        else
            AppSettingsService::shared().playExportCompletionSound();
        postRunSummary(finished->summary);
    }
}

QueueController::BookStatus QueueController::makeBadges(const std::vector<QueueJob>& jobs)
{
    BookStatus badges;
    for (const QueueJob& job : jobs) {
        const auto* book = job.origin.bookCase();
        const int rank = rankOf(job.status);
        if (!book || rank == 0)
            continue;
        auto held = badges.find(book->id);
        // A later job replaces the badge only with a higher rank, so among equals the first in the
        // list stays. For a book with a failed, a pending and an interrupted job, rank 2 replaces
        // rank 1, then rank 1 is turned down: the badge is pending and has no failure message.
        if (held != badges.end() && rank <= rankOf(held->status))
            continue;
        BookBadge badge{job.status, job.progress, std::nullopt};
        if (job.status == QueueJobStatus::failed || job.status == QueueJobStatus::interrupted)
            badge.failureMessage = newestFailureMessage(job);
        badges.insert(book->id, badge);
    }
    return badges;
}

void QueueController::markNewlyBuilt(const std::vector<QueueJob>& newJobs)
{
    // Without a former list there is nothing to compare, so the first list after launch marks no
    // book, even if it holds completed jobs.
    if (m_jobs.empty())
        return;
    QHash<QUuid, QueueJobStatus> before;
    for (const QueueJob& job : m_jobs)
        if (!before.contains(job.id))
            before.insert(job.id, job.status);
    for (const QueueJob& job : newJobs) {
        if (job.status != QueueJobStatus::completed)
            continue;
        auto it = before.find(job.id);
        // Only a change to completed seen here counts. Running to completed marks the book;
        // completed before and after does not, nor does a job first seen as completed.
        if (it == before.end() || *it == QueueJobStatus::completed)
            continue;
        if (const auto* book = job.origin.bookCase())
            markJustBuilt(book->id);
    }
}

void QueueController::markJustBuilt(const QUuid& book)
{
    emit aboutToChange();
    m_justBuilt.insert(book);
    emit justBuiltChanged();
    QPointer<QueueController> self(this);
    // The controller can end within the delay, hence the guarded pointer. The id is captured by
    // value because `book` refers to the caller's object.
    m_clock->after(std::chrono::milliseconds(justBuiltMilliseconds), [self, book] {
        if (self)
            self->removeJustBuilt(book);
    });
}

void QueueController::removeJustBuilt(const QUuid& book)
{
    // A book marked twice has two timers, and the second finds the mark gone. Leaving here avoids
    // signals for a change that does not happen.
    if (!m_justBuilt.contains(book))
        return;
    emit aboutToChange();
    m_justBuilt.remove(book);
    emit justBuiltChanged();
}

// ------------------------------------------------------------ notifications

void QueueController::postNotification(const QString& title, const QString& body)
{
    if (!m_options.notifier)
        return;
    QPointer<QueueController> self(this);
    // The title is copied into the callback for the log line, since the answer may come when the
    // caller's string no longer exists.
    m_options.notifier->post(title, body, [self, title](std::optional<QString> error) {
        if (self && error)
            self->logLine(QStringLiteral("[Queue] notification not delivered: ") + *error + QStringLiteral(" — «") + title
                          + QStringLiteral("»"));
    });
}

void QueueController::postRunSummary(const QueueRunSummary& summary)
{
    if (m_options.notifier)
        m_options.notifier->post(QueueNotifications::runSummaryTitle(), QueueNotifications::runSummaryBody(summary));
}

// ------------------------------------------------------------ fields

std::optional<QueueController::BookBadge> QueueController::badge(const QUuid& book) const
{
    auto it = m_bookStatus.find(book);
    if (it == m_bookStatus.end())
        return std::nullopt;
    return *it;
}

void QueueController::setJobs(std::vector<QueueJob> jobs)
{
    // Directly connected listeners of `aboutToChange` still read the old value, those of the
    // second signal the new one. The setters below keep the same order.
    emit aboutToChange();
    m_jobs = std::move(jobs);
    emit jobsChanged();
}

void QueueController::setBookStatus(BookStatus status)
{
    emit aboutToChange();
    m_bookStatus = std::move(status);
    emit bookStatusChanged();
}

void QueueController::setProcessing(bool processing)
{
    emit aboutToChange();
    m_isProcessing = processing;
    emit isProcessingChanged();
}

void QueueController::setHaltMessage(std::optional<QString> message)
{
    emit aboutToChange();
    m_haltMessage = std::move(message);
    emit haltMessageChanged();
}

void QueueController::setLastRunSummary(std::optional<QueueRunSummary> summary)
{
    emit aboutToChange();
    m_lastRunSummary = summary;
    emit lastRunSummaryChanged();
}

void QueueController::setRunBaseline(qint64 baseline)
{
    emit aboutToChange();
    m_runBaselineTerminal = baseline;
    emit runBaselineTerminalChanged();
}

void QueueController::setRunSummarySeen(bool seen)
{
    emit aboutToChange();
    m_runSummarySeen = seen;
    emit runSummarySeenChanged();
}

void QueueController::setSingleExportActive(bool active)
{
    emit aboutToChange();
    m_singleExportActive = active;
    emit singleExportActiveChanged();
}

void QueueController::setSingleExportProgress(std::optional<double> fraction)
{
    emit aboutToChange();
    m_singleExportProgress = fraction;
    emit singleExportProgressChanged();
}

// ------------------------------------------------------------ derived

bool QueueController::isBookBuilding(const std::optional<QUuid>& book) const
{
    if (!book)
        return false;
    const auto b = badge(*book);
    return b && b->status == QueueJobStatus::running;
}

qint64 QueueController::runTotal() const
{
    // With 5 jobs of which 2 had finished at the start, the baseline is 2 and the total 3. Jobs
    // added during the run raise it. If the list shrinks below the baseline, the total stays at 0.
    return std::max<qint64>(0, qint64(m_jobs.size()) - m_runBaselineTerminal);
}

qint64 QueueController::runPosition() const
{
    // Jobs finished since the start, plus one for the running job: with baseline 2, 5 jobs and 3
    // finished, 3 - 2 + 1 = 2, the second of 3. Once all 5 have finished the sum is 4 and is cut
    // to 3. If fewer are finished than at the start, the result is 1.
    const qint64 p = finishedCount(m_jobs) - m_runBaselineTerminal + 1;
    if (p < 1)
        return 1;
    return std::min(p, std::max<qint64>(1, runTotal()));
}

bool QueueController::hasPendingJobs() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const QueueJob& j) { return j.status == QueueJobStatus::pending; });
}

bool QueueController::hasInterruptedJobs() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [](const QueueJob& j) { return j.status == QueueJobStatus::interrupted; });
}

std::optional<QueueJob> QueueController::runningJob() const
{
    for (const QueueJob& job : m_jobs)
        if (job.status == QueueJobStatus::running)
            return job;
    return std::nullopt;
}

int QueueController::pendingCount() const
{
    return int(std::count_if(m_jobs.begin(), m_jobs.end(),
                             [](const QueueJob& j) { return j.status == QueueJobStatus::pending; }));
}

// ------------------------------------------------------------ commands

void QueueController::start()
{
    if (m_singleExportActive || m_isProcessing) {
        logLine(QStringLiteral("[Queue] start refused: singleExportActive=") + yesNo(m_singleExportActive)
                + QStringLiteral(" isProcessing=") + yesNo(m_isProcessing));
        return;
    }
    // A halt has to be lifted before a run can start. This method does not lift it; the resume and
    // retry commands do so before they come here.
    if (m_haltMessage) {
        logLine(QStringLiteral("[Queue] start refused: queue is halted — ") + *m_haltMessage);
        return;
    }
    // Set before the service is asked, so a second press is refused while the first is still on
    // its way. The baseline then leaves out jobs that finished before this run.
    setProcessing(true);
    setRunBaseline(finishedCount(m_jobs));
    setLastRunSummary(std::nullopt);
    setRunSummarySeen(false);
    if (m_options.preloadCompletionSound)
        m_options.preloadCompletionSound();
    else
        AppSettingsService::shared().preloadCompletionSound(CompletionSoundPlayer::Channel::exportDone);
    runTask();
}

AsyncTask<> QueueController::runTask()
{
    QPointer<QueueController> self(this);
    // The flag must fall however the run ends, with or without an error; otherwise `start` would
    // refuse from then on.
    try {
        co_await awaitFuture(m_service->run(), this);
    } catch (...) {
    }
    if (self)
        setProcessing(false);
}

void QueueController::resumeInterrupted()
{
    // Gathered before anything changes, so with nothing to resume the halt message stays. Failed
    // jobs are left alone here, while `retryAllFailed` takes both kinds.
    QList<QUuid> ids;
    for (const QueueJob& job : m_jobs)
        if (job.status == QueueJobStatus::interrupted)
            ids << job.id;
    if (ids.isEmpty()) {
        logLine(QStringLiteral("[Queue] Resume pressed with no interrupted jobs — nothing to do"));
        return;
    }
    setHaltMessage(std::nullopt);
    retryTask(ids, true, true);
}

void QueueController::retryAllFailed()
{
    // Both are cleared before the search, so they vanish even when there is no job to retry.
    setHaltMessage(std::nullopt);
    setLastRunSummary(std::nullopt);
    QList<QUuid> ids;
    for (const QueueJob& job : m_jobs)
        if (job.status == QueueJobStatus::failed || job.status == QueueJobStatus::interrupted)
            ids << job.id;
    if (ids.isEmpty())
        return;
    retryTask(ids, false, true);
}

void QueueController::retryJob(const QUuid& id)
{
    setHaltMessage(std::nullopt);
    // The braces copy the id into a list the task owns, so it does not depend on the caller's
    // reference during the waits.
    retryTask({id}, false, true);
}

AsyncTask<> QueueController::retryTask(QList<QUuid> ids, bool logResume, bool startAfter)
{
    QPointer<QueueController> self(this);
    // The service holds a halt of its own, apart from the message shown here, and it is cleared
    // before the retries. An error there or on one id is dropped and the next id is still tried.
    try {
        co_await awaitFuture(m_service->clearHalt(), this);
    } catch (...) {
    }
    for (const QUuid& id : ids) {
        if (!self)
            co_return;
        try {
            co_await awaitFuture(m_service->retry(id), this);
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    if (logResume)
        logLine(QStringLiteral("[Queue] Resume: ") + QString::number(ids.size())
                + QStringLiteral(" job(s) back to pending, starting"));
    // Last, so that the retry calls are over before the run begins. `start` applies its own
    // checks, so during a run or a single export no second one begins.
    if (startAfter)
        start();
}

// `offset` refers to the list before the move. For A B C D with positions 0 and 2 and offset 3, A
// and C are taken out, B is written, A and C go in at index 3, and D follows: B A C D.
std::vector<QueueJob> QueueController::moved(const std::vector<QueueJob>& jobs, const QList<int>& positions, int offset)
{
    const int n = int(jobs.size());
    offset = std::clamp(offset, 0, n);
    // With flags, a repeated position counts once and one out of range is ignored. The moved jobs
    // keep their list order, whatever the order of `positions`.
    std::vector<bool> moving(jobs.size(), false);
    for (int p : positions)
        if (p >= 0 && p < n)
            moving[size_t(p)] = true;
    std::vector<QueueJob> taken;
    for (int i = 0; i < n; ++i)
        if (moving[size_t(i)])
            taken.push_back(jobs[size_t(i)]);
    std::vector<QueueJob> result;
    result.reserve(jobs.size());
    // Goes one step past the last job, so that an offset equal to the size appends.
    for (int i = 0; i <= n; ++i) {
        if (i == offset)
            result.insert(result.end(), taken.begin(), taken.end());
        if (i < n && !moving[size_t(i)])
            result.push_back(jobs[size_t(i)]);
    }
    return result;
}

void QueueController::moveJobs(const QList<int>& positions, int offset)
{
    // The view shows the new order without waiting for the service, which then gets the same
    // positions; these refer to the order before the move.
    setJobs(moved(m_jobs, positions, offset));
    moveTask(positions, offset);
}

AsyncTask<> QueueController::moveTask(QList<int> positions, int offset)
{
    try {
        co_await awaitFuture(m_service->moveJobs(positions, offset), this);
    } catch (...) {
    }
}

void QueueController::moveJob(const QUuid& id, bool up)
{
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const QueueJob& j) { return j.id == id; });
    if (it == m_jobs.end())
        return;
    const int i = int(it - m_jobs.begin());
    // Moving down takes i + 2, because the offset names the job to land before. For B at 1 in A B
    // C D, 3 gives A C B D, while 2 would leave it in place. Moving up, 0 gives B A C D. At either
    // end the limits leave the order as it is.
    const int offset = up ? std::max(0, i - 1) : std::min(i + 2, int(m_jobs.size()));
    moveJobs({i}, offset);
}

// Changes nothing locally: the job stays in the list until the service reports a new state. The
// controller is not touched after the wait, so no guarded pointer is needed. The same holds for
// the two commands below.
AsyncTask<> QueueController::removeJob(const QUuid& id)
{
    try {
        co_await awaitFuture(m_service->remove(id), this);
    } catch (...) {
    }
}

AsyncTask<> QueueController::cancelJob(const QUuid& id)
{
    try {
        co_await awaitFuture(m_service->cancel(id), this);
    } catch (...) {
    }
}

// If this shortens the list during a run, the baseline stays as it was taken; the lower limits in
// `runTotal` and `runPosition` absorb the difference.
AsyncTask<> QueueController::clearFinished()
{
    try {
        co_await awaitFuture(m_service->clearFinished(), this);
    } catch (...) {
    }
}
