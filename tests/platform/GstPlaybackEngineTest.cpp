#include "LeapingClock.h"
#include "ProcessBounds.h"
#include "SoundServerRecorder.h"
#include "TestMedia.h"
#include "TestSoundServer.h"
#include "ToneChecks.h"

#include "platform/GstPlaybackEngine.h"

#include <QAudioDevice>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

// The engine heard through its capture seam: what it plays, as mono samples
// at a known rate, in real time. Every case plays a 440 Hz tone made by
// ffmpeg; the speed must change the length of what is heard, never its pitch.

namespace {

constexpr int captureRate = 44100;
constexpr double toneHz = 440.0;

// What one engine played, gathered on GStreamer's thread.
struct Heard {
    std::mutex lock;
    QVector<float> samples;

    GstPlaybackOutput output()
    {
        GstPlaybackOutput out;
        out.captureRate = captureRate;
        out.capture = [this](const float* data, int count) {
            const std::lock_guard<std::mutex> hold(lock);
            samples.append(QVector<float>(data, data + count));
        };
        return out;
    }
    QVector<float> copy()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return samples;
    }
    double seconds()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return double(samples.size()) / captureRate;
    }
};

// The frequency with the most power in `count` samples from `from`: a coarse
// scan, then a fine one around its best.
double dominantFrequency(const QVector<float>& samples, qsizetype from, qsizetype count)
{
    const auto best = [&](double low, double high, double step) {
        double bestFrequency = low, bestPower = -1;
        for (double f = low; f <= high; f += step) {
            const double power = ToneChecks::tonePower(samples, captureRate, from, count, f);
            if (power > bestPower) {
                bestPower = power;
                bestFrequency = f;
            }
        }
        return bestFrequency;
    };
    const double coarse = best(100, 2000, 5);
    return best(coarse - 5, coarse + 5, 0.25);
}

// The dominant frequency of a window in the middle of what was heard.
double heardFrequency(const QVector<float>& samples, double fromSeconds, double toSeconds)
{
    const qsizetype window = 8192;
    const qsizetype middle = qsizetype((fromSeconds + toSeconds) / 2 * captureRate);
    return dominantFrequency(samples, middle - window / 2, window);
}

// The longest run of silence (samples below a hundredth of full scale)
// between the first and the last sound, in seconds.
double longestSilence(const QVector<float>& samples)
{
    return double(SoundAnalysis::longestQuiet(samples, 0.01f)) / captureRate;
}

struct Player {
    std::unique_ptr<Heard> heard = std::make_unique<Heard>();
    std::unique_ptr<GstPlaybackEngineFactory> factory;
    std::unique_ptr<PlaybackEngine> engine;
    std::unique_ptr<QSignalSpy> ended;

    Player(const QString& file, std::optional<double> end, std::function<GstClock*()> clock = {})
    {
        GstPlaybackOutput output = heard->output();
        output.clock = std::move(clock);
        factory = std::make_unique<GstPlaybackEngineFactory>(output);
        engine = factory->makeEngine(factory->makeAsset(QUrl::fromLocalFile(file)), end);
        ended = std::make_unique<QSignalSpy>(engine.get(), &PlaybackEngine::playedToEnd);
    }
};

bool waitUntil(const std::function<bool()>& condition, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool allReady(const std::vector<std::unique_ptr<Player>>& players)
{
    return waitUntil(
        [&] {
            for (const auto& p : players)
                if (p->engine->status() != PlaybackEngine::Status::readyToPlay)
                    return false;
            return true;
        },
        20000);
}

class GstPlaybackEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GstPlaybackEngine::available())
            GTEST_SKIP() << "GStreamer's playbin is not installed";
        ASSERT_TRUE(dir.isValid());
    }
    QString tone(const QString& name, double seconds)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestMedia::makeTone(path, seconds, 44100, 1)) << name.toStdString();
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

// Every speed plays the whole tone at its own pitch, in length / speed. The
// rows play side by side, so the table costs the time of its slowest row.
// Each tone is long enough that the stretching's granularity (a window of
// some 30 ms of sound at the end) stays inside the 2% allowed.
TEST_F(GstPlaybackEngineTest, EverySpeedKeepsThePitchAndDividesTheLength)
{
    struct Row {
        float speed;
        double length;
    };
    const std::vector<Row> rows = {{0.5f, 3.0}, {1.0f, 2.0}, {1.5f, 3.0}, {2.0f, 4.0}, {3.0f, 6.0}};

    std::vector<std::unique_ptr<Player>> players;
    for (const Row& row : rows)
        players.push_back(
            std::make_unique<Player>(tone(QStringLiteral("tone%1.wav").arg(row.length), row.length), std::nullopt));
    ASSERT_TRUE(allReady(players));
    std::vector<QElapsedTimer> clocks(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(players[i]->engine->itemDuration(), rows[i].length, 0.01);
        players[i]->engine->setRate(rows[i].speed);
        clocks[i].start();
    }
    std::vector<qint64> took(rows.size(), -1);
    ASSERT_TRUE(waitUntil(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (took[i] < 0 && !players[i]->ended->isEmpty())
                    took[i] = clocks[i].elapsed();
                all = all && took[i] >= 0;
            }
            return all;
        },
        30000));

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "speed " << rows[i].speed);
        const double expected = rows[i].length / rows[i].speed;
        const QVector<float> heard = players[i]->heard->copy();
        const double heardSeconds = double(heard.size()) / captureRate;
        EXPECT_NEAR(heardSeconds, expected, expected * 0.02);
        EXPECT_NEAR(heardFrequency(heard, 0.1 * heardSeconds, 0.9 * heardSeconds), toneHz, toneHz * 0.02);
        // Played in real time: not sooner than its length at this speed.
        EXPECT_GE(took[i], qint64(expected * 1000 * 0.97));
        EXPECT_DOUBLE_EQ(players[i]->engine->currentTime(), players[i]->engine->itemDuration());
        EXPECT_FLOAT_EQ(players[i]->engine->rate(), 0.0f) << "the engine pauses at its end";
    }
}

// At a slow speed the sound plays to its very end without a gap: drained
// with silence past the end, the stretching matched against it, and where
// the end fell in its stride it went back and played a moment of the end
// again after a gap (at 0.5x a 12 ms gap, then 13 ms of the end once more);
// cut where it first fell silent, the sound lost up to 40 ms of its end.
// Tones 14 ms apart in length put the end at different places of the
// stride; they play side by side.
TEST_F(GstPlaybackEngineTest, AtASlowSpeedTheSoundEndsWithoutAGapAndIsNotHeardTwice)
{
    const std::vector<double> lengths = {0.600, 0.614, 0.628, 0.642};
    const std::vector<float> speeds = {0.5f, 0.75f};
    struct Row {
        double length;
        float speed;
    };
    std::vector<Row> rows;
    std::vector<std::unique_ptr<Player>> players;
    for (float speed : speeds)
        for (double length : lengths) {
            rows.push_back({length, speed});
            players.push_back(std::make_unique<Player>(
                tone(QStringLiteral("tone%1-%2.wav").arg(length).arg(double(speed)), length), std::nullopt));
        }
    ASSERT_TRUE(allReady(players));
    for (std::size_t i = 0; i < rows.size(); ++i)
        players[i]->engine->setRate(rows[i].speed);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& p : players)
                if (p->ended->isEmpty())
                    return false;
            return true;
        },
        30000));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(
            QStringLiteral("%1 s at %2x").arg(rows[i].length, 0, 'f', 3).arg(double(rows[i].speed)).toStdString());
        const QVector<float> heard = players[i]->heard->copy();
        EXPECT_LT(longestSilence(heard), 0.008) << "no gap before the end";
        const SoundAnalysis::Run sound = SoundAnalysis::heard(heard, 0.01f);
        const double expected = rows[i].length / rows[i].speed;
        EXPECT_NEAR(double(sound.length) / captureRate, expected, 0.005) << "the whole sound, once, to its end";
    }
}

// A speed change while playing goes on from the position being heard: no
// jump, no gap and no click (the sound fades out and in around it), the rest
// of the tone at the new length, still at its pitch. The change is made in
// place, so the sound already on its way to the output (a buffer or two)
// still plays at the old speed.
TEST_F(GstPlaybackEngineTest, SpeedChangeWhilePlayingKeepsThePosition)
{
    const double length = 2.4;
    const QString file = tone(QStringLiteral("tone.wav"), length);
    struct Row {
        float from;
        float to;
    };
    const std::vector<Row> rows = {{1.0f, 2.0f}, {2.0f, 1.0f}, {1.0f, 1.5f}, {1.5f, 0.5f}, {1.0f, 3.0f}};
    const double changeAt = 0.8;
    // At most this much sound (seconds of the file) plays at the old speed after the change.
    const double onItsWay = 0.3;

    std::vector<std::unique_ptr<Player>> players;
    for (std::size_t i = 0; i < rows.size(); ++i)
        players.push_back(std::make_unique<Player>(file, std::nullopt));
    ASSERT_TRUE(allReady(players));
    for (std::size_t i = 0; i < rows.size(); ++i)
        players[i]->engine->setRate(rows[i].from);

    std::vector<double> before(rows.size(), -1), after(rows.size(), -1);
    ASSERT_TRUE(waitUntil(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                PlaybackEngine& engine = *players[i]->engine;
                if (before[i] < 0 && engine.currentTime() >= changeAt) {
                    before[i] = engine.currentTime();
                    engine.setRate(rows[i].to);
                    after[i] = engine.currentTime();
                }
                all = all && !players[i]->ended->isEmpty();
            }
            return all;
        },
        30000));

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << rows[i].from << "x to " << rows[i].to << "x");
        ASSERT_GE(before[i], changeAt);
        EXPECT_NEAR(after[i], before[i], 0.05) << "the position does not jump";
        const QVector<float> heard = players[i]->heard->copy();
        // A sine crosses zero, and the fades dip below the threshold for a
        // few milliseconds; a gap is more.
        EXPECT_LT(longestSilence(heard), 0.008) << "no gap where the speed changes";
        const SoundAnalysis::Run sound = SoundAnalysis::heard(heard, 0.01f);
        EXPECT_LT(SoundAnalysis::largestStep(heard, sound.at, sound.at + sound.length).size, 0.125f / 4)
            << "no click where the speed changes";
        // The tone up to the change at the old speed and the rest at the new
        // one, the change taking hold at once or a little later. Reckoned
        // from the position, not from what the sink had handed out at the
        // change: on a busy machine its rendering lags behind the clock.
        const double heardSeconds = double(heard.size()) / captureRate;
        const double rest = (length - before[i]) / rows[i].to;
        const double soonest = before[i] / rows[i].from + rest;
        const double latest = (before[i] + onItsWay) / rows[i].from + (length - before[i] - onItsWay) / rows[i].to;
        const double tolerance = 0.05 + rest * 0.02;
        EXPECT_GE(heardSeconds, std::min(soonest, latest) - tolerance);
        EXPECT_LE(heardSeconds, std::max(soonest, latest) + tolerance);
        EXPECT_NEAR(heardFrequency(heard, heardSeconds - 0.8 * rest, heardSeconds - 0.1 * rest), toneHz, toneHz * 0.02);
        EXPECT_NEAR(players[i]->engine->currentTime(), length, 0.05);
    }
}

// The pipeline's clock leaps far ahead while the sound plays, as a starved
// sound server's has: the position does not leap with it, and the end is
// not taken from it; the rest of the file plays on in its own time from
// where the sound was. Decades ahead, the sink lets the sound through at
// once; centuries ahead, past where clock times wrap around as signed
// differences, it waits for ever for the time of its next sound.
TEST_F(GstPlaybackEngineTest, AClockThatLeapsAheadMovesNeitherThePositionNorTheEnd)
{
    const double length = 2.0;
    const double leapAt = 0.5;
    const QString file = tone(QStringLiteral("tone.wav"), length);
    struct Row {
        float rate;
        double leap; // seconds
    };
    const std::vector<Row> rows = {{1.0f, 1e9}, {2.0f, 1e9}, {2.0f, 1.5e10}};
    // Each player's first clock, the one that leaps; the pipelines built
    // after it get clocks that keep time.
    std::vector<GstClock*> first(rows.size(), nullptr);
    std::vector<std::unique_ptr<Player>> players;
    for (std::size_t i = 0; i < rows.size(); ++i)
        players.push_back(std::make_unique<Player>(file, std::nullopt, [&first, i] {
            GstClock* clock = LeapingClock::make();
            if (!first[i])
                first[i] = clock;
            return clock;
        }));
    ASSERT_TRUE(allReady(players));
    for (std::size_t i = 0; i < rows.size(); ++i)
        players[i]->engine->setRate(rows[i].rate);

    std::vector<double> leaptFrom(rows.size(), -1), ahead(rows.size(), 0), endedAfter(rows.size(), -1);
    std::vector<QElapsedTimer> sinceLeap(rows.size());
    const bool allEnded = waitUntil(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                PlaybackEngine& engine = *players[i]->engine;
                const double position = engine.currentTime();
                if (leaptFrom[i] < 0) {
                    if (position >= leapAt) {
                        leaptFrom[i] = position;
                        LeapingClock::leap(first[i], rows[i].leap);
                        sinceLeap[i].start();
                    }
                } else {
                    // Never ahead of the time passed since the leap.
                    const double passed = sinceLeap[i].elapsed() / 1000.0 * rows[i].rate;
                    ahead[i] = std::max(ahead[i], position - (leaptFrom[i] + passed));
                    if (endedAfter[i] < 0 && !players[i]->ended->isEmpty())
                        endedAfter[i] = sinceLeap[i].elapsed() / 1000.0;
                }
                all = all && endedAfter[i] >= 0;
            }
            return all;
        },
        30000);
    // Let a late second report show itself.
    QTest::qWait(200);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << rows[i].rate << "x, " << rows[i].leap << " s ahead");
        EXPECT_GE(leaptFrom[i], leapAt);
        EXPECT_LT(ahead[i], 0.3) << "the position does not leap with the clock";
        EXPECT_GE(endedAfter[i], (length - leaptFrom[i]) / rows[i].rate - 0.3) << "the rest of the file is played";
        EXPECT_EQ(players[i]->ended->size(), 1) << "the end is reported once";
        EXPECT_NEAR(players[i]->engine->currentTime(), length, 0.05);
    }
    EXPECT_TRUE(allEnded);
}

// The forward end time and seeking at speed: playback starts where it was
// sought to and stops by itself at the end time (or the file's end), paused,
// with nothing after the end played.
TEST_F(GstPlaybackEngineTest, SeeksAndStopsAtTheForwardEndTime)
{
    struct Row {
        const char* file;
        float rate;
        double start;
        std::optional<double> end;
        double stopsAt;
    };
    const std::vector<Row> rows = {
        {"a.wav", 1.0f, 0.0, 0.8, 0.8},
        {"b.m4a", 2.0f, 0.5, 1.7, 1.7},
        {"c.wav", 1.5f, 2.0, std::nullopt, 3.0},
        {"d.mp3", 2.0f, 1.0, 2.0, 2.0},
        // Sought past the end time: it ends at once where it was sought to.
        {"e.wav", 1.0f, 2.5, 2.0, 2.5},
    };
    std::vector<std::unique_ptr<Player>> players;
    for (const Row& row : rows)
        players.push_back(std::make_unique<Player>(tone(QString::fromLatin1(row.file), 3.0), row.end));
    ASSERT_TRUE(allReady(players));
    std::vector<bool> sought(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i)
        players[i]->engine->seek(rows[i].start, [&sought, i](bool finished) { sought[i] = finished; });
    ASSERT_TRUE(waitUntil([&] { return std::all_of(sought.begin(), sought.end(), [](bool s) { return s; }); }, 10000));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(players[i]->engine->currentTime(), rows[i].start, 0.03) << rows[i].file;
        players[i]->engine->setRate(rows[i].rate);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(players.begin(), players.end(), [](const auto& p) { return !p->ended->isEmpty(); }); },
        20000));
    // Let a late second report show itself.
    QTest::qWait(200);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].file);
        EXPECT_EQ(players[i]->ended->size(), 1) << "the end is reported once";
        EXPECT_NEAR(players[i]->engine->currentTime(), rows[i].stopsAt, 0.05);
        const double expected = (rows[i].stopsAt - rows[i].start) / rows[i].rate;
        EXPECT_NEAR(players[i]->heard->seconds(), expected, 0.06 + expected * 0.02);
        EXPECT_FLOAT_EQ(players[i]->engine->rate(), 0.0f);
    }
}

// Files that hold no audio fail rather than hang or report ready; a seek on
// a failed item is given up.
TEST_F(GstPlaybackEngineTest, UnplayableFilesFail)
{
    const QString noise = dir.filePath(QStringLiteral("noise.mp3"));
    QFile f(noise);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
    f.close();
    const QString empty = dir.filePath(QStringLiteral("empty.m4a"));
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.close();
    for (const QString& file : {noise, empty, dir.filePath(QStringLiteral("missing.m4a"))}) {
        SCOPED_TRACE(file.toStdString());
        Player player(file, std::nullopt);
        QSignalSpy status(player.engine.get(), &PlaybackEngine::statusChanged);
        ASSERT_TRUE(waitUntil([&] { return !status.isEmpty(); }, 10000));
        EXPECT_EQ(status.first().first().value<PlaybackEngine::Status>(), PlaybackEngine::Status::failed);
        EXPECT_EQ(player.engine->status(), PlaybackEngine::Status::failed);
        EXPECT_TRUE(std::isnan(player.engine->itemDuration()));
        std::optional<bool> sought;
        player.engine->seek(1.0, [&](bool finished) { sought = finished; });
        ASSERT_TRUE(waitUntil([&] { return sought.has_value(); }, 5000));
        EXPECT_FALSE(*sought);
    }
}

// The next item follows the current one without a pause, at every speed:
// other files (handed to playbin before the current one ends), pieces of the
// same file that begin where the current one ends, and a piece that ends
// inside its file. The switch is reported when the next item's sound starts,
// the engine then holding that item at its position; nothing is lost or
// played twice at the crossings.
TEST_F(GstPlaybackEngineTest, NextItemsFollowWithoutAPause)
{
    struct Piece {
        QString file;
        std::optional<double> start;
        std::optional<double> end;
        double length;
    };
    struct Row {
        const char* name;
        float speed;
        std::vector<Piece> pieces;
        double endsAt;
    };
    const QString a = tone(QStringLiteral("a.wav"), 1.2), b = tone(QStringLiteral("b.wav"), 1.2),
                  c = tone(QStringLiteral("c.wav"), 1.2), whole = tone(QStringLiteral("whole.wav"), 3.0);
    const std::vector<Piece> files = {{a, std::nullopt, std::nullopt, 1.2},
                                      {b, std::nullopt, std::nullopt, 1.2},
                                      {c, std::nullopt, std::nullopt, 1.2}};
    // At 2x the files last as long as at 1x in time heard: an item heard for
    // less than playbin reads ahead is asked for its follower before the
    // crossing into it is reported, which on a busy machine can be before
    // the follower is handed over.
    const QString a2 = tone(QStringLiteral("a2.wav"), 2.4), b2 = tone(QStringLiteral("b2.wav"), 2.4),
                  c2 = tone(QStringLiteral("c2.wav"), 2.4);
    const std::vector<Piece> longFiles = {{a2, std::nullopt, std::nullopt, 2.4},
                                          {b2, std::nullopt, std::nullopt, 2.4},
                                          {c2, std::nullopt, std::nullopt, 2.4}};
    const std::vector<Row> rows = {
        {"three files at 1x", 1.0f, files, 1.2},
        {"three files at 2x", 2.0f, longFiles, 2.4},
        {"pieces of one file at 1.5x",
         1.5f,
         {{whole, std::nullopt, 1.0, 1.0}, {whole, 1.0, 2.0, 1.0}, {whole, 2.0, std::nullopt, 1.0}},
         3.0},
        {"a file, then the start of another",
         1.0f,
         {{a, std::nullopt, std::nullopt, 1.2}, {whole, 0.0, 0.7, 0.7}},
         0.7},
    };
    struct Advance {
        double heardAt;
        double position;
        QUrl url;
        std::optional<double> end;
    };
    std::vector<std::unique_ptr<Player>> players;
    std::vector<std::vector<Advance>> advances(rows.size());
    const auto item = [](const Piece& piece) {
        return PlaybackItem {std::make_shared<PlaybackAsset>(QUrl::fromLocalFile(piece.file)), piece.start, piece.end};
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        players.push_back(std::make_unique<Player>(rows[i].pieces[0].file, rows[i].pieces[0].end));
        Player* p = players.back().get();
        QObject::connect(p->engine.get(), &PlaybackEngine::advancedToNextItem, [&, i, p] {
            advances[i].push_back({p->heard->seconds(), p->engine->currentTime(), p->engine->asset()->url(),
                                   p->engine->forwardEndTime()});
            const std::size_t following = advances[i].size() + 1;
            p->engine->setNextItem(following < rows[i].pieces.size()
                                       ? std::optional<PlaybackItem>(item(rows[i].pieces[following]))
                                       : std::nullopt);
        });
    }
    ASSERT_TRUE(allReady(players));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        players[i]->engine->setNextItem(item(rows[i].pieces[1]));
        players[i]->engine->setRate(rows[i].speed);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(players.begin(), players.end(), [](const auto& p) { return !p->ended->isEmpty(); }); },
        30000));
    QTest::qWait(200);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Row& row = rows[i];
        ASSERT_EQ(advances[i].size(), row.pieces.size() - 1);
        double before = 0;
        for (std::size_t k = 0; k < advances[i].size(); ++k) {
            SCOPED_TRACE(testing::Message() << "crossing " << k + 1);
            const Piece& next = row.pieces[k + 1];
            before += row.pieces[k].length / row.speed;
            EXPECT_EQ(advances[i][k].url, QUrl::fromLocalFile(next.file));
            EXPECT_EQ(advances[i][k].end, next.end);
            // Reported once the next item's sound starts, as soon as a busy
            // main thread gets to it, with the position of what is heard
            // then (within a tenth of a second heard, in the file's time).
            const double late = advances[i][k].heardAt - before;
            EXPECT_GE(late, -0.1) << "reported before the next item's sound starts";
            EXPECT_LE(late, 0.5) << "reported long after the next item's sound starts";
            EXPECT_NEAR(advances[i][k].position, next.start.value_or(0) + std::max(0.0, late) * row.speed,
                        0.1 * row.speed)
                << "reported " << late << " s after the next item's sound starts";
        }
        const QVector<float> heard = players[i]->heard->copy();
        const double heardSeconds = double(heard.size()) / captureRate;
        double expected = 0;
        for (const Piece& piece : row.pieces)
            expected += piece.length / row.speed;
        EXPECT_NEAR(heardSeconds, expected, 0.05 + expected * 0.02);
        EXPECT_LT(longestSilence(heard), 0.005) << "no gap at a crossing";
        EXPECT_NEAR(heardFrequency(heard, 0.1 * heardSeconds, 0.9 * heardSeconds), toneHz, toneHz * 0.02);
        EXPECT_EQ(players[i]->ended->size(), 1);
        EXPECT_NEAR(players[i]->engine->currentTime(), row.endsAt, 0.05);
    }
}

// Another file loaded in place of the one that plays: reported ready as a
// new engine's item would be, then sought, played and ended at its own end
// time. An engine whose own item failed takes one too.
TEST_F(GstPlaybackEngineTest, AnotherFileTakesThePlaceOfTheOneLoaded)
{
    const QString first = tone(QStringLiteral("first.wav"), 3.0), second = tone(QStringLiteral("second.wav"), 3.0);
    struct Row {
        const char* name;
        QString file;
        bool playsFirst;
    };
    const Row rows[] = {{"while playing", first, true}, {"after a failed item", dir.filePath("missing.wav"), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Player player(row.file, std::nullopt);
        PlaybackEngine& engine = *player.engine;
        ASSERT_TRUE(waitUntil([&] { return engine.status() != PlaybackEngine::Status::unknown; }, 10000));
        if (row.playsFirst) {
            engine.setRate(1.0f);
            ASSERT_TRUE(waitUntil([&] { return engine.currentTime() >= 0.3; }, 10000));
        }
        QSignalSpy status(&engine, &PlaybackEngine::statusChanged);
        const double heardBefore = player.heard->seconds();
        ASSERT_TRUE(engine.replaceItem(std::make_shared<PlaybackAsset>(QUrl::fromLocalFile(second)), 2.0));
        EXPECT_EQ(engine.status(), PlaybackEngine::Status::unknown);
        EXPECT_EQ(engine.asset()->url(), QUrl::fromLocalFile(second));
        EXPECT_FLOAT_EQ(engine.rate(), 0.0f) << "paused, as a new item is";
        ASSERT_TRUE(waitUntil([&] { return !status.isEmpty(); }, 10000));
        ASSERT_EQ(status.first().first().value<PlaybackEngine::Status>(), PlaybackEngine::Status::readyToPlay);
        EXPECT_NEAR(engine.itemDuration(), 3.0, 0.01);
        std::optional<bool> sought;
        engine.seek(1.0, [&](bool finished) { sought = finished; });
        ASSERT_TRUE(waitUntil([&] { return sought.has_value(); }, 10000));
        EXPECT_TRUE(*sought);
        const double heardAtStart = player.heard->seconds();
        // The sound of the first file faded out and silence followed while
        // the new one loaded: nothing of the new file before it is played.
        const QVector<float> heardSoFar = player.heard->copy();
        // From the first 10 ms of silence on, all of it is silent.
        qsizetype quietFrom = qsizetype(heardBefore * captureRate), run = 0;
        while (quietFrom + run < heardSoFar.size() && run < captureRate / 100)
            run = std::abs(heardSoFar[quietFrom + run]) < 0.01f ? run + 1 : (++quietFrom, 0);
        float loudest = 0;
        for (qsizetype i = quietFrom; i < heardSoFar.size(); ++i)
            loudest = std::max(loudest, std::abs(heardSoFar[i]));
        EXPECT_LT(loudest, 0.01f) << "nothing of the new file before it is played";
        engine.setRate(2.0f);
        ASSERT_TRUE(player.ended->wait(10000));
        QTest::qWait(100);
        EXPECT_EQ(player.ended->size(), 1);
        EXPECT_NEAR(engine.currentTime(), 2.0, 0.05);
        EXPECT_NEAR(player.heard->seconds() - heardAtStart, 0.5, 0.06);
    }
}

// A seek while playbin already decodes the next file (in the last second of
// a file, whose sound is still being heard) stays in the file heard, and the
// next file still follows it.
TEST_F(GstPlaybackEngineTest, ASeekWhileTheNextFileIsUnderWayStaysInTheFileHeard)
{
    const QString first = tone(QStringLiteral("first.wav"), 1.5), second = tone(QStringLiteral("second.wav"), 1.0);
    Player player(first, std::nullopt);
    PlaybackEngine& engine = *player.engine;
    QSignalSpy advanced(&engine, &PlaybackEngine::advancedToNextItem);
    ASSERT_TRUE(waitUntil([&] { return engine.status() == PlaybackEngine::Status::readyToPlay; }, 10000));
    engine.setNextItem(
        PlaybackItem {std::make_shared<PlaybackAsset>(QUrl::fromLocalFile(second)), std::nullopt, std::nullopt});
    engine.setRate(1.0f);
    ASSERT_TRUE(waitUntil([&] { return engine.currentTime() >= 0.9; }, 10000));
    const double heardBefore = player.heard->seconds();
    std::optional<bool> sought;
    QElapsedTimer sinceSeek;
    sinceSeek.start();
    engine.seek(0.2, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(waitUntil([&] { return sought.has_value(); }, 10000));
    EXPECT_TRUE(*sought);
    EXPECT_EQ(engine.asset()->url(), QUrl::fromLocalFile(first));
    // From 0.2 on, at most as far as the time since the seek lets it play
    // (a busy machine answers the seek late).
    EXPECT_GE(engine.currentTime(), 0.2 - 0.05);
    EXPECT_LE(engine.currentTime(), 0.2 + 0.05 + sinceSeek.elapsed() / 1000.0);
    EXPECT_TRUE(advanced.isEmpty());

    ASSERT_TRUE(player.ended->wait(10000));
    EXPECT_EQ(advanced.size(), 1);
    EXPECT_EQ(engine.asset()->url(), QUrl::fromLocalFile(second));
    // Less the silence after the sound faded out for the seek.
    EXPECT_NEAR(player.heard->seconds() - longestSilence(player.heard->copy()), heardBefore + 1.3 + 1.0, 0.08);
}

// playbin asks for the file after one whose follower is not planned yet and
// waits for the plan (here for a minute): a pause ends that wait at once,
// and once nothing is planned to follow, playing on ends at the file's end.
TEST_F(GstPlaybackEngineTest, APauseEndsTheWaitForThePlanOfWhatFollows)
{
    const QString file = tone(QStringLiteral("a.wav"), 1.2);
    std::atomic<bool> waiting {false};
    std::atomic<int> waits {0};
    Heard heard;
    GstPlaybackOutput output = heard.output();
    output.followerWaitMs = 60000;
    output.followerWait = [&](bool now) {
        waiting = now;
        if (now)
            ++waits;
    };
    GstPlaybackEngineFactory factory(output);
    auto engine = factory.makeEngine(factory.makeAsset(QUrl::fromLocalFile(file)), std::nullopt);
    QSignalSpy ended(engine.get(), &PlaybackEngine::playedToEnd);
    ASSERT_TRUE(waitUntil([&] { return engine->status() == PlaybackEngine::Status::readyToPlay; }, 20000));
    engine->setRate(1.0f);
    // The file is read to its end long before its sound has played.
    ASSERT_TRUE(waitUntil([&] { return waiting && heard.seconds() >= 0.3; }, 20000));
    engine->setRate(0);
    EXPECT_TRUE(waitUntil([&] { return !waiting; }, 5000)) << "the pause left the streaming thread waiting";
    EXPECT_EQ(engine->status(), PlaybackEngine::Status::readyToPlay);

    engine->setNextItem(std::nullopt);
    engine->setRate(1.0f);
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 20000));
    EXPECT_FALSE(waiting);
    EXPECT_NEAR(engine->currentTime(), 1.2, 0.05);
    // What faded out for the pause is played again after it.
    EXPECT_NEAR(heard.seconds() - longestSilence(heard.copy()), 1.2, 0.1);
}

// A pause in the last sound of a file, with the next file planned, holds
// there: nothing of the next file is heard, and playing on plays the rest of
// the first file and then the next one whole.
TEST_F(GstPlaybackEngineTest, APauseInAFilesLastSoundHoldsThereAndPlaysOnFromThere)
{
    const QString a = tone(QStringLiteral("a.wav"), 1.2), b = tone(QStringLiteral("b.wav"), 1.2);
    for (const double lead : {0.1, 0.05, 0.02}) {
        SCOPED_TRACE(testing::Message() << "paused " << lead << " s before the end");
        Player p(a, std::nullopt);
        int advances = 0;
        QObject::connect(p.engine.get(), &PlaybackEngine::advancedToNextItem, [&] {
            ++advances;
            p.engine->setNextItem(std::nullopt);
        });
        ASSERT_TRUE(waitUntil([&] { return p.engine->status() == PlaybackEngine::Status::readyToPlay; }, 20000));
        p.engine->setNextItem(PlaybackItem{std::make_shared<PlaybackAsset>(QUrl::fromLocalFile(b)), std::nullopt,
                                           std::nullopt});
        p.engine->setRate(1.0f);
        ASSERT_TRUE(waitUntil([&] { return p.heard->seconds() >= 1.2 - lead; }, 20000));
        p.engine->setRate(0);
        const double pausedAt = p.heard->seconds();
        // Until nothing more is heard for a while.
        double last = -1;
        QElapsedTimer still;
        ASSERT_TRUE(waitUntil(
            [&] {
                const double now = p.heard->seconds();
                if (now != last) {
                    last = now;
                    still.start();
                }
                return still.elapsed() >= 400;
            },
            10000));
        const SoundAnalysis::Run sound = SoundAnalysis::heard(p.heard->copy(), 0.01f);
        // The output plays what it holds before the fade, some tens of milliseconds.
        EXPECT_LT(double(sound.at + sound.length) / captureRate, pausedAt + 0.1) << "the pause did not hold";
        EXPECT_TRUE(p.ended->isEmpty());

        p.engine->setRate(1.0f);
        ASSERT_TRUE(waitUntil([&] { return !p.ended->isEmpty(); }, 20000));
        EXPECT_EQ(advances, 1);
        EXPECT_EQ(p.engine->asset()->url(), QUrl::fromLocalFile(b));
        EXPECT_NEAR(p.engine->currentTime(), 1.2, 0.05);
        // What faded out for the pause is played again after it.
        EXPECT_NEAR(p.heard->seconds() - longestSilence(p.heard->copy()), 2.4, 0.1);
    }
}

// Through the machine's sound output (a private sound server here): the
// engine the application uses plays to its end time at 2x.
TEST(GstPlaybackEngineSmoke, PlaysToTheSoundOutputAtDoubleSpeed)
{
    TestSoundServer::ensure();
    if (!GstPlaybackEngine::available())
        GTEST_SKIP() << "GStreamer's playbin is not installed";
    auto factory = makeDefaultPlaybackEngineFactory();
    if (!factory->hasAudioOutput())
        GTEST_SKIP() << "no audio output device on this machine, so nothing can be played";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("tone.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(file, 3));
    auto engine = factory->makeEngine(factory->makeAsset(QUrl::fromLocalFile(file)), 2.0);
    ASSERT_NE(dynamic_cast<GstPlaybackEngine*>(engine.get()), nullptr);
    QSignalSpy ended(engine.get(), &PlaybackEngine::playedToEnd);
    ASSERT_TRUE(waitUntil([&] { return engine->status() != PlaybackEngine::Status::unknown; }, 10000));
    ASSERT_EQ(engine->status(), PlaybackEngine::Status::readyToPlay);
    engine->setRate(2.0f);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ended.wait(workBoundMs));
    EXPECT_GE(clock.elapsed(), 900) << "two seconds of the file at 2x";
    EXPECT_NEAR(engine->currentTime(), 2.0, 0.05);
}
