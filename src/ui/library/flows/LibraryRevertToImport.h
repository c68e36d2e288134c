#pragma once
// Revert to Import for one library book: opens the book when it is not the
// open one, checks why it cannot be reverted, asks, has the active book read
// its source files again, tells every refusal and failure in one alert and,
// after a revert, takes the book's unsuccessful jobs off the build queue.

#include "model/QueueJob.h"
#include "platform/Async.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryFlowAlert.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QueueController;

namespace LibraryBookActions {

using RevertOutcome = ActiveBookCoordinator::RevertOutcome;
using RevertRefusal = ActiveBookCoordinator::RevertBlocker;

// What the revert uses of the open book, the library and the build queue.
// `currentBookID` empty: there is no library and the flow does nothing. The
// queue's three functions may be empty (no queue: nothing is queued).
struct RevertServices {
    std::function<std::optional<QUuid>()> currentBookID;
    std::function<AsyncTask<ActiveBookCoordinator::SwitchResult>(QUuid)> switchTo;
    std::function<QList<QUrl>()> currentSourceURLs;
    // The book's sources are missing or offline.
    std::function<bool(const QUuid&)> isUnavailable;
    // The book's summary says its record could not be read.
    std::function<bool(const QUuid&)> needsAttention;
    // The active book's revert, with no build promised and the stored track order.
    std::function<AsyncTask<RevertOutcome>(QUuid)> revert;

    // The book has a pending or running job.
    std::function<bool(const QUuid&)> isQueuedOrBuilding;
    std::function<std::vector<QueueJob>()> jobs;
    // Starts the removal of one job; its end is not awaited.
    std::function<void(const QUuid& jobID)> removeJob;

    // Over the application's coordinator and queue (either may be null).
    static RevertServices of(ActiveBookCoordinator* coordinator, std::shared_ptr<QueueController> queue);
};

// True while a revert runs; further requests are dropped without a word.
bool isReverting();

// The whole flow; everything the user learns comes from its alerts.
AsyncTask<> revertToImport(RevertServices services, QUuid bookID, std::optional<QString> title);

// The alerts' texts, read again at every language change.
LibraryFlowAlert::Question revertConfirmationTexts(const std::optional<QString>& title, int sourceCount);
LibraryFlowAlert::Texts revertFailureTexts(const RevertOutcome& outcome);

} // namespace LibraryBookActions
