#pragma once

class AppController;

// The application menu's Settings… item: opens the settings window over the
// application's preferences, language manager and library.
namespace SettingsWiring {

// Opens the settings window, or brings it forward.
void show(AppController& controller);

} // namespace SettingsWiring
