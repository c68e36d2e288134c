#include "app/SettingsWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/LocalizationManager.h"
#include "app/SupportEmail.h"
#include "book/BookmarksStore.h"
#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "ui/library/LibraryDataFolder.h"
#include "ui/settings/SettingsWindow.h"

#include <QPointer>

void SettingsWiring::show(AppController& controller)
{
    if (SettingsWindow::existing()) {
        SettingsWindow::show();
        return;
    }
    // The rows write the controller's preferences; the service ends with the
    // controller, and the window made over it with the service.
    std::shared_ptr<QSettings> store(&controller.settings(), [](QSettings*) {});
    auto* settings = new AppSettingsService(store, {}, &controller);
    QObject::connect(settings, &QObject::destroyed, [] { SettingsWindow::discard(); });

    SettingsEnvironment environment;
    environment.settings = settings;
    environment.appearance = &AppearancePrefs::shared();
    environment.userSelectedLanguage = [] { return LocalizationManager::shared().userSelectedLanguage(); };
    environment.setLanguage = [](const std::optional<QString>& code) {
        LocalizationManager::shared().setLanguage(code);
    };
    QPointer<AppController> weak(&controller);
    environment.revealLibraryDataFolder = [weak] {
        if (weak)
            LibraryDataFolder::reveal(weak->libraryStore());
    };
    environment.loadedBook = [] {
        const auto bookmarks = Dependencies::shared().bookmarksStore;
        return bookmarks ? bookmarks->bookmarks() : QList<Bookmark> {};
    };
    environment.supportMailLink = &SupportEmail::composeURL;
    SettingsWindow::setEnvironment(std::move(environment));
    SettingsWindow::show();
}
