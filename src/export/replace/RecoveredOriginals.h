#pragma once

// The folder of rescued copies ("Release/RecoveredOriginals" in the
// application's data folder): when a replacement damaged a file and could not
// put its previous contents back, a complete copy of them lands here under a
// time-stamped name with an ".origin" note naming the file it belongs to.
// Copies are reused rather than duplicated and purged after 30 days.

#include <QDateTime>
#include <QString>

#include <optional>

class FileOperations;

class RecoveredOriginals {
public:
    // The folder, created with its parents when missing; throws FileOperationError.
    static QString folderURL(FileOperations& files);
    // Moves (when `move`) or copies `source` into the folder as the rescued copy
    // of `belongsTo`; none when nothing could be kept. Never throws.
    static std::optional<QString> preserve(const QString& source, const QString& belongsTo, bool move,
                                           FileOperations& files);
    // An existing rescued copy of the same size made for the same path.
    static std::optional<QString> findIdenticalCopy(const QString& belongsTo, const QString& source,
                                                    const QString& folder, FileOperations& files);
    // Removes rescued copies (and their notes) older than `maxAgeSeconds`.
    static void purge(qint64 maxAgeSeconds, FileOperations& files);
    // folder / base + "-" + stamp [+ "." + extension], with one UUID-suffixed retry when taken.
    static QString copyURL(const QString& base, const QString& folder, const QString& extension,
                           const QDateTime& now, FileOperations& files);
    // The rescue stamp of a moment, "yyyy-MM-dd_HH-mm-ss" in local time.
    static QString stamp(const QDateTime& moment);
    static void touchCreationDate(const QString& path, FileOperations& files);
};

// The launch sweep: settles the folders that builds of ended processes left
// beside their outputs (BuildJournal), removes leftovers of earlier runs from
// the work folder (older than `maxAgeSeconds`, parked restore copies only
// after 30 days), then purges old in-place backups (7 days) and rescued
// copies (30 days).
void sweepSafeReplaceLeftovers(qint64 maxAgeSeconds);
// The same without the build journal, with another file-operations object (tests).
void sweepSafeReplaceLeftovers(qint64 maxAgeSeconds, FileOperations& files);

// The name prefixes of work items that the launch sweep removes.
const QStringList& safeReplaceSweepPrefixes();
