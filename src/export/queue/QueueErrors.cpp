/*
 * Builds the queue's own errors and decides what follows when a build ends with an exception.
 * Errors travel as std::exception_ptr and are inspected by rethrowing them into typed catch
 * blocks. classify tests for a full disk first, then goes by the exception's type, and last by the
 * errno that systemCode extracts; the order matters, as the first match decides. A halt carries
 * one of the localized texts from the end of the file, whereas the what() texts are fixed English.
 */
#include "export/queue/QueueErrors.h"
#include "export/strategies/OutOfSpace.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "export/replace/FileOperations.h"
#include "library/LibraryFileOperations.h"
#include "model/ExportError.h"
#include "platform/Localization.h"

#include <cerrno>
#include <system_error>

// Returns string literals only, so nothing is allocated and the noexcept promise holds. The switch
// has no default, which lets compilers warn when a new Kind lacks a text.
const char* QueueRunError::what() const noexcept
{
    switch (m_kind) {
    case Kind::bookRemoved: return "The book was removed from the library.";
    case Kind::jobVanished: return "The job is no longer in the queue.";
    case Kind::destinationUnavailable: return "The destination folder is unavailable.";
    case Kind::sourcesUnreachable: return "No source file of the book can be reached.";
    }
    return "Queue error";
}

// toStdString yields UTF-8, so what() has to be decoded as UTF-8 to keep non-ASCII paths intact.
QueueStoreError::QueueStoreError(Kind kind, const QString& text, qint64 version, int code)
    : std::runtime_error(text.toStdString()), m_kind(kind), m_version(version), m_code(code)
{
}

// No system call failed in this case, so the code is 0 and the version found in the file is
// carried instead.
QueueStoreError QueueStoreError::unsupportedSchema(qint64 version)
{
    return QueueStoreError(Kind::unsupportedSchema,
                           QStringLiteral("The queue file was written by a newer version (schema %1).").arg(version),
                           version, 0);
}

QueueStoreError QueueStoreError::readFailed(const QString& path, int code)
{
    // The two-argument arg() fills both places in one pass, so a path that itself contains "%2" is
    // left as it is. strerror answers in the local encoding, hence fromLocal8Bit.
    return QueueStoreError(Kind::readFailed,
                           QStringLiteral("Could not read '%1': %2").arg(path, QString::fromLocal8Bit(strerror(code))),
                           0, code);
}

// The reason comes from the caller instead of strerror, so a failure without an errno can still be
// described; its code is then 0.
QueueStoreError QueueStoreError::writeFailed(const QString& path, const QString& reason, int code)
{
    return QueueStoreError(Kind::writeFailed, QStringLiteral("Could not write '%1': %2").arg(path, reason), 0, code);
}

QueueUnavailableError::QueueUnavailableError()
    : std::runtime_error("The build queue could not be loaded at launch and is unavailable until the next launch.")
{
}

// Empty both for a build without an error and for one that ended with another type of error, so an
// empty result does not mean success; succeeded() tells that.
std::optional<QueueRunError::Kind> JobOutcome::runError() const
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const QueueRunError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

namespace QueueFailures {

namespace {

// For trouble in the surroundings, such as a full disk, that would probably hit the next job as
// well.
FailureClassification halt(const QString& message)
{
    return {JobAttempt::ErrorClass::environment, FailureAction{FailureAction::Halt{message}}};
}
// The delay is in seconds.
FailureClassification retry()
{
    return {JobAttempt::ErrorClass::transient, FailureAction{FailureAction::Retry{1.0}}};
}
FailureClassification fail()
{
    return {JobAttempt::ErrorClass::permanent, FailureAction{FailureAction::Fail{}}};
}

} // namespace

// An empty result means that the error has no errno to offer, while 0 means a file error of a
// known type without a system reason. classify relies on this difference.
std::optional<int> systemCode(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const FileOperationError& e) {
        return e.code();
    } catch (const LibraryFileError& e) {
        return e.errorNumber();
    } catch (const QueueStoreError& e) {
        return e.code();
    } catch (const std::system_error& e) {
        // Only these two categories hold values comparable with errno constants. A stream failure,
        // for instance, carries io_errc::stream, whose value 1 would otherwise be taken for EPERM.
        if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
            return e.code().value();
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool isOutOfSpace(const std::exception_ptr& error)
{
    // The export's own reading, and the codes of the library's and the
    // queue file's errors, which only the queue meets.
    if (OutOfSpace::isOutOfSpace(error))
        return true;
    const std::optional<int> code = systemCode(error);
    // The first operand tests whether a code is present, not whether it is non-zero, so a 0 is
    // passed on as well.
    return code && OutOfSpace::isOutOfSpaceCode(*code);
}

// The error must not be null, because it is rethrown below.
FailureClassification classify(const std::exception_ptr& error)
{
    // Comes first because a full disk can also surface as an ordinary write failure, which the
    // rules below would retry or fail instead of pausing the queue.
    if (isOutOfSpace(error))
        return halt(outOfSpaceText());
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        const ExportError::Case& value = e.value();
        // The wrapped error goes through all the rules by itself. An Underlying around a
        // FileOperationError with EEXIST, for example, comes back as a retry, not as a permanent
        // export error.
        if (const auto* wrapped = std::get_if<ExportError::Underlying>(&value))
            return classify(wrapped->error);
        if (const auto* destination = std::get_if<ExportError::DestinationNotWritable>(&value))
            return halt(destinationHaltText(destination->folder));
        if (e.is<ExportError::FFmpegUnavailable>())
            return halt(ffmpegHaltText());
        if (e.is<ExportError::FailedToWrite>())
            return retry();
        // Recorded with the permanent class, but the action is Cancel, so a cancelled build can be
        // told from a failed one.
        if (e.is<ExportError::Cancelled>())
            return {JobAttempt::ErrorClass::permanent, FailureAction{FailureAction::Cancel{}}};
        // Export errors end here at the latest and do not reach the errno rules below.
        return fail();
    } catch (const FileOperationError& e) {
        // A write that failed without a system reason is worth one more try.
        if (e.code() == 0)
            return retry();
    } catch (...) {
    }
    // Reached by file errors with a non-zero code and by exceptions that no catch above names.
    // EROFS halts and EEXIST retries; EACCES, for example, matches neither and fails the job.
    if (const std::optional<int> code = systemCode(error)) {
        if (*code == EROFS)
            return halt(readOnlyVolumeText());
        if (*code == EEXIST)
            return retry();
    }
    return fail();
}

QString outOfSpaceText()
{
    return Localization::text("queue.halt.outOfSpace",
                              "The disk ran out of space — the queue is paused. Free up some space, then retry the "
                              "failed build.",
                              "Queue halt reason: the destination disk is full");
}

QString readOnlyVolumeText()
{
    return Localization::text("queue.halt.readOnlyVolume",
                              "The destination volume is read-only — the queue is paused. Choose a new output folder "
                              "and retry.",
                              "Queue halt reason: the destination volume is read-only");
}

// The folder name is put in after the translation is looked up, so each translation has to keep
// the "%@" mark or the name will not appear.
QString destinationHaltText(const QString& folder)
{
    return Localization::text("queue.halt.destination", "Tolvane can't save into “%@” — queue paused.",
                              "Queue halt reason: the destination folder is not writable; %@ is its name")
        .replace(QStringLiteral("%@"), folder);
}

QString ffmpegHaltText()
{
    return Localization::text("queue.halt.ffmpeg", "FFmpeg is not available — queue paused.",
                              "Queue halt reason: ffmpeg cannot be run");
}

// None of the rules in classify returns this text; code that halts the queue over lost sources has
// to ask for it directly.
QString sourcesLostText()
{
    return Localization::text("queue.halt.sourcesLost",
                              "Access to the audio files was lost — the queue is paused. Reconnect the volume (or use "
                              "Locate…), then retry.",
                              "Queue halt reason: no source file of the current book is reachable");
}

// Concerns a destination folder that can no longer be located, whereas destinationMkdirText is for
// a failure to create the output directory.
QString destinationErrorText()
{
    return Localization::text("queue.error.destination",
                              "The destination folder is unavailable. Choose a new folder for the queue and retry.",
                              "Queue error: output folder bookmark no longer resolves");
}

QString destinationMkdirText()
{
    return Localization::text("queue.error.destination.mkdir",
                              "Could not create the output folder. Check the queue's destination folder and retry.",
                              "Queue error: creating the output directory failed");
}

// Worded separately from the English text of Kind::bookRemoved in QueueRunError::what(), so a
// change to one does not reach the other.
QString bookRemovedText()
{
    return Localization::text("queue.error.bookRemoved", "Book was removed from the library.",
                              "Queue error: the job's book was removed before the build started");
}

QString noSourcesText()
{
    return Localization::text("queue.error.sources", "Source files could not be opened.",
                              "Queue error: sources unavailable");
}

} // namespace QueueFailures
