/*
 * Starts the Locate Missing Files flow and puts the editor inside the library surface, whose own
 * locate request leads back to the same flow. The surface gets its services as lambdas that read
 * the shared container on each call, since it can be built before start-up has wired the library.
 */
#include "app/LibraryLocateWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "export/queue/QueueController.h"
#include "library/LibraryStore.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/flows/LibraryLocateMissingFiles.h"
#include "ui/library/flows/LibraryQueueSurface.h"

#include <QPointer>

namespace LibraryLocateWiring {

void locateMissingFiles(QUuid book, std::optional<QString> title)
{
    const Dependencies d = Dependencies::shared();
    // Weak, so a running flow does not keep the coordinator alive; once it is gone the lambda
    // yields null.
    const std::weak_ptr<ActiveBookCoordinator> coordinator = d.activeBookCoordinator;
    LibraryBookActions::LocateServices services = LibraryBookActions::LocateServices::over(
        d.libraryStore.get(), [coordinator]() -> ActiveBookCoordinator* { return coordinator.lock().get(); });
    // The task runs on by itself; its answer is not needed here.
    LibraryBookActions::locateMissingFiles(book, std::move(title), std::move(services));
}

QWidget* wrapEditor(AppController& controller, QWidget* editor)
{
    // Without the library the surface would only ever show the editor alone.
    if (!controller.libraryEnabled())
        return editor;
    LibraryQueueSurface::Services services;
    services.queue = [] { return Dependencies::shared().queueController.get(); };
    services.store = [] { return Dependencies::shared().libraryStore.get(); };
    services.locateMissingFiles = [](QUuid book, std::optional<QString> title) {
        locateMissingFiles(book, std::move(title));
    };
    auto* surface = new LibraryQueueSurface(editor, std::move(services));
    // Start-up may bring the store and queue after this point, so the surface is refreshed when it
    // ends.
    QObject::connect(&controller, &AppController::startUpFinished, surface, &LibraryQueueSurface::refresh);
    return surface;
}

} // namespace LibraryLocateWiring
