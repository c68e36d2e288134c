/*
 * Drives the Custom tab of the export window through its own menus, switches and check boxes, and
 * checks what lands in the model's settings, in the stored preferences and back on the screen.
 * Each case loads a book into the bookmarks first, then makes the model, puts settings in force
 * and builds the view last, because the view takes its first state from the model. Later changes
 * travel from a control to the model and return to the view as a settings change. Some follow-up
 * work is queued, so those tests run the event loop before they look. The text and option helpers
 * are also checked directly, without a view.
 */
#include "Eventually.h"
#include "SettingsSideTestSupport.h"

#include "export/settings/ExportSettingsServices.h"
#include "ui/export/settings/BitrateOptions.h"
#include "ui/export/settings/CombinedIOGroup.h"
#include "ui/export/settings/CustomView.h"
#include "ui/export/settings/OutputPickers.h"
#include "ui/export/settings/SplitSection.h"
#include "ui/export/settings/ToggleSwitch.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Opens the tab from a known state, so a test names just the bit rate and channels it cares about.
class CustomTabFixture : public SettingsSideFixture {
protected:
    // The standard book on the Custom tab, quick setup Balanced, with the
    // given bit rate and channels put in force before the tab is built.
    std::unique_ptr<ExportViewModel> openCustomTab(std::optional<std::int64_t> kbps = 128,
                                                   ChannelSetting channels = ChannelSetting::automatic)
    {
        // Stored before the model is made, so that the model can find it when it starts on the
        // Custom tab.
        prefs->setValue(QStringLiteral("CustomTabQuickSetup"), QStringLiteral("balanced"));
        auto vm = makeModelOn(ExportViewModel::ExportTab::custom);
        ExportSettings s = vm->settings();
        s.outputFormat = OutputFormat::m4b;
        s.codec = AudioCodec::aacLC;
        s.channels = channels;
        s.cbrBitrateKbps = kbps;
        vm->setSettings(s);
        return vm;
    }
};

} // namespace

TEST_F(CustomTabFixture, ChannelSwitchHalvesTheBitrateAndStereoRestoresIt)
{
    loadStandardBook();
    auto vm = openCustomTab(128);
    CustomView view(vm.get(), false);
    // The tick marks the row in force: automatic channels show as Stereo for this stereo book.
    EXPECT_EQ(menuRows(view.channelPicker()->menu()), (QStringList{QStringLiteral("\u2713Stereo"), "Mono"}));
    // The AAC-LC stereo ladder ends at 128, the bit rate of the standard book.
    EXPECT_EQ(view.bitratePicker()->menu()->options(), (QList<std::int64_t>{64, 80, 96, 112, 128}));

    ASSERT_TRUE(chooseMenuRow(view.channelPicker()->menu(), QStringLiteral("Mono")));
    EXPECT_EQ(vm->settings().channels, ChannelSetting::mono);
    // Half of 128. The list below shrinks with it, because the source's cap is halved for mono as
    // well.
    EXPECT_EQ(vm->settings().cbrBitrateKbps, 64);
    EXPECT_EQ(view.bitratePicker()->menu()->options(), (QList<std::int64_t>{32, 40, 48, 56, 64}));
    EXPECT_EQ(view.bitratePicker()->menu()->faceText(), QStringLiteral("64 kbps"));
    // Changing channels is an edit by hand, so both the preset and the quick setup leave Balanced
    // for Custom.
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::custom);
    EXPECT_EQ(vm->customTabQuickSetup(), ExportSettings::Preset::custom);

    ASSERT_TRUE(chooseMenuRow(view.channelPicker()->menu(), QStringLiteral("Stereo")));
    // The rate comes back from the value remembered at the switch to mono, which is then
    // forgotten; a stale one could otherwise come up at a later switch.
    EXPECT_EQ(vm->settings().cbrBitrateKbps, 128);
    EXPECT_FALSE(vm->bitrateBeforeMonoSwitch().has_value());

    // The setting already shown is no edit.
    int writes = 0;
    // Counts changes after the view is built, so picking the ticked row again has to leave the
    // count at 0.
    QObject::connect(vm.get(), &ExportViewModel::settingsChanged, [&] { ++writes; });
    ASSERT_TRUE(chooseMenuRow(view.channelPicker()->menu(), QStringLiteral("Stereo")));
    EXPECT_EQ(writes, 0);
}

TEST_F(CustomTabFixture, LowSourceMonoSwitchEndsOnTheOfferedStep)
{
    // 50 kbps stereo: no step is at most 25, so the switch sets 64 and the
    // re-check against the mono list (32 alone) brings it to 32.
    QList<Track> tracks{exportSourceTrack(dir.filePath("low.m4a"), 7200, QStringLiteral("aac-lc"), 50000)};
    bookmarks.setBookmarks(chaptersOf(tracks));
    // 32 kbps is below the stereo ladder; it is put in force directly, past the menu.
    auto vm = openCustomTab(32, ChannelSetting::stereo);
    CustomView view(vm.get(), false);
    ASSERT_TRUE(chooseMenuRow(view.channelPicker()->menu(), QStringLiteral("Mono")));
    EXPECT_EQ(vm->settings().cbrBitrateKbps, 32);
    // The rate from before the switch is remembered even though it equals the one the switch ends
    // on.
    EXPECT_EQ(vm->bitrateBeforeMonoSwitch(), 32);
}

// A bitrate put in force above what a thin source is offered (by a preset,
// or before the source was known) is what the build uses: the box shows it
// and its list holds it, in order, beside the offered steps.
TEST_F(CustomTabFixture, TheBitrateBoxAndItsListAgree)
{
    QList<Track> tracks{exportSourceTrack(dir.filePath("low.m4a"), 7200, QStringLiteral("aac-lc"), 50000)};
    bookmarks.setBookmarks(chaptersOf(tracks));
    // A bit rate put in force, the options the box must list for it, and the text on its face.
    struct Case {
        std::optional<std::int64_t> chosen;
        QList<std::int64_t> listed;
        const char* face;
    };
    // A 50 kbps stereo source is offered 64 alone. A chosen 80 is added after it and 32 before it,
    // 64 is not listed twice, and no choice at all shows the offered 64.
    const Case cases[] = {{80, {64, 80}, "80 kbps"}, {64, {64}, "64 kbps"}, {std::nullopt, {64}, "64 kbps"},
                          {32, {32, 64}, "32 kbps"}};
    for (const Case& c : cases) {
        // A new model and view for each case, so a rate from the case before cannot stay in the
        // list.
        auto vm = openCustomTab(c.chosen, ChannelSetting::stereo);
        CustomView view(vm.get(), false);
        EXPECT_EQ(view.bitratePicker()->menu()->options(), c.listed) << c.face;
        EXPECT_EQ(view.bitratePicker()->menu()->faceText(), QString::fromLatin1(c.face));
    }
}

TEST_F(CustomTabFixture, CodecChoiceSetsItsDefaultsBeforeReconciliationAndHEAACIsListedDisabled)
{
    loadStandardBook();
    // Puts HE-AAC mono at 22.05 kHz in force, a state the codec menu cannot produce, to see how
    // the tab shows it and leaves it.
    auto vm = openCustomTab(32, ChannelSetting::mono);
    ExportSettings s = vm->settings();
    s.codec = AudioCodec::heAAC;
    s.sampleRate = SampleRateOption::hz22050;
    vm->setSettings(s);
    CustomView view(vm.get(), false);
    EXPECT_TRUE(view.sampleRatePicker()->isHidden()); // no sample-rate row for HE-AAC
    // Brackets stand for a disabled row. HE-AAC keeps its tick because it is still the setting in
    // force.
    EXPECT_EQ(menuRows(view.codecPicker()->menu()), (QStringList{"AAC-LC", QStringLiteral("(\u2713HE-AAC)")}));

    QList<ExportSettings> seen;
    // Keeps a copy of the settings at each change. The codec's defaults, with 320 kbps among them,
    // are in force just for a moment before they are fitted to the source, so the end state alone
    // would not show them.
    QObject::connect(vm.get(), &ExportViewModel::settingsChanged, [&] { seen << vm->settings(); });
    ASSERT_TRUE(chooseMenuRow(view.codecPicker()->menu(), QStringLiteral("AAC-LC")));
    const bool defaultsSeen = std::any_of(seen.begin(), seen.end(), [](const ExportSettings& v) {
        return v.codec == AudioCodec::aacLC && v.sampleRate == SampleRateOption::hz44100
            && v.channels == ChannelSetting::stereo && v.cbrBitrateKbps == 320;
    });
    EXPECT_TRUE(defaultsSeen);
    // Reconciled to the 128 kbps source and kept on the offered list.
    const QList<std::int64_t> offered = BitrateOptions::offeredBitrates(vm->settings(), vm->cachedSourceInfo());
    ASSERT_TRUE(vm->settings().cbrBitrateKbps.has_value());
    EXPECT_TRUE(offered.contains(*vm->settings().cbrBitrateKbps)) << *vm->settings().cbrBitrateKbps;
    EXPECT_LE(*vm->settings().cbrBitrateKbps, 128);
    EXPECT_FALSE(view.sampleRatePicker()->isHidden());
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::custom);

    // HE-AAC cannot be chosen back, and says why.
    EXPECT_FALSE(chooseMenuRow(view.codecPicker()->menu(), QStringLiteral("HE-AAC")));
    EXPECT_EQ(vm->settings().codec, AudioCodec::aacLC);
    // Rebuilds the menu and announces its showing by hand, which prepares its actions without a
    // popup opening.
    view.codecPicker()->menu()->rebuildMenu();
    emit view.codecPicker()->menu()->menu()->aboutToShow();
    // HE-AAC is the last action in the menu; its tool tip carries the reason it is disabled.
    EXPECT_EQ(view.codecPicker()->menu()->menu()->actions().last()->toolTip(),
              OutputPickerTexts::heAACUnavailableToolTip());
}

TEST_F(CustomTabFixture, FormatChoiceIsAnAppliedConfigurationThatReshapesTheTab)
{
    loadStandardBook();
    auto vm = openCustomTab();
    vm->applyCustomQuickSetup(ExportSettings::Preset::balanced);
    // Without this turn of the event loop the format choice below would be made with the flag
    // still up.
    QCoreApplication::processEvents(); // the model lowers its flag in a queued call
    CustomView view(vm.get(), false);
    ASSERT_EQ(vm->selectedPreset(), ExportSettings::Preset::balanced);
    EXPECT_FALSE(view.splitGroup()->isHidden());
    EXPECT_FALSE(view.codecPicker()->isHidden());

    ASSERT_TRUE(chooseMenuRow(view.formatPicker()->menu(), QStringLiteral("MP3 (Tracks)")));
    EXPECT_EQ(vm->settings().outputFormat, OutputFormat::mp3);
    // Unlike a channel or codec choice, a new format leaves Balanced in place for both the preset
    // and the quick setup.
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::balanced);
    EXPECT_EQ(vm->customTabQuickSetup(), ExportSettings::Preset::balanced);
    EXPECT_EQ(prefs->value(QStringLiteral("CustomOutputFormat")).toString(), QStringLiteral("mp3"));
    // MP3 output has neither a codec choice nor splitting, so the codec picker, its mismatch box
    // and the split group all go.
    EXPECT_TRUE(view.codecPicker()->isHidden());
    EXPECT_TRUE(view.codecMismatchBox()->isHidden());
    EXPECT_TRUE(view.splitGroup()->isHidden());
    // The MP3 ladder, up to the step holding 1.5 × the 128 kbps AAC source.
    EXPECT_EQ(view.bitratePicker()->menu()->options(),
              (QList<std::int64_t>{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192}));
    EXPECT_EQ(view.summary()->texts().outputFormat, FormatStringService::outputFormatLabel(vm->settings()));

    // The iPod quick setup pins format and codec.
    vm->applyCustomQuickSetup(ExportSettings::Preset::iPodCompatibility);
    QCoreApplication::processEvents();
    // The setup brings M4B back although MP3 was just chosen, and leaves format and codec with one
    // row each in a disabled menu.
    EXPECT_FALSE(view.formatPicker()->menu()->isEnabled());
    EXPECT_EQ(menuRows(view.formatPicker()->menu()), QStringList{QStringLiteral("\u2713M4B (Zedudizok)")});
    EXPECT_EQ(view.codecPicker()->menu()->options(), QList<AudioCodec>{AudioCodec::aacLC});
    EXPECT_FALSE(view.codecPicker()->menu()->isEnabled());
}

TEST_F(CustomTabFixture, HEAACSourcesWarnWithoutOfferingAnEncoderWeLack)
{
    QList<Track> tracks;
    for (int i = 0; i < 2; ++i)
        tracks << exportSourceTrack(dir.filePath(QStringLiteral("he%1.m4a").arg(i)), 3600, QStringLiteral("he-aac"), 48000);
    bookmarks.setBookmarks(chaptersOf(tracks));
    const std::optional<ZedudizokSourceInfo> info = bookmarks.cachedSourceInfo();
    ASSERT_TRUE(info && info->hasHEAAC());
    // The service works on a summary, so the warning texts can be tested before any view exists.
    const SettingsAutoConfigService autoConfig{info};
    // Settings for one question to lowBitrateWarningText: does this output get the warning?
    struct Row {
        const char* name;
        OutputFormat format;
        ChannelSetting channels;
        std::optional<std::int64_t> kbps;
        bool warned;
    };
    // The limit is 64 kbps for stereo and automatic channels and 32 for mono, and the limit itself
    // passes: stereo 48 and mono 24 warn, stereo 64 and mono 32 do not. A missing bit rate warns
    // as well, and MP3 output does not even at 32.
    const Row rows[] = {
        {"stereo 48", OutputFormat::m4b, ChannelSetting::stereo, 48, true},
        {"stereo 64", OutputFormat::m4b, ChannelSetting::stereo, 64, false},
        {"auto 48", OutputFormat::m4a, ChannelSetting::automatic, 48, true},
        {"mono 32", OutputFormat::m4b, ChannelSetting::mono, 32, false},
        {"mono 24", OutputFormat::m4b, ChannelSetting::mono, 24, true},
        {"no bitrate", OutputFormat::m4b, ChannelSetting::stereo, std::nullopt, true},
        {"MP3 output", OutputFormat::mp3, ChannelSetting::stereo, 32, false},
    };
    for (const Row& row : rows) {
        ExportSettings s;
        s.outputFormat = row.format;
        s.codec = AudioCodec::aacLC;
        s.channels = row.channels;
        s.cbrBitrateKbps = row.kbps;
        const std::optional<QString> text = CustomTabTexts::lowBitrateWarningText(s, autoConfig);
        EXPECT_EQ(text.has_value(), row.warned) << row.name;
        if (text) {
            EXPECT_TRUE(text->startsWith(QStringLiteral("**Low-Bitrate Stereo Source**\n"))) << row.name;
            EXPECT_TRUE(text->contains(QStringLiteral("64 kbps or higher"))) << row.name;
            // The advice is a higher bit rate: HE-AAC is disabled in the codec menu, so
            // recommending it would lead nowhere.
            EXPECT_FALSE(text->contains(QStringLiteral("HE-AAC is recommended"))) << row.name;
        }
    }
    // A source without HE-AAC never warns.
    ZedudizokSourceInfo plain = *info;
    // The same book with just the codec replaced, so that the missing warning at 32 kbps can be
    // put down to the codec.
    plain.codecs = {QStringLiteral("aac-lc")};
    ExportSettings low;
    low.cbrBitrateKbps = 32;
    EXPECT_FALSE(CustomTabTexts::lowBitrateWarningText(low, SettingsAutoConfigService{plain}).has_value());

    // The same rules in the tab itself: 48 kbps stereo from HE-AAC sources has to bring up the
    // mismatch box and both warning buttons.
    auto vm = openCustomTab(48, ChannelSetting::stereo);
    CustomView view(vm.get(), false);
    EXPECT_FALSE(view.codecMismatchBox()->isHidden());
    EXPECT_EQ(view.codecMismatchText()->text(),
              QStringLiteral("Source uses HE-AAC. Re-encoding to AAC-LC may reduce quality."));
    // The box explains but offers no button, as there is no HE-AAC encoder to switch to.
    EXPECT_TRUE(view.codecMismatchBox()->findChildren<QPushButton*>().isEmpty());
    EXPECT_FALSE(view.codecPicker()->warningButton()->isHidden());
    EXPECT_FALSE(view.bitratePicker()->warningButton()->isHidden());
    EXPECT_EQ(menuRows(view.codecPicker()->menu()), (QStringList{QStringLiteral("\u2713AAC-LC"), "(HE-AAC)"}));

    // AAC-LC was in force before too; the text changes because the iPod setup now requires it.
    vm->applyCustomQuickSetup(ExportSettings::Preset::iPodCompatibility);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.codecMismatchText()->text(),
              QStringLiteral("iPod compatibility requires AAC-LC. Source will be re-encoded from HE-AAC."));
}

TEST_F(CustomTabFixture, ReuseForNewBooksWritesAndRemovesTheDefaults)
{
    loadStandardBook();
    auto vm = openCustomTab();
    {
        // Built and destroyed while the library is off. The preference is changed after that, and
        // a second view is built to show the block.
        CustomView view(vm.get(), false);
        EXPECT_TRUE(view.reuseBlock()->isHidden()); // library off
    }
    prefs->setValue(QStringLiteral("library.enabled"), true);
    // The second argument says whether the check box starts ticked; it comes from whether defaults
    // are stored.
    CustomView view(vm.get(), PresetManager::hasNewBookDefaults(*prefs));
    ASSERT_FALSE(view.reuseBlock()->isHidden());
    EXPECT_FALSE(view.reuseCheckBox()->isChecked());
    view.show();
    // Clicks 6 pixels from the left edge, on the box itself. A check box stretched by its layout
    // reacts to its indicator and label, not to the empty space at its centre.
    QTest::mouseClick(view.reuseCheckBox(), Qt::LeftButton, {}, QPoint(6, view.reuseCheckBox()->height() / 2));
    EXPECT_TRUE(view.reuseCheckBox()->isChecked());
    ASSERT_TRUE(PresetManager::hasNewBookDefaults(*prefs));
    EXPECT_EQ(PresetManager::loadNewBookDefaults(*prefs), vm->settings());
    QTest::mouseClick(view.reuseCheckBox(), Qt::LeftButton, {}, QPoint(6, view.reuseCheckBox()->height() / 2));
    // Unticking removes the key altogether, since its mere presence ticks the box at the next
    // opening.
    EXPECT_FALSE(prefs->contains(QStringLiteral("export.newBookDefaultSettings")));
    // Reopened with the key present, the box starts ticked.
    PresetManager::saveNewBookDefaults(vm->settings(), *prefs);
    CustomView reopened(vm.get(), PresetManager::hasNewBookDefaults(*prefs));
    EXPECT_TRUE(reopened.reuseCheckBox()->isChecked());
}

TEST(CustomTabTexts, PresetNames)
{
    using P = ExportSettings::Preset;
    // The shown names are not the enum's: the iPod setup appears under Vintage Devices.
    const std::pair<P, const char*> rows[] = {{P::custom, "Custom"},
                                              {P::highDetail, "High Detail"},
                                              {P::balanced, "Balanced"},
                                              {P::spaceSaver, "Space Saver"},
                                              {P::iPodCompatibility, "Vintage Devices (iPod)"}};
    for (const auto& [preset, name] : rows)
        EXPECT_EQ(CustomTabTexts::presetDisplayName(preset), QString::fromUtf8(name));
}

// ------------------------------------------------------------ split

TEST(SplitOptions, TextsAndOptionLists)
{
    // A narrow no-break space stands between number and unit and between hours and minutes, so the
    // text cannot wrap inside a length.
    const QString n = QStringLiteral("\u202F");
    // Lengths are cut to whole minutes: 3599.9 s stays at 59 m instead of becoming 1 h. From an
    // hour on the minutes are shown even when 0. 45296 s is 12 × 3600 + 34 × 60 + 56, and the 56 s
    // are dropped.
    EXPECT_EQ(SplitOptions::bookLengthText(3599.9), QStringLiteral("59") + n + "m");
    EXPECT_EQ(SplitOptions::bookLengthText(3600), QStringLiteral("1") + n + "h" + n + "0" + n + "m");
    EXPECT_EQ(SplitOptions::bookLengthText(45296), QStringLiteral("12") + n + "h" + n + "34" + n + "m");
    EXPECT_EQ(SplitOptions::sizeLabel(750), QStringLiteral("750 MB"));
    // A gigabyte is 1000 MB here, with one decimal place.
    EXPECT_EQ(SplitOptions::sizeLabel(1000), QStringLiteral("1.0 GB"));
    EXPECT_EQ(SplitOptions::sizeLabel(1500), QStringLiteral("1.5 GB"));

    // Makes a summary from length, size and chapter count; each check below varies just the values
    // it depends on.
    auto book = [](double seconds, std::uint64_t bytes, std::int64_t chapters = 12) {
        ZedudizokSourceInfo info;
        info.totalDuration = seconds;
        info.totalSize = bytes;
        info.chapterCount = chapters;
        return std::optional<ZedudizokSourceInfo>(info);
    };
    using L = QList<std::int64_t>;
    // The options are whole hours shorter than the book. With no summary, or a book of exactly one
    // hour, nothing would be left and 1 is offered alone.
    EXPECT_EQ(SplitOptions::durationOptions(std::nullopt), L{1});
    EXPECT_EQ(SplitOptions::durationOptions(book(3600, 0)), L{1});
    EXPECT_EQ(SplitOptions::durationOptions(book(3 * 3600, 0)), (L{1, 2}));
    EXPECT_EQ(SplitOptions::durationOptions(book(30 * 3600, 0)), (L{1, 2, 3, 4, 5, 6, 8, 10, 12}));
    ExportSettings s;
    s.cbrBitrateKbps = 64;
    // Without a summary there is no size to compare with, and 250 is the one option.
    EXPECT_EQ(SplitOptions::sizeOptions(s, std::nullopt), L{250});
    EXPECT_EQ(SplitOptions::sizeOptions(s, book(3600, 95000000)), L{250}); // 95 MB: none below
    // The source's 260 MB count here, not the output's 3600 s × 64 kbps / 8 = 28.8 MB: the larger
    // of the two sets the limit, so 250 is still listed.
    EXPECT_EQ(SplitOptions::sizeOptions(s, book(3600, 260000000)), (L{100, 150, 200, 250}));
    s.cbrBitrateKbps.reset(); // 128 kbps: 10 h ≈ 576 MB outweighs 100 MB of source
    EXPECT_EQ(SplitOptions::sizeOptions(s, book(36000, 100000000)), (L{100, 150, 200, 250, 300, 400, 500}));

    ExportSettings split;
    split.splitMode = SplitMode::byDuration;
    split.splitHours = 1;
    split.snapToChapters = true;
    // Five hours at one hour each would make 5 parts, but cuts that snap to chapters cannot give
    // more parts than the book has chapters, here 2.
    EXPECT_EQ(SplitOptions::partsEstimate(split, book(5 * 3600, 0, 2), ExportSettings::Preset::custom), 2);
    EXPECT_EQ(SplitOptions::partsEstimate(split, book(5 * 3600, 0, 12), ExportSettings::Preset::custom), 5);
    // A book no longer than one part gets no estimate, and neither does the iPod setup below,
    // whatever the length.
    EXPECT_FALSE(SplitOptions::partsEstimate(split, book(3600, 0), ExportSettings::Preset::custom).has_value());
    EXPECT_FALSE(
        SplitOptions::partsEstimate(split, book(5 * 3600, 0), ExportSettings::Preset::iPodCompatibility).has_value());
}

TEST_F(CustomTabFixture, SplitSwitchPicksTheLargestSizeAndStoresOnlyPickedLimits)
{
    loadStandardBook();
    auto vm = openCustomTab();
    ASSERT_TRUE(vm->splitAvailable());
    ExportSettings off = vm->settings();
    // Splitting is turned off before the view is built, so the first click on the switch is the
    // one that turns it on.
    off.splitMode = SplitMode::off;
    vm->setSettings(off);
    CustomView view(vm.get(), false);
    view.show();
    SplitSection* split = view.splitSection();
    EXPECT_TRUE(split->controlsRow()->isHidden());
    EXPECT_TRUE(split->lengthLabel()->isHidden());

    QTest::mouseClick(split->splitSwitch(), Qt::LeftButton);
    EXPECT_EQ(vm->settings().splitMode, SplitMode::bySize);
    EXPECT_EQ(vm->settings().splitSizeMB, 100); // the only option below the book's 120 MB
    EXPECT_TRUE(vm->settings().snapToChapters);
    const QString n = QStringLiteral("\u202F");
    EXPECT_EQ(split->lengthLabel()->text(), QStringLiteral("\u2022 2") + n + "h" + n + "0" + n + "m");
    // 120 MB in parts of 100 MB is 1.2, rounded up to 2.
    EXPECT_EQ(split->estimateLabel()->text(), QStringLiteral("\u2248 2 parts"));
    EXPECT_FALSE(split->controlsRow()->isHidden());
    EXPECT_EQ(menuRows(split->sizePicker()), QStringList{QStringLiteral("\u2713100 MB")});
    // Turning the switch on puts a mode and size in force without storing them; the stored choice
    // is written when a menu row is picked.
    EXPECT_FALSE(prefs->contains(QStringLiteral("SplitMode")));

    // Picking a mode stores the choice; off and on again brings it back.
    ASSERT_TRUE(chooseMenuRow(split->modePicker(), QStringLiteral("Duration")));
    EXPECT_EQ(prefs->value(QStringLiteral("SplitMode")).toString(), QStringLiteral("byDuration"));
    EXPECT_FALSE(split->durationPicker()->isHidden());
    // The book lasts 2 h, so one hour is the only length below it.
    EXPECT_EQ(menuRows(split->durationPicker()), QStringList{QStringLiteral("\u27131 h")});
    QTest::mouseClick(split->splitSwitch(), Qt::LeftButton);
    EXPECT_EQ(vm->settings().splitMode, SplitMode::off);
    EXPECT_TRUE(split->controlsRow()->isHidden());
    QTest::mouseClick(split->splitSwitch(), Qt::LeftButton);
    // The mode comes back from the stored choice. Without it the switch would start with the size
    // mode, as it did the first time.
    EXPECT_EQ(vm->settings().splitMode, SplitMode::byDuration);

    // A stored 2000 MB comes back as the largest option this book has.
    prefs->setValue(QStringLiteral("SplitMode"), QStringLiteral("off"));
    // With "off" stored there is no mode to return to, so the switch falls back to splitting by
    // size.
    prefs->setValue(QStringLiteral("SplitSizeMB"), 2000);
    // Splitting is on at this point: the first click turns it off, and the second turns it on
    // again and reads the stored values.
    QTest::mouseClick(split->splitSwitch(), Qt::LeftButton);
    QTest::mouseClick(split->splitSwitch(), Qt::LeftButton);
    EXPECT_EQ(vm->settings().splitMode, SplitMode::bySize);
    EXPECT_EQ(vm->settings().splitSizeMB, 100);
}

// Below the source and output, the tab says why audio that could be copied
// is encoded: AAC files that meet inside a chapter (a copy would leave a
// gap there), and chapter files whose source is part of a file, several
// files, or of a higher bit rate than the one chosen. Nothing where every
// chapter is copied, or where no source is of the output's kind.
TEST_F(CustomTabFixture, TheSummarySaysWhyAudioThatCouldBeCopiedIsEncoded)
{
    // Makes a 60 s source track whose file name, codec and bit rate are all that differ between
    // the rows.
    const auto track = [&](const char* name, const char* codec, std::int64_t bps) {
        return exportSourceTrack(dir.filePath(QString::fromLatin1(name)), 60, QString::fromLatin1(codec), bps);
    };
    const Track a = track("a.m4a", "aac-lc", 128000), b = track("b.m4a", "aac-lc", 128000);
    const Track c = track("c.mp3", "mp3", 128000), d = track("d.mp3", "mp3", 320000), e = track("e.mp3", "mp3", 128000);
    const QString gap = QStringLiteral("These files meet inside a chapter, where copying them would leave a gap in the "
                                       "sound: the book is encoded instead.");
    const QString parts = QStringLiteral("Chapters that hold part of a file, or several files, are encoded.");
    const QString bitRate = QStringLiteral("Chapters from files of a higher bit rate than the one chosen (or of one "
                                           "not known) are encoded.");
    // A book, an output format and the exact note the tab must show; an empty note means it is
    // hidden.
    const struct {
        const char* name;
        QList<Bookmark> book;
        OutputFormat format;
        QString note;
    } rows[] = {
        {"two AAC files in one chapter", {exportChapter("One", {a, b})}, OutputFormat::m4b, gap},
        {"an AAC file a chapter", {exportChapter("One", {a}), exportChapter("Two", {b})}, OutputFormat::m4b, {}},
        {"MP3 chapter files",
         {exportChapter("One", {c}), exportChapter("Two", {d}), exportChapter("Three", {c, e})},
         OutputFormat::mp3,
         bitRate + QLatin1Char(' ') + parts},
        {"MP3 chapter files of AAC sources", {exportChapter("One", {a}), exportChapter("Two", {b})}, OutputFormat::mp3, {}},
    };
    // At the chosen 128 kbps stereo the MP3 book has one chapter of each kind: c alone can be
    // copied, d at 320 exceeds the chosen rate, and c with e joins two files. The two reasons
    // appear once each, bit rate first, with a space between.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bookmarks.setBookmarks(row.book);
        auto vm = openCustomTab(128, ChannelSetting::stereo);
        ExportSettings s = vm->settings();
        s.outputFormat = row.format;
        vm->setSettings(s);
        CustomView view(vm.get(), false);
        // Whether the audio can be copied is worked out after the view is built. The test waits
        // until the model knows the answer, then runs the event loop so the note can catch up.
        ASSERT_EVENTUALLY(vm->knownPassthrough(vm->settings()).has_value());
        QCoreApplication::processEvents();
        EXPECT_EQ(view.copyNote()->text(), row.note);
        EXPECT_EQ(view.copyNote()->isHidden(), row.note.isEmpty());
    }
}
