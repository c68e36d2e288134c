/*
 * Builds file identities from stat results and keeps a process-wide table, under one mutex, from a
 * copy's identity to its original's. Callers note copies first and then ask factsOwner() which
 * identity to look facts up under. A file whose size or modification time changes gets a new
 * identity, so its old table entry no longer matches.
 */
#include "platform/FileContentIdentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>

namespace {

std::mutex& copiesLock()
{
    static std::mutex lock;
    return lock;
}

QHash<FileContentIdentity, FileContentIdentity>& copies()
{
    static QHash<FileContentIdentity, FileContentIdentity> map;
    return map;
}

// Copies live as long as one build; a few thousand cover any book.
constexpr qsizetype maximumNotedCopies = 20'000;

FileContentIdentity identityOf(const struct stat& st)
{
    FileContentIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.size = std::int64_t(st.st_size);
    id.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + std::int64_t(st.st_mtim.tv_nsec);
    id.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + std::int64_t(st.st_ctim.tv_nsec);
    return id;
}

} // namespace

std::optional<FileContentIdentity> FileContentIdentity::of(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<FileContentIdentity> FileContentIdentity::ofEntry(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<FileContentIdentity> FileContentIdentity::ofDescriptor(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::uint64_t FileContentIdentity::edgeDigestOf(const QString& path)
{
    constexpr qint64 edge = 64 * 1024;
    QFile file(path);
    // Links are refused first, since isFile() and open() would both follow them to the target.
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return 0;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(file.read(edge));
    const qint64 size = file.size();
    // The tail never overlaps the first block: a 100 KiB file continues at 64 KiB, a 200 KiB file
    // at 136 KiB, and one of 64 KiB or less has no second read.
    if (size > edge && file.seek(std::max(edge, size - edge)))
        hash.addData(file.read(edge));
    const QByteArray digest = hash.result();
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(digest.at(i));
    // 0 is reserved for "not taken", so a digest that comes out as 0 is stored as 1.
    return value == 0 ? 1 : value;
}

std::optional<FileContentIdentity> FileContentIdentity::versionOf(const QString& path)
{
    std::optional<FileContentIdentity> id = ofEntry(path);
    if (id)
        id->edgeDigest = edgeDigestOf(path);
    return id;
}

// With B noted as a copy of A, noting C as a copy of B stores C to A, so a lookup needs one step.
// This relies on B being noted before C.
void FileContentIdentity::noteCopy(const FileContentIdentity& copy, const FileContentIdentity& original)
{
    if (copy == original || copy.size != original.size)
        return;
    std::lock_guard guard(copiesLock());
    // A full table is emptied whole; copies noted earlier then count as their own owners.
    if (copies().size() >= maximumNotedCopies)
        copies().clear();
    // A copy of a copy belongs to the first original.
    copies().insert(copy, copies().value(original, original));
}

FileContentIdentity FileContentIdentity::factsOwner(const FileContentIdentity& identity)
{
    std::lock_guard guard(copiesLock());
    return copies().value(identity, identity);
}

void FileContentIdentity::forgetCopies()
{
    std::lock_guard guard(copiesLock());
    copies().clear();
}

std::size_t qHash(const FileContentIdentity& identity, std::size_t seed) noexcept
{
    // Hashes just the fields operator== compares. Adding changedNs or edgeDigest would give equal
    // identities different hashes, and lookups would miss.
    return qHashMulti(seed, identity.device, identity.inode, identity.size, identity.modifiedNs);
}
