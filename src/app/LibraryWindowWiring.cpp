/*
 * Assembles the library window around the main window's content. attach wraps the editor, then
 * hands LibraryWindowAttachment factories for the sources and books columns; each factory returns
 * either the finished column or a pane that is filled when start-up ends. The books column joins a
 * queue feed, a set of sidebar actions and a bundle of hooks into the import, queue and revert
 * flows. Callbacks that need the controller hold it in a QPointer, since they can run after it has
 * gone. Language changes reach the window through the manager's update counter.
 */
#include "app/LibraryWindowWiring.h"

#include "app/LibraryLocateWiring.h"

#include "app/AppController.h"
#include "app/LocalizationManager.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/library/window/LibraryWindowAttachment.h"

#include "app/Dependencies.h"
#include "app/LibraryBookFlowsWiring.h"
#include "app/QueueWiring.h"
#include "app/RowDropWiring.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueEnqueuer.h"
#include "ui/import/AudioOpenPanel.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryQueueFeed.h"
#include "ui/library/columns/LibrarySidebarActions.h"
#include "ui/library/columns/LibrarySourcesColumn.h"
#include "ui/library/columns/QueueControllerFeed.h"

#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>

namespace LibraryWindowWiring {

namespace {

// The books column and what it calls: the queue's mirror, the actions bundle
// and the flows of the rest of the application.
QWidget* makeBooksColumn(QPointer<AppController> app, QWidget* parent)
{
    LibraryStore* store = app ? app->libraryStore() : nullptr;
    const Dependencies d = Dependencies::shared();
    auto* feed = new LibraryQueueFeed(parent);
    // Without a queue the feed still exists but follows nothing, so the column gets a feed either
    // way.
    if (d.queueController)
        QueueControllerFeed::follow(*feed, *d.queueController);
    // The queue service below reads through this guard, so it returns null rather than a dangling
    // pointer once the feed is deleted.
    QPointer<LibraryQueueFeed> guardedFeed(feed);

    LibrarySidebarActionSet::Services services;
    services.store = store;
    // Read from the controller at each call, not captured now; null when the controller or its
    // coordinator is absent.
    services.coordinator = [app]() -> ActiveBookCoordinator* { return app ? app->activeBook() : nullptr; };
    services.isSingleExportActive = [app] {
        return app && app->activeBook() && app->activeBook()->isSingleExportActive();
    };
    services.queue = [guardedFeed]() -> LibraryQueueFeed* { return guardedFeed.data(); };
    services.chooseAudio = [parent] {
        return presentAudioOpenPanel(parent ? parent->window() : nullptr, AudioOpenPanelMode::filesAndFolders);
    };
    services.prepareAddBooks = [](QList<QUrl> urls) -> AsyncTask<> {
        return LibraryAddBooksPresenter::shared().prepare(std::move(urls), false);
    };
    services.switchToBuiltFile = LibraryBookFlowsWiring::switchToBuiltFile();
    RowDropWiring::fillActions(app, services);
    auto* actionSet = new LibrarySidebarActionSet(std::move(services), parent);

    LibraryBooksColumnHooks hooks;
    // This hook and the next answer false when the controller or the part they ask is missing, so
    // neither state blocks the column then.
    hooks.isImporting = [app] { return app && app->importCoordinator() && app->importCoordinator()->isImporting(); };
    hooks.hasExclusiveOperation = [app] {
        return app && app->activeBook() && app->activeBook()->exclusiveOperation().has_value();
    };
    hooks.addBooksIdle = [] { return LibraryAddBooksPresenter::shared().isIdle(); };
    hooks.claimAddBooks = [] { LibraryAddBooksPresenter::shared().setBusy(true); };
    hooks.prepareAddBooks = [](QList<QUrl> urls) { LibraryAddBooksPresenter::shared().prepare(std::move(urls), true); };
    // With no enqueuer this hook stays unset.
    if (d.queueEnqueuer)
        hooks.enqueueBook = QueueControllerFeed::enqueueHook(*d.queueEnqueuer);
    hooks.showQueueWindow = [] { QueueWiring::showQueueWindow(); };
    hooks.locateMissingFiles = [](const LibraryBookSummary& summary) {
        LibraryLocateWiring::locateMissingFiles(summary.id, summary.title);
    };
    hooks.revertToImport = LibraryBookFlowsWiring::revertToImport();
    RowDropWiring::fillHooks(hooks);

    auto* column =
        new LibraryBooksColumn({store, feed, nullptr, nullptr}, actionSet->actions(), std::move(hooks), parent);
    // The action set and the feed were made with the pane as parent, as the column did not exist
    // yet; now they belong to the column and are deleted with it.
    actionSet->setParent(column);
    feed->setParent(column);
    // The column is the connection's context, so the link ends when the column is deleted.
    if (app && app->importCoordinator())
        QObject::connect(app->importCoordinator(), &ImportCoordinator::importingChanged, column,
                         [column](bool) { column->refreshImporting(); });
    return column;
}

// The library is wired after the main window is made: a column waits in an
// empty pane until the application's start-up has the library.
QWidget* whenLibraryIsWired(QPointer<AppController> app, QWidget* parent,
                            const std::function<QWidget*(QWidget* parent)>& make)
{
    // A library already wired needs no waiting pane: the column itself is returned.
    if (app && app->libraryStore())
        return make(parent);
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    if (app)
        QObject::connect(app, &AppController::startUpFinished, pane, [app, pane, layout, make] {
            // The count test keeps a repeated start-up signal from adding a second column; without
            // a library store the pane stays empty.
            if (app && app->libraryStore() && layout->count() == 0)
                layout->addWidget(make(pane));
        });
    return pane;
}

} // namespace

QWidget* attach(AppController& controller, QWidget* content, QMainWindow* window)
{
    QPointer<AppController> app(&controller);
    LibraryPaneFactories panes;
    // The factory captures the guarded pointer by value, as it may run after attach has returned.
    panes.sources = [app](QWidget* parent) {
        return whenLibraryIsWired(app, parent, [app](QWidget* pane) -> QWidget* {
            return new LibrarySourcesColumn(app ? app->libraryStore() : nullptr, nullptr, pane);
        });
    };
    panes.books = [app](QWidget* parent) {
        return whenLibraryIsWired(app, parent, [app](QWidget* pane) { return makeBooksColumn(app, pane); });
    };
    LibraryThreePaneEnvironment env;
    // The address is passed on, not a copy: the controller's settings must live as long as the
    // window uses them.
    env.settings = &controller.settings();
    env.hasActiveBook = [app] { return app && app->libraryStore() && app->libraryStore()->activeBookID().has_value(); };
    // The Convert Library and Add Books sheets are joined in with their flows.
    LibraryWindowSheets sheets;
    // The book editor sits inside the library surface and its banners.
    content = LibraryLocateWiring::wrapEditor(controller, content);
    QWidget* central = LibraryWindowAttachment::apply(content, controller.settings(), std::move(panes),
                                                      LocalizationManager::shared().updateCounter(), std::move(env),
                                                      std::move(sheets), window);
    if (auto* attachment = LibraryWindowAttachment::of(central)) {
        QPointer<LibraryThreePaneContainer> container = attachment->container();
        // setLanguage raises the counter before it emits languageDidChange, so a window last drawn
        // at count 3 is refreshed with 4.
        QObject::connect(&LocalizationManager::shared(), &LocalizationManager::languageDidChange, container,
                         [container] {
                             if (container)
                                 container->refresh(LocalizationManager::shared().updateCounter());
                         });
    }
    return central;
}

} // namespace LibraryWindowWiring
