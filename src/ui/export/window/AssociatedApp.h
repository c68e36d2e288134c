#pragma once

// The desktop's player application for a built file: the default application
// of the file's MIME type ("audio/x-m4b", then "audio/mp4" for M4B;
// "audio/mpeg" for MP3; "audio/mp4" for M4A), found in the XDG "mimeapps.list"
// files and the desktop files of the application folders. It is started with
// the files as arguments, never through a shell.

#include "model/ExportSettings.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct AssociatedApp {
    QString desktopId; // "org.example.Player.desktop"
    QString name;      // the desktop file's Name
    QIcon icon;
    QString exec;      // the desktop file's Exec line

    static QStringList mimeTypes(OutputFormat format);
    // The application for a format; none when no desktop application is set for it.
    static std::optional<AssociatedApp> forFormat(OutputFormat format);
    // The application for a file by its extension: "m4a" and "mp3" like those
    // formats, anything else (and no file) like M4B.
    static std::optional<AssociatedApp> forFile(const std::optional<QUrl>& file);

    // The program and its arguments for `files`: %f/%u start one run per
    // file (the first only here), %F/%U take all; other field codes are dropped.
    static std::optional<QStringList> commandLine(const QString& exec, const QList<QUrl>& files);
    // Starts the application with the files, detached; false when it could not start.
    bool open(const QList<QUrl>& files) const;
};
