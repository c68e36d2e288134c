/*
 * Tests how an export chooses between copying and re-encoding its sources. Each check on the
 * tracks and chapters yields a factor, the factors become a list of reason texts, and the strategy
 * follows from output format, reasons and number of sources. The tests take the static checks one
 * by one and also run whole decisions through decideFor. No audio file is opened: the codec, rate,
 * channels and bit rate come from the values cached in the tracks.
 */
#include "export/ExportDecision.h"

#include <gtest/gtest.h>

namespace {

// The defaults describe a stereo AAC track that can be copied to M4B as it is, so a test names
// only what it wants to differ. An empty codec or a zero leaves the cached value unset, which
// means unknown.
struct DecisionTrackSpec {
    QString file;
    QString codec = "aac";
    int sampleRate = 44100;
    int channels = 2;
    std::int64_t bitrate = 64000;
    double duration = 100;
};

Track decisionTrack(const DecisionTrackSpec& spec)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile("/books/" + spec.file);
    f.title = spec.file;
    f.duration = spec.duration;
    if (!spec.codec.isEmpty())
        f.cachedCodec = spec.codec;
    if (spec.sampleRate)
        f.cachedSampleRate = spec.sampleRate;
    if (spec.channels)
        f.cachedChannels = spec.channels;
    if (spec.bitrate)
        f.cachedBitrate = spec.bitrate;
    return Track(f);
}

Bookmark decisionChapter(QList<Track> tracks, double start = 0, double duration = 0, bool sidecar = false)
{
    Bookmark b;
    b.title = "Chapter";
    b.tracks = std::move(tracks);
    b.startOffset = start;
    b.duration = duration;
    b.isSidecarChapter = sidecar;
    return b;
}

// Holds the three views of a book that decide() takes: the chapters, each source file once in
// order of first use, and each track including repeats.
struct DecisionBook {
    QList<Bookmark> bookmarks;
    QList<QUrl> unique;
    QList<Track> all;
};

DecisionBook decisionBook(const QList<Bookmark>& bookmarks)
{
    DecisionBook book{bookmarks, {}, {}};
    for (const Bookmark& b : bookmarks)
        for (const Track& t : b.tracks) {
            book.all.append(t);
            // Tracks with the same URL count as one source, so many chapters cut from one M4B
            // still make a single-source book.
            if (!book.unique.contains(t.url()))
                book.unique.append(t.url());
        }
    return book;
}

// Derives the source lists from the chapters, so the arguments of decide() cannot contradict each
// other.
ExportDecision decideFor(const DecisionBook& book, const ExportSettings& settings)
{
    return ExportDecisionService().decide(settings, book.bookmarks, book.unique, book.all);
}

} // namespace

TEST(ExportDecisionTest, StrategyFollowsFormatReasonsAndSourceCount)
{
    using S = ExportDecision::Strategy;
    struct Case { OutputFormat format; QStringList reasons; qsizetype sources; S expected; };
    // The cases show the precedence: the format is decided first, then the reasons, then the
    // number of sources. MP3 stays multi-file in spite of a reason, and one M4B source with a
    // reason is transcoded instead of copied whole. Zero sources are treated like several.
    const Case cases[] = {
        {OutputFormat::mp3, {"non-AAC source"}, 3, S::multiFile},
        {OutputFormat::m4a, {}, 1, S::multiFile},
        {OutputFormat::m4b, {"policy disabled"}, 1, S::transcode},
        {OutputFormat::m4b, {}, 1, S::passthroughEntireFile},
        {OutputFormat::m4b, {}, 2, S::passthroughConcat},
        {OutputFormat::m4b, {}, 0, S::passthroughConcat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportDecisionService::strategy(c.format, c.reasons, c.sources), c.expected);
}

TEST(ExportDecisionTest, EveryReasonTextInTableOrder)
{
    ExportDecisionService::DecisionFactors f;
    // The first four factors are good when true and give a reason when false; the others work the
    // other way round. All are set to the side that gives a reason, so no text may be missing.
    f.allAAC = false;
    f.allM4B = false;
    f.codecMatches = false;
    f.compatible = false;
    f.policyDisabled = true;
    f.requiresChannelChange = true;
    f.requiresResample = true;
    f.requiresSplit = true;
    f.requiresSnap = true;
    f.requiresReencode = true;
    f.requiresBitrateChange = true;
    f.bitrateChangeReason = "bitrate reduction (source 128 kbps → target 64 kbps)";
    f.hasPartialRanges = true;
    f.chaptersReordered = true;
    f.requiresCrossFileNormalization = true;
    // One channel is written as mono in the reason text.
    f.crossFileNormalizationTarget = NormalizationTarget{48000, 1};
    const QStringList expected = {
        "non-AAC source",
        "source is not M4B (zedudizok format)",
        "codec mismatch",
        "format mismatch",
        "policy disabled",
        "channel count differs from source",
        "sample rate differs from source",
        "split enabled",
        "snapToChapters enabled",
        "re-encoding requested",
        "bitrate reduction (source 128 kbps → target 64 kbps)",
        "partial M4B range extraction (startOffset or duration trimming)",
        "chapters reordered (drag & drop or deletion)",
        "audio normalization (48000 Hz, mono)",
    };
    // Compares the whole list, so the order of the reasons is fixed along with their wording.
    EXPECT_EQ(ExportDecisionService::reasons(OutputFormat::m4b, f), expected);
    // The four source reasons belong to M4B output only.
    EXPECT_EQ(ExportDecisionService::reasons(OutputFormat::mp3, f), expected.mid(4));
    // A bit-rate flag without its text, or a normalisation flag without target, adds nothing.
    ExportDecisionService::DecisionFactors g;
    // The other factors keep their defaults, which give no reason, so the list below is empty only
    // if these two flags add nothing by themselves.
    g.requiresBitrateChange = true;
    g.requiresCrossFileNormalization = true;
    EXPECT_TRUE(ExportDecisionService::reasons(OutputFormat::m4b, g).isEmpty());
    g.crossFileNormalizationTarget = NormalizationTarget{44100, 2};
    EXPECT_EQ(ExportDecisionService::reasons(OutputFormat::m4b, g), QStringList{"audio normalization (44100 Hz, stereo)"});
}

TEST(ExportDecisionTest, OneAacM4bSourceIsCopiedWhole)
{
    const Track t = decisionTrack({"book.m4b"});
    const DecisionBook book = decisionBook({decisionChapter({t})});
    // Default settings ask for M4B with automatic channels, so nothing differs from the source and
    // the single file needs no new encode.
    const ExportDecision d = decideFor(book, ExportSettings{});
    EXPECT_TRUE(d.reasons.isEmpty());
    EXPECT_TRUE(d.canPassthrough);
    EXPECT_EQ(d.strategy, ExportDecision::Strategy::passthroughEntireFile);
    EXPECT_FALSE(d.normalizationTarget);
}

// A book is mono or stereo at Auto too: one 5.1 M4B is mixed down, not
// copied with its six channels, while mono and stereo ones are copied.
TEST(ExportDecisionTest, AnAacM4bOfMoreThanTwoChannelsIsMixedDownAtAuto)
{
    // Only the channel count varies, so the one reason that appears at six channels can come from
    // nothing else.
    for (const auto& [channels, copied] : {std::pair{1, true}, std::pair{2, true}, std::pair{6, false}}) {
        const Track t = decisionTrack({"book.m4b", "aac", 48000, channels});
        const ExportDecision d = decideFor(decisionBook({decisionChapter({t})}), ExportSettings{});
        EXPECT_EQ(d.canPassthrough, copied) << channels << " channels";
        EXPECT_EQ(d.reasons, copied ? QStringList() : QStringList{"channel count differs from source"})
            << channels << " channels";
    }
}

TEST(ExportDecisionTest, Mp3OutputWithDifferentRatesIsMultiFileWithTarget)
{
    // The two files differ in rate and in channels. The expected target of 44100 Hz stereo has the
    // values of the first, which are also the higher ones.
    const DecisionBook book = decisionBook({decisionChapter({decisionTrack({"a.mp3", "mp3", 44100, 2, 128000})}),
                                            decisionChapter({decisionTrack({"b.mp3", "mp3", 22050, 1, 128000})})});
    ExportSettings settings;
    settings.outputFormat = OutputFormat::mp3;
    const ExportDecision d = decideFor(book, settings);
    EXPECT_EQ(d.strategy, ExportDecision::Strategy::multiFile);
    // The reason is listed although it does not pick the strategy: MP3 output is multi-file
    // anyway.
    EXPECT_EQ(d.reasons, QStringList{"audio normalization (44100 Hz, stereo)"});
    ASSERT_TRUE(d.normalizationTarget);
    EXPECT_EQ(*d.normalizationTarget, (NormalizationTarget{44100, 2}));
}

TEST(ExportDecisionTest, Mp3SourcesToM4bAreTranscoded)
{
    const DecisionBook book = decisionBook({decisionChapter({decisionTrack({"a.mp3", "mp3"})}),
                                            decisionChapter({decisionTrack({"b.mp3", "mp3"})})});
    const ExportDecision d = decideFor(book, ExportSettings{});
    EXPECT_EQ(d.strategy, ExportDecision::Strategy::transcode);
    // The codec reason names both sides here, the source codec and the target codec, where the
    // bare factor gives only the short text.
    EXPECT_EQ(d.reasons, (QStringList{"non-AAC source", "source is not M4B (zedudizok format)",
                                      "codec mismatch (mp3 ↔ aacLC)"}));
}

TEST(ExportDecisionTest, SeveralAacM4bSourcesAreConcatenated)
{
    const DecisionBook book = decisionBook({decisionChapter({decisionTrack({"1.m4b"})}),
                                            decisionChapter({decisionTrack({"2.m4b"})})});
    // Two clean AAC sources are joined without a new encode, since neither gives a reason and one
    // file alone would be copied whole.
    EXPECT_EQ(decideFor(book, ExportSettings{}).strategy, ExportDecision::Strategy::passthroughConcat);
    // He-AAC sources fit an AAC-LC target; an AAC-LC source does not fit an HE-AAC one.
    const DecisionBook he = decisionBook({decisionChapter({decisionTrack({"1.m4b", "he-aac"})})});
    EXPECT_TRUE(decideFor(he, ExportSettings{}).reasons.isEmpty());
    ExportSettings heTarget;
    heTarget.codec = AudioCodec::heAAC;
    // The fit is not symmetrical: the same sources that were copied above now have to be encoded.
    EXPECT_EQ(decideFor(book, heTarget).reasons, QStringList{"codec mismatch (aac ↔ heAAC)"});
}

TEST(ExportDecisionTest, EmptySourceListPicksConcatenation)
{
    // No tracks means no check finds a difference, and zero sources take the same way as several.
    const ExportDecision d = ExportDecisionService().decide(ExportSettings{}, {}, {}, {});
    EXPECT_TRUE(d.reasons.isEmpty());
    EXPECT_EQ(d.strategy, ExportDecision::Strategy::passthroughConcat);
}

TEST(ExportDecisionTest, BitrateReductionNeedsMoreThanTolerance)
{
    struct Case { std::int64_t target; std::int64_t sourceBps; bool expected; };
    // A source must exceed target plus tolerance. The figures fit a tolerance of a tenth of the
    // target, rounded down, but at least 5. For 128 that is 12, so 140 is still allowed and 141 is
    // not.
    const Case cases[] = {
        {64, 128000, true},  // tolerance 6
        {40, 44000, false},  // tolerance 5: 45 is not below 44
        {40, 46000, true},
        {128, 140000, false},
        {128, 141000, true},
        {128, 140499, false}, // rounds to 140
    };
    for (const Case& c : cases) {
        ExportSettings s;
        s.cbrBitrateKbps = c.target;
        const auto change = ExportDecisionService::bitrateChange(
            s, {decisionChapter({decisionTrack({"a.m4b", "aac", 44100, 2, c.sourceBps})})});
        EXPECT_EQ(change.required, c.expected) << c.target << " " << c.sourceBps;
    }
    ExportSettings s;
    // A source of 128 kbps is well above 64 + 6 = 70, and both rates appear in the text in kbps.
    s.cbrBitrateKbps = 64;
    EXPECT_EQ(*ExportDecisionService::bitrateChange(s, {decisionChapter({decisionTrack({"a.m4b", "aac", 44100, 2, 128000})})}).reason,
              "bitrate reduction (source 128 kbps → target 64 kbps)");
    // Only the first track of a file counts.
    const Track first = decisionTrack({"a.m4b", "aac", 44100, 2, 64000});
    // Has the same URL as the track before it but a different bit rate. The first one lies at the
    // target, so the 320 kbps seen later must not turn the answer.
    const Track later = decisionTrack({"a.m4b", "aac", 44100, 2, 320000});
    EXPECT_FALSE(ExportDecisionService::bitrateChange(s, {decisionChapter({first}), decisionChapter({later})}).required);
    // Without a constant target rate there is nothing to reduce to, not even from 320 kbps.
    s.cbrBitrateKbps.reset();
    EXPECT_FALSE(ExportDecisionService::bitrateChange(s, {decisionChapter({later})}).required);
}

TEST(ExportDecisionTest, PartialRanges)
{
    const Track m4b = decisionTrack({"book.m4b"});
    const Track mp3 = decisionTrack({"a.mp3", "mp3"});
    EXPECT_FALSE(ExportDecisionService::hasPartialRanges({}, true));
    // Chapters from a sidecar are let through despite their offsets and durations, which would
    // count for other chapters here.
    EXPECT_FALSE(ExportDecisionService::hasPartialRanges(
        {decisionChapter({mp3}, 30, 10, true), decisionChapter({mp3}, 90, 10, true)}, false));
    // Contiguous pieces of one M4B.
    EXPECT_FALSE(ExportDecisionService::hasPartialRanges(
        {decisionChapter({m4b}, 0, 1200), decisionChapter({m4b}, 1200.05, 600)}, true));
    // The first piece ends at 1200 s and the next starts at 1300 s, so 100 s would be left out.
    // The gap of 0.05 s in the case before is tolerated.
    EXPECT_TRUE(ExportDecisionService::hasPartialRanges(
        {decisionChapter({m4b}, 0, 1200), decisionChapter({m4b}, 1300, 600)}, true));
    // A first piece that starts late.
    EXPECT_TRUE(ExportDecisionService::hasPartialRanges({decisionChapter({m4b}, 5, 100)}, true));
    // Not all M4B: any offset or duration counts.
    EXPECT_TRUE(ExportDecisionService::hasPartialRanges({decisionChapter({mp3}, 0, 100)}, false));
    // With neither offset nor duration the files are used whole, so nothing is cut.
    EXPECT_FALSE(ExportDecisionService::hasPartialRanges({decisionChapter({mp3}), decisionChapter({mp3})}, false));
}

TEST(ExportDecisionTest, ChaptersReordered)
{
    const Track a = decisionTrack({"a.m4b"});
    const Track b = decisionTrack({"b.m4b"});
    const QList<QUrl> one = {a.url()};
    const QList<QUrl> two = {a.url(), b.url()};
    EXPECT_FALSE(ExportDecisionService::chaptersReordered({decisionChapter({a})}, true, one));
    // The chapters of one file step back from 100 s to 50 s, an order that a plain copy would not
    // follow.
    EXPECT_TRUE(ExportDecisionService::chaptersReordered({decisionChapter({a}, 100), decisionChapter({a}, 50)}, true, one));
    // The same chapters with the second argument false are not reported, whatever their order.
    EXPECT_FALSE(ExportDecisionService::chaptersReordered({decisionChapter({a}, 100), decisionChapter({a}, 50)}, false, one));
    // With several files, coming back to a file after another one has been used counts as
    // reordering.
    EXPECT_TRUE(ExportDecisionService::chaptersReordered(
        {decisionChapter({a}), decisionChapter({b}), decisionChapter({a})}, true, two));
    // Offsets are compared within one file only, so the fall from 100 s to 0 s at the change to
    // the next file is in order.
    EXPECT_FALSE(ExportDecisionService::chaptersReordered(
        {decisionChapter({a}, 0), decisionChapter({a}, 100), decisionChapter({b}, 0)}, true, two));
    // The files follow each other properly, but inside the first the offset goes back from 100 s
    // to 10 s.
    EXPECT_TRUE(ExportDecisionService::chaptersReordered(
        {decisionChapter({a}, 100), decisionChapter({a}, 10), decisionChapter({b})}, true, two));
    // Within 0.1 s backwards is still in order.
    EXPECT_FALSE(ExportDecisionService::chaptersReordered(
        {decisionChapter({a}, 100), decisionChapter({a}, 99.95), decisionChapter({b})}, true, two));
}

TEST(ExportDecisionTest, SnapChannelAndRateChecks)
{
    const Track a = decisionTrack({"a.m4b", "aac", 44100, 1});
    ExportSettings s;
    EXPECT_FALSE(ExportDecisionService::requiresSnap(s, {a.url()}, false, {decisionChapter({a})}));
    s.snapToChapters = true;
    // The option alone is not enough: one source, no offset and a false third argument leave
    // nothing to snap. Each of the next four checks changes a single one of these conditions, and
    // that suffices.
    EXPECT_FALSE(ExportDecisionService::requiresSnap(s, {a.url()}, false, {decisionChapter({a})}));
    EXPECT_TRUE(ExportDecisionService::requiresSnap(s, {a.url()}, true, {decisionChapter({a})}));
    EXPECT_TRUE(ExportDecisionService::requiresSnap(s, {a.url()}, false, {decisionChapter({a}, 3)}));
    EXPECT_TRUE(ExportDecisionService::requiresSnap(s, {a.url()}, false, {}));
    EXPECT_TRUE(ExportDecisionService::requiresSnap(s, {a.url(), QUrl::fromLocalFile("/b.m4b")}, false, {decisionChapter({a})}));

    ExportSettings c;
    // The channel setting is still automatic, and a mono source fits it.
    EXPECT_FALSE(ExportDecisionService::requiresChannelChange(c, {a}));
    c.channels = ChannelSetting::mono;
    EXPECT_FALSE(ExportDecisionService::requiresChannelChange(c, {a}));
    c.channels = ChannelSetting::stereo;
    EXPECT_TRUE(ExportDecisionService::requiresChannelChange(c, {a}));
    // Without tracks there is no source count to differ from.
    EXPECT_FALSE(ExportDecisionService::requiresChannelChange(c, {}));
    c.sampleRate = SampleRateOption::hz44100;
    EXPECT_FALSE(ExportDecisionService::requiresResample(c, {a}));
    c.sampleRate = SampleRateOption::hz48000;
    EXPECT_TRUE(ExportDecisionService::requiresResample(c, {a}));
    // The empty codec and the zeros leave all cached values unset. An unknown sample rate is not
    // taken for a different one, so it does not force a resample.
    const Track unknown = decisionTrack({"u.m4b", "", 0, 0, 0});
    EXPECT_FALSE(ExportDecisionService::requiresResample(c, {unknown}));
}
