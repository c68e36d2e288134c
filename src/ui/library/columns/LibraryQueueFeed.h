#pragma once
// What the library's columns read of the build queue, as plain values: the
// job list, one badge per library book, the books built a moment ago and the
// state of the current run. The queue controller's owner keeps the feed up to
// date (`setSnapshot`); the columns redraw on `changed` and ask for a job to
// be cancelled through `cancelJob`.

#include "export/queue/QueueService.h"
#include "model/QueueJob.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// The queue's badge for one library book: the status of the job that stands
// for the book (pending, running, failed or interrupted), its progress and,
// for a failed job, the message of its last failed attempt.
struct LibraryBookBadge {
    QueueJobStatus status = QueueJobStatus::pending;
    double progress = 0;
    std::optional<QString> failureMessage;
    bool operator==(const LibraryBookBadge& other) const = default;
};

struct LibraryQueueSnapshot {
    std::vector<QueueJob> jobs;
    QHash<QUuid, LibraryBookBadge> bookStatus;
    QSet<QUuid> justBuilt;
    bool isProcessing = false;
    std::optional<QString> haltMessage;
    std::optional<QueueRunSummary> lastRunSummary;
    bool runSummarySeen = false;
    bool singleExportActive = false;
    std::optional<double> singleExportProgress;
    qint64 runPosition = 0;
    qint64 runTotal = 0;

    std::optional<LibraryBookBadge> badge(const QUuid& book) const
    {
        auto it = bookStatus.constFind(book);
        if (it == bookStatus.constEnd())
            return std::nullopt;
        return *it;
    }
    // The badge's status is pending or running.
    bool isQueuedOrBuilding(const QUuid& book) const
    {
        auto b = badge(book);
        return b && (b->status == QueueJobStatus::pending || b->status == QueueJobStatus::running);
    }
};

class LibraryQueueFeed : public QObject {
    Q_OBJECT
public:
    explicit LibraryQueueFeed(QObject* parent = nullptr) : QObject(parent) { }

    const LibraryQueueSnapshot& snapshot() const { return m_snapshot; }
    void setSnapshot(LibraryQueueSnapshot snapshot)
    {
        m_snapshot = std::move(snapshot);
        emit changed();
    }

    // Asks the queue to cancel one job; returns at once.
    void cancelJob(const QUuid& jobID)
    {
        if (m_cancel)
            m_cancel(jobID);
    }
    void setCancelJob(std::function<void(const QUuid&)> cancel) { m_cancel = std::move(cancel); }

signals:
    void changed();

private:
    LibraryQueueSnapshot m_snapshot;
    std::function<void(const QUuid&)> m_cancel;
};
