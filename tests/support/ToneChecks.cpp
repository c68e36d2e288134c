/*
 * Has ffmpeg decode audio to mono floats, then measures how two decodes differ or where a tone
 * starts, gives way and stops. The searches move a 10 ms window in half-millisecond steps and
 * compare its power with the power at `steadyAt`, so that moment has to lie well inside the tone.
 */
#include "ToneChecks.h"

#include "TestMedia.h"

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ToneChecks {

QVector<float> readFloats(const QStringList& args)
{
    QProcess ffmpeg;
    ffmpeg.start(TestMedia::ffmpegPath(), args);
    ffmpeg.waitForFinished(300000);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Four bytes make a sample; an incomplete one at the end is dropped, and a run without output
    // gives an empty vector.
    QVector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

QVector<float> decodeRaw(const QStringList& input)
{
    // The mix weights are held to a sum of 1: stereo 0.8 and 0.4 become 0.6, where a float mix
    // would otherwise come out louder.
    return readFloats(QStringList{"-v", "error"} + input
                      + QStringList{"-map", "0:a:0", "-ac", "1", "-rematrix_maxval", "1", "-f", "f32le", "-"});
}

double rms(const QVector<float>& a, const QVector<float>& b, qsizetype from, qsizetype count)
{
    double sum = 0;
    qsizetype n = 0;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < from + count && i < a.size() && i < b.size(); ++i, ++n)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return n ? std::sqrt(sum / n) : 0;
}

double largestFrameRms(const QVector<float>& a, const QVector<float>& b, qsizetype count, qsizetype frame)
{
    double largest = 0;
    // With `count` 1000 and `frame` 400 the frames start at 0, 200, 400 and 600. The step is at
    // least 1, since a frame of 1 would otherwise never advance.
    for (qsizetype at = 0; at + frame <= count; at += std::max<qsizetype>(frame / 2, 1))
        largest = std::max(largest, rms(a, b, at, frame));
    return largest;
}

QVector<float> decode(const QString& path, int rate)
{
    return readFloats({"-v", "error", "-i", path, "-map", "0:a:0", "-af",
                       "aresample=async=1:min_hard_comp=0.001:first_pts=0", "-ac", "1", "-ar", QString::number(rate),
                       "-f", "f32le", "-"});
}

// Correlating with both a cosine and a sine makes the tone's phase irrelevant. The sums are not
// divided by `count`, so only powers over equal counts can be compared. Positions outside the
// samples count as silence.
double tonePower(const QVector<float>& s, int rate, qsizetype from, qsizetype count, double frequency)
{
    const double w = 2 * M_PI * frequency / rate;
    double re = 0, im = 0;
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype i = from + n;
        if (i < 0 || i >= s.size())
            continue;
        re += s[i] * std::cos(w * n);
        im += s[i] * std::sin(w * n);
    }
    return re * re + im * im;
}

namespace tone_checks_detail {

qsizetype toneWindow(int rate) { return rate / 100; } // 10 ms

double powerAround(const QVector<float>& s, int rate, double t, double frequency)
{
    const qsizetype window = toneWindow(rate);
    return tonePower(s, rate, qsizetype(t * rate) - window / 2, window, frequency);
}

} // namespace tone_checks_detail

using tone_checks_detail::powerAround;

double onset(const QVector<float>& s, int rate, double frequency, double previousFrequency, double expected,
             double steadyAt, double reach)
{
    const double steady = powerAround(s, rate, steadyAt, frequency);
    for (double t = std::max(0.0, expected - reach); t < expected + reach; t += 0.0005) {
        const double b = powerAround(s, rate, t, frequency);
        // A window centred on the tone's first sample is half full, which halves the sums and
        // leaves about a quarter of the power.
        if (b >= 0.25 * steady && b > powerAround(s, rate, t, previousFrequency))
            return t;
    }
    return -1;
}

double giveWay(const QVector<float>& s, int rate, double frequency, double nextFrequency, double expected,
               double steadyAt, double reach)
{
    const double steady = powerAround(s, rate, steadyAt, frequency);
    // Searching from the late end makes the first hit the last moment at which the tone still
    // dominates.
    for (double t = expected + reach; t > std::max(0.0, expected - reach); t -= 0.0005) {
        const double b = powerAround(s, rate, t, frequency);
        if (b >= 0.25 * steady && b > powerAround(s, rate, t, nextFrequency))
            return t;
    }
    return -1;
}

double end(const QVector<float>& s, int rate, double frequency, double from, double steadyAt)
{
    const double steady = powerAround(s, rate, steadyAt, frequency);
    const double last = double(s.size()) / rate;
    // The encoder may soften a tone's last frames: the end is where it is
    // nearly gone (a hundredth of its power) and stays gone 5 ms.
    double below = -1;
    for (double t = from; t < last; t += 0.0005) {
        if (powerAround(s, rate, t, frequency) >= 0.01 * steady) {
            below = -1;
            continue;
        }
        if (below < 0)
            below = t;
        if (t - below >= 0.005)
            return below;
    }
    // A quiet stretch cut short by the end of the samples still counts: quiet from 2.998 s in 3 s
    // of samples gives 2.998.
    return below >= 0 ? below : last;
}

} // namespace ToneChecks
