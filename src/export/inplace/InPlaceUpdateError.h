#pragma once

// Failures of the in-place metadata update and of its writers. The wrapping
// cases keep the underlying error so that callers can look inside it (a
// cancellation, or a write that left a rescued copy).

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

class InPlaceUpdateError : public std::exception {
public:
    enum class Kind {
        backupFailed,
        metadataWriteFailed,
        chaptersWriteFailed,
        exportSessionFailed,
        writeVerificationFailed,
        fileNotFound,
        fileNotWritable,
        unsupportedFormat,
        exportSessionCreationFailed,
        noOutputFileCreated,
    };

    static InPlaceUpdateError backupFailed(std::exception_ptr underlying);
    static InPlaceUpdateError metadataWriteFailed(std::exception_ptr underlying);
    static InPlaceUpdateError chaptersWriteFailed(std::exception_ptr underlying);
    static InPlaceUpdateError exportSessionFailed(const QString& text);
    static InPlaceUpdateError writeVerificationFailed(std::uint64_t expected, std::uint64_t written);
    static InPlaceUpdateError fileNotFound();
    static InPlaceUpdateError fileNotWritable();
    static InPlaceUpdateError unsupportedFormat();
    static InPlaceUpdateError exportSessionCreationFailed();
    static InPlaceUpdateError noOutputFileCreated();

    Kind kind() const { return m_kind; }
    // The wrapped error of backupFailed, metadataWriteFailed and chaptersWriteFailed.
    std::exception_ptr underlying() const { return m_underlying; }
    const QString& text() const { return m_text; }
    std::uint64_t expectedBytes() const { return m_expected; }
    std::uint64_t writtenBytes() const { return m_written; }

    QString errorDescription() const;
    const char* what() const noexcept override;

private:
    explicit InPlaceUpdateError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    std::exception_ptr m_underlying;
    QString m_text;
    std::uint64_t m_expected = 0;
    std::uint64_t m_written = 0;
    mutable std::string m_what;
};
