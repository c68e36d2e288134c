#pragma once

// Failures of an export of the open book, thrown by the export strategies, the
// export window model and the build queue. errorDescription() is the text shown
// to the user; what() gives the same text in UTF-8.

#include <QString>
#include <exception>
#include <string>
#include <type_traits>
#include <variant>

class ExportError : public std::exception {
public:
    struct CorruptedSourceRequiresTranscode { QString details; };
    struct TranscodeFailedAfterRetry { std::exception_ptr originalError; std::exception_ptr retryError; };
    struct Underlying { std::exception_ptr error; };
    struct ValidationFailed { QString message; };
    struct DestinationNotWritable { QString folder; };
    struct FailedToWrite {};
    struct Cancelled {};
    struct FFmpegUnavailable {};
    struct NoSourceFiles {};
    // A write was refused for want of room (a full disk, a used-up quota, a
    // file size limit): the volume written to, the bytes the build needs
    // there and the bytes free once its partial output is gone (below 0 when
    // either is not known). `refusedBeforeStart` when it was found before
    // anything was written: the build did not run out, it never began.
    struct OutOfSpace {
        QString volume;
        qint64 neededBytes = -1;
        qint64 freeBytes = -1;
        bool refusedBeforeStart = false;
    };

    using Case = std::variant<CorruptedSourceRequiresTranscode, TranscodeFailedAfterRetry, Underlying, ValidationFailed,
                              DestinationNotWritable, FailedToWrite, Cancelled, FFmpegUnavailable, NoSourceFiles,
                              OutOfSpace>;

    // Made from any of its case values.

    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C&&>>>

    ExportError(C&& value) : m_case(std::forward<C>(value)) {} // NOLINT: implicit from a case

    static ExportError corruptedSourceRequiresTranscode(const QString& details);
    static ExportError transcodeFailedAfterRetry(std::exception_ptr originalError, std::exception_ptr retryError);
    static ExportError underlying(std::exception_ptr error);
    static ExportError validationFailed(const QString& message);
    static ExportError destinationNotWritable(const QString& folder);
    static ExportError failedToWrite();
    static ExportError cancelled();
    static ExportError ffmpegUnavailable();
    static ExportError noSourceFiles();
    static ExportError outOfSpace(const QString& volume, qint64 neededBytes, qint64 freeBytes);

    // Whether `error` holds this type's cancelled case (false for none and for any other exception).
    static bool isCancellation(const std::exception_ptr& error);

    const Case& value() const { return m_case; }
    template <class C>
    bool is() const { return std::holds_alternative<C>(m_case); }

    // The text of the case, built now from its payload (never empty for a
    // case with a fixed text).
    QString errorDescription() const;
    const char* what() const noexcept override;

private:
    Case m_case;
    mutable std::string m_what;
};

// A byte count as the out-of-space text shows it, in the interface
// language's numbers and units ("850 KB", "21.4 MB", "3.2 GB"; "88,1 МБ").
QString byteSizeText(qint64 bytes);

// The user-visible description of any thrown error: an ExportError's text,
// another std::exception's what(), or a generic sentence.
QString localizedDescription(const std::exception_ptr& error);
