/*
 * Holds an export failure as one case of a variant and turns it, or another thrown error, into
 * text for the user. The static makers wrap a payload in its case, and errorDescription() visits
 * the case to build the text. Cases that carry another exception pass it to
 * localizedDescription(), which calls errorDescription() again for a nested ExportError, so
 * wrapped errors unwrap down to the innermost text. what() serves the same text through a string
 * kept in the object.
 */
#include "model/ExportError.h"

#include "model/UnitText.h"
#include "platform/JsonCoding.h"
#include "platform/Localization.h"

#include <algorithm>


ExportError ExportError::corruptedSourceRequiresTranscode(const QString& details)
{
    return ExportError(CorruptedSourceRequiresTranscode{details});
}
// Either pointer may be null; its part of the text is then the generic sentence from
// localizedDescription().
ExportError ExportError::transcodeFailedAfterRetry(std::exception_ptr originalError, std::exception_ptr retryError)
{
    return ExportError(TranscodeFailedAfterRetry{std::move(originalError), std::move(retryError)});
}
bool ExportError::isCancellation(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error)
        return false;
    try {
        // An exception_ptr gives no direct access to its object, so it is rethrown and sorted by
        // type. Just the outermost case is looked at: a Cancelled wrapped in Underlying gives
        // false.
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        return e.is<Cancelled>();
    } catch (...) {
        return false;
    }
}

ExportError ExportError::underlying(std::exception_ptr error) { return ExportError(Underlying{std::move(error)}); }
ExportError ExportError::validationFailed(const QString& message) { return ExportError(ValidationFailed{message}); }
ExportError ExportError::destinationNotWritable(const QString& folder)
{
    return ExportError(DestinationNotWritable{folder});
}
ExportError ExportError::failedToWrite() { return ExportError(FailedToWrite{}); }
ExportError ExportError::cancelled() { return ExportError(Cancelled{}); }
ExportError ExportError::ffmpegUnavailable() { return ExportError(FFmpegUnavailable{}); }
ExportError ExportError::noSourceFiles() { return ExportError(NoSourceFiles{}); }
ExportError ExportError::outOfSpace(const QString& volume, qint64 neededBytes, qint64 freeBytes)
{
    // refusedBeforeStart keeps its default of false here. A build refused before it began needs an
    // OutOfSpace value with the flag set, converted to ExportError directly.
    return ExportError(OutOfSpace{volume, neededBytes, freeBytes});
}

QString byteSizeText(qint64 bytes)
{
    using UnitText::Unit;
    // Units step by 1000, not 1024, and are picked from the raw count before the number is
    // formatted: 850000 is passed on as 850 kilobytes, 21400000 as 21.4 megabytes. A negative
    // count is shown as 0 bytes.
    if (bytes < 1000)
        return UnitText::of(double(std::max<qint64>(bytes, 0)), 0, Unit::bytes);
    if (bytes < 1000000)
        return UnitText::of(double(bytes) / 1e3, 0, Unit::kilobytes);
    if (bytes < 1000000000)
        return UnitText::of(double(bytes) / 1e6, 1, Unit::megabytes);
    return UnitText::of(double(bytes) / 1e9, 1, Unit::gigabytes);
}

QString ExportError::errorDescription() const
{
    // One overload for each alternative of Case. std::visit does not compile when one is missing,
    // so a new case needs its text here.
    struct Describe {
        QString operator()(const CorruptedSourceRequiresTranscode& c) const
        {
            // The details say what was found; no cause is named that was not.
            return QStringLiteral("A source file could not be copied as it is; it is re-encoded instead. Details: ")
                + c.details;
        }
        QString operator()(const TranscodeFailedAfterRetry& c) const
        {
            return QStringLiteral("Export failed even after attempting to fix corrupted source file.\nOriginal error: ")
                + localizedDescription(c.originalError) + QStringLiteral("\nRetry error: ")
                + localizedDescription(c.retryError)
                + QStringLiteral("\n\nPlease check the source file for corruption.");
        }
        QString operator()(const Underlying& c) const { return localizedDescription(c.error); }
        QString operator()(const ValidationFailed& c) const { return c.message; }
        QString operator()(const DestinationNotWritable& c) const
        {
            QString text = Localization::text(
                "export.error.destination.not.writable",
                "Tolvane can't save into \u201C%@\u201D. Choose the destination folder again, then start the build.",
                "Error when the export destination cannot be written at all");
            // The folder is put in after the text is looked up, so a translation can place "%@"
            // wherever its sentence needs it.
            return text.replace(QStringLiteral("%@"), c.folder);
        }
        QString operator()(const FailedToWrite&) const { return QStringLiteral("Failed to write export file."); }
        QString operator()(const Cancelled&) const { return QStringLiteral("Export was cancelled."); }
        QString operator()(const FFmpegUnavailable&) const { return QStringLiteral("FFmpeg not available"); }
        QString operator()(const NoSourceFiles&) const
        {
            return Localization::text("export.error.no.source.files", "No source files found for export.",
                                      "Error when no source files for export");
        }
        QString operator()(const OutOfSpace& c) const
        {
            const QString general = Localization::text(
                "export.error.outOfSpace",
                "The disk ran out of space while building this zedudizok.\n\nTolvane needs room for temporary files "
                "while it works — for a long book that can be several gigabytes more than the finished file. Free up "
                "some space and try again.",
                "Export failed because the volume filled up (FFmpeg ENOSPC)");
            // The figures are shown when the volume is named and both counts are known. A free
            // count of 0 is a known figure and passes; the default of -1 does not.
            if (c.volume.isEmpty() || c.neededBytes < 0 || c.freeBytes < 0)
                return general;
            const QString figures = Localization::text(
                "export.error.outOfSpace.volume", "Not enough space on “%1”: %2 needed, %3 free.",
                "First line of the out-of-space error: %1 = the volume (its name or the folder it is mounted on), "
                "%2 = the space the build needs there, %3 = the space free there");
            // The general text says the disk ran out while building, which would be untrue of a
            // build that never began, so that case gets its own wording.
            const QString why = c.refusedBeforeStart
                ? Localization::text(
                      "export.error.outOfSpace.refused",
                      "Nothing has been written: the build did not start.\n\nTolvane needs room for temporary files "
                      "while it works — for a long book that can be several gigabytes more than the finished file. "
                      "Free up some space and try again.",
                      "Rest of the out-of-space error when the build was refused before it began, below the line "
                      "with the figures")
                : general;
            // The three values go in with a single arg() call, which replaces the markers
            // together. With chained calls, a volume name containing "%2" would have that part
            // taken for a marker.
            return figures.arg(c.volume, byteSizeText(c.neededBytes), byteSizeText(c.freeBytes))
                + QStringLiteral("\n\n") + why;
        }
    };
    return std::visit(Describe{}, m_case);
}

const char* ExportError::what() const noexcept
{
    // An exception leaving a noexcept function ends the program, so a failure while building the
    // text, such as running out of memory, falls back to a literal.
    try {
        // The returned pointer needs storage that outlives the call, hence the member. The next
        // what() on the same object rewrites it, so a caller who keeps the text must copy it.
        m_what = errorDescription().toStdString();
    } catch (...) {
        return "ExportError";
    }
    return m_what.c_str();
}

QString localizedDescription(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("The operation couldn\u2019t be completed.");
    try {
        // The order of the handlers matters: ExportError derives from std::exception and would be
        // caught by that handler if it stood first.
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        return e.errorDescription();
    } catch (const JsonDecodingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Reached when the thrown value matches none of the named types, for example a thrown int; it
    // gets the same sentence as a null pointer.
    return QStringLiteral("The operation couldn\u2019t be completed.");
}
