#include "export/service/ExportContext.h"

#include "export/replace/FileOperations.h"
#include "export/replace/FileSetCommit.h"
#include "library/BuildAdoption.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPersistence.h"
#include "library/LibrarySourceAccess.h"
#include "model/CrossFileSegmentStore.h"
#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>

namespace {

// Whether the folder lists an entry under exactly `path`'s name. On a folder
// that ignores letter case, a path finds the entry of another name that
// differs from it only in case ("Book.m4b" for "book.m4b"): that is another
// book's file, not the output's.
bool listedUnderItsOwnName(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    QDirIterator entries(info.absolutePath(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext())
        if (entries.next(), entries.fileName() == name)
            return true;
    return false;
}

} // namespace

ExportContext::HeldAtStart ExportContext::HeldAtStart::record(const QUrl& output)
{
    HeldAtStart held;
    if (!output.isLocalFile())
        return held;
    held.path = QFileInfo(output.toLocalFile()).absoluteFilePath();
    const QFileInfo info(held.path);
    if (info.isDir() && !info.isSymLink()) {
        if (!listedUnderItsOwnName(held.path))
            return held; // another book's folder, of a name that differs only in case
        if (FileSetCommit::isNewFolderOfABuild(held.path))
            return held; // another build's new book, its folder made a moment ago
        held.wasFolder = true;
        const QDir folder(held.path);
        for (const QString& name : folder.entryList(QDir::Files | QDir::System | QDir::Hidden))
            if (const auto identity = FileContentIdentity::ofEntry(folder.filePath(name)))
                held.inFolder.insert(name, *identity);
    } else {
        held.file = FileContentIdentity::ofEntry(held.path);
        if (held.file && !listedUnderItsOwnName(held.path))
            held.file.reset();
    }
    return held;
}

std::optional<FileContentIdentity> ExportContext::HeldAtStart::of(const QString& finalPath) const
{
    const QString path = QFileInfo(finalPath).absoluteFilePath();
    if (path == this->path)
        return file;
    if (QFileInfo(path).absolutePath() == this->path) {
        const auto found = inFolder.constFind(QFileInfo(path).fileName());
        if (found != inFolder.constEnd())
            return *found;
    }
    return std::nullopt;
}

void ExportOperationTask::cancel()
{
    std::function<void()> onCancel;
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
        onCancel = m_onCancel;
    }
    if (onCancel)
        onCancel();
}

bool ExportOperationTask::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

void ExportOperationTask::setOnCancel(std::function<void()> onCancel)
{
    std::lock_guard lock(m_lock);
    m_onCancel = std::move(onCancel);
}

namespace ExportInputs {

QString identity(const QString& path)
{
    return LibraryPathKey::pathKey(path);
}

QSet<QString> pathKeySet(const QList<QUrl>& urls)
{
    return BuildAdoption::pathKeySet(urls);
}

// Every absolute path a cross-file segment list in `comment` names. Read
// leniently on purpose: a named file is only ever protected from being
// overwritten, never read or written, so a file outside the book counts too.
QList<QUrl> segmentListPaths(const std::optional<QString>& comment)
{
    QList<QUrl> urls;
    if (!comment)
        return urls;
    const qsizetype at = comment->indexOf(QLatin1String(CrossFileSegmentStore::marker));
    if (at < 0)
        return urls;
    const QString rest = comment->mid(at + qsizetype(qstrlen(CrossFileSegmentStore::marker))).trimmed();
    const Json parsed = Json::parse(rest.toStdString(), nullptr, false);
    if (!parsed.is_array())
        return urls;
    for (const Json& element : parsed) {
        if (urls.size() >= CrossFileSegmentStore::maximumSegments)
            break;
        if (!element.is_object() || !element.contains("url") || !element["url"].is_string())
            continue;
        const QString path = QString::fromStdString(element["url"].get<std::string>());
        const QUrl url = path.startsWith(QLatin1String("file:")) ? QUrl(path) : QUrl::fromLocalFile(path);
        if (url.isLocalFile() && url.toLocalFile().startsWith(QLatin1Char('/')))
            urls.append(url);
    }
    return urls;
}

// Every file the book's chapters play: the tracks' own and those their
// cross-file segment lists name.
QList<QUrl> bookSourceFiles(const QList<Bookmark>& bookmarks)
{
    QList<QUrl> urls;
    for (const Bookmark& bookmark : bookmarks) {
        for (const Track& track : bookmark.tracks) {
            urls.append(track.url());
            urls.append(segmentListPaths(track.comment()));
        }
    }
    return urls;
}

QSet<QString> protectedSourceIdentities(const QList<Bookmark>& bookmarks)
{
    return pathKeySet(bookSourceFiles(bookmarks));
}

QString sourceReplacedBy(const QString& outputPath, const QList<Bookmark>& bookmarks,
                         const QSet<QString>& protectedIdentities)
{
    if (outputPath.isEmpty())
        return {};
    if (protectedIdentities.contains(identity(outputPath)))
        return outputPath;
    // Identities follow links, so a symbolic link to a source and a second
    // hard link of it both name the source's own file.
    const FileOperations& files = FileOperations::standard();
    const std::optional<FileIdentity> output = files.identity(outputPath);
    if (!output)
        return {};
    for (const QUrl& url : bookSourceFiles(bookmarks)) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
        if (files.identity(path) == output)
            return path;
    }
    return {};
}

QSet<QString> libraryProtectedSourceIdentities(const QSettings& store, const std::optional<QString>& libraryRoot)
{
    if (!store.value(QStringLiteral("library.enabled"), false).toBool())
        return {};
    return librarySourceIdentities(libraryRoot);
}

QSet<QString> librarySourceIdentities(const std::optional<QString>& libraryRoot)
{
    try {
        // Only read: the instance that owns the library keeps its lock.
        const auto persistence = LibraryPersistence::openForReading(libraryRoot);
        return LibrarySourceAccess::otherBooksSourcePaths(*persistence, std::nullopt);
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("Export"), QStringLiteral("library sources could not be read: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

}
