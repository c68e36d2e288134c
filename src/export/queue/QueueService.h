#pragma once

// The one owner of the build queue's job list. Every change goes through it,
// is saved whole to the queue file and, once saved, announced to every
// subscriber as `stateChanged`. A run builds the pending jobs one at a time
// through the export service, retries a transient failure once and halts the
// whole queue when the environment fails.
//
// Threads: the service works on a thread of its own; every command is queued
// there and answers with a future, and no command blocks it: while a build, a
// save or a hook is awaited, other commands run. Events reach each subscriber
// as queued calls on its thread, in the order they were sent. Hooks of the
// open book (`onBookBuilt`, and those of the book source) are called on the
// service's thread and awaited through their futures.

#include "export/queue/QueueBookSource.h"
#include "export/queue/QueueErrors.h"
#include "model/QueueJob.h"
#include "platform/Async.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class DelayClock;
class ExportService;
class QueueSecurityScope;
class QueueStore;

struct QueueRunSummary {
    int built = 0;
    int failed = 0;
    int skipped = 0;
    int cancelled = 0;
    bool operator==(const QueueRunSummary&) const = default;
};

struct QueueServiceEvent {
    struct StateChanged {
        std::vector<QueueJob> jobs;
    };
    struct Progress {
        QUuid jobID;
        double fraction = 0;
        QString phase;
    };
    struct Halted {
        QString message;
    };
    struct RunFinished {
        QueueRunSummary summary;
    };
    std::variant<StateChanged, Progress, Halted, RunFinished> value;

    template <class C>
    const C* get() const { return std::get_if<C>(&value); }
};

class QueueService {
public:
    struct Config {
        int maxAutoRetries = 1;
    };
    // Told when a library book's job was built: book, the revision it was
    // built from, the output and the settings of the build.
    using BookBuiltHook =
        std::function<QFuture<void>(const QUuid& book, qint64 revision, const QUrl& output, const ExportSettings&)>;

    struct Parts {
        std::shared_ptr<QueueStore> store;
        std::shared_ptr<ExportService> exportService;
        std::shared_ptr<QueueBookSource> bookSource;
        Config config;
        BookBuiltHook onBookBuilt;
        // The automatic-retry wait; a timer clock on the service's thread when null.
        std::shared_ptr<DelayClock> clock;
        // The standard access when null.
        std::shared_ptr<QueueSecurityScope> securityScope;
    };

    // What a subscriber or a test reads of the state.
    struct Snapshot {
        std::vector<QueueJob> jobs;
        bool isProcessing = false;
        std::optional<QString> haltMessage;
        std::optional<QUuid> currentJobID;
        bool isAvailable = true;
    };

    explicit QueueService(Parts parts);
    // Ends the service's thread. A build in flight is left to its export;
    // its result reaches no one.
    ~QueueService();
    QueueService(const QueueService&) = delete;
    QueueService& operator=(const QueueService&) = delete;

    // Once at launch: unfinished builds of the last process become
    // `interrupted` (their ids are returned), then the list is loaded and
    // announced. When the store fails, the error is passed on and the service
    // stays unavailable until the next launch.
    QFuture<QList<QUuid>> loadAtLaunch();

    // Registers `handler`, called on `receiver`'s thread for every event, in
    // order, until `receiver` is destroyed or `unsubscribe` is called. The
    // first calls are `stateChanged` with the list and, while halted, `halted`.
    QFuture<QUuid> subscribe(QObject* receiver, std::function<void(const QueueServiceEvent&)> handler);
    void unsubscribe(const QUuid& subscription);

    // Adds the job under a free output name; false (nothing changed) when its
    // book already has a pending, running or interrupted job. Throws the save
    // error (the job stays in memory) and QueueUnavailableError (nothing added).
    QFuture<bool> enqueue(QueueJob job, QSet<QString> protectedPaths);
    // As `enqueue`, while the job `replaced` (failed, cancelled or interrupted)
    // stands aside: it neither blocks the book nor claims its output name, and
    // it leaves the list, with its folder, in the same save that adds the new
    // job. When the new job is refused, `replaced` stays as it was.
    QFuture<bool> enqueueReplacing(QueueJob job, QSet<QString> protectedPaths, QUuid replaced);
    QFuture<void> remove(QUuid id);
    QFuture<void> retry(QUuid id);
    QFuture<void> cancel(QUuid id);
    QFuture<void> clearFinished();
    // The jobs at `sources` land before `target` (offsets in the list before the move).
    QFuture<void> moveJobs(QList<int> sources, int target);
    QFuture<void> clearHalt();
    // Builds every pending job; ends when none is left or the queue halted.
    // Returns at once while a run is in progress or the queue is halted.
    QFuture<void> run();
    // The application quits: the job being built stops and is kept as
    // `interrupted` (resumed at the next start, as after a kill); jobs not
    // started stay `pending` and no further job starts in this process.
    // Answers when the run has ended.
    QFuture<void> stopForQuit();

    QFuture<Snapshot> snapshot();

    // The engine behind the commands (private to the queue's own sources).
    class Engine;

private:
    std::shared_ptr<Engine> m_engine;
};
