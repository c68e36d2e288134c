/*
 * Takes an exclusive, non-blocking flock on ".lock" in a library folder and ties it to the life of
 * one object. Under one mutex, acquire asks a process-wide set of held files first and flock
 * second, and enters the file in the set once both agree. The destructor undoes both steps under
 * the same mutex. A refusal reaches the caller as an AcquireError, with the opened descriptor
 * already closed.
 */
#include "library/LibraryLock.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Lock files held by this process, by (device, inode). flock already refuses a
// second open file description, but where flock is emulated with record locks
// (some network file systems) a process would be granted its own lock again.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::pair<uint64_t, uint64_t>>& registry()
{
    static std::set<std::pair<uint64_t, uint64_t>> held;
    return held;
}

QString describe(LibraryLock::AcquireError::Kind kind, int errorNumber)
{
    if (kind == LibraryLock::AcquireError::Kind::alreadyLocked)
        return QStringLiteral("The library is locked by another instance.");
    return QStringLiteral("The library lock file cannot be used (errno %1).").arg(errorNumber);
}

} // namespace

LibraryLock::AcquireError::AcquireError(Kind kind, int errorNumber)
    : std::runtime_error(describe(kind, errorNumber).toStdString())
    , m_kind(kind)
    , m_errno(kind == Kind::alreadyLocked ? 0 : errorNumber)
{
}

std::unique_ptr<LibraryLock> LibraryLock::acquire(const QString& libraryFolder)
{
    const QString path = QDir(libraryFolder).filePath(QStringLiteral(".lock"));
    const QByteArray native = QFile::encodeName(path);

    // Without O_CLOEXEC a program started by exec would inherit the open file description and
    // could keep the lock after this process ends.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw AcquireError(AcquireError::Kind::unavailable, errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is copied before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        throw AcquireError(AcquireError::Kind::unavailable, err);
    }
    // Device and inode identify the file itself, so two folder paths that reach one lock file
    // through links still collide in the set.
    const std::pair<uint64_t, uint64_t> identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};

    std::lock_guard guard(registryMutex());
    if (registry().count(identity)) {
        ::close(fd);
        throw AcquireError(AcquireError::Kind::alreadyLocked, EWOULDBLOCK);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            throw AcquireError(AcquireError::Kind::alreadyLocked, err);
        throw AcquireError(AcquireError::Kind::unavailable, err);
    }
    registry().insert(identity);
    return std::unique_ptr<LibraryLock>(new LibraryLock(path, fd, identity.first, identity.second));
}

LibraryLock::LibraryLock(QString filePath, int descriptor, uint64_t device, uint64_t inode)
    : m_filePath(std::move(filePath))
    , m_descriptor(descriptor)
    , m_device(device)
    , m_inode(inode)
{
}

LibraryLock::~LibraryLock()
{
    std::lock_guard guard(registryMutex());
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
    // Erased while the mutex is still held, so no other thread's acquire sees the entry without
    // the lock or the lock without the entry.
    registry().erase({m_device, m_inode});
}
