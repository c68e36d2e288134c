#include "BookFixtures.h"
#include "SoundServerRecorder.h"
#include "TestMedia.h"
#include "TestSoundServer.h"

#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"
#include "platform/GstPlaybackEngine.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

// The book's player with the application's engine, heard where a listener
// hears it: at the private sound server's output (TestSoundServer), recorded
// from its monitor. Every file is a 440 Hz tone made by ffmpeg (amplitude
// 1/8). A machine busy with other work makes the server drop sound now and
// then, wherever it plays; so each case is played up to three times and
// holds when one playing is clean.

namespace {

constexpr int rate = SoundServerRecorder::sampleRate;
// Below a hundredth of full scale counts as silence.
constexpr float quiet = 0.01f;
constexpr float toneAmplitude = 0.125f;
constexpr int attempts = 3;

class PlayerStoreSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSoundServer::ensure())
            GTEST_SKIP() << "no private sound server (is pulseaudio installed?)";
        if (!GstPlaybackEngine::available())
            GTEST_SKIP() << "GStreamer's playbin or scaletempo is not installed";
        engines = makeDefaultPlaybackEngineFactory();
        if (!engines->hasAudioOutput())
            GTEST_SKIP() << "the sound server offers no output";
        ASSERT_TRUE(dir.isValid());
        recorder = std::make_unique<SoundServerRecorder>();
        ASSERT_TRUE(recorder->start());
        // Until the recorder hears the output.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->size() > rate / 2; }, 20000));
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        bookmarks.setAutoSortProvider([] { return true; });
        player = std::make_unique<PlayerStore>(&bookmarks, settings.get(), engines);
    }

    QString tone(const QString& name, double seconds)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestMedia::makeTone(path, seconds, rate, 1)) << name.toStdString();
        return path;
    }

    // What the output played from `mark` on, once it has played a quarter
    // of a second more.
    QVector<float> recordedSince(qsizetype mark)
    {
        const qsizetype until = recorder->size() + rate / 4;
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->size() >= until; }, 10000));
        return recorder->from(mark);
    }

    QTemporaryDir dir;
    std::shared_ptr<PlaybackEngineFactory> engines;
    std::unique_ptr<SoundServerRecorder> recorder;
    std::unique_ptr<QSettings> settings;
    BookmarksStore bookmarks;
    std::unique_ptr<PlayerStore> player;
};

std::string describe(const QVector<SoundAnalysis::Run>& runs)
{
    std::ostringstream out;
    for (const SoundAnalysis::Run& run : runs)
        out << " " << run.length * 1000 / rate << " ms at " << double(run.at) / rate << " s;";
    return out.str();
}

} // namespace

// Three files played back to back, the second crossing inside a chapter and
// the third into the next chapter, at 1x and at 2x: the sound of each file
// follows the last sound of the one before with no silence longer than
// 50 ms, and the book is heard in its length at that speed.
TEST_F(PlayerStoreSoundTest, FilesFollowEachOtherWithoutSilence)
{
    const double length = 1.5;
    const Track first = track(tone(QStringLiteral("one.wav"), length), length);
    const Track second = track(tone(QStringLiteral("two.wav"), length), length);
    const Track third = track(tone(QStringLiteral("three.wav"), length), length);
    const Bookmark opening = chapter(QStringLiteral("Opening"), {first, second});
    const Bookmark closing = chapter(QStringLiteral("Closing"), {third});
    bookmarks.setBookmarks({opening, closing});

    for (const float speed : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << speed << "x");
        player->setPlaybackRate(speed);
        std::vector<std::string> heard;
        bool clean = false;
        for (int attempt = 0; attempt < attempts && !clean; ++attempt) {
            const qsizetype mark = recorder->size();
            player->playBookmark(opening.id);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
                << "playback stops after the last chapter";
            const QVector<float> samples = recordedSince(mark);
            const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
            ASSERT_GE(sound.at, 0) << "nothing was heard";
            // Silences longer than 50 ms near where a file gives way to the next.
            QVector<SoundAnalysis::Run> atCrossings;
            for (const SoundAnalysis::Run& run : SoundAnalysis::quietRuns(samples, quiet, rate / 20)) {
                for (int k = 1; k <= 2; ++k) {
                    const double crossing = double(sound.at) / rate + k * length / speed;
                    const double from = double(run.at) / rate, to = double(run.at + run.length) / rate;
                    if (to > crossing - 0.3 && from < crossing + 0.3)
                        atCrossings.append(run);
                }
            }
            const double seconds = double(sound.length) / rate;
            std::ostringstream what;
            what << "heard " << seconds << " s; silences at crossings:" << describe(atCrossings);
            heard.push_back(what.str());
            clean = atCrossings.isEmpty() && std::abs(seconds - 3 * length / speed) < 0.15;
        }
        std::ostringstream all;
        for (const std::string& line : heard)
            all << "\n  " << line;
        EXPECT_TRUE(clean) << "expected " << 3 * length / speed << " s without silence at the crossings:" << all.str();
    }
}

// A change of speed while a tone plays, up and down: around the change no
// silence longer than 30 ms and no step between two samples larger than a
// quarter of the tone's amplitude (a click). The change is made in place,
// with fades of a few milliseconds; a flushing seek would drop what the
// sound server holds (a silence as long as its latency, some 60-90 ms here)
// and cut the tone off and back in anywhere in its wave.
TEST_F(PlayerStoreSoundTest, ASpeedChangeWhilePlayingLeavesNoGapAndNoClick)
{
    const Track t = track(tone(QStringLiteral("tone.wav"), 4.0), 4.0);
    bookmarks.setBookmarks({chapter(QStringLiteral("Tone"), {t})});
    struct Row {
        float from;
        float to;
    };
    for (const Row& row : {Row{1.0f, 2.0f}, Row{2.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << row.from << "x to " << row.to << "x");
        std::vector<std::string> heard;
        bool clean = false;
        for (int attempt = 0; attempt < attempts && !clean; ++attempt) {
            player->setPlaybackRate(row.from);
            const qsizetype mark = recorder->size();
            player->playTrack(t.id());
            double changedAt = 0;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    changedAt = player->player() ? player->player()->currentTime() : 0;
                    return player->playingState().isPlaying && changedAt >= 1.0;
                },
                20000));
            player->setPlaybackRate(row.to);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().isPlaying; }, 20000)) << "the track ends";
            const QVector<float> samples = recordedSince(mark);
            const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
            ASSERT_GE(sound.at, 0) << "nothing was heard";
            // From where the change was asked for until the sound on its way
            // to the output (some 0.2 s) has played and the new speed holds.
            const qsizetype from = sound.at + qsizetype((changedAt / row.from - 0.1) * rate);
            const qsizetype to = std::min(sound.at + sound.length, from + qsizetype(0.8 * rate));
            const QVector<float> around = samples.mid(from, to - from);
            qsizetype longest = 0;
            for (const SoundAnalysis::Run& run : SoundAnalysis::quietRuns(around, quiet, 1))
                longest = std::max(longest, run.length);
            const SoundAnalysis::Step step = SoundAnalysis::largestStep(around, 0, around.size());
            std::ostringstream what;
            what << "longest silence " << longest * 1000 / rate << " ms, largest step " << step.size << " at "
                 << double(from + step.at - sound.at) / rate << " s";
            heard.push_back(what.str());
            clean = longest <= rate * 30 / 1000 && step.size <= toneAmplitude / 4;
        }
        std::ostringstream all;
        for (const std::string& line : heard)
            all << "\n  " << line;
        EXPECT_TRUE(clean) << "expected no silence over 30 ms and no step over " << toneAmplitude / 4
                           << " around the change:" << all.str();
    }
}
