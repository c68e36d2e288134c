#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

// A failed file operation of the library folder, with the path and the
// operating system's reason.
class LibraryFileError : public std::runtime_error {
public:
    // `neededBytes`: what a write that found its disk full was to write (-1:
    // not known).
    LibraryFileError(const QString& path, const QString& reason, int errorNumber = 0, qint64 neededBytes = -1);
    QString path() const { return m_path; }
    int errorNumber() const { return m_errno; }
    qint64 neededBytes() const { return m_neededBytes; }
    QString message() const { return QString::fromUtf8(what()); }
    // Whether the disk (or the user's share of it) was full.
    bool outOfSpace() const;
    // What the user reads of it: a full disk told in words, with where, how
    // much is needed and how much is free; any other failure as the system
    // gives it, with its path.
    QString userMessage() const;

private:
    QString m_path;
    int m_errno;
    qint64 m_neededBytes;
};

// Every change the library makes on disk passes through this seam, so that a
// test can stop the "process" after any single step and check what a later
// start finds. Reading is done directly.
class LibraryFileOperations {
public:
    virtual ~LibraryFileOperations() = default;

    // Temporary file beside `path`, flushed to disk, then renamed over `path`
    // in one step. The old content stays when anything fails. Throws
    // LibraryFileError.
    void writeFileAtomically(const QString& path, const QByteArray& bytes);

    // Creates a folder with all missing parents; throws LibraryFileError.
    virtual void createFolder(const QString& path) = 0;
    // Renames `from` to `to` (replacing a file at `to`); false on failure.
    virtual bool moveItem(const QString& from, const QString& to) = 0;
    // Gives the file `from` the second name `to`, replacing a file at `to` in
    // one step: afterwards `to` holds what `from` held, without a byte
    // written. False when the file system keeps no such names (or on any
    // other failure); `to` is then as it was.
    virtual bool linkItem(const QString& from, const QString& to) = 0;
    // Removes a file, or a folder with everything in it; false on failure.
    // A missing item counts as removed.
    virtual bool removeItem(const QString& path) = 0;
    // Adds `bytes` at the end of the file `path` (made when missing) and
    // flushes them to disk. A failure may leave a part of them written.
    // Throws LibraryFileError.
    virtual void appendToFile(const QString& path, const QByteArray& bytes) = 0;

protected:
    // The two steps of an atomic write: the flushed temporary file (its path
    // is returned) and the rename that publishes it.
    virtual QString writeTemporary(const QString& path, const QByteArray& bytes) = 0;
    virtual void commitTemporary(const QString& temporaryPath, const QString& path) = 0;
};

class DefaultLibraryFileOperations : public LibraryFileOperations {
public:
    void createFolder(const QString& path) override;
    bool moveItem(const QString& from, const QString& to) override;
    bool linkItem(const QString& from, const QString& to) override;
    bool removeItem(const QString& path) override;
    void appendToFile(const QString& path, const QByteArray& bytes) override;

protected:
    QString writeTemporary(const QString& path, const QByteArray& bytes) override;
    void commitTemporary(const QString& temporaryPath, const QString& path) override;
};

// Reads a whole regular file; nothing when it is missing, unreadable or larger
// than `maximumSize` bytes.
std::optional<QByteArray> readLibraryFile(const QString& path, qint64 maximumSize = qint64(512) * 1024 * 1024);
