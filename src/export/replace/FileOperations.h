#pragma once

// The file-system calls of safe replacement, the stash, rescued copies and the
// in-place update, behind one overridable object so that every step can be
// made to fail in tests. The standard implementation talks to the local file
// system: replacing is rename(2) (atomic within one file system; across file
// systems a staged copy beside the destination is renamed over it), a moved or
// replaced file keeps the destination's permissions, "creation dates" are
// modification times, and a file's identity is its device and inode.

#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

class CancellationToken;

// A failed file-system call: the operation, the path and the system's reason.
class FileOperationError : public std::runtime_error {
public:
    FileOperationError(const QString& description, int code = 0);
    const QString& description() const { return m_description; }
    int code() const { return m_code; } // errno, 0 when none
    // "<what> '<path>': <strerror(code)>"
    static FileOperationError fromErrno(const QString& what, const QString& path, int code);
    // A failed write of `file`: `description` followed by Qt's text (in the
    // user's language), with the code of a want of room when it was one (Qt's
    // own kind for a full disk; a quota or size limit from `errnoLeft`, the
    // errno the failed call left), else none.
    static FileOperationError ofWrite(const QString& description, const QFileDevice& file, int errnoLeft);

private:
    QString m_description;
    int m_code;
};

// Device and inode of a file: two paths name the same file exactly when these match.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class FileOperations {
public:
    virtual ~FileOperations() = default;

    // The process-wide object that talks to the real file system.
    static FileOperations& standard();

    // Something (file, folder or link) exists at the path.
    virtual bool exists(const QString& path) const;
    virtual bool isDirectory(const QString& path) const;
    // Puts `replacement` in the place of `destination` and consumes it; the
    // result keeps the destination's permissions when it existed.
    virtual void replaceItem(const QString& destination, const QString& replacement);
    // Copies a file or folder; fails when something exists at `to`.
    virtual void copyItem(const QString& from, const QString& to);
    // Copies one regular file to a new file beside work in progress (not
    // forced to the disk); a failure keeps its system code (a full disk is
    // ENOSPC) and leaves no partial copy.
    static void copyWorkingFile(const QString& from, const QString& to);
    // Moves (renames, or copies and removes across file systems); fails when something exists at `to`.
    virtual void moveItem(const QString& from, const QString& to);
    // Gives the file at `existing` a second name, `link` (a hard link); fails
    // when something exists at `link`. The error keeps the system's code
    // (EPERM, EXDEV, EMLINK, EOPNOTSUPP or ENOSYS where no link can be made).
    virtual void linkItem(const QString& existing, const QString& link);
    // Trades the names of two existing items in one step; the error keeps the
    // system's code (EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot).
    virtual void exchangeItems(const QString& a, const QString& b);
    // Removes a file, or a folder with its contents.
    virtual void removeItem(const QString& path);
    // Creates a folder (with missing parents when `intermediate`), `mode` for the new folders.
    virtual void createDirectory(const QString& path, bool intermediate = true, unsigned mode = 0755);
    // Creates a new empty file with `mode`; fails when something exists at the path.
    virtual void createFile(const QString& path, unsigned mode);
    // Byte size of a file; none when it cannot be read.
    virtual std::optional<std::uint64_t> fileSize(const QString& path) const;
    // The date ages are measured from (the modification time); none when unreadable.
    virtual std::optional<QDateTime> creationDate(const QString& path) const;
    virtual void setCreationDate(const QString& path, const QDateTime& date);
    // Names in a folder (no "." or ".."), in the system's listing order; throws when it cannot be listed.
    virtual QStringList contentsOfDirectory(const QString& path) const;
    // Overwrites the bytes of `destination` with those of `source` (see copyFileContents).
    virtual void copyContents(const QString& destination, const QString& source, const CancellationToken* token);
    // Opens the file for writing and closes it again; throws when it cannot be opened.
    virtual void probeWritable(const QString& path);
    // Moves the item to the user's Trash, recorded as having been at
    // `originalPath` (empty: `path`; an item waiting under a hidden name is
    // recorded where it was before), so that a file manager's Restore puts
    // it back there. Throws on failure and then leaves the item where it is.
    virtual void trashItem(const QString& path, const QString& originalPath = {});
    virtual std::optional<FileIdentity> identity(const QString& path) const;
    // Writes `data` to the file atomically (a new file beside it, synced and
    // renamed over it); a failure carries the system's code and leaves the file.
    virtual void writeFileAtomically(const QString& path, const QByteArray& data);
    // Writes `data` over the existing file's bytes.
    virtual void writeFileDirectly(const QString& path, const QByteArray& data);
    virtual QByteArray readFile(const QString& path) const;

    // True when the paths differ and both files have the same byte size, which is not 0.
    bool fileSizesMatch(const QString& a, const QString& b) const;
    // Removes the item; every error is dropped.
    void removeItemQuietly(const QString& path);
};

// Overwrites the existing file at `destination` with the bytes of `source` in
// 8 MiB chunks; the destination keeps its identity. Throws ExportError::cancelled
// when the token is (or becomes) cancelled, the file error of any read or write,
// or InPlaceUpdateError::writeVerificationFailed when the written size differs
// from the source size read at the start.
void copyFileContents(const QString& destination, const QString& source, const CancellationToken* token = nullptr,
                      qint64 chunkSize = 8 * 1024 * 1024);

// Makes the folder's entries (names created, renamed or removed in it)
// durable; a folder that cannot be opened is passed over.
void syncFolder(const QString& path);
