#pragma once

class QApplication;

// Application entry: sets the identity of the application (organisation,
// name, version) on `app`, shows the main window and runs the event loop.
// `autoQuitMs` > 0 quits after that many milliseconds (used by tests).
int runApplication(QApplication& app, int autoQuitMs = 0);

void configureApplicationIdentity();
