#pragma once

// Puts the export window into the application: the container's
// openExportWindow slot (Build in the toolbar, Ctrl+E, the File menu's Build
// and Update Metadata), and what the window reaches outside its model.

class AppController;
class Dependencies;

namespace ExportWindowWiring {

void install(AppController& controller, Dependencies& container);

} // namespace ExportWindowWiring
