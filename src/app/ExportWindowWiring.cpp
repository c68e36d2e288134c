#include "app/ExportWindowWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "app/SupportEmail.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/PlaybackServices.h"
#include "import/sidecar/SidecarFileCache.h"
#include "ui/export/InPlaceUpdateViewModel.h"
#include "ui/export/window/ExportWindowOpener.h"
#include "ui/export/window/ExportWindowServices.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QPointer>

namespace ExportWindowWiring {

namespace {

// Empties the open book after a build or update, as the user asked in Settings.
void clearOpenBook(AppController* controller)
{
    const Dependencies d = Dependencies::shared();
    if (controller->libraryEnabled() && d.activeBookCoordinator) {
        d.activeBookCoordinator->closeActiveBook();
        SidecarFileCache::shared().removeAll();
        return;
    }
    if (d.playerService)
        d.playerService->stop();
    if (d.bookmarksStore)
        d.bookmarksStore->setBookmarks({});
    if (d.chapterViewModel) {
        d.chapterViewModel->setTracks({});
        d.chapterViewModel->tracksDidChange();
    }
    if (d.bookMetadataStore)
        d.bookMetadataStore->reset();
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
    auto* inPlace = new InPlaceUpdateViewModel(container.inPlaceEligibilityService, container.bookmarksStore.get(), &controller);

    ExportWindowServices& services = ExportWindowServices::current();
    services.supportAddress = QString::fromLatin1(SupportEmail::supportAddress);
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

    QPointer<InPlaceUpdateViewModel> inPlaceModel(inPlace);
    container.openExportWindow = [app, inPlaceModel](bool inPlaceUpdate) {
        if (!app)
            return;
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
            if (const auto player = Dependencies::shared().playerService)
                player->stop();
        };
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
            request.environment.build.recordBuildFinished = [app](ActiveBookCoordinator::BuildStartToken token,
                                                                  ExportBuildEnvironment::Outputs outputs,
                                                                  OutputFormat format) {
                if (app && app->activeBook())
                    app->activeBook()->recordBuildFinished(token, std::move(outputs), format);
            };
        }
        request.environment.exclusiveOperationInProgress = [app] {
            return app && app->activeBook() && app->activeBook()->exclusiveOperation().has_value();
        };
        request.startMetadataUpdate = inPlaceUpdate;
        request.anchorWindow = app->mainWindow();
        ExportWindowOpener::open(request);
    };
}

} // namespace ExportWindowWiring
