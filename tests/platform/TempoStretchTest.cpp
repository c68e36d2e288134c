#include "platform/TempoStretch.h"

#include "SoundServerRecorder.h"

#include <gtest/gtest.h>

#include <QVector>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

// The stretching on its own, fed a tone of 437.37 Hz at 44.1 kHz (its cycle
// is no whole number of samples, so a cut or a jump anywhere in the wave
// shows as a step far larger than the tone's own from one sample to the
// next) in pieces of uneven size, as a decoder hands them on.

namespace {

constexpr int rate = 44100;
constexpr double toneHz = 437.37;
constexpr float amplitude = 0.125f;

std::vector<float> tone(std::size_t frames, int channels, double hz = toneHz, std::size_t from = 0)
{
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = amplitude
                * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i + from) / rate));
    return samples;
}

// The largest difference between two consecutive samples of channel 0.
float largestStep(const std::vector<float>& samples, int channels, std::size_t from, std::size_t to)
{
    float largest = 0;
    const auto n = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, n); ++i)
        largest = std::max(largest, std::abs(samples[i * channels] - samples[(i - 1) * channels]));
    return largest;
}

// The largest bend in channel 0's wave (SoundAnalysis::largestBend).
float largestBend(const std::vector<float>& samples, int channels, std::size_t from, std::size_t to)
{
    QVector<float> first;
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(channels))
        first.append(samples[i]);
    return SoundAnalysis::largestBend(first, toneHz / rate, qsizetype(from), qsizetype(to)).size;
}

// The tone's own largest step.
float ownStep()
{
    const std::vector<float> t = tone(rate, 1);
    return largestStep(t, 1, 0, t.size());
}

// The power of `hz` in channel 0 over `count` frames from `from`.
double power(const std::vector<float>& samples, int channels, std::size_t from, std::size_t count, double hz)
{
    double re = 0, im = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double s = samples[(from + i) * static_cast<std::size_t>(channels)];
        re += s * std::cos(phase);
        im += s * std::sin(phase);
    }
    return (re * re + im * im) / (static_cast<double>(count) * static_cast<double>(count));
}

// Feeds `input` in pieces of 331, 1024 and 4410 frames in turn, changing
// the speed before the piece that starts at each of `changes` (frame, speed).
std::vector<float> stretch(TempoStretch& s, const std::vector<float>& input, int channels,
                           std::vector<TempoStretch::Reached>& reached,
                           const std::vector<std::pair<std::size_t, double>>& changes = {})
{
    std::vector<float> out;
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    const std::size_t pieces[] = {331, 1024, 4410};
    std::size_t next = 0;
    for (std::size_t at = 0, k = 0; at < frames; ++k) {
        while (next < changes.size() && changes[next].first <= at)
            s.setSpeed(changes[next++].second);
        const std::size_t n = std::min(pieces[k % 3], frames - at);
        s.push(input.data() + at * channels, n, out, reached);
        at += n;
    }
    s.finish(out, reached);
    return out;
}

} // namespace

// At every speed the output is the input's length divided by the speed to
// the frame, keeps the tone's pitch, never steps more than the tone itself,
// and ends faded to silence; also where the input ends within a stride's
// slide (a fast stride must not have run past the end of the input). Up to
// the fade the wave never bends, also where a slow stride plays on past the
// input's last frame (22331 frames end the tone mid-slope).
TEST(TempoStretchTest, EverySpeedGivesTheLengthThePitchAndAFadedEnd)
{
    const float own = ownStep();
    for (const int channels : {1, 2}) {
        for (const double speed : {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0}) {
            for (const std::size_t frames : {std::size_t(2 * rate), std::size_t(22331)}) {
                SCOPED_TRACE(testing::Message()
                             << speed << "x, " << channels << " channel(s), " << frames << " frames");
                TempoStretch s;
                s.configure(rate, channels);
                s.setSpeed(speed);
                std::vector<TempoStretch::Reached> reached;
                const std::vector<float> out = stretch(s, tone(frames, channels), channels, reached);
                const std::size_t made = out.size() / static_cast<std::size_t>(channels);
                EXPECT_EQ(made, static_cast<std::size_t>(std::llround(frames / speed)));
                // Past the first blend in from silence.
                EXPECT_LE(largestStep(out, channels, rate / 100, made), 1.05f * own);
                const std::size_t fade = static_cast<std::size_t>(rate) * TempoStretch::endFadeMilliseconds / 1000;
                EXPECT_LE(largestBend(out, channels, rate / 100, made - fade), amplitude / 100);
                const std::size_t middle = made / 2 - 2048;
                EXPECT_GT(power(out, channels, middle, 4096, toneHz),
                          50 * power(out, channels, middle, 4096, toneHz * speed + 40));
                EXPECT_EQ(out[(made - 1) * channels], 0.0f);
                EXPECT_LT(std::abs(out[(made - rate / 1000) * channels]), amplitude / 4);
            }
        }
    }
}

// At 1x the output is the input sample for sample (after the first blend in
// from silence), and a mark is played exactly where it was made.
TEST(TempoStretchTest, AtNormalSpeedTheOutputIsTheInput)
{
    TempoStretch s;
    s.configure(rate, 2);
    const std::vector<float> input = tone(rate, 2);
    s.mark(12345, 7);
    std::vector<TempoStretch::Reached> reached;
    const std::vector<float> out = stretch(s, input, 2, reached);
    ASSERT_EQ(out.size(), input.size());
    const std::size_t settled = static_cast<std::size_t>(rate) * TempoStretch::overlapMilliseconds / 1000 + 1;
    const std::size_t faded = static_cast<std::size_t>(rate) * TempoStretch::endFadeMilliseconds / 1000;
    for (std::size_t i = settled * 2; i < out.size() - faded * 2; ++i)
        ASSERT_EQ(out[i], input[i]) << "sample " << i;
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].tag, 7u);
    EXPECT_EQ(reached[0].outputFrame, 12345u);
}

// Changes of speed while the sound plays, up and down and back to 1x: no
// step larger than the tone's own and no dip below the tone's level, and
// each change is told with where it took hold, on a straight line from the
// change before.
TEST(TempoStretchTest, ChangesOfSpeedAreSeamlessAndTold)
{
    const float own = ownStep();
    TempoStretch s;
    s.configure(rate, 2);
    const std::vector<std::pair<std::size_t, double>> changes = {
        {0, 1.0}, {30000, 2.0}, {70000, 1.0}, {100000, 0.5}, {130000, 1.5}, {170000, 1.0}, {200000, 0.75}};
    std::vector<TempoStretch::Reached> reached;
    const std::vector<float> out = stretch(s, tone(6 * rate, 2), 2, reached, changes);
    const std::size_t made = out.size() / 2;
    EXPECT_LE(largestStep(out, 2, rate / 100, made), 1.05f * own);
    // The quietest 2 ms against the tone's own level (amplitude over root 2).
    double quietest = 1;
    for (std::size_t at = rate / 100; at + 88 < made - rate / 100; at += 22) {
        double sum = 0;
        for (std::size_t i = at; i < at + 88; ++i)
            sum += double(out[i * 2]) * out[i * 2];
        quietest = std::min(quietest, std::sqrt(sum / 88));
    }
    EXPECT_GT(quietest, 0.85 * amplitude / std::sqrt(2.0));
    ASSERT_EQ(reached.size(), changes.size() - 1);
    double speed = 1, lastIn = 0;
    std::uint64_t lastOut = 0;
    for (std::size_t k = 0; k < reached.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reached[k].kind, TempoStretch::Reached::Kind::speed);
        EXPECT_EQ(reached[k].speed, changes[k + 1].second);
        // Taken at the stride after it was asked for.
        EXPECT_GE(reached[k].inputFrame, double(changes[k + 1].first) - 2 * rate * 0.05);
        EXPECT_NEAR(reached[k].inputFrame - lastIn, double(reached[k].outputFrame - lastOut) * speed,
                    rate * TempoStretch::searchMilliseconds / 1000.0);
        speed = reached[k].speed;
        lastIn = reached[k].inputFrame;
        lastOut = reached[k].outputFrame;
    }
}

// A reset lets go of everything held: what comes after it starts from
// silence, and nothing of the sound before it is heard.
TEST(TempoStretchTest, AResetLetsGoOfWhatItHeld)
{
    for (const double speed : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << speed << "x");
        TempoStretch s;
        s.configure(rate, 1);
        s.setSpeed(speed);
        std::vector<float> before;
        std::vector<TempoStretch::Reached> reached;
        const std::vector<float> held = tone(rate / 2, 1, 300.0);
        s.push(held.data(), held.size(), before, reached);
        s.mark(s.received() + 10, 1);
        s.reset();
        reached.clear();
        EXPECT_EQ(s.received(), 0u);
        EXPECT_EQ(s.emitted(), 0u);
        const std::vector<float> out = stretch(s, tone(rate / 2, 1), 1, reached);
        ASSERT_GT(out.size(), 2048u);
        EXPECT_LT(std::abs(out[0]), amplitude / 20);
        EXPECT_GT(power(out, 1, 0, 2048, toneHz), 100 * power(out, 1, 0, 2048, 300.0));
        EXPECT_TRUE(reached.empty()) << "a mark of the sound let go is not told";
    }
}

// Marks in the input are told in order, each at its input frame over the
// speed, however the input came in pieces.
TEST(TempoStretchTest, MarksAreToldWhereTheirInputIsPlayed)
{
    for (const double speed : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << speed << "x");
        TempoStretch s;
        s.configure(rate, 1);
        s.setSpeed(speed);
        const std::vector<std::uint64_t> at = {0, 4410, 30000, 60000, 88199};
        for (std::size_t k = 0; k < at.size(); ++k)
            s.mark(at[k], k + 1);
        std::vector<TempoStretch::Reached> reached;
        stretch(s, tone(2 * rate, 1), 1, reached);
        std::vector<TempoStretch::Reached> marks;
        std::copy_if(reached.begin(), reached.end(), std::back_inserter(marks),
                     [](const TempoStretch::Reached& r) { return r.kind == TempoStretch::Reached::Kind::mark; });
        ASSERT_EQ(marks.size(), at.size());
        for (std::size_t k = 0; k < at.size(); ++k) {
            EXPECT_EQ(marks[k].tag, k + 1);
            EXPECT_NEAR(double(marks[k].outputFrame), double(at[k]) / speed, 1.0);
        }
    }
}

// A 5.1 mix of six tones of their own, ending off their zero crossings,
// slowed down: where the last stride plays on past the input's last frame,
// each channel goes on with its own wave, with no step over its tone's own
// (a cycle taken from the channels together is no cycle of any of them, and
// its repeats buzz, steps of three to five times the tone's own).
TEST(TempoStretchTest, EachChannelOfASurroundMixEndsOnItsOwnWave)
{
    const double tones[] = {437.37, 311.13, 523.25, 659.26, 207.65, 97.99};
    const int channels = 6;
    const std::size_t frames = 22331;
    std::vector<float> in(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            in[i * channels + c] = amplitude * float(std::sin(2 * std::numbers::pi * tones[c] * double(i) / rate));
    const auto step = [&](const std::vector<float>& samples, int c, std::size_t from, std::size_t to) {
        float largest = 0;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
            largest = std::max(largest, std::abs(samples[i * channels + c] - samples[(i - 1) * channels + c]));
        return largest;
    };
    for (const double speed : {0.5, 0.75}) {
        TempoStretch s;
        s.configure(rate, channels);
        s.setSpeed(speed);
        std::vector<TempoStretch::Reached> reached;
        const std::vector<float> out = stretch(s, in, channels, reached);
        const std::size_t made = out.size() / channels;
        const std::size_t fade = std::size_t(rate) * TempoStretch::endFadeMilliseconds / 1000;
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(testing::Message() << speed << "x, channel " << c << " (" << tones[c] << " Hz)");
            const float own = step(in, c, 0, frames);
            EXPECT_LE(step(out, c, made - rate / 10, made - fade), 1.05f * own);
        }
    }
}

// Stereo whose channels are in antiphase keeps its level through every
// blend (matched on their sum, the channels cancel out and a blend falls
// between two phases), and stays in antiphase.
TEST(TempoStretchTest, ChannelsInAntiphaseKeepTheirLevelAtEverySpeed)
{
    std::vector<float> in = tone(2 * rate, 2);
    for (std::size_t i = 0; i < in.size(); i += 2)
        in[i + 1] = -in[i];
    for (const double speed : {0.75, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << speed << "x");
        TempoStretch s;
        s.configure(rate, 2);
        s.setSpeed(speed);
        std::vector<TempoStretch::Reached> reached;
        const std::vector<float> out = stretch(s, in, 2, reached);
        const std::size_t made = out.size() / 2, window = rate / 200;
        float lowest = amplitude;
        for (std::size_t at = rate / 20; at + window < made - rate / 20; at += window / 5) {
            double e = 0;
            for (std::size_t i = at; i < at + window; ++i)
                e += double(out[2 * i]) * out[2 * i];
            lowest = std::min(lowest, float(std::sqrt(e / double(window)) * std::sqrt(2.0)));
        }
        EXPECT_GE(lowest, amplitude * 0.95f) << "the left channel's level dips";
        for (std::size_t i = 0; i < made; ++i)
            ASSERT_EQ(out[2 * i + 1], -out[2 * i]) << "frame " << i;
    }
}

// The speed is held to what the player offers (a speed of next to nothing
// would make millions of frames of a few thousand, or never end), a speed
// set just before the end holds for what is still to come, and one push of
// a whole file gives what pushes of pieces give.
TEST(TempoStretchTest, SpeedsAreBoundedTakenAtTheEndAndPushesOfAnyLengthAgree)
{
    struct Row {
        double asked;
        double heard;
    };
    for (const Row row : {Row {1e-9, TempoStretch::minimumSpeed}, Row {1e-4, TempoStretch::minimumSpeed},
                          Row {0.25, TempoStretch::minimumSpeed}, Row {50.0, TempoStretch::maximumSpeed}}) {
        SCOPED_TRACE(testing::Message() << row.asked << "x");
        TempoStretch s;
        s.configure(rate, 1);
        s.setSpeed(row.asked);
        EXPECT_EQ(s.speed(), row.heard);
        std::vector<TempoStretch::Reached> reached;
        const std::size_t frames = 4096;
        EXPECT_EQ(stretch(s, tone(frames, 1), 1, reached).size(),
                  static_cast<std::size_t>(std::llround(frames / row.heard)));
    }
    {
        // 1x up to the end, then 2x asked for just before it: the rest of the
        // input plays at 2x, to its last frame.
        TempoStretch s;
        s.configure(rate, 1);
        const std::vector<float> in = tone(22331, 1);
        std::vector<float> out;
        std::vector<TempoStretch::Reached> reached;
        s.push(in.data(), in.size(), out, reached);
        const std::uint64_t given = s.emitted();
        s.setSpeed(2.0);
        s.finish(out, reached);
        const auto line = std::find_if(reached.begin(), reached.end(), [](const TempoStretch::Reached& r) {
            return r.kind == TempoStretch::Reached::Kind::speed && r.speed == 2.0;
        });
        ASSERT_NE(line, reached.end()) << "the speed set before the end is told";
        EXPECT_GE(line->outputFrame, given);
        EXPECT_EQ(out.size(), static_cast<std::size_t>(std::llround(double(line->outputFrame)
                                                                    + (in.size() - line->inputFrame) / 2.0)));
    }
    for (const double speed : {0.75, 1.5}) {
        SCOPED_TRACE(testing::Message() << "one push at " << speed << "x");
        const std::vector<float> in = tone(10 * rate, 2);
        TempoStretch whole, pieces;
        for (TempoStretch* s : {&whole, &pieces}) {
            s->configure(rate, 2);
            s->setSpeed(speed);
        }
        std::vector<float> a, b;
        std::vector<TempoStretch::Reached> reached;
        whole.push(in.data(), in.size() / 2, a, reached);
        whole.finish(a, reached);
        EXPECT_EQ(a, stretch(pieces, in, 2, reached));
    }
}
