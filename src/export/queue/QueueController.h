#pragma once

// The GUI-thread face of the build queue: a published copy of the service's
// job list, one badge per library book, where the running build stands in the
// current run, the books built a moment ago, and the user's commands (start,
// resume, retry, reorder, remove, cancel, clear). It also posts the queue's
// desktop notifications and plays the export completion sound when a run ends.
//
// Every command returns at once: it changes the controller's own fields, then
// a GUI-thread task awaits the service; the service's errors are dropped and
// the result arrives as the next `stateChanged`. Each field announces a
// coming change with `aboutToChange` and the change itself with its own signal.

#include "export/queue/QueueService.h"
#include "model/QueueJob.h"
#include "platform/Async.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DelayClock;
class DesktopNotifier;

class QueueController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool runSummarySeen READ runSummarySeen WRITE setRunSummarySeen NOTIFY runSummarySeenChanged)
    Q_PROPERTY(bool singleExportActive READ singleExportActive WRITE setSingleExportActive NOTIFY singleExportActiveChanged)
    Q_PROPERTY(qint64 runBaselineTerminal READ runBaselineTerminal NOTIFY runBaselineTerminalChanged)
    Q_PROPERTY(qint64 runPosition READ runPosition NOTIFY jobsChanged)
    Q_PROPERTY(qint64 runTotal READ runTotal NOTIFY jobsChanged)
    Q_PROPERTY(bool hasPendingJobs READ hasPendingJobs NOTIFY jobsChanged)
    Q_PROPERTY(bool hasInterruptedJobs READ hasInterruptedJobs NOTIFY jobsChanged)

public:
    // The queue's badge for one library book.
    struct BookBadge {
        QueueJobStatus status = QueueJobStatus::pending; // pending, running, failed or interrupted
        double progress = 0;
        std::optional<QString> failureMessage; // failed and interrupted: the newest failed attempt's message
        bool operator==(const BookBadge&) const = default;
    };
    using BookStatus = QHash<QUuid, BookBadge>;

    // What the controller uses besides the service; every empty slot has a standard.
    struct Options {
        // Desktop notifications; none: nothing is posted.
        std::shared_ptr<DesktopNotifier> notifier;
        // The 1.75 s of a just-built mark; none: a timer clock.
        std::shared_ptr<DelayClock> clock;
        // Where "[Queue] …" lines go (the whole line); empty: the system log.
        std::function<void(const QString& line)> log;
        // Preparing the export completion sound at a run's start and playing it
        // at its end; empty: the shared settings service.
        std::function<void()> preloadCompletionSound;
        std::function<void()> playCompletionSound;
    };

    static constexpr int justBuiltMilliseconds = 1750;

    QueueController(std::shared_ptr<QueueService> service, Options options, QObject* parent = nullptr);
    explicit QueueController(std::shared_ptr<QueueService> service, QObject* parent = nullptr);
    ~QueueController() override;

    // Once at launch: loads the queue (jobs left running become interrupted),
    // subscribes to the service's events, asks for notification permission and
    // posts the interrupted-builds notice. Returns the interrupted jobs' ids.
    AsyncTask<QList<QUuid>> bootstrap();

    // ---- Published state
    const std::vector<QueueJob>& jobs() const { return m_jobs; }
    const BookStatus& bookStatus() const { return m_bookStatus; }
    std::optional<BookBadge> badge(const QUuid& book) const;
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString>& haltMessage() const { return m_haltMessage; }
    const std::optional<QueueRunSummary>& lastRunSummary() const { return m_lastRunSummary; }
    bool runSummarySeen() const { return m_runSummarySeen; }
    void setRunSummarySeen(bool seen);
    const QSet<QUuid>& justBuilt() const { return m_justBuilt; }
    qint64 runBaselineTerminal() const { return m_runBaselineTerminal; }
    // Written by the export window while it builds one book outside the queue.
    bool singleExportActive() const { return m_singleExportActive; }
    void setSingleExportActive(bool active);
    const std::optional<double>& singleExportProgress() const { return m_singleExportProgress; }
    void setSingleExportProgress(std::optional<double> fraction);
    // Fixed for the controller's life; the enqueuer hands new jobs to it.
    QueueService& service() const { return *m_service; }
    const std::shared_ptr<QueueService>& sharedService() const { return m_service; }

    // ---- Derived
    bool isBookBuilding(const std::optional<QUuid>& book) const;
    // 1-based position of the running build in the current run, 1 … max(1, runTotal).
    qint64 runPosition() const;
    // Jobs in the current run: jobs minus the baseline, not below 0.
    qint64 runTotal() const;
    bool hasPendingJobs() const;
    bool hasInterruptedJobs() const;
    // The first running job, when one runs.
    std::optional<QueueJob> runningJob() const;
    // The number of pending jobs and the first running job's title (the quit check).
    int pendingCount() const;

    // ---- Commands
    void start();
    void resumeInterrupted();
    void retryAllFailed();
    void retryJob(const QUuid& id);
    void moveJob(const QUuid& id, bool up);
    // The jobs at `positions` land before the job that stood at `offset` (the
    // number of jobs appends them).
    void moveJobs(const QList<int>& positions, int offset);
    // The three return the task that awaits the service; callers may drop it.
    AsyncTask<> removeJob(const QUuid& id);
    AsyncTask<> cancelJob(const QUuid& id);
    AsyncTask<> clearFinished();
    void markJustBuilt(const QUuid& book);

    // ---- Steps, public for their tests
    void handleEvent(const QueueServiceEvent& event);
    static BookStatus makeBadges(const std::vector<QueueJob>& jobs);
    // The list reordering of `moveJobs`.
    static std::vector<QueueJob> moved(const std::vector<QueueJob>& jobs, const QList<int>& positions, int offset);
    void postNotification(const QString& title, const QString& body);
    void postRunSummary(const QueueRunSummary& summary);

signals:
    // Before any published field changes (once per assignment).
    void aboutToChange();
    void jobsChanged();
    // One job's progress or phase changed in place.
    void jobProgressChanged(const QUuid& job);
    void bookStatusChanged();
    void isProcessingChanged();
    void haltMessageChanged();
    void lastRunSummaryChanged();
    void runSummarySeenChanged();
    void justBuiltChanged();
    void runBaselineTerminalChanged();
    void singleExportActiveChanged();
    void singleExportProgressChanged();

private:
    void logLine(const QString& line) const;
    void setJobs(std::vector<QueueJob> jobs);
    void setBookStatus(BookStatus status);
    void setProcessing(bool processing);
    void setHaltMessage(std::optional<QString> message);
    void setLastRunSummary(std::optional<QueueRunSummary> summary);
    void setRunBaseline(qint64 baseline);
    void markNewlyBuilt(const std::vector<QueueJob>& newJobs);
    void removeJustBuilt(const QUuid& book);
    AsyncTask<> runTask();
    AsyncTask<> retryTask(QList<QUuid> ids, bool logResume, bool startAfter);
    AsyncTask<> moveTask(QList<int> positions, int offset);
    AsyncTask<> subscribeTask();

    std::shared_ptr<QueueService> m_service;
    Options m_options;
    std::shared_ptr<DelayClock> m_clock;

    std::vector<QueueJob> m_jobs;
    BookStatus m_bookStatus;
    bool m_isProcessing = false;
    std::optional<QString> m_haltMessage;
    std::optional<QueueRunSummary> m_lastRunSummary;
    bool m_runSummarySeen = false;
    QSet<QUuid> m_justBuilt;
    qint64 m_runBaselineTerminal = 0;
    bool m_singleExportActive = false;
    std::optional<double> m_singleExportProgress;
    std::optional<QUuid> m_subscription;
};
