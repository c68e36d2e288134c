/*
 * Moves files that a build is about to overwrite into one hidden folder, and later either deletes
 * that folder or moves the files back. stash() fills the folder and the list of pairs that
 * restore() walks; the build journal gets its note before each move, so the note covers a file
 * before the file leaves its place. discard() and restore() both end the folder's live state, and
 * restore() deletes the folder only when each file is back. returnHeld() works without an object,
 * from a folder left on disk.
 */
#include "export/replace/ReplacedFilesStash.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/FileOperations.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace stash_detail {

void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

} // namespace stash_detail

ReplacedFilesStash::ReplacedFilesStash(const QString& destinationFolder)
    : m_stashDir(BuildJournal::resolvedPath(QDir::cleanPath(QFileInfo(destinationFolder).absoluteFilePath())
                                            + QLatin1Char('/') + BuildJournal::newFolderName(BuildJournal::setAsidePrefix)))
{
    // The path is held in resolved form, the form returnHeld() also uses when it asks whether a
    // folder is live.
    BuildJournal::markLive(m_stashDir);
}

void ReplacedFilesStash::stash(const QString& path) { stash(path, FileOperations::standard()); }

void ReplacedFilesStash::stash(const QString& path, FileOperations& files)
{
    // A path with nothing under it leaves no folder, no note and no pair, so restore() will not
    // touch that name.
    if (!files.exists(path))
        return;
    if (!m_stashDirCreated) {
        // The journal's note first: a kill after the folder is made leaves
        // it to the next start, which returns what it holds.
        if (m_journalNote.isEmpty())
            m_journalNote = BuildJournal::open(BuildJournal::Kind::setAside, m_stashDir);
        files.createDirectory(m_stashDir, true, 0755);
        m_stashDirCreated = true;
    }
    const QString name = QFileInfo(path).fileName();
    const QString held = m_stashDir + QLatin1Char('/') + name;
    // What is set aside is noted before it moves.
    QList<BuildJournal::Entry> entries;
    // The whole list is written again for each file: those already moved are identified where they
    // are held, the new one where it still stands. A third stash() thus records three entries.
    for (const Pair& pair : std::as_const(m_stashed))
        entries.append(BuildJournal::Entry{QFileInfo(pair.original).fileName(), BuildJournal::identityAt(pair.held), {}});
    entries.append(BuildJournal::Entry{name, BuildJournal::identityAt(path), {}});
    BuildJournal::record(m_journalNote, entries);
    files.moveItem(path, held);
    // Listed only after the move worked, so restore() does not look for a file that never arrived.
    m_stashed.append(Pair{path, held});
}

void ReplacedFilesStash::discard() { discard(FileOperations::standard()); }

void ReplacedFilesStash::discard(FileOperations& files)
{
    if (m_stashDirCreated)
        files.removeItemQuietly(m_stashDir);
    // The note is closed only when the folder is gone. If the removal failed, the note stays and
    // the journal still knows the folder.
    if (!files.exists(m_stashDir))
        BuildJournal::close(std::exchange(m_journalNote, QString()));
    BuildJournal::markEnded(m_stashDir);
}

void ReplacedFilesStash::restore() { restore(FileOperations::standard()); }

void ReplacedFilesStash::restore(FileOperations& files)
{
    bool allBack = true;
    for (auto it = m_stashed.crbegin(); it != m_stashed.crend(); ++it) {
        const Pair& pair = *it;
        try {
            // What stands in the way (an output of the failed build) goes to
            // the Trash, never away for good.
            if (files.exists(pair.original))
                files.trashItem(pair.original);
            files.moveItem(pair.held, pair.original);
        } catch (...) {
            // One failure does not stop the loop; the remaining files are still put back.
            allBack = false;
            stash_detail::logLine(QStringLiteral("[Stash] CRITICAL: could not put '")
                                  + QFileInfo(pair.original).fileName() + QStringLiteral("' back ")
                                  + QStringLiteral("(") + localizedDescription(std::current_exception())
                                  + QStringLiteral(") — it stays in '") + QFileInfo(m_stashDir).fileName()
                                  + QStringLiteral("' ") + QStringLiteral("inside the destination folder"));
        }
    }
    // discard() deletes the folder with its contents, so it must not run while a file is still
    // held there.
    if (allBack)
        discard(files);
    BuildJournal::markEnded(m_stashDir);
}

bool ReplacedFilesStash::isLive(const QString& stashDir) { return BuildJournal::isLive(stashDir); }

void ReplacedFilesStash::returnOrphans(const QString& folder) { BuildJournal::recoverIn(folder); }

bool ReplacedFilesStash::returnHeld(const QString& stashDir)
{
    FileOperations& files = FileOperations::standard();
    const QString dir = BuildJournal::resolvedPath(stashDir);
    const QString folder = QFileInfo(dir).path();
    if (!files.exists(dir))
        return true;
    if (BuildJournal::isLive(dir))
        return false;
    QStringList held;
    try {
        held = files.contentsOfDirectory(dir);
    } catch (...) {
        return false;
    }
    int left = 0;
    for (const QString& file : held) {
        const QString path = dir + QLatin1Char('/') + file;
        const QString target = folder + QLatin1Char('/') + file;
        if (BuildJournal::sameFile(path, target)) {
            // A second link of the very file under the name: nothing is lost.
            files.removeItemQuietly(path);
            continue;
        }
        if (!BuildJournal::putBack(path, target, QStringLiteral("Stash")))
            ++left;
    }
    // rmdir removes only an empty folder, so anything that appeared in it meanwhile is kept, and
    // the result below is then false.
    if (left == 0)
        QDir().rmdir(dir);
    return !files.exists(dir);
}
