/*
 * Gives each running process a private folder under a per-user root in the temporary directory,
 * named by process id and start time, so that a later process can tell which folders were left by
 * ended ones. Temporary files are made inside that folder; a part file made elsewhere carries the
 * same mark in its name and is noted in the folder. Sweeping reads those notes, deletes the part
 * files of ended owners, then deletes their folders. The root, its override and the folder in use
 * are shared state under one mutex, and are made on first need.
 */
#include "platform/WorkArea.h"

#include "platform/Log.h"
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* rememberedFolder = "remembered";
constexpr const char* markTag = ".tolvane-part-";

// The start time (field 22 of /proc/<pid>/stat) of a process; none when the
// process does not exist; an empty text when the table cannot be read.
std::optional<QString> startTimeOf(qint64 pid)
{
    // The two kinds of failure must stay apart: none lets the caller treat the owner as ended, an
    // empty text does not.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(QStringLiteral("/proc/self/stat")))
            return QString(); // no process table here: unknown
        return std::nullopt;
    }
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces and parentheses itself.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return QString();
    // Skipping two characters passes the parenthesis and the space after it, so index 0 is field 3
    // and field 22 lands at 22 - 3 = 19.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is field 3, so start time (22) is index 19.
    if (fields.size() < 20)
        return QString();
    return QString::fromLatin1(fields.at(19));
}

// The lock guards all three strings. An empty `folder` means that none is in use; `root` holds the
// last root that was made, which may differ from the one now wanted.
struct AreaState {
    std::mutex lock;
    QString rootOverride;
    QString root;   // made
    QString folder; // made
};

AreaState& state()
{
    static AreaState s;
    return s;
}

QString defaultRoot() { return QDir(QDir::tempPath()).filePath(QStringLiteral("tolvane-%1").arg(::getuid())); }

// Removes this process's own folder when it is empty at exit.
struct OwnFolderJanitor {
    // rmdir only takes empty directories, so the notes go first and then the folder; if either
    // still holds something, it stays on disk for a later sweep.
    ~OwnFolderJanitor()
    {
        AreaState& s = state();
        std::lock_guard guard(s.lock);
        if (s.folder.isEmpty())
            return;
        QDir(s.folder).rmdir(QLatin1String(rememberedFolder));
        QDir().rmdir(s.folder);
    }
};

// Accepts a number, the first dash and another number: "4321-98765" passes, while "-5", "4321-"
// and "4321-98765-1" fail. Sweeping relies on this to leave other folders under the root alone.
bool markNamesFolder(const QString& name)
{
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return false;
    bool pidOk = false;
    bool startOk = false;
    name.left(dash).toLongLong(&pidOk);
    name.mid(dash + 1).toULongLong(&startOk);
    return pidOk && startOk;
}

} // namespace

namespace OwnerMark {

// Worked out once and kept, so that folder names and file names made at different times agree. A
// start time that can't be read becomes "0", which keeps the two-number form.
QString current()
{
    static const QString mark = [] {
        const qint64 pid = ::getpid();
        const std::optional<QString> start = startTimeOf(pid);
        return QStringLiteral("%1-%2").arg(pid).arg(start && !start->isEmpty() ? *start : QStringLiteral("0"));
    }();
    return mark;
}

// Leans towards true when in doubt, because false lets a sweep delete the owner's files. The start
// time is compared because process ids are used again: "4321-98765" is dead if process 4321 now
// has start time 120000.
bool isAlive(const QString& mark)
{
    if (!markNamesFolder(mark))
        return true;
    const qsizetype dash = mark.indexOf(QLatin1Char('-'));
    const qint64 pid = mark.left(dash).toLongLong();
    const QString start = mark.mid(dash + 1);
    // An equal id with another start time is a mark left by an earlier process that had this id.
    if (pid == ::getpid())
        return mark == current();
    const std::optional<QString> running = startTimeOf(pid);
    if (!running)
        return false;
    if (running->isEmpty())
        return true;
    return *running == start;
}

} // namespace OwnerMark

namespace WorkArea {

// Returns the wanted path even when it could not be made, but records it in the state only on
// success; folder() compares the two to notice the failure.
QString root()
{
    AreaState& s = state();
    std::lock_guard guard(s.lock);
    const QString wanted = s.rootOverride.isEmpty() ? defaultRoot() : s.rootOverride;
    if (s.root != wanted) {
        if (!PrivateFolder::make(wanted))
            return wanted;
        s.root = wanted;
    }
    return s.root;
}

QString folder()
{
    AreaState& s = state(); // made before the janitor, so it outlives it
    static OwnFolderJanitor janitor;
    // root() takes the same non-recursive lock, so it has to return before the guard here is
    // taken.
    const QString base = root();
    std::lock_guard guard(s.lock);
    // The kept folder is used again only while it lies under the present root and still exists on
    // disk; otherwise it is made anew.
    if (!s.folder.isEmpty() && QFileInfo(s.folder).path() == base && QFileInfo(s.folder).isDir())
        return s.folder;
    const QString own = QDir(base).filePath(OwnerMark::current());
    // The root may have failed, or been changed by another thread between the two locks; then
    // `root` differs from `base`.
    if (s.root == base && PrivateFolder::make(own)) {
        s.folder = own;
        return own;
    }
    Log::warning(QStringLiteral("WorkArea"),
                 QStringLiteral("no private work folder could be made in %1; the temporary folder is used").arg(base));
    return QDir::tempPath();
}

// Only composes a name; no file is made.
QString newPath(const QString& prefix, const QString& suffix)
{
    return QDir(folder()).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix);
}

// Returns the path once the data is written and synced. On failure it removes the partial file,
// fills `error` if given and returns none.
std::optional<QString> writeNewFile(const QString& prefix, const QString& suffix, const QByteArray& data,
                                    QString* error)
{
    const QString path = newPath(prefix, suffix);
    // O_EXCL makes the call fail rather than open a file or follow a link already at that path;
    // 0600 leaves access to the owner alone.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    qint64 done = 0;
    int failure = 0;
    // write may take fewer bytes than asked: of 1000 bytes, a call that takes 600 leaves the next
    // to start at offset 600. A result of 0 counts as an I/O error, so the loop can't spin.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    if (failure != 0) {
        ::unlink(QFile::encodeName(path).constData());
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failure));
        return std::nullopt;
    }
    return path;
}

// The token returned is the note's own path, to be given to forget() later; it is empty when no
// note could be made.
QString remember(const QString& path)
{
    const QString notes = QDir(folder()).filePath(QLatin1String(rememberedFolder));
    if (!PrivateFolder::make(notes))
        return {};
    const QString token = QDir(notes).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile file(token);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    // The path is stored absolute because the process that sweeps may have another working
    // directory.
    file.write(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
    // The note reaches the disk before the item it names is made.
    file.flush();
    ::fsync(file.handle());
    return token;
}

void forget(const QString& token)
{
    if (!token.isEmpty())
        QFile::remove(token);
}

QString markedName(const QString& label, const QString& suffix)
{
    // The first 8 characters of a UUID hold no dash, so the id stays one piece when the name is
    // split again.
    return QLatin1Char('.') + label + QLatin1String(markTag) + OwnerMark::current() + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + suffix;
}

QString markedNamePattern(const QString& label)
{
    return QLatin1Char('.') + label + QLatin1String(markTag) + QLatin1Char('*');
}

// Takes the mark back out of a name: "4321-98765-1a2b3c4d.part" after the tag gives "4321-98765".
// Empty when the name doesn't have this form. The last tag is used, since the label may contain
// the same text.
QString ownerOfMarkedName(const QString& fileName)
{
    const qsizetype at = fileName.lastIndexOf(QLatin1String(markTag));
    if (!fileName.startsWith(QLatin1Char('.')) || at < 0)
        return {};
    // "<pid>-<start>-<id>[suffix]"
    const QStringList pieces = fileName.mid(at + qsizetype(std::strlen(markTag))).split(QLatin1Char('-'));
    if (pieces.size() < 3)
        return {};
    const QString mark = pieces.at(0) + QLatin1Char('-') + pieces.at(1);
    return markNamesFolder(mark) ? mark : QString();
}

SweepResult sweep()
{
    SweepResult result;
    const QString base = root();
    const QDir dir(base);
    const QStringList owners = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& owner : owners) {
        // Skips folders not named by a mark, and this process's own, whose mark counts as alive.
        if (!markNamesFolder(owner) || OwnerMark::isAlive(owner))
            continue;
        const QString ownerFolder = dir.filePath(owner);
        const QFileInfo info(ownerFolder);
        // A link is neither read for notes nor emptied, as its target may lie outside the root.
        if (info.isSymLink())
            continue;
        const QDir notes(QDir(ownerFolder).filePath(QLatin1String(rememberedFolder)));
        for (const QString& note : notes.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            QFile file(notes.filePath(note));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString item = QFile::decodeName(file.read(8192));
            const QFileInfo itemInfo(item);
            // Only what carries this owner's mark, and never a folder.
            if (!item.isEmpty() && ownerOfMarkedName(itemInfo.fileName()) == owner && !itemInfo.isDir()
                && (itemInfo.exists() || itemInfo.isSymLink()) && QFile::remove(item))
                result.removedItems.append(item);
        }
        // The notes go with the folder, so this comes after they have been read.
        if (QDir(ownerFolder).removeRecursively())
            result.removedFolders.append(ownerFolder);
    }
    if (!result.removedFolders.isEmpty() || !result.removedItems.isEmpty())
        Log::info(QStringLiteral("WorkArea"), QStringLiteral("swept the work of %1 ended process(es), %2 part file(s)")
                                                  .arg(result.removedFolders.size())
                                                  .arg(result.removedItems.size()));
    return result;
}

// Empties the folder but keeps notes that still name an item; then the last rmdir fails, and the
// folder stays both on disk and in the state.
void removeOwnFolder()
{
    AreaState& s = state();
    std::lock_guard guard(s.lock);
    if (s.folder.isEmpty())
        return;
    QDir own(s.folder);
    const QStringList entries = own.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString path = own.filePath(name);
        if (name == QLatin1String(rememberedFolder)) {
            own.rmdir(name); // kept while it still names an item
            continue;
        }
        // A link to a directory is removed as a link, leaving the contents of its target.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    if (QDir().rmdir(s.folder))
        s.folder.clear();
}

// An empty `folder` brings back the default root. Clearing the kept folder makes the next folder()
// call choose one under the new root; the old one is not removed here.
void setRootOverride(const QString& folder)
{
    AreaState& s = state();
    std::lock_guard guard(s.lock);
    s.rootOverride = folder;
    s.folder.clear();
}

} // namespace WorkArea
