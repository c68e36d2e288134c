/*
 * Builds the callables through which the books column and the export window start the revert and
 * switch flows, and works out whether the open book can take over its last build. The returned
 * functions hold no services: each looks up the shared container when it runs, so it works with
 * the book and queue present at that moment. The export window's two hooks both need an open book:
 * one reports a verdict on it, the other runs the same switch as the books column and passes the
 * result back.
 */
#include "app/LibraryBookFlowsWiring.h"

#include "app/Dependencies.h"
#include "book/BookMetadataStore.h"
#include "export/queue/QueueController.h"
#include "ui/export/window/ExportWindowServices.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/BuildAdoptionService.h"
#include "ui/library/flows/LibraryRevertToImport.h"
#include "ui/library/flows/LibrarySwitchToBuiltFile.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace LibraryBookFlowsWiring {

namespace flows_wiring {

LibraryBookActions::SwitchServices switchServices()
{
    const Dependencies d = Dependencies::shared();
    return LibraryBookActions::SwitchServices::of(d.activeBookCoordinator.get(), d.queueController);
}

// Turns the switch's AsyncTask<bool> into the plain AsyncTask<> the column expects. The id and
// title are taken by value because a coroutine can outlive its caller's arguments.
AsyncTask<> switchIgnoringResult(QUuid bookID, QString title)
{
    co_await LibraryBookActions::switchToBuiltFile(switchServices(), bookID, title);
}

// The open library book's verdict on its last build.
ExportWindowServices::BuiltFileVerdict openBookVerdict()
{
    using Verdict = ExportWindowServices::BuiltFileVerdict;
    const Dependencies d = Dependencies::shared();
    ActiveBookCoordinator* coordinator = d.activeBookCoordinator.get();
    if (!coordinator || !coordinator->currentBookID())
        return Verdict::notOffered;
    // Nothing is asked: the verdict alone is read.
    const BuildAdoptionService service(coordinator, nullptr, [](const QUuid&) { return false; },
                                       [](const BuildAdoptionService::Preview&, const std::optional<QString>&) {
                                           return BuildAdoptionService::Answer::cancel;
                                       });
    const BuildAdoption::Verdict verdict = service.verdict();
    if (verdict.isReady())
        return Verdict::ready;
    // Of the blockers, alreadyAdopted alone has its own answer; any other falls through to
    // notOffered.
    if (verdict.blocker == BuildAdoption::Blocker::alreadyAdopted)
        return Verdict::alreadyAdopted;
    return Verdict::notOffered;
}

} // namespace flows_wiring

std::function<void(const LibraryBookSummary&)> revertToImport()
{
    return [](const LibraryBookSummary& summary) {
        const Dependencies d = Dependencies::shared();
        LibraryBookActions::revertToImport(
            LibraryBookActions::RevertServices::of(d.activeBookCoordinator.get(), d.queueController), summary.id,
            summary.title);
    };
}

std::function<AsyncTask<>(QUuid, QString)> switchToBuiltFile()
{
    return [](QUuid bookID, QString title) { return flows_wiring::switchIgnoringResult(bookID, std::move(title)); };
}

void installExportSwitch(ExportWindowServices& services)
{
    // The finished build is recorded on the open book right after the window
    // shows its completed screen: the verdict is read once that has happened.
    services.builtFileVerdict = [](std::function<void(ExportWindowServices::BuiltFileVerdict)> answer) {
        // The zero timer goes through the event loop, so answer is not called before this function
        // has returned.
        QTimer::singleShot(0, QCoreApplication::instance(), [answer] {
            if (answer)
                answer(flows_wiring::openBookVerdict());
        });
    };
    services.switchToBuiltFile = [](std::function<void(bool)> done) {
        const Dependencies d = Dependencies::shared();
        ActiveBookCoordinator* coordinator = d.activeBookCoordinator.get();
        if (!coordinator || !coordinator->currentBookID())
            return;
        // Stays empty without a metadata store; the switch then starts without a title.
        std::optional<QString> title;
        if (d.bookMetadataStore)
            title = d.bookMetadataStore->fields().title;
        const AsyncTask<bool> task = LibraryBookActions::switchToBuiltFile(
            flows_wiring::switchServices(), *coordinator->currentBookID(), std::move(title));
        // The continuation carries its own copy of the task, from which it reads the bool once the
        // flow has finished.
        task.then([task, done] {
            if (done)
                done(task.result());
        });
    };
}

} // namespace LibraryBookFlowsWiring
