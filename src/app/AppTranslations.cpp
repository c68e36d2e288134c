/*
 * Gathers the German texts compiled into the program and hands them to the shared text lookup as
 * one table under the language code "de". The menu texts come from a table here, the settings
 * texts from their own source, and both are merged before the single registration.
 */
#include "app/AppTranslations.h"

#include "platform/Localization.h"
#include "ui/settings/SettingsTexts.h"

#include <mutex>

namespace app_translations_detail {

QHash<QString, QString> germanMenus()
{
    return {
        {QStringLiteral("menu.file"), QStringLiteral("Ablage")},
        {QStringLiteral("menu.edit"), QStringLiteral("Bearbeiten")},
        {QStringLiteral("menu.view"), QStringLiteral("Darstellung")},
        {QStringLiteral("menu.window"), QStringLiteral("Fenster")},
        {QStringLiteral("menu.help"), QStringLiteral("Hilfe")},
        {QStringLiteral("command.menu.chapters"), QStringLiteral("Kapitel")},
        {QStringLiteral("command.menu.playback"), QStringLiteral("Wiedergabe")},
        {QStringLiteral("menu.language"), QStringLiteral("Sprache")},
        {QStringLiteral("menu.language.system"), QStringLiteral("Systemstandard")},
        {QStringLiteral("command.new.book"), QStringLiteral("Neues Buch")},
        {QStringLiteral("command.add.files"), QStringLiteral("Dateien hinzufügen…")},
        {QStringLiteral("command.close.window"), QStringLiteral("Fenster schließen")},
        {QStringLiteral("undo"), QStringLiteral("Widerrufen")},
        {QStringLiteral("redo"), QStringLiteral("Wiederholen")},
        {QStringLiteral("window.main"), QStringLiteral("Hauptfenster")},
        {QStringLiteral("help.website"), QStringLiteral("Website")},
        {QStringLiteral("help.support"), QStringLiteral("Support anfragen")},
        {QStringLiteral("alert.button.ok"), QStringLiteral("OK")},
        {QStringLiteral("app.quit"), QStringLiteral("Tolvane beenden")},
    };
}

} // namespace app_translations_detail

void AppTranslations::registerBuiltIn()
{
    // The flag lets the registration run a single time in the process, even with callers on
    // several threads: a second caller waits until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        QHash<QString, QString> german = app_translations_detail::germanMenus();
        // Merging overwrites: where a key stands in both tables, the settings text replaces the
        // menu text.
        german.insert(SettingsTexts::german());
        Localization::shared().registerTable(QStringLiteral("de"), german);
    });
}
