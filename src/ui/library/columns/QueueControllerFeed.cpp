/*
 * Connects the export queue to the library's feed. Changes in the controller are gathered into
 * whole snapshots that replace the feed's previous one, while cancel requests go back from the
 * feed to the controller. A separate hook lets a caller enqueue a book and learn whether that
 * worked. Controller, feed and enqueuer are held through QPointer, so each may be destroyed first.
 */
#include "ui/library/columns/QueueControllerFeed.h"

#include "export/queue/QueueController.h"
#include "export/queue/QueueEnqueuer.h"
#include "ui/library/columns/LibraryQueueFeed.h"

#include <QPointer>

#include <memory>

namespace QueueControllerFeed {

LibraryQueueSnapshot snapshotOf(const QueueController& controller)
{
    LibraryQueueSnapshot snapshot;
    snapshot.jobs = controller.jobs();
    for (auto it = controller.bookStatus().constBegin(); it != controller.bookStatus().constEnd(); ++it)
        snapshot.bookStatus.insert(it.key(), LibraryBookBadge{it->status, it->progress, it->failureMessage});
    snapshot.justBuilt = controller.justBuilt();
    snapshot.isProcessing = controller.isProcessing();
    snapshot.haltMessage = controller.haltMessage();
    snapshot.lastRunSummary = controller.lastRunSummary();
    snapshot.runSummarySeen = controller.runSummarySeen();
    snapshot.singleExportActive = controller.singleExportActive();
    snapshot.singleExportProgress = controller.singleExportProgress();
    snapshot.runPosition = controller.runPosition();
    snapshot.runTotal = controller.runTotal();
    return snapshot;
}

// Fills the feed before returning, then keeps it current. The connections end with either object.
void follow(LibraryQueueFeed& feed, QueueController& controller)
{
    QPointer<LibraryQueueFeed> target(&feed);
    QPointer<QueueController> source(&controller);
    const auto take = [target, source] {
        if (target && source)
            target->setSnapshot(snapshotOf(*source));
    };
    // Each snapshot copies the queue and redraws the marks of every book of
    // the library: a burst of changes (a job queued changes the list and its
    // book's badge, 200 books queued in a row, a build's progress ticks)
    // reaches the feed as one snapshot on the next turn of the event loop.
    auto pending = std::make_shared<bool>(false);
    // The flag is shared because each connection below stores its own copy of this lambda; a plain
    // captured bool would allow one snapshot per signal.
    auto refresh = [target, pending, take] {
        if (*pending || !target)
            return;
        *pending = true;
        QMetaObject::invokeMethod(
            target.data(),
            [pending, take] {
                *pending = false;
                // The flag is cleared before the snapshot is taken, so a change signalled from
                // here on queues another one.
                take();
            },
            Qt::QueuedConnection);
    };
    for (auto signal : {&QueueController::jobsChanged, &QueueController::bookStatusChanged,
                        &QueueController::isProcessingChanged, &QueueController::haltMessageChanged,
                        &QueueController::lastRunSummaryChanged, &QueueController::runSummarySeenChanged,
                        &QueueController::justBuiltChanged, &QueueController::runBaselineTerminalChanged,
                        &QueueController::singleExportActiveChanged, &QueueController::singleExportProgressChanged})
        QObject::connect(&controller, signal, &feed, refresh);
    QObject::connect(&controller, &QueueController::jobProgressChanged, &feed, refresh);
    feed.setCancelJob([source](const QUuid& jobID) {
        if (source)
            source->cancelJob(jobID);
    });
    take();
}

namespace {

// A free function taking its arguments by value: they live in the coroutine's frame, whereas a
// coroutine lambda's captures would go with the lambda.
AsyncTask<bool> enqueue(QPointer<QueueEnqueuer> target, QUuid book)
{
    if (!target)
        co_return false;
    const auto outcome = co_await target->enqueueBook(book);
    // Any outcome but these two counts as success, including one added to the enum later.
    co_return outcome != QueueEnqueuer::EnqueueOutcome::failed
        && outcome != QueueEnqueuer::EnqueueOutcome::queueUnavailable;
}

} // namespace

std::function<AsyncTask<bool>(QUuid)> enqueueHook(QueueEnqueuer& enqueuer)
{
    QPointer<QueueEnqueuer> target(&enqueuer);
    return [target](QUuid book) { return enqueue(target, book); };
}

} // namespace QueueControllerFeed
