#pragma once

#include "media/MediaError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// The media library stopped a load because its deadline passed or it was cancelled.
class MediaLoadInterrupted : public MediaError {
public:
    explicit MediaLoadInterrupted(const QString& filename, bool cancelled)
        : MediaError((cancelled ? QStringLiteral("Loading was cancelled for ")
                                : QStringLiteral("Loading timed out for "))
                     + filename),
          m_cancelled(cancelled)
    {
    }
    bool wasCancelled() const { return m_cancelled; }

private:
    bool m_cancelled;
};

// One media file opened in process with the media library (libavformat),
// read up to its stream parameters. Every load runs against a deadline and an
// optional cancellation flag that interrupt the library's reads, so a slow
// load is actually stopped.
class MediaAsset {
public:
    using Clock = std::chrono::steady_clock;

    enum class TrackKind { audio, video, other };

    struct Track {
        int index = 0;
        TrackKind kind = TrackKind::other;
        QString codecName;        // the library's short codec name ("aac", "mp3", ...)
        int codecId = 0;          // the library's codec id
        quint32 codecTag = 0;     // the container's own tag (an MP4 sample entry: 'mp4a', 'enca', 'drms'), 0 none
        QByteArray extradata;     // decoder configuration (for AAC the AudioSpecificConfig)
        std::int64_t bitRate = 0; // bits per second; 0 when unknown
        int profile = -99;        // the codec profile the library found (AAC: 1 LC, 4 HE, 28 HE v2); -99 unknown
        QString profileName;      // the library's name of that profile ("LC", "HE-AAC"); empty when none
        QString channelLayout;    // the layout as the library describes it ("mono", "stereo", "5.1", "3 channels")
        std::int64_t summaryBitRate = 0; // the rate a stream summary states: PCM's from its sample size, else bitRate
        int sampleRate = 0;
        int channels = 0;
        bool attachedPicture = false;
        double duration = 0;      // seconds; 0 when unknown
        QString language;         // the stream's language tag ("eng"); empty when none
        QString title;            // the stream's "title" tag; empty when none
        QString filename;         // the stream's "filename" tag (attachments, pictures); empty when none
        bool isDefault = false;   // marked as the default stream of its kind
        bool isAttachment = false; // an attached file (a font, a picture), not a stream to play
    };

    // Whether an audio track's sample entry says its audio is encrypted:
    // 'enca' (common encryption), 'drms' (copy-protected AAC of an online
    // store). Such audio cannot be decoded, whatever codec it names.
    static bool isProtected(const Track& track);

    struct MetadataItem {
        QString key;
        std::optional<QString> stringValue;
        std::optional<QByteArray> dataValue; // attached pictures ("covr")
    };

    struct Chapter {
        double start = 0;
        double end = 0;
        QString title;
    };

    // Throws MediaFrameworkError when the file cannot be read, MediaLoadInterrupted
    // when the deadline passed or `cancelled` became true first. With
    // `decodeSeconds`, the same reading then decodes about that much of the
    // first audio stream and counts its decode errors (decodeErrors()); the
    // deadline does not cut that decode short, `cancelled` does. An MP4-family
    // file whose index states its duration and that stream's rate and channels
    // is then read from its index alone, without the library's stream probe:
    // that stream's decoder figures (rate, channels, profile) are the ones the
    // decode found, the other streams' are the index's, and bitRate() and
    // startTime() are unknown (0).
    // With `Length::listed`, duration() is what the container lists, even
    // where that falls short of what the decoder gives and `exact` reads the
    // file through to count it (Vorbis in Matroska): for readers that want
    // tags or figures but no length.
    enum class Length { exact, listed };
    static std::unique_ptr<MediaAsset> open(const QString& path, Clock::time_point deadline,
                                            const std::atomic<bool>* cancelled = nullptr,
                                            std::optional<double> decodeSeconds = std::nullopt,
                                            Length length = Length::exact);
    ~MediaAsset();

    const QString& path() const { return m_path; }
    // Seconds; NaN when the library knows no duration. An MP3 with a gapless
    // header counts without the encoder's delay and padding, one without any
    // header its frames; an MP4-family file, a file of several audio tracks
    // or one with a video counts its first audio track.
    double duration() const { return m_duration; }
    // The container's own duration in microseconds (an MP3's with its delay
    // and padding, or its frames counted when no header states their
    // number); absent when the library knows none.
    std::optional<std::int64_t> containerDurationMicroseconds() const { return m_containerDuration; }
    // The container's start time in seconds; 0 when unknown.
    double startTime() const { return m_startTime; }
    // The container's total bit rate in bits per second; 0 when unknown.
    std::int64_t bitRate() const { return m_bitRate; }
    // The container's short names as the library lists them ("mov,mp4,m4a,3gp,3g2,mj2").
    const QString& containerNames() const { return m_containerNames; }
    const QList<Track>& tracks() const { return m_tracks; }
    QList<Track> tracks(TrackKind kind) const;
    const QList<MetadataItem>& metadata() const { return m_metadata; }
    const QList<Chapter>& chapters() const { return m_chapters; }
    // Decode errors counted on opening (a packet the decoder refuses, a frame
    // it cannot produce); absent when not asked for, or when the file has no
    // audio stream this library decodes.
    std::optional<int> decodeErrors() const { return m_decodeErrors; }

    // An MP3 whose gapless header counts more frames than the file holds (cut
    // short after it was written): the header's count and the frames held,
    // by which its duration is counted.
    struct FrameShortfall {
        std::int64_t stated = 0;
        std::int64_t held = 0;
        double statedSeconds = 0;
    };
    const std::optional<FrameShortfall>& frameShortfall() const { return m_frameShortfall; }

    // The MPEG-4 audio object type of an AudioSpecificConfig (with the escape
    // for types above 30); absent when the bytes are too short.
    static std::optional<int> audioObjectType(const QByteArray& audioSpecificConfig);

private:
    MediaAsset() = default;
    QString m_path;
    double m_duration = 0;
    std::optional<std::int64_t> m_containerDuration;
    double m_startTime = 0;
    std::int64_t m_bitRate = 0;
    QString m_containerNames;
    QList<Track> m_tracks;
    QList<MetadataItem> m_metadata;
    QList<Chapter> m_chapters;
    std::optional<int> m_decodeErrors;
    std::optional<FrameShortfall> m_frameShortfall;
};
