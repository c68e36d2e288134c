#pragma once

// A rebuild over an earlier output (a book file, or a folder of chapter
// files) keeps the earlier one under its name until the new one is whole.
// The new output is made in a hidden folder beside the name,
// ".tolvane-rebuild-<owner mark>-<id>/new/<name>"; place() puts it under the
// name with one rename, and the earlier output goes to the Trash.
//
// The hidden folder is named in the build journal with the identity of the
// earlier output (before the folder is made) and of the new one (before it
// is placed). A kill at any moment before the rename leaves the earlier
// output under its name, and the next start removes the unplaced new one; a
// kill after it leaves the new one there, and the next start sends the
// earlier one to the Trash. Should the name hold any other file by then, that
// file stays and the earlier output comes back under a free numbered name.
//
// The earlier output is what the name held when the rebuild began: the very
// file (device, inode, size, time), or the very folder holding the very
// files it held then. Whatever is set aside or traded out from under the
// name is looked at again after the step that moved it, and anything else
// goes back under the name as it was.

#include "export/replace/BuildJournal.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

class FileOperations;

class OutputReplacement {
public:
    // The earlier output stands at `finalPath`. Writes the journal's note
    // and makes the hidden folder; throws FileOperationError when either
    // cannot be made (nothing is left behind then).
    explicit OutputReplacement(const QString& finalPath);
    // The same, with the file-system calls of `files` (tests make steps fail).
    OutputReplacement(const QString& finalPath, FileOperations& files);
    // One that was not placed is abandoned.
    ~OutputReplacement();
    OutputReplacement(const OutputReplacement&) = delete;
    OutputReplacement& operator=(const OutputReplacement&) = delete;

    const QString& finalPath() const { return m_finalPath; }
    const QString& hiddenFolder() const { return m_folder; }
    // Where the build writes the new output.
    QString stagedPath() const;

    // The new output is whole at stagedPath(): it takes the name in one
    // rename and the earlier output goes to the Trash (one the Trash refuses
    // stays hidden, with its note, for the next start). The name gives up
    // only the earlier output as this rebuild found it: a file changed or
    // put under it since stays, the new output goes under the first free
    // numbered name beside it, and the user is told. Answers where the new
    // output is. Throws FileOperationError before the rename, and the
    // earlier output is then under its name as it was.
    QString place();
    // Removes the new output; the earlier one stays under its name.
    void abandon();

    // Settles the hidden folder of a rebuild whose process is gone, from the
    // identities its note recorded (`recorded` false: no note, or one that
    // records none, and nothing in the folder is taken for the build's own
    // unplaced output). True when nothing of it is left. Never throws.
    static bool settle(const QString& hiddenFolder, const QList<BuildJournal::Entry>& entries, bool recorded);

    // A seam for tests that stop a rebuild on either side of the rename:
    // `beforeRename` comes once the name was looked at, before anything under
    // it is linked, set aside or traded.
    enum class Moment { beforeRename, afterRename };
    static void setMomentObserver(std::function<void(Moment)> observer);

private:
    // Puts the new output beside the name, which holds another file.
    QString placeBeside(const QString& staged);
    // The entry at `path` is the earlier output as this rebuild found it.
    bool isEarlierOutput(const QString& path) const;

    using Contents = QMap<QString, std::optional<FileContentIdentity>>;
    static Contents contentsOf(const QString& folder);

    QString m_finalPath;
    QString m_folder;
    QString m_note;
    BuildJournal::Entry m_entry;
    // The names and identities in the earlier output, when it is a folder.
    Contents m_setAsideContents;
    FileOperations* m_files;
    bool m_done = false;
};
