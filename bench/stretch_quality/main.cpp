// How clean the player's stretching sounds beside the stretchers a listener
// could compare it with, on the same inputs (44.1 kHz, 16-bit): GStreamer's
// scaletempo, ffmpeg's atempo and SoundTouch (its soundstretch program). For
// each speed it prints, per stretcher:
// - tone: THD+N of a steady 437.37 Hz tone (all that is not the tone, in dB
//   under the whole; the splices' phase wobble shows as sidebands);
// - two tones: the same for 220 Hz + 3000 Hz;
// - chirp: the same for a sweep of 200 Hz to 2 kHz, block by block around
//   each block's own frequency;
// - antiphase: the deepest dip of the left channel's level (5 ms windows)
//   under its median, for stereo whose channels are in antiphase, and the
//   correlation of the two channels (-1: still in antiphase).
// The last column ("ideal") measures the sound a perfect stretching would
// make (the input synthesized at the stretched length, its pitch kept): the
// floor each measure leaves, so a stretcher is judged by what it adds.
// Run: build/bench/stretch_quality [work folder]. Needs gst-launch's
// scaletempo (gstreamer1.0-plugins-good), ffmpeg and soundstretch.

#include "platform/TempoStretch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr double inputSeconds = 12;

struct Sound {
    int channels = 1;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

// The input, or with `speed` the sound a perfect stretching would make of it
// (the same sound at that speed, its pitch kept): what the measures give for
// it shows what they leave to the stretchers.
Sound makeInput(const std::string& kind, double speed = 1.0)
{
    Sound s;
    const auto frames = static_cast<std::size_t>(inputSeconds / speed * rate);
    s.channels = kind == "antiphase" ? 2 : 1;
    s.samples.resize(frames * static_cast<std::size_t>(s.channels));
    const double pi = std::numbers::pi;
    for (std::size_t i = 0; i < frames; ++i) {
        // The time of the input played at output frame i, and the frequency
        // of a sweep kept at that time.
        const double t = double(i) / rate * speed;
        double v = 0;
        if (kind == "tone" || kind == "antiphase")
            v = 0.5 * std::sin(2 * pi * 437.37 * t / speed);
        else if (kind == "two tones")
            v = 0.25 * std::sin(2 * pi * 220 * t / speed) + 0.25 * std::sin(2 * pi * 3000 * t / speed);
        else // chirp: 200 Hz to 2 kHz, linear
            v = 0.5 * std::sin(2 * pi * (200 * t + 0.5 * (1800 / inputSeconds) * t * t) / speed);
        // As 16-bit samples, the same for every stretcher.
        const float q = float(std::lround(v * 32767)) / 32768.0f;
        if (s.channels == 2) {
            s.samples[2 * i] = q;
            s.samples[2 * i + 1] = -q;
        } else {
            s.samples[i] = q;
        }
    }
    return s;
}

bool writeWav(const QString& path, const Sound& s)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const auto put32 = [&](quint32 v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](quint16 v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<quint32>(s.samples.size() * 2);
    f.write("RIFF", 4);
    put32(36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<quint16>(s.channels));
    put32(rate);
    put32(static_cast<quint32>(rate * s.channels * 2));
    put16(static_cast<quint16>(s.channels * 2));
    put16(16);
    f.write("data", 4);
    put32(bytes);
    for (float v : s.samples)
        put16(static_cast<quint16>(static_cast<qint16>(std::lround(v * 32768.0f))));
    return true;
}

// Interleaved 32-bit floats of this machine as a sound of `channels`.
Sound fromFloats(const QByteArray& bytes, int channels)
{
    Sound s;
    s.channels = channels;
    s.samples.resize(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(s.samples.data(), bytes.constData(), s.samples.size() * sizeof(float));
    return s;
}

// Any audio file, read back as floats through ffmpeg.
std::optional<Sound> readBack(const QString& path, int channels)
{
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "f32le", "-ac", QString::number(channels),
                                        "-ar", QString::number(rate), "-"});
    if (!ff.waitForFinished(120000) || ff.exitCode() != 0)
        return std::nullopt;
    return fromFloats(ff.readAllStandardOutput(), channels);
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::optional<Sound> stretchOwn(const Sound& in, double speed)
{
    TempoStretch stretch;
    stretch.configure(rate, in.channels);
    stretch.setSpeed(speed);
    Sound out;
    out.channels = in.channels;
    std::vector<TempoStretch::Reached> reached;
    const std::size_t piece = 1024;
    for (std::size_t at = 0; at < in.frames(); at += piece) {
        const std::size_t n = std::min(piece, in.frames() - at);
        stretch.push(in.samples.data() + at * static_cast<std::size_t>(in.channels), n, out.samples, reached);
    }
    stretch.finish(out.samples, reached);
    return out;
}

std::optional<Sound> stretchScaletempo(const QString& wav, const QString& dir, double speed, int channels)
{
    const QString raw = dir + QStringLiteral("/scaletempo.raw");
    const QByteArray description = QStringLiteral("filesrc location=\"%1\" ! wavparse ! audioconvert ! scaletempo ! "
                                                  "audioconvert ! audio/x-raw,format=F32LE,channels=%3 ! "
                                                  "filesink location=\"%2\"")
                                       .arg(wav, raw)
                                       .arg(channels)
                                       .toUtf8();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.constData(), &error);
    if (!pipeline) {
        if (error)
            g_error_free(error);
        return std::nullopt;
    }
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    gst_element_seek(pipeline, speed, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                     GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1);
    gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ok)
        return std::nullopt;
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromFloats(f.readAll(), channels);
}

std::optional<Sound> stretchAtempo(const QString& wav, const QString& dir, double speed, int channels)
{
    const QString out = dir + QStringLiteral("/atempo.wav");
    if (!run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", wav, "-af", QStringLiteral("atempo=%1").arg(speed),
                                        "-c:a", "pcm_f32le", out}))
        return std::nullopt;
    return readBack(out, channels);
}

std::optional<Sound> stretchSoundstretch(const QString& wav, const QString& dir, double speed, int channels)
{
    const QString out = dir + QStringLiteral("/soundstretch.wav");
    if (!run(QStringLiteral("soundstretch"), {wav, out, QStringLiteral("-tempo=%1").arg((speed - 1) * 100, 0, 'f', 4)}))
        return std::nullopt;
    return readBack(out, channels);
}

void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / double(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wn(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wn *= w;
            }
        }
    }
}

// One channel of `s`, from a quarter second in to a quarter second before its end.
std::vector<double> middle(const Sound& s, int channel)
{
    std::vector<double> out;
    const std::size_t skip = rate / 4;
    if (s.frames() <= 2 * skip)
        return out;
    for (std::size_t i = skip; i < s.frames() - skip; ++i)
        out.push_back(s.samples[i * static_cast<std::size_t>(s.channels) + static_cast<std::size_t>(channel)]);
    return out;
}

// All that lies outside the bins `keep` gives (of a block's spectrum, its
// size and its peak bin), in dB under the whole, over Blackman-Harris
// windowed blocks of `size`.
double outsideDb(const std::vector<double>& x, std::size_t size,
                 const std::function<bool(std::size_t bin, std::size_t peak)>& keep)
{
    double all = 0, outside = 0;
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i) {
        const double p = 2 * std::numbers::pi * double(i) / double(size - 1);
        window[i] = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
    }
    for (std::size_t at = 0; at + size <= x.size(); at += size / 2) {
        std::vector<std::complex<double>> a(size);
        for (std::size_t i = 0; i < size; ++i)
            a[i] = x[at + i] * window[i];
        fft(a);
        std::size_t peak = 1;
        for (std::size_t k = 1; k < size / 2; ++k)
            if (std::norm(a[k]) > std::norm(a[peak]))
                peak = k;
        for (std::size_t k = 1; k < size / 2; ++k) {
            const double e = std::norm(a[k]);
            all += e;
            if (!keep(k, peak))
                outside += e;
        }
    }
    return all > 0 ? 10 * std::log10(std::max(outside, 1e-30) / all) : 0;
}

std::string measure(const std::string& kind, const std::optional<Sound>& out)
{
    if (!out || out->frames() < rate)
        return "-";
    char text[64];
    const auto near = [](double frequency, std::size_t size, std::size_t bins) {
        const double at = frequency * double(size) / rate;
        return [at, bins](std::size_t k, std::size_t) { return std::abs(double(k) - at) <= double(bins); };
    };
    if (kind == "tone") {
        const std::size_t size = 32768;
        std::snprintf(text, sizeof text, "%.1f dB", outsideDb(middle(*out, 0), size, near(437.37, size, 6)));
    } else if (kind == "two tones") {
        const std::size_t size = 32768;
        const auto low = near(220, size, 6), high = near(3000, size, 6);
        std::snprintf(text, sizeof text, "%.1f dB",
                      outsideDb(middle(*out, 0), size, [&](std::size_t k, std::size_t p) { return low(k, p) || high(k, p); }));
    } else if (kind == "chirp") {
        std::snprintf(text, sizeof text, "%.1f dB",
                      outsideDb(middle(*out, 0), 4096, [](std::size_t k, std::size_t peak) {
                          return std::abs(double(k) - double(peak)) <= 9;
                      }));
    } else {
        const std::vector<double> left = middle(*out, 0), right = middle(*out, 1);
        const std::size_t window = rate / 200, hop = rate / 1000;
        std::vector<double> levels;
        for (std::size_t at = 0; at + window <= left.size(); at += hop) {
            double e = 0;
            for (std::size_t i = at; i < at + window; ++i)
                e += left[i] * left[i];
            levels.push_back(std::sqrt(e / double(window)));
        }
        double lr = 0, ll = 0, rr = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            lr += left[i] * right[i];
            ll += left[i] * left[i];
            rr += right[i] * right[i];
        }
        if (levels.empty())
            return "-";
        std::vector<double> sorted = levels;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double lowest = *std::min_element(levels.begin(), levels.end());
        std::snprintf(text, sizeof text, "%.1f dB, r %.3f", 20 * std::log10(std::max(lowest, 1e-9) / median),
                      lr / std::sqrt(std::max(ll * rr, 1e-30)));
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    QTemporaryDir temporary;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(dir);
    std::printf("%-10s %5s  %-18s %-18s %-18s %-18s %-18s\n", "input", "speed", "player", "scaletempo", "atempo",
                "soundstretch", "ideal");
    for (const std::string kind : {"tone", "two tones", "chirp", "antiphase"}) {
        const Sound input = makeInput(kind);
        const QString wav = dir + QStringLiteral("/input.wav");
        if (!writeWav(wav, input))
            return 1;
        for (const double speed : {0.75, 1.0, 1.25, 1.5, 2.0, 3.0}) {
            std::printf("%-10s %5.2f  %-18s %-18s %-18s %-18s %-18s\n", kind.c_str(), speed,
                        measure(kind, stretchOwn(input, speed)).c_str(),
                        measure(kind, stretchScaletempo(wav, dir, speed, input.channels)).c_str(),
                        measure(kind, stretchAtempo(wav, dir, speed, input.channels)).c_str(),
                        measure(kind, stretchSoundstretch(wav, dir, speed, input.channels)).c_str(),
                        measure(kind, makeInput(kind, speed)).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
