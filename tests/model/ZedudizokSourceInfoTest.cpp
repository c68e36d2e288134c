/*
 * Builds bookmarks from tracks with chosen cached values and compares the source summary made from
 * them with hand-worked figures and texts. Most tests go through two helpers: one turns a set of
 * optional values into a track, the other wraps tracks in a single bookmark and returns its
 * summary. Tests of a single rule skip that path and either call a static text function or fill
 * the fields of an empty summary, which shows that the rule depends on those fields alone.
 * Placeholders such as "File Size" or "Bitrate" are the expected text wherever a value is unknown.
 */
#include "ModelFixtures.h"

#include "model/ZedudizokSourceInfo.h"

#include <gtest/gtest.h>

namespace {
// The narrow no-break space expected between a number and its unit in duration texts, so that the
// two never part at a line end. An ordinary space would fail the comparison.
const QString nnbsp(QChar(0x202F));
const QString bullet = QStringLiteral(" \u2022 ");

// Values left off the end of a braced list become nullopt, so {codec, 30000} describes a file with
// known codec and bit rate and nothing else, and {} one with nothing known. An explicit 0 is a
// different case from nullopt.
struct Cached {
    std::optional<QString> codec;
    std::optional<std::int64_t> bitrate;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> sampleRate;
    std::optional<std::int64_t> channels;
};

Track cachedTrack(const QString& path, double duration, const Cached& c)
{
    TrackFields f;
    f.cachedCodec = c.codec;
    f.cachedBitrate = c.bitrate;
    f.cachedFileSize = c.size;
    f.cachedSampleRate = c.sampleRate;
    f.cachedChannels = c.channels;
    return makeTrack(path, duration, f);
}

// EXPECT_TRUE records a missing summary but does not end the test, so an empty one is returned in
// its place and the caller never reads an empty optional.
ZedudizokSourceInfo summary(const QList<Track>& tracks)
{
    auto info = ZedudizokSourceInfo::make({makeBookmark(QStringLiteral("c"), tracks)});
    EXPECT_TRUE(info.has_value());
    return info.value_or(ZedudizokSourceInfo{});
}
} // namespace

TEST(ZedudizokSourceInfo, NoTracksGiveNoSummary)
{
    EXPECT_FALSE(ZedudizokSourceInfo::make({}).has_value());
    // Bookmarks without tracks count as nothing at all: the result is an empty optional, not a
    // summary full of zeros.
    EXPECT_FALSE(ZedudizokSourceInfo::make({makeBookmark("a", {}), makeBookmark("b", {})}).has_value());
}

TEST(ZedudizokSourceInfo, CountsEachFileOnceAndEstimatesItsSize)
{
    // Three segments of one file: the file counts once, with the used part at its bit rate.
    const Cached big{QStringLiteral("mp3"), 128000, 100000000, 44100, 2};
    // The last segment carries no cached values, yet the file still counts as cached because other
    // segments of the same path have them.
    const auto segments = ZedudizokSourceInfo::make({
        makeBookmark("1", {cachedTrack("/b/long.mp3", 200, big)}),
        makeBookmark("2", {cachedTrack("/b/long.mp3", 250, big), cachedTrack("/b/long.mp3", 150, {})}),
    });
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->totalFileCount, 1);
    EXPECT_EQ(segments->cachedFileCount, 1);
    EXPECT_EQ(segments->chapterCount, 2);
    // The segments use 200 + 250 + 150 = 600 s, and 600 × 128000 / 8 = 9,600,000 bytes. That is
    // less than the 100,000,000 bytes of the whole file, so the estimate is taken.
    EXPECT_EQ(segments->totalSize, 9600000u);
    EXPECT_DOUBLE_EQ(segments->totalDuration, 600);

    // One hour at 64000 bit/s is 3600 × 64000 / 8 = 28,800,000 bytes. A known size caps that
    // estimate, a size without a rate is used as it is, and a zero rate with a zero size gives 0.
    struct Case {
        Cached cached;
        double seconds;
        std::uint64_t bytes;
    } cases[] = {
        {{std::nullopt, 64000, std::nullopt}, 3600, 28800000},  // rate only
        {{std::nullopt, std::nullopt, 5000}, 3600, 5000},       // size only
        {{std::nullopt, 64000, 1000}, 3600, 1000},              // the smaller of size and estimate
        {{std::nullopt, 0, 0}, 3600, 0},                        // neither
        {{std::nullopt, std::nullopt, std::nullopt}, 3600, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary({cachedTrack("/b/x.m4a", c.seconds, c.cached)}).totalSize, c.bytes);

    // With neither size nor rate there is nothing to work an average from, so it stays unset
    // instead of becoming 0. The format still shows because M4A comes from the path's extension.
    const auto unknown = summary({cachedTrack("/b/x.m4a", 3600, {})});
    EXPECT_FALSE(unknown.avgBitrateKbpsFallback.has_value());
    EXPECT_TRUE(unknown.formattedPrimaryLine.endsWith(QStringLiteral("File Size")));
    EXPECT_EQ(unknown.formattedSecondaryLine,
              QStringLiteral("M4A") + bullet + QStringLiteral("Bitrate") + bullet + QStringLiteral("Channels"));
}

TEST(ZedudizokSourceInfo, CollectsDistinctValues)
{
    // The four files differ in one respect each: an upper-case extension, a zero bit rate and
    // channel count, another codec, and a file with no extension and only a bit rate.
    const auto info = summary({
        cachedTrack("/b/1.MP3", 10, {QStringLiteral("mp3"), 128000, 1000, 44100, 2}),
        cachedTrack("/b/2.mp3", 10, {QStringLiteral("mp3"), 0, 1000, 48000, 0}),
        cachedTrack("/b/3.m4a", 10, {QStringLiteral("AAC"), 96000, 1000, 44100, 1}),
        cachedTrack("/b/noext", 10, {std::nullopt, 64000, std::nullopt, std::nullopt, std::nullopt}),
    });
    EXPECT_EQ(info.totalFileCount, 4);
    // The fourth file has a bit rate but no other cached value, and that is not enough for it to
    // count as cached. Its rate is still collected below.
    EXPECT_EQ(info.cachedFileCount, 3);
    // Codec names keep the case they were cached with and come out sorted, without duplicates.
    // Extensions are folded to lower case instead, so "1.MP3" and "2.mp3" give one entry.
    EXPECT_EQ(info.codecs, (QStringList{QStringLiteral("AAC"), QStringLiteral("mp3")}));
    EXPECT_EQ(info.fileExtensions, (QSet<QString>{QStringLiteral("mp3"), QStringLiteral("m4a")}));
    EXPECT_EQ(info.sampleRates, (QSet<std::int64_t>{44100, 48000}));
    // A channel count of 0 is kept as a value, while the bit rate of 0 from the same file is left
    // out of the rates below.
    EXPECT_EQ(info.channels, (QSet<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(info.bitratesBps, (QSet<std::int64_t>{64000, 96000, 128000}));
}

TEST(ZedudizokSourceInfo, BitrateText)
{
    // A range is written only when its ends are clearly apart, and that is judged by proportion:
    // 96 and 104 differ by 8 but collapse to the higher value, while 7 and 9 differ by 2 and stay
    // a range. Rates are rounded before they are compared, so 63800 and 64200 are both 64. The
    // average is used, with its ≈ sign, when there are no rates.
    struct Case {
        QSet<std::int64_t> bps;
        std::optional<std::int64_t> average;
        bool snap;
        QString text;
    } cases[] = {
        {{63800, 64200}, std::nullopt, false, "64 kbps"},
        {{96000, 104000}, std::nullopt, false, "104 kbps"},
        {{64000, 128000}, std::nullopt, false, "64\u2013128 kbps"},
        {{8000, 9000}, std::nullopt, false, "9 kbps"},
        {{7000, 9000}, std::nullopt, false, "7\u20139 kbps"},
        {{30000, 47000}, std::nullopt, true, "32\u201348 kbps"},
        {{30000, 31000}, std::nullopt, true, "32 kbps"},
        {{400}, std::nullopt, false, "Bitrate"},  // rounds to 0 kbps, dropped
        {{}, 64, false, "\u2248 64 kbps"},
        {{}, std::nullopt, false, "Bitrate"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZedudizokSourceInfo::bitrateText(c.bps, c.average, c.snap), c.text) << c.text.toStdString();

    // Rounding to whole kbps goes up from the half: 63.5 becomes 64 and 63.499 becomes 63.
    EXPECT_EQ(ZedudizokSourceInfo::bitratesKbps({63500}), QList<std::int64_t>{64});
    EXPECT_EQ(ZedudizokSourceInfo::bitratesKbps({63499}), QList<std::int64_t>{63});
    // The flag alone decides on snapping: the same 30 kbps moves to 32 with it and stays 30
    // without.
    EXPECT_EQ(ZedudizokSourceInfo::bitratesKbpsSnapped({30000}, true), QList<std::int64_t>{32});
    EXPECT_EQ(ZedudizokSourceInfo::bitratesKbpsSnapped({30000}, false), QList<std::int64_t>{30});
}

TEST(ZedudizokSourceInfo, SourceBitrateSnapsOnlyPureHEAACBooks)
{
    // Both names count as HE-AAC whatever their case, so 30 and 47 snap to 32 and 48. The single
    // source rate is the highest of them.
    const auto he = summary({cachedTrack("/b/1.m4b", 10, {QStringLiteral("HE-AAC"), 30000}),
                             cachedTrack("/b/2.m4b", 10, {QStringLiteral("he-aacv2"), 47000})});
    EXPECT_EQ(he.sourceBitrateKbps(), 48);
    EXPECT_TRUE(he.formattedSecondaryLine.contains(QStringLiteral("32\u201348 kbps")));

    // One plain AAC file is enough to turn snapping off for the whole book, so the highest rate
    // stays at the measured 47.
    const auto mixed = summary({cachedTrack("/b/1.m4b", 10, {QStringLiteral("HE-AAC"), 30000}),
                                cachedTrack("/b/2.m4b", 10, {QStringLiteral("aac"), 47000})});
    EXPECT_EQ(mixed.sourceBitrateKbps(), 47);

    // No known bit rates: the average from size and duration.
    const auto average = summary({cachedTrack("/b/1.mp3", 3600, {std::nullopt, std::nullopt, 28800000})});
    // 28,800,000 bytes × 8 / 3600 s = 64,000 bit/s. The ≈ sign in the text below marks it as
    // worked out and not read from the files.
    EXPECT_EQ(average.avgBitrateKbpsFallback, 64);
    EXPECT_EQ(average.sourceBitrateKbps(), 64);
    EXPECT_TRUE(average.formattedSecondaryLine.contains(QStringLiteral("\u2248 64 kbps")));
}

TEST(ZedudizokSourceInfo, CodecPredicates)
{
    // The name "xHE-AAC" contains "HE-AAC", so a plain substring search would wrongly report it as
    // HE-AAC. All the AAC kinds, "mp4a" included, count as AAC, and one such codec in the list is
    // enough.
    struct Case {
        QStringList codecs;
        bool he, xhe, aac;
    } cases[] = {
        {{}, false, false, false},
        {{"He-AAC"}, true, false, true},
        {{"HE-AACv2"}, true, false, true},
        {{"xHE-AAC"}, false, true, true},
        {{"mp4a"}, false, false, true},
        {{"aac-lc", "mp3"}, false, false, true},
        {{"mp3", "flac"}, false, false, false},
    };
    for (const auto& c : cases) {
        ZedudizokSourceInfo info;
        info.codecs = c.codecs;
        EXPECT_EQ(info.hasHEAAC(), c.he) << c.codecs.join(',').toStdString();
        EXPECT_EQ(info.hasXHEAAC(), c.xhe) << c.codecs.join(',').toStdString();
        EXPECT_EQ(info.hasAAC(), c.aac) << c.codecs.join(',').toStdString();
    }
}

TEST(ZedudizokSourceInfo, AACLCMinimumLooksAtTheAverage)
{
    // The limit is 32 kbps when mono is the only channel count and 64 otherwise, with unknown or
    // mixed counts treated like stereo: 40 passes for {1} but fails for {1, 2} and {}. With no
    // average there is nothing to object to, so the check passes.
    struct Case {
        std::optional<std::int64_t> average;
        QSet<std::int64_t> channels;
        bool meets;
    } cases[] = {
        {std::nullopt, {}, true}, {40, {1}, true},   {40, {1, 2}, false}, {40, {}, false},
        {64, {2}, true},          {63, {2}, false},  {32, {1}, true},     {31, {1}, false},
    };
    for (const auto& c : cases) {
        ZedudizokSourceInfo info;
        info.avgBitrateKbpsFallback = c.average;
        info.channels = c.channels;
        info.bitratesBps = {320000}; // per-file rates play no part
        EXPECT_EQ(info.meetsAACLCMinimumBitrate(), c.meets) << c.average.value_or(-1);
    }
}

TEST(ZedudizokSourceInfo, FormatLabelAndPieces)
{
    // A codec is named only behind a single M4A or M4B extension. Two AAC kinds together give
    // "Mixed", a codec outside the AAC family such as alac adds nothing, and several extensions
    // are listed without any codec.
    struct Case {
        QSet<QString> extensions;
        QStringList codecs;
        QString label;
    } cases[] = {
        {{"m4b"}, {"aac-lc", "he-aac"}, "M4B (Mixed)"},
        {{"m4b"}, {"he-aac"}, "M4B (HE-AAC)"},
        {{"m4a"}, {"xhe-aac"}, "M4A (xHE-AAC)"},
        {{"m4b"}, {"AAC"}, "M4B (AAC-LC)"},
        {{"m4b"}, {}, "M4B"},
        {{"m4b"}, {"alac"}, "M4B"},
        {{"m4b", "mp3"}, {"aac"}, "M4B, MP3"},
        {{"mp3"}, {"he-aac"}, "MP3"},
        {{}, {}, "File Type"},
    };
    for (const auto& c : cases) {
        ZedudizokSourceInfo info;
        info.fileExtensions = c.extensions;
        info.codecs = c.codecs;
        EXPECT_EQ(info.formatLabel(), c.label) << c.label.toStdString();
    }

    // A QSet has no fixed order, so the text must sort its entries to read the same each time.
    EXPECT_EQ(ZedudizokSourceInfo::fileTypeText({"mp3", "m4a"}), QStringLiteral("M4A, MP3"));
    EXPECT_EQ(ZedudizokSourceInfo::channelsText({2, 6}), QStringLiteral("2ch/6ch"));
    // Mono with stereo is summed up as "Mixed", whereas the pair 2 and 6 above is spelled out.
    EXPECT_EQ(ZedudizokSourceInfo::channelsText({1, 2}), QStringLiteral("Mixed"));
    EXPECT_EQ(ZedudizokSourceInfo::channelsText({1}), QStringLiteral("Mono"));
    EXPECT_EQ(ZedudizokSourceInfo::channelsText({2}), QStringLiteral("Stereo"));
    // A known count of 0 is printed as a number; only the empty set gives the placeholder.
    EXPECT_EQ(ZedudizokSourceInfo::channelsText({0}), QStringLiteral("0ch"));
    EXPECT_EQ(ZedudizokSourceInfo::channelsText({}), QStringLiteral("Channels"));
    EXPECT_EQ(ZedudizokSourceInfo::chapterCountText(0), QStringLiteral("Chapters"));
    EXPECT_EQ(ZedudizokSourceInfo::chapterCountText(1), QStringLiteral("1 chapter"));
    EXPECT_EQ(ZedudizokSourceInfo::chapterCountText(12), QStringLiteral("12 chapters"));

    // The unit is picked before rounding, so 999,999 bytes stay in KB and read "1000 KB" instead
    // of moving up to 1 MB. Only GB carries a decimal. The double nearest to 2.55 lies slightly
    // below it, which fits the expected 2.5.
    struct Size {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "File Size"},          {999, "999 B"},          {1000, "1 KB"},
                 {999999, "1000 KB"},       {1000000, "1 MB"},       {999999999, "1000 MB"},
                 {1000000000, "1.0 GB"},    {2550000000, "2.5 GB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(ZedudizokSourceInfo::fileSizeText(s.bytes), QString::fromUtf8(s.text)) << s.bytes;

    // Seconds are cut off and not rounded, so 3599.9 s is still 59 minutes. Zero minutes are
    // written out, both alone and after hours, while zero or negative time gives the placeholder.
    struct Duration {
        double seconds;
        QString text;
    } durations[] = {{0, "Duration"},
                     {-5, "Duration"},
                     {59, "0" + nnbsp + "m"},
                     {3599.9, "59" + nnbsp + "m"},
                     {3600, "1" + nnbsp + "h 0" + nnbsp + "m"}};
    for (const auto& d : durations)
        EXPECT_EQ(ZedudizokSourceInfo::durationText(d.seconds), d.text) << d.seconds;
}

TEST(ZedudizokSourceInfo, InfoLines)
{
    const auto info = ZedudizokSourceInfo::make({
        makeBookmark("1", {cachedTrack("/b/1.m4b", 1800, {QStringLiteral("aac"), 64000, 14400000, 44100, 2})}),
        makeBookmark("2", {cachedTrack("/b/2.m4b", 1900, {QStringLiteral("aac"), 64000, 15200000, 44100, 2})}),
    });
    ASSERT_TRUE(info);
    // 1800 + 1900 = 3700 s, which is 1 h 1 m with 40 s dropped. 14.4 MB + 15.2 MB = 29.6 MB, shown
    // as 30.
    EXPECT_EQ(info->formattedPrimaryLine,
              "1" + nnbsp + "h 1" + nnbsp + "m" + bullet + "2 chapters" + bullet + "30 MB");
    EXPECT_EQ(info->formattedSecondaryLine, QStringLiteral("M4B") + bullet + "64 kbps" + bullet + "Stereo");
}

TEST(ZedudizokSourceInfo, SourceTraits)
{
    // The traits describe the book as a whole: durations add up, while channels, sample rate and
    // bit rate each take the highest value found. HE-AAC wins over plain AAC as the codec.
    const auto he = summary({cachedTrack("/b/1.m4b", 100, {QStringLiteral("HE-AAC"), 30000, std::nullopt, 22050, 1}),
                             cachedTrack("/b/2.m4b", 50, {QStringLiteral("aac"), 47000, std::nullopt, 48000, 2})});
    const SourceTraits t = he.sourceTraits();
    EXPECT_DOUBLE_EQ(t.duration, 150);
    EXPECT_EQ(t.codec, AudioCodec::heAAC);
    EXPECT_EQ(t.channels, 2);
    EXPECT_EQ(t.sampleRate, 48000);
    EXPECT_EQ(t.bitrateKbps, 47); // mixed codecs: not snapped
    EXPECT_FALSE(t.isXHEAAC);

    // xHE-AAC has no codec value of its own and is reported by the flag, so a book with only that
    // has no codec. Next to HE-AAC both the codec and the flag are set.
    struct Case {
        QStringList codecs;
        std::optional<AudioCodec> codec;
        bool xhe;
    } cases[] = {
        {{"aac-lc"}, AudioCodec::aacLC, false},
        {{"MP4A"}, AudioCodec::aacLC, false},
        {{"xhe-aac"}, std::nullopt, true},
        {{"xhe-aac", "he-aacv2"}, AudioCodec::heAAC, true},
        {{"mp3"}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ZedudizokSourceInfo info;
        info.codecs = c.codecs;
        const SourceTraits traits = info.sourceTraits();
        EXPECT_EQ(traits.codec, c.codec) << c.codecs.join(',').toStdString();
        EXPECT_EQ(traits.isXHEAAC, c.xhe);
        // Nothing is known about the files here, so channels and sample rate fall back to stereo
        // at 44100 Hz. The bit rate has no such default and stays unset.
        EXPECT_EQ(traits.channels, 2);
        EXPECT_EQ(traits.sampleRate, 44100);
        EXPECT_FALSE(traits.bitrateKbps.has_value());
    }
}
