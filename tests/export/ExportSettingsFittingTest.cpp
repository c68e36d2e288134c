/*
 * Checks how export settings are fitted to the source audio and how the user's choices are stored.
 * The fitting tests describe sources with fittingSources, hand them to a service and compare the
 * result with expected values, mostly from tables; a service built without sources shows the
 * fallback. The storage tests use a fixture with a QSettings file in a temporary folder, writing
 * through the save functions or straight into the keys to see what loading makes of missing and
 * invalid values.
 */
#include "export/settings/ExportPresets.h"
#include "export/settings/ExportSettingsServices.h"
#include "export/settings/SourceFormatServices.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Describes sources that share one sample rate and one channel count. The average is in kbps but
// the set is in bits per second, so 256 and {256000} describe the same audio. An empty average
// means the bitrate is unknown. The duration is one hour in seconds; the split test sets its own.
ZedudizokSourceInfo fittingSources(QStringList codecs, std::int64_t rate, std::int64_t channels,
                                   std::optional<std::int64_t> avgKbps, QSet<std::int64_t> bitratesBps = {})
{
    ZedudizokSourceInfo info;
    info.codecs = codecs;
    info.sampleRates = {rate};
    info.channels = {channels};
    info.avgBitrateKbpsFallback = avgKbps;
    info.bitratesBps = bitratesBps;
    info.totalDuration = 3600;
    return info;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty store. dir has
// to be declared before store, which takes its path from it and, being destroyed first, can still
// write its file while the folder exists.
class FittingSettingsFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QSettings store{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
};

} // namespace

// A fixed rate above the sources comes down to theirs: 48000 chosen over a 44100 source gives
// 44100. A lower choice is left alone. Automatic stays as it is, except that the iPod preset turns
// it into 44100 for a 48000 source.
TEST(SampleRateCapping, CapsFixedRatesToTheSources)
{
    struct Case {
        std::int64_t sourceRate;
        SampleRateOption chosen;
        ExportSettings::Preset preset;
        SampleRateOption expected;
    };
    using P = ExportSettings::Preset;
    using S = SampleRateOption;
    const Case cases[] = {
        {16000, S::hz32000, P::custom, S::automatic},        // nothing fits under the sources
        {44100, S::hz48000, P::custom, S::hz44100},
        {32000, S::hz44100, P::custom, S::hz32000},
        {48000, S::hz44100, P::custom, S::hz44100},          // never raised
        {22050, S::hz22050, P::custom, S::hz22050},
        {48000, S::automatic, P::custom, S::automatic},
        {48000, S::automatic, P::iPodCompatibility, S::hz44100},
        {44100, S::automatic, P::iPodCompatibility, S::automatic},
    };
    for (const Case& c : cases) {
        ExportSettingsCapService service{fittingSources({"aac-lc"}, c.sourceRate, 2, 128)};
        ExportSettings s = ExportSettings::defaults();
        s.sampleRate = c.chosen;
        service.capSampleRate(s, c.preset);
        EXPECT_EQ(s.sampleRate, c.expected) << c.sourceRate << " " << rawValue(c.chosen).toStdString();
    }
    // Without sources there is nothing to cap against, so even the highest rate stays.
    ExportSettings untouched = ExportSettings::defaults();
    untouched.sampleRate = S::hz48000;
    ExportSettingsCapService{}.capSampleRate(untouched, P::custom);
    EXPECT_EQ(untouched.sampleRate, S::hz48000);
}

// Uses a 30-hour book. The balanced preset must leave the split alone, while the iPod preset turns
// on a split by duration that follows chapter borders.
TEST(SampleRateCapping, IPodSplitOnlyForLongBooksOfTheIPodPreset)
{
    auto info = fittingSources({"aac-lc"}, 44100, 2, 64);
    info.totalDuration = 30 * 3600;
    ExportSettingsCapService service{info};
    ExportSettings s = ExportSettings::defaults();
    service.applyIPodSplit(s, ExportSettings::Preset::balanced);
    EXPECT_EQ(s.splitMode, SplitMode::off);
    service.applyIPodSplit(s, ExportSettings::Preset::iPodCompatibility);
    const int hours = ExportSettings::suggestedSplitHours(info.totalDuration);
    // The expected hours come from the same helper the settings are compared with, so this guards
    // against both being zero and agreeing by accident.
    ASSERT_GE(hours, 1);
    EXPECT_EQ(s.splitMode, SplitMode::byDuration);
    EXPECT_EQ(s.splitHours, hours);
    EXPECT_TRUE(s.snapToChapters);
    // Ten minutes is too short to split. The settings start with a split by size to show that an
    // earlier split is switched off, not just left unset.
    info.totalDuration = 600;
    ExportSettings shortBook = ExportSettings::defaults();
    shortBook.splitMode = SplitMode::bySize;
    ExportSettingsCapService{info}.applyIPodSplit(shortBook, ExportSettings::Preset::iPodCompatibility);
    EXPECT_EQ(shortBook.splitMode, SplitMode::off);
    EXPECT_EQ(shortBook.splitHours, 0);
}

// The choice follows the sources: 44100 offers 22050 and 44100, 32000 offers 22050 and 32000, and
// 16000 offers nothing because every option lies above it. Without sources the list is the one for
// 44100.
TEST(SampleRateOptions, OfferedRatesAndSourceMatch)
{
    using S = SampleRateOption;
    EXPECT_EQ((SampleRateOptionsService{}.availableOptions()), (QList<S>{S::hz22050, S::hz44100}));
    EXPECT_EQ((SampleRateOptionsService{fittingSources({}, 44100, 2, {})}.availableOptions()),
              (QList<S>{S::hz22050, S::hz44100}));
    EXPECT_EQ((SampleRateOptionsService{fittingSources({}, 32000, 2, {})}.availableOptions()),
              (QList<S>{S::hz22050, S::hz32000}));
    EXPECT_EQ((SampleRateOptionsService{fittingSources({}, 48000, 2, {})}.availableOptions()),
              (QList<S>{S::hz22050, S::hz44100, S::hz48000}));
    // 32000 is missing from the list for a 48000 source, but passing it as the second argument
    // adds it at its place in the ascending order.
    EXPECT_EQ((SampleRateOptionsService{fittingSources({}, 48000, 2, {}), S::hz32000}.availableOptions()),
              (QList<S>{S::hz22050, S::hz32000, S::hz44100, S::hz48000}));
    EXPECT_TRUE(SampleRateOptionsService{fittingSources({}, 16000, 2, {})}.availableOptions().isEmpty());

    // Rates without an option of their own: 96000 and 88200 go to 48000 and 44100, exactly half of
    // each, while 24000 has no match and stays automatic.
    const std::pair<std::int64_t, S> matched[] = {
        {24000, S::automatic}, {96000, S::hz48000}, {88200, S::hz44100}, {22050, S::hz22050}, {32000, S::hz32000}};
    for (const auto& [rate, option] : matched)
        EXPECT_EQ(SampleRateOptionsService{fittingSources({}, rate, 2, {})}.sourceMatchedOption(), option) << rate;
    EXPECT_EQ(SampleRateOptionsService{}.sourceMatchedOption(), S::hz44100);
    EXPECT_EQ(SampleRateOptionsService::optionLabel(S::hz22050), QStringLiteral("22.05 kHz"));
    EXPECT_EQ(SampleRateOptionsService::optionLabel(S::automatic), QStringLiteral("Auto"));
}

// The bitrate depends on the output format as well as the source: the same 100 kbps becomes 96 for
// mp3 and 112 for m4b. Values off the ladder go to its ends, 8 to 32 and 400 to 320. An unknown
// bitrate gives 32 for mono mp3 but 128 for stereo m4b. Stereo AAC-LC sources keep automatic
// channels for m4b and m4a, whereas mp3 output names them outright.
TEST(AutoConfiguration, SettingsForEachFormatAndSource)
{
    struct Case {
        const char* name;
        OutputFormat format;
        ZedudizokSourceInfo info;
        AudioCodec codec;
        ChannelSetting channels;
        std::int64_t kbps;
    };
    const Case cases[] = {
        {"mp3 stereo 100", OutputFormat::mp3, fittingSources({"mp3"}, 44100, 2, 100), AudioCodec::aacLC,
         ChannelSetting::stereo, 96},
        {"mp3 mono unknown", OutputFormat::mp3, fittingSources({"mp3"}, 44100, 1, {}), AudioCodec::aacLC,
         ChannelSetting::mono, 32},
        {"mp3 below ladder", OutputFormat::mp3, fittingSources({"mp3"}, 44100, 2, 8), AudioCodec::aacLC,
         ChannelSetting::stereo, 32},
        {"m4b stereo aac 100", OutputFormat::m4b, fittingSources({"aac-lc"}, 44100, 2, 100), AudioCodec::aacLC,
         ChannelSetting::automatic, 112},
        {"m4b unknown rate", OutputFormat::m4b, fittingSources({"aac-lc"}, 44100, 2, {}), AudioCodec::aacLC,
         ChannelSetting::automatic, 128},
        {"m4a above ladder", OutputFormat::m4a, fittingSources({"aac-lc"}, 44100, 2, 400), AudioCodec::aacLC,
         ChannelSetting::automatic, 320},
        // Low-rate and HE-AAC sources: the lowest AAC-LC rate (no HE-AAC encoder).
        {"m4b mono 20", OutputFormat::m4b, fittingSources({"mp3"}, 22050, 1, 20), AudioCodec::aacLC,
         ChannelSetting::mono, 32},
        {"m4b mono 12", OutputFormat::m4b, fittingSources({"mp3"}, 22050, 1, 12), AudioCodec::aacLC,
         ChannelSetting::mono, 32},
        {"m4b he-aac stereo", OutputFormat::m4b, fittingSources({"he-aac"}, 44100, 2, 48), AudioCodec::aacLC,
         ChannelSetting::stereo, 64},
    };
    for (const Case& c : cases) {
        const ExportSettings s = SettingsAutoConfigService{c.info}.autoConfiguredSettings(c.format);
        EXPECT_EQ(s.outputFormat, c.format) << c.name;
        EXPECT_EQ(s.codec, c.codec) << c.name;
        EXPECT_EQ(s.channels, c.channels) << c.name;
        EXPECT_EQ(s.cbrBitrateKbps, c.kbps) << c.name;
        EXPECT_EQ(s.coverSize, CoverSize::original) << c.name;
    }
    // With no sources the defaults come back with only the format changed.
    ExportSettings expected = ExportSettings::defaults();
    expected.outputFormat = OutputFormat::mp3;
    EXPECT_EQ(SettingsAutoConfigService{}.autoConfiguredSettings(OutputFormat::mp3), expected);
}

// The report needs both an HE-AAC source and an output that is written as AAC. With mp3 output, or
// with a source that is AAC-LC already, there is nothing to tell the user.
TEST(AutoConfiguration, ReportsHEAACSourcesWrittenAsAACLC)
{
    SettingsAutoConfigService service{fittingSources({"he-aac"}, 44100, 2, 48)};
    ExportSettings s = ExportSettings::defaults();
    EXPECT_TRUE(service.convertsHEAACToLC(s));
    s.outputFormat = OutputFormat::mp3;
    EXPECT_FALSE(service.convertsHEAACToLC(s));
    EXPECT_FALSE(SettingsAutoConfigService{fittingSources({"aac-lc"}, 44100, 2, 48)}.convertsHEAACToLC(
        ExportSettings::defaults()));
}

TEST(PresetApplication, PresetsFittedToTheSources)
{
    using P = ExportSettings::Preset;
    // No sources: the preset itself, auto channels made stereo.
    for (P preset : {P::highDetail, P::balanced, P::spaceSaver}) {
        const auto applied = PresetManager{}.apply(preset);
        ExportSettings expected = ExportSettings::forPreset(preset);
        if (expected.channels == ChannelSetting::automatic)
            expected.channels = ChannelSetting::stereo;
        expected.applyCodecBitrateDefaults();
        EXPECT_EQ(applied.settings, expected) << rawValue(preset).toStdString();
        EXPECT_FALSE(applied.wasCodecAdjusted);
        EXPECT_FALSE(applied.codecAdjustmentReason);
    }
    // The custom preset without sources is just the plain defaults, without the change from
    // automatic channels to stereo made above.
    EXPECT_EQ(PresetManager{}.apply(P::custom).settings, ExportSettings::defaults());

    // HE-AAC sources: the low-rate ladder, written as AAC-LC.
    const auto heMono = PresetManager{fittingSources({"he-aac"}, 44100, 1, 24)}.apply(P::balanced);
    EXPECT_TRUE(heMono.wasCodecAdjusted);
    EXPECT_EQ(heMono.codecAdjustmentReason, QStringLiteral("Source contains HE-AAC audio"));
    EXPECT_EQ(heMono.settings.codec, AudioCodec::aacLC);
    EXPECT_EQ(heMono.settings.channels, ChannelSetting::mono);
    // The source's 24 kbps lies below the lowest mono step, so the result is 32.
    EXPECT_EQ(heMono.settings.cbrBitrateKbps, 32);

    // This pair has the same 48 kbps, channels and preset, and differs only in the codec. The mp3
    // source brings the bitrate down to 64 with a reason given; the AAC-LC source keeps the
    // preset's 128. A low bitrate alone therefore does not trigger the adjustment.
    const auto lowMp3 = PresetManager{fittingSources({"mp3"}, 44100, 2, 48)}.apply(P::highDetail);
    EXPECT_TRUE(lowMp3.wasCodecAdjusted);
    EXPECT_EQ(lowMp3.codecAdjustmentReason, QStringLiteral("Source bitrate below AAC-LC minimum"));
    EXPECT_EQ(lowMp3.settings.channels, ChannelSetting::stereo);
    EXPECT_EQ(lowMp3.settings.cbrBitrateKbps, 64);
    const auto lowAac = PresetManager{fittingSources({"aac-lc"}, 44100, 2, 48)}.apply(P::highDetail);
    EXPECT_FALSE(lowAac.wasCodecAdjusted);
    EXPECT_EQ(lowAac.settings.cbrBitrateKbps, 128);

    // The iPod preset limits rate and bitrate together: 48000 becomes 44100 and 256 kbps becomes
    // 128. Without sources it settles on 64.
    const auto ipod
        = PresetManager{fittingSources({"aac-lc"}, 48000, 2, 256, {256000})}.apply(P::iPodCompatibility);
    EXPECT_EQ(ipod.settings.codec, AudioCodec::aacLC);
    EXPECT_EQ(ipod.settings.sampleRate, SampleRateOption::hz44100);
    EXPECT_EQ(ipod.settings.cbrBitrateKbps, 128);
    EXPECT_EQ(PresetManager{}.apply(P::iPodCompatibility).settings.cbrBitrateKbps, 64);
}

// Each kind of choice is saved and read back, then the store is given values that no save would
// write, to check that loading replaces them with usable ones.
TEST_F(FittingSettingsFixture, StoredTabChoicesRoundTripAndFallBack)
{
    using P = ExportSettings::Preset;
    EXPECT_EQ(CustomPresetPersistence::loadPresetsTabSelection(store), P::highDetail);
    for (P preset : {P::highDetail, P::balanced, P::spaceSaver}) {
        CustomPresetPersistence::savePresetsTabSelection(store, preset);
        EXPECT_EQ(CustomPresetPersistence::loadPresetsTabSelection(store), preset);
    }
    // The presets tab does not offer these two. The loop above left spaceSaver stored, so getting
    // highDetail back shows that the old choice does not survive either.
    for (P preset : {P::custom, P::iPodCompatibility}) {
        CustomPresetPersistence::savePresetsTabSelection(store, preset);
        EXPECT_EQ(CustomPresetPersistence::loadPresetsTabSelection(store), P::highDetail);
    }
    for (P preset : allCases<P>()) {
        CustomPresetPersistence::saveCustomTabQuickSetup(store, preset);
        EXPECT_EQ(CustomPresetPersistence::loadCustomTabQuickSetup(store), preset);
    }
    for (OutputFormat f : allCases<OutputFormat>()) {
        CustomPresetPersistence::saveCustomOutputFormat(store, f);
        EXPECT_EQ(CustomPresetPersistence::loadCustomOutputFormat(store), f);
    }
    // Replaces the last saved format with one that is not in the enum, which has to load as m4b.
    store.setValue(QStringLiteral("CustomOutputFormat"), QStringLiteral("wav"));
    EXPECT_EQ(CustomPresetPersistence::loadCustomOutputFormat(store), OutputFormat::m4b);

    // With none of the split keys stored there is no value at all, so a caller can tell "never
    // set" from "switched off".
    EXPECT_FALSE(CustomPresetPersistence::loadSplitSettings(store));
    // Each bad value is replaced separately: the unknown mode becomes bySize, 0 hours become 4 and
    // -5 MB become 1000. The enabled key is still missing and counts as false.
    store.setValue(QStringLiteral("SplitMode"), QStringLiteral("halves"));
    store.setValue(QStringLiteral("SplitHours"), 0);
    store.setValue(QStringLiteral("SplitSizeMB"), -5);
    const auto split = CustomPresetPersistence::loadSplitSettings(store);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->mode, SplitMode::bySize);
    EXPECT_EQ(split->hours, 4);
    EXPECT_EQ(split->megabytes, 1000);
    EXPECT_FALSE(split->enabled);
    store.setValue(QStringLiteral("SplitMode"), QStringLiteral("byDuration"));
    store.setValue(QStringLiteral("SplitEnabled"), true);
    store.setValue(QStringLiteral("SplitHours"), 6);
    // The store still holds -5 for the size, so 1000 is again the replacement, now beside valid
    // values that are kept.
    EXPECT_EQ(CustomPresetPersistence::loadSplitSettings(store),
              (CustomPresetPersistence::SplitSettings{true, SplitMode::byDuration, 6, 1000}));
}

TEST_F(FittingSettingsFixture, MigrationRemovesOldKeysOnce)
{
    store.setValue(QStringLiteral("CustomExportSettings"), QByteArray("old"));
    store.setValue(QStringLiteral("LowBitrateOverrideFingerprint"), QStringLiteral("x"));
    CustomPresetPersistence::migrateIfNeeded(store);
    EXPECT_FALSE(store.contains(QStringLiteral("CustomExportSettings")));
    EXPECT_FALSE(store.contains(QStringLiteral("LowBitrateOverrideFingerprint")));
    // Puts an old key back after the migration has run. The second call must leave it alone,
    // otherwise later data under that name would be deleted at every start.
    store.setValue(QStringLiteral("CustomExportSettings"), QByteArray("newer"));
    CustomPresetPersistence::migrateIfNeeded(store);
    EXPECT_TRUE(store.contains(QStringLiteral("CustomExportSettings")));
}

// Starts from a preset and then changes format and rate, so that the comparison fails if loading
// returned the bare preset or the defaults.
TEST_F(FittingSettingsFixture, NewBookDefaultsRoundTrip)
{
    EXPECT_FALSE(PresetManager::hasNewBookDefaults(store));
    ExportSettings s = ExportSettings::forPreset(ExportSettings::Preset::spaceSaver);
    s.outputFormat = OutputFormat::m4a;
    s.sampleRate = SampleRateOption::hz32000;
    PresetManager::saveNewBookDefaults(s, store);
    // Writes pending changes out before a second QSettings object reads the same file.
    store.sync();
    QSettings reread(store.fileName(), QSettings::IniFormat);
    EXPECT_EQ(PresetManager::loadNewBookDefaults(reread), s);
    store.setValue(QStringLiteral("export.newBookDefaultSettings"), QByteArray("{not json"));
    // The key exists but its content does not parse, which has to count as having no defaults: the
    // check looks at the value and not only at the key.
    EXPECT_FALSE(PresetManager::hasNewBookDefaults(store));
}
