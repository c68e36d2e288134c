// What the sound server hears when the speed changes while a file plays: the
// application's playback engine plays a 440 Hz tone to a private sound server
// (one null output, see TestSoundServer), the speed goes from 1x to 2x at
// 0.8 s, and the output's monitor is recorded. Reported per file kind: the
// longest silence between the first and the last sound (median and range over
// the rounds) and the pitch after the change; a row without a speed change
// shows what the server drops by itself on this machine at this load.
// The monitor is recorded from the first round to the last, asking the server
// for `latency` (default 90 ms, what the server gives the player alone): a
// null output that nothing asks for less runs at a 2 s latency, and a stream
// started or resumed then waits up to that long, far more than a sound card
// makes it wait. A change made in place leaves no gap; one made through a
// flushing seek would leave one as long as the server's latency. A report,
// not a timed test.
//   build/bench/speed_change_gap [rounds] [latency in ms]
#include "SoundServerRecorder.h"
#include "TestMedia.h"
#include "TestSoundServer.h"

#include "platform/GstPlaybackEngine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int sampleRate = 44100;
constexpr double changeAt = 0.8;

bool waitUntil(const std::function<bool()>& condition, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Zero crossings over a window of `count` samples from `from`, as a frequency.
double crossingFrequency(const QVector<float>& s, qsizetype from, qsizetype count)
{
    int crossings = 0;
    for (qsizetype i = std::max<qsizetype>(from, 1); i < from + count && i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    return crossings / 2.0 / (double(count) / sampleRate);
}

struct Result {
    bool ok = false;
    double silence = 0;    // longest run below 1% of full scale, seconds
    double heard = 0;      // first to last sound, seconds
    double pitchAfter = 0; // Hz, in the middle of what follows the change
};

Result playOnce(SoundServerRecorder& recorder, const QString& file, bool change)
{
    Result r;
    const qsizetype mark = recorder.size();
    GstPlaybackEngineFactory factory;
    auto engine = factory.makeEngine(factory.makeAsset(QUrl::fromLocalFile(file)), std::nullopt);
    bool ended = false;
    QObject::connect(engine.get(), &PlaybackEngine::playedToEnd, [&] { ended = true; });
    if (!waitUntil([&] { return engine->status() != PlaybackEngine::Status::unknown; }, 10000) ||
        engine->status() != PlaybackEngine::Status::readyToPlay)
        return r;
    engine->setRate(1.0f);
    if (change && !waitUntil([&] { return engine->currentTime() >= changeAt; }, 10000))
        return r;
    if (change)
        engine->setRate(2.0f);
    if (!waitUntil([&] { return ended; }, 15000))
        return r;
    wait(400);
    const QVector<float> s = recorder.from(mark);
    const SoundAnalysis::Run sound = SoundAnalysis::heard(s, 0.01f);
    const qsizetype first = sound.at, last = sound.at + sound.length - 1;
    r.silence = double(SoundAnalysis::longestQuiet(s, 0.01f)) / sampleRate;
    r.heard = double(last - first) / sampleRate;
    // The part after the change lasts (3 - 0.8) / 2 s and ends at `last`.
    const qsizetype window = 8192;
    r.pitchAfter = crossingFrequency(s, last - qsizetype(0.55 * sampleRate) - window / 2, window);
    r.ok = first >= 0 && last > first;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int latencyMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 90;
    if (!TestSoundServer::ensure()) {
        std::fprintf(stderr, "no private sound server (is pulseaudio installed?)\n");
        return 1;
    }
    if (!GstPlaybackEngine::available()) {
        std::fprintf(stderr, "GStreamer's playbin is missing\n");
        return 1;
    }
    SoundServerRecorder recorder(latencyMs);
    if (!recorder.start())
        return 1;
    // Until the null output has left its idle latency for the recorder's.
    wait(3000);
    QTemporaryDir dir;
    struct Row {
        const char* name;
        const char* file;
        bool change;
    };
    const Row rows[] = {{"wav, no change", "tone.wav", false},
                        {"wav, 1x to 2x", "tone.wav", true},
                        {"m4a, 1x to 2x", "tone.m4a", true},
                        {"mp3, 1x to 2x", "tone.mp3", true}};
    std::printf("longest silence at the sound server, recorded at %d ms latency\n", latencyMs);
    std::printf("%-16s %8s %8s %8s %13s %12s\n", "", "median", "min", "max", "heard (last)", "pitch after");
    for (const Row& row : rows) {
        const QString file = dir.filePath(QString::fromLatin1(row.file));
        if (!QFile::exists(file) && !TestMedia::makeTone(file, 3.0, sampleRate, 1)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", row.file);
            return 1;
        }
        std::vector<double> gaps;
        Result last;
        for (int i = 0; i < rounds; ++i) {
            const Result r = playOnce(recorder, file, row.change);
            if (!r.ok) {
                std::fprintf(stderr, "%s: a round did not play through\n", row.name);
                continue;
            }
            gaps.push_back(r.silence * 1000);
            last = r;
        }
        if (gaps.empty())
            continue;
        std::sort(gaps.begin(), gaps.end());
        std::printf("%-16s %6.1fms %6.1fms %6.1fms %11.3fs %10.0fHz\n", row.name, gaps[gaps.size() / 2], gaps.front(),
                    gaps.back(), last.heard, last.pitchAfter);
    }
    return 0;
}
