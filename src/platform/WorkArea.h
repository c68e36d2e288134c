#pragma once

// Where a process of the application keeps its work: one private folder
// (mode 0700) in the system's temporary folder, "tolvane-<uid>", and in it
// one folder per process, named by the process's owner mark
// ("<pid>-<start time>"). Work folders, segment files, working copies and
// temporary covers all go there, so whatever a killed process leaves behind
// is found by its owner's mark and removed by the next start's sweep.
//
// Items that must live elsewhere (a build's part file beside its final name,
// on the same file system) are remembered in the owner's folder; the sweep of
// a dead owner removes them too. Items of a living process are never touched.

#include <QString>
#include <QStringList>

#include <optional>

namespace OwnerMark {

// This process's mark: its id and its start time in clock ticks since boot,
// so a later process that reuses the id is not taken for this one.
QString current();
// Whether the process that the mark names is still running. A mark that does
// not parse, or a process table that cannot be read, counts as alive: the
// sweep would rather leave an item than take one from a running instance.
bool isAlive(const QString& mark);

} // namespace OwnerMark

namespace WorkArea {

// The shared private folder ("<temp>/tolvane-<uid>"), made on first use.
QString root();
// This process's own folder in the root, made (mode 0700) on first use. When
// no private folder can be made, the system's temporary folder is answered
// and a line is logged.
QString folder();
// A path in folder() that nothing uses yet: prefix, a fresh id, suffix.
QString newPath(const QString& prefix, const QString& suffix = {});

// Writes `data` to a new file in folder() (prefix, a fresh id, suffix),
// created exclusively with mode 0600 and synced; none (with the reason in
// `error`) when it cannot be written, and nothing is left then.
std::optional<QString> writeNewFile(const QString& prefix, const QString& suffix, const QByteArray& data,
                                    QString* error = nullptr);

// Remembers `path`, an item of this process outside folder(), so that a
// sweep after this process's death removes it; answers the token for
// forget(). The sweep removes a remembered item only when its file name
// carries the owner's mark.
QString remember(const QString& path);
void forget(const QString& token);

// A hidden name for an item of this process outside the work area:
// ".<label>.tolvane-part-<owner mark>-<id><suffix>".
QString markedName(const QString& label, const QString& suffix = {});
// The name filter that finds every marked name made for `label`.
QString markedNamePattern(const QString& label);
// The owner mark in such a name; empty when the name is not one.
QString ownerOfMarkedName(const QString& fileName);

// Remembers an item for as long as it lives.
class RememberedItem {
public:
    explicit RememberedItem(const QString& path) : m_token(remember(path)) {}
    ~RememberedItem() { forget(m_token); }
    RememberedItem(const RememberedItem&) = delete;
    RememberedItem& operator=(const RememberedItem&) = delete;

private:
    QString m_token;
};

// What a sweep did.
struct SweepResult {
    QStringList removedFolders; // dead owners' folders
    QStringList removedItems;   // remembered items of dead owners
};
// Removes the folders of owners that are gone, with everything they
// remembered. Runs at start-up; safe to run while other instances live.
SweepResult sweep();

// Removes this process's own folder with what it holds, at a normal exit;
// what this process still remembers (an item outside the folder that a
// later sweep must find) keeps the folder's note of it. Later calls of
// folder() make the folder anew.
void removeOwnFolder();

// Tests put the root somewhere else; an empty text restores the default.
// A new root gives this process a new own folder.
void setRootOverride(const QString& folder);

} // namespace WorkArea
