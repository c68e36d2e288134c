/*
 * Checks which bit rates the export settings offer for a given output and source. The first test
 * runs whole settings through offeredBitrates and compares the complete list; the second asks the
 * pieces behind it one by one: channel count, source factor and cap. The rule that shows in the
 * rows is a ladder chosen by format, codec, channels and rate, then cut at the first step that
 * reaches the source's bit rate times a factor.
 */
#include "ui/export/settings/BitrateOptions.h"

#include <gtest/gtest.h>

namespace {

using Kbps = QList<std::int64_t>;

// Builds a source summary with one codec. The rate is given in kbps but stored in bits per second;
// without one the set of bit rates stays empty, which stands for a source whose rate is unknown
// and caps nothing.
ZedudizokSourceInfo bitrateSource(const QString& codec, std::optional<std::int64_t> kbps, QSet<std::int64_t> channels = {2},
                                  QSet<std::int64_t> sampleRates = {44100})
{
    ZedudizokSourceInfo info;
    info.totalDuration = 3600;
    info.chapterCount = 1;
    info.codecs = {codec};
    info.channels = std::move(channels);
    info.sampleRates = std::move(sampleRates);
    if (kbps)
        info.bitratesBps = {*kbps * 1000};
    return info;
}

// The codec is passed for MP3 rows too, where the expected lists show that the format decides the
// ladder.
ExportSettings bitrateSettings(OutputFormat format, AudioCodec codec, ChannelSetting channels,
                               SampleRateOption rate = SampleRateOption::automatic)
{
    ExportSettings s;
    s.outputFormat = format;
    s.codec = codec;
    s.channels = channels;
    s.sampleRate = rate;
    return s;
}

} // namespace

TEST(BitrateOptions, OfferedListsFollowLadderRateAndSource)
{
    using F = OutputFormat;
    using C = AudioCodec;
    using Ch = ChannelSetting;
    using R = SampleRateOption;
    // The full MP3 ladder. At 22.05 kHz the steps 16 and 24 come before it.
    const Kbps mp3Ladder{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    struct Row {
        const char* name;
        ExportSettings settings;
        // Empty means no summary yet: the ladder is then offered without a source cap.
        std::optional<ZedudizokSourceInfo> source;
        Kbps expected;
    };
    // Worked caps: 70 kbps lies between steps, so 80 is still offered; AAC at 64 to MP3 gives 64 ×
    // 1.5 = 96; xHE-AAC at 24 to HE-AAC gives 24 × 2 = 48. Mono halves the cap for a stereo
    // source, 128 to 64, but not for six channels. At 22.05 kHz AAC-LC ends at 128 for stereo and
    // at 64 for mono, the latter only when mono is chosen outright, not when automatic resolves to
    // it. With several source rates the highest counts.
    const Row rows[] = {
        {"no summary", bitrateSettings(F::m4b, C::aacLC, Ch::automatic), std::nullopt,
         {64, 80, 96, 112, 128, 160, 192, 256, 320}},
        {"64 kbps source: the cap itself", bitrateSettings(F::m4b, C::aacLC, Ch::automatic),
         bitrateSource("aac-lc", 64), {64}},
        {"70 kbps source: one step above", bitrateSettings(F::m4b, C::aacLC, Ch::automatic),
         bitrateSource("aac-lc", 70), {64, 80}},
        {"400 kbps source: the whole ladder", bitrateSettings(F::m4b, C::aacLC, Ch::automatic),
         bitrateSource("aac-lc", 400), {64, 80, 96, 112, 128, 160, 192, 256, 320}},
        {"MP3 from AAC: factor 1.5", bitrateSettings(F::mp3, C::aacLC, Ch::automatic), bitrateSource("aac-lc", 64),
         {32, 40, 48, 56, 64, 80, 96}},
        {"MP3 from HE-AAC: factor 3", bitrateSettings(F::mp3, C::aacLC, Ch::automatic), bitrateSource("he-aac", 32),
         {32, 40, 48, 56, 64, 80, 96}},
        {"HE-AAC from xHE-AAC: factor 2", bitrateSettings(F::m4b, C::heAAC, Ch::automatic),
         bitrateSource("xhe-aac", 24), {32, 40, 48}},
        {"mono of a stereo 128 kbps source: cap halved", bitrateSettings(F::m4b, C::aacLC, Ch::mono),
         bitrateSource("aac-lc", 128), {32, 40, 48, 56, 64}},
        {"mono of a six-channel source: not halved", bitrateSettings(F::m4b, C::aacLC, Ch::mono),
         bitrateSource("aac-lc", 128, {6}), {32, 40, 48, 56, 64, 80, 96, 128}},
        {"mono of a 96 kbps six-channel source", bitrateSettings(F::m4b, C::aacLC, Ch::mono),
         bitrateSource("aac-lc", 96, {6}), {32, 40, 48, 56, 64, 80, 96}},
        {"MP3 at 22.05 kHz, no summary", bitrateSettings(F::mp3, C::aacLC, Ch::automatic, R::hz22050), std::nullopt,
         Kbps{16, 24} + mp3Ladder},
        {"HE-AAC mono at 22.05 kHz", bitrateSettings(F::m4b, C::heAAC, Ch::mono, R::hz22050), std::nullopt,
         {16, 20, 24, 32}},
        {"HE-AAC stereo at 22.05 kHz is not trimmed", bitrateSettings(F::m4b, C::heAAC, Ch::stereo, R::hz22050),
         std::nullopt, {32, 40, 48, 56, 64}},
        {"AAC-LC stereo at 22.05 kHz", bitrateSettings(F::m4a, C::aacLC, Ch::stereo, R::hz22050), std::nullopt,
         {64, 80, 96, 112, 128}},
        {"22.05 kHz mono source, auto channels: mono ladder untrimmed",
         bitrateSettings(F::m4b, C::aacLC, Ch::automatic), bitrateSource("aac-lc", std::nullopt, {1}, {22050}),
         {32, 40, 48, 56, 64, 80, 96, 128}},
        {"22.05 kHz mono source, mono chosen", bitrateSettings(F::m4b, C::aacLC, Ch::mono),
         bitrateSource("aac-lc", std::nullopt, {1}, {22050}), {32, 40, 48, 56, 64}},
        {"MP3 mono from a 33 kbps stereo MP3", bitrateSettings(F::mp3, C::aacLC, Ch::mono), bitrateSource("mp3", 33),
         {32}},
        {"48 kHz source, auto rate is not 22.05", bitrateSettings(F::m4b, C::aacLC, Ch::stereo),
         bitrateSource("aac-lc", std::nullopt, {2}, {22050, 48000}), {64, 80, 96, 112, 128, 160, 192, 256, 320}},
    };
    // A mismatch does not stop the loop, and the row's name tells which case failed.
    for (const Row& row : rows)
        EXPECT_EQ(BitrateOptions::offeredBitrates(row.settings, row.source), row.expected) << row.name;
}

TEST(BitrateOptions, PiecesAnswerTheirOwnQuestions)
{
    // Automatic resolves to mono only for a summary whose highest count is 1.
    EXPECT_EQ(BitrateOptions::resolvedChannelCount(ChannelSetting::automatic, std::nullopt), ChannelSetting::stereo);
    // A summary without any channel count is treated like no summary: stereo.
    EXPECT_EQ(BitrateOptions::resolvedChannelCount(ChannelSetting::automatic, bitrateSource("aac", 64, {})),
              ChannelSetting::stereo);
    EXPECT_EQ(BitrateOptions::resolvedChannelCount(ChannelSetting::automatic, bitrateSource("aac", 64, {1})),
              ChannelSetting::mono);
    // An explicit choice wins over what the source holds.
    EXPECT_EQ(BitrateOptions::resolvedChannelCount(ChannelSetting::stereo, bitrateSource("aac", 64, {1})),
              ChannelSetting::stereo);

    // An xHE-AAC source outranks the HE-AAC and AAC rules, and M4B ignores codec names.
    EXPECT_EQ(BitrateOptions::sourceCapFactor(bitrateSource("xhe-aac", 24), OutputFormat::mp3), 3.0);
    // The same HE-AAC source has factor 3 towards MP3, as in the table above. MP3 to MP3 stays at
    // 1, since the codec does not change.
    EXPECT_EQ(BitrateOptions::sourceCapFactor(bitrateSource("he-aac", 24), OutputFormat::m4b), 1.0);
    EXPECT_EQ(BitrateOptions::sourceCapFactor(bitrateSource("mp3", 24), OutputFormat::mp3), 1.0);

    // The cap rounds halves away from zero: 1.5 × 43 = 64.5 → 65, so 80 is kept.
    EXPECT_EQ(BitrateOptions::capToSource({32, 64, 80, 96}, ChannelSetting::stereo, bitrateSource("aac-lc", 43),
                                          OutputFormat::mp3),
              (Kbps{32, 64, 80}));
    // Only an empty ladder falls back to one entry.
    EXPECT_EQ(BitrateOptions::capToSource({}, ChannelSetting::stereo, bitrateSource("aac-lc", 64), OutputFormat::m4b),
              (Kbps{64}));
    // The fallback entry depends on the output: 64 for M4B stereo, 32 for M4B mono, and 32 for MP3
    // even in stereo.
    EXPECT_EQ(BitrateOptions::capToSource({}, ChannelSetting::mono, bitrateSource("aac-lc", 64), OutputFormat::m4b),
              (Kbps{32}));
    EXPECT_EQ(BitrateOptions::capToSource({}, ChannelSetting::stereo, bitrateSource("aac-lc", 64), OutputFormat::mp3),
              (Kbps{32}));
}
