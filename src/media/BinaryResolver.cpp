/*
 * Locates an external tool, starts it and supervises it until it finishes. run goes through
 * launch, which swaps in the other processor build when the system rejects the first; supervision
 * then feeds output into capped buffers and polls for cancellation and the time limit. Either stop
 * is only noted as a flag during supervision and thrown as an error once the process has left the
 * reaper. The tools folder override is one value for the whole process, shared by all resolvers
 * under a mutex.
 */
#include "media/BinaryResolver.h"

#include "platform/CancellationToken.h"
#include "media/ChildProcessReaper.h"
#include "media/FFmpegArchitecture.h"
#include "media/ProcessSupervision.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Applies to standard output and standard error separately, so a flood on one cannot push out the
// other.
constexpr qsizetype kOutputCap = 131072;

// A function-local static is built on first use, so the lock is ready even for a call made while
// other statics are being initialized.
std::mutex& overrideLock()
{
    static std::mutex lock;
    return lock;
}

QString& toolsOverride()
{
    static QString folder;
    return folder;
}

// QProcess reports every failed start with the same code, so the cause is told from its text,
// which must contain the system's own message for ENOEXEC.
bool isExecFormatError(const QProcess& process)
{
    if (process.error() != QProcess::FailedToStart)
        return false;
    return process.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOEXEC)));
}

// With a non-null `execFormat`, a format failure is reported through it and not thrown. It is only
// ever set to true, so the caller must start it as false. With null, every failure throws.
void startOrThrow(QProcess& process, const QString& tool, bool* execFormat)
{
    process.start();
    // Waits for the start without a limit; the time limit of run does not cover this step.
    if (process.waitForStarted(-1))
        return;
    if (execFormat && isExecFormatError(process)) {
        *execFormat = true;
        return;
    }
    throw ToolLaunchError(tool, process.errorString());
}

} // namespace

BinaryResolverError::BinaryResolverError(Kind kind, QString toolName, QString tried, QString description)
    : MediaError(std::move(description)), m_kind(kind), m_toolName(std::move(toolName)), m_tried(std::move(tried))
{
}

BinaryResolverError BinaryResolverError::binaryNotFound(const QString& toolName)
{
    return {Kind::binaryNotFound, toolName, {}, toolName + QStringLiteral(" binary not found in app bundle")};
}

BinaryResolverError BinaryResolverError::wrongArchitecture(const QString& toolName, const QString& tried)
{
    return {Kind::wrongArchitecture, toolName, tried,
            toolName + QStringLiteral(" binary has wrong architecture (tried: ") + tried + QStringLiteral(")")};
}

ToolRunError::ToolRunError(Kind kind, QString tool, double seconds, QString description)
    : MediaError(std::move(description)), m_kind(kind), m_tool(std::move(tool)), m_seconds(seconds)
{
}

ToolRunError ToolRunError::timedOut(const QString& tool, double seconds)
{
    // The seconds are cut to a whole number for the message: 90.7 reads as 90s.
    return {Kind::timedOut, tool, seconds,
            QStringLiteral("The metadata step (") + tool + QStringLiteral(") timed out after ")
                + QString::number(qint64(seconds)) + QStringLiteral("s. ")
                + QStringLiteral("This can happen with very large books (30h+ or 1 GB+). ")
                + QStringLiteral("Try splitting the book into smaller parts and exporting again.")};
}

ToolRunError ToolRunError::cancelled(const QString& tool)
{
    return {Kind::cancelled, tool, 0, tool + QStringLiteral(" was cancelled.")};
}

ToolLaunchError::ToolLaunchError(const QString& tool, const QString& reason)
    : MediaError(tool + QStringLiteral(" could not be started: ") + reason), m_tool(tool), m_reason(reason)
{
}

const BinaryResolver& BinaryResolver::shared()
{
    static const BinaryResolver instance;
    return instance;
}

BinaryResolver::BinaryResolver(QString toolsDirectory) : m_toolsDirectory(std::move(toolsDirectory)) {}

void BinaryResolver::setToolsFolderOverride(const QString& folder)
{
    std::lock_guard guard(overrideLock());
    toolsOverride() = folder;
}

QString BinaryResolver::toolsFolder() const
{
    {
        // The lock covers both the test and the copy of the returned text, so another thread
        // cannot change the override between them.
        std::lock_guard guard(overrideLock());
        if (!toolsOverride().isEmpty())
            return toolsOverride();
    }
    const QString fromEnvironment = qEnvironmentVariable("TOLVANE_TOOLS_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // The executable's folder is known only once an application object exists; before that the
    // current directory takes its place.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QString beside = (appDir.isEmpty() ? QDir::currentPath() : appDir) + QLatin1Char('/') + m_toolsDirectory;
    // Installed (bin/tolvane), the tools live in lib/tolvane/ of the same prefix.
    if (!appDir.isEmpty() && !QFileInfo(beside).isDir()) {
        // With the executable in /usr/bin and the default folder name, this gives
        // /usr/lib/tolvane/Tools.
        const QString installed = QDir::cleanPath(appDir + QStringLiteral("/../lib/tolvane/") + m_toolsDirectory);
        if (QFileInfo(installed).isDir())
            return installed;
    }
    // Returned even when the folder does not exist; resolvePath then finds no tool in it.
    return beside;
}

std::optional<QString> BinaryResolver::resolvePath(const QString& tool, bool x86_64) const
{
    const FFmpegArchitecture arch = x86_64 ? FFmpegArchitecture::x86_64 : FFmpegArchitecture::arm64;
    const QFileInfo info(toolsFolder() + QLatin1Char('/') + tool + arch.suffix());
    // Only existence is tested here. Whether the system can execute the file shows when launch
    // starts it.
    if (!info.exists() || info.isDir())
        return std::nullopt;
    return info.absoluteFilePath();
}

std::optional<QString> BinaryResolver::resolvePreferred(const QString& tool) const
{
    const bool x86 = FFmpegArchitecture::current() == FFmpegArchitecture::x86_64;
    if (auto path = resolvePath(tool, x86))
        return path;
    return resolvePath(tool, !x86);
}

void BinaryResolver::launch(QProcess& process, const QString& tool) const
{
    bool execFormat = false;
    startOrThrow(process, tool, &execFormat);
    if (!execFormat)
        return;
    // The system cannot execute this build: try the other one once.
    const FFmpegArchitecture current = FFmpegArchitecture::current();
    // The flag asks for the build the machine is not: x86_64 on arm64, arm64 otherwise.
    const auto other = resolvePath(tool, current == FFmpegArchitecture::arm64);
    if (!other)
        throw BinaryResolverError::wrongArchitecture(tool, current.suffix());
    // Only the program changes; the process keeps its arguments and other settings for the second
    // start.
    process.setProgram(*other);
    // Null allows no further retry: a format failure of this build is thrown as a ToolLaunchError.
    startOrThrow(process, tool, nullptr);
}

ToolRunResult BinaryResolver::run(QProcess& process, const QString& tool,
                                  std::optional<std::chrono::duration<double>> timeout,
                                  const CancellationToken* token) const
{
    ProcessSupervision::prepareChild(process);
    // The channel mode takes effect at the next start, so it must be set before launch.
    process.setProcessChannelMode(QProcess::SeparateChannels);

    QByteArray out, err;
    bool outCut = false, errCut = false;
    auto capture = [](QByteArray& buffer, bool& cut, const QByteArray& chunk) {
        // Tested before the append, while the buffer still has its old size: 131000 + 100 bytes
        // exceed 131072 and set the flag. It stays set, so decodeTail later knows that the start
        // of the output is gone.
        if (buffer.size() + chunk.size() > kOutputCap)
            cut = true;
        ProcessSupervision::appendCapped(buffer, chunk, kOutputCap);
    };

    launch(process, tool);
    // Registered only after a successful launch, so a launch that throws leaves nothing to
    // unregister.
    ChildProcessReaper::shared().registerProcess(&process);

    QElapsedTimer started;
    // The clock starts after launch, so a retry with the other build does not use up the time
    // limit.
    started.start();
    bool timedOut = false, cancelled = false;

    ProcessSupervision::Hooks hooks;
    hooks.onStdout = [&](const QByteArray& chunk) { capture(out, outCut, chunk); };
    hooks.onStderr = [&](const QByteArray& chunk) { capture(err, errCut, chunk); };
    hooks.shouldTerminate = [&] {
        // Cancellation is tested first and wins when the time is up as well.
        if (token && token->isCancelled()) {
            cancelled = true;
            return true;
        }
        // A process that has already ended is not called timed out, even if its last output is
        // handled late.
        if (timeout && process.state() != QProcess::NotRunning
            && double(started.nsecsElapsed()) / 1e9 > timeout->count()) {
            timedOut = true;
            return true;
        }
        return false;
    };
    ProcessSupervision::superviseUntilFinished(process, hooks);

    // Must come before the throws below, or the reaper would keep a pointer to a process the
    // caller may destroy.
    ChildProcessReaper::shared().unregisterProcess(&process);
    if (timedOut)
        throw ToolRunError::timedOut(tool, timeout ? double(qint64(timeout->count())) : 0.0);
    if (cancelled)
        throw ToolRunError::cancelled(tool);

    ToolRunResult result;
    // A nonzero exit code is handed back, not thrown; the caller has to judge it.
    result.exitCode = process.exitCode();
    result.stdout_ = ProcessSupervision::decodeTail(out, outCut);
    result.stderr_ = ProcessSupervision::decodeTail(err, errCut);
    return result;
}

qint64 BinaryResolver::fileSize(const QString& path)
{
    const QFileInfo info(path);
    // A folder also gives 0, and so does an empty file, so 0 alone does not prove that a file is
    // missing.
    if (!info.exists() || !info.isFile())
        return 0;
    return info.size();
}

bool BinaryResolver::isNetworkFileSystemType(const QByteArray& type)
{
    static const QList<QByteArray> network = {"nfs", "nfs4", "cifs", "smb", "smb2", "smb3", "smbfs",
                                              "ncpfs", "afs", "9p", "ceph", "glusterfs", "lustre",
                                              "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.rclone",
                                              "fuse.s3fs", "fuse.gvfsd-fuse", "fuse.glusterfs",
                                              "fuse.cephfs", "fuse.smbnetfs", "fuse.curlftpfs"};
    // The whole name must match, in any case: "CIFS" counts as network, while an unlisted type
    // such as plain "fuse" counts as local.
    return network.contains(type.toLower());
}

bool BinaryResolver::isLocalVolume(const QString& path)
{
    // A path that does not exist yet, such as a planned output file, counts as local whatever
    // volume its folder is on.
    if (!QFileInfo::exists(path))
        return true;
    QStorageInfo storage(path);
    if (!storage.isValid())
        return true;
    return !isNetworkFileSystemType(storage.fileSystemType());
}
