#pragma once

#include <memory>

class QWidget;
class LibraryAddBooksService;
class LibraryStore;
class ActiveBookCoordinator;
class Dependencies;

// The library's two batch sheets in the application: the batch-add service
// of the live container, the Add Books presenter's hooks, and the Add Books
// and Convert Library sheets over the main window.
namespace LibrarySheetsWiring {

// The batch-add service over the library's store and coordinator, with the
// container's import finaliser and file importer.
std::shared_ptr<LibraryAddBooksService> makeAddBooksService(const Dependencies& d, LibraryStore* store,
                                                            ActiveBookCoordinator* coordinator);
// Points the application's Add Books presenter at the shared container.
void connectPresenter();
// Presents both sheets over `mainWindow`.
void attachSheets(QWidget* mainWindow);

} // namespace LibrarySheetsWiring
