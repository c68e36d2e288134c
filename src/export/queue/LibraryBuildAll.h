#pragma once

// "Build All Edited": which library books to queue (those edited since their
// last build, in the library's display order, less the ones that need
// attention, are queued already or cannot reach their sources), and the run
// that hands them to the enqueuer one after the other.

#include "export/queue/QueueEnqueuer.h"
#include "library/LibraryBookSummary.h"
#include "library/LibrarySortOrder.h"
#include "library/SourceReachability.h"
#include "platform/Async.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <vector>

namespace LibraryBuildAll {

struct Selection {
    QList<QUuid> bookIDs;
    int skippedNeedsAttention = 0;
    int skippedUnreachable = 0;
    int skippedQueued = 0;
    bool operator==(const Selection&) const = default;
};

struct Tally {
    int queued = 0;
    int alreadyInFlight = 0;
    int failed = 0;
    bool cancelled = false;
    bool operator==(const Tally&) const = default;
};

// A book without a reachability entry counts as reachable.
Selection selectEditedBooks(const std::vector<LibraryBookSummary>& summaries,
                            const QHash<QUuid, SourceReachability::Status>& reachability, LibrarySortOrder order,
                            const QSet<QUuid>& queued);

// Offers each book in turn with no settings, format or destination of its
// own; a dismissed folder panel ends the run.
using EnqueueOne = std::function<AsyncTask<QueueEnqueuer::EnqueueOutcome>(const QUuid& book)>;
AsyncTask<Tally> enqueueBooks(QList<QUuid> books, EnqueueOne enqueue);
AsyncTask<Tally> enqueueBooks(QList<QUuid> books, QueueEnqueuer& enqueuer);

// The books with a pending or running job, from the controller's badges.
QSet<QUuid> queuedBooks(const QueueController::BookStatus& badges);

} // namespace LibraryBuildAll
