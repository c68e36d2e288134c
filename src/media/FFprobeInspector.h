#pragma once

#include "media/AudioSourceFormat.h"
#include "media/InspectionError.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FFmpegConfigurationService;
class MediaAsset;

// Describes one audio source as ffmpeg's input summary states it (codec and
// AAC profile, sample rate, channels, bit rate, duration to the hundredth of a
// second, container), read in this process with the media library that ffmpeg
// itself is built on: no child process starts.
class FFprobeInspector {
public:
    explicit FFprobeInspector(std::optional<QString> executablePath = std::nullopt,
                              std::shared_ptr<FFmpegConfigurationService> configService = nullptr);

    // The ffmpeg executable for those who run it to do work; looked up on
    // first use, so an inspector that only reads facts asks nothing of it.
    QString ffprobePath() const;

    // Blocks up to about ten seconds.
    // Throws InspectionTimeoutError or InspectionError::noAudioTrack.
    AudioSourceFormat inspect(const QString& path) const;
    // At most `maxConcurrent` inspections at once; throws the first failure in time.
    QHash<QString, AudioSourceFormat> inspectBatch(const QStringList& paths, int maxConcurrent) const;

    // The summary's facts from a file already opened. Throws
    // InspectionError::noAudioTrack without an audio stream.
    static AudioSourceFormat describe(const MediaAsset& asset, const QString& filename);

    // The file's duration as the summary prints it: to the hundredth of a
    // second, rounded half up; 0 when unknown.
    static double summaryDuration(const MediaAsset& asset);

    // Reads ffmpeg's printed input summary. Throws InspectionError::noAudioTrack without an audio stream line.
    static AudioSourceFormat parseOutput(const QString& output, const QString& filename, int exitCode);
    // "aac-lc", "he-aac", "he-aacv2" or the codec as printed, from an AAC profile text.
    static QString aacCodecName(const std::optional<QString>& profile, const QString& printedCodec);

private:
    std::optional<QString> m_explicitPath;
    std::shared_ptr<FFmpegConfigurationService> m_configService;
};
