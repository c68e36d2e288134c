#pragma once

#include "media/MediaError.h"

#include <cstdint>

// The failures of a source inspection. `noAudioTrack` is also what the
// ffmpeg-based inspection reports for a file without an audio stream.
class InspectionError : public MediaError {
public:
    enum class Kind {
        timeout,
        noAudioTrack,
        noFormatDescription,
        noStreamDescription,
        invalidDuration,
        invalidSampleRate,
        invalidChannelCount,
    };

    static InspectionError timeout(const QString& filename, double seconds);
    static InspectionError noAudioTrack(const QString& filename);
    static InspectionError noFormatDescription(const QString& filename);
    static InspectionError noStreamDescription(const QString& filename);
    static InspectionError invalidDuration(const QString& filename, double duration);
    static InspectionError invalidSampleRate(const QString& filename, std::int64_t sampleRate);
    static InspectionError invalidChannelCount(const QString& filename, std::int64_t channels);

    Kind kind() const { return m_kind; }
    const QString& filename() const { return m_filename; }

    // Shortest text that reads back as the same double: "-1.0", "1e+20", "nan", "inf".
    static QString shortestDouble(double value);

private:
    InspectionError(Kind kind, QString filename, QString description)
        : MediaError(std::move(description)), m_kind(kind), m_filename(std::move(filename))
    {
    }
    Kind m_kind;
    QString m_filename;
};

// The ffmpeg inspection did not finish within its time limit.
class InspectionTimeoutError : public MediaError {
public:
    explicit InspectionTimeoutError(const QString& filename)
        : MediaError(QStringLiteral("FFmpeg inspection timed out for ") + filename), m_filename(filename)
    {
    }
    const QString& filename() const { return m_filename; }

private:
    QString m_filename;
};

// The media library could not open or read a file.
class MediaFrameworkError : public MediaError {
public:
    MediaFrameworkError(const QString& filename, const QString& reason)
        : MediaError(QStringLiteral("Cannot read ") + filename + QStringLiteral(": ") + reason)
    {
    }
};
