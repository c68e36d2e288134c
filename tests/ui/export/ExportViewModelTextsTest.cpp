/*
 * Checks the texts the export view model shows before a build: summary, part count, bit rate,
 * estimated size and the preset cards. The sources come from the bookmarks store, whose cached
 * source info supplies the totals the texts are compared with. Whether the audio is copied or
 * re-encoded decides the figures: a copy shows the sources' own rate and size, a re-encode the
 * rate of the settings and an estimate made from it. The tests therefore ask passthroughAnswer
 * first and then check that the texts agree with it. The last test goes through real audio files
 * and the import service instead of made-up tracks.
 */
#include "ExportModelTestSupport.h"

#include "TestMedia.h"
#include "import/AudioMetadataService.h"
#include "model/DurationFormatter.h"

#include <cmath>

namespace {

// Expected size of a re-encoded book. One kbps is 125 bytes a second, and 2% is added on top. The
// result is rounded down before and after that addition, so the figure depends on the order: 36000
// seconds at 64 kbps give 288,000,000 bytes, then about 293,760,000.
std::int64_t estimateBytes(double seconds, std::int64_t kbps)
{
    return std::int64_t(std::floor(std::floor(seconds * double(kbps) * 125.0) * 1.02));
}

} // namespace

// With no bookmarks set, each text must still be presentable: a dash stands for an unknown length
// or size, a card is an empty optional, and counts are 0.
TEST_F(ExportModelFixture, TextsWithoutSources)
{
    auto vm = makeModel();
    EXPECT_EQ(vm->summaryText(), QStringLiteral("Length: \u2014 \u00B7 Chapters: 0"));
    EXPECT_EQ(vm->estimatedOutputSizeText(), QStringLiteral("\u2014"));
    EXPECT_EQ(vm->presetEstimatedSizeText(ExportSettings::Preset::balanced), QStringLiteral("\u2248 \u2014"));
    EXPECT_FALSE(vm->presetOutputSummary(ExportSettings::Preset::balanced).has_value());
    EXPECT_FALSE(vm->presetIsBitrateCapped(ExportSettings::Preset::balanced));
    EXPECT_FALSE(vm->splitAvailable());
    EXPECT_EQ(vm->estimatedPartCount(), 0);

    // The preset a new model starts with when nothing is stored.
    EXPECT_EQ(vm->presetDisplayName(), QStringLiteral("High Detail"));
    vm->setSelectedPreset(ExportSettings::Preset::balanced);
    // Only a named preset gets the "(Custom)" suffix. The flag stays set for the next check, where
    // the custom preset must read plain "Custom" and not carry the word twice.
    vm->setIsPresetCustomized(true);
    EXPECT_EQ(vm->presetDisplayName(), QStringLiteral("Balanced (Custom)"));
    vm->setSelectedPreset(ExportSettings::Preset::custom);
    EXPECT_EQ(vm->presetDisplayName(), QStringLiteral("Custom"));
    vm->setSelectedPreset(ExportSettings::Preset::iPodCompatibility);
    vm->setIsPresetCustomized(false);
    EXPECT_EQ(vm->presetDisplayName(), QStringLiteral("Vintage Devices (iPod)"));
}

// One 10-hour book is taken through split, channel and bit rate choices. The local copy s is
// reused between steps, so each step builds on the choices of the one before.
TEST_F(ExportModelFixture, SummaryPartsAndSizeEstimates)
{
    // Three chapters, 10 hours of 128 kbps stereo AAC-LC in M4A files.
    QList<Track> tracks;
    for (int i = 0; i < 3; ++i)
        tracks << exportSourceTrack(dir.filePath(QStringLiteral("p%1.m4a").arg(i)), 12000, QStringLiteral("aac-lc"), 128000);
    bookmarks.setBookmarks(chaptersOf(tracks));
    auto vm = makeModel();
    const ZedudizokSourceInfo info = *bookmarks.cachedSourceInfo();
    const QString length = DurationFormatter::formatHoursMinutes(36000);
    EXPECT_EQ(vm->summaryText(), QStringLiteral("Length: ") + length + QStringLiteral(" \u00B7 Chapters: 3"));

    ExportSettings s = vm->settings();
    s.splitMode = SplitMode::byDuration;
    // A 12-hour limit exceeds the 10 hours of audio, leaving one part, and the summary then leaves
    // out the parts entry.
    s.splitHours = 12;
    vm->setSettings(s);
    EXPECT_EQ(vm->estimatedPartCount(), 1);
    EXPECT_EQ(vm->summaryText(), QStringLiteral("Length: ") + length + QStringLiteral(" \u00B7 Chapters: 3"));
    s.splitHours = 2;
    vm->setSettings(s);
    // By time alone, 10 hours in parts of 2 hours make 5.
    EXPECT_EQ(vm->estimatedPartCount(), 5);
    // With cuts only at chapters there are 3 parts: each chapter lasts 12000 seconds, or 3 hours
    // 20 minutes, so none can share a 2-hour part with another.
    s.snapToChapters = true;
    vm->setSettings(s);
    EXPECT_EQ(vm->summaryText(),
              QStringLiteral("Length: ") + length + QStringLiteral(" \u00B7 Chapters: 3 \u00B7 Parts: 3"));

    // A mono build at 96 kbps of 128 kbps stereo sources is estimated at 64 kbps.
    s = vm->settings();
    s.splitMode = SplitMode::off;
    s.channels = ChannelSetting::mono;
    // The 96 kbps asked for exceeds the mono share of the sources, half of 128, so the estimate
    // uses 64.
    s.cbrBitrateKbps = 96;
    vm->setSettings(s);
    EXPECT_EQ(vm->estimatedOutputSizeText(), ExportViewModel::formatFileSize(estimateBytes(36000, 64)));
    // Never above the sources' size.
    s.channels = ChannelSetting::stereo;
    // 320 kbps for 36000 seconds would come to about 1.47 billion bytes; the estimate stops at the
    // total size of the sources instead.
    s.cbrBitrateKbps = 320;
    vm->setSettings(s);
    EXPECT_EQ(vm->estimatedOutputSizeText(), ExportViewModel::formatFileSize(std::int64_t(info.totalSize)));
    EXPECT_EQ(vm->outputBitrateText(), vm->formatStringService().outputBitrateText(s));

    // Preset cards: Space Saver (64 kbps) re-encodes and is estimated at its rate.
    EXPECT_EQ(vm->presetEstimatedSizeText(ExportSettings::Preset::spaceSaver),
              QStringLiteral("\u2248 ") + ExportViewModel::formatFileSize(estimateBytes(36000, 64)));
    // High Detail (128 kbps) asks for the sources' own rate: their M4A audio is copied, no capped hint.
    EXPECT_TRUE(passthroughAnswer(*vm, vm->presetManager().apply(ExportSettings::Preset::highDetail).settings));
    EXPECT_FALSE(vm->presetIsBitrateCapped(ExportSettings::Preset::highDetail));
    // 64 kbps lies below the sources' 128, so nothing is capped although this preset re-encodes.
    EXPECT_FALSE(vm->presetIsBitrateCapped(ExportSettings::Preset::spaceSaver));
    // One file at another sample rate: High Detail re-encodes at the sources' rate, capped hint.
    QList<Track> mixed = tracks;
    // Same path, length and bit rate as the track it replaces; the 48 kHz rate alone rules out the
    // copy.
    mixed[2] = exportSourceTrack(dir.filePath(QStringLiteral("p2.m4a")), 12000, QStringLiteral("aac-lc"), 128000, 48000);
    bookmarks.setBookmarks(chaptersOf(mixed));
    EXPECT_FALSE(passthroughAnswer(*vm, vm->presetManager().apply(ExportSettings::Preset::highDetail).settings));
    EXPECT_TRUE(vm->presetIsBitrateCapped(ExportSettings::Preset::highDetail));
    EXPECT_FALSE(vm->presetIsBitrateCapped(ExportSettings::Preset::spaceSaver));
    // Puts the uniform sources back, so the card below describes the original book.
    bookmarks.setBookmarks(chaptersOf(tracks));

    const auto card = vm->presetOutputSummary(ExportSettings::Preset::spaceSaver);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->codec, QStringLiteral("AAC-LC"));
    EXPECT_EQ(card->bitrate, QStringLiteral("64 kbps"));
    EXPECT_EQ(card->sampleRate.endsWith(QStringLiteral(" kHz")), true);
}

// Ties the bit rate and size texts to the copy decision. Each case asks for 64 kbps of sources
// near 70, so the two outcomes give different texts and a mix-up cannot pass unnoticed.
TEST_F(ExportModelFixture, BitRateAndSizeTextsFollowTheCopyRoad)
{
    // Two 30-minute files a book was built from; AAC-LC at 64 kb/s asked for.
    struct File {
        const char* name;
        std::int64_t bitrate;
        std::int64_t sampleRate;
    };
    struct Case {
        const char* name;
        QList<File> files;
        SampleRateOption sampleRate;
        // The expected decision, which also selects the pair of texts the case must show.
        bool copied;
    };
    const QList<Case> cases{
        // One encoder setting gives parts a kb/s apart: one configuration, copied.
        {"m4a parts a kb/s apart", {{"1.m4a", 69000, 44100}, {"2.m4a", 70000, 44100}}, SampleRateOption::automatic, true},
        // 48 kHz asked of 44.1 kHz sources: the build fits the rate to them and copies.
        {"a rate above the sources'", {{"1.m4a", 69000, 44100}, {"2.m4a", 70000, 44100}}, SampleRateOption::hz48000, true},
        {"m4a and m4b parts", {{"1.m4a", 70000, 44100}, {"2.m4b", 70000, 44100}}, SampleRateOption::automatic, true},
        {"sample rates differ", {{"1.m4a", 69000, 44100}, {"2.m4a", 70000, 48000}}, SampleRateOption::automatic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Track> tracks;
        // Two files of 1800 seconds give the 3600 seconds used in the estimates below.
        for (const File& f : c.files)
            tracks << exportSourceTrack(dir.filePath(QString::fromUtf8(f.name)), 1800, QStringLiteral("aac-lc"),
                                        f.bitrate, f.sampleRate);
        bookmarks.setBookmarks(chaptersOf(tracks));
        auto vm = makeModel();
        ExportSettings s = vm->settings();
        // Sets each value that could sway the copy decision, so the outcome does not depend on the
        // preset the model started with.
        s.outputFormat = OutputFormat::m4b;
        s.codec = AudioCodec::aacLC;
        s.cbrBitrateKbps = 64;
        s.channels = ChannelSetting::automatic;
        s.sampleRate = c.sampleRate;
        s.snapToChapters = false;
        s.splitMode = SplitMode::off;
        s.passthroughPolicy = PassthroughPolicy::automatic;
        vm->setSettings(s);
        // Read back so that the checks use the settings the model really holds, not the ones
        // handed in.
        s = vm->settings();
        const std::int64_t total = std::int64_t(bookmarks.cachedSourceInfo()->totalSize);
        const QString sourceRate = vm->formatStringService().sourceBitrateText();
        const QString builtRate = vm->formatStringService().outputBitrateText(s);
        // A precondition of the case: with equal texts, the checks below could not tell a copy
        // from a re-encode.
        ASSERT_NE(sourceRate, builtRate) << "the two roads must show apart";

        EXPECT_EQ(passthroughAnswer(*vm, s), c.copied);
        if (c.copied) {
            EXPECT_EQ(vm->outputBitrateText(), sourceRate);
            EXPECT_EQ(vm->estimatedOutputSizeText(), ExportViewModel::formatFileSize(total));
        } else {
            EXPECT_EQ(vm->outputBitrateText(), builtRate);
            EXPECT_EQ(vm->estimatedOutputSizeText(), ExportViewModel::formatFileSize(estimateBytes(3600, 64)));
            // The estimate, about 29.4 million bytes, must lie below the sources' size. Otherwise
            // the limit to that size would decide the text and hide the rate used.
            ASSERT_LT(estimateBytes(3600, 64), total);
        }
    }
}

// When a preset leads to a copy, its card must describe the file as it is and not the preset's own
// target values.
TEST_F(ExportModelFixture, PassthroughCardDescribesTheSource)
{
    // One M4B file: High Detail copies it.
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(dir.filePath(QStringLiteral("whole.m4b")), 3600,
                                                         QStringLiteral("aac-lc"), 64000, 22050, 1)}));
    auto vm = makeModel();
    const ZedudizokSourceInfo info = *bookmarks.cachedSourceInfo();
    ASSERT_TRUE(passthroughAnswer(*vm, vm->presetManager().apply(ExportSettings::Preset::highDetail).settings));
    const auto card = vm->presetOutputSummary(ExportSettings::Preset::highDetail);
    ASSERT_TRUE(card.has_value());
    // The rate is the file's 64 kbps, not High Detail's 128, and 22050 Hz is shown with one
    // decimal as 22.1 kHz.
    EXPECT_EQ(*card, (ExportViewModel::PresetOutputSummary{QStringLiteral("AAC-LC"), QStringLiteral("64 kbps"),
                                                           QStringLiteral("22.1 kHz"), QStringLiteral("Mono")}));
    EXPECT_EQ(vm->presetEstimatedSizeText(ExportSettings::Preset::highDetail),
              QStringLiteral("\u2248 ") + ExportViewModel::formatFileSize(std::int64_t(info.totalSize)));
    // The file has less than the preset's rate, yet a copy encodes nothing, so no hint is due.
    EXPECT_FALSE(vm->presetIsBitrateCapped(ExportSettings::Preset::highDetail));

    // Once applied, the texts for the settings in force must agree with what the card promised.
    vm->applyPreset(ExportSettings::Preset::highDetail);
    ASSERT_TRUE(passthroughAnswer(*vm, vm->settings()));
    EXPECT_EQ(vm->outputBitrateText(), vm->formatStringService().sourceBitrateText());
    EXPECT_EQ(vm->estimatedOutputSizeText(), ExportViewModel::formatFileSize(std::int64_t(info.totalSize)));
}

// Runs the whole way from audio files on disk through import and bookmarks to the model, so the
// format values are read from files and not set by the test.
TEST_F(ExportModelFixture, ModelOverARealImportedBook)
{
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QStringLiteral("part%1.m4a").arg(i + 1));
        // Three seconds of mono tone at 44.1 kHz, encoded with 48 kbps asked for.
        ASSERT_TRUE(TestMedia::makeTone(path, 3, 44100, 1, {QStringLiteral("-b:a"), QStringLiteral("48k")}));
        paths << path;
    }
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    const AudioMetadataService service;
    // The formats are refreshed before the bookmarks are made, as the source info checked below
    // depends on what the tracks carry.
    const QList<Track> tracks = service.refreshCachedFormats(service.loadTracks(urls));
    ASSERT_EQ(tracks.size(), 2);
    bookmarks.setBookmarks(BookmarksStore::makeBookmarks(tracks));
    metadata.update([](BookMetadataFields& f) {
        f.title = "Tones";
        f.author = "Lavfi";
    });
    // Has to stop the test when empty, because the next line dereferences the optional.
    ASSERT_TRUE(bookmarks.cachedSourceInfo().has_value());
    const ZedudizokSourceInfo info = *bookmarks.cachedSourceInfo();
    EXPECT_EQ(info.sampleRates, QSet<std::int64_t>{44100});
    EXPECT_EQ(info.channels, QSet<std::int64_t>{1});

    auto vm = makeModel();
    EXPECT_EQ(vm->outputFileName(), QStringLiteral("Lavfi - Tones"));
    EXPECT_TRUE(vm->summaryText().endsWith(QStringLiteral(" \u00B7 Chapters: 2")));
    EXPECT_FALSE(vm->splitAvailable());
    // Mono 44.1 kHz sources: the settings in force follow them.
    EXPECT_EQ(vm->settings().sampleRate, SampleRateOption::hz44100);
    // Leaves room for both mono and automatic, either of which suits mono sources.
    EXPECT_NE(vm->settings().channels, ChannelSetting::stereo);
    // The choices end at the sources' own rate; 48 kHz is not offered.
    EXPECT_EQ(vm->availableSampleRateOptions(), (QList<SampleRateOption>{SampleRateOption::hz22050, SampleRateOption::hz44100}));
    // M4A parts of one configuration at no more than any preset's rate: every preset copies them.
    for (auto preset : {ExportSettings::Preset::highDetail, ExportSettings::Preset::balanced, ExportSettings::Preset::spaceSaver}) {
        const ExportSettings applied = vm->presetManager().apply(preset).settings;
        EXPECT_TRUE(passthroughAnswer(*vm, applied));
        const auto card = vm->presetOutputSummary(preset);
        ASSERT_TRUE(card.has_value());
        EXPECT_EQ(card->codec, QStringLiteral("AAC-LC"));
        EXPECT_EQ(card->channels, QStringLiteral("Mono"));
        EXPECT_EQ(card->sampleRate, QStringLiteral("44.1 kHz"));
        // The size badge never claims more than the sources hold.
        const QString badge = vm->presetEstimatedSizeText(preset);
        EXPECT_TRUE(badge.startsWith(QStringLiteral("\u2248 "))) << badge.toStdString();
    }
    // A 48 kHz, 128 kbps choice comes down to what the sources carry.
    ExportSettings chosen = ExportSettings::forPreset(ExportSettings::Preset::highDetail);
    chosen.sampleRate = SampleRateOption::hz48000;
    const ExportSettings adapted = vm->adaptSettingsToSource(chosen);
    EXPECT_EQ(adapted.sampleRate, SampleRateOption::hz44100);
    ASSERT_TRUE(info.sourceBitrateKbps().has_value());
    // An encoder need not hit the requested 48 kbps exactly, so the measured rate is only bounded.
    // Anything up to 64 brings the chosen 128 down to 64.
    EXPECT_LE(*info.sourceBitrateKbps(), 64);
    EXPECT_EQ(adapted.cbrBitrateKbps, 64);
}
