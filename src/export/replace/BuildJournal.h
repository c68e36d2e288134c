#pragma once

// Notes that outlive a killed process. A build that makes a hidden folder
// beside its outputs (files of an earlier build set aside, a rebuild's new
// output on its way in, or a new set of chapter files) first writes a note
// naming that folder into the application's data folder, synced, and removes
// the note once the folder is settled. The folder lies in the user's
// destination folder, which the next start would not otherwise know; the
// launch sweep reads the notes of processes that are gone and settles their
// folders.
//
// A note records the identity (device, inode, size, modification time) of
// every file the build set aside or placed under a name, before it does so.
// Settling moves only what the build itself wrote or set aside: a name that
// holds any other file (one the user put there after the kill) is left alone,
// and what was held for that name comes back under the first free visible
// name beside it ("Book 2.m4b"), which the user is told once. Nothing is
// removed for good that settling displaces: it goes to the Trash.
//
// A note's file name carries the owner mark of the process that wrote it, and
// so does the name of every hidden folder it names: a note settles only its
// own process's folders, and never while that process runs.

#include "platform/FileContentIdentity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace BuildJournal {

enum class Kind {
    // Files set aside in a ".tolvane-previous-" folder; they return to their
    // names.
    setAside,
    // A queued book's rebuild: the new output is made in a
    // ".tolvane-rebuild-" folder while the previous one keeps its name.
    // (Notes of earlier versions name a ".tolvane-previous-" folder holding
    // the previous build.)
    previousBuild,
    // A set of files swapped into a folder as a unit (FileSetCommit).
    fileSet,
};

// One name a build set a file aside from, or placed a file under.
struct Entry {
    QString name; // the file name in the folder that holds the hidden folder
    std::optional<FileContentIdentity> setAside; // what stood under the name
    std::optional<FileContentIdentity> placed;   // what the build put there
    bool operator==(const Entry&) const = default;
};

struct Note {
    QString token; // the note's own path
    Kind kind = Kind::setAside;
    QString folder; // the hidden folder it names
    QString owner;  // the owner mark of the process that wrote it
    // Notes of earlier versions record no identities: settling one trusts no
    // file under a name to be the build's own.
    bool recordsIdentities = false;
    QList<Entry> entries;
};

// A held file or folder that could not take back its own name; or a name a
// new build was made beside: one of a book's last build that holds a file
// changed outside the application since (not the build's own any more), or
// one a retried build meant to write that another file has taken.
struct Notice {
    enum class Cause { interrupted, changedOutside, nameTaken };
    QString name;   // the name it belongs under, which holds another file
    QString keptAs; // the path it came back under (else: the path of the new build)
    Cause cause = Cause::interrupted;
};

inline const QString setAsidePrefix = QStringLiteral(".tolvane-previous-");
inline const QString rebuildPrefix = QStringLiteral(".tolvane-rebuild-");
inline const QString filePrefix = QStringLiteral(".tolvane-set-");

// The folder the notes live in.
QString folder();
// Writes a note for `hiddenFolder` before it is made; answers its token
// (empty when no note could be written).
QString open(Kind kind, const QString& hiddenFolder);
// Rewrites the identities the note records, synced; false when it could not.
bool record(const QString& token, const QList<Entry>& entries);
// The folder is settled: the note goes.
void close(const QString& token);
// Every readable note, in name order.
QList<Note> notes();

// `path` with every link of its folder resolved (its own last component is
// kept as it is); cleaned and absolute when the folder does not exist.
QString resolvedPath(const QString& path);
// A hidden folder's name for this process: prefix, owner mark, a new id.
QString newFolderName(const QString& prefix);
// The owner mark a hidden build folder's name carries; empty when it carries
// none (the ".tolvane-previous-" folders of earlier versions) or is no such name.
QString ownerOfFolderName(const QString& name);
bool isHiddenFolderName(const QString& name);
// Makes the hidden folder a note names, with its sub-folders; when that
// fails, removes what it made, drops the note and throws FileOperationError.
void makeHiddenFolder(const QString& hiddenFolder, const QStringList& subfolders, const QString& token);

// An identity as the journal and the commit lists write it, and back.
QString identityText(const std::optional<FileContentIdentity>& identity);
std::optional<FileContentIdentity> identityFromText(const QString& text);
// The identity of the entry at `path` (a link is not followed).
std::optional<FileContentIdentity> identityAt(const QString& path);
// How much of a recorded identity the entry at a path must agree with.
enum class Check {
    identity, // device, inode, size and modification time (a folder: device and inode)
    content,  // and the digest of its first and last blocks, where one was recorded
    // and its change time, where one was recorded: what a rewrite in place
    // that keeps the size and puts the time back still changes. Not for a
    // file this process has renamed since, which changes it too.
    version,
};
// The entry at `path` is the one recorded, as far as `check` asks.
bool matches(const QString& path, const std::optional<FileContentIdentity>& identity,
             Check check = Check::identity);
// Two paths are links of one file (never true for a folder).
bool sameFile(const QString& a, const QString& b);

// Hidden folders of builds this process is running; settling passes them over.
void markLive(const QString& hiddenFolder);
void markEnded(const QString& hiddenFolder);
bool isLive(const QString& hiddenFolder);

// Puts the held item back at `target`: under that name when it is free, else
// under the first free visible name beside it (the user is told, once).
// Answers where it went; none (logged with `tag`) when it could not move.
std::optional<QString> putBack(const QString& held, const QString& target, const QString& tag);
// Moves a displaced item to the Trash; false (logged with `tag`) when it could not.
bool trash(const QString& path, const QString& tag);

// Tells the user that a held item came back under another name, as settling
// does: a build that finds its own name taken by another file says so the
// same way.
void tellKeptAside(const Notice& notice);

// Where notices go; those made before a handler is set wait for it. The
// handler runs on the thread that settles.
void setNoticeHandler(std::function<void(const Notice&)> handler);

// Settles the folders of every note whose process is gone and removes the
// notes whose folders are settled (or no longer exist); a folder that cannot
// be settled yet keeps its note for the next start. Answers how many
// folders were settled. Never throws.
int recoverEnded();
// Settles the hidden folders in `folder` that no running build owns (those
// of ended processes, and this process's own that it left); answers how
// many. Never throws.
int recoverIn(const QString& folder);

} // namespace BuildJournal
