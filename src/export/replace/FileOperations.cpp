/*
 * Does the program's file work with direct system calls and turns their failures into
 * FileOperationError, which carries the system code so that a caller can tell a full disk from
 * other trouble. New content reaches a name in two ways: replaceItem and writeFileAtomically
 * rename a finished file over the old one, while writeFileDirectly and copyFileContents write into
 * the existing file, which a failure can leave incomplete. Moves try a rename first and copy only
 * between file systems. Checks made with lstat see a link itself, those made with stat see what it
 * points to, and the methods depend on that difference.
 */
#include "export/replace/FileOperations.h"

#include "platform/CancellationToken.h"
#include "platform/DesktopTrash.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "model/ExportError.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace fileops_detail {

// The returned array is a temporary that lives to the end of the full expression, so constData()
// may be passed straight into a system call but must not be kept in a pointer.
QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// Closes a descriptor when it leaves scope.
struct FdCloser {
    // A negative value means there is nothing to close; copyRegularFile sets it when it closes the
    // descriptor itself.
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies one regular file's bytes to a new file (exclusive create) with
// `mode`: the system's own copy (a clone or an in-kernel copy where the file
// system offers one), else reads and writes. A failure keeps its system code
// (a full disk is ENOSPC) and leaves no partial copy. `durable`: on the disk
// before it returns.
void copyRegularFile(const QString& from, const QString& to, mode_t mode, bool durable)
{
    FdCloser in{::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot open"), from, errno);
    struct stat st {};
    // With an unknown size of -1 the test for an early end below can never hold, and a zero result
    // then simply ends the copy.
    const qint64 sourceSize = ::fstat(in.fd, &st) == 0 ? qint64(st.st_size) : -1;
    // O_EXCL refuses any existing name, even a dangling link. The umask may remove mode bits here,
    // which is why fchmod sets them again once the bytes are written.
    FdCloser out{::open(nativePath(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777)};
    if (out.fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot create"), to, errno);
    // The code arrives by value, read from errno before unlink can change it. The descriptors are
    // closed by FdCloser as the exception leaves.
    const auto fail = [&](const QString& what, const QString& path, int code) {
        ::unlink(nativePath(to).constData());
        throw FileOperationError::fromErrno(what, path, code);
    };
    bool kernelCopy = true;
    qint64 copied = 0;
    QByteArray buffer;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            // Null offsets make the call advance both descriptors' own positions, so the read and
            // write branch can take over at the exact byte reached. One call moves at most 1 GiB.
            n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1 << 30, 0);
            // Refused (nothing copied by the call), or an end the source does
            // not have: read and write the rest instead.
            if ((n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                || (n == 0 && copied < sourceSize)) {
                // For a source of 5 MB where the call reports the end after 3 MB, reading goes on
                // from 3 MB. If the source really became shorter, read answers 0 as well and the
                // loop ends.
                kernelCopy = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(QStringLiteral("Cannot write"), to, errno);
        } else {
            if (buffer.isEmpty())
                buffer.resize(1 << 20);
            n = ::read(in.fd, buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(QStringLiteral("Cannot read"), from, errno);
            // A write may take only part of the buffer, so the rest is offered again. A result of
            // zero is reported as a full disk, since errno says nothing then.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out.fd, buffer.constData() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    fail(QStringLiteral("Cannot write"), to, w < 0 ? errno : ENOSPC);
                done += w;
            }
        }
        if (n == 0)
            break;
        copied += n;
    }
    // EINVAL means the file system cannot sync this kind of file, which is no write error.
    if (durable && ::fsync(out.fd) != 0 && errno != EINVAL)
        fail(QStringLiteral("Cannot write"), to, errno);
    ::fchmod(out.fd, mode & 07777);
    // Taken out of FdCloser first, so that it is not closed twice. The result of close counts
    // because some file systems report a delayed write error only there.
    const int descriptor = std::exchange(out.fd, -1);
    if (::close(descriptor) != 0)
        fail(QStringLiteral("Cannot write"), to, errno);
}

// Copies a file, a link or a whole folder by calling itself for each entry. The source is only
// read, and every regular file is synced, which lets moveItem remove the source afterwards.
void copyTree(const QString& from, const QString& to)
{
    struct stat st {};
    if (::lstat(nativePath(from).constData(), &st) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot read"), from, errno);
    struct stat existing {};
    // lstat also finds a dangling link, so a name taken by one is refused as well.
    if (::lstat(nativePath(to).constData(), &existing) == 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot copy to"), to, EEXIST);
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(nativePath(to).constData(), st.st_mode & 07777) != 0)
            throw FileOperationError::fromErrno(QStringLiteral("Cannot create folder"), to, errno);
        const QStringList names = FileOperations::standard().contentsOfDirectory(from);
        for (const QString& name : names)
            copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    } else if (S_ISLNK(st.st_mode)) {
        const QString target = QFile::symLinkTarget(from);
        if (::symlink(nativePath(target).constData(), nativePath(to).constData()) != 0)
            throw FileOperationError::fromErrno(QStringLiteral("Cannot create link"), to, errno);
    } else {
        copyRegularFile(from, to, st.st_mode, true);
    }
}

} // namespace fileops_detail

FileOperationError::FileOperationError(const QString& description, int code)
    : std::runtime_error(description.toStdString()), m_description(description), m_code(code)
{
}

FileOperationError FileOperationError::fromErrno(const QString& what, const QString& path, int code)
{
    return FileOperationError(what + QStringLiteral(" '") + path + QStringLiteral("': ")
                                  + QString::fromLocal8Bit(std::strerror(code)),
                              code);
}

FileOperationError FileOperationError::ofWrite(const QString& description, const QFileDevice& file, int errnoLeft)
{
    // errno may be left over from an unrelated call, so only the quota and file size codes are
    // taken from it. Qt's own ResourceError becomes ENOSPC, and anything else gets code 0.
    const int code = file.error() == QFileDevice::ResourceError ? ENOSPC
        : (errnoLeft == EDQUOT || errnoLeft == EFBIG)            ? errnoLeft
                                                                 : 0;
    return FileOperationError(description + file.errorString(), code);
}

FileOperations& FileOperations::standard()
{
    // Never deleted, so code that runs while the program exits can still use it.
    static FileOperations* operations = new FileOperations();
    return *operations;
}

bool FileOperations::exists(const QString& path) const
{
    // A dangling link counts as existing, because its name is taken all the same.
    struct stat st {};
    return !path.isEmpty() && ::lstat(fileops_detail::nativePath(path).constData(), &st) == 0;
}

bool FileOperations::isDirectory(const QString& path) const
{
    // Follows links: a link to a folder answers true here. Code that removes or copies must use
    // lstat instead, or it would go into the linked folder.
    struct stat st {};
    return ::stat(fileops_detail::nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FileOperations::replaceItem(const QString& linkOrDestination, const QString& replacement)
{
    using fileops_detail::nativePath;
    // A destination that is a symbolic link stays one: the file it points
    // to is what gets replaced.
    QString destination = linkOrDestination;
    struct stat linkStat {};
    if (::lstat(nativePath(linkOrDestination).constData(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        // Empty for a dangling link; the destination then stays the link's own path, and the
        // rename replaces the link.
        const QString target = QFileInfo(linkOrDestination).canonicalFilePath();
        if (!target.isEmpty())
            destination = target;
    }
    struct stat destStat {};
    const bool destExists = ::stat(nativePath(destination).constData(), &destStat) == 0;
    struct stat repStat {};
    if (::lstat(nativePath(replacement).constData(), &repStat) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot replace with"), replacement, errno);
    // The replacement takes over the old file's permissions before the rename, so the name does
    // not show the new file with other permissions in between.
    if (destExists && !S_ISDIR(repStat.st_mode))
        ::chmod(nativePath(replacement).constData(), destStat.st_mode & 07777);
    if (::rename(nativePath(replacement).constData(), nativePath(destination).constData()) == 0)
        return;
    const int code = errno;
    // Only a file is staged across file systems; for a folder the EXDEV code goes to the caller.
    if (code != EXDEV || S_ISDIR(repStat.st_mode))
        throw FileOperationError::fromErrno(QStringLiteral("Cannot replace"), destination, code);

    // Another file system: stage a copy beside the destination, then rename it over.
    const QString staged = QFileInfo(destination).absolutePath() + QLatin1Char('/')
        + WorkArea::markedName(QStringLiteral("safereplace"), QStringLiteral(".tmp"));
    const WorkArea::RememberedItem stagedNote(staged);
    // Synced before the rename: otherwise a power cut could leave the destination's name on a file
    // whose bytes never reached the disk.
    fileops_detail::copyRegularFile(replacement, staged, destExists ? destStat.st_mode : repStat.st_mode, true);
    if (::rename(nativePath(staged).constData(), nativePath(destination).constData()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int renameCode = errno;
        ::unlink(nativePath(staged).constData());
        throw FileOperationError::fromErrno(QStringLiteral("Cannot replace"), destination, renameCode);
    }
    ::unlink(nativePath(replacement).constData());
}

void FileOperations::copyItem(const QString& from, const QString& to) { fileops_detail::copyTree(from, to); }

void FileOperations::copyWorkingFile(const QString& from, const QString& to)
{
    struct stat st {};
    // The 0644 fallback rarely matters: when the source cannot be examined, opening it usually
    // fails too and gives the error. The copy is not synced, so it suits files that can be made
    // again.
    const mode_t mode = ::stat(fileops_detail::nativePath(from).constData(), &st) == 0 ? st.st_mode : 0644;
    fileops_detail::copyRegularFile(from, to, mode, false);
}

void FileOperations::moveItem(const QString& from, const QString& to)
{
    using fileops_detail::nativePath;
    // Gives a clear error in the usual case, and is the only guard for a folder on a file system
    // without no-replace renames.
    if (exists(to))
        throw FileOperationError::fromErrno(QStringLiteral("Cannot move to"), to, EEXIST);
    // Never over an existing item, also when one appears after the check above.
    int code = 0;
    if (::renameat2(AT_FDCWD, nativePath(from).constData(), AT_FDCWD, nativePath(to).constData(), RENAME_NOREPLACE)
        == 0)
        return;
    code = errno;
    if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
        // A file system without no-replace renames: a second link refuses an
        // existing name just as well, and the first one then goes. A folder,
        // or a file system without links, has only the check above.
        struct stat st {};
        if (::lstat(nativePath(from).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            // On Linux, link does not follow a symbolic link, so a link is moved as a link. For a
            // moment both names exist, but the item is never without one.
            if (::link(nativePath(from).constData(), nativePath(to).constData()) == 0) {
                ::unlink(nativePath(from).constData());
                return;
            }
            code = errno;
            if (code == EEXIST)
                throw FileOperationError::fromErrno(QStringLiteral("Cannot move to"), to, EEXIST);
        }
        if (::rename(nativePath(from).constData(), nativePath(to).constData()) == 0)
            return;
        code = errno;
    }
    // EXDEV can come from the first rename or from the fallback above; both lead to the copy.
    // Other codes end the move with the source still in place.
    if (code != EXDEV)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot move"), from, code);
    fileops_detail::copyTree(from, to);
    // Reached only when the whole copy succeeded, since copyTree throws otherwise. It also refuses
    // a target that has appeared in the meantime.
    removeItem(from);
}

void FileOperations::linkItem(const QString& existing, const QString& link)
{
    using fileops_detail::nativePath;
    // Both names must lie on one file system, and an existing link name fails with EEXIST. There
    // is no fallback to a copy, so the caller has to handle the refusal.
    if (::link(nativePath(existing).constData(), nativePath(link).constData()) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot link"), existing, errno);
}

void FileOperations::exchangeItems(const QString& a, const QString& b)
{
    using fileops_detail::nativePath;
    // Swaps the two names in one step, so neither is missing at any moment. Both must exist on the
    // same file system; where the file system lacks the exchange, the caller gets the error code.
    if (::renameat2(AT_FDCWD, nativePath(a).constData(), AT_FDCWD, nativePath(b).constData(), RENAME_EXCHANGE) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot exchange"), a, errno);
}

void FileOperations::removeItem(const QString& path)
{
    using fileops_detail::nativePath;
    struct stat st {};
    // lstat keeps a link to a folder out of the recursion below: the link is unlinked and the
    // folder's contents stay. A missing path is an error here.
    if (::lstat(nativePath(path).constData(), &st) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot remove"), path, errno);
    if (S_ISDIR(st.st_mode)) {
        // The full list is read before anything is removed, so the removals cannot disturb the
        // listing. The entries go first because rmdir accepts only an empty folder.
        const QStringList names = contentsOfDirectory(path);
        for (const QString& name : names)
            removeItem(path + QLatin1Char('/') + name);
        if (::rmdir(nativePath(path).constData()) != 0)
            throw FileOperationError::fromErrno(QStringLiteral("Cannot remove"), path, errno);
        return;
    }
    if (::unlink(nativePath(path).constData()) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot remove"), path, errno);
}

void FileOperations::createDirectory(const QString& path, bool intermediate, unsigned mode)
{
    using fileops_detail::nativePath;
    if (intermediate && isDirectory(path))
        return;
    if (intermediate) {
        const QString parent = QFileInfo(path).absolutePath();
        // For /a/b/c with only /a present, the call for /a/b runs first and then /a/b/c is made,
        // both with `mode`. The comparison with `path` stops the recursion at the root.
        if (parent != path && !isDirectory(parent))
            createDirectory(parent, true, mode);
    }
    if (::mkdir(nativePath(path).constData(), mode) != 0) {
        const int code = errno;
        // Someone else may make the folder between the check and mkdir; that is as good as having
        // made it here, and its mode is left alone.
        if (intermediate && code == EEXIST && isDirectory(path))
            return;
        throw FileOperationError::fromErrno(QStringLiteral("Cannot create folder"), path, code);
    }
    ::chmod(nativePath(path).constData(), mode);
}

void FileOperations::createFile(const QString& path, unsigned mode)
{
    // Makes an empty file and fails on an existing name. The fchmod after it restores mode bits
    // that the umask removed.
    const int fd = ::open(fileops_detail::nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode & 07777);
    if (fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot create"), path, errno);
    ::fchmod(fd, mode & 07777);
    ::close(fd);
}

std::optional<std::uint64_t> FileOperations::fileSize(const QString& path) const
{
    struct stat st {};
    // Follows a link and gives the size of its target, while creationDate reads the link itself.
    if (::stat(fileops_detail::nativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return std::uint64_t(st.st_size);
}

std::optional<QDateTime> FileOperations::creationDate(const QString& path) const
{
    struct stat st {};
    if (::lstat(fileops_detail::nativePath(path).constData(), &st) != 0)
        return std::nullopt;
    // The value is the modification time, the same one setCreationDate writes. Parts of a
    // millisecond are dropped: 5 s and 123456789 ns become 5123 ms.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

void FileOperations::setCreationDate(const QString& path, const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1000000);
    // The nanoseconds must lie between 0 and 999999999, but C++ division rounds toward zero. For
    // -1500 ms it gives -1 s and -500000000 ns, which becomes -2 s and 500000000 ns here.
    if (ms < 0 && times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000L;
    }
    if (::utimensat(AT_FDCWD, fileops_detail::nativePath(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot set the date of"), path, errno);
}

QStringList FileOperations::contentsOfDirectory(const QString& path) const
{
    DIR* dir = ::opendir(fileops_detail::nativePath(path).constData());
    if (!dir)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot list"), path, errno);
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Copied at once, because the next readdir may reuse the entry. The names are bare,
        // include hidden ones and come in the file system's order, so a caller that needs an order
        // must sort them.
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

void FileOperations::copyContents(const QString& destination, const QString& source, const CancellationToken* token)
{
    // The destination comes first here, the reverse of copyItem and moveItem.
    copyFileContents(destination, source, token);
}

void FileOperations::probeWritable(const QString& path)
{
    // Opens without O_CREAT or O_TRUNC, so the probe neither makes a missing file nor changes an
    // existing one.
    const int fd = ::open(fileops_detail::nativePath(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot open for writing"), path, errno);
    ::close(fd);
}

void FileOperations::trashItem(const QString& path, const QString& originalPath)
{
    const DesktopTrash::Result result = DesktopTrash::moveToTrash(path, originalPath);
    // DesktopTrash reports failure in its result; this turns it into the exception that callers of
    // the other operations already handle.
    if (!result.trashed)
        throw FileOperationError(QStringLiteral("Cannot move '") + path + QStringLiteral("' to the Trash: ")
                                     + result.reason,
                                 result.code);
}

std::optional<FileIdentity> FileOperations::identity(const QString& path) const
{
    struct stat st {};
    if (path.isEmpty() || ::stat(fileops_detail::nativePath(path).constData(), &st) != 0)
        return std::nullopt;
    // Both numbers are needed, since inode numbers repeat between file systems. stat follows
    // links, so a link and its target have the same identity.
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

void FileOperations::writeFileAtomically(const QString& path, const QByteArray& data)
{
    using fileops_detail::nativePath;
    // A new file beside the old one, renamed over it when whole; a failure
    // keeps its system code (a full disk is ENOSPC) and leaves the old file.
    // A link stays a link: the file it points to is what gets written.
    const QFileInfo info(path);
    const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : path;
    const QString temporary = QFileInfo(target).absolutePath() + QLatin1Char('/')
        + WorkArea::markedName(QStringLiteral("write"), QStringLiteral(".tmp"));
    const WorkArea::RememberedItem note(temporary);
    // A new file gets 0666 less the umask; when a regular file is being replaced, its permissions
    // are copied over before any data is written.
    const int fd = ::open(nativePath(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot write"), path, errno);
    struct stat existing {};
    if (::stat(nativePath(target).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(nativePath(temporary).constData());
        throw FileOperationError::fromErrno(QStringLiteral("Cannot write"), path, code);
    };
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    // The data must be on disk before the rename gives it the name, or a power cut could leave a
    // new but incomplete file in place of the old one.
    if (::fsync(fd) != 0 && errno != EINVAL)
        fail(errno);
    // On Linux the descriptor is gone even when close fails, so `fail`, which closes it again,
    // must not be used from here on.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(nativePath(temporary).constData());
        throw FileOperationError::fromErrno(QStringLiteral("Cannot write"), path, code);
    }
    if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0) {
        const int code = errno;
        ::unlink(nativePath(temporary).constData());
        throw FileOperationError::fromErrno(QStringLiteral("Cannot write"), path, code);
    }
    // The rename is a change to the folder, so the folder is synced as well to make the new name
    // last.
    syncFolder(QFileInfo(target).absolutePath());
}

void FileOperations::writeFileDirectly(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // flush hands Qt's buffer to the system; without it the fsync below would not cover those
    // bytes. Truncation happens on opening, so the old content is gone even if the write then
    // fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush())
        throw FileOperationError::ofWrite(QStringLiteral("Cannot write '") + path + QStringLiteral("': "), file, errno);
    // Written over in place: on disk before the caller reports it done.
    if (::fsync(file.handle()) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot write"), path, errno);
}

QByteArray FileOperations::readFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileOperationError(QStringLiteral("Cannot read '") + path + QStringLiteral("': ") + file.errorString());
    return file.readAll();
}

bool FileOperations::fileSizesMatch(const QString& a, const QString& b) const
{
    // One file compared with itself is no match, and neither are two empty files. True says only
    // that the sizes agree, not the bytes.
    if (a == b || QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath())
        return false;
    const auto sizeA = fileSize(a);
    if (!sizeA || *sizeA == 0)
        return false;
    const auto sizeB = fileSize(b);
    return sizeB && *sizeA == *sizeB;
}

void FileOperations::removeItemQuietly(const QString& path)
{
    // For clean-up where a failure must not hide an earlier error. A missing item is ignored, and
    // a folder may be left partly removed.
    try {
        removeItem(path);
    } catch (...) {
    }
}

void syncFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a folder that cannot be opened or synced is passed over without telling the
    // caller.
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void copyFileContents(const QString& destination, const QString& source, const CancellationToken* token,
                      qint64 chunkSize)
{
    using fileops_detail::nativePath;
    // Checked before the destination is opened and truncated, so cancelling at this point leaves
    // it untouched. Cancelling later, between chunks, leaves it cut short.
    if (token && token->isCancelled())
        throw ExportError::cancelled();

    std::optional<std::uint64_t> expected;
    struct stat st {};
    if (::stat(nativePath(source).constData(), &st) == 0)
        expected = std::uint64_t(st.st_size);

    fileops_detail::FdCloser in{::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot open"), source, errno);
    // Without O_CREAT the destination must already exist. Writing into it keeps its inode,
    // permissions and hard links, which a rename would not.
    int out = ::open(nativePath(destination).constData(), O_WRONLY | O_CLOEXEC);
    if (out < 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot open for writing"), destination, errno);

    // Generic because it throws two kinds of error. The argument is built from errno before close
    // can change it.
    auto fail = [&](auto&& error) {
        ::close(out);
        throw error;
    };
    if (::ftruncate(out, 0) != 0)
        fail(FileOperationError::fromErrno(QStringLiteral("Cannot truncate"), destination, errno));

    // A chunk size of zero or less becomes 1; an empty buffer would look like the end of the
    // source and leave the destination empty.
    QByteArray buffer(int(std::max<qint64>(1, chunkSize)), Qt::Uninitialized);
    std::uint64_t written = 0;
    for (;;) {
        // Fill one chunk (or reach the end of the source).
        qint64 filled = 0;
        // read may return less than asked for, so the chunk is filled up first. Only then does a
        // short chunk mean the end: 10 bytes in chunks of 4 go as 4, 4 and 2, and the loop stops
        // after the 2.
        while (filled < buffer.size()) {
            const ssize_t n = ::read(in.fd, buffer.data() + filled, size_t(buffer.size() - filled));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(FileOperationError::fromErrno(QStringLiteral("Cannot read"), source, errno));
            }
            if (n == 0)
                break;
            filled += n;
        }
        if (filled == 0)
            break;
        if (token && token->isCancelled())
            fail(ExportError::cancelled());
        qint64 done = 0;
        while (done < filled) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(filled - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail(FileOperationError::fromErrno(QStringLiteral("Cannot write"), destination, errno));
            }
            done += w;
        }
        written += std::uint64_t(filled);
        if (filled < buffer.size())
            break;
    }
    // EINVAL and EROFS mean that the target does not support syncing, not that data was lost.
    if (::fsync(out) != 0 && errno != EINVAL && errno != EROFS)
        fail(FileOperationError::fromErrno(QStringLiteral("Cannot write"), destination, errno));
    // Thrown directly, because `fail` would close the descriptor a second time.
    if (::close(out) != 0)
        throw FileOperationError::fromErrno(QStringLiteral("Cannot close"), destination, errno);
    // The size was read before the copy began, so a source that grew or shrank meanwhile is
    // reported: 10 bytes expected and 8 written throws. If the size could not be read, this check
    // is skipped.
    if (expected && *expected != written)
        throw InPlaceUpdateError::writeVerificationFailed(*expected, written);
}
