/*
 * Picks the edited books of the library that can be built now, and puts a list of books into the
 * queue one after another. Selection counts what it leaves out by reason, and enqueueing tallies
 * the outcomes, so a caller can report both. The set from queuedBooks() has the form that
 * selectEditedBooks() takes to leave out books already in the queue.
 */
#include "export/queue/LibraryBuildAll.h"

LibraryBuildAll::Selection LibraryBuildAll::selectEditedBooks(
    const std::vector<LibraryBookSummary>& summaries, const QHash<QUuid, SourceReachability::Status>& reachability,
    LibrarySortOrder order, const QSet<QUuid>& queued)
{
    Selection selection;
    // Only the edited books are put in order: a stable sort of them keeps the
    // order they have in the whole sorted list.
    std::vector<LibraryBookSummary> edited;
    for (const LibraryBookSummary& summary : summaries)
        if (summary.isEditedSinceBuild())
            edited.push_back(summary);
    for (const LibraryBookSummary& summary : LibrarySortOrders::sorted(order, std::move(edited))) {
        const auto status = reachability.constFind(summary.id);
        // The order of the tests decides the count: a book that needs attention and is also queued
        // adds one to skippedNeedsAttention only. A book with no reachability entry is selected,
        // since only a known bad status excludes it.
        if (summary.needsAttention)
            ++selection.skippedNeedsAttention;
        else if (queued.contains(summary.id))
            ++selection.skippedQueued;
        else if (status != reachability.constEnd() && *status != SourceReachability::Status::reachable)
            ++selection.skippedUnreachable;
        else
            selection.bookIDs << summary.id;
    }
    return selection;
}

// The parameters are taken by value because the coroutine outlives the call: references could
// dangle once it suspends. Each book is awaited before the next starts, which keeps the list's
// order.
AsyncTask<LibraryBuildAll::Tally> LibraryBuildAll::enqueueBooks(QList<QUuid> books, EnqueueOne enqueue)
{
    Tally tally;
    for (const QUuid& book : books) {
        const QueueEnqueuer::EnqueueOutcome outcome = co_await enqueue(book);
        switch (outcome) {
        case QueueEnqueuer::EnqueueOutcome::queued:
            ++tally.queued;
            break;
        case QueueEnqueuer::EnqueueOutcome::alreadyQueued:
            ++tally.alreadyInFlight;
            break;
        case QueueEnqueuer::EnqueueOutcome::failed:
        case QueueEnqueuer::EnqueueOutcome::queueUnavailable:
            ++tally.failed;
            break;
        // Cancelling ends the run, whereas a failure only counts. With outcomes queued, failed,
        // cancelled for the first three of five books, the tally is one queued, one failed and
        // cancelled set; the last two are never tried.
        case QueueEnqueuer::EnqueueOutcome::cancelled:
            tally.cancelled = true;
            co_return tally;
        }
    }
    co_return tally;
}

namespace library_build_all_detail {

LibraryBuildAll::EnqueueOne through(QueueEnqueuer& enqueuer)
{
    // Captures the enqueuer by reference, so it must stay alive until the task has finished.
    return [&enqueuer](const QUuid& book) { return enqueuer.enqueueBook(book); };
}

} // namespace library_build_all_detail

AsyncTask<LibraryBuildAll::Tally> LibraryBuildAll::enqueueBooks(QList<QUuid> books, QueueEnqueuer& enqueuer)
{
    return enqueueBooks(std::move(books), library_build_all_detail::through(enqueuer));
}

QSet<QUuid> LibraryBuildAll::queuedBooks(const QueueController::BookStatus& badges)
{
    // Only waiting and running jobs count; a book whose job has any other status can be selected
    // again.
    QSet<QUuid> books;
    for (auto it = badges.begin(); it != badges.end(); ++it)
        if (it->status == QueueJobStatus::pending || it->status == QueueJobStatus::running)
            books.insert(it.key());
    return books;
}
