#pragma once

#include "ui/mainwindow/ContentViewServices.h"

class AppController;

namespace ContentWiring {

// The main window content's services: the controller's open book, its import
// coordinator and preferences, and the current container's services.
ContentViewServices servicesFrom(AppController& controller);

// Opens the Edit Book Info window for the open book, or brings it forward;
// nothing before the live container holds the chapter store.
void showBookInfoWindow();

} // namespace ContentWiring
