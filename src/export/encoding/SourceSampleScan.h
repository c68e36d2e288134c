#pragma once

// What a source file plays, found from its packets without decoding them:
// the codec, the sample rate, the channel count and the exact number of
// samples it plays. Each packet counts what ffmpeg's decoder makes of it:
// whole frames for codecs whose decoder always gives them (MP3, AAC), the
// packet's own length for Opus (from its first byte), what its blocks give
// for Vorbis (the first Vorbis packet only starts the decoder and gives
// nothing), the length the container gives it for the rest (FLAC, ALAC,
// PCM), less the encoder
// delay and the end padding the file itself marks as skipped. Where the
// container says the stream ends inside its last packet without marking
// the rest as skipped (an MP4 edit list that ends before its last frame), the
// decoder gives that rest too: the scan says how many samples that is, and a
// reader of the source drops them.
//
// For a source that can be read from the middle without losing the sample
// count, the scan also keeps seek points: packets about every quarter second,
// each with the source sample it decodes first and its own timestamp. A
// reader seeks to one point's timestamp (ffmpeg lands on that packet or one
// before it), decodes on and keeps what is timed from a later point on,
// counting samples from there: the packets between the two prime the decoder
// and absorb what a fresh decoder drops at its start (Opus's pre-skip,
// Vorbis's first packet, which only primes the overlap).
// Points are kept for PCM, FLAC, Opus, Vorbis, MP3 and AAC-LC, in a container
// whose timestamps are whole samples and run with the packets' lengths
// (WAV, FLAC, Ogg, MP3, MP4 and ADTS; not Matroska's milliseconds). Their
// decoders settle a few frames after the seek (MP3's bit reservoir and
// synthesis filter, AAC's and Vorbis's overlap, Opus's pre-roll) and then give
// what a decode from the start gives, to the sample; PCM and FLAC frames
// stand alone. Two exceptions keep the timing and not every value: the bands
// an AAC encoder left to the decoder's noise generator get other noise of the
// same loudness, as that generator runs on from where decoding began, and
// Opus's predicted energies converge on those of a decode from the start
// within its pre-roll rather than to the bit.
// HE-AAC does not qualify: its upper band is rebuilt from state that runs on
// from the start of the stream.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct SourceSampleScan {
    struct SeekPoint {
        std::int64_t sample = 0;                 // the source sample the packet decodes first
        std::int64_t timestampMicroseconds = 0;  // the packet's timestamp in the file
        // How many samples the packet's timestamp lies off its place in the
        // count (an Ogg file may time a run of packets a sample early); a
        // landing and a keep point are paired only when they lie off alike.
        std::int64_t offset = 0;
    };

    QString codec;          // ffmpeg's codec name ("aac", "mp3", ...)
    int stream = -1;        // the index of the audio stream read, in the file's own order
    int sampleRate = 0;
    int channels = 0;
    std::int64_t samples = 0;        // what the source plays
    std::int64_t decodedPastEnd = 0; // what a decode of it gives past those, at its end
    std::int64_t packets = 0;
    QList<SeekPoint> seekPoints; // rising; empty when the source cannot be sought into exactly

    // Where a reader starts that keeps this source's samples from `sample` on
    // and decodes at least `preroll` samples before them: it seeks to
    // `landing`, the last point at or before `sample - preroll`, and counts
    // from `keep`, the point after it (at or before `sample`), dropping what
    // is timed before `keep`. The two lie off their places alike, so what is
    // dropped is counted in samples. None when the source has no such pair
    // (then it is read from its start).
    struct SeekStart {
        SeekPoint landing;
        SeekPoint keep;
    };
    std::optional<SeekStart> seekStartFor(std::int64_t sample, std::int64_t preroll) const;

    // None when the file cannot be opened or holds no audio packets that can be
    // counted; `error` (when given) then says why.
    static std::optional<SourceSampleScan> read(const QString& path, QString* error = nullptr);
};
