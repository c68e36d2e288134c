#include "BookFixtures.h"
#include "ProcessBounds.h"
#include "SoundServerRecorder.h"
#include "TestMedia.h"
#include "TestSoundServer.h"

#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"
#include "platform/GstPlaybackEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>

// The book's player with the application's engine, heard where a listener
// hears it: at the private sound server's output (TestSoundServer), recorded
// from its monitor. Every file is a 440 Hz tone made by ffmpeg (amplitude
// 1/8). A machine busy with other work can keep the server itself from
// running, and it then drops sound of every stream; a control stream
// (SoundServerRecorder.h) plays beside the player all along to tell. Each
// case is played up to three times and holds when one playing is clean; a
// playing that is not clean while the control was cut as well is played
// again, as it tells nothing of the player.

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
            GTEST_SKIP() << "GStreamer's playbin is not installed";
        engines = makeDefaultPlaybackEngineFactory();
        if (!engines->hasAudioOutput())
            GTEST_SKIP() << "the sound server offers no output";
        ASSERT_TRUE(dir.isValid());
        recorder = std::make_unique<SoundServerRecorder>();
        ASSERT_TRUE(recorder->start());
        ASSERT_TRUE(control.start());
        // Until the recorders hear the outputs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->size() > rate / 2 && control.size() > rate / 2; }, 20000));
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->size() >= until; }, workBoundMs));
        return recorder->from(mark);
    }

    // Plays `book` to its end: `samples` is what the output played from the
    // start on, `sound` where in it the sound was heard (at -1: nothing).
    void playThrough(const Bookmark& book, QVector<float>& samples, SoundAnalysis::Run& sound)
    {
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
            << "playback stops after the last file";
        samples = recordedSince(mark);
        sound = SoundAnalysis::heard(samples, quiet);
    }

    // Once the player is `pauseFrom` seconds into its file: a pause, half
    // a second of it recorded, and playing on.
    void pauseThenPlayOn(double pauseFrom)
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->playingState().isPlaying && player->player()
                    && player->player()->currentTime() >= pauseFrom;
            },
            20000));
        player->togglePlayPause();
        ASSERT_FALSE(player->playingState().isPlaying);
        const qsizetype pausedAt = recorder->size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->size() >= pausedAt + rate / 2; }, workBoundMs));
        player->togglePlayPause();
    }

    // How a case was heard: whether one playing was clean, and a line on
    // each playing.
    struct Verdict {
        bool clean = false;
        std::string playings;
    };
    // Plays a case until one playing is clean: `play` plays it once, says
    // whether it was clean and how it was heard. Up to `attempts` playings,
    // besides those that were not clean while the control stream was cut
    // as well (the starved server's: they tell nothing of the player, and
    // are played again, up to six times a case).
    Verdict playUntilClean(const std::function<void(bool& clean, std::string& heard)>& play);

    // `files` of `length` seconds each as the book's one chapter, to be
    // played at 1x.
    Bookmark oneChapterBook(const QStringList& files, double length)
    {
        QList<Track> tracks;
        for (const QString& file : files)
            tracks << track(file, length);
        const Bookmark book = chapter(QStringLiteral("Tone"), tracks);
        bookmarks.setBookmarks({book});
        player->setPlaybackRate(1.0f);
        return book;
    }

    // `files` of `length` seconds each, cut from one tone, played as one
    // chapter at 1x: heard as one tone (OneTone::seamless).
    void expectOneTone(const QStringList& files, double length);

    QTemporaryDir dir;
    ControlStream control;
    std::shared_ptr<PlaybackEngineFactory> engines;
    std::unique_ptr<SoundServerRecorder> recorder;
    std::unique_ptr<QSettings> settings;
    BookmarksStore bookmarks;
    std::unique_ptr<PlayerStore> player;
};

// A book of `files` files of one format (`suffix`, with ffmpeg's output
// arguments `args`) played at `speed`.
struct FilesRow {
    const char* suffix;
    QStringList args;
    int files;
    float speed;
};

// One continuous tone of `frequency` (amplitude 1/8) cut into files of
// `length` seconds, each with its own ffmpeg output arguments (its rate,
// channels and codec); every cut lies on a whole sample at each rate. A tone
// of 440 Hz ends each whole second on a zero crossing, which hides an end cut
// off at full level; one of 437.37 Hz shows it.
QStringList tonePieces(const QString& dir, double length, const QList<QPair<QString, QStringList>>& files,
                       double frequency = 440)
{
    QStringList paths;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = dir + QStringLiteral("/mixed%1.%2").arg(i + 1).arg(files[i].first);
        const QStringList args =
            QStringList {QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2")
                             .arg(frequency)
                             .arg((files.size() + 1) * length),
                         QStringLiteral("-af"),
                         QStringLiteral("atrim=start=%1:end=%2,asetpts=N/SR/TB").arg(i * length).arg((i + 1) * length)}
            + files[i].second + QStringList {path};
        if (!TestMedia::runFFmpeg(args))
            return {};
        paths << path;
    }
    return paths;
}

// A row's files of `length` seconds, cut from one tone of 437.37 Hz
// (tonePieces), all in the row's format.
QStringList rowPieces(const QString& dir, double length, const FilesRow& row)
{
    QList<QPair<QString, QStringList>> pieces;
    for (int i = 0; i < row.files; ++i)
        pieces.append({QString::fromLatin1(row.suffix), row.args});
    return tonePieces(dir, length, pieces, 437.37);
}

// A 44.1 kHz mono MP3, a 48 kHz stereo FLAC and a 44.1 kHz mono AAC file
// (M4A), cut from one tone (tonePieces).
QStringList mixedFormatPieces(const QString& dir, double length)
{
    return tonePieces(dir, length,
                      {{QStringLiteral("mp3"), {"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "128k"}},
                       {QStringLiteral("flac"), {"-ar", "48000", "-ac", "2", "-c:a", "flac"}},
                       {QStringLiteral("m4a"), {"-ar", "44100", "-ac", "1", "-c:a", "aac", "-b:a", "96k"}}});
}

// The root mean square of the `count` samples from `from`.
double rms(const QVector<float>& samples, qsizetype from, qsizetype count)
{
    double sum = 0;
    const qsizetype to = std::min(samples.size(), from + count);
    for (qsizetype i = std::max<qsizetype>(0, from); i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// The first silence of at least `minLength` inside the sound of `samples`,
// and the largest step where it begins (from 20 ms before to 10 ms after)
// and where it ends (from 10 ms before to 20 ms after); none without one.
struct Silence {
    SoundAnalysis::Run run;
    float atStart = 0;
    float atEnd = 0;
};
std::optional<Silence> firstSilence(const QVector<float>& samples, qsizetype minLength)
{
    const QVector<SoundAnalysis::Run> gaps = SoundAnalysis::quietRuns(samples, quiet, minLength);
    if (gaps.isEmpty())
        return std::nullopt;
    const SoundAnalysis::Run& gap = gaps.first();
    const qsizetype end = gap.at + gap.length;
    return Silence {gap, SoundAnalysis::largestStep(samples, gap.at - rate / 50, gap.at + rate / 100).size,
                    SoundAnalysis::largestStep(samples, end - rate / 100, end + rate / 50).size};
}

std::string describe(const QVector<SoundAnalysis::Run>& runs)
{
    std::ostringstream out;
    for (const SoundAnalysis::Run& run : runs)
        out << " " << run.length * 1000 / rate << " ms at " << double(run.at) / rate << " s;";
    return out.str();
}

// What each playing of a case was heard as, a line each.
std::string everyPlaying(const std::vector<std::string>& heard)
{
    std::ostringstream all;
    for (const std::string& line : heard)
        all << "\n  " << line;
    return all.str();
}

// How a book of `count` files of `length` seconds, cut from one tone, was
// heard at `speed`: its length from the first sound to the last, its
// longest silence, the tone's own largest step from one sample to the next
// (inside the first file) and the largest step within 40 ms of each crossing.
struct OneTone {
    double seconds = 0;
    double longestQuietMs = 0;
    float ownStep = 0;
    std::vector<float> crossingSteps;

    OneTone(const QVector<float>& samples, int count, double length, double speed)
    {
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        if (sound.at < 0)
            return;
        seconds = double(sound.length) / rate;
        longestQuietMs = double(SoundAnalysis::longestQuiet(samples, quiet)) * 1000 / rate;
        const qsizetype file = qsizetype(length / speed * rate);
        ownStep = SoundAnalysis::largestStep(samples, sound.at + file / 5, sound.at + file * 4 / 5).size;
        for (int k = 1; k < count; ++k) {
            const qsizetype crossing = sound.at + k * file;
            crossingSteps.push_back(
                SoundAnalysis::largestStep(samples, crossing - rate / 25, crossing + rate / 25).size);
        }
    }

    // No silence over 5 ms, no step at a crossing over twice the tone's own,
    // and the whole heard in the sum of the lengths within 5 ms a file.
    bool seamless(int count, double length, double speed) const
    {
        const bool smooth =
            std::all_of(crossingSteps.begin(), crossingSteps.end(), [&](float step) { return step <= 2 * ownStep; });
        const double expected = count * length / speed;
        return seconds > 0 && longestQuietMs <= 5 && smooth && std::abs(seconds - expected) <= 0.005 * count;
    }

    std::string text() const
    {
        std::ostringstream out;
        out << "heard " << seconds << " s, longest silence " << longestQuietMs << " ms, tone's own step " << ownStep
            << ", steps at the crossings";
        for (const float step : crossingSteps)
            out << " " << step;
        return out.str();
    }
};

// How many samples were added (or, below 0, dropped) at each crossing of a
// book of `count` files of `length` seconds cut from one 440 Hz tone and
// heard at 1x, by the tone's phase over 0.2 s either side of it; first the
// same within the first file, where nothing can have been added.
std::vector<double> samplesAddedAtCrossings(const QVector<float>& samples, int count, double length)
{
    std::vector<double> added;
    const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
    if (sound.at < 0)
        return added;
    const qsizetype window = rate / 5, apart = rate / 20, file = qsizetype(length * rate);
    const double frequency = 440.0 / rate;
    added.push_back(
        SoundAnalysis::samplesAdded(samples, frequency, sound.at + apart, sound.at + file / 2, window));
    for (int k = 1; k < count; ++k) {
        const qsizetype crossing = sound.at + k * file;
        added.push_back(
            SoundAnalysis::samplesAdded(samples, frequency, crossing - apart - window, crossing + apart, window));
    }
    return added;
}

std::string describeAdded(const std::vector<double>& added)
{
    std::ostringstream out;
    out << "samples added within the first file";
    for (std::size_t i = 0; i < added.size(); ++i)
        out << (i == 1 ? ", at the crossings " : " ") << added[i];
    return out.str();
}

PlayerStoreSoundTest::Verdict
PlayerStoreSoundTest::playUntilClean(const std::function<void(bool& clean, std::string& heard)>& play)
{
    std::vector<std::string> heard;
    bool clean = false;
    int starved = 0;
    for (int attempt = 0; attempt < attempts && !clean && !HasFatalFailure(); ++attempt) {
        const qsizetype controlMark = control.size();
        std::string line;
        play(clean, line);
        if (!clean && starved < 6 && control.droppedSince(controlMark)) {
            ++starved;
            --attempt;
            line += " (the control stream was cut as well: played again)";
        }
        heard.push_back(line);
    }
    return {clean, everyPlaying(heard)};
}

void PlayerStoreSoundTest::expectOneTone(const QStringList& files, double length)
{
    const Bookmark book = oneChapterBook(files, length);
    const int count = int(files.size());
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
            << "playback stops after the last file";
        const OneTone tone(recordedSince(mark), count, length, 1.0);
        heard = tone.text();
        clean = tone.seamless(count, length, 1.0);
    });
    EXPECT_TRUE(verdict.clean) << "expected " << count * length << " s of one tone:" << verdict.playings;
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
        const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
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
            heard = what.str();
            clean = atCrossings.isEmpty() && std::abs(seconds - 3 * length / speed) < 0.15;
        });
        EXPECT_TRUE(verdict.clean) << "expected " << 3 * length / speed
                                   << " s without silence at the crossings:" << verdict.playings;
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
    // `first`: the first change of a new player, whose stretching holds
    // nothing of an earlier speed; it is also heard without a dip.
    struct Row {
        float from;
        float to;
        bool first;
    };
    for (const Row& row : {Row {1.0f, 1.5f, true}, Row {1.0f, 2.0f, false}, Row {2.0f, 1.0f, false}}) {
        SCOPED_TRACE(testing::Message() << row.from << "x to " << row.to << "x");
        const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
            if (row.first)
                player = std::make_unique<PlayerStore>(&bookmarks, settings.get(), engines);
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
            // The faintest 20 ms around the change against the tone's own
            // level: a dip (the sound faded out and back in slowly) reads
            // far below it.
            const double own = rms(samples, sound.at + rate / 5, rate / 2);
            const qsizetype window = rate / 50;
            double faintest = own;
            qsizetype faintestAt = 0;
            for (qsizetype at = 0; at + window <= around.size(); at += rate / 1000) {
                const double level = rms(around, at, window);
                if (level < faintest) {
                    faintest = level;
                    faintestAt = at;
                }
            }
            std::ostringstream what;
            what << "longest silence " << longest * 1000 / rate << " ms, largest step " << step.size << " at "
                 << double(from + step.at - sound.at) / rate << " s, faintest 20 ms at "
                 << faintest / std::max(own, 1e-9) << " of the tone's level at "
                 << double(from + faintestAt - sound.at) / rate << " s";
            heard = what.str();
            clean = longest <= rate * 30 / 1000 && step.size <= toneAmplitude / 4
                && (!row.first || faintest >= own / 2);
        });
        EXPECT_TRUE(verdict.clean) << "expected no silence over 30 ms and no step over " << toneAmplitude / 4
                                   << (row.first ? ", nor 20 ms below half the tone's level," : "")
                                   << " around the change:" << verdict.playings;
    }
}

// A book of three files of about a second (44,111, 44,126 and 44,080
// samples, cut from one tone of 437.37 Hz), in FLAC at 1x and in Ogg Vorbis
// at 2x, with the desktop's output holding its larger buffer, as on a busy
// machine: each file is read to its end as soon as its sound goes on, more
// than half a second before it is heard, and the file after it must be
// ready before its sound runs out. The tone goes on across both crossings
// as one tone (no silence over 5 ms, no step over twice its own).
TEST_F(PlayerStoreSoundTest, ShortFilesFollowEachOtherOnALargerOutput)
{
    const qint64 cuts[] = {0, 44111, 88237, 132317};
    const double length = double(cuts[3]) / 3 / rate;
    GstPlaybackOutput output;
    output.largerOutput = true;
    player =
        std::make_unique<PlayerStore>(&bookmarks, settings.get(), std::make_shared<GstPlaybackEngineFactory>(output));
    const QStringList mono = {"-ar", "44100", "-ac", "1"};
    for (const auto& [suffix, args, speed] :
         {std::tuple {"flac", mono + QStringList {"-c:a", "flac"}, 1.0f},
          std::tuple {"ogg", mono + QStringList {"-c:a", "libvorbis"}, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << suffix << " at " << speed << "x");
        QList<Track> tracks;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("short%1.%2").arg(i + 1).arg(QString::fromLatin1(suffix)));
            ASSERT_TRUE(TestMedia::runFFmpeg(
                QStringList {"-f", "lavfi", "-i", "sine=frequency=437.37:sample_rate=44100:duration=4", "-af",
                             QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB")
                                 .arg(cuts[i])
                                 .arg(cuts[i + 1])}
                + args + QStringList {path}));
            tracks << track(path, double(cuts[i + 1] - cuts[i]) / rate);
        }
        const Bookmark book = chapter(QStringLiteral("Short"), tracks);
        bookmarks.setBookmarks({book});
        player->setPlaybackRate(speed);
        const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
            QVector<float> samples;
            SoundAnalysis::Run sound;
            ASSERT_NO_FATAL_FAILURE(playThrough(book, samples, sound));
            const OneTone tone(samples, 3, length, speed);
            heard = tone.text();
            clean = tone.seamless(3, length, speed);
        });
        EXPECT_TRUE(verdict.clean) << "expected " << 3 * length / speed << " s of one tone:" << verdict.playings;
    }
}

// A book of three files cut from one continuous tone, as MP3 (LAME, with its
// gapless header) and as AAC in M4A (its priming declared by the edit list),
// played through: each file plays exactly its audio, so the tone goes on
// across the crossings as one tone. Without the encoder's delay left out, an
// MP3 book is heard with a silence at every crossing and loses each file's
// last moments; without its short last frame, an M4A file ends early and
// the next one starts with a step.
TEST_F(PlayerStoreSoundTest, FilesCutFromOneToneAreHeardAsOneTone)
{
    const double length = 1.5;
    const int count = 3;
    for (const char* suffix : {"mp3", "m4a"}) {
        SCOPED_TRACE(suffix);
        const QStringList files =
            TestMedia::makeTonePieces(dir.path(), QStringLiteral("piece"), QString::fromLatin1(suffix), count, length);
        ASSERT_EQ(files.size(), count);
        expectOneTone(files, length);
    }
}

// Two AAC files in M4A cut from one continuous tone, heard at the sound
// server: the second follows the first with not a sample added or dropped
// (the tone's phase goes on across the crossing as within a file). A
// file's priming before its edit list's start, or its padding after the
// audio, left in or cut twice moves the rest of the book by that much.
TEST_F(PlayerStoreSoundTest, M4ACrossingIsExactToTheSample)
{
    const double length = 1.5;
    const int count = 3;
    const QStringList files =
        TestMedia::makeTonePieces(dir.path(), QStringLiteral("exact"), QStringLiteral("m4a"), count, length);
    ASSERT_EQ(files.size(), count);
    const Bookmark book = oneChapterBook(files, length);
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
            << "playback stops after the last file";
        const QVector<float> samples = recordedSince(mark);
        const std::vector<double> added = samplesAddedAtCrossings(samples, count, length);
        heard = describeAdded(added);
        clean = added.size() == std::size_t(count)
            && std::all_of(added.begin(), added.end(), [](double n) { return std::abs(n) < 1.0; });
    });
    EXPECT_TRUE(verdict.clean) << "expected no sample added or dropped:" << verdict.playings;
}

// A book of a 44.1 kHz mono MP3, a 48 kHz stereo FLAC and a 44.1 kHz mono
// AAC file cut from one tone, heard at the sound server: the output keeps
// one format for the whole book (a change of format starts a new stream at
// the server, a silence of tens of milliseconds), so the tone goes on across
// the crossings as one tone.
TEST_F(PlayerStoreSoundTest, FilesOfDifferentRatesAndChannelsAreHeardAsOneTone)
{
    const double length = 1.5;
    const QStringList files = mixedFormatPieces(dir.path(), length);
    ASSERT_EQ(files.size(), 3);
    expectOneTone(files, length);
}

// The end of a book at speeds up and down, heard at the sound server: the
// book is heard in its length at that speed, and its last sound fades out
// rather than being cut at full level (an output torn down before it has
// played what it holds loses the last tens of milliseconds, and cuts them
// anywhere in the wave; slowed down, the stretching must be given sound
// after the end to play the end out whole). The tone of 437.37 Hz ends off
// a zero crossing, where a cut shows.
TEST_F(PlayerStoreSoundTest, TheEndOfTheBookIsHeardWholeAndFadedAtEverySpeed)
{
    const double length = 2.0;
    struct Row {
        const char* suffix;
        QStringList args;
        float speed;
    };
    const QStringList mono = {"-ar", "44100", "-ac", "1"};
    const std::vector<Row> rows = {
        {"m4a", mono + QStringList {"-c:a", "aac", "-b:a", "96k"}, 1.5f},
        {"flac", {"-ar", "48000", "-ac", "2", "-c:a", "flac"}, 2.0f},
        {"mp3", mono + QStringList {"-c:a", "libmp3lame", "-b:a", "128k"}, 2.0f},
        {"wav", mono, 1.5f},
        {"wav", mono, 0.5f},
        {"m4a", mono + QStringList {"-c:a", "aac", "-b:a", "96k"}, 0.75f},
        // Ogg and Matroska give the stream a stop the last sound ends on or just past.
        {"ogg", mono + QStringList {"-c:a", "libvorbis"}, 0.5f},
        {"mka", mono + QStringList {"-c:a", "libvorbis"}, 2.0f},
        {"webm", {"-ar", "48000", "-ac", "2", "-c:a", "libopus"}, 0.75f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.suffix << " at " << row.speed << "x");
        const QStringList files = tonePieces(dir.path(), length, {{QString::fromLatin1(row.suffix), row.args}}, 437.37);
        ASSERT_EQ(files.size(), 1);
        const Bookmark book = chapter(QStringLiteral("Tone"), {track(files[0], length)});
        bookmarks.setBookmarks({book});
        player->setPlaybackRate(row.speed);
        const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
            QVector<float> samples;
            SoundAnalysis::Run sound;
            ASSERT_NO_FATAL_FAILURE(playThrough(book, samples, sound));
            if (sound.at < 0) {
                heard = "nothing was heard";
                return;
            }
            const double seconds = double(sound.length) / rate, expected = length / row.speed;
            const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 5, sound.at + rate * 4 / 5).size;
            const qsizetype end = sound.at + sound.length;
            const float atEnd = SoundAnalysis::largestStep(samples, end - rate / 100, end + rate / 100).size;
            std::ostringstream what;
            what << "heard " << seconds << " s of " << expected << " s, step where it ends " << atEnd
                 << " (tone's own " << own << ")";
            heard = what.str();
            clean = own > 0 && std::abs(seconds - expected) <= 0.005 && atEnd <= 2 * own;
        });
        EXPECT_TRUE(verdict.clean) << "expected the whole book, faded at its end:" << verdict.playings;
    }
}

// The end of a book of three files cut from one tone (of 437.37 Hz, whose
// end lies off a zero crossing), slowed down and sped up: over its last
// 0.3 s, where the stretching plays out what it holds and meets the end of
// the sound, no step between two samples is larger than twice the tone's
// own (a click).
TEST_F(PlayerStoreSoundTest, TheLastMomentsOfABookOfSeveralFilesHaveNoClickAtAnySpeed)
{
    const double length = 1.0;
    const QStringList mono = {"-ar", "44100", "-ac", "1"};
    const QStringList stereo = {"-ar", "48000", "-ac", "2"};
    const std::vector<FilesRow> rows = {
        {"ogg", mono + QStringList {"-c:a", "libvorbis"}, 3, 0.5f},
        {"ogg", stereo + QStringList {"-c:a", "libvorbis"}, 3, 0.5f},
        {"webm", stereo + QStringList {"-c:a", "libopus"}, 3, 2.0f},
        {"webm", stereo + QStringList {"-c:a", "libopus"}, 1, 2.0f},
    };
    for (const FilesRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.files << " " << row.suffix << " at " << row.speed << "x");
        const QStringList files = rowPieces(dir.path(), length, row);
        ASSERT_EQ(files.size(), row.files);
        const Bookmark book = oneChapterBook(files, length);
        player->setPlaybackRate(row.speed);
        const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
            QVector<float> samples;
            SoundAnalysis::Run sound;
            ASSERT_NO_FATAL_FAILURE(playThrough(book, samples, sound));
            if (sound.at < 0) {
                heard = "nothing was heard";
                return;
            }
            const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 10, sound.at + rate * 4 / 10).size;
            const qsizetype end = sound.at + sound.length;
            const SoundAnalysis::Step last = SoundAnalysis::largestStep(samples, end - rate * 3 / 10, end + rate / 100);
            std::ostringstream what;
            what << "heard " << double(sound.length) / rate << " s, largest step in the last 0.3 s " << last.size
                 << " (" << last.size / std::max(own, 1e-9f) << "x the tone's own " << own << ") "
                 << double(end - last.at) * 1000 / rate << " ms before the end";
            heard = what.str();
            clean = own > 0 && last.size <= 2 * own;
        });
        EXPECT_TRUE(verdict.clean) << "expected no step over twice the tone's own:" << verdict.playings;
    }
}

// A file of the book deleted while the one before it plays: the playing
// file is heard to its end, the listener is told which file was skipped,
// and the book goes on with the file after it, heard whole. The file goes
// as soon as the first one plays: the player opens the next file when it
// has read the one before to its end, which on a busy machine, with the
// larger output, can come early in a file of two seconds.
TEST_F(PlayerStoreSoundTest, AFileDeletedWhileTheOneBeforeItPlaysIsSkipped)
{
    const double length = 2.0;
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        const Track first = track(tone(QStringLiteral("first.wav"), length), length);
        const Track second = track(tone(QStringLiteral("second.wav"), length), length);
        const Track third = track(tone(QStringLiteral("third.wav"), length), length);
        const Bookmark book = chapter(QStringLiteral("Tones"), {first, second, third});
        bookmarks.setBookmarks({book});
        player->setPlaybackRate(1.0f);
        QList<QUrl> skipped;
        const QMetaObject::Connection told =
            QObject::connect(player.get(), &PlayerStore::fileSkipped, [&](const QUrl& url) { skipped << url; });
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(told); });
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->playingState().isPlaying && player->player() && player->player()->currentTime() >= 0.0;
            },
            20000));
        ASSERT_TRUE(QFile::remove(second.url().toLocalFile()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
            << "playback stops after the last file";
        const QVector<float> samples = recordedSince(mark);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        const QVector<SoundAnalysis::Run> gaps = SoundAnalysis::quietRuns(samples, quiet, rate / 20);
        std::ostringstream what;
        what << "told of " << skipped.size() << " skipped file(s)";
        if (skipped.size() == 1)
            what << " (" << skipped.first().fileName().toStdString() << ")";
        if (sound.at < 0 || gaps.size() != 1) {
            what << ", " << gaps.size() << " silences:" << describe(gaps);
            heard = what.str();
            return;
        }
        const double before = double(gaps.first().at - sound.at) / rate;
        const double after = double(sound.at + sound.length - gaps.first().at - gaps.first().length) / rate;
        what << ", heard " << before << " s, a silence, then " << after << " s";
        heard = what.str();
        clean = skipped == QList<QUrl> {second.url()} && std::abs(before - length) <= 0.01
            && std::abs(after - length) <= 0.01;
    });
    EXPECT_TRUE(verdict.clean) << "expected the first and the third file whole, the second told as skipped:"
                               << verdict.playings;
}

// Next Track while a tone plays, and then a stop: the sound fades out over a
// few milliseconds each time instead of being cut anywhere in its wave, and
// the next file's sound fades in, so no step between two samples is larger
// than twice the tone's own.
TEST_F(PlayerStoreSoundTest, NextTrackAndStopFadeTheToneOut)
{
    const Track first = track(tone(QStringLiteral("first.wav"), 4.0), 4.0);
    const Track second = track(tone(QStringLiteral("second.wav"), 4.0), 4.0);
    const Bookmark book = chapter(QStringLiteral("Tones"), {first, second});
    bookmarks.setBookmarks({book});
    player->setPlaybackRate(1.0f);
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->playingState().isPlaying && player->player() && player->player()->currentTime() >= 1.0;
            },
            20000));
        player->nextTrack();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->currentTrackID() == second.id() && player->playingState().isPlaying && player->player()
                    && player->player()->currentTime() >= 0.8;
            },
            20000));
        player->stop();
        const QVector<float> samples = recordedSince(mark);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 5, sound.at + rate * 4 / 5).size;
        // Where the first file's sound gives way to the second's for the
        // jump: a silence, or, where the output plays on through the jump,
        // the quietest millisecond, where the fade out meets the fade in.
        // And where the second one's ends for the stop.
        const qsizetype end = sound.at + sound.length;
        const QVector<SoundAnalysis::Run> gaps = SoundAnalysis::quietRuns(samples, quiet, rate / 50);
        qsizetype jump = -1, resume = -1;
        if (!gaps.isEmpty() && gaps.first().at < end) {
            jump = gaps.first().at;
            resume = jump + gaps.first().length;
        } else {
            float lowest = std::numeric_limits<float>::max();
            const qsizetype window = rate / 1000;
            for (qsizetype at = sound.at + rate / 5; at + window < end - rate / 5; at += window) {
                float peak = 0;
                for (qsizetype i = at; i < at + window; ++i)
                    peak = std::max(peak, std::abs(samples[i]));
                if (peak < lowest) {
                    lowest = peak;
                    jump = resume = at;
                }
            }
        }
        ASSERT_GE(jump, 0) << "the jump is not found";
        const float atJump = SoundAnalysis::largestStep(samples, jump - rate / 50, jump + rate / 100).size;
        const float atResume = SoundAnalysis::largestStep(samples, resume - rate / 100, resume + rate / 50).size;
        const float atStop = SoundAnalysis::largestStep(samples, end - rate / 50, end + rate / 100).size;
        // Nowhere between: a cut without a dip would not be found as the jump.
        const float between = SoundAnalysis::largestStep(samples, sound.at + rate / 5, end - rate / 50).size;
        std::ostringstream what;
        what << "tone's own step " << own << ", largest step between " << between
             << ", where the jump ends the sound " << atJump
             << ", where the next file's sound begins " << atResume << ", where the stop ends it " << atStop
             << " (silence at the jump " << (resume - jump) * 1000 / rate << " ms)";
        heard = what.str();
        clean = own > 0 && between <= 2 * own && atJump <= 2 * own && atResume <= 2 * own && atStop <= 2 * own;
    });
    EXPECT_TRUE(verdict.clean) << "expected no step over twice the tone's own:" << verdict.playings;
}

// A machine so busy that the sound after 1 s of a file is not decoded in
// time: the decoding is held there until the output has run dry. The sound
// before the silence fades out, and the sound after it fades back in: no
// step where the silence begins or ends is over twice the tone's own.
TEST_F(PlayerStoreSoundTest, AnOutputThatRunsDryFadesOutAndBackIn)
{
    struct Held {
        std::mutex lock;
        std::condition_variable released;
        bool holding = false;
        bool done = false;
    };
    const auto held = std::make_shared<Held>();
    GstPlaybackOutput output;
    output.decoded = [held](double seconds) {
        std::unique_lock<std::mutex> hold(held->lock);
        if (seconds < 1.0 || held->done || held->holding)
            return;
        held->holding = true;
        // Let go of in the end whatever the test does.
        held->released.wait_for(hold, std::chrono::seconds(20), [&] { return held->done; });
        held->holding = false;
    };
    player = std::make_unique<PlayerStore>(&bookmarks, settings.get(),
                                           std::make_shared<GstPlaybackEngineFactory>(output));
    const auto releaseHeld = [held] {
        const std::lock_guard<std::mutex> hold(held->lock);
        held->done = true;
        held->released.notify_all();
    };
    const auto letGo = qScopeGuard(releaseHeld);
    const double length = 3.0;
    const QStringList files =
        rowPieces(dir.path(), length, FilesRow {"flac", {"-ar", "44100", "-ac", "1", "-c:a", "flac"}, 1, 1.0f});
    ASSERT_EQ(files.size(), 1);
    const Bookmark book = oneChapterBook(files, length);
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        {
            const std::lock_guard<std::mutex> hold(held->lock);
            held->done = false;
        }
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::lock_guard<std::mutex> hold(held->lock);
                return held->holding;
            },
            20000))
            << "the sound after 1 s is decoded";
        // The output holds less than half a second.
        const qsizetype heldAt = recorder->size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->size() >= heldAt + rate * 7 / 10; }, workBoundMs));
        releaseHeld();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
            << "playback stops after the file";
        const QVector<float> samples = recordedSince(mark);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 5, sound.at + rate * 4 / 5).size;
        std::ostringstream what;
        what << "tone's own step " << own;
        if (const std::optional<Silence> gap = firstSilence(samples, rate / 20)) {
            what << ", silence of " << gap->run.length * 1000 / rate << " ms at "
                 << double(gap->run.at - sound.at) / rate << " s, the largest step where it begins " << gap->atStart
                 << ", where it ends " << gap->atEnd;
            clean = own > 0 && gap->atStart <= 2 * own && gap->atEnd <= 2 * own;
        } else {
            what << ", no silence heard";
        }
        heard = what.str();
    });
    EXPECT_TRUE(verdict.clean) << "expected the sound to fade out and in at the silence:" << verdict.playings;
}

// Play / Stop while a tone plays, and again: the sound fades out where the
// pause is asked for and back in where it faded, so no step is larger than
// twice the tone's own and nothing of the file goes unheard (its sound adds
// up to its length, the pause aside).
TEST_F(PlayerStoreSoundTest, APauseFadesOutAndPlaysOnFromWhereItFaded)
{
    const double length = 3.0;
    const Track t = track(tone(QStringLiteral("paused.wav"), length), length);
    bookmarks.setBookmarks({chapter(QStringLiteral("Tone"), {t})});
    player->setPlaybackRate(1.0f);
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        const qsizetype mark = recorder->size();
        player->playTrack(t.id());
        pauseThenPlayOn(1.0);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().isPlaying; }, 20000)) << "the track ends";
        const QVector<float> samples = recordedSince(mark);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 5, sound.at + rate * 4 / 5).size;
        const std::optional<Silence> gap = firstSilence(samples, rate / 10);
        std::ostringstream what;
        if (!gap) {
            what << "no pause was heard";
            heard = what.str();
            return;
        }
        const SoundAnalysis::Run& pause = gap->run;
        const float atPause = gap->atStart, atResume = gap->atEnd;
        const double played = double(sound.length - pause.length) / rate;
        what << "tone's own step " << own << ", largest step where the pause ends the sound " << atPause
             << ", where it plays on " << atResume << ", sound heard " << played << " s of " << length;
        heard = what.str();
        clean = own > 0 && atPause <= 2 * own && atResume <= 2 * own && std::abs(played - length) <= 0.015;
    });
    EXPECT_TRUE(verdict.clean) << "expected a pause without a click that loses nothing:" << verdict.playings;
}

// Space in the last 50 ms of a file and Space again: the sound holds there,
// then plays the rest of that file and the next one whole.
TEST_F(PlayerStoreSoundTest, APauseInAFilesLastSoundPlaysOnFromThere)
{
    const double length = 2.0;
    const Bookmark book =
        oneChapterBook({tone(QStringLiteral("first.wav"), length), tone(QStringLiteral("second.wav"), length)}, length);
    const Verdict verdict = playUntilClean([&](bool& clean, std::string& heard) {
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        pauseThenPlayOn(length - 0.05);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 20000)) << "the book ends";
        const QVector<float> samples = recordedSince(mark);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const QVector<SoundAnalysis::Run> gaps = SoundAnalysis::quietRuns(samples, quiet, rate / 10);
        std::ostringstream what;
        if (gaps.size() != 1) {
            what << gaps.size() << " silences:" << describe(gaps);
            heard = what.str();
            return;
        }
        const double played = double(sound.length - gaps.first().length) / rate;
        what << "sound heard " << played << " s of " << 2 * length;
        heard = what.str();
        clean = std::abs(played - 2 * length) <= 0.02;
    });
    EXPECT_TRUE(verdict.clean) << "expected both files whole around the pause:" << verdict.playings;
}

// The sound server killed while a tone plays. Started again at once, the
// tone plays on at the new server from where it was, unasked and without a
// word: what the old server and the new one heard adds up to the file's
// length. Kept away past the engine's wait for it, playback stops where it
// was and the listener is told; with the server back, Play plays on from
// there, not from the start.
TEST_F(PlayerStoreSoundTest, ASoundServerThatComesBackPlaysOnWhereItWas)
{
    struct Row {
        const char* what;
        int awayMs;
    };
    const double length = 5.0;
    GstPlaybackOutput output;
    output.outputReturnMs = 1500;
    player =
        std::make_unique<PlayerStore>(&bookmarks, settings.get(), std::make_shared<GstPlaybackEngineFactory>(output));
    const Bookmark book = oneChapterBook({tone(QStringLiteral("long.wav"), length)}, length);
    int told = 0;
    QObject::connect(player.get(), &PlayerStore::playbackInterrupted, [&] { ++told; });
    for (const Row& row : {Row {"back at once", 0}, Row {"away past the wait", 2500}}) {
        SCOPED_TRACE(row.what);
        told = 0;
        const qsizetype mark = recorder->size();
        player->playBookmark(book.id);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->playingState().isPlaying && player->player() && player->player()->currentTime() >= 1.5;
            },
            20000));
        TestSoundServer::kill();
        if (row.awayMs > 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return told > 0; }, row.awayMs)) << "the listener is told";
            EXPECT_FALSE(player->playingState().isPlaying);
        }
        ASSERT_TRUE(TestSoundServer::restart()) << "the sound server starts again";
        // What reached the old server; the recorder's stream went with it.
        const SoundAnalysis::Run first = SoundAnalysis::heard(recorder->from(mark), quiet);
        recorder = std::make_unique<SoundServerRecorder>();
        ASSERT_TRUE(recorder->start());
        if (row.awayMs > 0)
            player->togglePlayPause();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000))
            << "the book plays to its end";
        const SoundAnalysis::Run second = SoundAnalysis::heard(recordedSince(0), quiet);
        ASSERT_GE(first.at, 0) << "nothing reached the old server";
        ASSERT_GE(second.at, 0) << "nothing reached the new server";
        const double before = double(first.length) / rate, after = double(second.length) / rate;
        EXPECT_NEAR(before + after, length, 0.25)
            << before << " s heard before the server went, " << after << " s after it came back";
        EXPECT_EQ(told, row.awayMs > 0 ? 1 : 0);
    }
}

// Next pressed while the sound server is away: the next file is not played
// to nothing (where no output opens, the automatic sink plays to a fake
// one), it is heard whole on the server once it is back.
TEST_F(PlayerStoreSoundTest, NextWhileTheSoundServerIsAwayIsHeardOnceItIsBack)
{
    const double length = 3.0;
    const Bookmark book =
        oneChapterBook({tone(QStringLiteral("first.wav"), length), tone(QStringLiteral("second.wav"), length)}, length);
    int told = 0;
    QObject::connect(player.get(), &PlayerStore::playbackInterrupted, [&] { ++told; });
    player->playBookmark(book.id);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return player->playingState().isPlaying && player->player() && player->player()->currentTime() >= 1.0;
        },
        20000));
    TestSoundServer::kill();
    player->nextTrack();
    ASSERT_TRUE(TestSoundServer::restart()) << "the sound server starts again";
    recorder = std::make_unique<SoundServerRecorder>();
    ASSERT_TRUE(recorder->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->playingState().item; }, 30000)) << "the book plays to its end";
    const SoundAnalysis::Run heard = SoundAnalysis::heard(recordedSince(0), quiet);
    ASSERT_GE(heard.at, 0) << "nothing reached the new server";
    EXPECT_NEAR(double(heard.length) / rate, length, 0.1);
    EXPECT_EQ(told, 0);
}

namespace {

// What the book's player plays of `tracks` (one chapter) at `speed`, heard at
// the engine's own output, sample for sample and in real time, until nothing
// plays any more. `stamps`, when given, gets the running time each buffer
// heard was stamped at, with its sample count; `during`, when given, is run
// once the chapter was asked to play, with the player.
QVector<float> heardAtTheEngine(const QTemporaryDir& dir, const QList<Track>& tracks, float speed,
                                std::vector<std::pair<quint64, int>>* stamps = nullptr,
                                const std::function<void(PlayerStore&)>& during = {})
{
    std::mutex lock;
    QVector<float> samples;
    GstPlaybackOutput output;
    output.captureRate = rate;
    output.capture = [&](const float* data, int n) {
        const std::lock_guard<std::mutex> hold(lock);
        samples.append(QVector<float>(data, data + n));
    };
    if (stamps)
        output.captureStamps = [&](quint64 running, int n) {
            const std::lock_guard<std::mutex> hold(lock);
            stamps->emplace_back(running, n);
        };
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    BookmarksStore bookmarks;
    bookmarks.setAutoSortProvider([] { return true; });
    {
        PlayerStore player(&bookmarks, &settings, std::make_shared<GstPlaybackEngineFactory>(output));
        const Bookmark book = chapter(QStringLiteral("Tone"), tracks);
        bookmarks.setBookmarks({book});
        player.setPlaybackRate(speed);
        player.playBookmark(book.id);
        if (during)
            during(player);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player.playingState().item; }, 60000)) << "the book plays to its end";
    }
    const std::lock_guard<std::mutex> hold(lock);
    return samples;
}

// Waits until `player` plays and is `seconds` into its file.
void waitUntilPlayingAt(PlayerStore& player, double seconds)
{
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player.playingState().isPlaying && player.player() && player.player()->currentTime() >= seconds; },
        20000));
}

// The largest step between two samples of what was heard from `from` to
// `to`, against the tone's own (the largest in the `own` samples from
// `ownFrom`), and where it lies before `end`, the end of the sound.
struct Steps {
    float own = 0;
    SoundAnalysis::Step largest;
    qsizetype fromEnd = 0;

    Steps(const QVector<float>& samples, qsizetype ownFrom, qsizetype own, qsizetype from, qsizetype to, qsizetype end)
    {
        this->own = SoundAnalysis::largestStep(samples, ownFrom, ownFrom + own).size;
        largest = SoundAnalysis::largestStep(samples, from, to);
        fromEnd = end - (from + largest.at);
    }
    bool clean() const { return own > 0 && largest.size <= 2 * own; }
    std::string text() const
    {
        std::ostringstream out;
        out << "largest step " << largest.size << " (" << largest.size / std::max(own, 1e-9f) << "x the tone's own "
            << own << ") " << double(fromEnd) * 1000 / rate << " ms before the end";
        return out.str();
    }
};

} // namespace

// The book's player heard at the engine's own output (heardAtTheEngine).
class PlayerStoreHeardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GstPlaybackEngine::available())
            GTEST_SKIP() << "GStreamer's playbin is not installed";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

// The same books heard at the engine's own output, sample for sample and in
// real time, also at 2x: the crossings hold at every speed.
TEST_F(PlayerStoreHeardTest, FilesCutFromOneToneAreHeardAsOneToneAtEverySpeed)
{
    struct Row {
        const char* suffix;
        float speed;
    };
    const double length = 1.5;
    const int count = 3;
    // At a slow speed the stretching still holds the end of a file when the
    // next one starts: the book's end is heard whole after that too.
    for (const Row& row : {Row {"mp3", 1.0f}, Row {"m4a", 1.0f}, Row {"mp3", 2.0f}, Row {"m4a", 2.0f},
                           Row {"mp3", 0.5f}, Row {"ogg", 0.75f}}) {
        SCOPED_TRACE(testing::Message() << row.suffix << " at " << row.speed << "x");
        const QStringList files = TestMedia::makeTonePieces(dir.path(), QStringLiteral("piece"),
                                                            QString::fromLatin1(row.suffix), count, length);
        ASSERT_EQ(files.size(), count);
        QList<Track> tracks;
        for (const QString& file : files)
            tracks << track(file, length);
        const OneTone tone(heardAtTheEngine(dir, tracks, row.speed), count, length, row.speed);
        EXPECT_TRUE(tone.seamless(count, length, row.speed)) << tone.text();
    }
}

// The sound leaves the engine stamped where it follows the sound before it,
// across files and at every speed: the stretching's own stamps run up to a
// stride ahead after each new file, and a sound server's sink that keeps to
// them leaves a gap there or skips a moment later.
TEST_F(PlayerStoreHeardTest, TheSoundIsStampedWhereItFollowsAtEverySpeed)
{
    const double length = 1.5;
    const int count = 3;
    for (const auto& [suffix, speed] : {std::pair {"ogg", 0.5f}, std::pair {"mp3", 0.75f}, std::pair {"m4a", 1.5f}}) {
        SCOPED_TRACE(testing::Message() << suffix << " at " << speed << "x");
        const QStringList files =
            TestMedia::makeTonePieces(dir.path(), QStringLiteral("stamped"), QString::fromLatin1(suffix), count, length);
        ASSERT_EQ(files.size(), count);
        QList<Track> tracks;
        for (const QString& file : files)
            tracks << track(file, length);
        std::vector<std::pair<quint64, int>> stamps;
        heardAtTheEngine(dir, tracks, speed, &stamps);
        // A buffer without sound has nothing to be heard where it is stamped.
        stamps.erase(std::remove_if(stamps.begin(), stamps.end(), [](const auto& stamp) { return stamp.second == 0; }),
                     stamps.end());
        ASSERT_GT(stamps.size(), 10u);
        double worstMs = 0;
        qsizetype worstAt = 0;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            const double expected = double(stamps[i - 1].first) + double(stamps[i - 1].second) * 1e9 / rate;
            const double offMs = (double(stamps[i].first) - expected) / 1e6;
            if (std::abs(offMs) > std::abs(worstMs)) {
                worstMs = offMs;
                worstAt = static_cast<qsizetype>(i);
            }
        }
        EXPECT_LE(std::abs(worstMs), 1.0) << "a buffer stamped " << worstMs << " ms off the end of the one before, "
                                          << double(stamps[static_cast<std::size_t>(worstAt)].first) / 1e9
                                          << " s into the book";
    }
}

// Files of different rates and channel counts in one book cross as one
// tone: the whole book leaves the engine in one format, each file resampled
// and remixed before its crossing.
TEST_F(PlayerStoreHeardTest, FilesOfDifferentRatesAndChannelsCrossAsOneTone)
{
    const double length = 1.5;
    const QStringList files = mixedFormatPieces(dir.path(), length);
    ASSERT_EQ(files.size(), 3);
    QList<Track> tracks;
    for (const QString& file : files)
        tracks << track(file, length);
    for (const float speed : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << speed << "x");
        const OneTone tone(heardAtTheEngine(dir, tracks, speed), 3, length, speed);
        EXPECT_TRUE(tone.seamless(3, length, speed)) << tone.text();
    }
}

// A file is played to its last sample whatever its header tells of its
// length, and the book's end is heard whole at every speed and fades out.
// A VBR MP3 without a Xing header (whose length a reader can only estimate,
// so its track is given a length short of its own) is heard whole, alone
// and followed by a WAV file cut from the same tone: at least as long as
// the files (the MP3 keeps its encoder's delay and padding, which it does
// not declare). A WAV file alone at 1x, 1.5x and 2x is heard
// in its length at that speed, and ends without a step.
TEST_F(PlayerStoreHeardTest, TheEndOfEveryFileIsHeard)
{
    const double length = 3.0;
    const QStringList wav = {"-ar", "44100", "-ac", "1"};
    {
        SCOPED_TRACE("VBR MP3 without a Xing header");
        const QStringList files =
            tonePieces(dir.path(), length,
                       {{QStringLiteral("mp3"),
                         {"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
                        {QStringLiteral("wav"), wav}});
        ASSERT_EQ(files.size(), 2);
        const double estimate = length - 0.3;
        const std::vector<QList<Track>> books = {{track(files[0], estimate)},
                                                 {track(files[0], estimate), track(files[1], length)}};
        for (const QList<Track>& tracks : books) {
            const QVector<float> samples = heardAtTheEngine(dir, tracks, 1.0f);
            const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
            const double seconds = double(sound.length) / rate, expected = tracks.size() * length;
            EXPECT_GE(seconds, expected - 0.005) << "heard " << seconds << " s of " << tracks.size() << " files";
            EXPECT_LE(seconds, expected + 0.1) << "heard " << seconds << " s of " << tracks.size() << " files";
        }
    }
    for (const float speed : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "WAV at " << speed << "x");
        const QStringList files = tonePieces(dir.path(), length, {{QStringLiteral("wav"), wav}});
        ASSERT_EQ(files.size(), 1);
        const QVector<float> samples = heardAtTheEngine(dir, {track(files[0], length)}, speed);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const double seconds = double(sound.length) / rate, expected = length / speed;
        EXPECT_NEAR(seconds, expected, 0.005) << "heard " << seconds << " s";
        const float own = SoundAnalysis::largestStep(samples, sound.at + rate / 5, sound.at + rate * 4 / 5).size;
        const qsizetype end = sound.at + sound.length;
        const float atEnd = SoundAnalysis::largestStep(samples, end - rate / 100, end + rate / 100).size;
        EXPECT_LE(atEnd, 2 * own) << "the sound ends with a step (tone's own " << own << ")";
    }
}

// The end of a book of one file and of three cut from one tone of 437.37 Hz
// (whose end lies off a zero crossing), in FLAC, MP3, AAC and Opus, at every
// speed: heard in its length to the millisecond (not a file's last moments
// short), without a silence inside, and faded at its end, where a cut at
// full level is a step many times the tone's own.
TEST_F(PlayerStoreHeardTest, TheEndOfEveryBookIsWholeAndFadedAtEverySpeed)
{
    const double length = 1.0;
    const QStringList mono = {"-ar", "44100", "-ac", "1"};
    const QStringList flac = mono + QStringList {"-c:a", "flac"};
    const QStringList mp3 = mono + QStringList {"-c:a", "libmp3lame", "-b:a", "128k"};
    const QStringList aac = mono + QStringList {"-c:a", "aac", "-b:a", "96k"};
    const QStringList opus = {"-ar", "48000", "-ac", "2", "-c:a", "libopus"};
    const std::vector<FilesRow> rows = {
        {"flac", flac, 1, 1.0f}, {"flac", flac, 1, 2.0f}, {"flac", flac, 3, 2.0f}, {"mp3", mp3, 1, 2.0f},
        {"mp3", mp3, 3, 2.0f},   {"m4a", aac, 1, 2.0f},   {"m4a", aac, 3, 2.0f},   {"m4a", aac, 3, 1.5f},
        {"opus", opus, 1, 2.0f}, {"opus", opus, 3, 2.0f}, {"opus", opus, 3, 1.5f}, {"flac", flac, 3, 0.75f},
    };
    for (const FilesRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.files << " " << row.suffix << " at " << row.speed << "x");
        const QStringList files = rowPieces(dir.path(), length, row);
        ASSERT_EQ(files.size(), row.files);
        QList<Track> tracks;
        for (const QString& file : files)
            tracks << track(file, length);
        const QVector<float> samples = heardAtTheEngine(dir, tracks, row.speed);
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const double seconds = double(sound.length) / rate, expected = row.files * length / row.speed;
        // The last 5 ms fade: their end lies under the threshold of what is heard.
        EXPECT_NEAR(seconds, expected - 0.002, 0.003) << "heard " << seconds << " s of " << expected << " s";
        EXPECT_LE(double(SoundAnalysis::longestQuiet(samples, quiet)) * 1000 / rate, 2.0);
        const qsizetype end = sound.at + sound.length;
        const Steps steps(samples, sound.at + rate / 10, rate / 4, end - rate / 100, end + rate / 100, end);
        EXPECT_TRUE(steps.clean()) << "where it ends: " << steps.text();
    }
}

// A book's first sound at every speed and in every format is its own first
// sound, faded in: no window of its first 100 ms is louder than the file's
// own start (decoded apart; a decoder's start taken again by a seek at the
// start has been heard as a burst of two and a half times the tone's
// level), none is quieter than the tone past the fade in, and its first
// step lies under twice the tone's own.
TEST_F(PlayerStoreHeardTest, TheFirstSoundOfEveryBookIsItsOwnFadedInAtEverySpeed)
{
    // Long enough that the tone still plays on a quarter second in at 3x.
    const double length = 1.0;
    const QStringList mono = {"-ar", "44100", "-ac", "1"};
    const std::vector<std::pair<const char*, QStringList>> formats = {
        {"flac", mono + QStringList {"-c:a", "flac"}},
        {"mp3", mono + QStringList {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"m4a", mono + QStringList {"-c:a", "aac", "-b:a", "96k"}},
        {"ogg", mono + QStringList {"-c:a", "libvorbis"}},
        {"opus", {"-ar", "48000", "-ac", "2", "-c:a", "libopus"}},
    };
    for (const auto& [suffix, args] : formats) {
        const QStringList files = rowPieces(dir.path(), length, FilesRow {suffix, args, 1, 1.0f});
        ASSERT_EQ(files.size(), 1);
        // The file's own start as ffmpeg decodes it, mono at the rate heard.
        const QString raw = dir.filePath(QStringLiteral("start-%1.raw").arg(QString::fromLatin1(suffix)));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-i", files[0], "-t", "0.35", "-ac", "1", "-ar", QString::number(rate), "-f",
                                          "f32le", raw}));
        QFile rawFile(raw);
        ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
        const QByteArray decoded = rawFile.readAll();
        const auto* first = reinterpret_cast<const float*>(decoded.constData());
        const auto decodedCount = qsizetype(decoded.size() / qsizetype(sizeof(float)));
        ASSERT_GT(decodedCount, 0);
        for (const float speed : {0.75f, 1.0f, 1.5f, 2.0f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << suffix << " at " << speed << "x");
            const QVector<float> samples = heardAtTheEngine(dir, {track(files[0], length)}, speed);
            const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
            ASSERT_GE(sound.at, 0) << "nothing was heard";
            // The tone's own level and step, once it plays on.
            const qsizetype steady = sound.at + rate / 8;
            ASSERT_GE(sound.at + sound.length, steady + rate / 10) << "heard " << double(sound.length) / rate << " s";
            float level = 0;
            for (qsizetype i = steady; i < steady + rate / 10; ++i)
                level = std::max(level, std::abs(samples[i]));
            const float own = SoundAnalysis::largestStep(samples, steady, steady + rate / 10).size;
            // Windows of 2 ms over the first 100 ms (from a little before
            // the first sound heard, where a fade in starts under the threshold).
            const qsizetype window = rate / 500, start = std::max<qsizetype>(0, sound.at - window);
            float loudest = 0, quietest = std::numeric_limits<float>::max();
            for (qsizetype at = start; at + window <= start + rate / 10; at += window) {
                float peak = 0;
                for (qsizetype i = at; i < at + window; ++i)
                    peak = std::max(peak, std::abs(samples[i]));
                loudest = std::max(loudest, peak);
                if (at >= start + rate / 50)
                    quietest = std::min(quietest, peak);
            }
            const float firstStep = SoundAnalysis::largestStep(samples, start, sound.at + rate / 200).size;
            // The file's own loudest in what 100 ms at this speed play of it.
            const auto played = std::min<qsizetype>(decodedCount, qsizetype(0.1 * speed * rate) + 1);
            const float ownLoudest = *std::max_element(
                first, first + played, [](float a, float b) { return std::abs(a) < std::abs(b); });
            EXPECT_LE(loudest, std::max(level, std::abs(ownLoudest)) * 1.06f)
                << "the tone's level " << level << ", the file's own loudest " << std::abs(ownLoudest);
            EXPECT_GE(quietest, level * 0.8f) << "the tone's level " << level;
            EXPECT_LE(firstStep, 2 * own) << "the tone's own step " << own;
        }
    }
}

// Play after a pause, and a chapter played again after a pause, at 1.5x
// and 2x: what plays first is the sound asked for, faded in, and not what
// the stretching still held of the sound past the pause (a moment never
// heard before, then a step many times the tone's own).
TEST_F(PlayerStoreHeardTest, PlayingAfterAPauseStartsWithNothingHeldFromBefore)
{
    const double length = 3.0;
    const QStringList files = tonePieces(
        dir.path(), length, {{QStringLiteral("flac"), {"-ar", "44100", "-ac", "1", "-c:a", "flac"}}}, 437.37);
    ASSERT_EQ(files.size(), 1);
    for (const float speed : {1.5f, 2.0f}) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(testing::Message() << speed << "x, " << (again ? "the chapter played again" : "Play"));
            const QVector<float> samples =
                heardAtTheEngine(dir, {track(files[0], length)}, speed, nullptr, [&](PlayerStore& player) {
                    waitUntilPlayingAt(player, 0.9);
                    player.togglePlayPause();
                    QTest::qWait(300);
                    if (again)
                        player.playBookmark(player.bookmarksStore()->bookmarks().first().id);
                    else
                        player.togglePlayPause();
                });
            // The engine's own output hears nothing while paused: the sound
            // after the pause follows the fade before it.
            const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
            ASSERT_GE(sound.at, 0) << "nothing was heard";
            const qsizetype end = sound.at + sound.length;
            const Steps steps(samples, sound.at + rate / 10, rate / 4, sound.at + rate / 100, end, end);
            EXPECT_TRUE(steps.clean()) << steps.text();
        }
    }
}

// A book of three Ogg Vorbis files cut off the zero crossing from 9 s of a
// 441 Hz tone rising from 0.1 to 0.4, at 0.5x: its last moments, where the
// stretching plays out what it holds, have no step over twice the tone's
// own there (the tone grows, so its own step is taken just before them),
// and its wave bends nowhere there by 0.4% of the tone's level (where the
// last stride plays on past the last sound, the wave must go on as it was:
// turned back on itself, it bent by 0.75% 40 ms before the end).
TEST_F(PlayerStoreHeardTest, AVorbisBookAtHalfSpeedEndsWithoutAClick)
{
    const qint64 cuts[] = {0, 132337, 264637, 396900};
    QList<Track> tracks;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("rising%1.ogg").arg(i + 1));
        ASSERT_TRUE(TestMedia::runFFmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=441:sample_rate=44100:duration=9", "-af",
             QStringLiteral("volume='0.1+0.3*t/9':eval=frame,atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB")
                 .arg(cuts[i])
                 .arg(cuts[i + 1]),
             "-ac", "1", "-c:a", "libvorbis", "-q:a", "5", path}));
        tracks << track(path, double(cuts[i + 1] - cuts[i]) / rate);
    }
    const QVector<float> samples = heardAtTheEngine(dir, tracks, 0.5f);
    const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, 0.001f);
    ASSERT_GE(sound.at, 0) << "nothing was heard";
    const qsizetype end = sound.at + sound.length;
    EXPECT_NEAR(double(sound.length) / rate, 18.0, 0.01);
    const Steps steps(samples, end - rate * 6 / 10, rate * 3 / 10, end - rate * 3 / 10, end + rate / 100, end);
    EXPECT_TRUE(steps.clean()) << "in the last 0.3 s: " << steps.text();
    const SoundAnalysis::Step bend = SoundAnalysis::largestBend(samples, 441.0 / rate, end - rate * 3 / 10, end);
    EXPECT_LE(bend.size, 0.004f * 0.4f) << "a bend " << double(end - bend.at) * 1000 / rate << " ms before the end";
}

// A change from 1x to 2x just before, on and just after a file's crossing,
// then back to 1x and on to 1.5x: no step over twice the tone's own and no
// dip below half its level anywhere (a cut to silence at the crossing, a
// dip at a later change).
TEST_F(PlayerStoreHeardTest, ChangesOfSpeedOnAFileCrossingAreSeamless)
{
    const double length = 2.0;
    const QStringList flac = {"-ar", "44100", "-ac", "1", "-c:a", "flac"};
    const QStringList files =
        tonePieces(dir.path(), length, {{QStringLiteral("flac"), flac}, {QStringLiteral("flac"), flac}}, 437.37);
    ASSERT_EQ(files.size(), 2);
    const QList<Track> tracks = {track(files[0], length), track(files[1], length)};
    for (const double at : {1.9, 1.97, 2.03}) {
        SCOPED_TRACE(testing::Message() << "2x at " << at << " s");
        const QVector<float> samples = heardAtTheEngine(dir, tracks, 1.0f, nullptr, [&](PlayerStore& player) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return player.player() && player.playingState().isPlaying
                        && (player.currentTrackID() == tracks[1].id() || player.player()->currentTime() >= at);
                },
                20000));
            player.setPlaybackRate(2.0f);
            QTest::qWait(400);
            player.setPlaybackRate(1.0f);
            QTest::qWait(300);
            player.setPlaybackRate(1.5f);
        });
        const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
        ASSERT_GE(sound.at, 0) << "nothing was heard";
        const qsizetype end = sound.at + sound.length;
        const Steps steps(samples, sound.at + rate / 10, rate / 4, sound.at + rate / 100, end - rate / 100, end);
        EXPECT_TRUE(steps.clean()) << steps.text();
        const double own = rms(samples, sound.at + rate / 10, rate / 4);
        double faintest = own;
        for (qsizetype from = sound.at + rate / 100; from + rate / 50 < end - rate / 50; from += rate / 1000)
            faintest = std::min(faintest, rms(samples, from, rate / 50));
        EXPECT_GE(faintest, own / 2) << "the faintest 20 ms is " << faintest / own << " of the tone's level";
    }
}

// Previous in a book of one file, a second into its second chapter: the
// first chapter plays from its start, and the player says so until it has
// played it (the chapter just left is not taken for the one that plays).
TEST_F(PlayerStoreHeardTest, PreviousInABookOfOneFileSaysWhichChapterPlays)
{
    const double length = 3.0;
    const QStringList files = tonePieces(
        dir.path(), 3 * length, {{QStringLiteral("flac"), {"-ar", "44100", "-ac", "1", "-c:a", "flac"}}}, 437.37);
    ASSERT_EQ(files.size(), 1);
    GstPlaybackOutput output;
    output.capture = [](const float*, int) {};
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    BookmarksStore bookmarks;
    bookmarks.setAutoSortProvider([] { return true; });
    PlayerStore player(&bookmarks, &settings, std::make_shared<GstPlaybackEngineFactory>(output));
    QList<Bookmark> book;
    for (int i = 0; i < 3; ++i)
        book << chapter(QStringLiteral("Part %1").arg(i + 1), {track(files[0], length)}, i * length, length);
    bookmarks.setBookmarks(book);
    player.playBookmark(book[1].id);
    waitUntilPlayingAt(player, length + 1.0);
    player.previousTrack();
    QElapsedTimer since;
    since.start();
    std::optional<QUuid> shown;
    double shownAt = 0;
    // Until the first chapter nears its end.
    while (since.elapsed() < (length - 0.5) * 1000) {
        QTest::qWait(20);
        if (player.playingState().playingBookmarkID() != book[0].id) {
            shown = player.playingState().playingBookmarkID();
            shownAt = double(since.elapsed()) / 1000;
            break;
        }
    }
    EXPECT_FALSE(shown) << "another chapter shown as playing " << shownAt << " s after Previous";
    ASSERT_TRUE(player.player());
    EXPECT_LT(player.player()->currentTime(), length);
}

// Stopping while a tone plays, as the application does when it quits: the
// sound fades out before the player goes, and then what waits runs.
TEST_F(PlayerStoreHeardTest, AStopFadesOutBeforeThePlayerGoes)
{
    const QStringList files =
        tonePieces(dir.path(), 3.0, {{QStringLiteral("wav"), {"-ar", "44100", "-ac", "1"}}}, 437.37);
    ASSERT_EQ(files.size(), 1);
    bool gone = false;
    const QVector<float> samples =
        heardAtTheEngine(dir, {track(files[0], 3.0)}, 1.0f, nullptr, [&](PlayerStore& player) {
            waitUntilPlayingAt(player, 1.0);
            player.stopThen([&] { gone = true; });
            EXPECT_FALSE(player.playingState().item);
            EXPECT_TRUE(QTest::qWaitFor([&] { return gone; }, 5000)) << "the player goes once it is silent";
        });
    const SoundAnalysis::Run sound = SoundAnalysis::heard(samples, quiet);
    ASSERT_GE(sound.at, 0) << "nothing was heard";
    const qsizetype end = sound.at + sound.length;
    const Steps steps(samples, sound.at + rate / 10, rate / 4, end - rate / 100,
                      std::min(samples.size(), end + rate / 100), end);
    EXPECT_TRUE(steps.clean()) << "where it stops: " << steps.text();
}
