/*
 * Ties the clean-up of the extracted-audio folder to the books stored on disk. DiskLibrarySources
 * lists the source paths of the stored books, and the two clean-up functions hand it to a job on
 * the ExtractedAudioFolder queue. Launch does not wait for that job, while quit waits up to a time
 * limit.
 */
#include "ui/import/ExtractedAudioCleanup.h"

#include "library/BookmarkVault.h"
#include "library/LibraryPersistence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

#include <future>

DiskLibrarySources::DiskLibrarySources(QString root)
    : m_books(QDir(root.isEmpty() ? LibraryPersistence::defaultRootURL() : root).filePath(QStringLiteral("Books")))
{
}

bool DiskLibrarySources::exists() const
{
    return QFileInfo(m_books).isDir();
}

std::optional<QStringList> DiskLibrarySources::sourcePaths() const
{
    QStringList paths;
    const QDir books(m_books);
    for (const QString& name : books.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        // A book's folder is named by a UUID without braces, which is 36 characters long; the
        // braced form has 38 and is passed over.
        if (name.size() != 36 || QUuid::fromString(name).isNull())
            continue;
        const QString file = QDir(books.filePath(name)).filePath(QStringLiteral("bookmarks.plist"));
        if (!QFileInfo::exists(file))
            continue; // a book without sources
        QFile plist(file);
        // One unreadable list gives nullopt for the whole library, so a partial answer is not
        // taken for a full one.
        if (!plist.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto persisted = BookmarkVault::Persisted::decode(plist.readAll());
        if (!persisted)
            return std::nullopt;
        for (const BookmarkVault::Entry& entry : persisted->entries)
            paths << entry.originalPath;
    }
    return paths;
}

namespace ExtractedAudioCleanup {

bool libraryEnabled(const QSettings& settings)
{
    return settings.value(QStringLiteral("library.enabled"), false).toBool();
}

void atLaunch(const QSettings& settings)
{
    const bool enabled = libraryEnabled(settings);
    ExtractedAudioFolder::enqueue([enabled] {
        const DiskLibrarySources library;
        ExtractedAudioFolder::cleanAtLaunchOrQuit(enabled, &library, {}, false, false);
    });
}

bool atQuit(const QSettings& settings, const QSet<QUrl>& keep, bool importing, int timeoutMs)
{
    const bool enabled = libraryEnabled(settings);
    // The job shares the promise, so it can still set it after this function has timed out and
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    ExtractedAudioFolder::enqueue([enabled, keep, importing, done] {
        const DiskLibrarySources library;
        ExtractedAudioFolder::cleanAtLaunchOrQuit(enabled, &library, keep, importing, false);
        done->set_value();
    });
    return finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

} // namespace ExtractedAudioCleanup
