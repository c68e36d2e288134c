#pragma once

// Finds where each chapter's tone begins and ends in a decoded book, for
// tests whose chapters are tones of their own frequency.

#include <QString>
#include <QVector>

#include <QStringList>

namespace ToneChecks {

// The samples an ffmpeg run with `args` writes to its output as "f32le".
QVector<float> readFloats(const QStringList& args);

// Mono float samples of ffmpeg's input `input` ("-i", path, …) at its own
// rate, as ffmpeg decodes it (start priming skipped, nothing resampled or
// moved), its channels mixed to their average as a mono build mixes them.
QVector<float> decodeRaw(const QStringList& input);

// Root mean square of the difference of `a` and `b` over `count` samples from `from`.
double rms(const QVector<float>& a, const QVector<float>& b, qsizetype from, qsizetype count);

// The largest of those over `frame` samples, half a frame apart, across the first `count`.
double largestFrameRms(const QVector<float>& a, const QVector<float>& b, qsizetype count, qsizetype frame);

// Mono samples of the whole file at `rate`, placed by the file's timestamps
// as a player does (gaps filled, overlaps dropped).
QVector<float> decode(const QString& path, int rate);

// Power of `frequency` in `count` samples from `from`.
double tonePower(const QVector<float>& samples, int rate, qsizetype from, qsizetype count, double frequency);

// Where `frequency` begins (its 10 ms power reaches a quarter of what it has
// at `steadyAt`, and it outweighs `previousFrequency`), searched from
// `expected` - `reach` to `expected` + `reach`; -1 when not found.
double onset(const QVector<float>& samples, int rate, double frequency, double previousFrequency, double expected,
             double steadyAt, double reach = 0.35);

// Where `frequency` gives way to `nextFrequency`: the last time, searched
// back from `expected` + `reach` to `expected` - `reach`, at which its 10 ms
// power is at least a quarter of what it has at `steadyAt` and outweighs
// `nextFrequency`; -1 when there is none.
double giveWay(const QVector<float>& samples, int rate, double frequency, double nextFrequency, double expected,
               double steadyAt, double reach = 0.35);

// Where `frequency` ends after `from` (its power falls below a hundredth of
// what it has at `steadyAt` and stays there 5 ms); the end of the samples
// when it never does.
double end(const QVector<float>& samples, int rate, double frequency, double from, double steadyAt);

} // namespace ToneChecks
