#pragma once

// The one way a finished file takes the place of an existing one. In order:
// an atomic swap, a swap through a staged copy beside the destination, and an
// overwrite of the destination's bytes guarded by a restore copy. When even
// the restore fails, a complete copy of the previous contents is rescued
// (RecoveredOriginals) and reported through WriteInterruptedError.

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

class CancellationToken;
class FileOperations;

class SafeFileReplace {
public:
    // Where the in-place overwrite can restore the previous contents from.
    struct Rollback {
        // A complete copy the caller holds (an in-place update backup); none = snapshot.
        std::optional<QString> existing;

        static Rollback snapshot() { return {}; }
        static Rollback fromExisting(const QString& backup) { return Rollback{backup}; }
        bool isSnapshot() const { return !existing.has_value(); }
    };

    // The destination was left damaged; its previous contents are at `recoveryPath`.
    class WriteInterruptedError : public std::exception {
    public:
        WriteInterruptedError(QString fileName, QString recoveryPath);
        const QString& fileName() const { return m_fileName; }
        const QString& recoveryPath() const { return m_recoveryPath; }
        QString errorDescription() const;
        const char* what() const noexcept override;

    private:
        QString m_fileName;
        QString m_recoveryPath;
        mutable std::string m_what;
    };

    // Puts `replacement`'s bytes at `destination`. The replacement is consumed
    // when the first attempt succeeds and stays otherwise.
    static void replace(const QString& destination, const QString& replacement, const Rollback& rollback = {},
                        const CancellationToken* token = nullptr);
    static void replace(const QString& destination, const QString& replacement, const Rollback& rollback,
                        const CancellationToken* token, FileOperations& files);

    // The third attempt (called by replace only).
    static void overwriteInPlace(const QString& destination, const QString& replacement, const Rollback& rollback,
                                 const CancellationToken* token, std::exception_ptr stagingError,
                                 FileOperations& files);

    // Finds a WriteInterruptedError inside an error, through any depth of wrapping.
    static std::optional<WriteInterruptedError> writeInterruptedError(const std::exception_ptr& error);

    static void removeParkedCopy(const std::optional<QString>& parked, FileOperations& files);
};
