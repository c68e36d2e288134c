/*
 * Carries out the library's changes on disk through POSIX calls. A full write goes to a temporary
 * file beside the target, is synced, and is then renamed over it, so a reader finds the old
 * content or the new; `appendToFile` instead extends a file in place. Writes and folder creation
 * report failure by throwing `LibraryFileError`, whose error number decides whether the user is
 * told about a full disk. Moving, linking and removing answer with a bool, and `readLibraryFile`
 * returns nothing.
 */
#include "library/LibraryFileOperations.h"

#include "model/ExportError.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LibraryFileError::LibraryFileError(const QString& path, const QString& reason, int errorNumber, qint64 neededBytes)
    : std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString())
    , m_path(path)
    , m_errno(errorNumber)
    , m_neededBytes(neededBytes)
{
}

// A used-up quota counts as a full disk, since the user's remedy is the same.
bool LibraryFileError::outOfSpace() const { return m_errno == ENOSPC || m_errno == EDQUOT; }

QString LibraryFileError::userMessage() const
{
    if (!outOfSpace())
        return message();
    // The disk as the user knows it: the folder it is mounted at.
    QString existing = QFileInfo(m_path).absolutePath();
    // The target's folder may not exist yet, so this climbs to the nearest one that does: for
    // "/mnt/books/a/b.json" with no "a", it stops at "/mnt/books". The root is its own parent,
    // which ends the loop.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo disk(existing);
    const QString where = disk.isValid() ? disk.rootPath() : existing;
    // An unreadable figure comes back negative and is shown as zero.
    const QString free = byteSizeText(disk.isValid() ? std::max<qint64>(disk.bytesAvailable(), 0) : 0);
    // A negative size means the failing step did not say how much it needed, so the text leaves
    // that out.
    if (m_neededBytes < 0)
        return Localization::text("library.error.noSpace.unknownSize",
                                  "The disk \u201C%1$@\u201D is full (%2$@ free), so Tolvane could not save its "
                                  "library there. Free up some space on it, then try again.",
                                  "A library save found its disk full; %1$@ the folder the disk is mounted at, %2$@ "
                                  "the space free on it")
            .replace(QStringLiteral("%1$@"), where)
            .replace(QStringLiteral("%2$@"), free);
    return Localization::text("library.error.noSpace",
                              "The disk \u201C%1$@\u201D is full, so Tolvane could not save its library there: it "
                              "needs at least %2$@ more, and %3$@ is free. Free up some space on it, then try again.",
                              "A library save found its disk full; %1$@ the folder the disk is mounted at, %2$@ what "
                              "the save needed, %3$@ the space free on it")
        .replace(QStringLiteral("%1$@"), where)
        .replace(QStringLiteral("%2$@"), byteSizeText(m_neededBytes))
        .replace(QStringLiteral("%3$@"), free);
}

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

void syncFolder(const QString& folder)
{
    // A new or renamed entry is part of its folder's data, so syncing the file alone does not make
    // the name survive a power loss. Failure is ignored here: the change itself has already been
    // made.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// All of `bytes` to `fd`; the error number when that fails, else 0.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // One call may take only part of the data: if 4 of 10 bytes go out, the next round offers
        // the other 6. A call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no error number, so it is reported as a full disk
        // instead of looping forever.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        left -= n;
    }
    return 0;
}

} // namespace

void LibraryFileOperations::writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // Outside the `try` because a failed `writeTemporary` returns no name to remove.
    const QString temporary = writeTemporary(path, bytes);
    try {
        commitTemporary(temporary, path);
    } catch (const LibraryFileError&) {
        ::unlink(QFile::encodeName(temporary).constData());
        // Passes on the original error, with its path and number, once the temporary file is
        // unlinked.
        throw;
    }
}

namespace {

// A hidden name beside `path` for a file that is put in place by a rename:
// listings of the library skip it, and a leftover of a crash is swept by the
// next prune of its folder.
QString temporaryNameBeside(const QString& path)
{
    // The name stays in the target's own folder because a rename cannot cross file systems. For
    // "book.json" and the random number 42 it is ".book.json.tmp-0000002a".
    const QFileInfo target(path);
    return target.absoluteDir().filePath(
        QStringLiteral(".%1.tmp-%2").arg(target.fileName()).arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0')));
}

} // namespace

QString DefaultLibraryFileOperations::writeTemporary(const QString& path, const QByteArray& bytes)
{
    const QString temporary = temporaryNameBeside(path);
    const QByteArray native = QFile::encodeName(temporary);
    // O_EXCL makes a clash with an existing name fail instead of overwriting that file. The mode
    // given here is still narrowed by the process's umask.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw LibraryFileError(path, errnoText(errno), errno, bytes.size());
    // A record rewritten keeps the mode its file had (a user who made the
    // library private keeps it private).
    struct stat existing {};
    // Without this the rename would replace the old file's permissions with the new file's.
    // `fchmod` is not subject to the umask, so the old bits are applied exactly.
    if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    if (const int err = writeAll(fd, bytes)) {
        ::close(fd);
        ::unlink(native.constData());
        throw LibraryFileError(path, errnoText(err), err, bytes.size());
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(native.constData());
        throw LibraryFileError(path, errnoText(err), err, bytes.size());
    }
    return temporary;
}

void DefaultLibraryFileOperations::commitTemporary(const QString& temporaryPath, const QString& path)
{
    // The rename replaces `path` in one step. It must come after the sync in `writeTemporary`, or
    // a crash could leave the final name on data that never reached the disk.
    if (::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved at once, as later calls may overwrite `errno`.
        const int err = errno;
        throw LibraryFileError(path, errnoText(err), err);
    }
    syncFolder(QFileInfo(path).absolutePath());
}

void DefaultLibraryFileOperations::createFolder(const QString& path)
{
    // A folder that is already there is success, so callers need not check first.
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw LibraryFileError(path, QStringLiteral("The folder cannot be created."), errno);
}

bool DefaultLibraryFileOperations::moveItem(const QString& from, const QString& to)
{
    // An existing file at `to` is replaced, and a move to another file system fails, as nothing is
    // copied.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

bool DefaultLibraryFileOperations::linkItem(const QString& from, const QString& to)
{
    // The new name is made hidden and then renamed over `to`, so `to` never
    // goes missing on the way.
    const QByteArray temporary = QFile::encodeName(temporaryNameBeside(to));
    // A hard link gives the same file a second name: a later `appendToFile` through one shows in
    // the other, while `writeFileAtomically` replaces just the name it is given.
    if (::link(QFile::encodeName(from).constData(), temporary.constData()) != 0)
        return false;
    if (::rename(temporary.constData(), QFile::encodeName(to).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

bool DefaultLibraryFileOperations::removeItem(const QString& path)
{
    const QFileInfo info(path);
    // `exists` follows links, so a dangling one looks absent; the second test still gets it
    // removed. A path with nothing there counts as removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // For a link to a folder only the link goes, never the contents of the folder it points to.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

void DefaultLibraryFileOperations::appendToFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    // Has to be asked before `open`, which creates the file.
    const bool existed = QFileInfo::exists(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw LibraryFileError(path, errnoText(errno), errno);
    int err = writeAll(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // The descriptor is closed whatever happened before, and the first error is the one reported.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        throw LibraryFileError(path, errnoText(err), err);
    // Only a newly created file adds an entry to its folder; later appends skip this extra sync.
    if (!existed)
        syncFolder(QFileInfo(path).absolutePath());
}

std::optional<QByteArray> readLibraryFile(const QString& path, qint64 maximumSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Checked before reading, so an oversized file is never loaded; one of exactly `maximumSize`
    // bytes is accepted.
    if (file.size() > maximumSize)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // `readAll` returns what it got even when reading broke off, so the error state is what tells
    // a partial read from a whole one. An empty file yields an empty array, not nothing.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}
