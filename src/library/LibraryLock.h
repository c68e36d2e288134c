#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

// Exclusive advisory lock on ".lock" in a library folder: the running instance
// that holds it is the only one that writes the library. The lock lives as
// long as the object; there is no release call.
class LibraryLock {
public:
    class AcquireError : public std::runtime_error {
    public:
        enum class Kind { unavailable, alreadyLocked };
        AcquireError(Kind kind, int errorNumber);
        Kind kind() const { return m_kind; }
        // The errno of the failed call (0 for alreadyLocked).
        int errorNumber() const { return m_errno; }
        bool operator==(const AcquireError& other) const
        {
            return m_kind == other.m_kind && m_errno == other.m_errno;
        }

    private:
        Kind m_kind;
        int m_errno;
    };

    // Takes the lock on ".lock" inside `libraryFolder`; throws AcquireError.
    static std::unique_ptr<LibraryLock> acquire(const QString& libraryFolder);

    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    QString fileURL() const { return m_filePath; }
    int32_t descriptor() const { return m_descriptor; }

private:
    LibraryLock(QString filePath, int descriptor, uint64_t device, uint64_t inode);

    QString m_filePath;
    int32_t m_descriptor = -1;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};
