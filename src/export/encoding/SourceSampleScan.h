#pragma once

// What a source file decodes to, found from its packets without decoding
// them: the codec, the sample rate, the channel count and the exact number of
// samples ffmpeg's decoders give (every packet's length, whole frames for
// codecs of fixed frames, less the encoder delay and the end padding the file
// itself marks as skipped).

#include <QString>

#include <cstdint>
#include <optional>

struct SourceSampleScan {
    QString codec;          // ffmpeg's codec name ("aac", "mp3", ...)
    int sampleRate = 0;
    int channels = 0;
    std::int64_t samples = 0;
    std::int64_t packets = 0;

    // None when the file cannot be opened or holds no audio packets that can be
    // counted; `error` (when given) then says why.
    static std::optional<SourceSampleScan> read(const QString& path, QString* error = nullptr);
};
