#include "platform/FileSystemCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

std::mutex& cacheLock()
{
    static std::mutex m;
    return m;
}

QHash<quint64, bool>& cache()
{
    static QHash<quint64, bool>* c = new QHash<quint64, bool>();
    return *c;
}

bool statOf(const QString& path, struct stat& st) { return ::lstat(QFile::encodeName(path).constData(), &st) == 0; }

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The name with the case of each of its letters swapped; itself when it has none.
QString swapped(const QString& name)
{
    QString out = name;
    for (QChar& c : out)
        c = c.isUpper() ? c.toLower() : c.isLower() ? c.toUpper() : c;
    return out;
}

// Asks the device with a name that lives on it: answers none when no name
// on the way up has a letter.
std::optional<bool> probe(QString existing, quint64 device)
{
    while (existing != QLatin1String("/")) {
        const QString folder = parentOf(existing);
        struct stat folderStat {};
        // Only a name in a folder of the same file system speaks for it (a
        // mount point's own name is its parent's).
        if (!statOf(folder, folderStat) || quint64(folderStat.st_dev) != device)
            return std::nullopt;
        const QString name = existing.mid(folder == QLatin1String("/") ? 1 : folder.size() + 1);
        const QString other = swapped(name);
        if (other != name) {
            struct stat entry {};
            struct stat twin {};
            if (!statOf(existing, entry))
                return std::nullopt;
            if (!statOf(folder + QLatin1Char('/') + other, twin))
                return false;
            return twin.st_dev == entry.st_dev && twin.st_ino == entry.st_ino;
        }
        existing = folder;
    }
    return std::nullopt;
}

} // namespace

namespace FileSystemCase {

bool ignoresCase(const QString& path)
{
    if (path.isEmpty())
        return false;
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    while (!statOf(existing, st)) {
        if (existing == QLatin1String("/"))
            return false;
        existing = parentOf(existing);
    }
    const quint64 device = quint64(st.st_dev);
    {
        std::lock_guard guard(cacheLock());
        const auto found = cache().constFind(device);
        if (found != cache().constEnd())
            return *found;
    }
    const std::optional<bool> answer = probe(existing, device);
    if (!answer)
        return false;
    std::lock_guard guard(cacheLock());
    cache().insert(device, *answer);
    return *answer;
}

QString keyed(const QString& path) { return ignoresCase(path) ? path.toLower() : path; }

} // namespace FileSystemCase
