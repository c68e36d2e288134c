#pragma once

// Measures a built book against its sources around every join: one
// continuous signal (a tone with a frequency-modulated clock over it, so no
// stretch of it looks like another a few samples away) is cut into the
// sources; the decoded book is laid against the decoded sources, window by
// window, to find samples lost or gained (by cross-correlation) and level
// that changed (1 ms windows).

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

namespace JoinChecks {

constexpr double toneAmplitude = 0.30;
constexpr double toneFrequency = 437.37;

// ffmpeg's aevalsrc expression of the signal at time t plus `fromSeconds`.
QString signal(double fromSeconds);

// `samples` samples at `rate` of the signal from `fromSeconds` on, in every
// one of `channels`, written to `path` with `codec` (ffmpeg output options),
// after `extraInputs` (further ffmpeg inputs, such as a metadata file, and
// their mapping options). False when ffmpeg fails.
bool writePiece(const QString& path, double fromSeconds, std::int64_t samples, int rate, int channels,
                const QStringList& codec, const QStringList& extraInputs = {});

// The codec options of a source written with `suffix` ("flac", "mp3", "m4a",
// "opus", "ogg", "aac", "wav").
QStringList codecFor(const QString& suffix);

// The file's first audio stream as mono floats at `rate`, placed by its
// timestamps as a player plays it (its priming and padding left out as its
// container says, gaps filled with silence).
QVector<float> decode(const QString& path, int rate);

// The files decoded one after another, each by its own decoder and placed
// as above, laid end to end.
QVector<float> decodeInTurn(const QStringList& paths, int rate);

// Where the stretch of `out` of `window` samples from `at` lies in `ref`,
// as samples after `at` (0: where it should), found as the peak of their
// normalised cross-correlation within `reach` samples either side, refined
// between samples; with the peak's height. A window that runs past either
// signal is cut short; none at all gives a correlation of 0.
struct Lag {
    double samples = 0;
    double correlation = 0;
};
Lag lagAt(const QVector<float>& out, const QVector<float>& ref, qsizetype at, qsizetype window, int reach);

// The level of the 1 ms windows of `out` against those of `ref` at the same
// places in [from, to): the largest difference in dB, either way. Windows
// where `ref` is quieter than `floor` (RMS) are left out.
double worstWindowDb(const QVector<float>& out, const QVector<float>& ref, qsizetype from, qsizetype to, int rate,
                     double floor = 0.02);

// The largest absolute sample of every channel of the file's first audio
// stream, decoded as a player does, and how many samples reach full scale.
struct Peaks {
    QVector<double> channelPeaks;
    std::int64_t atFullScale = 0;
    std::int64_t samples = 0; // per channel
};
Peaks peaks(const QString& path);

} // namespace JoinChecks
