/*
 * Keeps bookmarks for source files in one property-list file and finds the files again after a
 * move or a remount. Nothing is cached: each operation reads the file anew, and the changing ones
 * edit the entries in memory and write the whole file back through write. makeBookmark and
 * resolveBookmark are a pair, the first storing the mount point and relative path that the second
 * uses when the plain lookup fails. A read-only vault can still read and resolve, but write
 * refuses it.
 */
#include "library/BookmarkVault.h"

#include "library/LibraryPersistenceError.h"
#include "platform/Log.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStorageInfo>

#include <sys/stat.h>

namespace {

// Follows symbolic links, so a link gives the inode of its target. Nothing is returned when the
// path cannot be examined, for instance because it does not exist.
std::optional<uint64_t> inodeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_ino);
}

DefaultLibraryFileOperations& defaultFileOperations()
{
    static DefaultLibraryFileOperations operations;
    return operations;
}

} // namespace

// ------------------------------------------------------------------ stored form

QByteArray BookmarkVault::Persisted::encode() const
{
    PlistValue::Array list;
    for (const Entry& e : entries)
        list.push_back(PlistValue(PlistValue::Dictionary{{QStringLiteral("originalPath"), e.originalPath},
                                                         {QStringLiteral("bookmark"), e.bookmark}}));
    return BinaryPlist::encode(PlistValue(PlistValue::Dictionary{{QStringLiteral("version"), version},
                                                                 {QStringLiteral("entries"), std::move(list)}}));
}

std::optional<BookmarkVault::Persisted> BookmarkVault::Persisted::decode(const QByteArray& bytes)
{
    PlistValue root;
    try {
        root = BinaryPlist::decode(bytes);
    } catch (const std::exception&) {
        // The codec's own refusal, or memory that ran out on a hostile file.
        return std::nullopt;
    }
    // A root that is not a dictionary needs no test of its own: find gives null for it, and the
    // check below refuses it.
    const PlistValue* version = root.find(QStringLiteral("version"));
    const PlistValue* entries = root.find(QStringLiteral("entries"));
    if (!version || !version->asInteger() || !entries || !entries->asArray())
        return std::nullopt;
    Persisted p;
    p.version = *version->asInteger();
    // One malformed entry rejects the whole list. Skipping it would let the next rewrite drop that
    // source unnoticed, whereas addSources moves an undecodable file aside.
    for (const PlistValue& item : *entries->asArray()) {
        const PlistValue* path = item.find(QStringLiteral("originalPath"));
        const PlistValue* bookmark = item.find(QStringLiteral("bookmark"));
        if (!path || !path->asString() || !bookmark || !bookmark->asData())
            return std::nullopt;
        p.entries.append(Entry{*path->asString(), *bookmark->asData()});
    }
    return p;
}

// ------------------------------------------------------------------ bookmarks

std::optional<QByteArray> BookmarkVault::makeBookmark(const QUrl& url, QString* error)
{
    const auto base = SecurityScopedBookmark::create(url, error);
    if (!base)
        return std::nullopt;
    // The base bookmark is a JSON object; the volume details are added beside its own keys, so the
    // base resolver can still be given the combined data.
    QJsonObject object = QJsonDocument::fromJson(*base).object();
    const QString path = object.value(QStringLiteral("path")).toString();
    const QStorageInfo volume(path);
    // For /media/disk/books/a.mp3 on a volume mounted at /media/disk, the relative path is
    // books/a.mp3. Without a valid volume both keys are left out, and the search of other volumes
    // in resolveBookmark is then not possible.
    if (volume.isValid()) {
        const QString root = volume.rootPath();
        object.insert(QStringLiteral("mountPoint"), root);
        object.insert(QStringLiteral("relativePath"), QDir(root).relativeFilePath(path));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<BookmarkVault::Resolution> BookmarkVault::resolveBookmark(const QByteArray& bookmark)
{
    if (const auto found = SecurityScopedBookmark::resolve(bookmark))
        return Resolution{found->url, found->isStale};

    // Not at its path: the same file on its volume mounted somewhere else.
    const QJsonObject object = QJsonDocument::fromJson(bookmark).object();
    const QString mountPoint = object.value(QStringLiteral("mountPoint")).toString();
    const QString relative = object.value(QStringLiteral("relativePath")).toString();
    bool ok = false;
    // The inode is stored as text, since a JSON number is a double and exact only up to 2^53. A
    // missing or non-numeric one leaves `ok` false and ends the search.
    const uint64_t inode = object.value(QStringLiteral("inode")).toString().toULongLong(&ok);
    if (!ok || mountPoint.isEmpty() || relative.isEmpty() || relative.startsWith(QLatin1String("..")))
        return std::nullopt;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // Under the old mount point the candidate would be the path that has just failed.
        if (root == mountPoint || root == QLatin1String("/"))
            continue;
        const QString candidate = QDir::cleanPath(root + u'/' + relative);
        // cleanPath folds any ".." inside the relative path, so the result is checked again for
        // the volume's root.
        if (!candidate.startsWith(root))
            continue;
        // The same relative path is not enough, as another disk may hold a file of that name; the
        // inode must match too. A missing candidate has no inode and so never matches. The device
        // number is left out because it can change with a new mount.
        if (inodeOf(candidate) == inode)
            return Resolution{QUrl::fromLocalFile(candidate), true};
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ the vault

BookmarkVault::BookmarkVault(QString fileURL, bool securityScoped, LibraryFileOperations* fileOperations, bool writable)
    : m_file(std::move(fileURL))
    , m_securityScoped(securityScoped)
    , m_fileOperations(fileOperations)
    , m_writable(writable)
{
}

// A file-operations object passed in is not owned here and must outlive the vault.
LibraryFileOperations& BookmarkVault::files() const
{
    return m_fileOperations ? *m_fileOperations : defaultFileOperations();
}

std::optional<BookmarkVault::Persisted> BookmarkVault::read() const
{
    // The limit is the codec's own, so a file too large to decode is not loaded either. A missing
    // file and an unreadable one both give nothing; callers that need the difference must test for
    // the file themselves.
    const auto bytes = readLibraryFile(m_file, BinaryPlist::maximumSize);
    if (!bytes)
        return std::nullopt;
    return Persisted::decode(*bytes);
}

void BookmarkVault::write(const Persisted& persisted) const
{
    if (!m_writable)
        throw LibraryPersistenceError::readOnly();
    files().writeFileAtomically(m_file, persisted.encode());
}

void BookmarkVault::addSources(const QList<QUrl>& urls)
{
    // Tested here as well as in write, because an unreadable file would be moved aside before
    // write is reached.
    if (!m_writable)
        throw LibraryPersistenceError::readOnly();
    Persisted persisted;
    bool unreadable = false;
    const QFileInfo info(m_file);
    // exists() is false for a link whose target is gone. Asking for the link as well makes it
    // count as an unreadable file, to be set aside like any other.
    if (info.exists() || info.isSymLink()) {
        if (auto existing = read())
            persisted = *existing;
        else
            unreadable = true;
    }
    QSet<QString> stored;
    for (const Entry& e : persisted.entries)
        stored.insert(e.originalPath);
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (stored.contains(path))
            continue;
        QString error;
        const auto bookmark = makeBookmark(url, &error);
        // One failure abandons the whole call. Nothing on disk has been touched yet, since both
        // the move and the write come after this loop.
        if (!bookmark)
            throw BookmarkVaultError(error.toStdString());
        persisted.entries.append(Entry{path, *bookmark});
        // Recorded at once so that a URL listed twice in the same call is added only once.
        stored.insert(path);
    }
    if (unreadable) {
        // Keep the unreadable file for inspection instead of dropping its sources.
        const QString aside = m_file + QStringLiteral(".corrupt");
        // Makes room for the move, so only the latest unreadable file is kept. If the move fails,
        // the throw below stops the write from replacing the one copy there is.
        files().removeItem(aside);
        if (!files().moveItem(m_file, aside))
            throw LibraryFileError(m_file, QStringLiteral("The unreadable bookmark file cannot be set aside."));
        Log::line(QStringLiteral("Library"),
                  QStringLiteral("unreadable bookmarks.plist moved aside to %1").arg(QFileInfo(aside).fileName()));
    }
    persisted.version = 1;
    write(persisted);
}

int BookmarkVault::relinkSources(const QMap<QString, QUrl>& mapping)
{
    if (mapping.isEmpty())
        return 0;
    // A missing or unreadable file counts as nothing to relink and is left where it is; only
    // addSources sets it aside.
    auto persisted = read();
    if (!persisted || persisted->entries.isEmpty())
        return 0;
    int count = 0;
    for (Entry& entry : persisted->entries) {
        // Each entry is looked up once, by the path it had when read, so mappings do not chain:
        // with A to B and B to C, an entry for A ends at B.
        const auto it = mapping.constFind(entry.originalPath);
        if (it == mapping.constEnd())
            continue;
        const auto bookmark = makeBookmark(*it);
        // When the new file gives no bookmark, the entry keeps its old path and bookmark and is
        // not counted.
        if (!bookmark)
            continue;
        entry.originalPath = it->toLocalFile();
        entry.bookmark = *bookmark;
        ++count;
    }
    // Without a change the file is not rewritten, so a read-only vault returns 0 here; with a
    // change it throws from write.
    if (count == 0)
        return 0;
    write(*persisted);
    return count;
}

QStringList BookmarkVault::storedOriginalPaths() const
{
    QStringList out;
    if (const auto persisted = read())
        for (const Entry& e : persisted->entries)
            out.append(e.originalPath);
    return out;
}

BookmarkVault::Resolutions BookmarkVault::resolveAll() const
{
    Resolutions results;
    auto persisted = read();
    if (!persisted)
        return results;
    // A repeated stored path overwrites the result in place, so the list keeps the position of the
    // first entry with that path.
    const auto record = [&](const QUrl& stored, const ResolvedSource& source) {
        for (auto& [url, existing] : results)
            if (url == stored) {
                existing = source;
                return;
            }
        results.emplace_back(stored, source);
    };
    bool changed = false;
    for (Entry& entry : persisted->entries) {
        // Taken before a refresh changes originalPath, so results stay keyed by the path the
        // caller knows from the file.
        const QUrl stored = QUrl::fromLocalFile(entry.originalPath);
        const auto resolved = resolveBookmark(entry.bookmark);
        if (!resolved) {
            // An entry that cannot be found is still reported, under its stored URL and as
            // unreachable, so the caller can see what is missing.
            record(stored, ResolvedSource{stored, false, false});
            continue;
        }
        const bool reachable = QFileInfo::exists(resolved->url.toLocalFile());
        if (resolved->isStale && reachable) {
            // If no new bookmark can be made, the old one stays in place and the resolved location
            // is reported all the same.
            if (const auto fresh = makeBookmark(resolved->url)) {
                entry.bookmark = *fresh;
                entry.originalPath = resolved->url.toLocalFile();
                changed = true;
            }
        }
        // wasStale tells how the bookmark was found, so it stays true even when the entry has just
        // been refreshed.
        record(stored, ResolvedSource{resolved->url, resolved->isStale, reachable});
    }
    // Saving is optional here: a read-only vault skips it and a failed write is only logged,
    // because the resolutions are valid without it.
    if (changed && m_writable) {
        try {
            write(*persisted);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("Library"), QStringLiteral("refreshed bookmarks not saved: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    return results;
}

QList<QUrl> BookmarkVault::startAccessingAll() const
{
    QList<QUrl> out;
    if (!m_securityScoped)
        return out;
    const auto persisted = read();
    if (!persisted)
        return out;
    for (const Entry& entry : persisted->entries) {
        // Stale entries are included at their present location but not refreshed; that is left to
        // resolveAll. Entries that cannot be found are left out, so the result may be shorter than
        // the stored list.
        const auto resolved = resolveBookmark(entry.bookmark);
        if (!resolved)
            continue;
        out.append(resolved->url);
    }
    return out;
}
