/*
 * Turns file paths into text keys that can be compared for equality. A path is made absolute and
 * cleaned, the links of its existing part are resolved, and the result is normalised and, where
 * needed, lower-cased. The free functions ask the file system on each call. Resolver gives keys
 * for long lists and remembers its answers per folder, falling back on the free resolvedPath for
 * links and unusual paths.
 */
#include "library/LibraryPathKey.h"

#include "platform/FileSystemCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace LibraryPathKey {

namespace {

// Composed (NFC); lower-cased only where the file system ignores case.
QString keyOf(const QString& resolved, bool ignoresCase)
{
    const QString composed = resolved.normalized(QString::NormalizationForm_C);
    return ignoresCase ? composed.toLower() : composed;
}

} // namespace

QString resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString cleaned = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    const QStringList parts = cleaned.split(u'/', Qt::SkipEmptyParts);

    // canonicalFilePath is "" for a missing file: resolve the deepest ancestor
    // that exists and keep the missing rest as written.
    QString joined = QStringLiteral("/") + parts.join(u'/');
    // Tries the longest prefix first. For "/a/b/c.mp3" where only "/a" exists, n goes 3, 2, 1; the
    // base is the canonical path of "/a" and "b/c.mp3" is appended. At n = 0 the base is "/", so
    // the loop ends with a result.
    for (qsizetype n = parts.size(); n >= 0; --n) {
        QString base = QStringLiteral("/");
        if (n > 0) {
            const QFileInfo info(QStringLiteral("/") + parts.mid(0, n).join(u'/'));
            if (!info.exists())
                continue;
            base = info.canonicalFilePath();
            if (base.isEmpty())
                continue;
        }
        joined = base;
        for (qsizetype i = n; i < parts.size(); ++i) {
            if (!joined.endsWith(u'/'))
                joined += u'/';
            joined += parts[i];
        }
        break;
    }
    return joined;
}

QString pathKey(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString resolved = resolvedPath(path);
    return keyOf(resolved, FileSystemCase::ignoresCase(resolved));
}

QString nameKey(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    const QString name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    // Names compared across folders: letter case never tells them apart.
    return keyOf(name, true);
}

QString Resolver::resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString cleaned = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    const qsizetype slash = cleaned.lastIndexOf(u'/');
    // A file directly below "/" has its slash at index 0, which would leave an empty folder text
    // to look up.
    if (slash <= 0 || slash == cleaned.size() - 1)
        return LibraryPathKey::resolvedPath(cleaned);
    // A link resolves to somewhere else: the general rule for it.
    struct stat entry {};
    // lstat looks at the entry itself; stat would follow a link and hide that it is one.
    const bool exists = ::lstat(QFile::encodeName(cleaned).constData(), &entry) == 0;
    if (exists && S_ISLNK(entry.st_mode))
        return LibraryPathKey::resolvedPath(cleaned);
    // Otherwise the file (or the missing name) sits in its resolved folder.
    const QString folder = cleaned.left(slash);
    // Entries stay for the life of the Resolver, so a folder link changed later is not noticed by
    // the same object.
    auto found = m_folders.constFind(folder);
    if (found == m_folders.constEnd())
        found = m_folders.insert(folder, LibraryPathKey::resolvedPath(folder));
    QString resolved = *found;
    if (!resolved.endsWith(u'/'))
        resolved += u'/';
    return resolved + cleaned.mid(slash + 1);
}

QString Resolver::pathKey(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString resolved = resolvedPath(path);
    // For "/a.mp3" the last slash is at 0; the minimum of 1 keeps "/" as the folder instead of an
    // empty text.
    const QString folder = resolved.left(std::max<qsizetype>(resolved.lastIndexOf(u'/'), 1));
    auto found = m_ignoresCase.constFind(folder);
    if (found == m_ignoresCase.constEnd())
        found = m_ignoresCase.insert(folder, FileSystemCase::ignoresCase(resolved));
    return keyOf(resolved, *found);
}

QString Resolver::urlKey(const QUrl& url)
{
    return pathKey(url.isLocalFile() ? url.toLocalFile() : url.path());
}

} // namespace LibraryPathKey
