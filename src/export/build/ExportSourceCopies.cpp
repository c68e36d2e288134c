/*
 * Prepares the private copies a build reads from, and clears them away afterwards. A build first
 * asks for a work folder, whose lock file is held in a process-wide map, then has its sources
 * copied there, and at the end hands the folder to cleanup, which deletes it and gives up the
 * lock. The copying tries the cheapest way first and falls back step by step, with errno-based
 * errors turned into a reason the user can be shown. The sweep for leftovers relies on the same
 * lock files to tell a folder in use from an abandoned one.
 */
#include "export/build/ExportSourceCopies.h"

#include "platform/BackgroundWork.h"
#include "platform/FileContentIdentity.h"

#include "export/replace/FileOperations.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

namespace {

// The per-build folders this instance owns, each with its held lock file.
struct SourceCopyOwners {
    // Guards the map below, which builds, the background cleanup and the sweep may reach from
    // different threads.
    QMutex lock;
    // Keyed by the cleaned folder path, so "/x/A/" and "/x/A" find the same entry. Erasing an
    // entry destroys its QLockFile, which releases the lock.
    std::map<QString, std::unique_ptr<QLockFile>> owners;

    static SourceCopyOwners& shared()
    {
        static SourceCopyOwners instance;
        return instance;
    }
};

// The lock lies beside the folder, not in it, so it can be taken before the folder exists and
// still be held while the folder is deleted.
QString sourceCopyOwnerLock(const QString& folder)
{
    return QDir::cleanPath(folder) + QStringLiteral(".owner");
}

// Identity of a file as the kernel sees it. Both parts are needed, since inode numbers repeat
// between devices; the ordering lets it serve as a std::map key.
struct SourceCopyId {
    dev_t device;
    ino_t inode;
    bool operator<(const SourceCopyId& o) const
    {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};

std::optional<SourceCopyId> sourceCopyId(const QString& path)
{
    // stat follows links, so a symbolic link and its target yield the same id, as do two hard
    // links. A missing file or a dangling link yields nothing.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return SourceCopyId{st.st_dev, st.st_ino};
}

bool sourceCopyExists(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool sourceCopyReadable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// A null token means the copy cannot be cancelled.
bool sourceCopyCancelled(const CancellationToken* token)
{
    return token && token->isCancelled();
}

// Owns one descriptor and closes it on every way out, exceptions included. A negative value from a
// failed open is allowed and is not closed. Copying is deleted because two owners would close the
// same number twice.
class SourceCopyFd {
public:
    explicit SourceCopyFd(int fd) : m_fd(fd) {}
    ~SourceCopyFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SourceCopyFd(const SourceCopyFd&) = delete;
    SourceCopyFd& operator=(const SourceCopyFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Writes all of `data` to `fd`.
void sourceCopyWriteAll(int fd, const char* data, ssize_t size, const QString& to)
{
    // write may take less than it was offered: with 8 MiB offered and 5 MiB taken, the pointer
    // moves on by 5 and the loop offers the remaining 3. A signal that interrupts the call before
    // any byte is written just repeats it.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileOperationError::fromErrno(QStringLiteral("Could not write"), to, errno);
        }
        data += n;
        size -= n;
    }
}

// Copies from the current offsets of both descriptors to the end of the source. The token is
// looked at once per chunk, so a cancel waits for at most one read and one write of chunkSize
// bytes.
void sourceCopyStreamed(int in, int out, const QString& from, const QString& to, const CancellationToken* token)
{
    std::vector<char> buffer(std::size_t(SandboxFileManager::chunkSize));
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileOperationError::fromErrno(QStringLiteral("Could not read"), from, errno);
        }
        if (n == 0)
            return;
        if (sourceCopyCancelled(token))
            throw SandboxCopyCancelled();
        sourceCopyWriteAll(out, buffer.data(), n, to);
    }
}

// copy_file_range in chunks; false when the kernel cannot do it for these
// files before anything was copied (the caller then streams).
bool sourceCopyRanged(int in, int out, const QString& to, const CancellationToken* token)
{
    // Decides whether a refusal may still fall back. After the first copied chunk the same errno
    // values are reported as a failure.
    bool copiedAny = false;
    for (;;) {
        if (sourceCopyCancelled(token))
            throw SandboxCopyCancelled();
        // The null offsets make the kernel use and advance the descriptors' own positions, so each
        // round continues where the last one ended. A return of 0 is the end of the source.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(SandboxFileManager::chunkSize), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // These codes mean the call is not supported for this pair of files. Others, such as
            // ENOSPC, would hit a streamed copy too, so they are thrown with their errno kept for
            // copySources to interpret.
            if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
                return false;
            throw FileOperationError::fromErrno(QStringLiteral("Could not copy to"), to, errno);
        }
        if (n == 0)
            return true;
        copiedAny = true;
    }
}

} // namespace

// ---- error -------------------------------------------------------------------

SandboxCopyError::SandboxCopyError(QString filename, Reason reason, QString underlying)
    : m_filename(std::move(filename))
    , m_reason(reason)
    , m_underlying(std::move(underlying))
{
}

QString SandboxCopyError::errorDescription() const
{
    // A full disk is not the source's fault, so this text names no access problem and does not
    // suggest re-importing the file.
    if (m_reason == Reason::noSpace)
        return Localization::text("export.error.file.no.space",
                                  "There is not enough free space to prepare \"%1\" for the build. Free some space "
                                  "and try again.",
                                  "Error when the disk fills up while the sources are prepared. %1 = filename")
            .arg(m_filename);
    const QString head = Localization::text("export.error.file.not.accessible", "Cannot access file \"%1\".",
                                            "Error when a source file cannot be read during export. %1 = filename")
                             .arg(m_filename);
    QString hint;
    switch (m_reason) {
    case Reason::notFound:
        hint = Localization::text("export.error.file.not.found.hint",
                                  "The file may have been moved or deleted. Remove the chapter and re-import the file.",
                                  "Hint when source file is missing");
        break;
    case Reason::permissionDenied:
        hint = Localization::text("export.error.file.permission.hint",
                                  "The app lost access to this file. Remove the chapter and re-import the file.",
                                  "Hint when sandbox permission is lost");
        break;
    // Reached for unknown, as noSpace has already returned above.
    default:
        hint = Localization::text("export.error.file.unknown.hint",
                                  "Try removing the chapter and re-importing the file.",
                                  "Generic hint for file access failure");
        break;
    }
    return head + QLatin1Char(' ') + hint;
}

const char* SandboxCopyError::what() const noexcept
{
    // The text is kept in the object because the returned pointer must outlive this call. It holds
    // until what() is called again or the exception is destroyed.
    m_what = errorDescription().toStdString();
    return m_what.c_str();
}

// ---- manager -----------------------------------------------------------------

SandboxFileManager::SandboxFileManager(QString workRoot)
    : m_workRoot(workRoot.isEmpty() ? defaultWorkRoot() : std::move(workRoot))
{
}

QString SandboxFileManager::defaultWorkRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/Export");
}

QString SandboxFileManager::createTempDirectory() const
{
    if (!PrivateFolder::make(m_workRoot))
        throw FileOperationError(QStringLiteral("Could not create the work folder '%1'").arg(m_workRoot));
    const QString folder = QDir(m_workRoot).filePath(
        QLatin1String(folderPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The lock is taken before the folder is made. In the other order, another instance's sweep
    // could find the new folder without an owner and delete it.
    auto owner = std::make_unique<QLockFile>(sourceCopyOwnerLock(folder));
    // Zero turns off expiry by age, which would otherwise let another instance take the lock of a
    // long build. A lock left by a process that has died can still be taken over.
    owner->setStaleLockTime(0);
    if (!owner->tryLock(0) || !PrivateFolder::make(folder)) {
        QDir(folder).removeRecursively();
        throw FileOperationError(QStringLiteral("Could not create the work folder '%1'").arg(folder));
    }
    // From here the map holds the lock, and it stays held until cleanup erases the entry. Had an
    // exception been thrown earlier, the local pointer would have released it.
    SourceCopyOwners& owned = SourceCopyOwners::shared();
    QMutexLocker locker(&owned.lock);
    owned.owners[QDir::cleanPath(folder)] = std::move(owner);
    return folder;
}

// The result has one entry per source, so callers can match the two lists by index. A file listed
// twice has the same copy's URL at both places, and changing or deleting that copy affects both.
QList<QUrl> SandboxFileManager::copySources(const QList<QUrl>& sources, const QString& tempDir,
                                            const CancellationToken* token) const
{
    QList<QUrl> result;
    std::map<SourceCopyId, QUrl> copied;
    const QDir folder(tempDir);
    for (const QUrl& source : sources) {
        if (sourceCopyCancelled(token))
            throw SandboxCopyCancelled();
        const QString path = source.toLocalFile();
        const QString name = QFileInfo(path).fileName();
        const bool exists = sourceCopyExists(path);
        const bool readable = sourceCopyReadable(path);
        // An inaccessible source is logged but not refused here; the open in copyFile fails and
        // the catch below turns that into the error the user sees.
        if (!exists || !readable)
            Log::error(QStringLiteral("SandboxFileManager"),
                       QStringLiteral("File access issue: %1 — exists=%2 readable=%3 path=%4")
                           .arg(name)
                           .arg(exists)
                           .arg(readable)
                           .arg(path));

        const std::optional<SourceCopyId> id = sourceCopyId(path);
        if (id) {
            const auto known = copied.find(*id);
            if (known != copied.end()) {
                result.append(known->second);
                continue;
            }
        }

        // Different files may share a name, as "01.mp3" does in two folders. The second becomes
        // "01_2.mp3", the third "01_3.mp3". Just the last suffix is split off, so "a.b.mp3" gives
        // "a.b_2.mp3", and a name without a suffix gets no dot.
        QString target = folder.filePath(name);
        if (QFileInfo::exists(target)) {
            const QFileInfo info(name);
            const QString stem = info.completeBaseName();
            const QString ext = info.suffix();
            for (int n = 2;; ++n) {
                const QString candidate = stem + QLatin1Char('_') + QString::number(n)
                    + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
                if (!QFileInfo::exists(folder.filePath(candidate))) {
                    target = folder.filePath(candidate);
                    break;
                }
            }
        }

        try {
            copyFile(path, target, token);
        } catch (const SandboxCopyCancelled&) {
            throw;
        } catch (const FileOperationError& error) {
            // The source is looked at again, since it may have vanished or become unreadable after
            // the check above, for instance when a drive is unplugged during the copy.
            const bool existsNow = sourceCopyExists(path);
            const bool readableNow = sourceCopyReadable(path);
            Log::error(QStringLiteral("SandboxFileManager"),
                       QStringLiteral("Copy failed: %1 — exists=%2 readable=%3 error=%4")
                           .arg(name)
                           .arg(existsNow)
                           .arg(readableNow)
                           .arg(error.description()));
            // notFound stands unless a test below replaces it. Disk-full codes come first: the
            // source is then usually present and readable, and would otherwise be reported as
            // unknown. EDQUOT, an exhausted quota, counts as no space too.
            SandboxCopyError::Reason reason = SandboxCopyError::Reason::notFound;
            if (error.code() == ENOSPC || error.code() == EDQUOT)
                reason = SandboxCopyError::Reason::noSpace;
            else if (existsNow && readableNow)
                reason = SandboxCopyError::Reason::unknown;
            else if (existsNow)
                reason = SandboxCopyError::Reason::permissionDenied;
            throw SandboxCopyError(name, reason, error.description());
        }
        const QUrl copy = QUrl::fromLocalFile(target);
        // Recorded after the copy has succeeded, so a later duplicate is never pointed at a failed
        // one.
        if (id)
            copied[*id] = copy;
        result.append(copy);
    }
    return result;
}

// Checks access without opening or copying anything. Names come without their folder, and a file
// listed twice is named twice.
QStringList SandboxFileManager::inaccessibleFileNames(const QList<QUrl>& urls)
{
    QStringList names;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (!sourceCopyExists(path) || !sourceCopyReadable(path))
            names.append(QFileInfo(path).fileName());
    }
    return names;
}

void SandboxFileManager::cleanup(const QString& tempDir)
{
    if (tempDir.isEmpty())
        return;
    const QFileInfo info(tempDir);
    // A symbolic link in the folder's place is not followed, so what it points to is left alone.
    if (info.isDir() && !info.isSymLink())
        QDir(tempDir).removeRecursively();
    // Ownership is given up after the deletion. Releasing it first would let another instance's
    // sweep work on the same folder at the same time.
    SourceCopyOwners& owned = SourceCopyOwners::shared();
    QMutexLocker locker(&owned.lock);
    owned.owners.erase(QDir::cleanPath(tempDir)); // unlocks and removes the lock file
}

void SandboxFileManager::cleanupAside(const QString& tempDir)
{
    // The path is captured by value because the caller's string may be gone when the work runs.
    if (!tempDir.isEmpty())
        BackgroundWork::detach([tempDir] { cleanup(tempDir); });
}

void SandboxFileManager::removeStaleExportFolders() const
{
    const QDir root(m_workRoot);
    const QStringList entries = root.entryList(QStringList{QLatin1String(folderPrefix) + QLatin1Char('*')},
                                               QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries) {
        // Lock files carry the folder prefix as well and match the filter. They are dealt with
        // through their folder, never as leftovers themselves.
        if (entry.endsWith(QStringLiteral(".owner")))
            continue;
        const QString path = root.filePath(entry);
        {
            SourceCopyOwners& owned = SourceCopyOwners::shared();
            QMutexLocker locker(&owned.lock);
            if (owned.owners.count(QDir::cleanPath(path)) != 0) {
                // cleanup takes this same mutex, which is not recursive, so calling it with the
                // lock still held would deadlock.
                locker.unlock();
                cleanup(path);
                continue;
            }
        }
        QLockFile owner(sourceCopyOwnerLock(path));
        owner.setStaleLockTime(0);
        // A zero timeout makes the sweep pass over a folder in use instead of waiting for its
        // build. Once taken, the lock is held until the entry is gone.
        if (!owner.tryLock(0))
            continue; // another running instance builds from it
        // A plain file or a symbolic link that bears the prefix is removed by itself; a link's
        // target is not touched.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        owner.unlock();
    }
}

void SandboxFileManager::copyFile(const QString& from, const QString& to, const CancellationToken* token)
{
    if (sourceCopyCancelled(token))
        throw SandboxCopyCancelled();
    const SourceCopyFd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Could not open"), from, errno);
    // O_EXCL refuses an existing target instead of overwriting it. The create also stands outside
    // the try block below, so a refusal does not unlink a file this call did not make.
    const SourceCopyFd out(
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Could not create"), to, errno);
    const auto before = FileContentIdentity::ofDescriptor(in.get());
    try {
        struct stat sourceStat {};
        struct stat folderStat {};
        // If either stat fails, the volumes count as different and the file is streamed, which
        // works in both cases.
        const bool sameVolume = ::fstat(in.get(), &sourceStat) == 0
            && ::stat(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), &folderStat) == 0
            && sourceStat.st_dev == folderStat.st_dev;
        bool done = false;
        if (sameVolume) {
            // A reflink shares the source's blocks until one side is changed, so it takes almost
            // no time or space. Where the file system refuses it, nothing has been written and the
            // ranged copy starts from offset 0.
            done = ::ioctl(out.get(), FICLONE, in.get()) == 0;
            if (!done)
                done = sourceCopyRanged(in.get(), out.get(), to, token);
        }
        // A copy within one volume is the file system's own copy and is not
        // forced to storage (a sync per source took most of the copies' time,
        // all of it on long books); a copy streamed across volumes is.
        if (!done) {
            // Also reached on one volume when copy_file_range is refused. Neither descriptor has
            // moved by then, so the stream covers the whole file.
            sourceCopyStreamed(in.get(), out.get(), from, to, token);
            if (::fsync(out.get()) != 0)
                throw FileOperationError::fromErrno(QStringLiteral("Could not sync"), to, errno);
        }
        // The copy keeps the source's modification time, and is noted as
        // holding the source's bytes: what was read from the source (its
        // format, its length) holds for the copy and is not read again. A
        // source that changed while it was copied is not noted.
        const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
        ::futimens(out.get(), times);
        // Both identities are taken after the last write and the time change, so they describe the
        // files as they are left.
        const auto after = FileContentIdentity::ofDescriptor(in.get());
        const auto copy = FileContentIdentity::ofDescriptor(out.get());
        if (before && after && copy && *before == *after && after->size == copy->size)
            FileContentIdentity::noteCopy(*copy, *after);
    } catch (...) {
        ::unlink(QFile::encodeName(to).constData());
        // The partial target is gone by now, and the original exception goes on unchanged, so
        // copySources still sees its type and errno.
        throw;
    }
}
