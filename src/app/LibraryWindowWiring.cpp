#include "app/LibraryWindowWiring.h"

#include "app/AppController.h"
#include "app/LocalizationManager.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/library/window/LibraryWindowAttachment.h"

#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QStringListModel>
#include <QVBoxLayout>

namespace LibraryWindowWiring {

namespace {

// Stand-ins for the two columns until their own widgets are joined in.
QWidget* placeholderColumn(QWidget* parent, const char* name, const QString& title)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* label = new QLabel(title, column);
    label->setEnabled(false);
    layout->addWidget(label);
    auto* list = new QListView(column);
    list->setModel(new QStringListModel(list));
    list->setFrameShape(QFrame::NoFrame);
    layout->addWidget(list, 1);
    return column;
}

} // namespace

QWidget* attach(AppController& controller, QWidget* content, QMainWindow* window)
{
    QPointer<AppController> app(&controller);
    LibraryPaneFactories panes;
    panes.sources = [](QWidget* parent) {
        return placeholderColumn(parent, "library.sources",
                                 Localization::text("library.sources.title", "Library"));
    };
    panes.books = [](QWidget* parent) {
        return placeholderColumn(parent, "library.books", Localization::text("library.books.title", "Books"));
    };
    LibraryThreePaneEnvironment env;
    env.settings = &controller.settings();
    env.hasActiveBook = [app] {
        return app && app->libraryStore() && app->libraryStore()->activeBookID().has_value();
    };
    // The Convert Library and Add Books sheets are joined in with their flows.
    LibraryWindowSheets sheets;
    QWidget* central = LibraryWindowAttachment::apply(content, controller.settings(), std::move(panes),
                                                      LocalizationManager::shared().updateCounter(), std::move(env),
                                                      std::move(sheets), window);
    if (auto* attachment = LibraryWindowAttachment::of(central)) {
        QPointer<LibraryThreePaneContainer> container = attachment->container();
        QObject::connect(&LocalizationManager::shared(), &LocalizationManager::languageDidChange, container, [container] {
            if (container)
                container->refresh(LocalizationManager::shared().updateCounter());
        });
    }
    return central;
}

} // namespace LibraryWindowWiring
