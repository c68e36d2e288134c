#pragma once

// What ffmpeg reports about a video's soundtrack: one value per audio stream,
// and the facts of the whole file that the import and the track switcher use.

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct VideoAudioStream {
    QUuid id = QUuid::createUuid();
    // 0-based position among the file's audio streams (ffmpeg's "0:a:N").
    int audioIndex = 0;
    // ffmpeg's codec name, "he-aac" for HE-AAC/SBR profiles, or "unknown".
    QString codec = QStringLiteral("unknown");
    std::optional<QString> language; // lower-cased 2- or 3-letter tag
    std::optional<QString> title;
    std::optional<int> sampleRate;
    std::optional<int> channels;
    std::optional<QString> channelLayout; // "mono", "stereo", "7.1", "6.1", "5.1", "quad"
    std::optional<qint64> bitrate;        // bits per second
    bool isDefault = false;

    bool operator==(const VideoAudioStream&) const = default;

    // The label of the stream in the picker and in the outline's menu:
    // "name · codec · layout", e.g. "English · AAC · mono".
    QString displayLabel() const;
    // English name of a language tag; none when the tag is not in the table.
    static std::optional<QString> languageDisplayName(const QString& code);
    static QString codecDisplayName(const QString& codec);
};

struct VideoProbeResult {
    double duration = 0;
    std::optional<QString> containerTitle;
    QList<VideoAudioStream> audioStreams;
    bool hasChapters = false;
    // File name of the first attachment stream that names a safe JPEG/PNG.
    std::optional<QString> attachmentImageFilename;
    // Input stream number (the N of "Stream #0:N") of the first attached
    // picture (a cover shown as a one-frame video stream), when its file name,
    // if it has one, is safe.
    std::optional<int> attachedPictureStream;
};
