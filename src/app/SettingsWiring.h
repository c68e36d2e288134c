#pragma once

#include <QString>

#include <functional>

class AppController;

// The application menu's Settings… item: opens the settings window over the
// application's preferences, language manager and library.
namespace SettingsWiring {

// Opens the settings window, or brings it forward.
void show(AppController& controller);

// " Check these settings, which may have lost your choices: “General → Sounds
// → After Import” and “Import → Track Order → Sort by”.": the settings of the
// Settings window whose stored keys `lost` names, where the window shows
// them, in the interface language; empty when it names none.
QString lostSettingsLine(const std::function<bool(const QString& key)>& lost);

} // namespace SettingsWiring
