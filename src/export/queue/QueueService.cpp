/*
 * Carries the public calls over to the engine's own thread and does the work there. QueueService
 * methods, unsubscribe() aside, queue a coroutine through command() and hand back its future; the
 * engine's commands that edit m_jobs then save the list and announce it through commitJobs().
 * Other commands can run at each co_await, so a pointer into m_jobs must not be kept across one.
 * The gate is how waits and other threads find the engine, and it is emptied before the engine's
 * thread ends.
 */
#include "export/queue/QueueServiceEngine.h"

#include "export/queue/QueueOutputNames.h"
#include "export/queue/QueueSecurityScope.h"
#include "export/queue/QueueStore.h"
#include "export/service/DefaultExportService.h"
#include "platform/DelayClock.h"

#include <QPromise>

#include <algorithm>
#include <chrono>
#include <cmath>

using Engine = QueueService::Engine;

namespace {

bool isActiveForBook(QueueJobStatus status)
{
    return status == QueueJobStatus::pending || status == QueueJobStatus::running
        || status == QueueJobStatus::interrupted;
}

// Differs from isActiveForBook() only in failed: a failed job lets its book be queued again but
// keeps its name, so the new output gets another one.
bool holdsOutputName(QueueJobStatus status)
{
    return status == QueueJobStatus::pending || status == QueueJobStatus::running || status == QueueJobStatus::failed
        || status == QueueJobStatus::interrupted;
}

// The job that an enqueue replaces neither blocks its book nor holds its name.
bool standsAside(const QueueJob& job, const std::optional<QUuid>& replaced)
{
    return replaced && job.id == *replaced;
}

} // namespace

// ------------------------------------------------------------ QueueService

QueueService::QueueService(Parts parts) : m_engine(std::make_shared<Engine>(std::move(parts)))
{
}

// The gate is emptied under its lock first, so another thread has either queued its call already
// or finds no engine. Only then is the thread ended and waited for.
QueueService::~QueueService()
{
    {
        std::lock_guard guard(m_engine->m_gate->lock);
        m_engine->m_gate->engine = nullptr;
    }
    m_engine->m_thread.quit();
    m_engine->m_thread.wait();
}

QFuture<QList<QUuid>> QueueService::loadAtLaunch()
{
    Engine* e = m_engine.get();
    return e->command<QList<QUuid>>([e] { return e->loadAtLaunch(); });
}

QFuture<QUuid> QueueService::subscribe(QObject* receiver, std::function<void(const QueueServiceEvent&)> handler)
{
    auto subscriber = std::make_shared<Engine::Subscriber>();
    subscriber->receiver = receiver;
    subscriber->handler = std::move(handler);
    // Connected here, on the receiver's side, so that no event is ever posted to a destroyed receiver.
    QObject::connect(
        receiver, &QObject::destroyed, receiver,
        [subscriber] {
            // Events are posted under the same lock, and the direct connection runs this while the
            // receiver is being destroyed, so the receiver cannot vanish between the check for
            // null and the post.
            std::lock_guard guard(subscriber->lock);
            subscriber->receiver = nullptr;
        },
        Qt::DirectConnection);
    const QUuid key = QUuid::createUuid();
    Engine* e = m_engine.get();
    return e->command<QUuid>([e, key, subscriber]() -> AsyncTask<QUuid> {
        e->addSubscriber(key, subscriber);
        co_return key;
    });
}

void QueueService::unsubscribe(const QUuid& subscription)
{
    Engine* e = m_engine.get();
    // Events already posted carry their own copy of the handler and may still arrive after this.
    QMetaObject::invokeMethod(e, [e, subscription] { e->removeSubscriber(subscription); }, Qt::QueuedConnection);
}

QFuture<bool> QueueService::enqueue(QueueJob job, QSet<QString> protectedPaths)
{
    Engine* e = m_engine.get();
    // The engine's coroutine takes its arguments by value, so they live on in its frame when this
    // lambda is gone; a reference parameter would dangle after the first wait.
    return e->command<bool>([e, job = std::move(job), protectedPaths = std::move(protectedPaths)] {
        return e->enqueue(job, protectedPaths);
    });
}

QFuture<bool> QueueService::enqueueReplacing(QueueJob job, QSet<QString> protectedPaths, QUuid replaced)
{
    Engine* e = m_engine.get();
    return e->command<bool>([e, job = std::move(job), protectedPaths = std::move(protectedPaths), replaced] {
        return e->enqueue(job, protectedPaths, replaced);
    });
}

QFuture<void> QueueService::remove(QUuid id)
{
    Engine* e = m_engine.get();
    return e->command<void>([e, id] { return e->remove(id); });
}

QFuture<void> QueueService::retry(QUuid id)
{
    Engine* e = m_engine.get();
    return e->command<void>([e, id] { return e->retry(id); });
}

QFuture<void> QueueService::cancel(QUuid id)
{
    Engine* e = m_engine.get();
    return e->command<void>([e, id] { return e->cancel(id); });
}

QFuture<void> QueueService::clearFinished()
{
    Engine* e = m_engine.get();
    return e->command<void>([e] { return e->clearFinished(); });
}

QFuture<void> QueueService::moveJobs(QList<int> sources, int target)
{
    Engine* e = m_engine.get();
    return e->command<void>([e, sources, target] { return e->moveJobs(sources, target); });
}

QFuture<void> QueueService::clearHalt()
{
    Engine* e = m_engine.get();
    return e->command<void>([e] { return e->clearHalt(); });
}

QFuture<void> QueueService::run()
{
    Engine* e = m_engine.get();
    return e->command<void>([e] { return e->run(); });
}

QFuture<void> QueueService::stopForQuit()
{
    Engine* e = m_engine.get();
    return e->command<void>([e] { return e->stopForQuit(); });
}

QFuture<QueueService::Snapshot> QueueService::snapshot()
{
    Engine* e = m_engine.get();
    return e->command<Snapshot>([e]() -> AsyncTask<Snapshot> { co_return e->snapshot(); });
}

// ------------------------------------------------------------ Engine

Engine::Engine(Parts parts) : m_parts(std::move(parts))
{
    if (!m_parts.securityScope)
        m_parts.securityScope = std::make_shared<QueueSecurityScope>();
    m_gate->engine = this;
    m_thread.setObjectName(QStringLiteral("tolvane.queue.service"));
    // The timer clock belongs to the service's thread and ends with it.
    QObject::connect(&m_thread, &QThread::finished, this, [this] { m_ownClock.reset(); }, Qt::DirectConnection);
    // Moved before the thread starts, so calls queued on the engine run there and not on the
    // creating thread.
    moveToThread(&m_thread);
    m_thread.start();
}

Engine::~Engine()
{
    // When QueueService has already ended the thread, both calls return at once. They matter
    // because a QThread must not be destroyed while it runs.
    m_thread.quit();
    m_thread.wait();
}

void Engine::Gate::post(std::function<void(Engine&)> work)
{
    // Held through the post as well, so the engine cannot be taken away between the check and the
    // call. Without an engine the work is dropped.
    std::lock_guard guard(lock);
    if (!engine)
        return;
    Engine* target = engine;
    QMetaObject::invokeMethod(target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
}

void Engine::Gate::resume(std::coroutine_handle<> handle)
{
    // Without an engine the coroutine stays suspended; it is not continued on the calling thread.
    std::lock_guard guard(lock);
    if (engine)
        QMetaObject::invokeMethod(engine, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

DelayClock& Engine::clock()
{
    if (m_parts.clock)
        return *m_parts.clock;
    // Made on first use, because sleep() calls this on the service's thread, where the timer has
    // to live.
    if (!m_ownClock)
        m_ownClock = std::make_unique<TimerDelayClock>();
    return *m_ownClock;
}

QFuture<void> Engine::sleep(double seconds)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // Rounded to whole milliseconds: 0.25 gives 250, and a negative delay gives 0. The callback
    // holds the promise, which keeps it alive until the clock fires.
    const auto delay = std::chrono::milliseconds(qint64(std::llround(std::max(0.0, seconds) * 1000.0)));
    clock().after(delay, [promise] { promise->finish(); });
    return future;
}

// The pointer leads into m_jobs and is good only until the list changes, so callers look the job
// up again after a wait.
QueueJob* Engine::findJob(const QUuid& id)
{
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const QueueJob& job) { return job.id == id; });
    return it == m_jobs.end() ? nullptr : &*it;
}

QueueService::Snapshot Engine::snapshot() const
{
    // isAvailable turns false only when a load fails, so it is also true before loadAtLaunch() has
    // run.
    return Snapshot{m_jobs, m_isProcessing, m_haltMessage, m_currentJobID, !m_unavailable};
}

void Engine::addSubscriber(const QUuid& key, const std::shared_ptr<Subscriber>& subscriber)
{
    // Dropped receivers leave the table here, on the service's thread.
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        std::lock_guard guard(it->second->lock);
        it = it->second->receiver ? std::next(it) : m_subscribers.erase(it);
    }
    m_subscribers[key] = subscriber;
    auto send = [&](const QueueServiceEvent& event) {
        std::lock_guard guard(subscriber->lock);
        if (!subscriber->receiver)
            return;
        QMetaObject::invokeMethod(
            subscriber->receiver, [handler = subscriber->handler, event] { handler(event); }, Qt::QueuedConnection);
    };
    // Sent to the new subscriber alone, in the same step that registers it, so no later event can
    // overtake the opening state.
    send(QueueServiceEvent{QueueServiceEvent::StateChanged{m_jobs}});
    if (m_haltMessage)
        send(QueueServiceEvent{QueueServiceEvent::Halted{*m_haltMessage}});
}

void Engine::removeSubscriber(const QUuid& key)
{
    m_subscribers.erase(key);
}

void Engine::emitEvent(const QueueServiceEvent& event)
{
    for (auto& [key, subscriber] : m_subscribers) {
        // The lock covers the post, not the handler, which runs later from the receiver's event
        // loop and may call the service again.
        std::lock_guard guard(subscriber->lock);
        if (!subscriber->receiver)
            continue;
        QMetaObject::invokeMethod(
            subscriber->receiver, [handler = subscriber->handler, event] { handler(event); }, Qt::QueuedConnection);
    }
}

// Saves the list, then announces it. When the save throws, no event is sent, but the change stays
// in m_jobs. Once a load has failed it refuses to save, so the file is not overwritten by a list
// that was never read from it.
AsyncTask<void> Engine::commitJobs()
{
    if (m_unavailable)
        throw QueueUnavailableError();
    co_await wait(m_parts.store->save(m_jobs));
    // The list as it is now, with what changed while the save ran.
    emitEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{m_jobs}});
}

AsyncTask<QList<QUuid>> Engine::loadAtLaunch()
{
    QList<QUuid> interrupted;
    std::vector<QueueJob> loaded;
    try {
        // Recovery comes before the load, so the loaded list already shows the unfinished builds
        // as interrupted.
        interrupted = co_await wait(m_parts.store->recoverInterrupted());
        loaded = co_await wait(m_parts.store->load());
    } catch (...) {
        // Whatever the file holds stays as it is: nothing is taken or saved until the next launch.
        m_unavailable = true;
        throw;
    }
    // Replaces the whole list, so this must run before the first enqueue.
    m_jobs = std::move(loaded);
    emitEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{m_jobs}});
    co_return interrupted;
}

AsyncTask<bool> Engine::enqueue(QueueJob job, QSet<QString> protectedPaths, std::optional<QUuid> replaced)
{
    if (m_unavailable)
        throw QueueUnavailableError();
    // Only a job that waits for a retry stands aside for its replacement.
    if (replaced) {
        // If the old job is gone or cannot be retried, this goes on as a plain enqueue. A running
        // job named as replaced therefore still blocks its own book, and the answer is false.
        const QueueJob* old = findJob(*replaced);
        if (!old || !old->status.isRetryable())
            replaced.reset();
    }
    // Only jobs that come from a library book are checked; others may be queued any number of
    // times.
    if (const auto* book = job.origin.bookCase()) {
        for (const QueueJob& other : m_jobs) {
            const auto* otherBook = other.origin.bookCase();
            if (otherBook && otherBook->id == book->id && isActiveForBook(other.status) && !standsAside(other, replaced))
                co_return false;
        }
    }
    QSet<QString> queued;
    for (const QueueJob& other : m_jobs)
        if (holdsOutputName(other.status) && !standsAside(other, replaced))
            queued.insert(QueueOutputNames::outputPathKey(other.outputURL));
    job.moveOutput(QueueOutputNames::uniqueQueueOutputURL(job.outputURL, QueueOutputNames::isSingleFile(job.settings),
                                                          protectedPaths, queued));
    // No wait lies between this removal and the push below, so no other command sees the list with
    // the old job gone and the new one not yet there.
    for (auto it = m_jobs.begin(); replaced && it != m_jobs.end(); ++it)
        if (it->id == *replaced) {
            m_jobs.erase(it);
            break;
        }
    m_jobs.push_back(std::move(job));
    co_await commitJobs();
    // The folders go only after the save. If it throws, the file still lists the old job and its
    // folders are still there.
    if (replaced)
        co_await wait(m_parts.store->deleteJobFolders(*replaced));
    co_return true;
}

AsyncTask<void> Engine::remove(QUuid id)
{
    if (m_currentJobID == id && m_currentTask)
        m_currentTask->cancel();
    // Erased before the first wait, so run() cannot pick the job. If it was being built,
    // completeJob() finds nothing to update and run() takes its status from the outcome.
    std::erase_if(m_jobs, [&](const QueueJob& job) { return job.id == id; });
    co_await wait(m_parts.store->deleteJobFolders(id));
    co_await commitJobs();
}

AsyncTask<void> Engine::retry(QUuid id)
{
    QueueJob* job = findJob(id);
    if (!job || !job->status.isRetryable())
        co_return;
    // This only marks the job; a run in progress will reach it, otherwise run() has to be called.
    job->status = QueueJobStatus::pending;
    co_await commitJobs();
}

AsyncTask<void> Engine::cancel(QUuid id)
{
    QueueJob* job = findJob(id);
    if (!job)
        co_return;
    // A running job is only asked to stop; completeJob() sets its status when the build ends. A
    // pending job is cancelled right here.
    if (job->status == QueueJobStatus::running) {
        if (m_currentJobID == id) {
            m_cancelRequested.insert(id);
            if (m_currentTask)
                m_currentTask->cancel();
        }
        co_return;
    }
    if (job->status != QueueJobStatus::pending)
        co_return;
    job->status = QueueJobStatus::cancelled;
    co_await commitJobs();
}

AsyncTask<void> Engine::clearFinished()
{
    // The ids are collected first, because the list may change while the folders are being
    // deleted.
    QList<QUuid> finished;
    for (const QueueJob& job : m_jobs)
        if (job.status.isFinished())
            finished.append(job.id);
    if (finished.isEmpty())
        co_return;
    for (const QUuid& id : finished)
        co_await wait(m_parts.store->deleteJobFolders(id));
    std::erase_if(m_jobs, [](const QueueJob& job) { return job.status.isFinished(); });
    co_await commitJobs();
}

// Example: with A B C D E, sources 0 and 3 and target 2, moved is A D, rest is B C E and before is
// 1, so the insertion at 2 - 1 gives B A D C E. Moved jobs keep their list order, whatever the
// order of sources.
AsyncTask<void> Engine::moveJobs(QList<int> sources, int target)
{
    const int count = int(m_jobs.size());
    std::vector<int> offsets;
    for (int offset : sources)
        if (offset >= 0 && offset < count)
            offsets.push_back(offset);
    // Sorted for the binary search below. Offsets outside the list were dropped above, and a
    // target equal to count moves the jobs to the end.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    target = std::clamp(target, 0, count);
    std::vector<QueueJob> moved;
    std::vector<QueueJob> rest;
    int before = 0;
    for (int i = 0; i < count; ++i) {
        if (std::binary_search(offsets.begin(), offsets.end(), i)) {
            moved.push_back(m_jobs[std::size_t(i)]);
            if (i < target)
                ++before;
        } else {
            rest.push_back(m_jobs[std::size_t(i)]);
        }
    }
    const auto at = rest.begin() + (target - before);
    rest.insert(at, moved.begin(), moved.end());
    m_jobs = std::move(rest);
    // A failed save is not reported: the new order stays in memory and no event goes out.
    try {
        co_await commitJobs();
    } catch (...) {
    }
}

AsyncTask<void> Engine::clearHalt()
{
    // Lifts the halt but starts nothing; pending jobs wait for the next run().
    m_haltMessage.reset();
    try {
        co_await commitJobs();
    } catch (...) {
    }
}

void Engine::handleProgress(const QUuid& id, double fraction, const QString& phase)
{
    QueueJob* job = findJob(id);
    if (!job || job->status != QueueJobStatus::running)
        return;
    // Small steps are dropped to limit events. The comparison is with the last applied value:
    // after 0.100, 0.103 is skipped and 0.106 passes. A new phase and both ends of the range pass
    // regardless. Progress is announced but not saved.
    const bool apply = !job->progressPhase || *job->progressPhase != phase || fraction >= 1.0 || fraction <= 0.0
        || std::abs(fraction - job->progress) >= 0.005;
    if (!apply)
        return;
    job->progress = fraction;
    job->progressPhase = phase;
    emitEvent(QueueServiceEvent{QueueServiceEvent::Progress{id, fraction, phase}});
}
