#pragma once

// Backups of the files an in-place update touches, in "Release/InPlaceBackups"
// of the application's data folder: one "<name>_<stamp>.<ext>.bak" file per
// file, directly in that folder (single-file update) or in a "session-" folder
// (per-file update). A name already taken (the same name backed up in the
// same second) gets "-2", "-3", ... after the stamp; a name is taken in one
// step that refuses an existing file, so two updates never share one.
// Leftovers are purged by age at launch. A session folder also holds a list
// of which file each copy was made from (".copies.json"), so a rollback puts
// back exactly the copy of each file, even when two names reduce to the same
// backup name.
//
// A backup is either a whole copy of the file, or, for an MP4 file the
// update edits where it stands, a record of the bytes the edit replaces
// (Mp4ChangeRecord), which the writer fills while it writes: it costs what
// the edit overwrites, and puts the file back as it was all the same.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class FileOperations;

class InPlaceBackups {
public:
    // One copy made in a session: the file it was made from and the copy's path.
    struct RecordedCopy {
        QString original;
        QString copy;
        bool operator==(const RecordedCopy&) const = default;
    };
    // The list of copies inside a session folder.
    static constexpr const char* copiesListName = ".copies.json";

    // The backups root, created when missing; throws FileOperationError.
    static QString backupsRootFolder(FileOperations& files);
    // Where the backups root is, without creating it.
    static QString backupsRootPath();
    // Copies `source` into the session folder (or the root) and, in a session,
    // records the pair; throws InPlaceUpdateError::backupFailed when the copy
    // or its record fails (no copy is left without its record).
    static QString createBackup(const QString& source, const std::optional<QString>& sessionFolder,
                                FileOperations& files);
    // The same for a record of what an edit of `source` replaces: an empty
    // file under the backup's name, which the writer fills (see
    // Mp4ChangeRecord); throws as createBackup does.
    static QString createChangeRecord(const QString& source, const std::optional<QString>& sessionFolder,
                                      FileOperations& files);
    // Puts `file` back as the backup holds it: a whole copy takes its place
    // (and is consumed), a record undoes the edit it recorded (and stays); a
    // record's file never filled means nothing was written.
    // Throws the replacement's error, or Mp4FileError when the record cannot
    // be applied (the file changed since, a damaged record).
    static void restore(const QString& file, const QString& backup, FileOperations& files);
    // Makes a backup that is a record into a whole copy of `source` as it is
    // now (for writers that replace the whole file).
    static void makeWholeCopy(const QString& backup, const QString& source, FileOperations& files);
    static bool isChangeRecord(const QString& backup);
    // A record's file taken and not yet filled (empty).
    static bool isReserved(const QString& backup);
    static QString createSessionFolder(FileOperations& files);
    // Backups older than 7 days. Never fails.
    static void purgeOldBackups(FileOperations& files);
    static void purgeBackups(const QString& folder, qint64 maxAgeSeconds, FileOperations& files);
    // Removes a ".bak" file or a "session-" folder inside the application's data folder; anything else stays.
    static void removeBackup(const QString& path, FileOperations& files);

    // Adds the pair to the session's list (written atomically); throws FileOperationError.
    static void recordCopy(const QString& sessionFolder, const QString& original, const QString& copy,
                           FileOperations& files);
    // The session's pairs in the order the copies were made; empty when the
    // list is missing or unreadable. Only copies lying directly in the session count.
    static QList<RecordedCopy> recordedCopies(const QString& sessionFolder, FileOperations& files);
    // The newest recorded copy of `original` in the session; none when there is none.
    static std::optional<QString> recordedCopyOf(const QString& sessionFolder, const QString& original,
                                                 FileOperations& files);

    // "2026-12-12T08-52-16Z"
    static QString stamp(const QDateTime& moment);
    // "<sanitised base>_<stamp>.<ext>.bak"; `attempt` 2 and later add "-<attempt>" to the stamp.
    static QString backupName(const QString& source, const QDateTime& moment, int attempt = 1);
};
