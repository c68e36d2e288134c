#pragma once
// The queued-edit guard and the drop of files on a library book, joined to
// the application: the services they read when they run, the books column's
// hooks and the action that adds files to a book.

#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibrarySidebarActions.h"
#include "ui/library/flows/LibraryRowDrop.h"
#include "ui/library/flows/QueuedEditGuard.h"

#include <QPointer>

class AppController;

namespace RowDropWiring {

// The application's preferences and build queue, as they are now.
QueuedEditGuard::Environment guardEnvironment(AppController* app);
// The open book's services, as they are now.
LibraryRowDrop::Services rowDropServices(AppController* app);

// Fills the column's `rowDropInFlight` and `presentRowDropRefusal`.
void fillHooks(LibraryBooksColumnHooks& hooks);
// Fills the actions' `addFilesToBook`.
void fillActions(QPointer<AppController> app, LibrarySidebarActionSet::Services& services);

} // namespace RowDropWiring
