#pragma once

// Fakes and helpers of the build-queue tests: an export whose results the test
// scripts or holds, a book source over prepared inputs, a security scope that
// records every start and stop, a clock moved by hand from the test thread,
// and a subscriber that keeps every event.

#include "export/queue/QueueBookSource.h"
#include "export/queue/QueueSecurityScope.h"
#include "export/queue/QueueService.h"
#include "export/queue/QueueStore.h"
#include "export/service/DefaultExportService.h"
#include "platform/DelayClock.h"

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace queue_test {

// Spins the event loop until the future is done (a failure after 20 s).
template <class T>
bool waitFor(const QFuture<T>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 20000);
}

template <class F>
bool waitUntil(F condition)
{
    return QTest::qWaitFor(condition, 20000);
}

// Runs every call already posted to this thread: a marker posted now runs
// after them, as posted calls run in the order they were posted.
inline bool drainPosted()
{
    QObject marker;
    bool reached = false;
    QMetaObject::invokeMethod(&marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, 20000);
}

// The result of a finished future (rethrows its error).
template <class T>
T await(QFuture<T> future)
{
    EXPECT_TRUE(waitFor(future));
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// The exception a future ended with, as the message of its type, or "".
template <class T>
std::exception_ptr errorOf(QFuture<T> future)
{
    EXPECT_TRUE(waitFor(future));
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            (void)future.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// An export that answers with scripted outcomes; a call without one is held
// until the test completes it.
class FakeExport : public ExportService {
public:
    struct Call {
        QList<Bookmark> bookmarks;
        BookMetadata metadata;
        QUrl outputURL;
        ExportSettings settings;
        std::function<void(const ExportProgress&)> progress;
        std::function<void(const ExportOutcome&)> completion;
        std::shared_ptr<ExportOperationTask> task;
        bool outputExistedAtStart = false;
    };

    std::shared_ptr<ExportTask> exportBook(const QList<Bookmark>& bookmarks, const BookMetadata& metadata,
                                           const QUrl& outputURL, const ExportSettings& settings,
                                           const QSet<QString>& protectedSourceIdentities,
                                           std::function<void(const ExportProgress&)> progress,
                                           std::function<void(const ExportOutcome&)> completion) override;

    // The next calls end at once with these (a null error: success, writing the output file).
    void script(std::exception_ptr error);
    void scriptSuccess() { script(nullptr); }
    // Lines the export logs into the diagnostic log before it ends.
    void setLogLines(QStringList lines);
    // Called on the export's side (the service's thread) as each call starts.
    void setOnStart(std::function<void(Call&)> onStart);

    int callCount() const;
    Call call(int index) const;
    // Completes a held call: success writes "BUILT" to the output.
    void complete(int index, std::exception_ptr error = nullptr);
    // A held call's task was cancelled.
    bool cancelled(int index) const;

    static void writeOutput(const QUrl& url, const QByteArray& bytes = "BUILT");

private:
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
    std::deque<std::pair<bool, std::exception_ptr>> m_script; // (has script, error)
    QStringList m_logLines;
    std::function<void(Call&)> m_onStart;
};

// Inputs per book; a missing book loads as none.
class FakeBookSource : public QueueBookSource {
public:
    AsyncTask<std::optional<QueueBuildInput>> loadBuildInput(QUuid book, std::shared_ptr<QueueExecutor> executor) override;
    void set(const QUuid& book, QueueBuildInput input);
    // Loads wait until `release` (for cancels that arrive while the book is read).
    void hold();
    void release();
    int loads() const { return m_loads; }
    int releases() const { return *m_releases; }

private:
    std::map<QUuid, QueueBuildInput> m_inputs;
    std::shared_ptr<QPromise<void>> m_hold;
    std::atomic<int> m_loads{0};
    std::shared_ptr<std::atomic<int>> m_releases = std::make_shared<std::atomic<int>>(0);
};

// Records every start and stop; bookmarks resolve through a table (or as the
// standard bookmarks do), starts can be refused per URL.
class RecordingScope : public QueueSecurityScope {
public:
    std::optional<QUrl> resolve(const QByteArray& bookmark) override;
    bool startAccessing(const QUrl& url) override;
    void stopAccessing(const QUrl& url) override;

    void refuseStart(const QUrl& url);
    // Runs with every URL a bookmark resolves to, as it resolves.
    void setOnResolve(std::function<void(const QUrl&)> onResolve);
    // URLs started and not stopped (each start counts once).
    QList<QUrl> open() const;
    int starts() const;

private:
    mutable std::mutex m_lock;
    QList<QUrl> m_open;
    QList<QUrl> m_refused;
    int m_starts = 0;
    std::function<void(const QUrl&)> m_onResolve;
};

// A delay clock moved from the test thread; callbacks run on that thread.
class TestClock : public DelayClock {
public:
    Token after(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel(Token token) override;
    // Fires what falls due within `by`.
    void advance(std::chrono::milliseconds by);
    int pendingCount() const;
    std::vector<std::chrono::milliseconds> requested() const;

private:
    mutable std::mutex m_lock;
    std::map<Token, std::pair<std::chrono::milliseconds, std::function<void()>>> m_pending;
    std::vector<std::chrono::milliseconds> m_requested;
    std::chrono::milliseconds m_now{0};
    Token m_next = 1;
};

// Keeps every event that reaches the test thread.
class EventLog : public QObject {
public:
    std::vector<QueueServiceEvent> events;
    // "stateChanged", "progress", "halted", "runFinished", in order.
    QStringList kinds() const;
    std::vector<QueueJob> lastJobs() const;
    void clear() { events.clear(); }
};

// Subscribes and waits for the first events.
void subscribe(QueueService& service, EventLog& log);

// A pending job of a library book aimed at `output` (an .m4b by default settings).
QueueJob bookJob(const QUuid& book, const QUrl& output, const QString& title = QStringLiteral("Book"));
// A candidate job over the files.
QueueJob candidateJob(const QStringList& files, const QUrl& output);
// A one-chapter build input over `source`.
QueueBuildInput inputFor(const QString& source, qint64 revision = 1);
// The errors.
std::exception_ptr fileError(int code);

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);

// A service over a store in a temporary folder with the fakes, and its events.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<QueueStore> store;
    std::shared_ptr<FakeExport> exporter = std::make_shared<FakeExport>();
    std::shared_ptr<FakeBookSource> books = std::make_shared<FakeBookSource>();
    std::shared_ptr<RecordingScope> scope = std::make_shared<RecordingScope>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::vector<std::tuple<QUuid, qint64, QUrl>> built;
    std::unique_ptr<QueueService> service;
    EventLog log;

    Rig();
    ~Rig();
    // (Re)creates the service over the same store folder.
    void start();
    QString out(const QString& name) const { return dir.filePath(QStringLiteral("out/") + name); }
    QUrl outURL(const QString& name) const { return QUrl::fromLocalFile(out(name)); }
    QueueService::Snapshot state() { return await(service->snapshot()); }
    QueueJob job(const QUuid& id);
    // Lets what was already set going reach the log, in place of a fixed
    // wait: the service's thread works off what was posted to it (a snapshot
    // command waits behind it), then the events it sent here arrive.
    void settle()
    {
        (void)state();
        EXPECT_TRUE(drainPosted());
    }
};

} // namespace queue_test
