#pragma once

#include <QString>

#include <chrono>

// Whether the audio of an AAC-family file decodes: ffmpeg decodes about the
// first second into nothing and the decode errors it reports are counted.
class AudioStreamProbe {
public:
    // True unless the stream is corrupt (three or more decode errors); also
    // true when the probe does not apply or cannot run. Blocks the caller up
    // to about ten seconds.
    static bool canDecodeAudio(const QString& path);
    static bool canDecodeAudio(const QString& path, std::chrono::milliseconds guard);

    // The five extensions the probe looks at.
    static bool appliesTo(const QString& path);
};
