/*
 * Builds the user-readable text of each inspection failure and pairs it with its kind and the
 * file's name, so a caller can branch on the kind without parsing the message. The constructor is
 * private, so these factories are the way to make such an error. A rejected duration goes through
 * shortestDouble, which keeps values such as NaN readable.
 */
#include "media/InspectionError.h"

#include <charconv>
#include <cmath>

QString InspectionError::shortestDouble(double value)
{
    // NaN and the infinities leave early: their text has neither "e" nor ".", so the last step
    // would turn it into "nan.0".
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double magnitude = std::fabs(value);
    char buffer[64];
    std::to_chars_result r;
    // Zero is kept out of the exponent branch, which would print "0e+00". 1e16 already takes an
    // exponent, 0.0001 does not, and these limits keep the fixed form well within the buffer.
    if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4))
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, int(r.ptr - buffer));
    // A whole number comes out without a point: 400000 becomes "400000.0", while "1e+20" stays as
    // it is.
    if (!text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

InspectionError InspectionError::timeout(const QString& filename, double seconds)
{
    // The cast drops the fraction, so 30.9 reads as 30 and a limit under one second as 0.
    return {Kind::timeout, filename,
            QStringLiteral("Inspection timed out after ") + QString::number(qint64(seconds))
                + QStringLiteral(" seconds for ") + filename};
}

InspectionError InspectionError::noAudioTrack(const QString& filename)
{
    return {Kind::noAudioTrack, filename, QStringLiteral("No audio track found in ") + filename};
}

InspectionError InspectionError::noFormatDescription(const QString& filename)
{
    return {Kind::noFormatDescription, filename, QStringLiteral("Cannot read format description from ") + filename};
}

InspectionError InspectionError::noStreamDescription(const QString& filename)
{
    return {Kind::noStreamDescription, filename,
            QStringLiteral("Cannot read audio stream description from ") + filename};
}

InspectionError InspectionError::invalidDuration(const QString& filename, double duration)
{
    return {Kind::invalidDuration, filename,
            QStringLiteral("Invalid audio duration: ") + shortestDouble(duration) + QStringLiteral(" seconds in ")
                + filename};
}

InspectionError InspectionError::invalidSampleRate(const QString& filename, std::int64_t sampleRate)
{
    return {Kind::invalidSampleRate, filename,
            QStringLiteral("Invalid sample rate: ") + QString::number(sampleRate) + QStringLiteral(" Hz in ")
                + filename};
}

InspectionError InspectionError::invalidChannelCount(const QString& filename, std::int64_t channels)
{
    return {Kind::invalidChannelCount, filename,
            QStringLiteral("Invalid channel count: ") + QString::number(channels) + QStringLiteral(" in ") + filename};
}
