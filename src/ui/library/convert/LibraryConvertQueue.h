#pragma once

#include "model/ExportSettings.h"
#include "platform/Async.h"

#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

// What Convert Library needs of the build queue, as plain functions, so the
// sheet can be wired to the queue's enqueuer and badges.
namespace LibraryConvertQueue {

// How the enqueuer answered one book.
enum class EnqueueOutcome {
    queued,        // a job was added (or the book's earlier job put back)
    alreadyQueued, // nothing added: already on its way or refused by the queue
    cancelled,     // no destination folder could be had
    failed,        // the book could not be read
    queueUnavailable, // the queue could not take the job
};

struct EnqueueRequest {
    QUuid bookID;
    std::optional<ExportSettings> settings;   // the override, when one preset applies to all
    std::optional<OutputFormat> forcedFormat; // when each book keeps its own settings
    std::optional<QUrl> destination;
    bool operator==(const EnqueueRequest&) const = default;
};

using EnqueueBook = std::function<AsyncTask<EnqueueOutcome>(EnqueueRequest request)>;
// The books whose queue badge is pending or running.
using QueuedBookIDs = std::function<QSet<QUuid>()>;
// Lets the user choose the folder the jobs write into; none when dismissed.
using ChooseDestination = std::function<std::optional<QUrl>(QWidget* parent)>;

} // namespace LibraryConvertQueue
