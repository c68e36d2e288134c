#pragma once

#include "media/AudioSourceFormat.h"
#include "media/InspectionError.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FFmpegConfigurationService;

// Describes one audio source by running ffmpeg with an input and no output and
// reading the input summary it prints on standard error.
class FFprobeInspector {
public:
    explicit FFprobeInspector(std::optional<QString> executablePath = std::nullopt,
                              std::shared_ptr<FFmpegConfigurationService> configService = nullptr);

    const QString& ffprobePath() const { return m_ffprobePath; }

    // Blocks up to about ten seconds (plus the time ffmpeg needs to stop).
    // Throws ToolLaunchError, InspectionTimeoutError or InspectionError::noAudioTrack.
    AudioSourceFormat inspect(const QString& path) const;
    // At most `maxConcurrent` inspections at once; throws the first failure in time.
    QHash<QString, AudioSourceFormat> inspectBatch(const QStringList& paths, int maxConcurrent) const;

    // Reads ffmpeg's input summary. Throws InspectionError::noAudioTrack without an audio stream line.
    static AudioSourceFormat parseOutput(const QString& output, const QString& filename, int exitCode);
    // "aac-lc", "he-aac", "he-aacv2" or the codec as printed, from an AAC profile text.
    static QString aacCodecName(const std::optional<QString>& profile, const QString& printedCodec);

private:
    QString m_ffprobePath;
};
