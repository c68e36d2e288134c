#include "platform/DesktopTrash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

DesktopTrash::Result failed(const QString& what, const QString& path, int code)
{
    return {false, code, what + QStringLiteral(" '") + path + QStringLiteral("': ")
                             + QString::fromLocal8Bit(std::strerror(code)),
            {}};
}

bool lstatOf(const QString& path, struct stat& st) { return ::lstat(native(path).constData(), &st) == 0; }

// A folder of the Trash this user may keep items in: a real folder (no
// link), the user's own. A volume that keeps no owners or modes (FAT,
// exFAT) shows every folder as its mounting user's.
bool isOwnFolder(const QString& path)
{
    struct stat st {};
    return lstatOf(path, st) && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Makes the folder (0700) unless it is there; true when it is an own folder then.
bool ensureOwnFolder(const QString& path)
{
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnFolder(path);
}

bool ensureTrashFolders(const QString& trash)
{
    return ensureOwnFolder(trash) && ensureOwnFolder(trash + QStringLiteral("/files"))
        && ensureOwnFolder(trash + QStringLiteral("/info"));
}

// The top folder of the volume that holds `folder`: the highest folder
// above it on the same device.
QString volumeTop(const QString& folder, dev_t device)
{
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString parent = QFileInfo(top).path();
        struct stat st {};
        if (::stat(native(parent).constData(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// The volume's Trash for this user, made when missing; empty when it has
// none this user can use.
QString volumeTrash(const QString& top)
{
    const QString uid = QString::number(::getuid());
    const QString base = top == QLatin1String("/") ? QString() : top;
    // An administrator's shared ".Trash" (sticky, no link) holds a folder per user.
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat st {};
    if (lstatOf(shared, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString own = shared + QLatin1Char('/') + uid;
        if (ensureTrashFolders(own))
            return own;
    }
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    return ensureTrashFolders(own) ? own : QString();
}

// "Path=" as the Trash records it: the path's bytes, escaped as in a URL
// (the slashes kept).
QByteArray escapedPath(const QString& path) { return native(path).toPercentEncoding("/"); }

// The name under which an item named `name` enters the Trash: its own, else
// "<base>.<n><suffix>". Claimed by making its record exclusively; answers
// the name and leaves the record open in `fd`.
QString claimName(const QString& trash, const QString& name, int& fd)
{
    const QFileInfo info(name);
    const QString suffix = info.suffix().isEmpty() || info.completeBaseName().isEmpty()
        ? QString()
        : QLatin1Char('.') + info.suffix();
    const QString base = suffix.isEmpty() ? name : info.completeBaseName();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? name : base + QLatin1Char('.') + QString::number(n) + suffix;
        const QString record = trash + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        fd = ::open(native(record).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        struct stat st {};
        if (lstatOf(trash + QStringLiteral("/files/") + candidate, st)) {
            // An item without its record: the name stays its.
            ::close(fd);
            ::unlink(native(record).constData());
            continue;
        }
        return candidate;
    }
    fd = -1;
    errno = EEXIST;
    return {};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int copyFile(const QString& from, const QString& to, mode_t mode)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return code;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int code = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, QByteArray::fromRawData(buffer.constData(), n))) {
            code = errno ? errno : ENOSPC;
            break;
        }
    }
    if (code == 0 && ::fsync(out) != 0 && errno != EINVAL)
        code = errno;
    if (::close(out) != 0 && code == 0)
        code = errno;
    ::close(in);
    return code;
}

// Copies a file, folder or link to a new `to`; answers 0 or the errno.
int copyTree(const QString& from, const QString& to)
{
    struct stat st {};
    if (!lstatOf(from, st))
        return errno;
    if (S_ISLNK(st.st_mode))
        return ::symlink(native(QFile::symLinkTarget(from)).constData(), native(to).constData()) == 0 ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return copyFile(from, to, st.st_mode);
    if (::mkdir(native(to).constData(), st.st_mode & 07777) != 0)
        return errno;
    const QStringList names = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (const int code = copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return code;
    return 0;
}

void removeTree(const QString& path)
{
    struct stat st {};
    if (!lstatOf(path, st))
        return;
    if (S_ISDIR(st.st_mode)) {
        const QStringList names
            = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names)
            removeTree(path + QLatin1Char('/') + name);
        ::rmdir(native(path).constData());
        return;
    }
    ::unlink(native(path).constData());
}

// Moves (or, across volumes, copies whole and then removes) the item into
// `trash` under a claimed name, with its record. `recorded` is the Path
// written into the record.
DesktopTrash::Result trashInto(const QString& trash, const QString& path, const QString& name,
                               const QString& recorded, bool copy)
{
    int fd = -1;
    const QString claimed = claimName(trash, name, fd);
    if (claimed.isEmpty())
        return failed(QStringLiteral("Cannot make a Trash record in"), trash, errno ? errno : EEXIST);
    const QString record = trash + QStringLiteral("/info/") + claimed + QStringLiteral(".trashinfo");
    const QString target = trash + QStringLiteral("/files/") + claimed;
    const QByteArray text = QByteArrayLiteral("[Trash Info]\nPath=") + escapedPath(recorded)
        + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1()
        + QByteArrayLiteral("\n");
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const int writeCode = errno;
    ::close(fd);
    if (!written) {
        ::unlink(native(record).constData());
        return failed(QStringLiteral("Cannot write the Trash record"), record, writeCode ? writeCode : EIO);
    }
    if (!copy) {
        if (::renameat2(AT_FDCWD, native(path).constData(), AT_FDCWD, native(target).constData(), RENAME_NOREPLACE)
                == 0
            || ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                && ::rename(native(path).constData(), native(target).constData()) == 0))
            return {true, 0, {}, target};
        const int code = errno;
        ::unlink(native(record).constData());
        return failed(QStringLiteral("Cannot move to the Trash"), path, code);
    }
    if (const int code = copyTree(path, target)) {
        removeTree(target);
        ::unlink(native(record).constData());
        return failed(QStringLiteral("Cannot copy to the Trash"), path, code);
    }
    removeTree(path);
    return {true, 0, {}, target};
}

} // namespace

namespace DesktopTrash {

QString homeTrash() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash"); }

Result moveToTrash(const QString& path, const QString& originalPath)
{
    const QString item = QFileInfo(path).absoluteFilePath();
    const QString original = QDir::cleanPath(QFileInfo(originalPath.isEmpty() ? path : originalPath).absoluteFilePath());
    const QString name = QFileInfo(original).fileName();
    struct stat st {};
    if (!lstatOf(item, st))
        return failed(QStringLiteral("Cannot move to the Trash"), item, errno);
    const QString folder = QFileInfo(item).absolutePath();
    struct stat folderStat {};
    if (::stat(native(folder).constData(), &folderStat) != 0)
        return failed(QStringLiteral("Cannot move to the Trash"), item, errno);

    const QString home = homeTrash();
    QDir().mkpath(QFileInfo(home).path());
    const bool homeUsable = ensureTrashFolders(home);
    struct stat homeStat {};
    const bool homeHere = homeUsable && ::stat(native(home).constData(), &homeStat) == 0
        && homeStat.st_dev == folderStat.st_dev;
    if (homeHere)
        return trashInto(home, item, name, original, false);

    // Another volume: its own Trash, with the place recorded from its top.
    const QString top = volumeTop(folder, folderStat.st_dev);
    const QString trash = volumeTrash(top);
    Result result;
    if (!trash.isEmpty()) {
        const QString relative = top == QLatin1String("/") ? original.mid(1) : QDir(top).relativeFilePath(original);
        result = trashInto(trash, item, name, relative.startsWith(QLatin1String("..")) ? original : relative, false);
        if (result.trashed)
            return result;
    }
    // A volume without a Trash this user can use: a whole copy in the home Trash.
    if (homeUsable)
        return trashInto(home, item, name, original, true);
    return result.reason.isEmpty() ? failed(QStringLiteral("No Trash can take"), item, EACCES) : result;
}

} // namespace DesktopTrash
