#pragma once

// What the settings window needs of the rest of the application. The
// application fills one value at start (SettingsWindow::setEnvironment);
// tests fill their own with an isolated store, data folder and panels.

#include "model/Bookmark.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class AppSettingsService;
class AppearancePrefs;
class QWidget;

struct SettingsEnvironment {
    // The settings service whose store the rows read and write (none: the shared one).
    AppSettingsService* settings = nullptr;
    // Reduce Motion and increased contrast (none: the shared instance).
    AppearancePrefs* appearance = nullptr;
    // The folder of the application's own files: the TMDB key file (empty: the
    // application's data folder).
    QString dataFolder;

    // The language the user chose inside the application ("AppLanguage" while
    // "UserSelectedLanguage" is stored); none: the system language.
    std::function<std::optional<QString>()> userSelectedLanguage;
    // Switches the interface language (none: back to the system language).
    std::function<void(const std::optional<QString>&)> setLanguage;

    // Shows the library's data folder in the file manager.
    std::function<void()> revealLibraryDataFolder;
    // The chapters of the book open in the main window, for the speed test.
    std::function<QList<Bookmark>()> loadedBook;

    // Panels. Each returns the chosen path, none when cancelled; the default
    // runs a file dialog.
    std::function<std::optional<QString>(QWidget* parent, const QString& startFolder)> chooseExportFolder;
    std::function<std::optional<QString>(QWidget* parent)> chooseSoundFile;
    // The audio files and folders to run the speed test on (empty: cancelled).
    std::function<QList<QUrl>(QWidget* parent)> chooseTestAudio;

    // The support mail link for a subject suffix and body (none: no link can be made).
    std::function<std::optional<QUrl>(const QString& subjectSuffix, const QString& body)> supportMailLink;
    // Hands a link to the desktop's handler; false when none took it (default: the desktop).
    std::function<bool(const QUrl&)> openUrl;
};
