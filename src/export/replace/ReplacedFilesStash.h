#pragma once

// Sets aside the files a build will overwrite in a hidden folder inside the
// destination folder (".tolvane-previous-<owner mark>-<UUID>", same volume,
// so these are renames), puts them all back when the build fails or is
// cancelled, and deletes them when it succeeds. The folder is named in the
// build journal, with the identity of each file before it is set aside, so
// that the next start returns them when this process is killed; while the
// build runs the folder is live and nothing else settles it.
//
// Protocol: returnOrphans(folder); ReplacedFilesStash stash(folder);
// stash.stash(path) for each path the build writes; then discard() on success
// or restore() on failure or cancel.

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
    explicit ReplacedFilesStash(const QString& destinationFolder);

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

    // Settles the hidden folders that interrupted builds left in `folder`
    // (see BuildJournal::recoverIn). Never throws.
    static void returnOrphans(const QString& folder);

    // Returns the files of one abandoned stash folder to the folder that
    // holds it: each under its own name when that is free, else under the
    // first free numbered name beside it (a name that holds another file is
    // left alone). True when the stash folder is gone. Never throws.
    static bool returnHeld(const QString& stashDir);

    // Whether a stash folder path belongs to a live stash of this process.
    static bool isLive(const QString& stashDir);

private:
    QString m_stashDir;
    QString m_journalNote;
    QList<Pair> m_stashed;
    bool m_stashDirCreated = false;
};
