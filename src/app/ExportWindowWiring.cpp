/*
 * Connects the export window to the application's controller, container, build queue and library.
 * install() fills the shared ExportWindowServices and the container's openExportWindow slot, and
 * that slot builds a fresh request from the current container at each opening. The request gets
 * library callbacks only in library mode and queue callbacks only when a queue exists. The
 * callbacks hold the controller and the queue weakly and look them up again at each call, so they
 * do nothing or give an empty answer once these are gone. The container's eligibility service and
 * bookmarks store must be set before install(), which reads them straight away.
 */
#include "app/ExportWindowWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/LibraryBookFlowsWiring.h"
#include "app/MainWindow.h"
#include "app/SupportEmail.h"
#include "book/BookMetadataStore.h"
#include "export/queue/QueueController.h"
#include "export/service/ExportContext.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "library/LibraryStoreBackend.h"
#include "export/queue/QueueEnqueuer.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/PlaybackServices.h"
#include "import/sidecar/SidecarFileCache.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/export/InPlaceUpdateViewModel.h"
#include "ui/export/window/ExportWindowOpener.h"
#include "ui/export/window/ExportWindowServices.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QPointer>

namespace ExportWindowWiring {

namespace {

// The export window's share of the build queue: the single export holds the
// queue's gate, a built library book is marked, and the open book can be queued.
void wireQueue(ExportWindowEnvironment& env, const std::shared_ptr<QueueController>& queue,
               const std::shared_ptr<QueueEnqueuer>& enqueuer, QPointer<AppController> app)
{
    // Held weakly so that an open export window does not keep the queue alive. Without the queue
    // the questions below answer false or std::nullopt, and the setters do nothing.
    const std::weak_ptr<QueueController> weak = queue;
    env.queueIsProcessing = [weak] {
        const auto q = weak.lock();
        return q && q->isProcessing();
    };
    // The connection ends with `context`. Only later changes are reported, so the state at the
    // start has to be read through queueIsProcessing.
    env.watchQueueProcessing = [weak](QObject* context, std::function<void()> changed) {
        if (const auto q = weak.lock())
            QObject::connect(q.get(), &QueueController::isProcessingChanged, context, std::move(changed));
    };
    env.singleExportActive = [weak] {
        const auto q = weak.lock();
        return q && q->singleExportActive();
    };
    env.setSingleExportActive = [weak](bool active) {
        if (const auto q = weak.lock())
            q->setSingleExportActive(active);
    };
    env.currentBookIsBuilding = [weak, app] {
        const auto q = weak.lock();
        return q && app && app->activeBook() && q->isBookBuilding(app->activeBook()->currentBookID());
    };
    env.build.singleExportProgress = [weak]() -> std::optional<double> {
        const auto q = weak.lock();
        return q ? q->singleExportProgress() : std::nullopt;
    };
    env.build.setSingleExportProgress = [weak](std::optional<double> fraction) {
        if (const auto q = weak.lock())
            q->setSingleExportProgress(fraction);
    };
    env.build.markJustBuilt = [weak](const QUuid& book) {
        if (const auto q = weak.lock())
            q->markJustBuilt(book);
    };
    // Without an enqueuer the callbacks above still work, but enqueueOpenBook is left as it was.
    if (!enqueuer)
        return;
    const std::weak_ptr<QueueEnqueuer> weakEnqueuer = enqueuer;
    // Answers through `completion`: at once when there is no enqueuer, no open book or the book is
    // already being added, otherwise when the enqueuer's task ends. The book's ID is checked as
    // well as the coordinator, which can exist with no book open.
    env.enqueueOpenBook = [weakEnqueuer, weak, app](const ExportSettings& settings, const BookMetadata& metadata,
                                                    ExportWindowEnvironment::EnqueueCompletion completion) {
        using O = ExportWindowEnvironment::EnqueueOutcome;
        const auto e = weakEnqueuer.lock();
        const std::optional<QUuid> open = app && app->activeBook() ? app->activeBook()->currentBookID() : std::nullopt;
        if (!e || !open) {
            if (completion)
                completion(O::noActiveBook);
            return;
        }
        if (e->inflightBookIDs().contains(*open)) {
            if (completion)
                completion(O::alreadyBeingAdded);
            return;
        }
        AsyncTask<QueueEnqueuer::EnqueueOutcome> task = e->enqueueActiveBook(settings, metadata);
        // The continuation is given no result, so it carries a copy of the task to read it from.
        task.then([task, completion, weak] {
            O outcome = O::refused;
            // Five results become four outcomes: alreadyQueued and queueUnavailable both end as
            // refused, so the window cannot tell them apart. alreadyBeingAdded comes only from the
            // check above.
            switch (task.result()) {
            case QueueEnqueuer::EnqueueOutcome::queued:
                outcome = O::accepted;
                break;
            case QueueEnqueuer::EnqueueOutcome::alreadyQueued:
                outcome = O::refused;
                break;
            case QueueEnqueuer::EnqueueOutcome::cancelled:
                outcome = O::noDestination;
                break;
            case QueueEnqueuer::EnqueueOutcome::failed:
                outcome = O::noActiveBook;
                break;
            case QueueEnqueuer::EnqueueOutcome::queueUnavailable:
                outcome = O::refused;
                break;
            }
            if (completion)
                completion(outcome);
        });
    };
}

// Empties the open book after a build or update, as the user asked in Settings.
void clearOpenBook(AppController* controller)
{
    const Dependencies d = Dependencies::shared();
    if (controller->libraryEnabled() && d.activeBookCoordinator) {
        d.activeBookCoordinator->closeActiveBook();
        SidecarFileCache::shared().removeAll();
        return;
    }
    // Playback stops before the chapters it plays are taken away.
    if (d.playerService)
        d.playerService->stop();
    // The editor goes before the book it edits is emptied; closing never saves.
    BookMetadataEditorWindow::close();
    if (d.bookmarksStore)
        d.bookmarksStore->setBookmarks({});
    if (d.chapterViewModel) {
        d.chapterViewModel->setTracks({});
        d.chapterViewModel->tracksDidChange();
    }
    if (d.bookMetadataStore)
        d.bookMetadataStore->reset();
    // Comes after the chapters and metadata are emptied, so any undo steps recorded by that go
    // too.
    if (d.bookmarksUndoManager)
        d.bookmarksUndoManager->clear();
    if (d.snapshotService)
        d.snapshotService->clearSnapshot();
    if (d.metadataPersistence)
        d.metadataPersistence->clear();
    SidecarFileCache::shared().removeAll();
}

} // namespace

void install(AppController& controller, Dependencies& container)
{
    QPointer<AppController> app(&controller);
    // Owned by the controller through its parent; the QPointer taken below turns null when it is
    // destroyed.
    auto* inPlace = new InPlaceUpdateViewModel(container.inPlaceEligibilityService, container.bookmarksStore.get(), &controller);

    ExportWindowServices& services = ExportWindowServices::current();
    services.supportAddress = QString::fromLatin1(SupportEmail::supportAddress);
    // The preference is read at each call, so a change in Settings applies without another
    // install(). With nothing stored the book is kept.
    services.clearBookAfterExport = [app] {
        return app && app->settings().value(QStringLiteral("clearBookAfterExport"), false).toBool();
    };
    services.clearBookAfterMetadataUpdate = [app] {
        return app && app->settings().value(QStringLiteral("clearBookAfterMetadataUpdate"), false).toBool();
    };
    services.clearBook = [app] {
        if (app)
            clearOpenBook(app);
    };
    // Needs both the library switched on and its coordinator present. That does not mean a book is
    // open, since currentBookID() can still be empty.
    services.libraryMode = [app] { return app && app->libraryEnabled() && app->activeBook(); };
    services.libraryBookSettings = [app]() -> std::optional<ExportSettings> {
        if (!app || !app->activeBook())
            return std::nullopt;
        return app->activeBook()->currentSettings();
    };
    services.storeExportSettings = [app](const ExportSettings& settings) {
        if (app && app->activeBook())
            app->activeBook()->storeExportSettings(settings);
    };
    LibraryBookFlowsWiring::installExportSwitch(services);

    QPointer<InPlaceUpdateViewModel> inPlaceModel(inPlace);
    container.openExportWindow = [app, inPlaceModel](bool inPlaceUpdate) {
        if (!app)
            return;
        // shared() takes the container's lock, so this slot must not be called from inside
        // Dependencies::update(). The copy lasts only for this call, and the request gets the two
        // stores without owning them.
        const Dependencies d = Dependencies::shared();
        ExportWindowOpener::Request request;
        request.exportService = d.exportService;
        request.bookmarksStore = d.bookmarksStore.get();
        request.bookMetadataStore = d.bookMetadataStore.get();
        request.inPlaceUpdateViewModel = inPlaceModel;
        request.environment.preferences = &app->settings();
        request.environment.inPlaceUpdateService = d.inPlaceUpdateService;
        // The build stops playback first and, in library mode, records itself on the open book.
        request.environment.build.stopPlayback = [] {
            // Asks the current container when the build starts, not the copy taken at opening, so
            // a player replaced meanwhile is the one stopped.
            if (const auto player = Dependencies::shared().playerService)
                player->stop();
        };
        // Decided once, at opening. The callbacks check again because the controller or the
        // coordinator may go while the window is open.
        if (app->libraryEnabled() && app->activeBook()) {
            request.environment.build.currentBook = [app]() -> std::optional<ActiveBookCoordinator::BuildStartToken> {
                if (!app || !app->activeBook())
                    return std::nullopt;
                return app->activeBook()->buildStartToken();
            };
            request.environment.build.currentLastBuild = [app]() -> std::optional<BuildRecord> {
                if (!app || !app->activeBook())
                    return std::nullopt;
                return app->activeBook()->currentLastBuild();
            };
            // Hands back the token that currentBook gave out, so the coordinator gets the build's
            // own start and not just whichever book is open at the end.
            request.environment.build.recordBuildFinished = [app](ActiveBookCoordinator::BuildStartToken token,
                                                                  ExportBuildEnvironment::Outputs outputs,
                                                                  OutputFormat format) {
                if (app && app->activeBook())
                    app->activeBook()->recordBuildFinished(token, std::move(outputs), format);
            };
            request.environment.build.rememberLastBuild = [app](const QUuid& bookID, const BuildRecord& record) {
                if (app && app->activeBook())
                    app->activeBook()->rememberLastBuild(bookID, record);
            };
            // The library this application keeps, read apart from its writer.
            if (const LibraryPersistence* persistence
                = app->libraryStore() ? app->libraryStore()->backend().persistence() : nullptr) {
                // The path is copied so that the callback needs neither the persistence object nor
                // the library store when it runs later.
                const QString root = persistence->rootURL();
                request.environment.build.libraryBookSourceKeys
                    = [root] { return ExportInputs::librarySourceIdentities(root); };
            }
        }
        // With no queue in the container, the request's queue callbacks keep their defaults.
        if (const std::shared_ptr<QueueController> queue = d.queueController)
            wireQueue(request.environment, queue, d.queueEnqueuer, app);
        request.environment.exclusiveOperationInProgress = [app] {
            return app && app->activeBook() && app->activeBook()->exclusiveOperation().has_value();
        };
        request.startMetadataUpdate = inPlaceUpdate;
        request.anchorWindow = app->mainWindow();
        ExportWindowOpener::open(request);
    };
}

} // namespace ExportWindowWiring
