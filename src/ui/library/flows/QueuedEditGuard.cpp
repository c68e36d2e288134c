/*
 * Decides from a book's queue badge whether an edit may go ahead, and asks or tells the user when
 * it may not go ahead silently. blocksEdit is the entry point: it looks up the badge, shows one of
 * the two alerts, and removes the waiting job before it lets the caller continue. isQueued makes
 * the same lookup without any alert, so a caller can put its own question first and then pass
 * alreadyConfirmed. With the library off, no book id or no queue, both answer false and the edit
 * is free.
 */
#include "ui/library/flows/QueuedEditGuard.h"

#include "export/queue/QueueController.h"
#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"
#include "ui/library/LibraryFlowAlert.h"

#include <QSettings>

namespace QueuedEditGuard {

namespace {

// A missing key reads as false, so the guard stays out of the way until the library has been
// switched on.
bool libraryEnabled(const Environment& environment)
{
    const QString key = QStringLiteral("library.enabled");
    if (environment.settings)
        return environment.settings->value(key, false).toBool();
    return QSettings().value(key, false).toBool();
}

// The first waiting job of the book goes; the edit does not wait for it.
void removeWaitingJob(QueueController& queue, const QUuid& bookID)
{
    // Leaving right after the removal takes out one job at most, and the loop never steps on
    // through a list that removeJob may have changed.
    for (const QueueJob& job : queue.jobs()) {
        const QueueJobOrigin::Book* book = job.origin.bookCase();
        // bookCase is null for a job that did not come from a library book. A running job of the
        // same book does not match and stays.
        if (job.status == QueueJobStatus::pending && book && book->id == bookID) {
            queue.removeJob(job.id);
            return;
        }
    }
}

} // namespace

QString displayTitle(const std::optional<QString>& title)
{
    // An empty title is treated like a missing one, so the alerts never show a bare pair of
    // quotation marks.
    if (title && !title->isEmpty())
        return *title;
    return Localization::text("library.sidebar.untitled", "Untitled Book");
}

bool isQueued(const Environment& environment, const std::optional<QUuid>& bookID)
{
    if (!libraryEnabled(environment) || !bookID || !environment.queue)
        return false;
    const std::optional<QueueController::BookBadge> badge = environment.queue->badge(*bookID);
    return badge && badge->status == QueueJobStatus::pending;
}

bool blocksEdit(const Environment& environment, const std::optional<QUuid>& bookID,
                const std::optional<QString>& title, bool alreadyConfirmed)
{
    if (!libraryEnabled(environment) || !bookID || !environment.queue)
        return false;
    // Held for the whole call: the offer is modal.
    const std::shared_ptr<QueueController> queue = environment.queue;
    const std::optional<QueueController::BookBadge> badge = queue->badge(*bookID);
    if (!badge)
        return false;
    // Only these two states matter to an edit; with a badge in any other state the edit goes
    // ahead.
    switch (badge->status) {
    case QueueJobStatus::running:
        showBuildingRefusal(displayTitle(title));
        return true;
    case QueueJobStatus::pending:
        // The offer is skipped when the caller has already asked. Declining it blocks the edit and
        // leaves the job in the queue.
        if (!alreadyConfirmed && !offerDequeue(displayTitle(title)))
            return true;
        removeWaitingJob(*queue, *bookID);
        return false;
    default:
        return false;
    }
}

void showBuildingRefusal(const QString& displayTitle)
{
    // The texts are made inside the callback, with the title captured by value, so every call
    // reads them in the language current at that moment.
    LibraryFlowAlert::show([displayTitle] {
        LibraryFlowAlert::Texts texts;
        texts.message = ImportTexts::fill(
            Localization::text("library.queuedEdit.building.title", "\u201C%@\u201D is being built right now"),
            {displayTitle});
        texts.informative = Localization::text(
            "library.queuedEdit.building.message",
            "Nothing was added. Tolvane is reading this book\u2019s files to build it. Wait for the build to finish, "
            "or stop it in the Build Queue window, then add the files.");
        return texts;
    });
}

bool offerDequeue(const QString& displayTitle)
{
    const LibraryFlowAlert::Answer answer = LibraryFlowAlert::ask([displayTitle] {
        LibraryFlowAlert::Question question;
        question.message = ImportTexts::fill(
            Localization::text("library.queuedEdit.offer.title", "\u201C%@\u201D is waiting to be built"), {displayTitle});
        question.informative = Localization::text(
            "library.queuedEdit.offer.message",
            "Adding files would change what the queued build produces. Tolvane can take this book out of the queue "
            "so you can edit it \u2014 the files already in the book are untouched, and you can queue it again when "
            "you\u2019re done.");
        question.firstButton =
            Localization::text("library.queuedEdit.offer.action", "Remove from Queue and Add Files");
        question.secondButton = LibraryFlowAlert::cancelTitle();
        return question;
    });
    // Only the first button counts as consent; for any other answer blocksEdit tells its caller to
    // abandon the edit.
    return answer.first;
}

} // namespace QueuedEditGuard
