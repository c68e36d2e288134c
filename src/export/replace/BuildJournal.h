#pragma once

// Notes that outlive a killed process. A build that makes a hidden folder
// beside its outputs (files of an earlier build set aside, or a new set of
// chapter files on its way in) first writes a note naming that folder into
// the application's data folder, synced, and removes the note once the
// folder is settled. The folder lies in the user's destination folder, which
// the next start would not otherwise know; the launch sweep reads the notes
// of processes that are gone and settles their folders: set-aside files go
// back to their names, a half-done swap of a set is finished or undone.
//
// A note's file name carries the owner mark of the process that wrote it, so
// the notes of a running instance are never touched.

#include <QList>
#include <QString>

namespace BuildJournal {

enum class Kind {
    // Files set aside in a ".tolvane-previous-" folder; they return to their
    // names when those are free.
    setAside,
    // The previous build of a queued book set aside; what the interrupted
    // build left under its name goes to the Trash so that it can return.
    previousBuild,
    // A set of files swapped into a folder as a unit (FileSetCommit).
    fileSet,
};

struct Note {
    QString token; // the note's own path
    Kind kind = Kind::setAside;
    QString folder; // the hidden folder it names
    QString owner;  // the owner mark of the process that wrote it
};

// The folder the notes live in.
QString folder();
// Writes a note for `hiddenFolder` before it is made; answers its token
// (empty when no note could be written: the build goes on without one).
QString open(Kind kind, const QString& hiddenFolder);
// The folder is settled: the note goes.
void close(const QString& token);
// Every readable note, in name order.
QList<Note> notes();

// Settles the folders of every note whose process is gone and removes the
// notes whose folders are settled (or no longer exist); a folder that cannot
// be settled yet keeps its note for the next start. Answers how many
// folders were settled. Never throws.
int recoverEnded();

} // namespace BuildJournal
