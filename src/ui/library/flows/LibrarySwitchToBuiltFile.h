#pragma once
// Switch to Built File for one library book: the adoption service decides and
// does the work; this flow answers its question with a modal alert (with a
// checkbox that also moves the former sources to the trash) and reports a
// refusal, a failure, or files the trash step left behind.

#include "platform/Async.h"
#include "ui/library/BuildAdoptionService.h"
#include "ui/library/LibraryFlowAlert.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QueueController;

namespace LibraryBookActions {

// What the switch uses of the library. `adopt` empty: there is no library and
// the flow does nothing; otherwise it runs the adoption service with the
// confirmation it is given.
struct SwitchServices {
    using Adopt = std::function<AsyncTask<BuildAdoptionService::Result>(QUuid bookID, std::optional<QString> title,
                                                                        BuildAdoptionService::Confirm confirm)>;
    Adopt adopt;

    // A new adoption service over the coordinator (null: no library) for
    // every switch; a book with a pending or running job is promised to the queue.
    static SwitchServices of(ActiveBookCoordinator* coordinator, std::shared_ptr<QueueController> queue);
};

// True when the book now reads from its built file.
AsyncTask<bool> switchToBuiltFile(SwitchServices services, QUuid bookID, std::optional<QString> title);

// The adoption service's question, asked modally.
BuildAdoptionService::Answer confirmSwitchToBuilt(const BuildAdoptionService::Preview& preview,
                                                  const std::optional<QString>& title);

// The alerts' texts, read again at every language change.
LibraryFlowAlert::Question switchConfirmationTexts(const BuildAdoptionService::Preview& preview,
                                                   const std::optional<QString>& title);
// None for `cancelled`.
std::optional<LibraryFlowAlert::Texts> switchRefusalTexts(const BuildAdoptionService::Failure& failure);
LibraryFlowAlert::Texts switchTrashFailedTexts(int count);

} // namespace LibraryBookActions
