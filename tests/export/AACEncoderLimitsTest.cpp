/*
 * Pins the bitrate and sample rate rules of AACEncoderLimits with tables of inputs and expected
 * results. Between two steps the at-least lookups go up and the nearest ones take the closer step,
 * a tie going to the lower; values beyond either end give the end step. Mono and stereo are looked
 * up separately.
 */
#include "model/AACEncoderLimits.h"

#include <gtest/gtest.h>

TEST(AACEncoderLimits, BitrateLadders)
{
    using namespace AACEncoderLimits;
    struct Case {
        std::int64_t kbps;
        bool mono;
        std::int64_t atLeast, nearest, heAtLeast;
    } cases[] = {
        {100, false, 112, 96, 64},
        {400, false, 320, 320, 64},
        {1000, false, 320, 320, 64},
        {88, false, 96, 80, 64},  // nearest: tie between 80 and 96 keeps 80
        {33, false, 64, 64, 40},
        {0, false, 64, 64, 32},
        {-5, false, 64, 64, 32},
        {129, true, 128, 128, 40},
        {10, true, 32, 32, 16},
        {72, true, 80, 64, 40},   // nearest: tie between 64 and 80 keeps 64
        {100, true, 128, 96, 40},
        {21, true, 32, 32, 24},
    };
    for (const auto& c : cases) {
        // 129 mono lies above the top step, so even the at-least lookup returns less than was
        // asked, 128; 0 and -5 give the lowest step.
        EXPECT_EQ(bitrateAtLeast(c.kbps, c.mono), c.atLeast) << c.kbps << " mono " << c.mono;
        EXPECT_EQ(nearestBitrate(c.kbps, c.mono), c.nearest) << c.kbps << " mono " << c.mono;
        EXPECT_EQ(heAACBitrateAtLeast(c.kbps, c.mono), c.heAtLeast) << c.kbps << " mono " << c.mono;
    }
}

TEST(AACEncoderLimits, MinimumRateIsTheFirstStepOfTheLadder)
{
    EXPECT_EQ(AACEncoderLimits::minimumBitrate(true), 32);
    EXPECT_EQ(AACEncoderLimits::minimumBitrate(false), 64);
    EXPECT_EQ(AACEncoderLimits::bitrateAtLeast(1, true), AACEncoderLimits::minimumBitrate(true));
    EXPECT_EQ(AACEncoderLimits::bitrateAtLeast(1, false), AACEncoderLimits::minimumBitrate(false));
}

TEST(AACEncoderLimits, HEAACSourceLadderKeepsTheLowerStepOnATie)
{
    struct Case {
        std::int64_t kbps, step;
    } cases[] = {{0, 16},  {18, 16}, {22, 20}, {28, 24}, {30, 32}, {36, 32}, {47, 48},
                 {52, 48}, {60, 56}, {100, 64}, {200, 64}, {INT64_MAX, 64}, {INT64_MIN, 16}};
    // 18 is 2 away from both 16 and 20 and gives 16. INT64_MIN probes the distance arithmetic,
    // since subtracting a step from it would overflow.
    for (const auto& c : cases)
        EXPECT_EQ(AACEncoderLimits::nearestHEAACSourceBitrate(c.kbps), c.step) << c.kbps;
}

TEST(AACEncoderLimits, SampleRates)
{
    struct Case {
        std::int64_t hz, supported;
        bool unsupported;
    } cases[] = {{96000, 48000, true},  {88200, 44100, true}, {11025, 11025, false}, {7350, 44100, true},
                 {12000, 12000, false}, {64000, 44100, true}, {48000, 48000, false}, {0, 44100, true}};
    // 96000 and 88200 are halved, while 7350, 64000 and 0 fall to 44100; the flag is true just
    // where the returned rate differs from the input.
    for (const auto& c : cases) {
        EXPECT_EQ(AACEncoderLimits::supportedSampleRate(c.hz), c.supported) << c.hz;
        EXPECT_EQ(AACEncoderLimits::isUnsupportedSampleRate(c.hz), c.unsupported) << c.hz;
    }
}
