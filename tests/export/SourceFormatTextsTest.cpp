/*
 * Checks the texts and decisions derived from the formats of a book's sources: bitrate, rate and
 * channel labels, size estimates, the search for split parts, reasons to re-encode and the
 * detection of AAC. Most inputs are plain values built in memory, so no audio is decoded; only the
 * split-part search touches the disk, with empty files in a temporary folder. Expected strings are
 * compared literally, so a change of wording or rounding shows up here.
 */
#include "export/settings/SourceFormatServices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An empty set stands for an unknown value. What a case leaves out defaults to 44.1 kHz stereo
// AAC-LC, so it can name little more than the property it is about.
ZedudizokSourceInfo textSources(QSet<std::int64_t> bitratesBps, QSet<std::int64_t> rates = {44100},
                                QSet<std::int64_t> channels = {2}, QStringList codecs = {"aac-lc"})
{
    ZedudizokSourceInfo info;
    info.bitratesBps = bitratesBps;
    info.sampleRates = rates;
    info.channels = channels;
    info.codecs = codecs;
    return info;
}

// A 60-second track whose format comes entirely from its cached fields. The path need not exist,
// and an empty optional means that nothing is cached for that field.
Track textTrack(const QString& path, std::optional<QString> codec, std::optional<std::int64_t> rate,
                std::optional<std::int64_t> channels, std::optional<std::int64_t> bitrate)
{
    TrackFields f;
    f.url = QUrl::fromLocalFile(path);
    f.duration = 60;
    f.cachedCodec = codec;
    f.cachedSampleRate = rate;
    f.cachedChannels = channels;
    f.cachedBitrate = bitrate;
    return Track(f);
}

} // namespace

TEST(SourceFormatTexts, SourceBitrateSampleRateAndChannels)
{
    // Near bitrates collapse to the higher one (62 and 64 give 64, 5 and 6 give 6), a wide spread
    // becomes a range, and no known bitrate gives a dash.
    const std::pair<QSet<std::int64_t>, QString> bitrates[] = {
        {{62000, 64000}, "64 kbps"}, {{32000, 64000}, "32–64 kbps"}, {{5000, 6000}, "6 kbps"}, {{}, "—"}};
    for (const auto& [set, text] : bitrates)
        EXPECT_EQ(FormatStringService{textSources(set)}.sourceBitrateText(), text);
    EXPECT_EQ(FormatStringService{}.sourceBitrateText(), QStringLiteral("—"));

    // Source rates are rounded to one decimal, so 22050 Hz reads 22.1 kHz here, while the chosen
    // output rate in the next test keeps its 22.05. Whole kilohertz lose the decimal.
    EXPECT_EQ(FormatStringService{textSources({}, {22050, 44100})}.sourceSampleRateText(),
              QStringLiteral("22.1 kHz – 44.1 kHz"));
    EXPECT_EQ(FormatStringService{textSources({}, {48000})}.sourceSampleRateText(), QStringLiteral("48 kHz"));
    EXPECT_EQ(FormatStringService{textSources({}, {44100}, {1, 2})}.sourceChannelsText(), QStringLiteral("Mix"));
    EXPECT_EQ(FormatStringService{textSources({}, {44100}, {1})}.sourceChannelsText(), QStringLiteral("1ch"));
}

TEST(SourceFormatTexts, OutputTexts)
{
    ExportSettings mono = ExportSettings::defaults();
    mono.channels = ChannelSetting::mono;
    mono.cbrBitrateKbps = 128;
    ExportSettings stereo = mono;
    stereo.channels = ChannelSetting::stereo;
    // The source is known to be 96 kbps, so the 128 kbps asked for is capped: stereo shows 96 and
    // mono half of that, 48. With no known source bitrate the 128 stands, even for mono, and MP3
    // output shows 128 although the source is known.
    const FormatStringService known{textSources({96000}), 96};
    EXPECT_EQ(known.outputBitrateText(mono), QStringLiteral("48 kbps"));
    EXPECT_EQ(known.outputBitrateText(stereo), QStringLiteral("96 kbps"));
    EXPECT_EQ(FormatStringService{textSources({})}.outputBitrateText(mono), QStringLiteral("128 kbps"));
    ExportSettings mp3 = stereo;
    mp3.outputFormat = OutputFormat::mp3;
    EXPECT_EQ(known.outputBitrateText(mp3), QStringLiteral("128 kbps"));

    // Left at its default, the rate follows the source but not beyond 48 kHz, so a 96 kHz source
    // shows 48. Without sources there is nothing to follow and a dash appears, while a fixed rate
    // needs no source.
    ExportSettings automatic = ExportSettings::defaults();
    EXPECT_EQ(FormatStringService{textSources({}, {96000})}.outputSampleRateText(automatic), QStringLiteral("48 kHz"));
    EXPECT_EQ(FormatStringService{}.outputSampleRateText(automatic), QStringLiteral("—"));
    automatic.sampleRate = SampleRateOption::hz22050;
    EXPECT_EQ(FormatStringService{}.outputSampleRateText(automatic), QStringLiteral("22.05 kHz"));
    EXPECT_EQ(FormatStringService{textSources({}, {44100}, {1})}.outputChannelsText(ExportSettings::defaults()),
              QStringLiteral("1ch"));
    EXPECT_EQ(FormatStringService::outputFormatLabel(ExportSettings::defaults()), QStringLiteral("M4B (AAC-LC)"));
    EXPECT_EQ(FormatStringService::outputFormatLabel(mp3), QStringLiteral("MP3"));
}

TEST(SourceFormatTexts, SizeEstimateAndSplitParts)
{
    // 64 kbps for 3600 s is 64000 × 3600 / 8 = 28,800,000 bytes; the expected 29,376,000 is 2 %
    // more. The one-second case has the same margin: 8 kbps gives 1000 bytes and 1020 are
    // expected.
    ZedudizokSourceInfo hour;
    hour.totalDuration = 3600;
    ExportSettings s = ExportSettings::defaults();
    s.cbrBitrateKbps = 64;
    const auto estimate = SourceAnalyzer{{}, hour}.outputSizeEstimate(s);
    EXPECT_EQ(estimate.bytes, 29376000);
    EXPECT_EQ(estimate.sizeText, QStringLiteral("29 MB"));
    EXPECT_TRUE(estimate.detailText.startsWith(QStringLiteral("CBR at 64 kbps, ")));
    ZedudizokSourceInfo second;
    second.totalDuration = 1;
    s.cbrBitrateKbps = 8;
    // The extra parentheses are needed: the preprocessor would split the macro's argument at the
    // comma inside the braces.
    EXPECT_EQ((SourceAnalyzer{{}, second}.outputSizeEstimate(s).bytes), 1020);
    EXPECT_EQ((SourceAnalyzer{{}, second}.outputSizeEstimate(s).sizeText), QStringLiteral("1 KB"));
    EXPECT_EQ(SourceAnalyzer{}.outputSizeEstimate(s).detailText, QStringLiteral("No duration available"));

    QTemporaryDir dir;
    // Part 4 is absent, so a search from Part 1 has to stop at Part 3 and leave Part 5 out. A
    // search from Part 2 returns just that file.
    for (const char* name : {"Book - Part 1.m4b", "Book - Part 2.m4b", "Book - Part 3.m4b", "Book - Part 5.m4b"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const auto parts = SourceAnalyzer::splitPartURLs(QUrl::fromLocalFile(dir.filePath("Book - Part 1.m4b")));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts.last().toLocalFile().endsWith(QStringLiteral("Book - Part 3.m4b")));
    const QUrl single = QUrl::fromLocalFile(dir.filePath("Book - Part 2.m4b"));
    EXPECT_EQ(SourceAnalyzer::splitPartURLs(single), QList<QUrl>{single});
}

TEST(SourceFormatTexts, TranscodeReasons)
{
    // Sets codec and bitrate only; the other traits keep their defaults, which must not count as a
    // mismatch in the cases that expect no reason.
    auto traits = [](std::optional<AudioCodec> codec, std::int64_t kbps) {
        SourceTraits t;
        t.codec = codec;
        t.bitrateKbps = kbps;
        return t;
    };
    ExportSettings lc64 = ExportSettings::defaults();
    lc64.cbrBitrateKbps = 64;
    const TranscodeDecisionService service;
    // No reason means the source can be kept. One slightly above the target still passes: with 64
    // kbps asked for, 70 is kept and 71 is re-encoded.
    EXPECT_EQ(service.transcodeReason(traits(AudioCodec::aacLC, 70), lc64), std::nullopt);
    EXPECT_EQ(service.transcodeReason(traits(AudioCodec::aacLC, 71), lc64),
              QStringLiteral("requested < source (bitrate reduction)"));
    // HE-AAC satisfies an AAC-LC target, but not the other way round, as the codec mismatch
    // further down shows.
    EXPECT_EQ(service.transcodeReason(traits(AudioCodec::heAAC, 40), lc64), std::nullopt);
    EXPECT_EQ(service.transcodeReason(traits(std::nullopt, 64), lc64), QStringLiteral("unknown source codec"));
    // The flag decides by itself: codec and bitrate of this source would otherwise match the
    // target.
    SourceTraits xhe = traits(AudioCodec::aacLC, 64);
    xhe.isXHEAAC = true;
    EXPECT_EQ(service.transcodeReason(xhe, lc64), QStringLiteral("xHE-AAC source — re-encoding required"));
    ExportSettings he = lc64;
    he.codec = AudioCodec::heAAC;
    EXPECT_EQ(service.transcodeReason(traits(AudioCodec::aacLC, 64), he),
              QStringLiteral("codec mismatch (source: aacLC, target: heAAC)"));
    ExportSettings mono = lc64;
    mono.channels = ChannelSetting::mono;
    EXPECT_EQ(service.transcodeReason(traits(AudioCodec::aacLC, 64), mono), QStringLiteral("channels change (→ mono)"));
    ExportSettings rate = lc64;
    rate.sampleRate = SampleRateOption::hz22050;
    EXPECT_EQ(service.transcodeReason(traits(AudioCodec::aacLC, 64), rate),
              QStringLiteral("sample rate change (→ 22.05 kHz)"));
}

TEST(SourceFormatTexts, FormatInspectorPrefersCachedValues)
{
    int fileReads = 0;
    FormatInspector inspector;
    // Replaces the file access and counts its calls, which tells an answer from cached values
    // apart from one that needed a read.
    inspector.readFile = [&](const QString&) {
        ++fileReads;
        return std::optional<FormatInspector::FileFormat>{{true, 44100, 2}};
    };
    const QList<Track> tracks{textTrack("/b/1.m4a", "he-aac", 44100, 2, 64000),
                              textTrack("/b/2.m4a", "aac-lc", 44100, 2, 64900),
                              textTrack("/b/3.m4a", "aac-lc", 44100, 2, 96000),
                              textTrack("/b/4.mp3", "mp3", {}, {}, {})};
    const auto url = [](const char* p) { return QUrl::fromLocalFile(QString::fromUtf8(p)); };
    // The match runs one way here too: cached HE-AAC passes for an AAC-LC target, cached AAC-LC
    // fails for HE-AAC. A URL without a track, such as 9.m4a, counts as a match and is not read.
    EXPECT_TRUE(inspector.cachedCodecMatchesTarget(url("/b/1.m4a"), AudioCodec::aacLC, tracks));
    EXPECT_FALSE(inspector.cachedCodecMatchesTarget(url("/b/2.m4a"), AudioCodec::heAAC, tracks));
    EXPECT_FALSE(inspector.cachedCodecMatchesTarget(url("/b/4.mp3"), AudioCodec::aacLC, tracks));
    EXPECT_TRUE(inspector.cachedCodecMatchesTarget(url("/b/9.m4a"), AudioCodec::heAAC, tracks));
    EXPECT_TRUE(inspector.isAACSource(url("/b/1.m4a"), tracks));
    EXPECT_FALSE(inspector.isAACSource(url("/b/4.mp3"), tracks));
    EXPECT_EQ(fileReads, 0);
    // No track holds 9.m4a, so this is the first question that has to go to the file.
    EXPECT_TRUE(inspector.isAACSource(url("/b/9.m4a"), tracks));
    EXPECT_EQ(fileReads, 1);
    inspector.readFile = [](const QString&) { return std::optional<FormatInspector::FileFormat>{}; };
    EXPECT_FALSE(inspector.isAACSource(url("/b/9.m4a"), tracks)) << "an unreadable file is not AAC";
}
