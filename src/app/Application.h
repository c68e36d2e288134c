#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

class AppController;
class QMessageBox;
class QApplication;
class SingleInstance;

// Application entry: one instance per user and data folder (a second start
// hands its files to the running one and ends), the application object with
// its main window, the files and folders `files` named on the command line,
// and the event loop. `autoQuitMs` > 0 asks to quit after that many
// milliseconds (used by tests).
int runApplication(QApplication& app, const QList<QUrl>& files, int autoQuitMs = 0);

// Files of a later start reach `controller` the way a second start hands
// them over: the main window comes forward, the files are opened.
void followLaterStarts(SingleInstance& instance, AppController& controller);

void configureApplicationIdentity();

// The application's icon on every window (the icon the desktop entry names).
void setApplicationIcon();

// The files named on the command line, as absolute file URLs (relative paths
// against `workingDir`); options ("-x", "--x") are skipped.
QList<QUrl> filesFromArguments(const QStringList& arguments, const QString& workingDir);

// The window of a start whose data folder's running instance takes nothing
// (hung, or still ending): that it is running but not responding, what to do,
// and the files of this start that were not opened.
std::unique_ptr<QMessageBox> makeNotRespondingAlert(const QList<QUrl>& files);
