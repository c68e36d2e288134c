#pragma once
// The check made before files are added to a library book that the build
// queue holds: a book being built is refused (its build reads the files), and
// a book waiting in the queue is taken out of it, after the user agrees, so
// that the edit can go ahead. Both alerts are modal and come from here.
// GUI thread only.

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QSettings;
class QueueController;

namespace QueuedEditGuard {

// What the guard reads at each call.
struct Environment {
    // Where "library.enabled" is read (none: the application's preferences).
    QSettings* settings = nullptr;
    // The build queue (none: there is no queue and nothing is guarded).
    std::shared_ptr<QueueController> queue;
};

// True when the caller must abandon the edit. `alreadyConfirmed`: the caller
// has asked the user already and the user agreed to take the book out of the
// queue. A book being built is refused with an alert even then. A waiting
// book's job is removed in the background; the answer does not wait for it.
bool blocksEdit(const Environment& environment, const std::optional<QUuid>& bookID,
                const std::optional<QString>& title, bool alreadyConfirmed);

// True when the library is on and the book's queue badge is pending (not
// when it is running).
bool isQueued(const Environment& environment, const std::optional<QUuid>& bookID);

// The title, or "Untitled Book" when there is none or it is empty.
QString displayTitle(const std::optional<QString>& title);

// "“X” is being built right now" (one button).
void showBuildingRefusal(const QString& displayTitle);
// "“X” is waiting to be built"; true when the user chose to take it out of the queue.
bool offerDequeue(const QString& displayTitle);

} // namespace QueuedEditGuard
