/*
 * Takes a library book back to what its source files give, in one coroutine that reaches the
 * application only through the callbacks of RevertServices. revertToImport() first makes the book
 * the current one, then looks for reasons to refuse, asks the user, checks the queue once more and
 * awaits the revert itself. Whatever goes wrong is expressed as a RevertOutcome, so that
 * revertFailureTexts() can word it in one place. RevertServices::of() binds the callbacks to the
 * coordinator and the queue without keeping either alive.
 */
#include "ui/library/flows/LibraryRevertToImport.h"
#include "ui/library/flows/QueuedEditGuard.h"

#include "export/queue/QueueController.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"

#include <QPointer>

namespace LibraryBookActions {

namespace revert_flow {

// One flag for the whole process, whichever book is being reverted. It has no lock and is not
// atomic, so reverts and isReverting() belong on the same thread.
bool reverting = false;

// Set for as long as one revert runs; cleared however the run ends.
class RevertingFlag {
public:
    RevertingFlag() { reverting = true; }
    ~RevertingFlag() { reverting = false; }
    // A copy would clear the flag in its destructor while the first holder is still running.
    RevertingFlag(const RevertingFlag&) = delete;
    RevertingFlag& operator=(const RevertingFlag&) = delete;
};

// Pairs the refused kind with its reason; revertFailureTexts() reads the blocker for this kind
// only.
RevertOutcome refused(RevertRefusal why)
{
    RevertOutcome outcome = RevertOutcome::of(RevertOutcome::Kind::refused);
    outcome.blocker = why;
    return outcome;
}

// Without the callback the book counts as not queued, so services without a queue do not block a
// revert.
bool queuedOrBuilding(const RevertServices& services, const QUuid& book)
{
    return services.isQueuedOrBuilding && services.isQueuedOrBuilding(book);
}

void showFailure(const RevertOutcome& outcome)
{
    // The alert receives a function that builds the texts, and the function holds its own copy of
    // the outcome.
    LibraryFlowAlert::show([outcome] { return revertFailureTexts(outcome); });
}

bool confirm(const std::optional<QString>& title, int sourceCount)
{
    return LibraryFlowAlert::ask([title, sourceCount] { return revertConfirmationTexts(title, sourceCount); }).first;
}

// Starts the removal of every failed, cancelled or interrupted job of the book.
void removeUnsuccessfulJobs(const RevertServices& services, const QUuid& book)
{
    if (!services.jobs || !services.removeJob)
        return;
    // The ids are collected before the first removal, so that removing a job cannot disturb the
    // list being walked.
    QList<QUuid> doomed;
    for (const QueueJob& job : services.jobs()) {
        const QueueJobOrigin::Book* origin = job.origin.bookCase();
        // Jobs without a library book, and jobs of other books, are left alone.
        if (!origin || origin->id != book)
            continue;
        // Jobs in any other state stay in the queue.
        if (job.status == QueueJobStatus::failed || job.status == QueueJobStatus::cancelled
            || job.status == QueueJobStatus::interrupted)
            doomed.append(job.id);
    }
    for (const QUuid& id : doomed)
        services.removeJob(id);
}

} // namespace revert_flow

// True from the start of a run until its coroutine ends, so also while the question is open or the
// coordinator is working.
bool isReverting()
{
    return revert_flow::reverting;
}

LibraryFlowAlert::Question revertConfirmationTexts(const std::optional<QString>& title, int sourceCount)
{
    LibraryFlowAlert::Question q;
    q.warning = true;
    q.message = ImportTexts::fill(Localization::text("library.revert.confirm.title", "Revert “%@” to how it was imported?"),
                                  {QueuedEditGuard::displayTitle(title)});
    // The count serves twice: it selects the singular or plural sentence and fills the number in.
    // One source gives "its 1 source file", three give "its 3 source files".
    q.informative = ImportTexts::fill(
        Localization::plural("library.revert.confirm.body", sourceCount,
                             "Your chapters, titles and other edits to this book are discarded, and it is read again "
                             "from its %d source file. The audio files themselves are not changed. This can’t be "
                             "undone.",
                             "Your chapters, titles and other edits to this book are discarded, and it is read again "
                             "from its %d source files. The audio files themselves are not changed. This can’t be "
                             "undone."),
        {Localization::number(sourceCount)});
    q.firstButton = Localization::text("library.revert.confirm.action", "Revert");
    q.secondButton = LibraryFlowAlert::cancelTitle();
    q.returnCancels = true;
    return q;
}

// The title is the same for every failure; only the body depends on the kind and, for a refusal,
// on the blocker.
LibraryFlowAlert::Texts revertFailureTexts(const RevertOutcome& outcome)
{
    using Kind = RevertOutcome::Kind;
    QString body;
    switch (outcome.kind) {
    case Kind::refused:
        // A refusal that carries no blocker is worded as an unreadable library record.
        switch (outcome.blocker.value_or(RevertRefusal::attention)) {
        case RevertRefusal::noSources:
            body = Localization::text("library.revert.error.noSources",
                                      "This book’s audio files are no longer on disk, so there is nothing to read it "
                                      "back from.");
            break;
        case RevertRefusal::unavailable:
            body = Localization::text("library.revert.error.unavailable",
                                      "This book’s audio files can’t be reached right now. Reconnect the drive and "
                                      "try again.");
            break;
        case RevertRefusal::attention:
            body = Localization::text("library.revert.error.attention", "This book’s library record couldn’t be read.");
            break;
        case RevertRefusal::sidecar:
            body = Localization::text("library.revert.error.sidecar",
                                      "This book’s chapter layout can’t be rebuilt from its audio files alone — it "
                                      "came from a companion file that couldn’t be found again, or from joining "
                                      "chapters. Nothing was changed.");
            break;
        case RevertRefusal::queued:
            body = Localization::text("library.revert.error.queued",
                                      "This book is waiting to be built. Remove it from the queue first.");
            break;
        }
        break;
    case Kind::partiallyUnreadable:
        // The marks are numbered so that a translation may put the total first. With 2 of 5 files
        // unreadable, %1$d stands for 2 and %2$d for 5.
        body = ImportTexts::fill(
            Localization::text("library.revert.error.partiallyUnreadable",
                               "%1$d of this book’s %2$d source files couldn’t be read, so nothing was changed. "
                               "Reverting would have dropped their chapters from the book."),
            {QString::number(outcome.unreadableCount), QString::number(outcome.totalCount)});
        break;
    case Kind::notActive:
        body = Localization::text("library.revert.error.notActive",
                                  "The book changed while this was starting. Try again.");
        break;
    case Kind::busy:
        body = Localization::text("library.revert.error.busy",
                                  "Tolvane is busy with another library operation. Try again in a moment.");
        break;
    case Kind::busyImporting:
        body = Localization::text("library.revert.error.busyImporting",
                                  "Files are still being imported into this book. Wait for the import to finish and "
                                  "try again.");
        break;
    case Kind::busyExporting:
        body = Localization::text("library.revert.error.busyExporting",
                                  "This book is being built right now. Wait for the build to finish and try again.");
        break;
    case Kind::unreadable:
        body = Localization::text("library.revert.error.unreadable",
                                  "None of this book’s source files could be read, so nothing was changed.");
        break;
    case Kind::repairCopy:
        body = Localization::text("library.revert.error.repairCopy",
                                  "A source file could be read only through a temporary repaired copy, so nothing "
                                  "was changed. Re-import the book to repair it properly.");
        break;
    case Kind::saveFailed:
        body = Localization::text("library.revert.error.saveFailed",
                                  "The reverted book couldn’t be saved, so the book was left as it was. Note that "
                                  "its undo history had to be cleared.");
        break;
    // Neither is a failure, so the body stays empty; revertToImport() does not show an alert for
    // them.
    case Kind::reverted:
    case Kind::cancelled:
        break;
    }
    LibraryFlowAlert::Texts texts;
    texts.message = Localization::text("library.revert.failed.title", "Couldn’t revert this book");
    texts.informative = body;
    return texts;
}

// The parameters are taken by value because they must outlive the caller's own objects while the
// coroutine is suspended. Once currentBookID is set, switchTo, currentSourceURLs and revert are
// called without a test, so they have to be set along with it.
AsyncTask<> revertToImport(RevertServices services, QUuid bookID, std::optional<QString> title)
{
    using Kind = RevertOutcome::Kind;
    using SwitchKind = ActiveBookCoordinator::SwitchResult::Kind;
    // Nothing is awaited between this test and the flag below, so two runs cannot both get past
    // it. A second run ends silently, without an alert.
    if (!services.currentBookID || revert_flow::reverting)
        co_return;
    // Lives in the coroutine's frame, so each co_return below clears the flag, and so does an
    // exception.
    const revert_flow::RevertingFlag flag;

    if (services.currentBookID() != bookID) {
        const ActiveBookCoordinator::SwitchResult switched = co_await services.switchTo(bookID);
        switch (switched.kind) {
        // The three reasons share the general busy text here, since what holds up the switch may
        // concern a different book than the one to revert.
        case SwitchKind::busy:
        case SwitchKind::busyImporting:
        case SwitchKind::busyExporting:
            revert_flow::showFailure(RevertOutcome::of(Kind::busy));
            co_return;
        // A book that cannot be loaded is reported like one whose record needs attention.
        case SwitchKind::loadFailed:
            revert_flow::showFailure(revert_flow::refused(RevertRefusal::attention));
            co_return;
        case SwitchKind::switched:
        case SwitchKind::alreadyActive:
            break;
        }
    }
    // Asked again after the await, because another book may have become current meanwhile.
    // currentSourceURLs() takes no id and would then return the files of that other book.
    if (services.currentBookID() != bookID) {
        revert_flow::showFailure(RevertOutcome::of(Kind::notActive));
        co_return;
    }

    const QList<QUrl> sources = services.currentSourceURLs();
    // An optional callback that is not set counts as "no objection".
    const bool unavailable = services.isUnavailable && services.isUnavailable(bookID);
    const bool attention = services.needsAttention && services.needsAttention(bookID);
    const bool queued = revert_flow::queuedOrBuilding(services, bookID);
    std::optional<RevertRefusal> refusal;
    // The first reason that applies is the one shown. A book that is both offline and queued is
    // refused as unavailable, and the queue is mentioned only when the user tries again with the
    // drive connected.
    if (attention)
        refusal = RevertRefusal::attention;
    else if (sources.isEmpty())
        refusal = RevertRefusal::noSources;
    else if (unavailable)
        refusal = RevertRefusal::unavailable;
    else if (queued)
        refusal = RevertRefusal::queued;
    if (refusal) {
        revert_flow::showFailure(revert_flow::refused(*refusal));
        co_return;
    }

    // Up to this point nothing of the book's content has been discarded; declining ends the run
    // without a message.
    if (!revert_flow::confirm(title, int(sources.size())))
        co_return;
    // The book may have been queued while the question was open.
    if (revert_flow::queuedOrBuilding(services, bookID)) {
        revert_flow::showFailure(revert_flow::refused(RevertRefusal::queued));
        co_return;
    }

    const RevertOutcome outcome = co_await services.revert(bookID);
    // A cancelled revert is passed over in silence, while every kind not named here is shown as a
    // failure.
    switch (outcome.kind) {
    case Kind::reverted:
        // Done only after success: the leftover jobs belong to the discarded state of the book,
        // whereas after a failure they remain as they were.
        revert_flow::removeUnsuccessfulJobs(services, bookID);
        break;
    case Kind::cancelled:
        break;
    default:
        revert_flow::showFailure(outcome);
        break;
    }
}

namespace revert_flow {

// A function of its own rather than a coroutine lambda: its parameters are copied into the
// coroutine's frame, while a lambda's captures would vanish with the lambda if it were destroyed
// during the wait.
AsyncTask<ActiveBookCoordinator::SwitchResult> switchOver(QPointer<ActiveBookCoordinator> coordinator, QUuid book)
{
    // With the coordinator gone the switch counts as failed, which the flow reports as an
    // unreadable record.
    if (!coordinator)
        co_return ActiveBookCoordinator::SwitchResult::of(ActiveBookCoordinator::SwitchResult::Kind::loadFailed);
    co_return co_await coordinator->switchTo(book);
}

AsyncTask<RevertOutcome> revertOver(QPointer<ActiveBookCoordinator> coordinator, QUuid book)
{
    // Covers a coordinator that went away while the question was open; the user is told that the
    // book changed and to try again.
    if (!coordinator)
        co_return RevertOutcome::of(RevertOutcome::Kind::notActive);
    co_return co_await coordinator->revertToImport(book, false);
}

} // namespace revert_flow

// The callbacks remain callable after the coordinator or the queue is gone; each then returns an
// empty or negative answer.
RevertServices RevertServices::of(ActiveBookCoordinator* coordinator, std::shared_ptr<QueueController> queue)
{
    RevertServices services;
    // The empty services have no currentBookID, so revertToImport() returns at once.
    if (!coordinator)
        return services;
    const QPointer<ActiveBookCoordinator> held(coordinator);
    services.currentBookID = [held]() -> std::optional<QUuid> {
        // An empty id differs from every book, so the flow then tries to switch and ends with the
        // failure from switchOver().
        return held ? held->currentBookID() : std::nullopt;
    };
    services.switchTo = [held](QUuid book) { return revert_flow::switchOver(held, book); };
    services.currentSourceURLs = [held] { return held ? held->currentSourceURLs() : QList<QUrl>(); };
    services.isUnavailable = [held](const QUuid& book) {
        if (!held)
            return false;
        // A book the store has no status for is taken as reachable, so an unfinished check does
        // not block the revert. Missing and offline are treated alike.
        const auto status = held->store().reachability().value(book, LibraryStore::Status::reachable);
        return status == LibraryStore::Status::missing || status == LibraryStore::Status::offline;
    };
    services.needsAttention = [held](const QUuid& book) {
        if (!held)
            return false;
        for (const LibraryBookSummary& summary : held->store().summaries())
            if (summary.id == book)
                return summary.needsAttention;
        // A book without a summary is not held back.
        return false;
    };
    services.revert = [held](QUuid book) { return revert_flow::revertOver(held, book); };
    // The three queue callbacks stay empty: no book counts as queued, and removeUnsuccessfulJobs()
    // returns without doing anything.
    if (!queue)
        return services;
    // Weak, because the services are copied into a running coroutine and must not prolong the
    // queue's life. Each callback locks it just for the length of its call.
    const std::weak_ptr<QueueController> weak = queue;
    services.isQueuedOrBuilding = [weak](const QUuid& book) {
        const auto q = weak.lock();
        if (!q)
            return false;
        const auto badge = q->bookStatus().constFind(book);
        // Only waiting or running work blocks a revert; a badge left by a failed job does not, and
        // that job is removed after success.
        return badge != q->bookStatus().constEnd()
            && (badge->status == QueueJobStatus::pending || badge->status == QueueJobStatus::running);
    };
    services.jobs = [weak] {
        const auto q = weak.lock();
        return q ? q->jobs() : std::vector<QueueJob>();
    };
    services.removeJob = [weak](const QUuid& job) {
        if (const auto q = weak.lock())
            q->removeJob(job);
    };
    return services;
}

} // namespace LibraryBookActions
