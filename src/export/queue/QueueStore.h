#pragma once

// The build queue on disk: "queue.json" (the job list), "queue.json.corrupt"
// (the last file that could not be read whole) and "jobs/<UUID>/log.txt" (the
// build log of each job), in "Queue" inside the application's data folder.
//
// The file is UTF-8 JSON {"jobs": [...], "schemaVersion": 1}, pretty-printed
// with the keys of every object sorted, dates as seconds since
// 2001-01-01 UTC, URLs as absolute URL text, UUIDs upper-case; every write
// replaces the whole file atomically.
//
// All work runs one call at a time on the store's own thread; every call
// returns a future. The store keeps no cache: each read goes to the file.

#include "model/QueueJob.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

class QueueStore {
public:
    static constexpr qint64 writtenVersion = 1;

    // `baseFolder` absent: "Queue" in the application's data folder. Creates
    // the folder and its "jobs" folder; throws QueueStoreError when it cannot.
    explicit QueueStore(std::optional<QString> baseFolder = std::nullopt);
    QueueStore(const QueueStore&) = delete;
    QueueStore& operator=(const QueueStore&) = delete;

    const QString& baseURL() const { return m_base; }
    const QString& queueFileURL() const { return m_file; }
    // "queue.json.corrupt" beside the queue file.
    QString quarantineURL() const;

    // The jobs in file order: none when there is no file; none (the file set
    // aside as "queue.json.corrupt") when it is not a queue file; the
    // readable jobs when some are not (the original kept as
    // "queue.json.corrupt" before the file is rewritten without them).
    // Fails with QueueStoreError readFailed (the file stays) or
    // unsupportedSchema (a newer version; the file stays).
    QFuture<std::vector<QueueJob>> load();
    // Writes the list as version 1; fails with QueueStoreError writeFailed,
    // leaving the previous file whole.
    QFuture<void> save(std::vector<QueueJob> jobs);
    // Every job left `running` by an earlier process becomes `interrupted`;
    // saves only when one changed. Returns their ids in queue order.
    QFuture<QList<QUuid>> recoverInterrupted();
    // "jobs/<UUID>/log.txt" (its folder created when it can be).
    QFuture<QString> logURL(QUuid job);
    // Removes "jobs/<UUID>" with its content; never fails.
    QFuture<void> deleteJobFolders(QUuid job);

    // The file's bytes for the given jobs (what `save` writes).
    static QByteArray encode(const std::vector<QueueJob>& jobs);
    // The folder of a job's log.
    static QString jobFolderName(const QUuid& job);

private:
    std::vector<QueueJob> loadNow();
    void saveNow(const std::vector<QueueJob>& jobs);
    void quarantineNow();
    // Tells the user (once, on screen) that the list could not be read.
    // `lost`: the titles of the jobs the list still showed.
    void tellUnreadable(const QStringList& lost) const;
    void writeAtomically(const QString& path, const QByteArray& bytes);

    QString m_base;
    QString m_file;
    SerialQueue m_executor;
};
