#pragma once

// The state and the work of QueueService, all of it on the service's own
// thread (this object lives there). Coroutines resume on that thread after
// every wait, so no two steps ever touch the state at once.

#include "export/queue/QueueService.h"

#include <QObject>
#include <QPromise>
#include <QThread>

#include <map>
#include <mutex>
#include <vector>

class ExportTask;

class QueueService::Engine : public QObject {
public:
    explicit Engine(Parts parts);
    ~Engine() override;

    // Queues `body` (which makes the coroutine) on the service's thread and
    // answers with its result.
    template <class T, class Body>
    QFuture<T> command(Body body);

    struct Subscriber {
        std::mutex lock;
        QObject* receiver = nullptr;
        std::function<void(const QueueServiceEvent&)> handler;
    };
    // Lets other threads reach the engine while it exists.
    struct Gate : QueueExecutor {
        std::mutex lock;
        Engine* engine = nullptr;
        // Runs `work` on the service's thread when the engine still exists.
        void post(std::function<void(Engine&)> work);
        void resume(std::coroutine_handle<> handle) override;
    };
    // `co_await wait(future)`: continues on the service's thread.
    template <class T>
    QueueFutureAwaiter<T> wait(QFuture<T> future) const
    {
        return on(std::move(future), m_gate);
    }

    // Commands (on the service's thread).
    AsyncTask<QList<QUuid>> loadAtLaunch();
    void addSubscriber(const QUuid& key, const std::shared_ptr<Subscriber>& subscriber);
    void removeSubscriber(const QUuid& key);
    AsyncTask<bool> enqueue(QueueJob job, QSet<QString> protectedPaths, std::optional<QUuid> replaced = std::nullopt);
    AsyncTask<void> remove(QUuid id);
    AsyncTask<void> retry(QUuid id);
    AsyncTask<void> cancel(QUuid id);
    AsyncTask<void> clearFinished();
    AsyncTask<void> moveJobs(QList<int> sources, int target);
    AsyncTask<void> clearHalt();
    AsyncTask<void> run();
    AsyncTask<void> stopForQuit();
    Snapshot snapshot() const;

    AsyncTask<void> commitJobs();
    void emitEvent(const QueueServiceEvent& event);
    void handleProgress(const QUuid& id, double fraction, const QString& phase);

    // Building one job and applying its result.
    AsyncTask<JobOutcome> runJob(QUuid id);
    AsyncTask<void> completeJob(JobOutcome outcome, QUuid id);

    QueueJob* findJob(const QUuid& id);
    bool cancelRequested(const QUuid& id) const { return m_cancelRequested.contains(id); }
    QFuture<void> sleep(double seconds);
    DelayClock& clock();

    std::shared_ptr<Gate> gate() const { return m_gate; }
    QThread& thread() { return m_thread; }

private:
    friend class QueueService;

    Parts m_parts;
    std::vector<QueueJob> m_jobs;
    bool m_isProcessing = false;
    std::optional<QString> m_haltMessage;
    std::optional<QUuid> m_currentJobID;
    std::shared_ptr<ExportTask> m_currentTask;
    QSet<QUuid> m_cancelRequested;
    // Set once the application quits; told when the run has ended.
    bool m_stopping = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_runEndWaiters;
    std::map<QUuid, std::shared_ptr<Subscriber>> m_subscribers;
    bool m_unavailable = false;
    std::unique_ptr<DelayClock> m_ownClock;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    QThread m_thread;
};

template <class T, class Body>
QFuture<T> QueueService::Engine::command(Body body)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    QMetaObject::invokeMethod(
        this,
        [promise, body = std::move(body)]() mutable {
            AsyncTask<T> task = body();
            task.then([promise, task] {
                try {
                    if constexpr (std::is_void_v<T>)
                        task.result();
                    else
                        promise->addResult(task.result());
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            });
        },
        Qt::QueuedConnection);
    return future;
}
