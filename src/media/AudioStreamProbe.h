#pragma once

#include <QString>

class MediaAsset;

#include <chrono>
#include <optional>

// Whether the audio of an AAC-family file decodes: ffmpeg decodes about the
// first second into nothing and the decode errors it reports are counted.
class AudioStreamProbe {
public:
    // True unless the stream is corrupt (three or more decode errors); also
    // true when the probe does not apply or cannot run. Blocks the caller up
    // to about ten seconds.
    static bool canDecodeAudio(const QString& path);
    static bool canDecodeAudio(const QString& path, std::chrono::milliseconds guard);
    // The same judgement from a reading of the file already made: `opened`
    // was opened with a decode of kDecodeSeconds, so the file is not opened
    // again (the ffmpeg program is asked only when that decode could not run).
    static bool canDecodeAudio(const QString& path, const MediaAsset& opened);

    // How much of the stream the probe decodes, in seconds.
    static constexpr double kDecodeSeconds = 1.0;

    // The five extensions the probe looks at.
    static bool appliesTo(const QString& path);

    // Decode errors in about the first `seconds` of the file's first audio
    // stream, decoded in this process (the same two failures ffmpeg reports:
    // a packet the decoder refuses, a frame it cannot produce). None when the
    // file cannot be opened or has no decodable audio stream here; the probe
    // then asks the ffmpeg program.
    static std::optional<int> decodeErrorsInProcess(const QString& path, double seconds = kDecodeSeconds);
};
