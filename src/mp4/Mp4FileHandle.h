#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A file error of the MP4 code: what failed, on which file, and why. A
// failed system call keeps its errno, so that callers tell a full disk by
// its code and not by the system's (translated) text.
class Mp4FileError : public std::runtime_error {
public:
    explicit Mp4FileError(const QString& message, int code = 0);
    QString description() const { return QString::fromUtf8(what()); }
    int code() const { return m_code; } // errno, 0 when none

private:
    int m_code = 0;
};

// Thin RAII wrapper over a POSIX descriptor: positioned reads and writes,
// truncate and fsync, each failure thrown as Mp4FileError. The descriptor is
// closed in the destructor; a failed close there is ignored.
class Mp4FileHandle {
public:
    enum class Mode { Read, ReadWrite, CreateExclusive };

    Mp4FileHandle() = default;
    Mp4FileHandle(const QString& path, Mode mode, int permissions = 0600);
    ~Mp4FileHandle();
    Mp4FileHandle(Mp4FileHandle&& other) noexcept;
    Mp4FileHandle& operator=(Mp4FileHandle&& other) noexcept;
    Mp4FileHandle(const Mp4FileHandle&) = delete;
    Mp4FileHandle& operator=(const Mp4FileHandle&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }

    qint64 size() const;
    // Up to `count` bytes at `offset`; fewer at the end of the file.
    QByteArray readAt(qint64 offset, qint64 count) const;
    // All of `bytes` at `offset`, or throws.
    void writeAt(qint64 offset, const QByteArray& bytes);
    void truncate(qint64 length);
    // Copies up to `count` bytes at `from` of `source` to `at` of this file,
    // in the kernel where the system can (no byte passes through this
    // process); fewer only at the end of the source. Returns the bytes copied.
    qint64 copyFrom(const Mp4FileHandle& source, qint64 from, qint64 count, qint64 at);
    void sync();
    // Asks the system to start writing the file's changed pages to disk now,
    // without waiting for them, so a later sync() has less left to wait for.
    // Best effort: where the system cannot, nothing happens.
    void startWriteback();
    // Closes now and reports a failure (the destructor would ignore it).
    void close();

private:
    int m_fd = -1;
    QString m_path;
};

// For tests that end a process at a chosen step of a write: called with the
// file's path before every write, truncation and renaming into place made
// through this layer. None by default.
using Mp4StepObserver = void (*)(const QString& path);
void setMp4StepObserver(Mp4StepObserver observer);

// fsync of the folder that holds `path`, so a rename inside it is durable.
void syncParentFolder(const QString& path);

// Replaces `destination` by `replacement` atomically: a rename when both lie
// in one folder (or on one file system), else a copy into a hidden file beside
// the destination first. The replacement takes the destination's permissions;
// it is synchronised to disk before the rename and the folder after it.
void replaceFileAtomically(const QString& destination, const QString& replacement);
