// The book's player on a busy machine, heard at the private sound server's
// output (TestSoundServer) and set against a plain player beside it (the
// control stream, SoundServerRecorder.h). `busy` busy processes per processor
// run beside it for the run's length and are ended with it.
//   dropouts: a tone of `seconds` played at `speed`; every silence of 20 ms
//             or more in the player's sound and in the control's, with the
//             sum and the longest.
//   dropouts-later: the same, with the busy processes started 3 s into
//             the playing (the machine becomes busy after the output was made).
//   dropouts-build: the same, with `busy` AAC encodes per processor started
//             3 s into the playing as a build starts its encoders (ffmpeg
//             children of this process, below the player).
//   next:     Next pressed 12 times, 1.5 s into each file (tones of 440 and
//             660 Hz in turn): how long after each press the next file's
//             tone is heard.
//   pause:    Play / Pause pressed 12 times in a tone of 437.37 Hz, each
//             pause held 0.5 s: how long after each press the sound is
//             silent, and the largest step where it stops and where it
//             plays on, against the tone's own.
//   crossings: three files of about a second (44,111 / 44,126 / 44,080
//             samples) cut from one 437.37 Hz tone, FLAC (or
//             TOLVANE_CROSSING_FORMAT), played through `seconds` times at
//             `speed`: every silence, and the steps at the crossings.
//   starts:   a book of one Opus file (or TOLVANE_START_FORMAT) of 2 s of a
//             437.37 Hz tone started `seconds` times at `speed`: its first
//             100 ms against the tone (loudest 2 ms, largest step), and the
//             length heard.
// A report, not a timed test. The recorder asks the server for 10 ms of
// latency (TOLVANE_RECORDER_LATENCY_MS: another): a server mixes ahead by the
// least latency its streams ask for, and the tests' recorder asks for 90.
//   build/bench/playback_under_load dropouts|dropouts-later|dropouts-build|next|pause|crossings|starts
//   [busy per processor] [seconds, or runs] [speed]
#include "../../tests/book/BookFixtures.h"
#include "SoundServerRecorder.h"
#include "TestMedia.h"
#include "TestSoundServer.h"
#include "ToneChecks.h"

#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"
#include "media/ProcessSupervision.h"
#include "platform/GstPlaybackEngine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = SoundServerRecorder::sampleRate;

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

// Busy processes that end with this one at the latest.
struct Load {
    std::vector<pid_t> children;
    explicit Load(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                alarm(900);
                for (unsigned long n = 0;; ++n)
                    asm volatile("" : : "r"(n));
            }
            if (pid > 0)
                children.push_back(pid);
        }
    }
    ~Load()
    {
        for (const pid_t pid : children)
            kill(pid, SIGKILL);
        for (const pid_t pid : children)
            waitpid(pid, nullptr, 0);
    }
};

// Encodes of `seconds` of sound each, as a build runs them: ffmpeg children
// of this process below the player, ended with this object.
struct Encoders {
    std::vector<std::unique_ptr<QProcess>> runs;
    Encoders(int count, double seconds)
    {
        for (int i = 0; i < count; ++i) {
            auto run = std::make_unique<QProcess>();
            ProcessSupervision::prepareChild(*run, ProcessSupervision::ChildPriority::belowPlayback);
            run->start(TestMedia::ffmpegPath(),
                       {"-v", "error", "-y", "-f", "lavfi", "-i",
                        QStringLiteral("anoisesrc=sample_rate=44100:duration=%1").arg(seconds), "-c:a", "aac",
                        "-b:a", "128k", "-f", "null", "-"});
            runs.push_back(std::move(run));
        }
    }
    ~Encoders()
    {
        for (const auto& run : runs) {
            run->kill();
            run->waitForFinished(5000);
        }
    }
};

double loadAverage()
{
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0;
        std::fclose(f);
    }
    return one;
}

void printSilences(const char* what, const QVector<float>& samples)
{
    const QVector<SoundAnalysis::Run> runs = SoundAnalysis::quietRuns(samples, 0.01f, rate / 50);
    qsizetype sum = 0, longest = 0;
    for (const SoundAnalysis::Run& run : runs) {
        sum += run.length;
        longest = std::max(longest, run.length);
    }
    const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, 0.01f);
    std::printf("%-8s heard %.2f s, %lld silences over 20 ms, %.0f ms lost, longest %.0f ms", what,
                sound.at < 0 ? 0.0 : double(sound.length) / rate, static_cast<long long>(runs.size()),
                double(sum) * 1000 / rate, double(longest) * 1000 / rate);
    // Where each silence began, in seconds from the first sound.
    for (const SoundAnalysis::Run& run : runs)
        std::printf("%s%.2f s", &run == runs.begin() ? "; at " : ", ", double(run.at - std::max<qsizetype>(sound.at, 0)) / rate);
    std::printf("\n");
}

// A mono tone of `frequency` at 44.1 kHz, `seconds` long, written to `file`.
void makeTone(const QString& file, double frequency, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(TestMedia::ffmpegPath(),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(seconds), "-ac",
                  "1", file});
    ffmpeg.waitForFinished(30000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("dropouts");
    const int busy = argc > 2 ? std::atoi(argv[2]) : 0;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 60;
    const float speed = argc > 4 ? float(std::atof(argv[4])) : 1.0f;
    if (!TestSoundServer::ensure() || !GstPlaybackEngine::available()) {
        std::fprintf(stderr, "no private sound server or no GStreamer\n");
        return 1;
    }
    QTemporaryDir dir;
    // A recorder that asks for little latency hands on what the output
    // played soon after, so a press is placed in the recording closely.
    const int recorderLatencyMs = qEnvironmentVariableIntValue("TOLVANE_RECORDER_LATENCY_MS");
    SoundServerRecorder recorder(recorderLatencyMs > 0 ? recorderLatencyMs : 10);
    ControlStream control;
    if (!recorder.start() || !control.start())
        return 1;
    waitUntil([&] { return recorder.size() > rate / 2 && control.size() > rate / 2; }, 20000);
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    BookmarksStore bookmarks;
    bookmarks.setAutoSortProvider([] { return true; });
    PlayerStore player(&bookmarks, &settings, makeDefaultPlaybackEngineFactory());

    if (mode.startsWith(QStringLiteral("dropouts"))) {
        const double length = seconds * speed;
        const QString file = dir.filePath(QStringLiteral("tone.wav"));
        TestMedia::makeTone(file, length, rate, 1);
        const Bookmark book = chapter(QStringLiteral("Tone"), {track(file, length)});
        bookmarks.setBookmarks({book});
        player.setPlaybackRate(speed);
        // With "later" the machine becomes busy 3 s into the playing, after
        // the sound output was made; with "build" a build's encoders start then.
        const bool later = mode == QStringLiteral("dropouts-later");
        const bool build = mode == QStringLiteral("dropouts-build");
        std::optional<Load> load;
        std::optional<Encoders> encoders;
        if (!later && !build)
            load.emplace(busy * QThread::idealThreadCount());
        waitUntil([] { return false; }, busy > 0 && !later && !build ? 3000 : 0);
        const qsizetype mark = recorder.size(), controlMark = control.size();
        player.playBookmark(book.id);
        if (later || build) {
            waitUntil([] { return false; }, 3000);
            if (build)
                encoders.emplace(busy * QThread::idealThreadCount(), seconds);
            else
                load.emplace(busy * QThread::idealThreadCount());
        }
        waitUntil([&] { return !player.playingState().item; }, int(seconds * 1000) + 30000);
        waitUntil([] { return false; }, 300);
        std::printf("%d busy per processor, load %.1f, %.0f s at %.1fx\n", busy, loadAverage(), seconds, speed);
        printSilences("player", recorder.from(mark));
        printSilences("control", control.from(controlMark));
        return 0;
    }

    // The sample being recorded at a press made now, from `mark` on: the
    // recorder hands on its sound a moment after the output played it.
    const auto pressedAtNow = [&](qsizetype mark) {
        QElapsedTimer since;
        since.start();
        const qsizetype before = recorder.size();
        while (recorder.size() == before)
            QThread::usleep(200);
        return recorder.size() - mark - qsizetype(since.nsecsElapsed() * 1e-9 * rate);
    };

    // `book` to be played at `speed`, with the busy processes running for 3 s
    // already; they end with what is returned.
    const auto loaded = [&](const Bookmark& book) {
        bookmarks.setBookmarks({book});
        player.setPlaybackRate(speed);
        auto load = std::make_unique<Load>(busy * QThread::idealThreadCount());
        waitUntil([] { return false; }, busy > 0 ? 3000 : 0);
        return load;
    };

    // `book` played through `runs` times from its start beside the busy
    // processes, after a line telling what plays (`what`): `judge` is given
    // what was recorded of each playing from the press on, where in it the
    // sound was heard, and whether the control stream was cut meanwhile, and
    // prints and tells whether the playing was clean. How many were.
    using Judge = std::function<bool(int run, const QVector<float>& samples, const SoundAnalysis::Run& sound)>;
    const auto playRuns = [&](const Bookmark& book, int runs, const QString& what, const Judge& judge) {
        const auto load = loaded(book);
        std::printf("%d busy per processor, load %.1f, %s at %.2fx\n", busy, loadAverage(), qPrintable(what), speed);
        int clean = 0;
        for (int run = 0; run < runs; ++run) {
            const qsizetype mark = recorder.size(), controlMark = control.size();
            player.playBookmark(book.id);
            waitUntil([&] { return !player.playingState().item; }, 30000);
            waitUntil([] { return false; }, 300);
            const QVector<float> samples = recorder.from(mark);
            const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, 0.01f);
            if (sound.at < 0) {
                std::printf("run %d: nothing heard\n", run + 1);
                continue;
            }
            clean += judge(run, samples, sound) ? 1 : 0;
            std::printf("%s\n", control.droppedSince(controlMark) ? " (the control stream was cut too)" : "");
            std::fflush(stdout);
        }
        return clean;
    };

    if (mode == QStringLiteral("pause")) {
        const int presses = 12;
        const double length = (1.4 * presses + 4) * speed;
        const QString file = dir.filePath(QStringLiteral("tone.wav"));
        makeTone(file, 437.37, length);
        const Bookmark book = chapter(QStringLiteral("Tone"), {track(file, length)});
        const auto load = loaded(book);
        const qsizetype mark = recorder.size();
        player.playBookmark(book.id);
        std::vector<qsizetype> pausedAt, resumedAt;
        for (int i = 0; i < presses; ++i) {
            waitUntil([] { return false; }, 700 + 97 * (i % 5));
            player.togglePlayPause();
            pausedAt.push_back(pressedAtNow(mark));
            waitUntil([] { return false; }, 500);
            player.togglePlayPause();
            resumedAt.push_back(pressedAtNow(mark));
        }
        waitUntil([] { return false; }, 600);
        player.stop();
        waitUntil([] { return false; }, 300);
        const QVector<float> samples = recorder.from(mark);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, 0.01f);
        const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 10, sound.at + rate / 2).size;
        std::printf("%d busy per processor, load %.1f, Pause at %.1fx\n", busy, loadAverage(), speed);
        std::vector<double> latencies;
        float worstStop = 0, worstStart = 0;
        for (int i = 0; i < presses; ++i) {
            // Silent from where no millisecond after the press peaks over a
            // hundredth of full scale for 50 ms.
            qsizetype silent = -1;
            const qsizetype window = rate / 1000;
            for (qsizetype at = std::max<qsizetype>(0, pausedAt[i]); at + 50 * window < samples.size();
                 at += window / 4) {
                bool quiet = true;
                for (qsizetype k = at; k < at + 50 * window && quiet; ++k)
                    quiet = std::abs(samples[k]) < 0.01f;
                if (quiet) {
                    silent = at;
                    break;
                }
            }
            latencies.push_back(silent < 0 ? -1 : double(silent - pausedAt[i]) / rate);
            if (silent >= 0)
                worstStop = std::max(worstStop,
                                     SoundAnalysis::largestStep(samples, silent - rate / 50, silent + rate / 100).size);
            // Where the sound comes back after the pause.
            const SoundAnalysis::Run back = SoundAnalysis::heard(samples.mid(resumedAt[i], rate), 0.01f);
            if (back.at >= 0) {
                const qsizetype at = resumedAt[i] + back.at;
                worstStart =
                    std::max(worstStart, SoundAnalysis::largestStep(samples, at - rate / 100, at + rate / 20).size);
            }
            std::printf(" %.0f", latencies.back() * 1000);
        }
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        std::printf(" ms to silence; median %.0f ms, longest %.0f ms; largest step where it stops %.1fx, where it "
                    "plays on %.1fx the tone's own\n",
                    sorted[sorted.size() / 2] * 1000, sorted.back() * 1000, worstStop / std::max(own, 1e-9f),
                    worstStart / std::max(own, 1e-9f));
        return 0;
    }

    if (mode == QStringLiteral("crossings")) {
        // Three short files cut from one tone of 437.37 Hz (44,111 / 44,126 /
        // 44,080 samples, ending off a zero crossing), played through `runs`
        // times: the longest silence inside the sound and the largest step
        // within 40 ms of each crossing, against the tone's own.
        const int runs = std::max(1, int(seconds));
        const QString suffix = qEnvironmentVariable("TOLVANE_CROSSING_FORMAT", QStringLiteral("flac"));
        const qint64 cuts[] = {0, 44111, 88237, 132317};
        QList<Track> tracks;
        for (int i = 0; i < 3; ++i) {
            const QString file = dir.filePath(QStringLiteral("short%1.%2").arg(i + 1).arg(suffix));
            QProcess ffmpeg;
            ffmpeg.start(TestMedia::ffmpegPath(),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=437.37:sample_rate=44100:duration=4",
                          "-af", QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB").arg(cuts[i]).arg(cuts[i + 1]),
                          "-ac", "1", file});
            ffmpeg.waitForFinished(30000);
            tracks << track(file, double(cuts[i + 1] - cuts[i]) / rate);
        }
        const Bookmark book = chapter(QStringLiteral("Short"), tracks);
        const int clean = playRuns(book, runs, QStringLiteral("three short %1 files").arg(suffix),
                                   [&](int run, const QVector<float>& samples, const SoundAnalysis::Run& sound) {
            const double longest = double(SoundAnalysis::longestQuiet(samples, 0.01f)) * 1000 / rate;
            const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 10, sound.at + rate / 2).size;
            std::printf("run %d: heard %.3f s of %.3f s, longest silence %.1f ms", run + 1,
                        double(sound.length) / rate, double(cuts[3]) / rate / speed, longest);
            for (const SoundAnalysis::Run& gap : SoundAnalysis::quietRuns(samples, 0.01f, rate / 1000))
                std::printf(" [%.1f ms at %.3f s]", double(gap.length) * 1000 / rate, double(gap.at - sound.at) / rate);
            float worst = 0;
            for (int k = 1; k < 3; ++k) {
                const qsizetype crossing = sound.at + qsizetype(double(cuts[k]) / speed);
                const float step = SoundAnalysis::largestStep(samples, crossing - rate / 25, crossing + rate / 25).size;
                worst = std::max(worst, step);
                std::printf(", step at crossing %d %.2fx", k, step / std::max(own, 1e-9f));
            }
            return longest <= 5 && worst <= 2 * own;
        });
        std::printf("%d of %d runs without a silence over 5 ms or a step over twice the tone's own\n", clean, runs);
        return 0;
    }

    if (mode == QStringLiteral("starts")) {
        // A book of one file (TOLVANE_START_FORMAT, Opus by default: 48 kHz
        // stereo) of 2 s of a 437.37 Hz tone, started `runs` times at
        // `speed` and played through: the loudest 2 ms of its first 100 ms
        // against the tone's level, the largest step there against the
        // tone's own, and the length heard against 2 s at that speed.
        const int runs = std::max(1, int(seconds));
        const QString suffix = qEnvironmentVariable("TOLVANE_START_FORMAT", QStringLiteral("opus"));
        const QString file = dir.filePath(QStringLiteral("start.%1").arg(suffix));
        // Cut from the middle of a continuous tone: the file starts off a zero crossing.
        QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=437.37:sample_rate=48000:duration=4",
                            "-af", "atrim=start_sample=55555:end_sample=151555,asetpts=N/SR/TB"};
        if (suffix == QStringLiteral("opus"))
            args << QStringList {"-ac", "2", "-c:a", "libopus"};
        else
            args << QStringList {"-ar", "44100", "-ac", "1"};
        QProcess ffmpeg;
        ffmpeg.start(TestMedia::ffmpegPath(), args << file);
        ffmpeg.waitForFinished(30000);
        const Bookmark book = chapter(QStringLiteral("Start"), {track(file, 2.0)});
        const int clean = playRuns(book, runs, QStringLiteral("a %1 book started").arg(suffix),
                                   [&](int run, const QVector<float>& samples, const SoundAnalysis::Run& sound) {
            const qsizetype steady = sound.at + rate / 4;
            float level = 0;
            for (qsizetype i = steady; i < steady + rate / 10; ++i)
                level = std::max(level, std::abs(samples[i]));
            const float own = SoundAnalysis::largestStep(samples, steady, steady + rate / 10).size;
            const qsizetype window = rate / 500, from = std::max<qsizetype>(0, sound.at - window);
            float loudest = 0;
            qsizetype loudestAt = 0;
            for (qsizetype at = from; at + window <= from + rate / 10; at += window) {
                float peak = 0;
                for (qsizetype i = at; i < at + window; ++i)
                    peak = std::max(peak, std::abs(samples[i]));
                if (peak > loudest) {
                    loudest = peak;
                    loudestAt = at - sound.at;
                }
            }
            const SoundAnalysis::Step step = SoundAnalysis::largestStep(samples, from, from + rate / 10);
            const double heard = double(sound.length) / rate, expected = 2.0 / speed;
            std::printf("run %d: loudest of the first 100 ms %.3f (%+.1f dB on the tone's %.3f) %.1f ms in, "
                        "largest step %.2fx the tone's own %.1f ms in, heard %.3f s of %.3f s",
                        run + 1, loudest, 20 * std::log10(std::max(loudest, 1e-9f) / std::max(level, 1e-9f)), level,
                        double(loudestAt) * 1000 / rate, step.size / std::max(own, 1e-9f),
                        double(step.at - sound.at) * 1000 / rate, heard, expected);
            return loudest <= level * 1.06f && step.size <= 2 * own && std::abs(heard - expected) <= 0.02;
        });
        std::printf("%d of %d starts faded in, never louder than the tone, at the speed set\n", clean, runs);
        return 0;
    }

    // Next pressed in files of two tones in turn.
    const double length = 6;
    const int presses = 12;
    QList<Track> tracks;
    for (int i = 0; i <= presses; ++i) {
        const QString file = dir.filePath(QStringLiteral("t%1.wav").arg(i));
        makeTone(file, i % 2 ? 660 : 440, length);
        tracks << track(file, length);
    }
    const Bookmark book = chapter(QStringLiteral("Tones"), tracks);
    const auto load = loaded(book);
    const qsizetype mark = recorder.size();
    player.playBookmark(book.id);
    std::vector<qsizetype> pressedAt;
    for (int i = 0; i < presses; ++i) {
        waitUntil(
            [&] { return player.playingState().isPlaying && player.player() && player.player()->currentTime() >= 1.5; },
            20000);
        player.nextTrack();
        pressedAt.push_back(pressedAtNow(mark));
        waitUntil([&] { return player.currentTrackID() == tracks[i + 1].id(); }, 20000);
    }
    waitUntil(
        [&] { return player.playingState().isPlaying && player.player() && player.player()->currentTime() >= 1.0; },
        20000);
    waitUntil([] { return false; }, 300);
    player.stop();
    const QVector<float> samples = recorder.from(mark);
    std::printf("%d busy per processor, load %.1f, Next at %.1fx\n", busy, loadAverage(), speed);
    std::vector<double> latencies;
    for (int i = 0; i < presses; ++i) {
        const double frequency = (i + 1) % 2 ? 660 : 440, before = i % 2 ? 660 : 440;
        const double steady = ToneChecks::tonePower(samples, rate, pressedAt[i] + rate, rate / 100, frequency);
        double heardAfter = -1;
        for (qsizetype at = pressedAt[i]; at < pressedAt[i] + rate; at += rate / 2000) {
            const double power = ToneChecks::tonePower(samples, rate, at, rate / 100, frequency);
            if (power >= 0.25 * steady && power > ToneChecks::tonePower(samples, rate, at, rate / 100, before)) {
                heardAfter = double(at - pressedAt[i]) / rate;
                break;
            }
        }
        latencies.push_back(heardAfter);
        std::printf(" %.0f", heardAfter * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf(" ms; median %.0f ms, longest %.0f ms\n", latencies[latencies.size() / 2] * 1000,
                latencies.back() * 1000);
    return 0;
}
