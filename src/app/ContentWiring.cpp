#include "app/ContentWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/OutlineWiring.h"
#include "app/RowDropWiring.h"
#include "book/PlaybackServices.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/rename/BatchRenameWindow.h"

#include <QPointer>

#include <QSettings>

namespace ContentWiring {

void showBookInfoWindow()
{
    // Each opening asks a copy of the container, so it gets a new, empty session.
    Dependencies d = Dependencies::shared();
    if (!d.bookmarksStore || !d.bookMetadataStore)
        return;
    BookMetadataEditorWindow::Services services;
    services.session = d.bookMetadataSession();
    services.service = d.bookMetadataService();
    services.bookmarks = d.bookmarksStore;
    services.undoManager = d.bookmarksUndoManager;
    services.lookup.player = d.playerStore;
    services.lookup.environment = d.lookupEnvironment;
    if (d.alertStateObserver)
        services.lookup.setAlertActive = [observer = d.alertStateObserver](bool active) {
            observer->setAlertActive(active);
        };
    BookMetadataEditorWindow::show(d.bookMetadataStore, services);
}

ContentViewServices servicesFrom(AppController& controller)
{
    const Dependencies d = Dependencies::shared();
    ContentViewServices s;
    s.importer = controller.importCoordinator();
    s.chapters = controller.chapters();
    s.bookmarks = controller.bookmarks();
    s.book = controller.book();
    s.undoManager = controller.undoManager();
    s.chaptersService = d.chaptersService;
    s.outline = OutlineWiring::servicesFrom(d, nullptr);
    s.outline.store = controller.bookmarks();
    s.outline.undoManager = controller.undoManager();
    s.outline.metadataStore = controller.book();
    s.outline.settings = &controller.settings();
    s.outlineCallbacks = [] { return Dependencies::shared().outline; };
    if (const auto* importer = dynamic_cast<const DefaultImportService*>(d.importService.get()))
        s.fileImporter = importer->fileImportService();
    s.snapshotService = d.snapshotService;
    s.showBookInfoWindow = [] { showBookInfoWindow(); };
    s.closeBookInfoWindow = [] { BookMetadataEditorWindow::close(); };
    s.batchRenameWindow = [](const QList<Bookmark>& chapters, const BookMetadata& metadata,
                             std::function<void(const QHash<QUuid, QString>&)> commit) {
        BatchRenameWindow::show(chapters, metadata, std::move(commit));
    };
    s.metadataPersistence = d.metadataPersistence;
    if (d.playerService)
        s.stopPlayback = [player = d.playerService] { player->stop(); };
    // The export window and its opening are not part of this build yet; the
    // slot stays empty and Build stays disabled until it is.
    if (d.openExportWindow)
        s.openExportWindow = [open = d.openExportWindow] { open(false); };
    if (d.alertStateObserver)
        s.setAlertActive = [observer = d.alertStateObserver](bool active) { observer->setAlertActive(active); };
    // The open library book, read when asked: the library is wired after the
    // window is made, and never with the library switched off.
    QPointer<AppController> app(&controller);
    MainWindowLibraryHooks& lib = s.library;
    lib.coordinatorExists = [app] { return app && app->activeBook(); };
    lib.currentBookID = [app]() -> std::optional<QUuid> {
        return app && app->activeBook() ? app->activeBook()->currentBookID() : std::nullopt;
    };
    // Files dropped on the open book are refused while it builds, and offered
    // out of the queue while it waits there.
    lib.blocksEdit = [app](const std::optional<QUuid>& bookID, const QString& title, bool force) {
        return QueuedEditGuard::blocksEdit(RowDropWiring::guardEnvironment(app.data()), bookID, title, force);
    };
    lib.exclusiveOperationRunning = [app] {
        return app && app->activeBook() && app->activeBook()->exclusiveOperation().has_value();
    };
    lib.isSingleExportActive = [] {
        const Dependencies shared = Dependencies::shared();
        return shared.queueActivity && shared.queueActivity().singleExportActive;
    };
    lib.closeActiveBook = [app] {
        if (app && app->activeBook())
            app->activeBook()->closeActiveBook();
    };
    lib.noteEdit = [app] {
        if (app && app->activeBook())
            app->activeBook()->noteEdit();
    };
    // The preferences store the controller reads, shared without owning it.
    s.settings = std::shared_ptr<QSettings>(std::shared_ptr<QSettings>{}, &controller.settings());
    return s;
}

} // namespace ContentWiring
