/*
 * Pins down how an ExportSettings value works out the parts that are left open, such as bit rate,
 * channels, sample rate and split length, and how it is stored as JSON. In the calculation tests a
 * table row fills a fresh value, a method runs on it, and the result is compared. normalize() is
 * the shared core: bitrateKbps() gives the rate it would fill in, and resolveAutoValues() runs it
 * after a successful resolution. The codec change and the split length have their own 96 kbit/s
 * fallback where normalize() gives 128 for LC stereo, so their tables differ on purpose.
 */
#include "model/ExportSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Sets only the four fields that decide the bit rate; the others keep their member defaults. An
// empty kbps means that no rate was chosen, which is different from a rate of 0.
ExportSettings make(AudioCodec codec, ChannelSetting channels, std::optional<std::int64_t> kbps,
                    SampleRateOption rate = SampleRateOption::automatic)
{
    ExportSettings s;
    s.codec = codec;
    s.channels = channels;
    s.cbrBitrateKbps = kbps;
    s.sampleRate = rate;
    return s;
}

// Short names keep the table rows on one line; the tests further down use them as well.
constexpr auto LC = AudioCodec::aacLC;
constexpr auto HE = AudioCodec::heAAC;
constexpr auto AUTO = ChannelSetting::automatic;
constexpr auto MONO = ChannelSetting::mono;
constexpr auto STEREO = ChannelSetting::stereo;

} // namespace

TEST(ExportSettingsNormalize, FitsTheBitrateToCodecAndChannels)
{
    // There is no expected sample rate column because normalize() must leave the rate option as it
    // was, which the loop checks against the input.
    struct Case {
        AudioCodec codec;
        ChannelSetting channels;
        std::optional<std::int64_t> kbps;
        SampleRateOption rate;
        std::int64_t expectedKbps;
        ChannelSetting expectedChannels;
    };
    const auto R = SampleRateOption::automatic;
    const auto R22 = SampleRateOption::hz22050;
    // HE-AAC rates snap to the nearest entry of a list that depends on the channels: mono ends at
    // 16 and 40, stereo and auto at 32 and 64. LC rates are only limited to 16 to 320. The
    // channels are settled before the rate, as the last row shows: auto at 22 050 Hz first becomes
    // mono, and only then does 64 snap to 40; with the stereo list it would have stayed 64. The
    // two int64 limits make sure that measuring the distance to a list entry copes with extreme
    // input.
    const Case cases[] = {
        {HE, STEREO, 96, R, 64, STEREO},
        {HE, MONO, 28, R, 24, MONO},       // tie between 24 and 32: the lower wins
        {HE, AUTO, 16, R, 32, AUTO},
        {HE, STEREO, 52, R, 48, STEREO},   // tie between 48 and 56
        {HE, MONO, 40, R, 40, MONO},       // allowed rate stays
        {HE, MONO, std::nullopt, R, 24, MONO},
        {HE, STEREO, std::nullopt, R, 48, STEREO},
        {HE, MONO, -5, R, 16, MONO},
        {HE, STEREO, std::numeric_limits<std::int64_t>::max(), R, 64, STEREO},
        {HE, STEREO, std::numeric_limits<std::int64_t>::min(), R, 32, STEREO},
        {LC, STEREO, 8, R, 16, STEREO},
        {LC, STEREO, 500, R, 320, STEREO},
        {LC, STEREO, 320, R, 320, STEREO},
        {LC, STEREO, 16, R, 16, STEREO},
        {LC, AUTO, std::nullopt, R, 128, AUTO},
        {LC, STEREO, std::nullopt, R, 128, STEREO},
        {LC, MONO, std::nullopt, R, 96, MONO},
        {LC, MONO, std::nullopt, R22, 64, MONO},
        {LC, AUTO, std::nullopt, R22, 64, MONO},  // 22 050 Hz makes auto channels mono first
        {LC, STEREO, std::nullopt, R22, 128, STEREO},
        {HE, AUTO, 64, R22, 40, MONO},
    };
    for (const auto& c : cases) {
        ExportSettings s = make(c.codec, c.channels, c.kbps, c.rate);
        s.normalize();
        // The trace names the row in each failure message below it, so it has to stand before the
        // expectations and inside the loop.
        SCOPED_TRACE(testing::Message() << rawValue(c.codec).toStdString() << " " << rawValue(c.channels).toStdString()
                                        << " " << (c.kbps ? std::to_string(*c.kbps) : "none"));
        // Comparing the optional with a plain number also fails when it is empty, so this proves
        // that normalize() has filled in a rate.
        EXPECT_EQ(s.cbrBitrateKbps, c.expectedKbps);
        EXPECT_EQ(s.channels, c.expectedChannels);
        EXPECT_EQ(s.sampleRate, c.rate);
    }
}

TEST(ExportSettingsNormalize, BitrateIsTheSetOneElseTheNormalizedOne)
{
    // The one explicit rate, 80, is already valid for LC, so the getter and normalize() can share
    // a single expected value.
    struct Case {
        AudioCodec codec;
        ChannelSetting channels;
        SampleRateOption rate;
        std::optional<std::int64_t> kbps;
        std::int64_t expected;
    };
    const Case cases[] = {
        {AudioCodec::aacLC, ChannelSetting::automatic, SampleRateOption::automatic, std::nullopt, 128},
        {AudioCodec::aacLC, ChannelSetting::mono, SampleRateOption::automatic, std::nullopt, 96},
        {AudioCodec::aacLC, ChannelSetting::automatic, SampleRateOption::hz22050, std::nullopt, 64},
        {AudioCodec::heAAC, ChannelSetting::stereo, SampleRateOption::automatic, std::nullopt, 48},
        {AudioCodec::heAAC, ChannelSetting::mono, SampleRateOption::automatic, std::nullopt, 24},
        {AudioCodec::aacLC, ChannelSetting::stereo, SampleRateOption::automatic, 80, 80},
    };
    for (const Case& c : cases) {
        ExportSettings s;
        s.codec = c.codec;
        s.channels = c.channels;
        s.sampleRate = c.rate;
        s.cbrBitrateKbps = c.kbps;
        // The getter runs on settings that were never normalised, so it has to work out the
        // default itself, including the step from auto to mono at 22 050 Hz that leads to 64
        // instead of 128.
        EXPECT_EQ(s.bitrateKbps(), c.expected) << rawValue(c.codec).toStdString() << " " << rawValue(c.channels).toStdString();
        // A copy is normalised so that the getter's result and the stored rate come from the same
        // untouched input.
        ExportSettings normalized = s;
        normalized.normalize();
        EXPECT_EQ(normalized.cbrBitrateKbps, c.expected); // the same rule as normalize()
    }
}

// The list is picked by the channel setting alone, without a codec or sample rate. 28 is 4 away
// from both 24 and 32 and gives 24; 36 lies between 32 and 40 and gives 32. Values outside the
// list land on its nearest end, so 0 gives 32 for auto and 1000 gives 40 for mono.
TEST(ExportSettingsNormalize, NearestAllowedBitrateKeepsTheLowerOnATie)
{
    EXPECT_EQ(ExportSettings::nearestAllowedBitrate(MONO, 28), 24);
    EXPECT_EQ(ExportSettings::nearestAllowedBitrate(MONO, 36), 32);
    EXPECT_EQ(ExportSettings::nearestAllowedBitrate(STEREO, 52), 48);
    EXPECT_EQ(ExportSettings::nearestAllowedBitrate(AUTO, 0), 32);
    EXPECT_EQ(ExportSettings::nearestAllowedBitrate(MONO, 1000), 40);
}

TEST(ExportSettingsCodecDefaults, MapsTheRateOnACodecChange)
{
    // The codec is the new one, already set, while kbps is still the rate from before the change.
    struct Case {
        AudioCodec codec;
        ChannelSetting channels;
        std::optional<std::int64_t> kbps;
        SampleRateOption rate;
        std::int64_t expected;
    };
    const auto R = SampleRateOption::automatic;
    // For HE-AAC stereo an old rate of 79 gives 32, 96 and 111 give 48, and 112 gives 64; mono
    // gets half of that. The result is then fitted to the channel list, which matters for auto: 96
    // maps to 24, which the auto list raises to 32, but at 22 050 Hz auto has become mono and 24
    // stays. LC keeps a rate within its limits. With no rate, LC stereo gets 96 here, although
    // normalize() alone would fill in 128.
    const Case cases[] = {
        {HE, STEREO, 128, R, 64},
        {HE, STEREO, 96, R, 48},
        {HE, STEREO, 79, R, 32},
        {HE, STEREO, 112, R, 64},
        {HE, STEREO, 111, R, 48},
        {HE, MONO, 96, R, 24},
        {HE, MONO, 48, R, 40},   // kept as an HE-AAC rate, then snapped to the mono list
        {HE, MONO, 128, R, 32},
        {HE, MONO, 70, R, 16},
        {HE, AUTO, 70, R, 32},   // auto: 16/24/32 moved into the 32-64 list
        {HE, AUTO, 96, R, 32},
        {HE, AUTO, 200, R, 32},
        {HE, AUTO, 96, SampleRateOption::hz22050, 24}, // auto turns mono at 22 050 Hz
        {HE, MONO, std::nullopt, R, 24},
        {HE, STEREO, std::nullopt, R, 48},
        {LC, STEREO, std::nullopt, R, 96},
        {LC, MONO, 48, R, 48},
        {LC, STEREO, 500, R, 320},
    };
    for (const auto& c : cases) {
        ExportSettings s = make(c.codec, c.channels, c.kbps, c.rate);
        // Works in place and reads the codec and the old rate together, so the new codec must be
        // set before the call.
        s.applyCodecBitrateDefaults();
        SCOPED_TRACE(testing::Message() << rawValue(c.codec).toStdString() << " " << rawValue(c.channels).toStdString()
                                        << " " << (c.kbps ? std::to_string(*c.kbps) : "none"));
        EXPECT_EQ(s.cbrBitrateKbps, c.expected);
    }
}

TEST(ExportSettingsResolveAuto, TakesTheSourceRateAndChannels)
{
    using SR = SampleRateOption;
    // An empty source value means that the property of the source is unknown. The resolved column
    // is the expected return value: true as soon as at least one auto setting could be replaced.
    struct Case {
        SampleRateOption rate;
        ChannelSetting channels;
        std::optional<int> sourceRate;
        std::optional<int> sourceChannels;
        bool resolved;
        SampleRateOption expectedRate;
        ChannelSetting expectedChannels;
    };
    // A source rate is rounded up to the next option as far as 44 100 Hz, so 22051 gives 32 000
    // and 32001 gives 44 100. 48 000 is used only from a full 48000 upwards, so 47999 still gives
    // 44 100. Zero and negative rates end at 22 050. One channel gives mono, two or six give
    // stereo. Known channels are taken before normalisation: 22 050 Hz with two channels stays
    // stereo, and only unknown channels turn mono there. Explicit settings are not touched, even
    // if the source differs.
    const Case cases[] = {
        {SR::automatic, AUTO, 44100, 2, true, SR::hz44100, STEREO},
        {SR::automatic, AUTO, 22050, std::nullopt, true, SR::hz22050, MONO}, // normalisation makes auto mono
        {SR::automatic, AUTO, 47999, 1, true, SR::hz44100, MONO},
        {SR::automatic, AUTO, 48000, 6, true, SR::hz48000, STEREO},
        {SR::automatic, AUTO, 96000, 2, true, SR::hz48000, STEREO},
        {SR::automatic, AUTO, 22051, 2, true, SR::hz32000, STEREO},
        {SR::automatic, AUTO, 32000, 2, true, SR::hz32000, STEREO},
        {SR::automatic, AUTO, 32001, 2, true, SR::hz44100, STEREO},
        {SR::automatic, AUTO, 0, 2, true, SR::hz22050, STEREO},
        {SR::automatic, AUTO, -8000, 2, true, SR::hz22050, STEREO},
        {SR::automatic, STEREO, 8000, 1, true, SR::hz22050, STEREO},
        {SR::hz32000, AUTO, 44100, 1, true, SR::hz32000, MONO},  // channels only
        {SR::hz32000, AUTO, 44100, std::nullopt, false, SR::hz32000, AUTO},
        {SR::automatic, AUTO, std::nullopt, std::nullopt, false, SR::automatic, AUTO},
        {SR::hz44100, STEREO, 22050, 1, false, SR::hz44100, STEREO},
    };
    for (const auto& c : cases) {
        // Starting without a bit rate makes it visible whether normalisation ran, because it is
        // the step that fills the rate.
        ExportSettings s = make(LC, c.channels, std::nullopt, c.rate);
        // In the trace, -1 stands for an unknown source value.
        SCOPED_TRACE(testing::Message() << (c.sourceRate ? *c.sourceRate : -1) << " Hz, "
                                        << (c.sourceChannels ? *c.sourceChannels : -1) << " ch");
        // The call changes the settings as well as returning a result, so it has to come before
        // the field checks.
        EXPECT_EQ(s.resolveAutoValues(c.sourceRate, c.sourceChannels), c.resolved);
        EXPECT_EQ(s.sampleRate, c.expectedRate);
        EXPECT_EQ(s.channels, c.expectedChannels);
        // Only a resolution normalises (and so fills the bit rate).
        EXPECT_EQ(s.cbrBitrateKbps.has_value(), c.resolved);
    }
}

TEST(ExportSettingsSplit, SegmentDurationByModeSizeAndRate)
{
    struct Case {
        SplitMode mode;
        std::int64_t hours;
        std::int64_t sizeMB;
        std::optional<std::int64_t> kbps;
        double expected;
    };
    // The size mode computes seconds as megabytes times 8000 divided by kbit/s: 500 MB at 64 gives
    // 62500. 10 MB at 128 would be 625 seconds and is raised to 3600. An absent rate counts as 96
    // here, while zero or less counts as 1, so 1 MB lasts 8000 seconds. A result of 0 means no
    // splitting, which is also what the duration mode gives for 0 hours.
    const Case cases[] = {
        {SplitMode::off, 5, 500, 64, 0},
        {SplitMode::byDuration, 0, 500, 64, 0},
        {SplitMode::byDuration, 3, 500, 64, 10800},
        {SplitMode::bySize, 0, 500, 64, 62500},
        {SplitMode::bySize, 0, 500, std::nullopt, 500.0 * 8000.0 / 96.0},
        {SplitMode::bySize, 0, 10, 128, 3600},                       // raised to one hour
        {SplitMode::bySize, 0, 1, 0, 8000},                          // rate 0 counts as 1 kbit/s
        {SplitMode::bySize, 0, 1, -64, 8000},
        {SplitMode::bySize, 0, 250000, 128, 100000.0 * 8000.0 / 128.0}, // capped at 100 000 MB
    };
    for (const auto& c : cases) {
        ExportSettings s;
        s.splitMode = c.mode;
        s.splitHours = c.hours;
        s.splitSizeMB = c.sizeMB;
        s.cbrBitrateKbps = c.kbps;
        EXPECT_DOUBLE_EQ(s.splitSegmentDuration(), c.expected) << rawValue(c.mode).toStdString() << " " << c.sizeMB;
    }
}

TEST(ExportSettingsSplit, SuggestedHoursForLongBooks)
{
    // Below 12 hours the suggestion is 0, meaning no split. From there the values fit equal parts
    // rounded down to whole hours: 12 hours as two parts of 6, 23.7 as two of 11.85 giving 11,
    // 23.8 as three of about 7.93 giving 7, and 40 as four of 10. Even a huge length stays at 11.
    // Negative, infinite and NaN durations also give 0, so they must be caught before any
    // conversion to int.
    const std::pair<double, int> cases[] = {
        {11.99 * 3600, 0}, {43199, 0}, {43200, 6}, {23.7 * 3600, 11}, {23.8 * 3600, 7},
        {40 * 3600, 10},   {0, 0},     {-5, 0},    {1e9 * 3600, 11},
        {std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 0},
    };
    for (const auto& [duration, hours] : cases)
        EXPECT_EQ(ExportSettings::suggestedSplitHours(duration), hours) << duration;
}

TEST(ExportSettingsPresets, EachPresetAndTheStandardValue)
{
    using P = ExportSettings::Preset;
    // Holds only the fields in which the presets may differ; those that are the same for each
    // preset are checked as constants in the loop.
    struct Case {
        P preset;
        ChannelSetting channels;
        std::int64_t kbps;
        bool snap;
        CoverSize size;
        CoverQuality quality;
    };
    const Case cases[] = {
        {P::custom, AUTO, 128, false, CoverSize::px1000, CoverQuality::original},
        {P::highDetail, AUTO, 128, false, CoverSize::px1000, CoverQuality::original},
        {P::balanced, AUTO, 96, false, CoverSize::px1000, CoverQuality::original},
        {P::spaceSaver, MONO, 64, false, CoverSize::px600, CoverQuality::q80},
        {P::iPodCompatibility, AUTO, 64, true, CoverSize::px600, CoverQuality::q80},
    };
    for (const auto& c : cases) {
        const ExportSettings s = ExportSettings::forPreset(c.preset);
        SCOPED_TRACE(rawValue(c.preset).toStdString());
        // From here to the split size the expected values do not depend on the preset, so a preset
        // that starts to change one of them needs a new table column.
        EXPECT_EQ(s.outputFormat, OutputFormat::m4b);
        EXPECT_EQ(s.codec, LC);
        EXPECT_EQ(s.sampleRate, SampleRateOption::automatic);
        EXPECT_EQ(s.passthroughPolicy, PassthroughPolicy::automatic);
        EXPECT_EQ(s.splitMode, SplitMode::off);
        EXPECT_EQ(s.splitHours, 0);
        EXPECT_EQ(s.splitSizeMB, 500);
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.cbrBitrateKbps, c.kbps);
        EXPECT_EQ(s.snapToChapters, c.snap);
        EXPECT_EQ(s.coverSize, c.size);
        EXPECT_EQ(s.coverQuality, c.quality);
    }
    // The custom preset is the standard value itself; changing one without the other breaks this.
    EXPECT_EQ(ExportSettings::forPreset(P::custom), ExportSettings::defaults());
    EXPECT_EQ(ExportSettings::defaults().cbrBitrateKbps, 128);
    EXPECT_EQ(ExportSettings::defaults().coverSize, CoverSize::px1000);
}

TEST(ExportSettingsCoding, EmptyObjectDecodesToFieldDefaultsNotTheStandardValue)
{
    // Missing keys take the member defaults. These have no bit rate and keep the original cover
    // size, whereas defaults() has 128 kbit/s and px1000, hence the inequality at the end.
    const ExportSettings s = ExportSettings::fromJson(Json::object());
    EXPECT_EQ(s.outputFormat, OutputFormat::m4b);
    EXPECT_EQ(s.codec, LC);
    EXPECT_EQ(s.channels, AUTO);
    EXPECT_EQ(s.sampleRate, SampleRateOption::automatic);
    EXPECT_EQ(s.passthroughPolicy, PassthroughPolicy::automatic);
    EXPECT_FALSE(s.cbrBitrateKbps);
    EXPECT_EQ(s.splitMode, SplitMode::off);
    EXPECT_EQ(s.splitHours, 0);
    EXPECT_EQ(s.splitSizeMB, 500);
    EXPECT_FALSE(s.snapToChapters);
    EXPECT_EQ(s.coverSize, CoverSize::original);
    EXPECT_EQ(s.coverQuality, CoverQuality::original);
    EXPECT_FALSE(s == ExportSettings::defaults());
}

TEST(ExportSettingsCoding, WrongAndMissingFieldsTakeTheirDefaultsOneByOne)
{
    // Each bad field falls back alone and does not spoil its neighbours. Raw values must match
    // exactly, so "HE-AAC" and "Q80" are rejected where "heAAC" and "q80" would be read. A wrong
    // type, null or an unknown key raises no error either.
    const Json j = Json::parse(R"({
        "outputFormat": "mp3",
        "codec": "HE-AAC",
        "channels": 2,
        "sampleRate": "hz48000",
        "bitrateMode": "vbr",
        "passthroughPolicy": null,
        "cbrBitrateKbps": null,
        "splitMode": "bySize",
        "splitHours": "three",
        "splitSizeMB": "big",
        "snapToChapters": "yes",
        "coverSize": "px600",
        "coverQuality": "Q80",
        "unknownKey": [1, 2]
    })");
    // Only the well-formed fields differ from the empty record's defaults.
    ExportSettings expected = ExportSettings::fromJson(Json::object());
    expected.outputFormat = OutputFormat::mp3;
    expected.sampleRate = SampleRateOption::hz48000;
    expected.splitMode = SplitMode::bySize;
    expected.coverSize = CoverSize::px600;
    EXPECT_EQ(ExportSettings::fromJson(j), expected);

    // Numbers that do not fit and fractional numbers are dropped too.
    const ExportSettings t = ExportSettings::fromJson(
        Json::parse(R"({"cbrBitrateKbps": 18446744073709551615, "splitHours": 2.5, "splitSizeMB": 700.0})"));
    // 18446744073709551615 is the largest unsigned 64-bit value and does not fit a signed one. 2.5
    // is dropped for its fraction, but 700.0 is a whole number and is accepted.
    EXPECT_FALSE(t.cbrBitrateKbps);
    EXPECT_EQ(t.splitHours, 0);
    EXPECT_EQ(t.splitSizeMB, 700);

    // Tolerance ends at the top level: input that is not an object throws instead of giving
    // defaults.
    for (const char* notAnObject : {"[]", "\"m4b\"", "null", "3"})
        EXPECT_THROW(ExportSettings::fromJson(Json::parse(notAnObject)), JsonDecodingError) << notAnObject;
}

TEST(ExportSettingsCoding, WritesKeysInFieldOrderAndRoundTrips)
{
    ExportSettings s;
    s.codec = HE;
    s.channels = MONO;
    s.cbrBitrateKbps = 24;
    s.coverSize = CoverSize::px600;
    s.coverQuality = CoverQuality::q80;
    // Compares the whole text, so the order of the keys is part of the contract and the JSON type
    // has to keep insertion order.
    EXPECT_EQ(s.toJson().dump(),
              R"({"outputFormat":"m4b","codec":"heAAC","channels":"mono","sampleRate":"auto","bitrateMode":"cbr",)"
              R"("passthroughPolicy":"auto","cbrBitrateKbps":24,"splitMode":"off","splitHours":0,"splitSizeMB":500,)"
              R"("snapToChapters":false,"coverSize":"px600","coverQuality":"q80"})");
    EXPECT_EQ(ExportSettings::fromJson(s.toJson()), s);

    // Moves further fields away from their member defaults, so that a key which is not written or
    // not read shows up as a difference after the round trip.
    ExportSettings none = ExportSettings::forPreset(ExportSettings::Preset::iPodCompatibility);
    none.cbrBitrateKbps.reset();
    none.splitMode = SplitMode::byDuration;
    none.splitHours = 9;
    none.passthroughPolicy = PassthroughPolicy::disabled;
    none.outputFormat = OutputFormat::m4a;
    none.sampleRate = SampleRateOption::hz32000;
    const Json j = none.toJson();
    // An empty rate is left out, not written as null or 0; reading it back gives an empty rate
    // again.
    EXPECT_FALSE(j.contains("cbrBitrateKbps"));
    EXPECT_EQ(ExportSettings::fromJson(j), none);
}

TEST(ExportSettingsCoding, OptionRawValuesMatchExactly)
{
    EXPECT_EQ(fromRawValue<OutputFormat>("m4a"), OutputFormat::m4a);
    // Neither case nor surrounding blanks are forgiven, and a failed lookup gives an empty
    // optional.
    for (const char* text : {"M4B", "aac", "", " m4b"})
        EXPECT_FALSE(fromRawValue<OutputFormat>(QString::fromLatin1(text))) << text;
    EXPECT_EQ(rawValue(ChannelSetting::automatic), "auto");
    EXPECT_EQ(rawValue(PassthroughPolicy::automatic), "auto");
    EXPECT_EQ(fromRawValue<SampleRateOption>("auto"), SampleRateOption::automatic);
    // The number of options and the last preset are fixed here, so adding or reordering
    // enumerators has to be matched in this test.
    EXPECT_EQ(allCases<CoverQuality>().size(), 5u);
    EXPECT_EQ(rawValue(allCases<ExportSettings::Preset>().back()), "iPodCompatibility");
    // Unlike fromRawValue(), the decoding variant reports an unknown text by throwing.
    EXPECT_THROW(decodeRawValue<SplitMode>(Json("Off")), JsonDecodingError);
}

TEST(ExportSettingsEquality, BitrateModeNeverMakesADifference)
{
    ExportSettings a = ExportSettings::defaults();
    ExportSettings b = a;
    EXPECT_EQ(a, b);
    // The copy still has the 128 from defaults(), so emptying one side makes a difference; two
    // empty rates are equal again.
    b.cbrBitrateKbps.reset();
    EXPECT_FALSE(a == b);
    a.cbrBitrateKbps.reset();
    EXPECT_EQ(a, b);
    b.coverQuality = CoverQuality::q60;
    EXPECT_FALSE(a == b);
}
