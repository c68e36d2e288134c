#pragma once

// Turns a library book into a build-queue job: settles whether a new job is
// needed at all (an enqueue of the same book under way is not repeated; a
// failed, cancelled or interrupted job is retried instead), the settings, the
// destination folder (the export save location, else the queue output folder,
// else a folder the user picks once) with a free output name in it, and what
// the queue shows for the job. GUI thread only.

#include "export/queue/QueueController.h"
#include "model/BookMetadata.h"
#include "model/ExportSettings.h"
#include "platform/Async.h"

#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class LibraryPersistence;
class QSettings;
class QueueSecurityScope;

class QueueEnqueuer : public QObject {
public:
    enum class EnqueueOutcome {
        queued,        // a new job was added, or the book's earlier job went back to pending
        alreadyQueued, // nothing added: the book is being added already, or is in the queue
        cancelled,     // no destination folder: the user dismissed the folder panel
        failed,        // the book could not be read (no open library book)
        queueUnavailable, // the queue could not take the job (its file cannot be written)
    };

    struct Parts {
        QueueController* queue = nullptr;
        std::shared_ptr<LibraryPersistence> persistence;
        // Where the book's library thumbnail lies; empty or none: no cover in the job.
        std::function<std::optional<QUrl>(const QUuid& book)> thumbURL;
        // The book open in the main window and the save of its pending edits;
        // empty: no book is open.
        std::function<std::optional<QUuid>()> openBookID;
        std::function<AsyncTask<>()> flushOpenBook;
        // The folder panel (modal); empty: no folder is chosen.
        std::function<std::optional<QUrl>()> chooseDestinationFolder;
        // The stored folders; empty: the shared settings service.
        std::function<std::optional<QUrl>()> exportSaveLocation;
        std::function<std::optional<QUrl>()> queueOutputFolder;
        std::function<void(const QUrl& folder)> saveQueueOutputFolder;
        // "exportFilenameFormat" and the new-book default settings; none: the
        // shared settings service's store.
        QSettings* preferences = nullptr;
        // Access to the destination folder; none: the standard one.
        std::shared_ptr<QueueSecurityScope> securityScope;
        // Where "[Queue] …" lines go; empty: the system log.
        std::function<void(const QString& line)> log;
    };

    explicit QueueEnqueuer(Parts parts, QObject* parent = nullptr);

    // Queues a library book. With `settings` the job carries exactly those and
    // they win over the book's own; with a forced format only the output format
    // changes. Either one replaces the book's failed, cancelled or interrupted
    // job by a new one, once the queue has taken the new one.
    AsyncTask<EnqueueOutcome> enqueueBook(QUuid book, std::optional<ExportSettings> settings = std::nullopt,
                                          std::optional<OutputFormat> forcedFormat = std::nullopt,
                                          std::optional<QUrl> destination = std::nullopt);
    // Queues the book open in the main window with what the export window shows.
    AsyncTask<EnqueueOutcome> enqueueActiveBook(ExportSettings settings, BookMetadata metadata);

    // The books whose enqueue has begun and not returned yet.
    const QSet<QUuid>& inflightBookIDs() const { return m_inflight; }

private:
    struct Destination {
        QUrl url;
        bool scoped = false;
    };
    AsyncTask<EnqueueOutcome> enqueueBookSteps(QUuid book, std::optional<ExportSettings> settings,
                                               std::optional<OutputFormat> forcedFormat, std::optional<QUrl> destination);
    AsyncTask<EnqueueOutcome> enqueueActiveBookSteps(QUuid book, ExportSettings settings, BookMetadata metadata);
    bool retryExistingJob(const QUuid& book);
    std::optional<QUuid> replaceableJob(const QUuid& book) const;
    AsyncTask<EnqueueOutcome> makeAndEnqueueJob(QUuid book, BookMetadata metadata, ExportSettings settings,
                                                bool overrides, std::optional<OutputFormat> forcedFormat,
                                                std::optional<QUrl> destination, QSet<QString> protectedPaths,
                                                std::optional<QUuid> replaced);
    std::optional<Destination> resolveDestination();
    QSettings& preferences() const;
    QueueSecurityScope& scope() const;
    void logLine(const QString& line) const;

    Parts m_parts;
    std::shared_ptr<QueueSecurityScope> m_scope;
    QSet<QUuid> m_inflight;
};
