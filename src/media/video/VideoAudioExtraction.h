#pragma once

// Copies one audio stream of a video into an .m4a file of its own (AAC and
// ALAC unchanged, every other codec converted to ALAC), with progress and
// cancellation, and reads a video's cover picture.

#include "media/MediaError.h"
#include "media/video/VideoAudioStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class FFmpegConfigurationService;

struct VideoExtractionResult {
    QUrl outputURL;
    bool copied = false; // the audio was copied, not converted
    QString codec;       // the source stream's codec
};

class VideoExtractionError : public MediaError {
public:
    enum class Kind { failed, binaryUnavailable, cancelled, folderUnavailable };

    static VideoExtractionError failed(const QString& filename, int code, const QString& tail);
    static VideoExtractionError binaryUnavailable();
    static VideoExtractionError cancelled();
    // The output folder cannot be made (or there is no data folder at all).
    static VideoExtractionError folderUnavailable(const QString& folder);

    Kind kind() const { return m_kind; }
    const QString& filename() const { return m_filename; }
    int code() const { return m_code; }
    const QString& tail() const { return m_tail; }

private:
    VideoExtractionError(Kind kind, QString filename, int code, QString tail, QString description)
        : MediaError(std::move(description)), m_kind(kind), m_filename(std::move(filename)), m_code(code),
          m_tail(std::move(tail))
    {
    }
    Kind m_kind;
    QString m_filename;
    int m_code = 0;
    QString m_tail;
};

class VideoAudioExtractionService {
public:
    using Progress = std::function<void(double fraction)>;
    using CancelCheck = std::function<bool()>;

    struct OutputPlan {
        QString fileExtension;
        QStringList codecArguments;
        bool copied = false;
    };

    // How long reading a cover picture may take.
    static constexpr int kAttachmentTimeLimitMs = 15000;
    // Characters of ffmpeg's standard error kept for a failure.
    static constexpr qsizetype kTailLength = 2000;

    explicit VideoAudioExtractionService(std::optional<QString> ffmpegPath = std::nullopt,
                                         std::shared_ptr<FFmpegConfigurationService> configService = nullptr);

    const QString& ffmpegPath() const { return m_ffmpegPath; }

    // Blocks until ffmpeg ends. The output file is named after the video,
    // with " (n)" added until the name is free; the name is taken by creating
    // the file exclusively, so two extractions never write one file. Throws
    // VideoExtractionError, or the launch error when ffmpeg cannot start.
    VideoExtractionResult extract(const QUrl& video, const VideoAudioStream& stream, const QString& outputFolder,
                                  double duration, const Progress& progress = {},
                                  const CancelCheck& isCancelled = {}) const;

    // The last argument is the output file, deleted when the run fails or is cancelled.
    void runFFmpeg(const QStringList& arguments, const QString& filename, const Progress& progress,
                   const CancelCheck& isCancelled, double duration) const;

    static OutputPlan outputPlan(const QString& codec);
    static std::optional<double> parseProgressTime(const QString& text);

    // Creates "<base>.<ext>", else "<base> (2).<ext>", "<base> (3).<ext>" …
    // exclusively in `folder`; the path of the file made, or none when no
    // file can be created there.
    static std::optional<QString> reserveFreeName(const QString& folder, const QString& base, const QString& extension);

    // The bytes of a video's cover picture: the attachment stream of that
    // file name, else the attached picture of that stream number. Nothing on
    // any failure; at most 15 seconds, registered, and cancellable.
    std::optional<QByteArray> extractCover(const QUrl& video, const std::optional<QString>& attachmentName,
                                           const std::optional<int>& pictureStream,
                                           const CancelCheck& isCancelled = {}) const;
    std::optional<QByteArray> extractAttachment(const QString& attachmentName, const QUrl& video,
                                                const CancelCheck& isCancelled = {}) const;

private:
    std::optional<QByteArray> readCover(const QUrl& video, const QStringList& selection,
                                        const CancelCheck& isCancelled) const;
    QString m_ffmpegPath;
};
