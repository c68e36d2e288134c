#pragma once
// Ties the library columns' queue feed to the build queue's controller: the
// feed copies the controller's published state whenever it changes, and a
// cancel asked through the feed goes to the controller.

#include "platform/Async.h"

#include <QUuid>

#include <functional>

class LibraryQueueFeed;
class QueueController;
class QueueEnqueuer;
struct LibraryQueueSnapshot;

namespace QueueControllerFeed {

LibraryQueueSnapshot snapshotOf(const QueueController& controller);
// Fills `feed` now and after every change of the controller, for as long as both live.
void follow(LibraryQueueFeed& feed, QueueController& controller);
// The books column's "Add to Queue": queues a book with its own settings;
// false only when the enqueuer reports a failure.
std::function<AsyncTask<bool>(QUuid)> enqueueHook(QueueEnqueuer& enqueuer);

} // namespace QueueControllerFeed
