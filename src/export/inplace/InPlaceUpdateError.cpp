/*
 * Builds the errors of the in-place update and turns each into a message for the user. Every
 * factory goes through the private constructor, which fixes the kind, and then fills in just the
 * fields that kind's message needs: a wrapped exception, a text, or two byte counts.
 * errorDescription() picks the wording by kind and reads those fields back, and what() serves the
 * same wording to code that knows only std::exception. A new kind therefore needs a factory and a
 * case in errorDescription().
 */
#include "export/inplace/InPlaceUpdateError.h"

#include "model/ExportError.h"
#include "platform/Localization.h"

// Takes the caught error as an exception_ptr, so its dynamic type survives: a caller can rethrow
// underlying() and still tell a cancellation from a disk error.
InPlaceUpdateError InPlaceUpdateError::backupFailed(std::exception_ptr underlying)
{
    InPlaceUpdateError e(Kind::backupFailed);
    e.m_underlying = std::move(underlying);
    return e;
}

InPlaceUpdateError InPlaceUpdateError::metadataWriteFailed(std::exception_ptr underlying)
{
    InPlaceUpdateError e(Kind::metadataWriteFailed);
    e.m_underlying = std::move(underlying);
    return e;
}

InPlaceUpdateError InPlaceUpdateError::chaptersWriteFailed(std::exception_ptr underlying)
{
    InPlaceUpdateError e(Kind::chaptersWriteFailed);
    e.m_underlying = std::move(underlying);
    return e;
}

// The text goes into the message as it is, so it should be short and readable. The ffmpeg fallback
// passes the last non-empty line of ffmpeg's output, or a status description when there is none.
InPlaceUpdateError InPlaceUpdateError::exportSessionFailed(const QString& text)
{
    InPlaceUpdateError e(Kind::exportSessionFailed);
    e.m_text = text;
    return e;
}

// Both counts share one type, so swapped arguments would compile unnoticed: expected comes first
// here, although the message names the written count first.
InPlaceUpdateError InPlaceUpdateError::writeVerificationFailed(std::uint64_t expected, std::uint64_t written)
{
    InPlaceUpdateError e(Kind::writeVerificationFailed);
    e.m_expected = expected;
    e.m_written = written;
    return e;
}

InPlaceUpdateError InPlaceUpdateError::fileNotFound() { return InPlaceUpdateError(Kind::fileNotFound); }
InPlaceUpdateError InPlaceUpdateError::fileNotWritable() { return InPlaceUpdateError(Kind::fileNotWritable); }
InPlaceUpdateError InPlaceUpdateError::unsupportedFormat() { return InPlaceUpdateError(Kind::unsupportedFormat); }
InPlaceUpdateError InPlaceUpdateError::exportSessionCreationFailed()
{
    return InPlaceUpdateError(Kind::exportSessionCreationFailed);
}
InPlaceUpdateError InPlaceUpdateError::noOutputFileCreated() { return InPlaceUpdateError(Kind::noOutputFileCreated); }

// The message is built anew on each call from the stored fields; nothing is cached here.
QString InPlaceUpdateError::errorDescription() const
{
    switch (m_kind) {
    case Kind::backupFailed:
        // %@ is no placeholder of QString::arg(), so it is filled with replace(). This also leaves
        // a sequence such as %1 inside the underlying message untouched.
        return Localization::text("inplace.error.backup.failed", "Failed to create backup: %@",
                                  "Error when backup creation fails")
            .replace(QStringLiteral("%@"), localizedDescription(m_underlying));
    case Kind::metadataWriteFailed:
        return Localization::text("inplace.error.metadata.failed", "Failed to write metadata: %@",
                                  "Error when metadata write fails")
            .replace(QStringLiteral("%@"), localizedDescription(m_underlying));
    case Kind::chaptersWriteFailed:
        return Localization::text("inplace.error.chapters.failed", "Failed to write chapters: %@",
                                  "Error when chapter write fails")
            .replace(QStringLiteral("%@"), localizedDescription(m_underlying));
    case Kind::exportSessionFailed:
        // The container is rewritten here by ffmpeg: the user is told that,
        // with what ffmpeg said.
        return Localization::text("inplace.error.ffmpeg.rewriteFailed",
                                  "ffmpeg could not rewrite the file\u2019s container: %@",
                                  "Error when the in-place update's fallback (a stream copy with ffmpeg into a clean "
                                  "container) fails; %@ is ffmpeg's own message")
            .replace(QStringLiteral("%@"), m_text);
    case Kind::writeVerificationFailed:
        // arg() fills the lowest-numbered marker first, so the written count must come before the
        // expected one: expected 1000 and written 400 gives "(400 of 1000 bytes)".
        return QStringLiteral("In-place write incomplete (%1 of %2 bytes); the original file was restored from backup.")
            .arg(m_written)
            .arg(m_expected);
    case Kind::fileNotFound:
        return Localization::text("inplace.error.file.not.found", "Original file not found",
                                  "Error when original file not found");
    case Kind::fileNotWritable:
        return Localization::text("inplace.error.file.not.writable", "Cannot write to original file",
                                  "Error when file is not writable");
    case Kind::unsupportedFormat:
        return Localization::text("inplace.error.unsupported.format", "Unsupported file format",
                                  "Error for unsupported format");
    // Raised by the fallback when ffmpeg is unavailable and also when running it throws. Both
    // happen while it works on a copy in its own folder, which is why the text can say that the
    // file was left as it was.
    case Kind::exportSessionCreationFailed:
        return Localization::text("inplace.error.ffmpeg.unavailable",
                                  "The file needs its container rewritten, which Tolvane does with ffmpeg, and ffmpeg "
                                  "could not be started. Install ffmpeg, then try again; the file was left as it was.",
                                  "Error when the in-place update's fallback needs ffmpeg and it is missing");
    case Kind::noOutputFileCreated:
        return Localization::text("inplace.error.ffmpeg.noOutput",
                                  "ffmpeg ended without writing the rewritten file; the file was left as it was.",
                                  "Error when ffmpeg's stream copy of the in-place fallback wrote no file");
    }
    // Reached only by a value outside the enumeration, as each kind returns above. Without a
    // default case the compiler can warn about a kind that has no message.
    return {};
}

// The returned pointer refers to m_what inside this object: it holds until the next call of what()
// on it, or until the object is gone. m_what is mutable because this const method has to store the
// text somewhere that outlives the call.
const char* InPlaceUpdateError::what() const noexcept
{
    // Building the text allocates and may throw, and an exception leaving a noexcept function
    // would end the program. A literal needs no allocation, so it is the answer of last resort.
    try {
        m_what = errorDescription().toStdString();
    } catch (...) {
        return "in-place update failed";
    }
    return m_what.c_str();
}
