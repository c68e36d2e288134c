/*
 * Joins the settings window to the application, and names the settings a damaged file may have
 * reset. show builds the window's environment from the controller's preferences, the language
 * manager and the shared container, mostly as callbacks that look things up when called.
 * lostSettingsLine walks the same rows the window shows, so that the user can find each one by its
 * tab, section and label.
 */
#include "app/SettingsWiring.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/LocalizationManager.h"
#include "app/SupportEmail.h"
#include "book/BookmarksStore.h"
#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/library/LibraryDataFolder.h"
#include "ui/settings/SettingsWindow.h"

#include "ui/settings/SettingsView.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

QString SettingsWiring::lostSettingsLine(const std::function<bool(const QString& key)>& lost)
{
    // An empty std::function would throw when called below.
    if (!lost)
        return {};
    // The language key belongs to LocalizationManager, so it is passed in for the language row to
    // be matched as well.
    const QStringList languageKeys{QLatin1String(LocalizationManager::userSelectedLanguageKey)};
    QStringList named;
    for (const SettingsView::ShownSetting& shown : SettingsView::shownSettings(languageKeys)) {
        // A row may be stored under several keys; losing one of them is enough to name it, and it
        // is still named once.
        if (std::none_of(shown.keys.begin(), shown.keys.end(), lost))
            continue;
        QStringList place{SettingsTabs::label(shown.tab)};
        if (!shown.section.isEmpty())
            place << shown.section;
        // General, Sounds and After Import become “General → Sounds → After Import”; a row without
        // a section has just two parts.
        place << shown.label;
        named << Localization::text("recovery.settings.lost.item", "\u201C%@\u201D",
                                    "One setting in the list of those a damaged settings file may have reset, in "
                                    "the language's own quotation marks: its place in the Settings window (tab, "
                                    "section, label), joined by arrows")
                     .replace(QStringLiteral("%@"), place.join(QStringLiteral(" \u2192 ")));
    }
    if (named.isEmpty())
        return {};
    // The leading space lets the line follow another sentence directly. The count only selects the
    // singular or plural wording, and the list is joined by the rules of the interface language,
    // not the system's.
    return QLatin1Char(' ')
        + Localization::plural("recovery.settings.lost", named.size(),
                               "Check this setting, which may have lost your choice: %@.",
                               "Check these settings, which may have lost your choices: %@.",
                               "Start alert line after the damaged settings file's sentence: the settings whose "
                               "stored choice may be lost (now at their defaults), each by its place in the "
                               "Settings window, joined as a list (“A”, “B” and “C”)")
              .replace(QStringLiteral("%@"), QLocale(Localization::shared().language()).createSeparatedList(named));
}

void SettingsWiring::show(AppController& controller)
{
    // An existing window keeps the environment it was given; a second service is not made for it.
    if (SettingsWindow::existing()) {
        SettingsWindow::show();
        return;
    }
    // The rows write the controller's preferences; the service ends with the
    // controller, and the window made over it with the service.
    std::shared_ptr<QSettings> store(&controller.settings(), [](QSettings*) {});
    // The store's deleter does nothing because the controller owns the QSettings. The service is
    // the controller's child and is deleted with it.
    auto* settings = new AppSettingsService(store, {}, &controller);
    QObject::connect(settings, &QObject::destroyed, [] { SettingsWindow::discard(); });

    SettingsEnvironment environment;
    environment.settings = settings;
    environment.appearance = &AppearancePrefs::shared();
    environment.userSelectedLanguage = [] { return LocalizationManager::shared().userSelectedLanguage(); };
    environment.setLanguage = [](const std::optional<QString>& code) {
        LocalizationManager::shared().setLanguage(code);
    };
    // The window's callback may outlive the controller, so it checks a weak pointer instead of
    // keeping the reference.
    QPointer<AppController> weak(&controller);
    environment.revealLibraryDataFolder = [weak] {
        if (weak)
            LibraryDataFolder::reveal(weak->libraryStore());
    };
    // Looked up on each call, so it follows the current bookmarks store; without one the list is
    // empty.
    environment.loadedBook = [] {
        const auto bookmarks = Dependencies::shared().bookmarksStore;
        return bookmarks ? bookmarks->bookmarks() : QList<Bookmark> {};
    };
    environment.supportMailLink = &SupportEmail::composeURL;
    SettingsWindow::setEnvironment(std::move(environment));
    SettingsWindow::show();
}
