/*
 * Runs jobs on the extraction queue and deletes the folder entries that nothing claims. The two
 * clean-up functions at the end choose between emptying the folder and pruning it, then fill a
 * CleanRequest for clean(), which lists the folder, gathers the paths to keep and removes the
 * rest. Neither clean() nor wipe() queues itself, so a caller must run them as queued work to keep
 * them apart from extractions. The held paths are shared state with their own mutex, so they can
 * be changed from outside the queue.
 */
#include "import/video/ExtractedAudioFolder.h"

#include "import/video/VideoSourceStore.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace ExtractedAudioFolder {

namespace {

SerialQueue& serialQueue()
{
    // Never destroyed: jobs may still be queued while the process ends.
    static SerialQueue* queue = new SerialQueue;
    return *queue;
}

std::mutex& heldLock()
{
    static std::mutex lock;
    return lock;
}

// Touch this set only while holding heldLock(). It keeps no count, so one release() ends several
// hold() calls for the same file.
QSet<QString>& heldPaths()
{
    static QSet<QString> paths;
    return paths;
}

// Uses the registry's path form, so held files, keep sets and folder entries can be compared as
// plain strings.
QString pathOf(const QUrl& url)
{
    return VideoSourceStore::standardizedPath(url);
}

} // namespace

QString location()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        return {};
    return QDir(data).filePath(QStringLiteral("ExtractedAudio"));
}

QFuture<void> enqueue(std::function<void()> work)
{
    return serialQueue().run(std::move(work));
}

void enqueueThen(std::function<void()> work, std::function<void()> then)
{
    enqueue([work = std::move(work), then = std::move(then)] {
        work();
        // Posted to the application object, which outlives every caller.
        QMetaObject::invokeMethod(QCoreApplication::instance(), then, Qt::QueuedConnection);
    });
}

void runAndWait(std::function<void()> work)
{
    enqueue(std::move(work)).waitForFinished();
}

bool waitForQueue(int timeoutMs)
{
    return serialQueue().waitForDone(timeoutMs);
}

void hold(const QUrl& file)
{
    std::lock_guard guard(heldLock());
    heldPaths().insert(pathOf(file));
}

void release(const QUrl& file)
{
    std::lock_guard guard(heldLock());
    heldPaths().remove(pathOf(file));
}

std::optional<int> clean(const CleanRequest& request)
{
    const QString folder = request.folder.isEmpty() ? location() : request.folder;
    if (folder.isEmpty())
        return 0;
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    // On Unix, QDir lists broken symbolic links only with the System filter.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (request.includeHidden)
        filters |= QDir::Hidden;
    // Listed before the keep set is built, so a file that appears later is not a candidate for
    // deletion.
    const QFileInfoList entries = dir.entryInfoList(filters, QDir::NoSort);

    // The keep set is taken now, right before anything is deleted.
    QSet<QString> keep;
    for (const QUrl& url : request.keep)
        keep.insert(pathOf(url));
    if (request.library && request.library->exists()) {
        const std::optional<QStringList> sources = request.library->sourcePaths();
        if (!sources)
            return std::nullopt; // an unreadable book could name any of these files
        for (const QString& path : *sources)
            keep.insert(QDir::cleanPath(path));
    }
    {
        std::lock_guard guard(heldLock());
        keep.unite(heldPaths());
    }
    // The callback sees the paths from the request, the library and the held set. Its result is a
    // separate set, so adding to `keep` inside the loop is fine.
    if (request.keepAtDeletion)
        for (const QUrl& url : request.keepAtDeletion(keep))
            keep.insert(pathOf(url));

    int removed = 0;
    for (const QFileInfo& entry : entries) {
        // Compared as text, without resolving symbolic links: a kept file must be named through
        // the same folder path.
        const QString path = QDir::cleanPath(dir.filePath(entry.fileName()));
        if (keep.contains(path))
            continue;
        if (request.requestedAt.isValid()) {
            // Asks the disk again, since the listed entry may carry older data. An entry whose
            // time equals requestedAt is spared too.
            const QFileInfo now(path);
            if (now.exists() && now.lastModified() >= request.requestedAt)
                continue; // made or written after the clean-up was asked for
        }
        bool ok = false;
        // isDir() follows links, so without the second test a link to a folder would be treated as
        // a folder; this way only the link itself goes.
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(path).removeRecursively();
        else
            ok = QFile::remove(path);
        // An entry that cannot be deleted is left out of the count, and the loop goes on.
        if (ok)
            ++removed;
    }
    return removed;
}

void wipe(const QString& folder)
{
    const QString path = folder.isEmpty() ? location() : folder;
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

// An empty result can mean that the folder was wiped, that an import or the queue was busy, or
// that the library could not be read. The busy checks hold back only the prune, since the wipe is
// decided before them.
std::optional<int> cleanAtLaunchOrQuit(bool libraryEnabled, const ExtractedAudioLibrary* library,
                                       const QSet<QUrl>& keep, bool importing, bool queueProcessing,
                                       const QString& folder)
{
    const bool libraryOnDisk = library && library->exists();
    if (!libraryEnabled && !libraryOnDisk) {
        wipe(folder);
        return std::nullopt;
    }
    if (importing || queueProcessing)
        return std::nullopt;
    CleanRequest request;
    request.folder = folder;
    request.keep = keep;
    request.library = libraryOnDisk ? library : nullptr;
    return clean(request);
}

std::optional<int> cleanAfterImport(bool libraryEnabled, const ExtractedAudioLibrary* library,
                                    const QSet<QUrl>& keep, bool queueProcessing, const QDateTime& requestedAt,
                                    const QString& folder, bool everyVariant)
{
    const bool libraryOnDisk = library && library->exists();
    CleanRequest request;
    request.folder = folder;
    request.keep = keep;
    request.requestedAt = requestedAt;
    // Called inside clean(), so it sees the registry as it is at deletion time, not when the
    // request was built.
    request.keepAtDeletion = [everyVariant](const QSet<QString>& kept) {
        return everyVariant ? VideoSourceStore::shared().allVariantURLs()
                            : VideoSourceStore::shared().variantsOfSourcesInUse(kept);
    };
    if (!libraryEnabled && !libraryOnDisk) {
        request.includeHidden = true; // the sweep
        return clean(request);
    }
    // Holds back only the prune; the sweep has already returned above.
    if (queueProcessing)
        return std::nullopt;
    request.library = libraryOnDisk ? library : nullptr;
    return clean(request);
}

} // namespace ExtractedAudioFolder
