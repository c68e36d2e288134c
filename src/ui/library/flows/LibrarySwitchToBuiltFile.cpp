/*
 * Runs the change of a library book from its original files to the single file built from them,
 * and tells the user how it ended. `switchToBuiltFile` calls the `adopt` function of its services
 * and passes `confirmSwitchToBuilt` along, which turns the service's preview into a question and
 * the user's reply into an answer. The result leads to a refusal alert, to a note about originals
 * that stayed, or to silence. `SwitchServices::of` ties `adopt` to the real coordinator and queue
 * without keeping either alive. Texts are built apart from the alerts that show them, so an alert
 * can ask for them again.
 */
#include "ui/library/flows/LibrarySwitchToBuiltFile.h"

#include "export/queue/QueueController.h"
#include "import/AudioMetadataService.h"
#include "platform/Localization.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/import/ImportTexts.h"

#include <QFileInfo>
#include <QPointer>

namespace LibraryBookActions {

namespace switch_flow {

using Answer = BuildAdoptionService::Answer;
using FailureKind = BuildAdoptionService::Failure::Kind;

QString fileNameOf(const QUrl& target)
{
    return target.fileName();
}

// The given title, else the built file's name without its extension.
QString displayTitle(const BuildAdoptionService::Preview& preview, const std::optional<QString>& title)
{
    // An empty title counts as none. `completeBaseName` cuts at the last dot only, so "Part
    // 1.5.m4b" gives "Part 1.5" where `baseName` would give "Part 1".
    if (title && !title->isEmpty())
        return *title;
    return QFileInfo(fileNameOf(preview.target)).completeBaseName();
}

// For texts with a single placeholder; `english` is the wording that goes with `key`.
QString filled(const char* key, const char* english, const QString& value)
{
    return ImportTexts::fill(Localization::text(key, english), {value});
}


// A coroutine of its own so that `service` lives in this frame until the adoption has finished.
// Returning the task of `adopt` directly would destroy the service while that task still needs it.
// The parameters are values for the same reason: the frame must own them.
AsyncTask<BuildAdoptionService::Result> adoptWith(QPointer<ActiveBookCoordinator> coordinator,
                                                  std::function<bool(const QUuid&)> promised, QUuid bookID,
                                                  std::optional<QString> title, BuildAdoptionService::Confirm confirm)
{
    // The coordinator is read from the guarded pointer at this moment, so it is null here if it
    // was destroyed after the services were made.
    BuildAdoptionService service(coordinator.data(), std::make_shared<const AudioMetadataService>(),
                                 std::move(promised), std::move(confirm));
    // The Edit Book Info window closes before the built file is read.
    service.setCloseBookInfoWindow([] { BookMetadataEditorWindow::close(); });
    co_return co_await service.adopt(bookID, std::move(title));
}

} // namespace switch_flow

namespace switch_flow {

// A cancelled switch has no texts and therefore shows no alert. The dereference inside the
// function relies on this test: whether there are texts depends on the failure's kind alone, and
// the captured copy keeps that kind.
void showRefusal(const BuildAdoptionService::Failure& failure)
{
    if (!switchRefusalTexts(failure))
        return;
    LibraryFlowAlert::show([failure] { return *switchRefusalTexts(failure); });
}

void showTrashFailed(int count)
{
    LibraryFlowAlert::show([count] { return switchTrashFailedTexts(count); });
}

} // namespace switch_flow

// Two counts from the preview shape the question: originals shared with other books add a
// paragraph, and originals that may be trashed add the checkbox. With one shared file and three
// candidates the user reads the "One of the original files" paragraph and a box offering to move
// the 3 original files to the Trash.
LibraryFlowAlert::Question switchConfirmationTexts(const BuildAdoptionService::Preview& preview,
                                                   const std::optional<QString>& title)
{
    LibraryFlowAlert::Question q;
    q.message = switch_flow::filled("library.switchToBuilt.confirm.title.format",
                                    "Switch “%@” to the zedudizok you just built?",
                                    switch_flow::displayTitle(preview, title));
    q.informative = switch_flow::filled(
        "library.switchToBuilt.confirm.body.format",
        "Your library will read this book from “%@” instead of the files it was built from. The chapters and tags "
        "are already inside that file, so later changes are written straight into it — no rebuilding.",
        switch_flow::fileNameOf(preview.target));
    // Zero adds nothing, one has a sentence of its own without a number, and larger counts go
    // through the plural text. The blank line in front sets the sentence off as its own paragraph.
    const qsizetype shared = preview.sharedWithOtherBooks.size();
    if (shared == 1)
        q.informative += QStringLiteral("\n\n")
            + Localization::text("library.switchToBuilt.confirm.shared.one",
                                 "One of the original files is also used by another book in your library, so it "
                                 "stays where it is.");
    else if (shared > 1)
        q.informative += QStringLiteral("\n\n")
            + ImportTexts::fillPlural("library.switchToBuilt.confirm.shared.format", shared,
                                        "%d of the original files is also used by another book in your library, so it "
                                        "stays where it is.",
                                        "%d of the original files are also used by another book in your library, so "
                                        "they stay where they are.");
    q.firstButton = Localization::text("library.switchToBuilt.confirm.button", "Switch");
    q.secondButton = LibraryFlowAlert::cancelTitle();
    // With no candidates `checkbox` keeps its default, as there would be nothing for a tick to act
    // on.
    const qsizetype candidates = preview.trashCandidates.size();
    if (candidates == 1)
        q.checkbox = Localization::text("library.switchToBuilt.confirm.trash.one", "Move the original file to the Trash");
    else if (candidates > 1)
        q.checkbox = ImportTexts::fillPlural("library.switchToBuilt.confirm.trash.format", candidates,
                                               "Move the %d original file to the Trash",
                                               "Move the %d original files to the Trash");
    return q;
}

// Turns the alert's reply into the service's three-way answer; `switchToBuiltFile` hands this
// function over as the confirm callback. A tick counts only together with the Switch button,
// because cancelling is tested first.
BuildAdoptionService::Answer confirmSwitchToBuilt(const BuildAdoptionService::Preview& preview,
                                                  const std::optional<QString>& title)
{
    using Answer = BuildAdoptionService::Answer;
    // The function holds copies of the preview and the title, so the question can be built again
    // while it is open.
    const LibraryFlowAlert::Answer answer =
        LibraryFlowAlert::ask([preview, title] { return switchConfirmationTexts(preview, title); });
    if (!answer.first)
        return Answer::cancel;
    // The condition is the whole `&&` expression. Without trash candidates the answer is
    // `keepOriginals` even if the box is reported as ticked.
    return answer.checked && !preview.trashCandidates.isEmpty() ? Answer::moveToTrash : Answer::keepOriginals;
}

// Gives no texts for `cancelled`, since the user needs no explanation of their own choice; each
// other kind listed fills `body`. Neither switch has a default, so a new kind or blocker needs its
// own case here, or the alert would appear with an empty explanation.
std::optional<LibraryFlowAlert::Texts> switchRefusalTexts(const BuildAdoptionService::Failure& failure)
{
    using Kind = BuildAdoptionService::Failure::Kind;
    using BuildAdoption::Blocker;
    // Shared by the `neverBuilt` blocker and the `noActiveBook` kind, which tell the user the same
    // thing.
    const auto neverBuilt = [] {
        return Localization::text("library.switchToBuilt.failed.neverBuilt",
                                  "This book hasn’t been built yet. Build it first, then you can switch to the file "
                                  "it makes.");
    };
    QString body;
    switch (failure.kind) {
    case Kind::cancelled:
        return std::nullopt;
    case Kind::blocked:
        // A blocked failure that carries no blocker is explained as a book that was never built.
        switch (failure.blocker.value_or(Blocker::neverBuilt)) {
        case Blocker::neverBuilt:
            body = neverBuilt();
            break;
        case Blocker::notASingleFile:
            body = Localization::text("library.switchToBuilt.failed.notSingleFile",
                                      "The last build made several files (a split zedudizok, or one file per "
                                      "chapter). Only a single M4B can be switched to. Build this book as one M4B "
                                      "first.");
            break;
        case Blocker::unbuiltEdits:
            body = Localization::text("library.switchToBuilt.failed.unbuiltEdits",
                                      "You’ve edited this book since it was built, and those edits aren’t in the "
                                      "built file yet. Build it again, then switch.");
            break;
        case Blocker::outputMissing:
            body = Localization::text("library.switchToBuilt.failed.outputMissing",
                                      "Tolvane can’t find the zedudizok it built for this book — it may have been "
                                      "moved to another disk, renamed or deleted. Build it again, then switch.");
            break;
        case Blocker::alreadyAdopted:
            body = Localization::text("library.switchToBuilt.failed.already",
                                      "This book already reads from the file it was built into. Nothing to switch.");
            break;
        }
        break;
    case Kind::noActiveBook:
        body = neverBuilt();
        break;
    // About the application as a whole, while `bookBusy` below is about this book's own place in
    // the build queue; the advice differs accordingly.
    case Kind::appBusy:
        body = Localization::text("library.switchToBuilt.failed.appBusy",
                                  "Tolvane is in the middle of something else — an import, a build, or another "
                                  "switch. Wait for it to finish, then try again.");
        break;
    case Kind::bookBusy:
        body = Localization::text("library.switchToBuilt.failed.busy",
                                  "This book is waiting in the build queue. Let its build finish (or remove it from "
                                  "the queue), then try again.");
        break;
    case Kind::loadFailed:
        body = Localization::text("library.switchToBuilt.failed.loadFailed",
                                  "This book’s record couldn’t be opened, so it can’t be switched.");
        break;
    case Kind::unreadable:
        body = Localization::text("library.switchToBuilt.failed.unreadable",
                                  "The built zedudizok is there, but Tolvane couldn’t read anything from it. Nothing "
                                  "was changed.");
        break;
    case Kind::onlyReadableAfterRepair:
        body = Localization::text("library.switchToBuilt.failed.needsRepair",
                                  "The built zedudizok could only be opened after repairing it, so it isn’t sound "
                                  "enough to become this book’s source. Build it again, then switch.");
        break;
    // The text promises that no files were moved. That holds as long as the adoption saves the
    // change before it touches the originals, so the order there and this wording belong together.
    case Kind::saveFailed:
        body = Localization::text("library.switchToBuilt.failed.saveFailed",
                                  "The change couldn’t be saved, so the book was left as it was. No files were "
                                  "moved.");
        break;
    }
    // The kinds share one title and the warning style; what sets them apart is the explanation in
    // `body`.
    LibraryFlowAlert::Texts texts;
    texts.warning = true;
    texts.message = Localization::text("library.switchToBuilt.failed.title",
                                       "This book can’t be switched to its built file");
    texts.informative = body;
    return texts;
}

// For a switch that succeeded but left originals behind. The caller asks for it with a count of at
// least 1: exactly 1 takes the text without a number, while 2 takes the plural one and reads "2
// original files could not be moved".
LibraryFlowAlert::Texts switchTrashFailedTexts(int count)
{
    LibraryFlowAlert::Texts texts;
    texts.warning = true;
    texts.message = Localization::text("library.switchToBuilt.trashFailed.title",
                                       "The book was switched, but some files stayed");
    texts.informative = count == 1
        ? Localization::text("library.switchToBuilt.trashFailed.message.one",
                             "One original file could not be moved to the Trash — some volumes (network shares, "
                             "read-only disks) have none. It is still where it was, and you can remove it yourself.")
        : ImportTexts::fillPlural("library.switchToBuilt.trashFailed.message.format", count,
                                    "%d original file could not be moved to the Trash — some volumes (network shares, "
                                    "read-only disks) have none. It is still where it was, and you can remove it "
                                    "yourself.",
                                    "%d original files could not be moved to the Trash — some volumes (network "
                                    "shares, read-only disks) have none. They are still where they were, and you can "
                                    "remove them yourself.");
    return texts;
}

// Gives true once the book has been switched, even when some originals could not be trashed. False
// covers a missing `adopt`, a cancelled question and the refusals; the first two stay silent.
AsyncTask<bool> switchToBuiltFile(SwitchServices services, QUuid bookID, std::optional<QString> title)
{
    if (!services.adopt)
        co_return false;
    // Passed into the adoption instead of being asked beforehand, because the question needs the
    // preview that the service supplies when it calls back.
    const BuildAdoptionService::Confirm confirm = &confirmSwitchToBuilt;
    const BuildAdoptionService::Result result = co_await services.adopt(bookID, title, confirm);
    if (!result.ok()) {
        // A failed result without a stated failure is treated as cancelled, which `showRefusal`
        // passes over without an alert.
        const BuildAdoptionService::Failure failure =
            result.failure.value_or(BuildAdoptionService::Failure::of(switch_flow::FailureKind::cancelled));
        switch_flow::showRefusal(failure);
        co_return false;
    }
    // Reading `adopted` relies on `ok()` having been true above. Files left behind do not undo the
    // switch; they are just reported.
    if (const qsizetype left = result.adopted->trashFailed.size(); left > 0)
        switch_flow::showTrashFailed(int(left));
    co_return true;
}

// A null coordinator gives services with an empty `adopt`, which `switchToBuiltFile` answers with
// false. A null queue is allowed and means that no book counts as promised.
SwitchServices SwitchServices::of(ActiveBookCoordinator* coordinator, std::shared_ptr<QueueController> queue)
{
    SwitchServices services;
    if (!coordinator)
        return services;
    // Both are held weakly, because the functions made here may outlive the coordinator and the
    // queue. A `shared_ptr` in the closure would keep the queue alive for as long as the services
    // exist.
    const QPointer<ActiveBookCoordinator> held(coordinator);
    const std::weak_ptr<QueueController> weak = queue;
    // A book is promised while its job is pending or running; other statuses, a book with no badge
    // and a queue that is gone all give false. The queue is locked anew at each call, so the
    // answer reflects its state at that moment.
    std::function<bool(const QUuid&)> promised = [weak](const QUuid& book) {
        const auto q = weak.lock();
        if (!q)
            return false;
        // The iterator is compared with the end taken from a second `bookStatus()` call, so both
        // calls have to refer to the same container.
        const auto badge = q->bookStatus().constFind(book);
        return badge != q->bookStatus().constEnd()
            && (badge->status == QueueJobStatus::pending || badge->status == QueueJobStatus::running);
    };
    // `promised` is copied into each adoption instead of being moved out of the closure, so
    // `adopt` can be called more than once.
    services.adopt = [held, promised](QUuid bookID, std::optional<QString> title,
                                      BuildAdoptionService::Confirm confirm) {
        return switch_flow::adoptWith(held, promised, bookID, std::move(title), std::move(confirm));
    };
    return services;
}

} // namespace LibraryBookActions
