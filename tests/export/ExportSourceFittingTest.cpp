/*
 * Checks the rules that fit export settings to the sources: bitrate and sample rate limits, size
 * estimates and texts, cover and split choices, and whether a source summary has really changed.
 * Two helpers build a source description and a settings object, and each test varies the few
 * values its rule depends on. Capping and restoring split limits change the settings passed in,
 * while adapting and estimating return a changed copy. Most cases sit on or next to a limit, so a
 * change in rounding or comparison shows up as a wrong number.
 */
#include "export/settings/ExportSourceFitting.h"

#include <gtest/gtest.h>

namespace {

// Describes a one-hour book of ten chapters with a single channel count and sample rate. Passing 0
// for kbps leaves the bitrate list empty, which stands for an unknown bitrate.
ZedudizokSourceInfo sources(QStringList codecs, std::int64_t kbps, std::int64_t channels = 2,
                            std::int64_t sampleRate = 44100)
{
    ZedudizokSourceInfo info;
    info.codecs = std::move(codecs);
    info.channels = {channels};
    info.sampleRates = {sampleRate};
    if (kbps > 0)
        info.bitratesBps = {kbps * 1000};
    info.totalDuration = 3600;
    info.chapterCount = 10;
    info.totalSize = 50'000'000;
    return info;
}

ExportSettings settingsWith(OutputFormat format, AudioCodec codec, ChannelSetting channels, std::int64_t kbps)
{
    ExportSettings s;
    s.outputFormat = format;
    s.codec = codec;
    s.channels = channels;
    s.cbrBitrateKbps = kbps;
    return s;
}

} // namespace

// The cap is the source bitrate times 1.1 with the fraction dropped, and a setting above it moves
// to the first ladder step at or above the cap. For 128 kbps that is 140, then 160. A mono build
// of a stereo source starts from half: 64 gives 70, then 80.
TEST(ExportSourceFitting, CapBitrateToSourceFollowsTheWorkedValuesAndFloors)
{
    using F = OutputFormat;
    using C = AudioCodec;
    using Ch = ChannelSetting;
    struct Row {
        const char* what;
        ZedudizokSourceInfo info;
        ExportSettings settings;
        std::int64_t expected;
    };
    const QStringList lc{QStringLiteral("aac-lc")};
    // The fraction is dropped before the codec factor is applied: 96 x 1.1 is 105, and 105 x 1.5
    // is 157, which goes to 160. For HE-AAC built as MP3, 64 gives 70 and three times that is 210,
    // so 128 stays. A setting at or below its cap is not moved to a ladder step, which is why 140
    // survives. The AAC-LC floors of 64 stereo and 32 mono raise even a setting that is under the
    // cap.
    const Row rows[] = {
        {"128 kbps stereo source, 192 asked: cap 140", sources(lc, 128), settingsWith(F::m4b, C::aacLC, Ch::stereo, 192), 160},
        {"the same built mono: cap 70", sources(lc, 128), settingsWith(F::m4b, C::aacLC, Ch::mono, 192), 80},
        {"HE-AAC source built as MP3: cap 210", sources({QStringLiteral("he-aac")}, 64), settingsWith(F::mp3, C::aacLC, Ch::stereo, 128), 128},
        {"48 kbps source at 64: cap 52", sources(lc, 48), settingsWith(F::m4b, C::aacLC, Ch::stereo, 64), 64},
        {"not above 1.1 x source: kept", sources(lc, 128), settingsWith(F::m4b, C::aacLC, Ch::stereo, 140), 140},
        {"stereo AAC-LC below 64 raised", sources(lc, 128), settingsWith(F::m4a, C::aacLC, Ch::stereo, 48), 64},
        {"mono AAC-LC below 32 raised", sources(lc, 128, 1), settingsWith(F::m4b, C::aacLC, Ch::mono, 24), 32},
        {"auto channels over a mono source: mono floor", sources(lc, 128, 1), settingsWith(F::m4b, C::aacLC, Ch::automatic, 24), 32},
        {"MP3 has no AAC floor", sources({QStringLiteral("mp3")}, 128), settingsWith(F::mp3, C::aacLC, Ch::stereo, 48), 48},
        {"MP3 from AAC-LC: cap 105 x 1.5 = 157", sources(lc, 96), settingsWith(F::mp3, C::aacLC, Ch::stereo, 320), 160},
        {"MP3 from MP3: cap 52 on the MP3 ladder", sources({QStringLiteral("mp3")}, 48), settingsWith(F::mp3, C::aacLC, Ch::stereo, 128), 56},
        {"HE-AAC output uses its own ladder", sources(lc, 32), settingsWith(F::m4b, C::heAAC, Ch::stereo, 64), 40},
    };
    for (const Row& row : rows) {
        // Works on a copy because the cap is written into the settings passed in.
        ExportSettings s = row.settings;
        ExportSourceFitting::capBitrateToSource(s, row.info);
        EXPECT_EQ(s.cbrBitrateKbps, row.expected) << row.what;
    }

    // Nothing to cap against: unchanged.
    ExportSettings s = settingsWith(F::m4b, C::aacLC, Ch::stereo, 320);
    ExportSourceFitting::capBitrateToSource(s, std::nullopt);
    EXPECT_EQ(s.cbrBitrateKbps, 320);
    // The bitrate list is empty here. The 50 MB over one hour would average about 111 kbps, but
    // that figure is not used as a cap.
    ExportSourceFitting::capBitrateToSource(s, sources(lc, 0));
    EXPECT_EQ(s.cbrBitrateKbps, 320);
}

TEST(ExportSourceFitting, AdaptSettingsToSourceLowersRateAndBitrate)
{
    const QStringList lc{QStringLiteral("aac-lc")};
    // Stereo M4B with AAC-LC unless told otherwise, so each line below shows just the values that
    // matter to it.
    auto adapted = [&](SampleRateOption rate, std::int64_t kbps, ZedudizokSourceInfo info, AudioCodec codec = AudioCodec::aacLC) {
        ExportSettings s = settingsWith(OutputFormat::m4b, codec, ChannelSetting::stereo, kbps);
        s.sampleRate = rate;
        return ExportSourceFitting::adaptSettingsToSource(s, info);
    };
    EXPECT_EQ(adapted(SampleRateOption::hz44100, 128, sources(lc, 300, 2, 22050)).sampleRate, SampleRateOption::hz22050);
    // At 16000 Hz the result is automatic and not a fixed rate above the source.
    EXPECT_EQ(adapted(SampleRateOption::hz44100, 128, sources(lc, 300, 2, 16000)).sampleRate, SampleRateOption::automatic);
    EXPECT_EQ(adapted(SampleRateOption::hz48000, 128, sources(lc, 300, 2, 44100)).sampleRate, SampleRateOption::hz44100);
    // 40000 Hz lies between two options, and the lower one is taken so that the output rate does
    // not exceed the source's.
    EXPECT_EQ(adapted(SampleRateOption::hz48000, 128, sources(lc, 300, 2, 40000)).sampleRate, SampleRateOption::hz32000);
    // A setting already below the source rate is kept; the rate is not raised to match.
    EXPECT_EQ(adapted(SampleRateOption::hz22050, 128, sources(lc, 300, 2, 48000)).sampleRate, SampleRateOption::hz22050);
    EXPECT_EQ(adapted(SampleRateOption::automatic, 128, sources(lc, 300, 2, 8000)).sampleRate, SampleRateOption::automatic);

    // 70 x 1.1 is 77, and the next ladder step is 80. With a 300 kbps source the cap lies far
    // above 128, so the setting on the next line stays.
    EXPECT_EQ(adapted(SampleRateOption::automatic, 128, sources(lc, 70)).cbrBitrateKbps, 80);
    EXPECT_EQ(adapted(SampleRateOption::automatic, 128, sources(lc, 300)).cbrBitrateKbps, 128);
    // Only AAC-LC output, and never for xHE-AAC sources.
    EXPECT_EQ(adapted(SampleRateOption::automatic, 64, sources(lc, 40), AudioCodec::heAAC).cbrBitrateKbps, 64);
    EXPECT_EQ(adapted(SampleRateOption::automatic, 128, sources({QStringLiteral("xhe-aac")}, 70)).cbrBitrateKbps, 128);

    ExportSettings s = settingsWith(OutputFormat::m4b, AudioCodec::aacLC, ChannelSetting::stereo, 320);
    s.sampleRate = SampleRateOption::hz48000;
    // Compares the whole object: without source information neither the 48 kHz rate nor the 320
    // kbps changes.
    EXPECT_EQ(ExportSourceFitting::adaptSettingsToSource(s, std::nullopt), s);
}

TEST(ExportSourceFitting, SizeEstimateBitrateForAMonoBuildOfStereoSources)
{
    ExportSettings s = settingsWith(OutputFormat::m4b, AudioCodec::aacLC, ChannelSetting::mono, 96);
    // 128 kbps over two channels leaves 64 for one, which is below the 96 asked for. For 320 kbps
    // the half is 160, so the setting wins.
    EXPECT_EQ(ExportSourceFitting::settingsForSizeEstimate(s, sources({QStringLiteral("aac-lc")}, 128)).cbrBitrateKbps, 64);
    // A higher source rate never raises the setting.
    EXPECT_EQ(ExportSourceFitting::settingsForSizeEstimate(s, sources({QStringLiteral("aac-lc")}, 320)).cbrBitrateKbps, 96);
}

TEST(ExportSourceFitting, FileSizeTexts)
{
    // Units are decimal and chosen before rounding: 999'500 bytes is still below a million, so it
    // reads 1000 KB and not 1 MB. KB and MB are whole numbers rounded half up, while GB keeps one
    // decimal, so 1.26 becomes 1.3.
    const std::pair<std::int64_t, const char*> rows[] = {
        {-5, "-5 B"},          {0, "0 B"},         {999, "999 B"},         {1'000, "1 KB"},
        {1'499, "1 KB"},       {1'500, "2 KB"},    {999'499, "999 KB"},    {999'500, "1000 KB"},
        {1'000'000, "1 MB"},   {1'500'000, "2 MB"}, {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"},
        {1'260'000'000, "1.3 GB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(ExportSourceFitting::formatFileSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(ExportSourceFitting, RepresentativeAndPerFileOutputBitrates)
{
    using L = QList<std::int64_t>;
    // The value that occurs most often wins: 64 appears twice here, although the mean is 88.
    EXPECT_EQ(ExportSourceFitting::representativeBitrate(L{64, 64, 96, 128}), 64);
    EXPECT_EQ(ExportSourceFitting::representativeBitrate(L{64, 96, 128}), 96);
    // With two different values the lower one is returned, not their mean of 80.
    EXPECT_EQ(ExportSourceFitting::representativeBitrate(L{96, 64}), 64);
    EXPECT_EQ(ExportSourceFitting::representativeBitrate(L{128, 128, 64}), 128);
    // Five different values give their mean, 336 / 5 = 67.2, cut to 67. The middle value would be
    // 64.
    EXPECT_EQ(ExportSourceFitting::representativeBitrate(L{40, 56, 64, 80, 96}), 67);

    // Sorting keeps the check independent of the order in which the bitrates are returned.
    auto sorted = [](L list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    // 95.6 kbps becomes 96, and 200 kbps is held to the setting of 128.
    const L lc = ExportSourceFitting::outputBitratesAACLC({95'600, 200'000}, false, true, 128);
    EXPECT_EQ(sorted(lc), (L{96, 128}));
    EXPECT_EQ(ExportSourceFitting::representativeBitrate(lc), 96);
    // With both flags set the source rate is halved, so 96 kbps becomes 48, below the setting of
    // 64.
    EXPECT_EQ(ExportSourceFitting::outputBitratesAACLC({96'000}, true, true, 64), (L{48}));
    // The floor: a 20 kbps stereo source still builds at 64.
    EXPECT_EQ(ExportSourceFitting::outputBitratesAACLC({20'000}, false, true, 128), (L{64}));
    EXPECT_EQ(ExportSourceFitting::outputBitratesHEAAC({128'000}, false, true, 48), (L{48}));
    // When the setting is the limit it is returned as it is: 50 is not moved to a ladder step,
    // whereas the 30 kbps source on the next line becomes 32.
    EXPECT_EQ(ExportSourceFitting::outputBitratesHEAAC({128'000}, false, true, 50), (L{50}));
    EXPECT_EQ(ExportSourceFitting::outputBitratesHEAAC({30'000}, true, false, 64), (L{32}));
}

TEST(ExportSourceFitting, CoverSizeChoicesNeverGrowTheCover)
{
    using C = CoverSize;
    EXPECT_EQ(ExportSourceFitting::coverSizeChoices(1200), (QList<C>{C::original, C::px1000, C::px600}));
    EXPECT_EQ(ExportSourceFitting::coverSizeChoices(1000), (QList<C>{C::original, C::px600}));
    // A size is offered when the cover is strictly larger than it, so one pixel decides: 601 still
    // offers 600, and a cover of exactly 600 or 1000 does not offer its own size.
    EXPECT_EQ(ExportSourceFitting::coverSizeChoices(601), (QList<C>{C::original, C::px600}));
    EXPECT_EQ(ExportSourceFitting::coverSizeChoices(600), (QList<C>{C::original}));
}

TEST(ExportSourceFitting, SplitAvailabilityAndPartCount)
{
    auto book = [](double seconds, std::uint64_t bytes, std::int64_t chapters = 10) {
        ZedudizokSourceInfo info;
        info.totalDuration = seconds;
        info.totalSize = bytes;
        info.chapterCount = chapters;
        return info;
    };
    ExportSettings s = ExportSettings::defaults();
    EXPECT_FALSE(ExportSourceFitting::splitAvailable(std::nullopt, s));
    // Size alone is not enough: 500 MB in 65 minutes still cannot be split.
    EXPECT_FALSE(ExportSourceFitting::splitAvailable(book(3900, 500'000'000), s));
    EXPECT_TRUE(ExportSourceFitting::splitAvailable(book(7200, 120'000'000), settingsWith(OutputFormat::m4b, AudioCodec::aacLC, ChannelSetting::mono, 32)));
    // 2 hours at 32 kbps is about 29 MB, and the sources hold 40 MB.
    EXPECT_FALSE(ExportSourceFitting::splitAvailable(book(7200, 40'000'000), settingsWith(OutputFormat::m4b, AudioCodec::aacLC, ChannelSetting::mono, 32)));
    // The estimate alone can reach 100 MB: 2 hours at 128 kbps is 115 MB.
    EXPECT_TRUE(ExportSourceFitting::splitAvailable(book(7200, 1'000'000), s));

    ExportSettings split = s;
    split.splitMode = SplitMode::byDuration;
    split.splitHours = 2;
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(s, book(36000, 1)), 0);
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(split, std::nullopt), 0);
    // Parts are rounded up: 7200 s fills one two-hour part exactly, and one second more needs a
    // second part.
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(split, book(7200, 1)), 1);
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(split, book(7201, 1)), 2);
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(split, book(36000, 1, 3)), 5);
    split.snapToChapters = true;
    // Cuts can fall only between chapters, so three chapters limit the five parts of a ten-hour
    // book to three. A chapter count of 0 is taken as unknown and sets no limit, as the next line
    // shows.
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(split, book(36000, 1, 3)), 3);
    EXPECT_EQ(ExportSourceFitting::estimatedPartCount(split, book(36000, 1, 0)), 5);
}

TEST(ExportSourceFitting, RestoreSplitLimitsFitsTheStoredChoiceToTheBook)
{
    auto book = [](double seconds, std::uint64_t bytes) {
        ZedudizokSourceInfo info;
        info.totalDuration = seconds;
        info.totalSize = bytes;
        return info;
    };
    // Splitting is stored as switched on, with limits too large for the books below, so both the
    // mode and the values have to be adjusted.
    const CustomPresetPersistence::SplitSettings stored{true, SplitMode::byDuration, 10, 2000};
    ExportSettings s = ExportSettings::defaults();
    s.splitMode = SplitMode::bySize;
    // 7.5 hours at 64 kbps is 216 MB, less than the 480 MB of sources, so the 400 MB limit
    // expected below comes from the sources and not from the estimate.
    s.cbrBitrateKbps = 64;

    // 7.5 hours: 1 to 6 hours allowed; 480 MB of sources: 100 to 400 MB.
    ExportSourceFitting::restoreSplitLimits(s, stored, book(7.5 * 3600, 480'000'000));
    // Restoring brings back the limits but not the mode: splitting ends up off even though the
    // stored choice had it on.
    EXPECT_EQ(s.splitMode, SplitMode::off);
    EXPECT_EQ(s.splitHours, 6);
    EXPECT_EQ(s.splitSizeMB, 400);

    // A stored value that is allowed stays; one below every choice takes the last.
    ExportSourceFitting::restoreSplitLimits(s, {true, SplitMode::bySize, 3, 50}, book(7.5 * 3600, 480'000'000));
    EXPECT_EQ(s.splitHours, 3);
    EXPECT_EQ(s.splitSizeMB, 400);

    // A 50-minute book: off, values kept.
    ExportSettings shortBook = s;
    shortBook.splitMode = SplitMode::byDuration;
    ExportSourceFitting::restoreSplitLimits(shortBook, stored, book(3000, 900'000'000));
    EXPECT_EQ(shortBook.splitMode, SplitMode::off);
    EXPECT_EQ(shortBook.splitHours, 3);
    EXPECT_EQ(shortBook.splitSizeMB, 400);

    // Exactly one hour: no hour choice is below it.
    ExportSourceFitting::restoreSplitLimits(s, stored, book(3600, 150'000'000));
    // The stored 10 hours still has to end at a usable value, so 1 is used.
    EXPECT_EQ(s.splitHours, 1);
    EXPECT_EQ(s.splitSizeMB, 100);
}

TEST(ExportSourceFitting, SourceSummaryToleranceRows)
{
    auto summary = [](std::int64_t avgKbps, double seconds) {
        ZedudizokSourceInfo info;
        info.codecs = {QStringLiteral("aac-lc")};
        info.channels = {2};
        info.sampleRates = {44100};
        info.avgBitrateKbpsFallback = avgKbps;
        info.totalDuration = seconds;
        return info;
    };
    struct Row {
        std::int64_t kbpsBefore, kbpsAfter;
        double secondsBefore, secondsAfter;
        bool unchanged;
    };
    // The bitrate tolerance is a tenth of the larger value but at least 10 kbps: from 200 to 222
    // the allowance is 22 and the difference just fits, while a tenth of 200 would reject it.
    // Durations may differ by one percent, at least 1 s. A difference equal to the tolerance still
    // counts as unchanged.
    const Row rows[] = {
        {64, 72, 600, 600, true},    // tolerance 10 kbps
        {200, 225, 600, 600, false}, // tolerance 22 kbps
        {200, 222, 600, 600, true},
        {64, 64, 600, 605, true},    // tolerance 6 s
        {64, 64, 30, 31.5, false},   // tolerance 1 s
        {64, 64, 30, 31, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ExportSourceFitting::sourceSummaryUnchanged(summary(r.kbpsBefore, r.secondsBefore),
                                                              summary(r.kbpsAfter, r.secondsAfter)),
                  r.unchanged)
            << r.kbpsBefore << "->" << r.kbpsAfter << " " << r.secondsBefore << "->" << r.secondsAfter;

    // Codec and sample rate have no tolerance; a difference in either one makes the summary count
    // as changed.
    ZedudizokSourceInfo other = summary(64, 600);
    other.sampleRates = {22050};
    EXPECT_FALSE(ExportSourceFitting::sourceSummaryUnchanged(summary(64, 600), other));
    other = summary(64, 600);
    other.codecs = {QStringLiteral("he-aac")};
    EXPECT_FALSE(ExportSourceFitting::sourceSummaryUnchanged(summary(64, 600), other));
    other = summary(64, 600);
    other.avgBitrateKbpsFallback.reset(); // absent counts as 0
    EXPECT_FALSE(ExportSourceFitting::sourceSummaryUnchanged(summary(64, 600), other));
}
