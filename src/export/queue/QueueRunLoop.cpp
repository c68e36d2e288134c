// The run: the pending jobs one at a time, each build's result applied to its
// job (status, attempts, the one automatic retry of a transient failure), and
// the halt that stops the whole queue when the environment fails.

#include "export/queue/QueueServiceEngine.h"

#include "export/service/ExportContext.h"
#include "model/ExportError.h"
#include "platform/FreedMemory.h"

#include <map>

using Engine = QueueService::Engine;

namespace {

bool isExportCancel(const std::exception_ptr& error) { return ExportError::isCancellation(error); }

} // namespace

// Builds in list order until no job is pending, a halt is set or the application quits. The list
// is searched from its start on every pass, since commands that run during a build may add, move,
// remove or retry jobs.
AsyncTask<void> Engine::run()
{
    if (m_isProcessing || m_haltMessage || m_stopping)
        co_return;
    // Set before the first wait, so a second run() queued meanwhile returns at once and two builds
    // never overlap.
    m_isProcessing = true;
    std::map<QUuid, QueueJobStatus> runStatuses;

    while (!m_haltMessage && !m_stopping) {
        const auto next = std::find_if(m_jobs.begin(), m_jobs.end(),
                                       [](const QueueJob& job) { return job.status == QueueJobStatus::pending; });
        if (next == m_jobs.end())
            break;
        // The id is copied because the iterator may dangle once other commands change m_jobs
        // during the build.
        const QUuid id = next->id;
        JobOutcome outcome = co_await runJob(id);
        const bool succeeded = outcome.succeeded();
        const std::optional<QueueRunError::Kind> runError = outcome.runError();
        const bool cancelled = isExportCancel(outcome.error);
        co_await completeJob(std::move(outcome), id);
        // The build's workers freed what they made; it goes back to the system.
        FreedMemory::release();
        QueueJobStatus status = QueueJobStatus::failed;
        // A job removed during its build has no status left to read, so the outcome decides; an
        // error that is neither a removed book nor a cancellation counts as failed.
        if (const QueueJob* job = findJob(id))
            status = job->status;
        else if (succeeded)
            status = QueueJobStatus::completed;
        else if (runError == QueueRunError::Kind::bookRemoved)
            status = QueueJobStatus::skipped;
        else if (cancelled)
            status = QueueJobStatus::cancelled;
        // A job that is retried comes through here twice: first as pending, then with its final
        // status, which replaces the first, so it is counted once.
        runStatuses.insert_or_assign(id, status);
    }

    // A run that ends in a halt, or with the application, sends no summary.
    if (!m_haltMessage && !m_stopping && !runStatuses.empty()) {
        QueueRunSummary summary;
        for (const auto& [id, status] : runStatuses) {
            switch (status) {
            case QueueJobStatus::completed: ++summary.built; break;
            case QueueJobStatus::failed:
            case QueueJobStatus::interrupted: ++summary.failed; break;
            case QueueJobStatus::skipped: ++summary.skipped; break;
            case QueueJobStatus::cancelled: ++summary.cancelled; break;
            default: break;
            }
        }
        // A run in which jobs were only cancelled sends no summary.
        if (summary.built + summary.failed + summary.skipped >= 1)
            emitEvent(QueueServiceEvent{QueueServiceEvent::RunFinished{summary}});
    }
    m_isProcessing = false;
    m_currentJobID.reset();
    m_currentTask.reset();
    for (const auto& waiter : std::exchange(m_runEndWaiters, {}))
        waiter->finish();
}

AsyncTask<void> Engine::stopForQuit()
{
    // Set before the check below, so that a run() queued later also ends at once, even when none
    // is in progress now.
    m_stopping = true;
    if (!m_isProcessing)
        co_return;
    if (m_currentJobID) {
        m_cancelRequested.insert(*m_currentJobID);
        if (m_currentTask)
            m_currentTask->cancel();
    }
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    m_runEndWaiters.push_back(ended);
    co_await wait(ended->future());
}

AsyncTask<void> Engine::completeJob(JobOutcome outcome, QUuid id)
{
    // Cleared before the waits below, so a later command does not reach for a finished build and a
    // retry of the same id does not start out as cancelled.
    m_currentJobID.reset();
    m_currentTask.reset();
    m_cancelRequested.remove(id);
    QueueJob* job = findJob(id);
    if (!job)
        co_return;
    // Stopped by the quit: kept as a killed build is, to be resumed.
    if (m_stopping && !outcome.succeeded()) {
        // Returns before the attempt is recorded, so a build stopped by the quit uses up no
        // automatic retry.
        job->status = QueueJobStatus::interrupted;
        try {
            co_await commitJobs();
        } catch (...) {
        }
        co_return;
    }
    job->attempts.push_back(outcome.attempt);
    job->progress = 0;
    job->progressPhase.reset();

    std::optional<QString> halt;
    const auto failureMessage = [&]() -> std::optional<QString> {
        if (const auto* failure = outcome.attempt.outcome.get<JobAttempt::Outcome::Failure>())
            return failure->message;
        return std::nullopt;
    };
    if (outcome.succeeded()) {
        job->status = QueueJobStatus::completed;
    } else if (const std::optional<QueueRunError::Kind> runError = outcome.runError()) {
        switch (*runError) {
        case QueueRunError::Kind::jobVanished: co_return;
        case QueueRunError::Kind::bookRemoved: job->status = QueueJobStatus::skipped; break;
        case QueueRunError::Kind::destinationUnavailable:
            job->status = QueueJobStatus::failed;
            halt = failureMessage().value_or(QueueFailures::destinationErrorText());
            break;
        case QueueRunError::Kind::sourcesUnreachable:
            job->status = QueueJobStatus::failed;
            halt = failureMessage().value_or(QueueFailures::sourcesLostText());
            break;
        }
    } else {
        const FailureClassification classified = QueueFailures::classify(outcome.error);
        const FailureAction::Halt* haltAction = std::get_if<FailureAction::Halt>(&classified.action.value);
        const FailureAction::Retry* retryAction = std::get_if<FailureAction::Retry>(&classified.action.value);
        if (haltAction) {
            job->status = QueueJobStatus::failed;
            halt = haltAction->message;
        } else if (retryAction) {
            // The attempt just recorded is counted too. With maxAutoRetries at 1, the first
            // transient failure gives 1, below 2, and the job waits for another go; the second
            // gives 2 and the job fails.
            const auto transientFailures = std::count_if(job->attempts.begin(), job->attempts.end(), [](const JobAttempt& a) {
                const auto* failure = a.outcome.get<JobAttempt::Outcome::Failure>();
                return failure && failure->errorClass == JobAttempt::ErrorClass::transient;
            });
            if (transientFailures >= m_parts.config.maxAutoRetries + 1) {
                job->status = QueueJobStatus::failed;
            } else {
                // The job stays running in memory while it waits.
                try {
                    co_await wait(sleep(retryAction->delaySeconds));
                } catch (...) {
                }
                // Looked up again because the job may have been removed, or m_jobs reallocated,
                // during the wait.
                if (QueueJob* again = findJob(id)) {
                    again->status = QueueJobStatus::pending;
                    try {
                        co_await commitJobs();
                    } catch (...) {
                    }
                }
                co_return;
            }
        } else if (std::holds_alternative<FailureAction::Cancel>(classified.action.value)) {
            job->status = QueueJobStatus::cancelled;
        } else {
            job->status = QueueJobStatus::failed;
        }
    }

    // Halted before the save, so that no run starts while it runs.
    if (halt)
        m_haltMessage = halt;
    // A save error must not leave this coroutine: run() would then skip its last steps,
    // m_isProcessing would stay set and stopForQuit() would never be answered.
    try {
        co_await commitJobs();
    } catch (...) {
    }
    // Sent after the save and from the local copy, since clearHalt() may have emptied
    // m_haltMessage meanwhile. Subscribers hear of it even when the save failed.
    if (halt)
        emitEvent(QueueServiceEvent{QueueServiceEvent::Halted{*halt}});
}
