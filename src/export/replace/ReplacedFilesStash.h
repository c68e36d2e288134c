#pragma once

// Sets aside the files a build will overwrite in a hidden folder inside the
// destination folder (".tolvane-previous-<UUID>", same volume, so these are
// renames), puts them all back when the build fails or is cancelled, and
// deletes them when it succeeds. A process-wide registry of live stash folders
// lets returnOrphans() tell the folders of interrupted builds from those of
// builds still running.
//
// Protocol: returnOrphans(folder); ReplacedFilesStash stash(folder);
// stash.stash(path) for each path the build writes; then discard() on success
// or restore() on failure or cancel.

#include "export/replace/BuildJournal.h"

#include <QList>
#include <QString>

class FileOperations;

class ReplacedFilesStash {
public:
    struct Pair {
        QString original;
        QString held;
        bool operator==(const Pair&) const = default;
    };

    // Registers a new stash folder path for `destinationFolder`; creates nothing on disk.
    // The folder, once made, is named in the build journal as `kind`, so the
    // next start returns its files when this process is killed.
    explicit ReplacedFilesStash(const QString& destinationFolder,
                                BuildJournal::Kind kind = BuildJournal::Kind::setAside);

    const QString& stashDir() const { return m_stashDir; }
    const QList<Pair>& stashed() const { return m_stashed; }
    bool stashDirCreated() const { return m_stashDirCreated; }

    // Sets aside the file at `path` (nothing when none exists); throws FileOperationError.
    void stash(const QString& path);
    void stash(const QString& path, FileOperations& files);
    // Success: deletes the stashed files. Never throws.
    void discard();
    void discard(FileOperations& files);
    // Failure or cancel: puts every file back, newest first. Never throws.
    void restore();
    void restore(FileOperations& files);

    // Returns the files of abandoned stash folders in `folder` to their places. Never throws.
    static void returnOrphans(const QString& folder);
    static void returnOrphans(const QString& folder, FileOperations& files);

    // Returns the files of one abandoned stash folder to their names in the
    // folder that holds it; with `replaceOccupant`, what stands under a name
    // goes to the Trash first. True when the stash folder is gone. Never throws.
    static bool returnHeld(const QString& stashDir, bool replaceOccupant);
    static bool returnHeld(const QString& stashDir, bool replaceOccupant, FileOperations& files);

    // Whether a stash folder path belongs to a live stash of this process.
    static bool isLive(const QString& stashDir);

private:
    QString m_stashDir;
    BuildJournal::Kind m_kind = BuildJournal::Kind::setAside;
    QString m_journalNote;
    QList<Pair> m_stashed;
    bool m_stashDirCreated = false;
};
