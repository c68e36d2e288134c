/*
 * Turns dropped or picked URLs into media files, either as one flat list or as one group per
 * folder. Both ways expand each URL with expandSource, which filters by passesListingRule, then
 * remove duplicates and sort with naturalFileOrder. A cancelled token ends the work early and
 * leaves a partial result that looks like a full one, so a caller has to ask the token itself.
 * unreachableFiles is a separate walk with system calls that finds what the Qt walk cannot take.
 */
#include "import/FileImportService.h"

#include "platform/CancellationToken.h"
#include "platform/NaturalOrder.h"
#include "import/SupportedMediaTypes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeData>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

// A null token means the work cannot be cancelled.
bool importCancelled(const CancellationToken* token)
{
    return token && token->isCancelled();
}

// Works on the text of the path alone: "/a//b/../c/" becomes "/a/c". Symbolic links are not
// resolved, so two routes to one file through a link stay different.
QUrl standardizedFileURL(const QUrl& url)
{
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
}

// "/a/b.mp3" gives "/a", "/b.mp3" gives "/", and a path without a slash gives an empty string.
QString parentPathOf(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool isExistingDirectory(const QUrl& url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();  // follows links
}

} // namespace

bool FileImportService::passesListingRule(const QUrl& url, bool includeVideo)
{
    if (SupportedAudioTypes::isImportable(url))
        return true;
    // Video is judged by type only. The middle test keeps a file that is audio by type but failed
    // the header or size check from coming back as video: an audio-only .webm over the size limit
    // would otherwise pass, since its extension is also on the video list.
    return includeVideo && !SupportedAudioTypes::isSupported(url) && SupportedVideoTypes::isSupported(url);
}

QList<QUrl> FileImportService::expandSource(const QUrl& url, bool includeVideo, const CancellationToken* token)
{
    QList<QUrl> out;
    if (!url.isLocalFile())
        return out;
    if (!isExistingDirectory(url)) {
        // The directory test above follows links, so what ends here is a link to a file or one
        // whose target is gone.
        if (QFileInfo(url.toLocalFile()).isSymLink())
            return out;
        if (passesListingRule(url, includeVideo))
            out.append(url);
        return out;
    }
    // Files only: a folder that happens to carry a media extension is not a file to import.
    QDirIterator it(url.toLocalFile(), QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    qsizetype seen = 0;
    while (it.hasNext()) {
        it.next();
        // The token is asked at the first file, the 51st, the 101st and so on. What was found up
        // to then is still returned.
        if (seen++ % 50 == 0 && importCancelled(token))
            break;
        const QFileInfo info = it.fileInfo();
        // The iterator does not enter linked folders, but it does list links to files, which have
        // to be dropped here.
        if (info.isSymLink())
            continue;
        const QUrl file = QUrl::fromLocalFile(info.filePath());
        if (passesListingRule(file, includeVideo))
            out.append(file);
    }
    return out;
}

// Walks the tree with an explicit stack of folders still to read instead of recursion, so depth
// costs no call stack. A folder that cannot be opened is passed over without a report.
QList<TrackLoadOutcome::UnreadableFile> FileImportService::unreachableFiles(const QUrl& folder)
{
    using Reason = TrackLoadOutcome::FailureReason;
    QList<TrackLoadOutcome::UnreadableFile> out;
    if (!folder.isLocalFile())
        return out;
    const auto report = [&out](const QByteArray& path, Reason reason) {
        out.append({QUrl::fromLocalFile(QFile::decodeName(path)), reason});
    };
    // Paths are kept as the system's bytes: a name that does not decode
    // would not be found again by its decoded text.
    std::vector<QByteArray> pending{QFile::encodeName(QDir::cleanPath(folder.toLocalFile()))};
    while (!pending.empty()) {
        const QByteArray dir = std::move(pending.back());
        pending.pop_back();
        DIR* stream = ::opendir(dir.constData());
        if (!stream)
            continue;
        bool tooLongReported = false;
        while (const dirent* entry = ::readdir(stream)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith('.'))
                continue; // hidden, "." and ".."
            const QByteArray path = dir.endsWith('/') ? dir + name : dir + '/' + name;
            bool isDir = entry->d_type == DT_DIR;
            // Some file systems do not fill in the entry type; lstat then supplies it without
            // following a link.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(path.constData(), &st) != 0)
                    continue;
                isDir = S_ISDIR(st.st_mode);
            } else if (entry->d_type == DT_LNK) {
                continue;
            }
            // PATH_MAX counts the terminating zero. Where it is 4096, a path of 4095 bytes or more
            // is refused. The report names the folder, not the entry, and the flag limits it to
            // one per folder however many entries are too long.
            if (path.size() >= PATH_MAX - 1) {
                if (!tooLongReported)
                    report(dir, Reason::pathTooLong);
                tooLongReported = true;
                continue;
            }
            const QString decoded = QFile::decodeName(name);
            // Bytes that are not valid in the system's encoding do not survive decoding and
            // encoding again, so a difference marks a name that Qt could not open. Such a folder
            // is reported but not entered; a file is reported only when its decoded name passes as
            // audio.
            if (QFile::encodeName(decoded) != name) {
                if (isDir || SupportedAudioTypes::isSupported(QUrl::fromLocalFile(decoded)))
                    report(path, Reason::unreadableName);
                continue;
            }
            if (isDir)
                pending.push_back(path);
        }
        ::closedir(stream);
    }
    return out;
}

// Groups the files by parent folder, sorts the folders, then sorts within each folder. Both sorts
// are stable, so names that compare equal, such as "01.mp3" and "01.m4a" in one folder, keep the
// order they came in.
QList<QUrl> FileImportService::naturalFileOrder(const QList<QUrl>& urls)
{
    QStringList folders;
    QHash<QString, QList<QUrl>> byFolder;
    for (const QUrl& url : urls) {
        const QString folder = parentPathOf(url);
        if (!byFolder.contains(folder))
            folders.append(folder);
        byFolder[folder].append(url);
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return naturalCompare(a, b) < 0; });
    QList<QUrl> out;
    out.reserve(urls.size());
    for (const QString& folder : folders) {
        QList<QUrl> files = byFolder.value(folder);
        QStringList names;
        // Indices are sorted instead of the URLs, so each base name is worked out once and not at
        // every comparison.
        std::vector<qsizetype> order(size_t(files.size()));
        for (qsizetype i = 0; i < files.size(); ++i) {
            names.append(QFileInfo(files[i].toLocalFile()).completeBaseName());
            order[size_t(i)] = i;
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return naturalCompare(names[a], names[b]) < 0; });
        for (qsizetype i : order)
            out.append(files[i]);
    }
    return out;
}

QList<QUrl> FileImportService::orderFiles(const QList<QUrl>& urls)
{
    QSet<QUrl> seen;
    QList<QUrl> unique;
    for (const QUrl& url : urls) {
        // The cleaned path is only the key; the list keeps the first URL as it was given.
        // "/a/./x.mp3" followed by "/a/x.mp3" leaves just the former.
        const QUrl key = standardizedFileURL(url);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique.append(url);
    }
    return naturalFileOrder(unique);
}

QList<QUrl> FileImportService::loadDroppedItems(const QMimeData* mime) const
{
    QList<QUrl> out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            out.append(url);
    return out;
}

QList<QUrl> FileImportService::collectAudioFiles(const QList<QUrl>& urls, const CancellationToken* token) const
{
    if (urls.isEmpty())
        return {};
    // The URLs are expanded in parallel, but the results come back in the order of the input, so
    // the first occurrence kept below does not depend on thread timing.
    const QList<QList<QUrl>> expanded = QtConcurrent::blockingMapped<QList<QList<QUrl>>>(
        urls, [token](const QUrl& url) { return expandSource(url, true, token); });
    QSet<QUrl> seen;
    QList<QUrl> all;
    for (const QList<QUrl>& list : expanded)
        for (const QUrl& url : list)
            if (!seen.contains(url)) {
                seen.insert(url);
                all.append(url);
            }
    return naturalFileOrder(all);
}

QList<SourceFileGroup> FileImportService::groupSources(const QList<QUrl>& urls, bool includeVideo,
                                                       const CancellationToken* token) const
{
    // Collected before the main loop because a file may stand in the list ahead of the folder that
    // contains it.
    QSet<QString> droppedFolders;
    for (const QUrl& url : urls)
        if (isExistingDirectory(url))
            droppedFolders.insert(standardizedFileURL(url).toLocalFile());

    QList<SourceFileGroup> groups;
    QSet<QString> folderGroups;
    QHash<QString, QList<QUrl>> buckets;
    for (const QUrl& url : urls) {
        if (importCancelled(token))
            break;
        if (!url.isLocalFile())
            continue;
        const bool isFolder = isExistingDirectory(url);
        const QUrl standardized = standardizedFileURL(url);

        // Nested under a dropped folder: that folder's walk covers it.
        bool nested = false;
        // Climbs from the parent, so a folder is not nested in itself. With "/a" dropped,
        // "/a/b/c.mp3" tries "/a/b" and then "/a", and is skipped. The climb ends at the root or
        // at an empty path.
        for (QString folder = parentPathOf(standardized); folder.count(u'/') >= 1 && folder != u"/";
             folder = parentPathOf(QUrl::fromLocalFile(folder))) {
            if (droppedFolders.contains(folder)) {
                nested = true;
                break;
            }
        }
        if (nested)
            continue;

        const QList<QUrl> files = expandSource(url, includeVideo, token);
        if (files.isEmpty())
            continue;
        if (isFolder) {
            const QString key = standardized.toLocalFile();
            // The same folder dropped twice, or spelled in two ways that clean to one path, gives
            // a single group.
            if (folderGroups.contains(key))
                continue;
            folderGroups.insert(key);
            groups.append({standardized, false, orderFiles(files)});
        } else {
            const QString key = parentPathOf(standardized);
            // The first loose file of a folder reserves the group's place, so groups follow the
            // order of the drop. Its files gather in the bucket and are sorted once at the end,
            // when all have been seen.
            if (!buckets.contains(key)) {
                buckets.insert(key, {});
                groups.append({QUrl::fromLocalFile(key), true, {}});
            }
            buckets[key] += files;
        }
    }
    QList<SourceFileGroup> out;
    for (SourceFileGroup& g : groups) {
        if (g.isSynthesizedRoot)
            g.files = orderFiles(buckets.value(g.root.toLocalFile()));
        if (!g.files.isEmpty())
            out.append(g);
    }
    return out;
}
