/*
 * Builds the export queue and ties it to the library, the open book and the shared Dependencies.
 * wire() makes the store, then the service over it, the controller over the service and the
 * enqueuer over the controller, and publishes the last two with a few closures for the rest of the
 * application. Work the service asks for on library objects is posted to the GUI thread and
 * answered with a future. The build-all functions and the queue window later read what wire()
 * published, so they find no queue until it has succeeded.
 */
#include "app/QueueWiring.h"

#include "app/AppMenus.h"
#include "app/BuildAllEdited.h"
#include "app/Dependencies.h"
#include "export/queue/LibraryBuildAll.h"
#include "export/queue/QueueBookSource.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueEnqueuer.h"
#include "export/queue/QueueService.h"
#include "export/queue/QueueStore.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "platform/DBusDesktopNotifier.h"
#include "platform/FutureThen.h"
#include "platform/Log.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/components/WindowOwner.h"
#include "ui/library/convert/LibraryConvertQueue.h"
#include "ui/queue/QueueDestinationPanel.h"
#include "ui/queue/QueueWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

namespace queue_wiring_detail {

// Runs `work` on the GUI thread and answers when it has run.
QFuture<void> onGuiThread(std::function<QFuture<void>()> work)
{
    // Shared, because the posted closure and the continuation both need the promise after this
    // function has returned. The call is queued even when made from the GUI thread, so blocking
    // that thread on the returned future would keep `work` from ever running.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    QMetaObject::invokeMethod(
        qApp,
        [promise, work] {
            QFuture<void> inner = work ? work() : QtFuture::makeReadyFuture();
            // The outer future finishes when the inner one has, not when `work` returns. The inner
            // result is not looked at, so callers learn that the work ended, not whether it
            // succeeded.
            thenOn(inner, qApp, [promise](QFuture<void>) { promise->finish(); });
        },
        Qt::QueuedConnection);
    return done;
}

// Bridges a coroutine task to the QFuture the queue's hooks return: the promise is started at once
// and finished from the task's continuation.
QFuture<void> taskFuture(AsyncTask<> task)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    task.then([promise] { promise->finish(); });
    return done;
}

// Gives callers that must return a task one with no work in it, so they need not be coroutines
// themselves.
AsyncTask<> nothingToFlush()
{
    co_return;
}

} // namespace queue_wiring_detail

using namespace queue_wiring_detail;

namespace {

// Convert Library's request, through the queue's enqueuer.
AsyncTask<LibraryConvertQueue::EnqueueOutcome> convertLibraryEnqueue(std::weak_ptr<QueueEnqueuer> weakEnqueuer,
                                                                     LibraryConvertQueue::EnqueueRequest request)
{
    using Outcome = LibraryConvertQueue::EnqueueOutcome;
    // The locked pointer lives in the coroutine's frame, so the enqueuer stays alive across the
    // co_await below even if its other owners let go meanwhile.
    const auto enqueuer = weakEnqueuer.lock();
    if (!enqueuer)
        co_return Outcome::queueUnavailable;
    auto enqueue = enqueuer->enqueueBook(request.bookID, request.settings, request.forcedFormat, request.destination);
    const QueueEnqueuer::EnqueueOutcome outcome = co_await enqueue;
    switch (outcome) {
    case QueueEnqueuer::EnqueueOutcome::queued:
        co_return Outcome::queued;
    case QueueEnqueuer::EnqueueOutcome::alreadyQueued:
        co_return Outcome::alreadyQueued;
    case QueueEnqueuer::EnqueueOutcome::cancelled:
        co_return Outcome::cancelled;
    case QueueEnqueuer::EnqueueOutcome::queueUnavailable:
        co_return Outcome::queueUnavailable;
    case QueueEnqueuer::EnqueueOutcome::failed:
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the listed cases.
        break;
    }
    co_return Outcome::failed;
}

} // namespace

// Returns null, with Dependencies left as they were, when there is no export service or the queue
// store cannot be made. Otherwise the result shares ownership of the service, notifier, controller
// and enqueuer.
std::shared_ptr<QueueWiring::Wired> QueueWiring::wire(std::shared_ptr<LibraryPersistence> persistence,
                                                      std::shared_ptr<LibraryStore> store,
                                                      std::shared_ptr<ActiveBookCoordinator> coordinator)
{
    if (!Dependencies::shared().exportService)
        return nullptr;
    std::shared_ptr<QueueStore> queueStore;
    try {
        queueStore = std::make_shared<QueueStore>();
    } catch (...) {
        return nullptr;
    }
    // The closures below hold weak pointers, so they do not prolong the life of the library
    // objects; each locks when it runs and does nothing, or answers with an empty value, if its
    // object has gone.
    const std::weak_ptr<LibraryStore> weakStore = store;
    const std::weak_ptr<ActiveBookCoordinator> weakCoordinator = coordinator;
    const std::weak_ptr<LibraryPersistence> weakPersistence = persistence;

    // A book whose record was set aside needs attention, and the index says so.
    QueueBookHook onQuarantined = [weakStore, weakPersistence](const QUuid& book) {
        return onGuiThread([weakStore, weakPersistence, book]() -> QFuture<void> {
            const auto s = weakStore.lock();
            const auto p = weakPersistence.lock();
            if (!s || !p)
                return QtFuture::makeReadyFuture();
            s->markNeedsAttention(book);
            // Taken after the mark, so the saved index contains it. The copy travels into run(),
            // which then needs nothing from the live store. A failed save is swallowed and leaves
            // the mark in memory.
            const std::vector<LibraryBookSummary> summaries = s->summaries();
            return p->run([summaries](LibraryPersistence& lp) {
                try {
                    lp.saveIndex(summaries);
                } catch (...) {
                }
            });
        });
    };
    // The open book's pending edits reach the library before it is read.
    QueueBookHook preloadFlush = [weakCoordinator](const QUuid& book) {
        return onGuiThread([weakCoordinator, book]() -> QFuture<void> {
            const auto c = weakCoordinator.lock();
            // A book that is not open has no pending edits here: with book A open, a request for B
            // gets a finished future at once, and so does any request while no book is open.
            if (!c || c->currentBookID() != std::optional<QUuid>(book))
                return QtFuture::makeReadyFuture();
            return taskFuture(c->flushPendingSave());
        });
    };

    QueueService::Parts parts;
    parts.store = queueStore;
    parts.exportService = Dependencies::shared().exportService;
    parts.bookSource = std::make_shared<LibraryQueueBookSource>(persistence, onQuarantined, preloadFlush);
    parts.config.maxAutoRetries = 1;
    // A built book records the build and the revision it was built from, the
    // way a build of the export window does: through the open book's
    // coordinator, which owns the library (its record, its summary with the
    // build date, the index) and keeps the open book's own copy in step.
    parts.onBookBuilt = [weakCoordinator](const QUuid& book, qint64 revision, const QUrl& output,
                                          const ExportSettings& settings) {
        return onGuiThread([=]() -> QFuture<void> {
            const auto c = weakCoordinator.lock();
            if (!c)
                return QtFuture::makeReadyFuture();
            // Asked of the disk once the build is done: an existing directory counts as a folder,
            // anything else, a missing path included, as a file.
            const auto kind = QFileInfo(output.toLocalFile()).isDir() ? BuildRecord::Output::Kind::folder
                                                                       : BuildRecord::Output::Kind::file;
            return taskFuture(c->recordBuildFinished(ActiveBookCoordinator::BuildStartToken{book, revision},
                                                     {{output, kind}}, settings.outputFormat));
        });
    };

    auto wired = std::make_shared<Wired>();
    wired->service = std::make_shared<QueueService>(parts);
    wired->notifier = std::make_shared<DBusDesktopNotifier>();
    QueueController::Options options;
    options.notifier = wired->notifier;
    wired->controller = std::make_shared<QueueController>(wired->service, options);

    QueueEnqueuer::Parts enqueuerParts;
    // A plain pointer that does not keep the controller alive, so whoever holds the enqueuer must
    // hold the controller too. Both Wired and Dependencies hold the pair.
    enqueuerParts.queue = wired->controller.get();
    enqueuerParts.persistence = persistence;
    enqueuerParts.thumbURL = [weakStore, weakPersistence](const QUuid& book) -> std::optional<QUrl> {
        const auto p = weakPersistence.lock();
        if (weakStore.expired() || !p)
            return std::nullopt;
        // The folder name is the book's id in upper case without braces, followed by
        // /assets/thumb.jpg. The file's existence is not checked, so the URL may point to nothing.
        return QUrl::fromLocalFile(p->booksURL() + QLatin1Char('/') + book.toString(QUuid::WithoutBraces).toUpper()
                                   + QStringLiteral("/assets/thumb.jpg"));
    };
    enqueuerParts.openBookID = [weakCoordinator]() -> std::optional<QUuid> {
        const auto c = weakCoordinator.lock();
        return c ? c->currentBookID() : std::nullopt;
    };
    enqueuerParts.flushOpenBook = [weakCoordinator]() -> AsyncTask<> {
        if (const auto c = weakCoordinator.lock())
            return c->flushPendingSave();
        return nothingToFlush();
    };
    enqueuerParts.chooseDestinationFolder = [] { return QueueDestinationPanel::choose(); };
    wired->enqueuer = std::make_shared<QueueEnqueuer>(enqueuerParts);

    const std::weak_ptr<QueueController> weakController = wired->controller;
    const std::weak_ptr<QueueService> weakService = wired->service;
    // Published before bootstrap() is called, so that code reacting to the restored queue already
    // finds the controller and the enqueuer in the container.
    Dependencies::update([&](Dependencies& d) {
        // "Quit Anyway": the running build stops and waits to be resumed.
        d.stopQueue = [weakService](std::function<void()> stopped) {
            const auto service = weakService.lock();
            if (!service) {
                // The caller waits for this callback, so it is called even when there is no
                // service left to stop.
                if (stopped)
                    stopped();
                return;
            }
            thenOn(service->stopForQuit(), qApp, [stopped](QFuture<void> done) {
                try {
                    // Rethrows a failure of the stop, which is dropped here so that `stopped` is
                    // still called.
                    done.waitForFinished();
                } catch (...) {
                }
                if (stopped)
                    stopped();
            });
        };
        d.queueController = wired->controller;
        d.queueEnqueuer = wired->enqueuer;
        const std::weak_ptr<QueueEnqueuer> weakEnqueuer = wired->enqueuer;
        d.enqueueLibraryBook =
            [weakEnqueuer](
                LibraryConvertQueue::EnqueueRequest request) -> AsyncTask<LibraryConvertQueue::EnqueueOutcome> {
            return convertLibraryEnqueue(weakEnqueuer, std::move(request));
        };
        // Only unfinished jobs count: with A pending, B running and C in another status, the set
        // is A and B. Without a controller it is empty.
        d.queuedLibraryBookIDs = [weakController] {
            QSet<QUuid> ids;
            if (const auto c = weakController.lock())
                for (auto it = c->bookStatus().cbegin(); it != c->bookStatus().cend(); ++it)
                    if (it->status == QueueJobStatus::pending || it->status == QueueJobStatus::running)
                        ids.insert(it.key());
            return ids;
        };
        // A snapshot taken at the call. The title is filled only while a job runs, and without a
        // controller the default values are returned.
        d.queueActivity = [weakController] {
            QueueActivity activity;
            if (const auto c = weakController.lock()) {
                activity.isProcessing = c->isProcessing();
                activity.singleExportActive = c->singleExportActive();
                if (const auto job = c->runningJob())
                    activity.runningTitle = job->displayTitle;
                activity.pendingCount = c->pendingCount();
            }
            return activity;
        };
    });
    // The interrupted ids are not needed here.
    wired->controller->bootstrap();
    return wired;
}

// None means the queue or library is not there yet, which differs from 0, nothing left to build.
// The selection is made as in buildAllEdited(), but a running import is not considered here.
std::optional<int> QueueWiring::buildAllEditedCount()
{
    const Dependencies d = Dependencies::shared();
    if (!d.queueController || !d.queueEnqueuer || !d.libraryStore)
        return std::nullopt;
    const auto order =
        LibrarySortOrders::fromRawValue(
            AppSettingsService::shared().defaults().value(QStringLiteral("library.sortOrder")).toString())
            .value_or(LibrarySortOrder::recentlyEdited);
    return int(LibraryBuildAll::selectEditedBooks(d.libraryStore->summaries(), d.libraryStore->reachability(), order,
                                                  LibraryBuildAll::queuedBooks(d.queueController->bookStatus()))
                   .bookIDs.size());
}

AsyncTask<> QueueWiring::buildAllEdited()
{
    // A copy, so the shared controller and enqueuer remain valid while the coroutine is suspended,
    // whatever happens to the container.
    const Dependencies d = Dependencies::shared();
    // Refused with the system's beep: no queue wired yet, an import running,
    // or nothing left to queue.
    if (!d.queueController || !d.queueEnqueuer || !d.libraryStore || (d.isImporting && d.isImporting())) {
        AppAlerts::beep();
        co_return;
    }
    // A missing or unknown stored sort order falls back to recently edited.
    const auto order =
        LibrarySortOrders::fromRawValue(
            AppSettingsService::shared().defaults().value(QStringLiteral("library.sortOrder")).toString())
            .value_or(LibrarySortOrder::recentlyEdited);
    const LibraryBuildAll::Selection selection =
        LibraryBuildAll::selectEditedBooks(d.libraryStore->summaries(), d.libraryStore->reachability(), order,
                                           LibraryBuildAll::queuedBooks(d.queueController->bookStatus()));
    if (selection.bookIDs.isEmpty()) {
        AppAlerts::beep();
        co_return;
    }
    // The books were chosen before this wait and their state can change during it, so the summary
    // uses the tally for outcomes and the selection for the total and the skipped books.
    const LibraryBuildAll::Tally tally = co_await LibraryBuildAll::enqueueBooks(selection.bookIDs, *d.queueEnqueuer);
    // If every book was already in flight, failed or was cancelled, nothing new was added and the
    // controller is not told to start.
    if (tally.queued > 0)
        d.queueController->start();
    const BuildAllEdited::EnqueueTally shown {tally.queued, tally.alreadyInFlight, tally.failed, tally.cancelled};
    const std::optional<QString> text = BuildAllEdited::summaryText(
        shown, int(selection.bookIDs.size()), selection.skippedNeedsAttention, selection.skippedUnreachable);
    if (text) {
        // The summary comes to the front, over the window in use.
        if (QWidget* window = WindowOwner::current()) {
            window->raise();
            window->activateWindow();
        }
        // The title is looked up whenever the alert asks for it, while the text is a fixed copy
        // owned by the closure, since the local `text` ends with this coroutine.
        AppAlerts::showInfo([] { return BuildAllEdited::summaryTitle(); }, [t = *text] { return t; });
    }
}

void QueueWiring::showQueueWindow()
{
    // Passes null when no queue has been wired.
    QueueWindow::show(Dependencies::shared().queueController.get());
}
