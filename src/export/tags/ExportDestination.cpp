/*
 * Answers questions about where a finished book may be saved: whether a path is free, what
 * numbered name to use instead, whether the place can be written, and whether a failed build is
 * better explained by its folder. Writability is found by really creating or opening a file, not
 * by reading permission bits, so the probe touches the disk for a moment. Name choice rests on one
 * comparison form for paths, which the sets of protected paths must use as well. The functions
 * keep no state between calls, so an answer holds only for the moment it was given.
 */
#include "export/tags/ExportDestination.h"
#include "model/ExportError.h"
#include "platform/FileSystemCase.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace ExportDestination {

QString logText(DestinationWritability answer)
{
    switch (answer) {
    case DestinationWritability::folder:
        return QStringLiteral("folder (new files may be created next to the book)");
    case DestinationWritability::fileOnly:
        return QStringLiteral("file only (grant covers the output path, NOT its folder)");
    case DestinationWritability::refused:
        break;
    }
    return QStringLiteral("REFUSED (neither the folder nor the output file can be written)");
}

// Two spellings of one file compare equal only after both have passed through here. An existing
// path is resolved through its symbolic links; with the folder missing too, the cleaned absolute
// path is used.
QString pathIdentity(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        // Resolve the folder that exists and keep the missing name as written.
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        resolved = folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
    }
    return FileSystemCase::keyed(resolved);
}

bool isTaken(const QString& path, const QSet<QString>& protectedPaths)
{
    // exists() follows links and is false for a link whose target is missing, so isSymLink() is
    // asked too. `protectedPaths` must hold results of pathIdentity(), as raw paths would not
    // match.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink() || protectedPaths.contains(pathIdentity(path));
}

std::optional<QString> firstFreeURL(const QString& output, int limit, const QSet<QString>& protectedPaths)
{
    if (!isTaken(output, protectedPaths))
        return output;
    const QFileInfo info(output);
    const QString folder = info.path();
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot or a trailing one does not start an extension: ".book" becomes ".book 2",
    // while "Part.1.m4b" becomes "Part.1 2.m4b".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    // Numbering starts at 2, so a limit below 2 still tries one name; a limit of 5 tries 2 to 5,
    // then gives nothing.
    const int last = std::max(limit, 2);
    for (int n = 2; n <= last; ++n) {
        QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!extension.isEmpty())
            candidate += QLatin1Char('.') + extension;
        const QString path = QDir(folder).filePath(candidate);
        if (!isTaken(path, protectedPaths))
            return path;
    }
    return std::nullopt;
}

DestinationWritability probeWritability(const QString& output)
{
    const QFileInfo info(output);
    const bool isFolder = info.isDir();
    const QString folder = isFolder ? info.absoluteFilePath() : info.absolutePath();

    // Marked with this process's owner mark and remembered, so a kill in
    // this moment leaves the probe to the next start's sweep.
    const QString probe = QDir(folder).filePath(WorkArea::markedName(QStringLiteral("write-probe")));
    const WorkArea::RememberedItem probeNote(probe);
    {
        QFile file(probe);
        // NewOnly fails on an existing file, so the removal below can only hit the probe made
        // here.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            QFile::remove(probe);
            return DestinationWritability::folder;
        }
    }
    if (isFolder)
        return DestinationWritability::refused;
    if (info.exists() || info.isSymLink()) {
        QFile file(output);
        // Append mode opens for writing without truncating the file.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.close();
            return DestinationWritability::fileOnly;
        }
        return DestinationWritability::refused;
    }
    // The output does not exist yet, so it is created and removed again, leaving the path as it
    // was.
    QFile file(output);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.close();
        QFile::remove(output);
        return DestinationWritability::fileOnly;
    }
    return DestinationWritability::refused;
}

std::exception_ptr explainedByFolder(const QString& output, bool outputIsFolder, std::exception_ptr error)
{
    // A cancellation must stay recognisable as one, even if the folder has vanished meanwhile.
    if (!error || ExportError::isCancellation(error))
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        if (e.is<ExportError::DestinationNotWritable>())
            return error; // names its folder already
    } catch (...) {
    }
    // The caller says whether the output is a folder, since one that is gone can no longer be
    // asked.
    const QString folder = outputIsFolder ? QDir::cleanPath(output) : QFileInfo(output).absolutePath();
    const auto nameOf = [](const QString& path) {
        return QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    };
    if (!QFileInfo(folder).isDir()) {
        // The outermost folder that went: the one the user chose, when it
        // was that one that went with the book's own folder in it.
        QString gone = folder;
        // Climbs while the parent is missing as well: for "/a/b/c" with only "/a" left, it stops
        // at "/a/b" and the message names "b". A root is its own parent, which ends the loop.
        while (QFileInfo(gone).path() != gone && !QFileInfo(QFileInfo(gone).path()).isDir())
            gone = QFileInfo(gone).path();
        const QString name = nameOf(gone);
        QString text = Localization::text("export.error.destination.gone",
                                          "The folder \u201C%@\u201D is no longer there, so the book could not be "
                                          "saved in it. Choose the destination folder again, then start the build.",
                                          "Error when the destination folder was removed or unmounted during the "
                                          "build; %@ is its name");
        return std::make_exception_ptr(ExportError::validationFailed(text.replace(QStringLiteral("%@"), name)));
    }
    if (probeWritability(folder) == DestinationWritability::refused)
        return std::make_exception_ptr(ExportError::destinationNotWritable(nameOf(folder)));
    return error;
}

} // namespace ExportDestination
