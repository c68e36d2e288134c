#pragma once

// What one queue build ends with, the errors the queue raises itself, and how
// any error a build can end with is classified: the class kept in the job's
// attempt and what the queue does next (halt, retry once, fail, cancel).

#include "model/JobAttempt.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>

// The queue's own reasons for a build to end.
class QueueRunError : public std::exception {
public:
    enum class Kind { bookRemoved, jobVanished, destinationUnavailable, sourcesUnreachable };

    explicit QueueRunError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;
    bool operator==(const QueueRunError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// The queue file could not be read or written. `code` is the errno of the
// failing call (0 when there is none).
class QueueStoreError : public std::runtime_error {
public:
    enum class Kind { unsupportedSchema, readFailed, writeFailed };

    static QueueStoreError unsupportedSchema(qint64 version);
    static QueueStoreError readFailed(const QString& path, int code);
    static QueueStoreError writeFailed(const QString& path, const QString& reason, int code = 0);

    Kind kind() const { return m_kind; }
    qint64 version() const { return m_version; }
    int code() const { return m_code; }

private:
    QueueStoreError(Kind kind, const QString& text, qint64 version, int code);
    Kind m_kind;
    qint64 m_version = 0;
    int m_code = 0;
};

// The queue file of this launch could not be loaded: until the next launch the
// service takes no job and writes nothing, so the file stays as it was.
class QueueUnavailableError : public std::runtime_error {
public:
    QueueUnavailableError();
};

// The result of one build: the written output, or the error; and the attempt it recorded.
struct JobOutcome {
    std::optional<QUrl> url;
    std::exception_ptr error;
    JobAttempt attempt;

    bool succeeded() const { return url.has_value(); }
    // The queue's own error when the build ended with one.
    std::optional<QueueRunError::Kind> runError() const;
};

// What the queue does about a failed build.
struct FailureAction {
    struct Halt {
        QString message;
        bool operator==(const Halt&) const = default;
    };
    struct Retry {
        double delaySeconds = 1.0;
        bool operator==(const Retry&) const = default;
    };
    struct Fail {
        bool operator==(const Fail&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    std::variant<Halt, Retry, Fail, Cancel> value;
    bool operator==(const FailureAction&) const = default;
};

struct FailureClassification {
    JobAttempt::ErrorClass errorClass = JobAttempt::ErrorClass::permanent;
    FailureAction action;
    bool operator==(const FailureClassification&) const = default;
};

namespace QueueFailures {

// The first matching rule wins: out of space; a wrapped error by what it
// wraps; destination not writable, ffmpeg missing (halt); write failures
// (retry after 1 s); cancelled; the export's permanent errors; a read-only
// volume (halt); a file that already exists or a write failure without a
// system reason (retry); anything else fails the job.
FailureClassification classify(const std::exception_ptr& error);
// The export's out-of-space error; ENOSPC, EDQUOT or EFBIG carried by a file
// error, or ffmpeg's own "no space" text, also behind a wrapping export error.
bool isOutOfSpace(const std::exception_ptr& error);

// The errno a file error carries (0 when it carries none; none when the error is no file error).
std::optional<int> systemCode(const std::exception_ptr& error);

// The user-facing texts.
QString outOfSpaceText();
QString readOnlyVolumeText();
QString destinationHaltText(const QString& folder);
QString ffmpegHaltText();
QString sourcesLostText();
QString destinationErrorText();
QString destinationMkdirText();
QString bookRemovedText();
QString noSourcesText();

} // namespace QueueFailures
