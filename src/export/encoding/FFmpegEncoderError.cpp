/*
 * Builds the chapter encoder's errors, turns them into text, and decides whether an AAC source is
 * copied or encoded. Each factory stores its payload under a kind, and the constructor renders the
 * message at once for what(). errorDescription() renders it again on each call, and for failed
 * runs it first searches the text for signs of a full disk. encoderErrorDescription() does the
 * reverse job, reducing a caught exception of unknown type to one string.
 */
#include "export/encoding/FFmpegEncoderError.h"

#include "media/MediaError.h"
#include "platform/Localization.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

FFmpegEncoderError::FFmpegEncoderError(Kind kind, QString text, int first, int second)
    : m_kind(kind), m_text(std::move(text)), m_first(first), m_second(second)
{
    // what() is noexcept and returns a raw pointer, so the bytes must live in the object. The
    // members errorDescription() reads are already set by the initializer list.
    m_what = errorDescription().toUtf8();
}

FFmpegEncoderError FFmpegEncoderError::invalidPath(const QString& text) { return {Kind::invalidPath, text}; }
FFmpegEncoderError FFmpegEncoderError::executionFailed(const QString& text) { return {Kind::executionFailed, text}; }
FFmpegEncoderError FFmpegEncoderError::noInputFiles(int chapterIndex) { return {Kind::noInputFiles, {}, chapterIndex}; }
FFmpegEncoderError FFmpegEncoderError::noSourceFormat(const QString& filename) { return {Kind::noSourceFormat, filename}; }
FFmpegEncoderError FFmpegEncoderError::incompleteEncoding(int expected, int actual)
{
    // The order matters: expected() reads the first number, which chapterIndex() shares, and
    // actual() the second.
    return {Kind::incompleteEncoding, {}, expected, actual};
}
FFmpegEncoderError FFmpegEncoderError::unsupportedOutputFormat(const QString& text)
{
    return {Kind::unsupportedOutputFormat, text};
}
FFmpegEncoderError FFmpegEncoderError::segmentExtractionFailed(const QString& text)
{
    return {Kind::segmentExtractionFailed, text};
}
FFmpegEncoderError FFmpegEncoderError::cancelled() { return {Kind::cancelled, {}}; }

bool FFmpegEncoderError::showsOutOfSpace(const QString& text)
{
    // ffmpeg runs in the C locale and prints the English system messages;
    // this process's own messages (Qt's, libav's in process) follow the
    // user's locale, so the local wording of each code is looked for too.
    static const QStringList needles = [] {
        // The negative codes are Linux errno values: 28 is ENOSPC, 122 EDQUOT and 27 EFBIG. The
        // list is built once, on the first call, so a later locale change is not picked up.
        QStringList list{QStringLiteral("No space left on device"), QStringLiteral("Disk quota exceeded"),
                         QStringLiteral("File too large"),          QStringLiteral("code: -28"),
                         QStringLiteral("code: -122"),              QStringLiteral("code: -27")};
        for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
            const QString local = QString::fromLocal8Bit(std::strerror(code));
            // An empty needle would match every text. Under an English locale the local wording is
            // often in the list already.
            if (!local.isEmpty() && !list.contains(local))
                list.append(local);
        }
        return list;
    }();
    for (const QString& needle : needles)
        if (text.contains(needle))
            return true;
    return false;
}

std::optional<QString> FFmpegEncoderError::outOfSpaceMessage(const QString& text)
{
    if (!showsOutOfSpace(text))
        return std::nullopt;
    return Localization::text(
        "export.error.outOfSpace",
        "The disk ran out of space while building this zedudizok.\n\nTolvane needs room for temporary files while it "
        "works — for a long book that can be several gigabytes more than the finished file. Free up some space and "
        "try again.",
        "Export failed because the volume filled up (FFmpeg ENOSPC)");
}

QString FFmpegEncoderError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidPath:
        return QStringLiteral("Invalid file path: ") + m_text;
    case Kind::executionFailed:
    case Kind::segmentExtractionFailed:
        // Text without a sign of a full disk is shown unchanged, with no prefix.
        return outOfSpaceMessage(m_text).value_or(m_text);
    case Kind::noInputFiles:
        return QStringLiteral("Chapter %1 has no input files").arg(m_first);
    case Kind::noSourceFormat:
        return QStringLiteral("No source format for ") + m_text;
    case Kind::incompleteEncoding:
        return QStringLiteral("Not all chapters were encoded successfully (expected %1, got %2)").arg(m_first).arg(m_second);
    case Kind::unsupportedOutputFormat:
        return QStringLiteral("Unsupported output format: ") + m_text;
    case Kind::cancelled:
        return QStringLiteral("Encoding cancelled by user");
    }
    // Reached only if the kind is none of the enumerators; without a default label, compilers can
    // warn about an unhandled one.
    return {};
}

// A source with an unknown bit rate counts as not exceeded, so a fitting layout is copied.
FFmpegEncodingStrategy FFmpegEncodingStrategies::choose(const AudioSourceFormat& source, const ExportSettings& settings)
{
    const bool isAAC = source.isAAC();
    if (settings.passthroughPolicy == PassthroughPolicy::disabled || !isAAC)
        return FFmpegEncodingStrategy::transcode;
    const bool fits = source.matchesTargetLayout(settings);
    bool above = false;
    if (source.bitrate) {
        const std::int64_t requested = settings.bitrateKbps() * 1000;
        // The request must exceed the source by more than a tenth. For a source of 64000 the limit
        // is 70400: a request of 64 kbps gives 64000 and copies, while 96 gives 96000 and is
        // qualityCapped, if the layout fits.
        above = requested > static_cast<std::int64_t>(static_cast<double>(*source.bitrate) * 1.1);
    }
    if (!above)
        return fits ? FFmpegEncodingStrategy::copy : FFmpegEncodingStrategy::transcode;
    return fits ? FFmpegEncodingStrategy::qualityCapped : FFmpegEncodingStrategy::transcode;
}

QString FFmpegEncodingStrategies::name(FFmpegEncodingStrategy strategy)
{
    switch (strategy) {
    case FFmpegEncodingStrategy::copy: return QStringLiteral("copy");
    case FFmpegEncodingStrategy::transcode: return QStringLiteral("transcode");
    case FFmpegEncodingStrategy::qualityCapped: return QStringLiteral("qualityCapped");
    }
    return {};
}

QString encoderErrorDescription(const std::exception_ptr& error)
{
    try {
        // An exception_ptr can only be examined by rethrowing it, and it must not be null.
        // FFmpegEncoderError derives from std::exception, so its handler has to come before the
        // general one.
        std::rethrow_exception(error);
    } catch (const FFmpegEncoderError& e) {
        return e.errorDescription();
    } catch (const MediaError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
