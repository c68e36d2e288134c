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

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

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
    if (QFileInfo::exists(to) && !QFile::remove(to))
        throw std::runtime_error(QStringLiteral("Cannot replace %1").arg(to).toStdString());
    // The system's own copy (a clone or an in-kernel copy where the file
    // system offers one), with the reason of a failure kept as its code: a
    // full disk is told by ENOSPC, whatever language the system speaks.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot copy"), from, errno);
    struct stat st {};
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 07777) : 0644;
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        throw FileOperationError::fromErrno(QStringLiteral("Cannot copy to"), to, code);
    }
    const auto fail = [&](int code) {
        ::close(in);
        ::close(out);
        ::unlink(target.constData());
        throw FileOperationError::fromErrno(QStringLiteral("Cannot copy to"), to, code);
    };
    bool kernelCopy = true;
    qint64 copied = 0;
    QByteArray buffer;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            // Refused (nothing copied by the call), or an end the source does
            // not have: read and write the rest instead.
            if ((n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                || (n == 0 && copied < qint64(st.st_size))) {
                kernelCopy = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(errno);
        } else {
            if (buffer.isEmpty())
                buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(errno);
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    fail(w < 0 ? errno : ENOSPC);
                done += w;
            }
        }
        if (n == 0)
            break;
        copied += n;
    }
    ::close(in);
    if (::close(out) != 0) {
        const int code = errno;
        ::unlink(target.constData());
        throw FileOperationError::fromErrno(QStringLiteral("Cannot copy to"), to, code);
    }
}

void writeTextFile(const QString& path, const QString& text)
{
    FileOperations::standard().writeFileAtomically(path, text.toUtf8());
}

bool isSafeToolPath(const QString& path)
{
    return !path.isEmpty() && !QFileInfo(path).fileName().startsWith(QLatin1Char('-'));
}

} // namespace MetadataToolSupport
