#pragma once

class AppController;
class QMainWindow;
class QWidget;

namespace LibraryWindowWiring {

// The main window's central widget: `content` itself with the library off,
// else the three-pane library window hosting it, wired to the controller's
// library, the application's preferences and the interface language.
QWidget* attach(AppController& controller, QWidget* content, QMainWindow* window);

} // namespace LibraryWindowWiring
