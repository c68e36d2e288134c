#include "export/replace/ReplacedFilesStash.h"

#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/FileOperations.h"
#include "platform/ExportDiagnosticLogger.h"
#include "model/ExportError.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <mutex>
#include <utility>

namespace stash_detail {

// The stash folders of this process that are neither discarded nor restored.
class LiveStashRegistry {
public:
    static LiveStashRegistry& shared()
    {
        static LiveStashRegistry* registry = new LiveStashRegistry();
        return *registry;
    }
    void insert(const QString& path)
    {
        std::lock_guard guard(m_lock);
        m_paths.insert(path);
    }
    void remove(const QString& path)
    {
        std::lock_guard guard(m_lock);
        m_paths.remove(path);
    }
    bool contains(const QString& path)
    {
        std::lock_guard guard(m_lock);
        return m_paths.contains(path);
    }

private:
    std::mutex m_lock;
    QSet<QString> m_paths;
};

// Held files go back one folder at a time, also when the launch sweep and a
// build return the same folder at once.
std::mutex& returnLock()
{
    static std::mutex m;
    return m;
}

void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

QString normalized(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

} // namespace stash_detail

ReplacedFilesStash::ReplacedFilesStash(const QString& destinationFolder, BuildJournal::Kind kind)
    : m_stashDir(stash_detail::normalized(destinationFolder) + QStringLiteral("/.tolvane-previous-")
                 + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_kind(kind)
{
    stash_detail::LiveStashRegistry::shared().insert(m_stashDir);
}

void ReplacedFilesStash::stash(const QString& path) { stash(path, FileOperations::standard()); }

void ReplacedFilesStash::stash(const QString& path, FileOperations& files)
{
    if (!files.exists(path))
        return;
    if (!m_stashDirCreated) {
        // The journal's note first: a kill after the folder is made leaves
        // it to the next start, which returns what it holds.
        if (m_journalNote.isEmpty())
            m_journalNote = BuildJournal::open(m_kind, m_stashDir);
        files.createDirectory(m_stashDir, true, 0755);
        m_stashDirCreated = true;
    }
    const QString held = m_stashDir + QLatin1Char('/') + QFileInfo(path).fileName();
    files.moveItem(path, held);
    m_stashed.append(Pair{path, held});
}

void ReplacedFilesStash::discard() { discard(FileOperations::standard()); }

void ReplacedFilesStash::discard(FileOperations& files)
{
    if (m_stashDirCreated)
        files.removeItemQuietly(m_stashDir);
    if (!files.exists(m_stashDir))
        BuildJournal::close(std::exchange(m_journalNote, QString()));
    stash_detail::LiveStashRegistry::shared().remove(m_stashDir);
}

void ReplacedFilesStash::restore() { restore(FileOperations::standard()); }

void ReplacedFilesStash::restore(FileOperations& files)
{
    bool allBack = true;
    for (auto it = m_stashed.crbegin(); it != m_stashed.crend(); ++it) {
        const Pair& pair = *it;
        try {
            if (files.exists(pair.original)) {
                // A partial output of the failed build stands in the way.
                try {
                    files.replaceItem(pair.original, pair.held);
                } catch (...) {
                    files.removeItem(pair.original);
                    files.moveItem(pair.held, pair.original);
                }
            } else {
                files.moveItem(pair.held, pair.original);
            }
        } catch (...) {
            allBack = false;
            stash_detail::logLine(QStringLiteral("[Stash] CRITICAL: could not put '")
                                  + QFileInfo(pair.original).fileName() + QStringLiteral("' back ")
                                  + QStringLiteral("(") + localizedDescription(std::current_exception())
                                  + QStringLiteral(") — it stays in '") + QFileInfo(m_stashDir).fileName()
                                  + QStringLiteral("' ") + QStringLiteral("inside the destination folder"));
        }
    }
    if (allBack)
        discard(files);
    stash_detail::LiveStashRegistry::shared().remove(m_stashDir);
}

bool ReplacedFilesStash::isLive(const QString& stashDir)
{
    return stash_detail::LiveStashRegistry::shared().contains(stash_detail::normalized(stashDir));
}

void ReplacedFilesStash::returnOrphans(const QString& folder) { returnOrphans(folder, FileOperations::standard()); }

void ReplacedFilesStash::returnOrphans(const QString& folderPath, FileOperations& files)
{
    const QString folder = stash_detail::normalized(folderPath);
    QStringList names;
    try {
        names = files.contentsOfDirectory(folder);
    } catch (...) {
        return;
    }
    for (const QString& name : names) {
        if (!name.startsWith(QStringLiteral(".tolvane-previous-")))
            continue;
        const QString dir = folder + QLatin1Char('/') + name;
        if (stash_detail::LiveStashRegistry::shared().contains(dir))
            continue;
        returnHeld(dir, false, files);
    }
}

bool ReplacedFilesStash::returnHeld(const QString& stashDir, bool replaceOccupant)
{
    return returnHeld(stashDir, replaceOccupant, FileOperations::standard());
}

bool ReplacedFilesStash::returnHeld(const QString& stashDir, bool replaceOccupant, FileOperations& files)
{
    std::lock_guard guard(stash_detail::returnLock());
    const QString dir = stash_detail::normalized(stashDir);
    const QString folder = QFileInfo(dir).path();
    const QString name = QFileInfo(dir).fileName();
    if (!files.exists(dir))
        return true;
    if (stash_detail::LiveStashRegistry::shared().contains(dir))
        return false;
    QStringList held;
    try {
        held = files.contentsOfDirectory(dir);
    } catch (...) {
        return false;
    }
    int left = 0;
    for (const QString& file : held) {
        const QString target = folder + QLatin1Char('/') + file;
        if (files.exists(target) && replaceOccupant) {
            // The interrupted build's own output stands there: it goes to the
            // Trash so that the build it was to replace can return.
            if (BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(target), files))
                stash_detail::logLine(QStringLiteral("[Stash] '") + file
                                      + QStringLiteral("' of an interrupted build went to the Trash; the previous "
                                                       "build returns from '")
                                      + name + QStringLiteral("'"));
        }
        if (files.exists(target)) {
            ++left;
            stash_detail::logLine(QStringLiteral("[Stash] orphan '") + file + QStringLiteral("' from '") + name
                                  + QStringLiteral("' NOT returned — its name is taken; ")
                                  + QStringLiteral("the file stays in the hidden folder"));
            continue;
        }
        try {
            files.moveItem(dir + QLatin1Char('/') + file, target);
            stash_detail::logLine(QStringLiteral("[Stash] returned '") + file
                                  + QStringLiteral("' left behind by an interrupted export ('") + name
                                  + QStringLiteral("')"));
        } catch (...) {
            ++left;
            stash_detail::logLine(QStringLiteral("[Stash] could not return orphan '") + file
                                  + QStringLiteral("' from '") + name + QStringLiteral("': ")
                                  + localizedDescription(std::current_exception()));
        }
    }
    if (left == 0)
        files.removeItemQuietly(dir);
    return !files.exists(dir);
}
