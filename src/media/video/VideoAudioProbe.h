#pragma once

// Reads a video's audio streams, duration, title, chapters and cover picture
// from the diagnostic text that "ffmpeg -i <video>" writes to standard error.
// Nothing is decoded: everything comes from parsing ffmpeg's text.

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

    // Blocks for at most about 15 seconds (plus ffmpeg's shutdown). Throws
    // VideoProbeError, or the launch error when ffmpeg cannot start.
    VideoProbeResult probe(const QUrl& video, const std::function<bool()>& isCancelled = {}) const;
    // ffmpeg's standard error for the video.
    QString runInspection(const QUrl& video, const std::function<bool()>& isCancelled = {}) const;

    static VideoProbeResult parse(const QString& text);
    static VideoAudioStream parseAudioStream(const QString& line, int audioIndex);
    static std::optional<double> parseDuration(const QString& line);
    static std::optional<QString> titleValue(const QString& line);
    static std::optional<QString> metadataValue(const QString& line, const QString& key);
    static bool isSafeAttachmentFilename(const QString& name);

private:
    QString m_ffmpegPath;
};
