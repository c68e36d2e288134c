/*
 * Wraps the steps the tag writers share around an external tool: find it, run it under a time
 * limit, and handle the working files around the run. Failures of the lookup, the folder creation
 * and the replacing of a file surface as exceptions, whereas a tool's exit code and crash flag are
 * handed back in ToolOutput for the caller to judge.
 */
#include "export/tags/MetadataToolSupport.h"
#include "platform/PrivateFolder.h"

#include "export/encoding/ChapterPlan.h"
#include "export/replace/FileOperations.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "media/BinaryResolver.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QUuid>

#include <stdexcept>

namespace MetadataToolSupport {

void log(const QString& line)
{
    ExportDiagnosticLogger::shared().log(line);
    Log::info(QStringLiteral("MetadataWriting"), line);
}

QString elapsed(const QElapsedTimer& timer)
{
    return QString::asprintf("%.2fs", double(timer.nsecsElapsed()) / 1e9);
}

QString findTool(const BinaryResolver& resolver, const QString& tool)
{
    if (const auto path = resolver.resolvePreferred(tool))
        return *path;
    throw BinaryResolverError::binaryNotFound(tool);
}

ToolOutput run(const BinaryResolver& resolver, const QString& executable, const QStringList& args,
               const QString& tool, const QString& sizedFile, const CancellationToken* token)
{
    // The limit is fixed before the start, from the file's size at that moment and whether its
    // volume is local.
    const double seconds = DefaultMetadataWritingService::toolTimeoutSeconds(
        BinaryResolver::fileSize(sizedFile), BinaryResolver::isLocalVolume(sizedFile));
    QProcess process;
    process.setProgram(executable);
    process.setArguments(args);
    const ToolRunResult result = resolver.run(process, tool, std::chrono::duration<double>(seconds), token);
    ToolOutput output;
    output.exitCode = result.exitCode;
    output.out = result.stdout_;
    output.err = result.stderr_;
    // Read after resolver.run() has returned, since the exit status describes a finished process.
    output.crashed = process.exitStatus() == QProcess::CrashExit;
    return output;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString makeWorkFolder(const QString& prefix)
{
    const QString folder = WorkArea::newPath(prefix);
    if (!PrivateFolder::make(folder))
        throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(folder).toStdString());
    return folder;
}

void removeTemporaryItem(const QString& path)
{
    if (!path.isEmpty())
        TemporaryItems::removeTemporaryItem(path);
}

void copyFile(const QString& from, const QString& to)
{
    // The old target goes first; if it can't be removed, nothing is copied.
    if (QFileInfo::exists(to) && !QFile::remove(to))
        throw std::runtime_error(QStringLiteral("Cannot replace %1").arg(to).toStdString());
    FileOperations::copyWorkingFile(from, to);
}

void writeTextFile(const QString& path, const QString& text)
{
    FileOperations::standard().writeFileAtomically(path, text.toUtf8());
}

bool isSafeToolPath(const QString& path)
{
    // A tool would read a leading "-" as an option. Only the last path component counts:
    // "/a/-x.jpg" is refused, "/-a/x.jpg" passes.
    return !path.isEmpty() && !QFileInfo(path).fileName().startsWith(QLatin1Char('-'));
}

} // namespace MetadataToolSupport
