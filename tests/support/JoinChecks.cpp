/*
 * Writes pieces of one continuous test signal with FFmpeg, decodes files back to mono float
 * samples, and measures how far the result strays from a reference. Pieces cut at consecutive
 * offsets continue each other's waveform, so decoding them in turn should give the same sound as
 * one uncut signal. The lag and level measurements compare two sample arrays index by index, so
 * both must have the same rate and starting point. The peak measurement stands apart: it reads a
 * single file with its own channels.
 */
#include "JoinChecks.h"

#include "TestMedia.h"
#include "ToneChecks.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace JoinChecks {

namespace {

using ToneChecks::readFloats;

// The timestamps a player goes by: gaps filled with silence, overlaps dropped.
const QString placed = QStringLiteral("aresample=async=1:min_hard_comp=0.0001:first_pts=0");

// Where an MP4 file's first audio track ends, as its edit list says (the
// decoder runs on to the end of its last frame); none for other files,
// whose decoders stop where the stream says.
std::optional<double> statedEnd(const QString& path)
{
    static const QStringList mp4{"m4a", "m4b", "mp4"};
    if (!mp4.contains(QFileInfo(path).suffix().toLower()))
        return std::nullopt;
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=duration_ts,time_base", "-of", "default=nw=1", path});
    probe.waitForFinished(60000);
    std::int64_t ticks = 0;
    double base = 0;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("duration_ts=")))
            ticks = line.mid(12).toLongLong();
        else if (line.startsWith(QLatin1String("time_base="))) {
            const QStringList parts = line.mid(10).split(QLatin1Char('/'));
            if (parts.size() == 2 && parts[1].toDouble() > 0)
                base = parts[0].toDouble() / parts[1].toDouble();
        }
    }
    // Both stay zero when ffprobe does not start or prints no usable number; the file is then
    // decoded without a limit. Otherwise 441000 ticks at 1/44100 give 10 seconds.
    if (ticks <= 0 || base <= 0)
        return std::nullopt;
    return double(ticks) * base;
}

} // namespace

QString signal(double fromSeconds)
{
    // The filter's t starts at 0 in every piece, so the offset is added to carry on the phase
    // reached there. The brackets matter: 1900*(t+2) must not become 1900*t+2.
    const QString t = QStringLiteral("(t+%1)").arg(fromSeconds, 0, 'f', 9);
    // The clock sweeps from about 150 Hz to 3.6 kHz seven times a second.
    return QStringLiteral("%1*sin(2*PI*%2*%3)+0.12*sin(2*PI*(1900*%3+40*sin(2*PI*7*%3)))")
        .arg(toneAmplitude)
        .arg(toneFrequency)
        .arg(t);
}

QStringList codecFor(const QString& suffix)
{
    if (suffix == QLatin1String("mp3"))
        return {"-c:a", "libmp3lame", "-b:a", "128k"};
    if (suffix == QLatin1String("m4a"))
        return {"-c:a", "aac", "-b:a", "128k"};
    if (suffix == QLatin1String("aac"))
        return {"-c:a", "aac", "-b:a", "128k", "-f", "adts"};
    if (suffix == QLatin1String("opus"))
        return {"-c:a", "libopus", "-b:a", "96k"};
    if (suffix == QLatin1String("ogg"))
        return {"-c:a", "libvorbis", "-q:a", "5"};
    if (suffix == QLatin1String("flac"))
        return {"-c:a", "flac"};
    // Any other suffix, such as wav, gets 16-bit PCM.
    return {"-c:a", "pcm_s16le"};
}

bool writePiece(const QString& path, double fromSeconds, std::int64_t samples, int rate, int channels,
                const QStringList& codec, const QStringList& extraInputs)
{
    // Half a second more than needed is generated and atrim then cuts at the exact sample, so
    // rounding the duration cannot leave the piece short: for 44100 samples at 44100 Hz, 1.5 s are
    // made and 1 s is kept.
    const QString source = QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3")
                               .arg(signal(fromSeconds))
                               .arg(rate)
                               .arg(double(samples) / rate + 0.5, 0, 'f', 6);
    QStringList args{"-f", "lavfi", "-i", source};
    // Extra inputs follow the generated source, which therefore stays input 0, and precede the
    // output options, which FFmpeg applies to the file named after them.
    args << extraInputs;
    args << "-af" << QStringLiteral("atrim=end_sample=%1").arg(samples) << "-ac" << QString::number(channels)
         << "-ar" << QString::number(rate) << codec << path;
    return TestMedia::runFFmpeg(args);
}

QVector<float> decode(const QString& path, int rate)
{
    return decodeInTurn({path}, rate);
}

QVector<float> decodeInTurn(const QStringList& paths, int rate)
{
    // One run: every file an input of its own, with its own decoder.
    QStringList args{"-v", "error"};
    QString graph;
    QString joined;
    for (qsizetype k = 0; k < paths.size(); ++k) {
        // Placed before its -i, the limit applies to that input alone.
        if (const auto end = statedEnd(paths[k]))
            args << "-t" << QString::asprintf("%.6f", *end);
        args << "-i" << paths[k];
        // Timestamps are settled first, while the file still has its own rate; then every input is
        // brought to the same rate and layout, which concat needs. Two files end in
        // "[in0][in1]concat=n=2:v=0:a=1[out]".
        graph += QStringLiteral("[%1:a:0]%2,aformat=sample_fmts=flt:channel_layouts=mono,aresample=%3[in%1];")
                     .arg(k)
                     .arg(placed)
                     .arg(rate);
        joined += QStringLiteral("[in%1]").arg(k);
    }
    graph += joined + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(paths.size());
    return readFloats(args + QStringList{"-filter_complex", graph, "-map", "[out]", "-f", "f32le", "-"});
}

// Tries every shift up to reach and keeps the one with the highest normalised correlation, so a
// difference in loudness does not matter. A positive result means out runs ahead: if it lost 5
// samples, out[i] matches ref[i+5] and the lag is 5.
Lag lagAt(const QVector<float>& out, const QVector<float>& ref, qsizetype at, qsizetype window, int reach)
{
    const qsizetype from = std::max<qsizetype>(at, 0);
    // Stopping reach samples before the end of ref keeps i + lag inside it at the largest shift;
    // the loop's start does the same for negative shifts.
    const qsizetype to = std::min<qsizetype>({at + window, out.size(), ref.size() - reach});
    // -2 lies below any real correlation, so a shift where either side is silent cannot beat a
    // measured one.
    QVector<double> score(2 * reach + 1, -2);
    for (int lag = -reach; lag <= reach; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (qsizetype i = std::max<qsizetype>(from, -lag); i < to; ++i) {
            const double x = out[i];
            const double y = ref[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            score[lag + reach] = xy / std::sqrt(xx * yy);
    }
    const auto best = std::max_element(score.begin(), score.end()) - score.begin();
    Lag result;
    // With nothing measured, the first entry wins and the lag reads -reach, so a correlation of 0
    // means the lag says nothing.
    result.correlation = std::max(0.0, score[best]);
    result.samples = double(best - reach);
    // A parabola through the best score and its neighbours gives the fraction of a sample: scores
    // 0.8, 1.0 and 0.9 move the peak by about 0.17 towards the later shift. At either edge one
    // neighbour is absent, so the whole number stands.
    if (best > 0 && best < score.size() - 1) {
        const double a = score[best - 1], b = score[best], c = score[best + 1];
        const double bend = a - 2 * b + c;
        if (bend < 0)
            result.samples += 0.5 * (a - c) / bend;
    }
    return result;
}

double worstWindowDb(const QVector<float>& out, const QVector<float>& ref, qsizetype from, qsizetype to, int rate,
                     double floor)
{
    // One millisecond per window, 44 samples at 44100 Hz, so a short dropout is not averaged away.
    // A remainder shorter than a window is not measured.
    const qsizetype window = std::max(rate / 1000, 1);
    double worst = 0;
    for (qsizetype at = std::max<qsizetype>(from, 0); at + window <= std::min({to, out.size(), ref.size()});
         at += window) {
        double a = 0, b = 0;
        for (qsizetype i = at; i < at + window; ++i) {
            a += double(out[i]) * out[i];
            b += double(ref[i]) * ref[i];
        }
        a = std::sqrt(a / window);
        b = std::sqrt(b / window);
        // Where the reference is nearly silent, a ratio would blow up tiny differences.
        if (b < floor)
            continue;
        // Half the reference level gives about -6 dB; complete silence counts as -120 instead of
        // minus infinity.
        const double db = a > 0 ? 20 * std::log10(a / b) : -120;
        // Magnitudes are compared but the sign is kept, so -8 replaces +5. The result stays 0 when
        // no window was measured.
        if (std::abs(db) > std::abs(worst))
            worst = db;
    }
    return worst;
}

Peaks peaks(const QString& path)
{
    QProcess probe;
    // Without an output file FFmpeg describes the input on standard error and exits with an error,
    // so the text is read and the exit code ignored.
    probe.start(TestMedia::ffmpegPath(), {"-hide_banner", "-i", path});
    probe.waitForFinished(60000);
    const QString info = QString::fromUtf8(probe.readAllStandardError());
    // The count has to match the file, because the samples below are decoded with their channels
    // interleaved. An unrecognised layout is taken as stereo.
    int channels = 2;
    const QRegularExpressionMatch layout
        = QRegularExpression(QStringLiteral("Audio: [^\\n]*?Hz, ([^,\\n]+)")).match(info);
    if (layout.hasMatch()) {
        const QString name = layout.captured(1).trimmed();
        if (name == QLatin1String("mono"))
            channels = 1;
        else if (name == QLatin1String("stereo"))
            channels = 2;
        else if (name.startsWith(QLatin1String("5.1")))
            channels = 6;
        else if (const auto n = QRegularExpression(QStringLiteral("^(\\d+) channels")).match(name); n.hasMatch())
            channels = n.captured(1).toInt();
    }
    const QVector<float> all = readFloats({"-v", "error", "-i", path, "-map", "0:a:0", "-f", "f32le", "-"});
    Peaks result;
    result.channelPeaks = QVector<double>(channels, 0.0);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const double v = std::abs(double(all[i]));
        double& peak = result.channelPeaks[i % channels];
        peak = std::max(peak, v);
        // Float samples can exceed 1.0, so those count too, once per channel value.
        if (v >= 1.0)
            ++result.atFullScale;
    }
    result.samples = all.size() / channels;
    return result;
}

} // namespace JoinChecks
