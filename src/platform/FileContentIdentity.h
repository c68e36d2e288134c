#pragma once

// A file's identity as the file system tells it: device and inode, with the
// size and the modification time (to the nanosecond) that say whether its
// content is still what it was. Facts read from a file are kept under this
// identity rather than under its path or URL, so that a file reached by two
// names is read once, and a changed file is read again.
//
// A private copy whose bytes are those of another file (the copies a build
// works on) is noted as such; asking for the identity its facts belong to
// gives the original's, as long as neither file has changed since.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct FileContentIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    // What a rewrite of the file in place changes even where it keeps the
    // size and puts the modification time back (a tagger's "keep the file's
    // time", cp -p, touch -r): its change time (to the nanosecond; 0 when
    // not known), and, where asked for (versionOf), a digest of its first and
    // last 64 KiB (0 when not taken). Neither is part of the identity's
    // equality: a rename, a new link or a new mode changes the change time
    // and nothing the facts kept under the identity depend on.
    std::int64_t changedNs = 0;
    std::uint64_t edgeDigest = 0;

    bool operator==(const FileContentIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modifiedNs == other.modifiedNs;
    }

    // None when the file cannot be reached.
    static std::optional<FileContentIdentity> of(const QString& path);
    // The entry at the path itself: a symbolic link is not followed.
    static std::optional<FileContentIdentity> ofEntry(const QString& path);
    static std::optional<FileContentIdentity> ofDescriptor(int fd);
    // The entry at the path with the digest of its first and last blocks
    // (none for a folder or a link): the version a question about the file
    // is about.
    static std::optional<FileContentIdentity> versionOf(const QString& path);
    // The digest of the first and last 64 KiB of the file at the path; 0
    // when it is no regular file or cannot be read.
    static std::uint64_t edgeDigestOf(const QString& path);

    // `copy` holds the same bytes as `original`.
    static void noteCopy(const FileContentIdentity& copy, const FileContentIdentity& original);
    // The identity whose facts hold for `identity`: the original's when it
    // is a noted copy, else itself.
    static FileContentIdentity factsOwner(const FileContentIdentity& identity);
    // Forgets every noted copy (the work folder they lived in is gone).
    static void forgetCopies();
};

std::size_t qHash(const FileContentIdentity& identity, std::size_t seed = 0) noexcept;
