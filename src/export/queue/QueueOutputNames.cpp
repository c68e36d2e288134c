/*
 * Turns a wished output location into one the queue can write to. Normalizing first gives the name
 * the form its settings call for; the search for a free name then tries numbered variants against
 * both the disk and the keys of queued jobs. Paths are compared through outputPathKey(), so the
 * sets passed in must hold keys made by it, not raw paths.
 */
#include "export/queue/QueueOutputNames.h"

#include "model/TextHelpers.h"
#include "platform/FileSystemCase.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace QueueOutputNames {

namespace {

const QString m4b = QStringLiteral("m4b");

QString parentPath(const QString& path)
{
    return QFileInfo(path).path();
}

// The suffix is taken off the byte budget before the cut, so a long stem never costs the file its
// extension: ".m4b" leaves 251 of 255 bytes.
QUrl childURL(const QString& parent, const QString& stem, bool singleFile)
{
    const QString suffix = singleFile ? QStringLiteral(".m4b") : QString();
    const QString name = truncatedToBytes(stem, maxNameBytes - int(suffix.toUtf8().size())) + suffix;
    return QUrl::fromLocalFile(QDir(parent).filePath(name));
}

// exists() follows links and is false for one whose target is gone; the second test makes such a
// link count as occupying the name.
bool existsAt(const QString& path)
{
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString truncatedToBytes(const QString& text, int maxBytes)
{
    return truncatedToUtf8Bytes(text, maxBytes);
}

QString outputPathKey(const QUrl& url)
{
    return FileSystemCase::keyed(QDir::cleanPath(url.toLocalFile()));
}

bool isSingleFile(const ExportSettings& settings)
{
    return settings.outputFormat == OutputFormat::m4b && settings.splitMode == SplitMode::off;
}

bool isNumberedSibling(const QUrl& a, const QUrl& b, bool singleFile)
{
    // The name without its extension (a single file's) and without a
    // trailing " <number>" that a free name adds, lower-cased.
    const auto family = [singleFile](const QUrl& url) {
        const QFileInfo info(QDir::cleanPath(url.toLocalFile()));
        QString stem = singleFile && !info.suffix().isEmpty() ? info.completeBaseName() : info.fileName();
        // One to three digits without a leading zero: "Book 12" is reduced to "Book", while "Book
        // 2024" keeps its number.
        static const QRegularExpression numbered(QStringLiteral(" [1-9][0-9]{0,2}$"));
        stem.remove(numbered);
        const QString suffix = singleFile ? info.suffix() : QString();
        return FileSystemCase::keyed(info.path() + QLatin1Char('/') + stem + QLatin1Char('.') + suffix);
    };
    return a.isLocalFile() && b.isLocalFile() && family(a) == family(b);
}

bool isQueueOutputTaken(const QUrl& url, const QSet<QString>& protectedPaths, const QSet<QString>& queuedPaths)
{
    const QString key = outputPathKey(url);
    // Protection only excuses what is on disk; a protected name that a queued job claims is still
    // taken.
    if (!protectedPaths.contains(key) && existsAt(url.toLocalFile()))
        return true;
    return queuedPaths.contains(key);
}

QUrl uniqueQueueOutputURL(const QUrl& candidate, bool singleFile, const QSet<QString>& protectedPaths,
                          const QSet<QString>& queuedPaths)
{
    if (!isQueueOutputTaken(candidate, protectedPaths, queuedPaths))
        return candidate;
    const QString path = QDir::cleanPath(candidate.toLocalFile());
    const QString parent = parentPath(path);
    const QFileInfo info(path);
    QString stem = info.fileName();
    if (singleFile && !info.suffix().isEmpty())
        stem = info.completeBaseName();
    for (int n = 2; n <= 999; ++n) {
        const QString number = QStringLiteral(" %1").arg(n);
        // The stem is shortened before the number is added, so that childURL() has nothing left to
        // cut and the number survives. For " 2" and a single file the room is 255 - 2 - 4 = 249
        // bytes.
        const int room = maxNameBytes - int(number.toUtf8().size()) - (singleFile ? 4 : 0);
        const QUrl url = childURL(parent, truncatedToBytes(stem, room) + number, singleFile);
        if (!isQueueOutputTaken(url, protectedPaths, queuedPaths))
            return url;
    }
    // Reached only when the numbers 2 to 999 are all taken.
    const QString tag = QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    const int room = maxNameBytes - int(tag.toUtf8().size()) - (singleFile ? 4 : 0);
    return childURL(parent, truncatedToBytes(stem, room) + tag, singleFile);
}

QUrl normalizedOutputURL(const QUrl& url, const ExportSettings& settings)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    const bool hasM4B = info.suffix().compare(m4b, Qt::CaseInsensitive) == 0;
    const bool fits = info.fileName().toUtf8().size() <= maxNameBytes;
    const QString parent = parentPath(path);
    if (!isSingleFile(settings)) {
        if (!hasM4B && fits)
            return url;
        return childURL(parent, hasM4B ? info.completeBaseName() : info.fileName(), false);
    }
    if (hasM4B && fits)
        return url;
    // Only an m4b extension is dropped; any other ending counts as part of the name, so "Book.v1"
    // becomes "Book.v1.m4b".
    return childURL(parent, hasM4B ? info.completeBaseName() : info.fileName(), true);
}

} // namespace QueueOutputNames
