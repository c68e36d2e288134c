#pragma once

// Backups of the files an in-place update touches, in "Release/InPlaceBackups"
// of the application's data folder: one "<name>_<stamp>.<ext>.bak" file per
// file, directly in that folder (single-file update) or in a "session-" folder
// (per-file update). Leftovers are purged by age at launch.

#include <QDateTime>
#include <QString>

#include <optional>

class FileOperations;

class InPlaceBackups {
public:
    // The backups root, created when missing; throws FileOperationError.
    static QString backupsRootFolder(FileOperations& files);
    // Copies `source` into the session folder (or the root); throws
    // InPlaceUpdateError::backupFailed when the copy fails.
    static QString createBackup(const QString& source, const std::optional<QString>& sessionFolder,
                                FileOperations& files);
    static QString createSessionFolder(FileOperations& files);
    // Backups older than 7 days. Never fails.
    static void purgeOldBackups(FileOperations& files);
    static void purgeBackups(const QString& folder, qint64 maxAgeSeconds, FileOperations& files);
    // Removes a ".bak" file or a "session-" folder inside the application's data folder; anything else stays.
    static void removeBackup(const QString& path, FileOperations& files);

    // "2026-12-12T08-52-16Z"
    static QString stamp(const QDateTime& moment);
    // "<sanitised base>_<stamp>.<ext>.bak"
    static QString backupName(const QString& source, const QDateTime& moment);
};
