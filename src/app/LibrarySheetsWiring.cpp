/*
 * Connects batch adding and library conversion to the container. makeAddBooksService builds the
 * service from the parts it is given, connectPresenter lets the presenter reach the container's
 * service and store, and attachSheets puts the sheets over the main window. The hooks and the
 * convert factory query the shared container on each call, so services set up later are picked up
 * without connecting again.
 */
#include "app/LibrarySheetsWiring.h"

#include "app/Dependencies.h"
#include "book/ImportFinalizer.h"
#include "library/LibraryStore.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryAddBooksService.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"
#include "ui/library/addbooks/LibraryAddBooksSheet.h"
#include "ui/library/convert/LibraryConvertSheet.h"

namespace LibrarySheetsWiring {

std::shared_ptr<LibraryAddBooksService> makeAddBooksService(const Dependencies& d, LibraryStore* store,
                                                            ActiveBookCoordinator* coordinator)
{
    LibraryAddBooksService::Services services;
    // The file importer is taken from a DefaultImportService alone; with another import service,
    // or none, this field keeps its default.
    if (const auto importer = std::dynamic_pointer_cast<DefaultImportService>(d.importService))
        services.fileImporter = importer->fileImportService();
    services.store = store;
    services.coordinator = coordinator;
    services.finalizer = d.importFinalizerService;
    return std::make_shared<LibraryAddBooksService>(std::move(services));
}

void connectPresenter()
{
    // Starts from the hooks already set, so the ones not replaced here survive setHooks.
    LibraryAddBooksPresenter::Hooks hooks = LibraryAddBooksPresenter::shared().hooks();
    hooks.operations = [] {
        const Dependencies d = Dependencies::shared();
        // Without a batch-add service the presenter gets default-made operations.
        return d.libraryAddBooksService ? LibraryAddBooksOperations::over(d.libraryAddBooksService)
                                        : LibraryAddBooksOperations {};
    };
    hooks.libraryStore = [] { return Dependencies::shared().libraryStore.get(); };
    LibraryAddBooksPresenter::shared().setHooks(std::move(hooks));
}

void attachSheets(QWidget* mainWindow)
{
    LibraryAddBooksSheet::attach(mainWindow, LibraryAddBooksPresenter::shared());
    LibraryConvertSheet::attach(mainWindow, [] {
        const Dependencies d = Dependencies::shared();
        LibraryConvertSheetModel::Services services;
        services.store = d.libraryStore.get();
        services.enqueueBook = d.enqueueLibraryBook;
        services.queuedBookIDs = d.queuedLibraryBookIDs;
        return services;
    });
}

} // namespace LibrarySheetsWiring
