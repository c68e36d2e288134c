/*
 * Gathers what the library's file drop and its queued-edit guard need from the application
 * controller and the shared container. The services are collected anew on each call, so a drop
 * works with the objects present when it runs, not those present when the hooks were filled.
 */
#include "app/RowDropWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "export/queue/QueueController.h"

namespace RowDropWiring {

QueuedEditGuard::Environment guardEnvironment(AppController* app)
{
    QueuedEditGuard::Environment environment;
    environment.settings = app ? &app->settings() : nullptr;
    environment.queue = Dependencies::shared().queueController;
    return environment;
}

LibraryRowDrop::Services rowDropServices(AppController* app)
{
    LibraryRowDrop::Services services;
    // Without a controller every service keeps its default, the guard included.
    if (!app)
        return services;
    services.coordinator = app->activeBook();
    services.importer = app->importCoordinator();
    services.chapters = app->chapters();
    services.book = app->book();
    services.bookmarks = app->bookmarks();
    services.undoManager = app->undoManager();
    services.store = app->libraryStore();
    services.guard = guardEnvironment(app);
    const Dependencies d = Dependencies::shared();
    // Only the default import service offers a file importer; with another kind, or none, this
    // field stays unset.
    if (const auto* importer = dynamic_cast<const DefaultImportService*>(d.importService.get()))
        services.fileImporter = importer->fileImportService();
    return services;
}

void fillHooks(LibraryBooksColumnHooks& hooks)
{
    hooks.rowDropInFlight = [] { return LibraryRowDrop::inFlight(); };
    hooks.presentRowDropRefusal = [](LibraryRowDropRefusal refusal, const QString& title) {
        LibraryRowDrop::presentRefusal(refusal, title);
    };
}

void fillActions(QPointer<AppController> app, LibrarySidebarActionSet::Services& services)
{
    // Holds the controller weakly: once it is gone, data() is null and the drop gets the empty
    // services.
    services.addFilesToBook = [app](QUuid bookID, QString title, QList<QUrl> urls) -> AsyncTask<> {
        return LibraryRowDrop::addFilesToBook(rowDropServices(app.data()), bookID, title, std::move(urls));
    };
}

} // namespace RowDropWiring
