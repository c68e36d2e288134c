#pragma once

// The build queue of library mode: its store, the library book source, the
// service, the controller (bootstrapped once) and the enqueuer, made once when
// the library is wired, and the commands the menus give it (Build Queue,
// Build All Edited).

#include "platform/Async.h"

#include <QString>

#include <memory>
#include <optional>

class ActiveBookCoordinator;
class DBusDesktopNotifier;
class LibraryPersistence;
class LibraryStore;
class QueueController;
class QueueEnqueuer;
class QueueService;
class QWidget;

namespace QueueWiring {

struct Wired {
    std::shared_ptr<QueueService> service;
    std::shared_ptr<QueueController> controller;
    std::shared_ptr<QueueEnqueuer> enqueuer;
    std::shared_ptr<DBusDesktopNotifier> notifier;
};

// Makes the queue over the library and puts the controller and the enqueuer
// into the shared container; none when the queue folder cannot be made.
std::shared_ptr<Wired> wire(std::shared_ptr<LibraryPersistence> persistence, std::shared_ptr<LibraryStore> store,
                            std::shared_ptr<ActiveBookCoordinator> coordinator);

// Build All Edited: how many books it would queue now (none: no queue).
std::optional<int> buildAllEditedCount();
// Queues them one after the other and reports what was skipped or cut short.
AsyncTask<> buildAllEdited();

// The Window menu's Build Queue item.
void showQueueWindow();

} // namespace QueueWiring
