#pragma once

// A stretch of a file's audio decoded with libav, as interleaved 32-bit
// float samples at the file's own rate, timed as the file's audio (an edit
// list's priming already left out). A player takes from it the sound its
// own demuxer leaves out of a file, such as a last frame shorter than the
// others.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct DecodedAudio {
    int sampleRate = 0;
    int channels = 0;
    // Seconds of the file's audio where the first sample lies.
    double from = 0;
    std::vector<float> samples;

    qsizetype frames() const { return channels > 0 ? qsizetype(samples.size()) / channels : 0; }

    // The audio of `path` from `fromSeconds` up to `toSeconds` (or the end of
    // the audio, when that comes first). Decoding starts a little earlier, so
    // the first samples are whole. None when the file cannot be read or its
    // decoder gives samples of another kind than floats.
    static std::optional<DecodedAudio> read(const QString& path, double fromSeconds, double toSeconds);

    // The number of samples (per channel) that every packet of the file's
    // first audio stream decodes to, read through to its end. None when the
    // file cannot be opened, has no audio, has no decoder for its audio, or
    // a packet fails to decode; `why` then says which.
    // `overlay` (position, bytes) is laid over the file's bytes as they are
    // read: what a write about to be made would leave, read before it is.
    using Overlay = QList<std::pair<qint64, QByteArray>>;
    static std::optional<qint64> countSamples(const QString& path, QString* why = nullptr, const Overlay& overlay = {});
    // The same for a whole file held in memory (a few samples laid out as a
    // file of their own, say).
    static std::optional<qint64> countSamplesInMemory(const QByteArray& bytes, QString* why = nullptr);

    // Where the file's first audio stream decodes to samples of `threshold`
    // or more in magnitude (a lossy decoder's samples may pass full scale,
    // 1.0), read through to its end: stretches in seconds from its first
    // sample, those less than `gap` apart taken as one, each with its
    // largest magnitude. None when the file cannot be decoded.
    struct Loud {
        double from = 0;
        double to = 0;
        double peak = 0;
    };
    static std::optional<QList<Loud>> loudStretches(const QString& path, double threshold, double gap);

    // Where the audio of an MP4-family file lies in its decoded sound: the
    // encoder's priming before it (seconds, as its edit list or its first
    // frame declares) and the audio's length. None for another kind of file,
    // or one that declares no priming.
    struct Span {
        double leadIn = 0;
        double length = 0;
    };
    static std::optional<Span> declaredSpan(const QString& path);
};
