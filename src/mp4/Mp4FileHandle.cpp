/*
 * Wraps POSIX descriptors for reads and writes at explicit offsets, and builds a crash-tolerant
 * file replacement on top of them. No call here uses the descriptor's own file position, so calls
 * need no seek between them. Failed system calls that matter to the data go through fail(), which
 * turns errno into an Mp4FileError, while best-effort ones are ignored. Operations that change
 * file contents or rename into place first pass through step(), which calls the process-wide
 * observer if one is set.
 */
#include "mp4/Mp4FileHandle.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<Mp4StepObserver> stepObserver {nullptr};

void step(const QString& path)
{
    // One load serves both the test and the call, so a concurrent reset to null cannot slip in
    // between.
    if (const Mp4StepObserver observer = stepObserver.load(std::memory_order_relaxed))
        observer(path);
}

[[noreturn]] void fail(const QString& what, const QString& path)
{
    // Taken first, because building the message may itself change errno.
    const int code = errno;
    throw Mp4FileError(QStringLiteral("%1 '%2': %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code))), code);
}

} // namespace

Mp4FileError::Mp4FileError(const QString& message, int code)
    : std::runtime_error(message.toStdString()), m_code(code)
{
}

Mp4FileHandle::Mp4FileHandle(const QString& path, Mode mode, int permissions)
    : m_path(path)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    // A signal can interrupt open before it yields a descriptor, so EINTR means try again.
    const QByteArray native = QFile::encodeName(path);
    do {
        m_fd = ::open(native.constData(), flags, permissions);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        fail(QStringLiteral("cannot open"), path);
    // The mode given to open is reduced by the umask: 0666 under umask 022 would become 0644.
    // Setting it again applies the requested bits in full.
    if (mode == Mode::CreateExclusive)
        ::fchmod(m_fd, mode_t(permissions));
}

Mp4FileHandle::~Mp4FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Mp4FileHandle::Mp4FileHandle(Mp4FileHandle&& other) noexcept
    : m_fd(other.m_fd)
    , m_path(std::move(other.m_path))
{
    // Ownership moves with the number; without this, both destructors would close the same
    // descriptor.
    other.m_fd = -1;
}

Mp4FileHandle& Mp4FileHandle::operator=(Mp4FileHandle&& other) noexcept
{
    // Moving onto itself would otherwise close the descriptor and then lose it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

qint64 Mp4FileHandle::size() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        fail(QStringLiteral("cannot read the size of"), m_path);
    return qint64(st.st_size);
}

// pread may deliver less than asked, so the loop runs until the count is met or a read returns 0,
// the end of the file. Asking for 100 bytes at offset 950 of a 1000-byte file gets 50, then 0, and
// the result is cut to 50.
QByteArray Mp4FileHandle::readAt(qint64 offset, qint64 count) const
{
    QByteArray out;
    if (count <= 0)
        return out;
    out.resize(count);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, out.data() + done, size_t(count - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("cannot read"), m_path);
        }
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(done);
    return out;
}

void setMp4StepObserver(Mp4StepObserver observer) { stepObserver.store(observer); }

// Continues after partial writes. When a later part fails, the parts already written stay in the
// file.
void Mp4FileHandle::writeAt(qint64 offset, const QByteArray& bytes)
{
    step(m_path);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("cannot write"), m_path);
        }
        done += n;
    }
}

void Mp4FileHandle::truncate(qint64 length)
{
    step(m_path);
    int rc;
    do {
        rc = ::ftruncate(m_fd, off_t(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        fail(QStringLiteral("cannot truncate"), m_path);
}

qint64 Mp4FileHandle::copyFrom(const Mp4FileHandle& source, qint64 from, qint64 count, qint64 at)
{
    step(m_path);
    qint64 done = 0;
#if defined(__linux__)
    while (done < count) {
        // Passing offsets by pointer leaves both descriptors' file positions alone; they are
        // recomputed from the progress made so far each round.
        off_t in = off_t(from + done);
        off_t out = off_t(at + done);
        const ssize_t n = ::copy_file_range(source.m_fd, &in, m_fd, &out, size_t(count - done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break; // not between these files: read and write the rest
        if (n < 0)
            fail(QStringLiteral("cannot write"), m_path);
        if (n == 0)
            return done;
        done += n;
    }
#endif
    // Picks up at the progress the kernel copy reached. A 10 MiB copy done wholly here takes
    // chunks of 4, 4 and 2 MiB, and the observer is called four times: once on entry and once per
    // writeAt().
    constexpr qint64 chunk = 4 * 1024 * 1024;
    while (done < count) {
        const QByteArray bytes = source.readAt(from + done, std::min(chunk, count - done));
        if (bytes.isEmpty())
            break;
        writeAt(at + done, bytes);
        done += bytes.size();
    }
    return done;
}

void Mp4FileHandle::startWriteback()
{
#if defined(__linux__)
    if (m_fd >= 0)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void Mp4FileHandle::sync()
{
    if (::fsync(m_fd) != 0)
        fail(QStringLiteral("cannot synchronise"), m_path);
}

void Mp4FileHandle::close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    // Cleared before closing, so neither a repeated call nor the destructor closes a number the
    // system may have reused, even when this close fails.
    m_fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("cannot close"), m_path);
}

void syncParentFolder(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void replaceFileAtomically(const QString& destination, const QString& replacement)
{
    const QByteArray dest = QFile::encodeName(destination);
    struct stat st {};
    const bool hadDestination = ::stat(dest.constData(), &st) == 0;

    // Returns false only when the rename itself fails, leaving errno for the caller to examine;
    // failures to open, sync or close throw instead.
    auto renameInto = [&](const QString& from) {
        const QByteArray src = QFile::encodeName(from);
        if (hadDestination)
            ::chmod(src.constData(), st.st_mode & 07777);
        {
            Mp4FileHandle h(from, Mp4FileHandle::Mode::ReadWrite);
            h.sync();
            h.close();
        }
        step(destination);
        if (::rename(src.constData(), dest.constData()) != 0)
            return false;
        syncParentFolder(destination);
        return true;
    };

    if (renameInto(replacement))
        return;
    if (errno != EXDEV)
        fail(QStringLiteral("cannot replace"), destination);

    // Another file system: copy beside the destination first, then rename.
    const QString staged = QFileInfo(destination).absolutePath() + QStringLiteral("/.")
                           + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".replace.tmp");
    try {
        Mp4FileHandle in(replacement, Mp4FileHandle::Mode::Read);
        Mp4FileHandle out(staged, Mp4FileHandle::Mode::CreateExclusive);
        constexpr qint64 chunk = 4 * 1024 * 1024;
        // Stepping by a full chunk is sound because readAt() comes up short only at the end of the
        // file. For 5 MiB, the reads give 4 MiB, 1 MiB and then nothing.
        for (qint64 pos = 0;; pos += chunk) {
            const QByteArray bytes = in.readAt(pos, chunk);
            if (bytes.isEmpty())
                break;
            out.writeAt(pos, bytes);
        }
        out.close();
        if (!renameInto(staged))
            fail(QStringLiteral("cannot replace"), destination);
    } catch (...) {
        QFile::remove(staged);
        throw;
    }
    // Reached only after a staged copy is in place; a direct rename has already consumed the
    // replacement.
    QFile::remove(replacement);
}
