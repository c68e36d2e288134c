#pragma once

#include "media/AudioSourceFormat.h"
#include "media/InspectionError.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class CancellationToken;
class MediaAsset;

// Describes one audio source in process with the media library (no child
// process): codec with HE-AAC found in the decoder configuration, bit rate,
// sample rate, channels, duration and container, within a 30-second limit.
class LibavAudioInspector {
public:
    using InspectionError = ::InspectionError;

    // Throws InspectionError or MediaFrameworkError. Blocks the calling thread
    // until the load ends, its time limit passes, or `token` is cancelled.
    AudioSourceFormat inspect(const QString& path, const CancellationToken* token = nullptr) const;
    // Opens the file within the time limit, for one reading that several
    // descriptions share. Throws InspectionError (time limit) or MediaError.
    std::unique_ptr<MediaAsset> open(const QString& path, const CancellationToken* token = nullptr) const;
    // The inspection's facts from a file already opened. Throws InspectionError.
    static AudioSourceFormat describe(const MediaAsset& asset, const QString& path);

    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    struct CodecNames {
        QString shortName;
        QString displayName;
    };
    // Names of a four-character audio format identifier ('aac ', 'aach', '.mp3', ...).
    static CodecNames codecNames(quint32 formatId);
    // The identifier as text: its four bytes read as ASCII and trimmed; "unknown" when not ASCII.
    static QString formatIdText(quint32 formatId);
    // Container name from the file's extension.
    static QString containerName(const QString& path);

    struct CookieAnalysis {
        QString codec;              // "aac-lc", "he-aac" or "he-aacv2"
        bool heFlag = false;
        std::optional<int> objectType; // absent when the configuration could not be read
    };
    // Reads the AudioSpecificConfig inside a decoder configuration ("magic cookie").
    static CookieAnalysis analyseCookie(const QByteArray& cookie, int streamSampleRate);

    // Bytes of ID3v2 (at the start) and ID3v1 (at the end) tags of a file.
    static std::uint64_t tagOverhead(const QString& path, std::uint64_t fileSize);

private:
    std::chrono::milliseconds m_timeLimit{30000};
};
