#pragma once

// Puts a whole set of new files (the chapter files and cover of a
// per-chapter build) in place in a folder as a unit, so that a kill, a crash
// or a power loss at any moment leaves either the whole earlier set or the
// whole new one under the set's names. Files of the folder that the set does
// not name are never moved or deleted.
//
// The new files are written into a hidden folder inside the destination,
// ".tolvane-set-<owner mark>-<id>/new", under their final names. commit()
// writes the "commit" list (synced, renamed into place: the moment the new
// set is decided): each name with the identity of its new file and of the
// earlier file under it when the build began. Then, name by name, the
// earlier file of that name moves into ".../old" and the new one into the
// folder in a move that never replaces; a name that holds any other file
// (another build's, or one another program put or changed there since the
// build began) keeps it, and the new file goes beside it under the first
// free numbered name. The hidden folder, with the earlier files, goes at the
// end. The next start's sweep (and the
// next per-chapter build into the folder) settles a hidden folder whose
// process is gone: without its "commit" list it is removed (the folder still
// holds the earlier set, untouched); with it, the swap is finished for every
// name that still holds the recorded earlier file (or nothing). A name that
// holds any other file keeps it; the new file of that name comes back under
// the first free numbered name beside it. The earlier files go to the Trash.

#include "export/replace/BuildJournal.h"
#include "platform/FileContentIdentity.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FileSetCommit {
public:
    // Makes the hidden folder in `folder` (which must exist), after a note
    // in the build journal; throws FileOperationError when it cannot be made.
    // `madeForIt`: the build made `folder` for this set, a new book's folder
    // (another build that finds it holding only this hidden folder takes it
    // for that new book's and goes beside it).
    explicit FileSetCommit(const QString& folder, bool madeForIt = false);
    // An uncommitted set is abandoned.
    ~FileSetCommit();
    FileSetCommit(const FileSetCommit&) = delete;
    FileSetCommit& operator=(const FileSetCommit&) = delete;

    const QString& folder() const { return m_folder; }
    const QString& setFolder() const { return m_setFolder; }
    // Where the new files are written: the hidden folder's "new" folder.
    QString stagingFolder() const;
    // The staged path for a file the set puts at `finalPath` in the folder.
    QString stagedPath(const QString& finalPath) const;

    // Records what each of `names` (final file names) holds in the folder
    // now, as the build begins: a commit gives up only these files. A name
    // not held gives up what it holds when the commit begins.
    void holdNames(const QStringList& names);
    // The same with what each name held when the build was asked for, as
    // the caller recorded it then (none: the name was free).
    using Held = QHash<QString, std::optional<FileContentIdentity>>;
    void holdAsAtStart(const Held& held);

    // Swaps in the staged files of `names` (final file names; those with no
    // staged file are passed over, and anything else staged is dropped). A
    // name that holds another file than the one it held (or nothing) keeps
    // it: the new file goes under the first free numbered name beside it,
    // never replacing anything, and the user is told (the notices are
    // answered too). On a failure before the "commit" file is written the
    // folder is as it was; a failure during the swap undoes the names
    // already swapped. Throws FileOperationError.
    QList<BuildJournal::Notice> commit(const QStringList& names);
    // Removes the staged files, the hidden folder and the note.
    void abandon();

    // Whether `folder` is a new book's folder that a build (of this or
    // another process) made for its set and is still filling: it holds
    // nothing but set folders, one of them that build's. Waits while the
    // maker holds the folder (see FolderHold) before it looks.
    static bool isNewFolderOfABuild(const QString& folder);

    // Holds a folder (an advisory lock on it) against the others' looks: a
    // build that makes a new book's folder holds it until its set folder is
    // in it. Where the file system has no locks, or another holds on for
    // seconds, it goes on unheld.
    class FolderHold {
    public:
        FolderHold(const QString& folder, bool exclusive);
        ~FolderHold();
        FolderHold(const FolderHold&) = delete;
        FolderHold& operator=(const FolderHold&) = delete;

    private:
        int m_descriptor;
    };

    // Whether a file name is a set folder's, and whose (the owner mark).
    static bool isSetFolderName(const QString& name);
    static QString ownerOf(const QString& name);
    // Settles a set folder whose process is gone (see above); true when
    // nothing of it is left. Never throws.
    static bool settle(const QString& setFolder);
    // Settles the hidden folders of ended builds in `folder`; answers how many.
    static int settleEnded(const QString& folder);

    // Writes the "commit" list of a set folder for `names` (those with a
    // staged file), with the identities of the staged files and of the
    // earlier files under those names. Throws FileOperationError.
    // (`held`: the earlier files recorded when the build began, by name.)
    static void writeCommitList(const QString& setFolder, const QStringList& names, const Held& held = {});

    // The set this application last put in `folder` (the files of its
    // names as they were placed, by name), as recorded in its own data
    // folder when the set was written; empty when none was.
    static QHash<QString, FileContentIdentity> writtenSet(const QString& folder);
    // Records `files` (name and identity as placed) as the set last put in
    // `folder`; errors are logged and dropped.
    static void recordWrittenSet(const QString& folder, const QHash<QString, FileContentIdentity>& files);

    // A seam for tests that stop a commit between its renames: called with
    // the number of renames done so far (0 right after the "commit" file) and
    // the name about to be swapped (empty after the last).
    static void setRenameObserver(std::function<void(int renamesDone, const QString& name)> observer);
    // A seam for tests that stop a build once its set's hidden folder is
    // made in `folder`, before the set records what its names hold.
    static void setMadeObserver(std::function<void(const QString& folder)> observer);

private:
    QString m_folder;
    QString m_setFolder;
    QString m_note;
    Held m_held;
    bool m_done = false;
};
