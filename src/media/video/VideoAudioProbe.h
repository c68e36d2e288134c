#pragma once

// Reads a video's audio streams, duration, title, chapters and cover picture
// as "ffmpeg -i <video>" describes them, in this process with the media
// library ffmpeg is built on. Nothing is decoded and no child process starts;
// the reader of ffmpeg's printed text stays for that text.

#include "media/MediaAsset.h"
#include "media/MediaError.h"
#include "media/video/VideoAudioStream.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class FFmpegConfigurationService;

class VideoProbeError : public MediaError {
public:
    enum class Kind { timedOut, noAudioStreams, binaryUnavailable, cancelled };

    static VideoProbeError timedOut(const QString& filename);
    static VideoProbeError noAudioStreams(const QString& filename);
    static VideoProbeError binaryUnavailable();
    static VideoProbeError cancelled();

    Kind kind() const { return m_kind; }
    const QString& filename() const { return m_filename; }

private:
    VideoProbeError(Kind kind, QString filename, QString description)
        : MediaError(std::move(description)), m_kind(kind), m_filename(std::move(filename))
    {
    }
    Kind m_kind;
    QString m_filename;
};

// The ffmpeg of the video services: the given path, else the configuration
// service's embedded ffmpeg (the current one when none is given), else the
// Tools folder's build for this machine, then the other build; empty when
// none exists.
QString resolveVideoFFmpegPath(const std::optional<QString>& ffmpegPath,
                               std::shared_ptr<FFmpegConfigurationService> configService);

class VideoAudioProbe {
public:
    // How long ffmpeg may take to describe a video.
    static constexpr int kTimeLimitMs = 15000;

    explicit VideoAudioProbe(std::optional<QString> ffmpegPath = std::nullopt,
                             std::shared_ptr<FFmpegConfigurationService> configService = nullptr);

    const QString& ffmpegPath() const { return m_ffmpegPath; }

    // Blocks for at most about 15 seconds. Throws VideoProbeError
    // (binaryUnavailable when no ffmpeg is there to extract the soundtrack).
    VideoProbeResult probe(const QUrl& video, const std::function<bool()>& isCancelled = {}) const;
    // The facts of a video already opened.
    static VideoProbeResult describe(const MediaAsset& asset);
    static VideoAudioStream describeAudioStream(const MediaAsset::Track& track, int audioIndex);

    static VideoProbeResult parse(const QString& text);
    static VideoAudioStream parseAudioStream(const QString& line, int audioIndex);
    static std::optional<double> parseDuration(const QString& line);
    static std::optional<QString> titleValue(const QString& line);
    static std::optional<QString> metadataValue(const QString& line, const QString& key);
    static bool isSafeAttachmentFilename(const QString& name);

private:
    QString m_ffmpegPath;
};
