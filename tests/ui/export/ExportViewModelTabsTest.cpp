/*
 * Checks how the export view model keeps its two tabs, its presets, the stored preferences and the
 * settings in force in step. The tests fill the preferences or the bookmarks first and build the
 * model with makeModel afterwards, since the stored tab and preset are taken up during
 * construction. Settings are handled as a value: a test copies them from the model, changes the
 * copy, hands it back through setSettings and then calls the method that reacts to it, such as
 * customSettingDidChange, reconcileSettings or saveSplitSettings. Applying a quick setup ends only
 * in the event loop, so events must be processed before an edit counts as the user's own.
 */
#include "ExportModelTestSupport.h"

#include <QTest>

namespace {

const QString tabKey = QStringLiteral("LastActiveExportTab");

// Builds the tracks of one book, numbered from 1: two files give folder/part1.m4a and
// folder/part2.m4a. With the defaults that is 1200 seconds of AAC-LC at 128 kbps.
QList<Track> aacBook(const QString& folder, int files = 2, double seconds = 600, std::int64_t bitrate = 128000)
{
    QList<Track> tracks;
    for (int i = 0; i < files; ++i)
        tracks << exportSourceTrack(folder + QStringLiteral("/part%1.m4a").arg(i + 1), seconds, QStringLiteral("aac-lc"),
                                    bitrate);
    return tracks;
}

} // namespace

TEST_F(ExportModelFixture, LastActiveTabOpensPresetsUnlessItHoldsOne)
{
    using T = ExportViewModel::ExportTab;
    struct Row {
        // An empty value stands for a key that was never written, which is a different start from
        // a stored 0.
        std::optional<int> stored;
        T tab;
        int keyAfter;
    };
    // Only a stored 1 opens the Custom tab. The out-of-range values 2 and -1 fall back to Presets,
    // and the key is then corrected to 0. The row with 1 must stay last, because the checks after
    // the loop build on the key it leaves behind.
    const Row rows[] = {{std::nullopt, T::presets, 0}, {0, T::presets, 0}, {2, T::presets, 0}, {-1, T::presets, 0}, {1, T::custom, 1}};
    // The two tabs remember different presets, so the selected preset tells which tab was really
    // activated and not merely shown.
    prefs->setValue(QStringLiteral("CustomTabQuickSetup"), QStringLiteral("spaceSaver"));
    prefs->setValue(QStringLiteral("PresetsTabSelection"), QStringLiteral("balanced"));
    for (const Row& row : rows) {
        if (row.stored)
            prefs->setValue(tabKey, *row.stored);
        else
            prefs->remove(tabKey);
        auto vm = makeModel();
        // 99 only labels the row without a stored key in a failure message.
        EXPECT_EQ(vm->selectedTab(), row.tab) << (row.stored ? *row.stored : 99);
        EXPECT_EQ(prefs->value(tabKey).toInt(), row.keyAfter);
        // The restored tab was put into force.
        EXPECT_EQ(vm->selectedPreset(), row.tab == T::custom ? ExportSettings::Preset::spaceSaver
                                                             : ExportSettings::Preset::balanced);
        EXPECT_TRUE(vm->skipInitialTabSwitch());
    }

    // Choosing the tab already shown writes the key again and activates nothing.
    auto vm = makeModel();
    // The last row left the key at 1, so this model opened on Custom. Overwriting the key with 5
    // behind its back makes the write visible: it reads 1 again only if setSelectedTab stores the
    // tab even when it is unchanged.
    prefs->setValue(tabKey, 5);
    int tabSignals = 0;
    int settingsSignals = 0;
    QObject::connect(vm.get(), &ExportViewModel::selectedTabChanged, [&] { ++tabSignals; });
    QObject::connect(vm.get(), &ExportViewModel::settingsChanged, [&] { ++settingsSignals; });
    vm->setSelectedTab(vm->selectedTab());
    EXPECT_EQ(prefs->value(tabKey).toInt(), 1);
    EXPECT_EQ(tabSignals, 1);
    // No settings signal means the tab's preset was not applied a second time, which would
    // overwrite edits made since.
    EXPECT_EQ(settingsSignals, 0);
}

// Covers the window between applying a quick setup and the controls' delayed answers to it.
// Answers arriving while isApplyingPreset is true belong to the preset; once the flag has dropped,
// the same calls count as a user's edit and move the selection to custom.
TEST_F(ExportModelFixture, QuickSetupReactionsInTheSameTurnLeaveThePreset)
{
    bookmarks.setBookmarks(chaptersOf(aacBook(dir.path())));
    auto vm = makeModel();
    bool armed = false;
    // As a Custom tab control: a queued reaction to each new settings value
    // that adjusts a dependent value and reports the change.
    QObject::connect(
        vm.get(), &ExportViewModel::settingsChanged, vm.get(),
        [&] {
            if (!armed)
                return;
            // Disarmed before setSettings, because that call can emit settingsChanged again and
            // the reaction would otherwise keep queueing itself.
            armed = false;
            ExportSettings s = vm->settings();
            s.coverQuality = CoverQuality::q80;
            vm->setSettings(s);
            vm->customSettingDidChange();
        },
        Qt::QueuedConnection);

    armed = true;
    vm->applyCustomQuickSetup(ExportSettings::Preset::balanced);
    // The flag outlives the call itself. Were it cleared on return, the queued reaction would be
    // taken for a user's edit.
    EXPECT_TRUE(vm->isApplyingPreset());
    // The first round delivers the queued reaction; the second leaves room for events posted while
    // it ran.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // A disarmed flag proves that the reaction ran, so the preset checks below are not passing for
    // want of an edit.
    EXPECT_FALSE(armed);
    EXPECT_FALSE(vm->isApplyingPreset());
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::balanced);
    EXPECT_EQ(vm->customTabQuickSetup(), ExportSettings::Preset::balanced);
    EXPECT_EQ(prefs->value(QStringLiteral("CustomTabQuickSetup")).toString(), QStringLiteral("balanced"));

    // A real edit afterwards moves away from the preset.
    ExportSettings edited = vm->settings();
    edited.coverQuality = CoverQuality::q60;
    vm->setSettings(edited);
    vm->customSettingDidChange();
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::custom);
    EXPECT_EQ(vm->customTabQuickSetup(), ExportSettings::Preset::custom);
    // The selection itself has become custom, so there is no named preset left to be marked as
    // customized.
    EXPECT_FALSE(vm->isPresetCustomized());
    EXPECT_EQ(vm->lastAppliedSettings(), edited);
    EXPECT_EQ(prefs->value(QStringLiteral("CustomTabQuickSetup")).toString(), QStringLiteral("custom"));

    // Under the iPod preset an edit keeps the preset.
    vm->applyCustomQuickSetup(ExportSettings::Preset::iPodCompatibility);
    // Lets the applying flag drop first. An edit made before that would keep any preset, and the
    // check would say nothing about the iPod one.
    QCoreApplication::processEvents();
    edited = vm->settings();
    edited.coverQuality = CoverQuality::q70;
    vm->setSettings(edited);
    vm->customSettingDidChange();
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::iPodCompatibility);
    EXPECT_EQ(vm->customTabQuickSetup(), ExportSettings::Preset::iPodCompatibility);

    // An edit that leaves the settings as the preset put them changes nothing.
    vm->applyCustomQuickSetup(ExportSettings::Preset::spaceSaver);
    QCoreApplication::processEvents();
    vm->customSettingDidChange();
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::spaceSaver);
}

// The Presets tab accepts a choice only from its own set. Any other preset is ignored without
// touching the selection or the settings.
TEST_F(ExportModelFixture, PresetsTabTakesOnlyItsThreePresets)
{
    bookmarks.setBookmarks(chaptersOf(aacBook(dir.path())));
    auto vm = makeModel();
    vm->selectPresetsTabPreset(ExportSettings::Preset::spaceSaver);
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::spaceSaver);
    EXPECT_EQ(vm->presetsTabSelection(), ExportSettings::Preset::spaceSaver);
    EXPECT_EQ(prefs->value(QStringLiteral("PresetsTabSelection")).toString(), QStringLiteral("spaceSaver"));
    const ExportSettings before = vm->settings();
    for (auto other : {ExportSettings::Preset::custom, ExportSettings::Preset::iPodCompatibility}) {
        vm->selectPresetsTabPreset(other);
        EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::spaceSaver);
        EXPECT_EQ(vm->settings(), before);
    }
    // Checked without processing events: after this route the flag is already down, unlike after
    // applyCustomQuickSetup.
    EXPECT_FALSE(vm->isApplyingPreset());
}

TEST_F(ExportModelFixture, ReconcileFitsChannelsSampleRateAndBitrateToTheSources)
{
    // Mono 22.05 kHz sources at 64 kbps.
    QList<Track> tracks;
    for (int i = 0; i < 2; ++i)
        tracks << exportSourceTrack(dir.filePath(QStringLiteral("m%1.m4a").arg(i)), 600, QStringLiteral("aac-lc"), 64000,
                                    22050, 1);
    bookmarks.setBookmarks(chaptersOf(tracks));
    auto vm = makeModel();

    ExportSettings s = vm->settings();
    // All three values ask for more than the sources hold: stereo of mono, 48 kHz of 22.05 kHz and
    // 192 kbps of 64 kbps.
    s.channels = ChannelSetting::stereo;
    s.sampleRate = SampleRateOption::hz48000;
    s.cbrBitrateKbps = 192;
    vm->setSettings(s);
    vm->reconcileSettings();
    EXPECT_EQ(vm->settings().channels, ChannelSetting::mono);
    EXPECT_EQ(vm->settings().sampleRate, SampleRateOption::hz22050);
    EXPECT_EQ(vm->settings().cbrBitrateKbps, 80); // cap 70 on the mono ladder

    s = vm->settings();
    // The two automatic values are treated differently: automatic channels stay as they are, while
    // an automatic sample rate is replaced by the sources' concrete 22.05 kHz.
    s.channels = ChannelSetting::automatic;
    s.sampleRate = SampleRateOption::automatic;
    vm->setSettings(s);
    vm->reconcileSettings();
    EXPECT_EQ(vm->settings().channels, ChannelSetting::automatic);
    EXPECT_EQ(vm->settings().sampleRate, SampleRateOption::hz22050);
}

TEST_F(ExportModelFixture, IPodPresetCapsTheRateAndSplitsLongBooks)
{
    // 30 hours of 48 kHz sources.
    QList<Track> tracks;
    for (int i = 0; i < 3; ++i)
        tracks << exportSourceTrack(dir.filePath(QStringLiteral("i%1.m4a").arg(i)), 36000, QStringLiteral("aac-lc"), 128000,
                                    48000, 2);
    bookmarks.setBookmarks(chaptersOf(tracks));
    // A stored split by size stands against the preset, so byDuration below shows that the iPod
    // preset sets its own mode.
    prefs->setValue(QStringLiteral("SplitMode"), QStringLiteral("bySize"));
    auto vm = makeModel();
    vm->applyPreset(ExportSettings::Preset::iPodCompatibility);
    EXPECT_EQ(vm->settings().sampleRate, SampleRateOption::hz44100);
    EXPECT_EQ(vm->settings().splitMode, SplitMode::byDuration);
    // Three files of 36000 seconds make 108000 seconds, the length the suggestion is worked out
    // from.
    EXPECT_EQ(vm->settings().splitHours, ExportSettings::suggestedSplitHours(108000));
    EXPECT_TRUE(vm->settings().snapToChapters);
    // The iPod limit also narrows the choices on offer. 48 kHz returns once another preset is in
    // force, as the last check shows.
    EXPECT_FALSE(vm->availableSampleRateOptions().contains(SampleRateOption::hz48000));

    // Another preset: splitting starts off with the stored limits.
    vm->applyPreset(ExportSettings::Preset::balanced);
    EXPECT_EQ(vm->settings().splitMode, SplitMode::off);
    EXPECT_TRUE(vm->availableSampleRateOptions().contains(SampleRateOption::hz48000));
}

// Follows the split values from the settings to the preferences and back. They are stored exactly
// as chosen, and fitted to the book only when a preset brings them back.
TEST_F(ExportModelFixture, SplitChoiceIsStoredAndRestoredWithinTheBooksLimits)
{
    // 7.5 hours of sources that hold 480 MB.
    QList<Track> tracks;
    // 3 × 9000 seconds is 27000 seconds, or 7.5 hours, and 3 × 160,000,000 bytes is 480 MB.
    for (int i = 0; i < 3; ++i)
        tracks << exportSourceTrack(dir.filePath(QStringLiteral("s%1.m4a").arg(i)), 9000, QStringLiteral("aac-lc"), 0,
                                    44100, 2, 160'000'000);
    bookmarks.setBookmarks(chaptersOf(tracks));
    auto vm = makeModel();
    EXPECT_TRUE(vm->splitAvailable());

    ExportSettings s = vm->settings();
    s.splitMode = SplitMode::byDuration;
    // Both limits exceed the book: 10 hours against 7.5, and 2000 MB against 480.
    s.splitHours = 10;
    s.splitSizeMB = 2000;
    vm->setSettings(s);
    vm->saveSplitSettings();
    EXPECT_EQ(prefs->value(QStringLiteral("SplitEnabled")).toBool(), true);
    EXPECT_EQ(prefs->value(QStringLiteral("SplitMode")).toString(), QStringLiteral("byDuration"));
    EXPECT_EQ(prefs->value(QStringLiteral("SplitHours")).toInt(), 10);
    EXPECT_EQ(prefs->value(QStringLiteral("SplitSizeMB")).toInt(), 2000);

    vm->applyPreset(ExportSettings::Preset::balanced);
    EXPECT_EQ(vm->settings().splitMode, SplitMode::off);
    // The stored 10 hours and 2000 MB come back as 6 hours and 400 MB, both below the book's own
    // length and size, so that a split could take effect.
    EXPECT_EQ(vm->settings().splitHours, 6);
    EXPECT_EQ(vm->settings().splitSizeMB, 400);

    s = vm->settings();
    s.splitMode = SplitMode::bySize;
    vm->setSettings(s);
    vm->saveSplitSettings();
    EXPECT_EQ(prefs->value(QStringLiteral("SplitMode")).toString(), QStringLiteral("bySize"));
    // Switching off is stored twice, as the mode "off" and as SplitEnabled false.
    s.splitMode = SplitMode::off;
    vm->setSettings(s);
    vm->saveSplitSettings();
    EXPECT_EQ(prefs->value(QStringLiteral("SplitMode")).toString(), QStringLiteral("off"));
    EXPECT_EQ(prefs->value(QStringLiteral("SplitEnabled")).toBool(), false);

    // MP3 output keeps its split values untouched.
    s.outputFormat = OutputFormat::mp3;
    // The store now says off while the settings say bySize, so a mode read back from the store
    // would show in the check.
    s.splitMode = SplitMode::bySize;
    vm->setSettings(s);
    vm->restoreSplitLimits();
    EXPECT_EQ(vm->settings().splitMode, SplitMode::bySize);
}

// A library book's settings stay in force whichever tab shows them; a preset
// chosen in a tab still changes them.
TEST_F(ExportModelFixture, TabsOfALibraryBookKeepItsSettings)
{
    bookmarks.setBookmarks(chaptersOf(aacBook(dir.path())));
    auto vm = makeModel();
    ExportSettings own = vm->settings();
    // MP3 at 96 kbps serves as a mark of the book's own settings, to be found unchanged after the
    // tab switches.
    own.outputFormat = OutputFormat::mp3;
    own.cbrBitrateKbps = 96;
    vm->setSettings(own);
    vm->setTabsKeepSettings(true);
    int settingsSignals = 0;
    // Connected after the book's settings are in place, so only signals caused by the tabs are
    // counted.
    QObject::connect(vm.get(), &ExportViewModel::settingsChanged, [&] { ++settingsSignals; });
    for (const auto tab : {ExportViewModel::ExportTab::custom, ExportViewModel::ExportTab::presets,
                           ExportViewModel::ExportTab::custom}) {
        // Selecting and activating are separate calls, and either could apply a tab's preset; the
        // sequence goes through both tabs and back to Custom.
        vm->setSelectedTab(tab);
        if (tab == ExportViewModel::ExportTab::custom)
            vm->activateCustomTab();
        else
            vm->activatePresetsTab();
    }
    EXPECT_EQ(settingsSignals, 0);
    EXPECT_EQ(vm->settings(), own);

    vm->selectPresetsTabPreset(ExportSettings::Preset::balanced);
    EXPECT_GT(settingsSignals, 0);
    EXPECT_NE(vm->settings(), own);
}
