/*
 * Pins the values that chapter-file parsers hand back, and the registry that picks a parser for a
 * given text and URL. The model tests build chapters, match results and parse results by hand and
 * check what is derived from them. The registry tests pass raw text through detection and parsing,
 * then compare scores, formats and warning messages. Text arrives as a string and the URL supplies
 * only a name, so the tests need no file on disk and can run in any order.
 */
#include "import/sidecar/CueParser.h"
#include "import/sidecar/Mp4chapsParser.h"
#include "import/sidecar/SidecarModels.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SimpleTextParser.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

using namespace SidecarTest;

TEST(SidecarModels, ChapterTitlesAreCleanedAndDerivedValuesFollowTheEnd)
{
    // Spaces, a tab, a zero-width space and a control character leave nothing to show once
    // cleaned, so the fallback title is used.
    EXPECT_EQ(NormalizedChapter::make(QStringLiteral(" \t\u200B\x01 "), 0).title, QStringLiteral("Untitled"));
    EXPECT_EQ(NormalizedChapter::make(QString(300, QLatin1Char('a')), 0).title.size(), 256);
    // A leading hyphen is part of the title and must survive cleaning.
    EXPECT_EQ(NormalizedChapter::make(QStringLiteral("-rf"), 0).title, QStringLiteral("-rf"));

    // With no end given, the derived values are empty optionals rather than zero, so callers can
    // tell an unknown length from a chapter of no length.
    const auto open = NormalizedChapter::make(QStringLiteral("A"), 90'500);
    EXPECT_FALSE(open.endSeconds());
    EXPECT_FALSE(open.durationMs());
    EXPECT_FALSE(open.durationSeconds());
    const auto closed = NormalizedChapter::make(QStringLiteral("A"), 90'500, 95'000);
    // The length is end minus start: 95,000 - 90,500 = 4,500 ms, which the next check reads as 4.5
    // seconds.
    EXPECT_EQ(closed.durationMs(), 4'500);
    EXPECT_DOUBLE_EQ(*closed.durationSeconds(), 4.5);
    EXPECT_DOUBLE_EQ(closed.startSeconds(), 90.5);
    // The same chapter built twice differs by its id.
    EXPECT_NE(NormalizedChapter::make(QStringLiteral("A"), 1), NormalizedChapter::make(QStringLiteral("A"), 1));
}

TEST(SidecarModels, FormatsConfidenceAndLayers)
{
    EXPECT_EQ(SidecarFormats::fromRawValue(QStringLiteral("cue")), SidecarFormat::cue);
    // Raw values are matched by exact case, so only the lower-case spelling is found.
    EXPECT_FALSE(SidecarFormats::fromRawValue(QStringLiteral("CUE")));
    EXPECT_FALSE(SidecarFormats::fromRawValue(QStringLiteral("Cue")));
    // This listing puts mkvSimple before mkvXML, while the registry's parser order has them the
    // other way round. The two orders are pinned separately and must not be derived from each
    // other.
    const QList<SidecarFormat> order = {SidecarFormat::cue,      SidecarFormat::ffmetadata,     SidecarFormat::mkvSimple,
                                        SidecarFormat::mkvXML,   SidecarFormat::mp4chaps,       SidecarFormat::audacityLabels,
                                        SidecarFormat::simpleText};
    EXPECT_EQ(SidecarFormats::allCases(), order);
    // Extensions carry no leading dot, and the compound one comes before the plain one.
    EXPECT_EQ(SidecarFormats::fileExtensions(SidecarFormat::mp4chaps),
              QStringList({QStringLiteral("chapters.txt"), QStringLiteral("txt")}));

    using C = SidecarMatchConfidence;
    EXPECT_TRUE(C::none < C::low && C::low < C::medium && C::medium < C::high);
    EXPECT_EQ(std::max({C::low, C::high, C::medium}), C::high);
    SidecarMatchResult match;
    // Medium itself meets the threshold, so the comparison has to include it.
    for (auto [confidence, meets] : {std::pair{C::none, false}, {C::low, false}, {C::medium, true}, {C::high, true}}) {
        match.confidence = confidence;
        EXPECT_EQ(match.meetsMediumConfidence(), meets);
    }

    // The number is a bit set: 10 is 2 + 8, so two layers are named and joined with a comma.
    EXPECT_EQ(SidecarMatchLayers(10).description(), QStringLiteral("FILE directive, same folder"));
    // 31 sets the five lowest bits, which shows the full order of the names.
    EXPECT_EQ(SidecarMatchLayers(31).description(),
              QStringLiteral("exact name, FILE directive, duration, same folder, similar name"));
    EXPECT_EQ(SidecarMatchLayers(0).description(), QStringLiteral("none"));
    // Bit 32 has no name and is left out of the text, so 33 reads the same as 1.
    EXPECT_EQ(SidecarMatchLayers(32 | 1).description(), QStringLiteral("exact name"));
    SidecarMatchLayers layers{SidecarMatchLayers::exactName, SidecarMatchLayers::duration};
    layers.remove(SidecarMatchLayers::exactName);
    EXPECT_EQ(layers, SidecarMatchLayers::duration);
}

TEST(SidecarModels, ParseResultDerivedValues)
{
    SidecarParseResult result;
    result.chapters = {NormalizedChapter::make(QStringLiteral("A"), 0)};
    // An info entry is a note only: it neither counts as a warning nor spoils success.
    result.warnings = {SidecarWarning::info(QStringLiteral("i"))};
    EXPECT_TRUE(result.isSuccess());
    EXPECT_FALSE(result.hasWarnings());
    // The only chapter has no end, so there is no last end to report even though the list is not
    // empty.
    EXPECT_FALSE(result.lastEndMs());
    result.warnings.append(SidecarWarning::error(QStringLiteral("e")));
    // One error entry is enough to deny success, although the chapter is still in the result.
    EXPECT_FALSE(result.isSuccess());

    const auto failure = SidecarParseResult::failure(SidecarFormat::cue, url(QStringLiteral("a.cue")), QStringLiteral("x"));
    EXPECT_TRUE(failure.hasErrors());
    EXPECT_FALSE(failure.isSuccess());
    ASSERT_EQ(failure.warnings.size(), 1);
    // A failure concerns the whole file, so its single entry has no line number.
    EXPECT_FALSE(failure.warnings[0].lineNumber);
    EXPECT_FALSE(failure.lastEndMs());
}

TEST(SidecarRegistry, ClockTimeConversion)
{
    struct Row {
        int h, m, s, ms;
        std::optional<std::int64_t> expected;
    };
    // The 240-hour cap is inclusive: 240 x 3,600,000 = 864,000,000 ms passes and one millisecond
    // more gives no value. Fields are not carried over, so 60 minutes or 1000 milliseconds are
    // refused. 1:02:03.004 adds up as 3,600,000 + 120,000 + 3,000 + 4 = 3,723,004.
    const Row rows[] = {
        {240, 0, 0, 0, 864'000'000}, {240, 0, 0, 1, std::nullopt}, {0, 60, 0, 0, std::nullopt},
        {1, 2, 3, 4, 3'723'004},     {0, 0, 0, 1000, std::nullopt}, {-1, 0, 0, 0, std::nullopt},
        {0, 59, 59, 999, 3'599'999},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SidecarParserRegistry::timestampMs(r.h, r.m, r.s, r.ms), r.expected) << r.h << ":" << r.m << ":" << r.s;
    // This check accepts a time beyond the cap that timestampMs applies, so passing it does not
    // promise that a conversion succeeds.
    EXPECT_TRUE(SidecarParserRegistry::isValidTimestamp(240, 59, 59, 999));
}

TEST(SidecarRegistry, DetectionOrderAndTies)
{
    // An empty .cue: only the CUE parser scores.
    auto cue = SidecarParserRegistry::detectParser(QString(), url(QStringLiteral("a.cue")));
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->parser->format(), SidecarFormat::cue);
    // There is no text to judge, so all 50 points come from the extension.
    EXPECT_EQ(cue->score, 50);
    // Finding no chapters still yields a result, with the reasons in its warnings. An empty
    // optional means instead that no parser was chosen.
    const auto parsed = SidecarParserRegistry::parse(QString(), url(QStringLiteral("a.cue")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(messages(parsed->warnings),
              QStringList({QStringLiteral("No chapters found in CUE file"), QStringLiteral("No FILE directive found")}));

    // Five hours-form lines with milliseconds: mp4chaps and timestamp text both score 60; mp4chaps is earlier.
    QStringList timed;
    // Both %1 markers take the same number, giving 0:00:00.000 Part 0 up to 0:04:00.000 Part 4.
    for (int i = 0; i < 5; ++i)
        timed << QStringLiteral("0:0%1:00.000 Part %1").arg(i);
    const QString text = lines(timed);
    EXPECT_EQ(Mp4chapsParser().canParse(text, url(QStringLiteral("book.txt"))), 60);
    EXPECT_EQ(SimpleTextParser().canParse(text, url(QStringLiteral("book.txt"))), 60);
    auto tie = SidecarParserRegistry::detectParser(text, url(QStringLiteral("book.txt")));
    ASSERT_TRUE(tie);
    // An equal score from a later parser does not displace the earlier one, so reordering the
    // parsers would change which format wins here.
    EXPECT_EQ(tie->parser->format(), SidecarFormat::mp4chaps);

    EXPECT_FALSE(SidecarParserRegistry::detectParser(QStringLiteral("hello"), url(QStringLiteral("a.log"))));
    EXPECT_FALSE(SidecarParserRegistry::parse(QStringLiteral("hello"), url(QStringLiteral("a.log"))));

    QList<SidecarFormat> order;
    for (const SidecarParser* p : SidecarParserRegistry::allParsers())
        order << p->format();
    // This order settles ties in detection, so it is behaviour and not just presentation.
    EXPECT_EQ(order, QList<SidecarFormat>({SidecarFormat::cue, SidecarFormat::ffmetadata, SidecarFormat::mkvXML,
                                           SidecarFormat::mkvSimple, SidecarFormat::mp4chaps,
                                           SidecarFormat::audacityLabels, SidecarFormat::simpleText}));
    // Only the last extension is compared.
    EXPECT_TRUE(Mp4chapsParser().hasSupportedExtension(url(QStringLiteral("book.chapters.TXT"))));
    EXPECT_FALSE(CueParser().hasSupportedExtension(url(QStringLiteral("book.txt"))));
}

TEST(SidecarRegistry, ChapterDebugText)
{
    const QString rule(60, QChar(0x2550));
    // The leading empty string makes the text start with a line break. With no chapters, the rule
    // under the heading and the closing rule stand next to each other.
    EXPECT_EQ(ChapterLogger::formatChapters({}, QStringLiteral("L"), QStringLiteral("d")),
              QStringList({QString(), rule, QStringLiteral("📖 SIDECAR: L d"), rule, rule}).join(QLatin1Char('\n')));
    const QString text = ChapterLogger::formatChapters({NormalizedChapter::make(QStringLiteral("Long"), 3'723'000)},
                                                       QStringLiteral("L"), QStringLiteral("d"));
    // Minutes are not split into hours: 3,723,000 ms is 3,723 seconds, or 62 x 60 + 3. The printed
    // index starts at 1.
    EXPECT_TRUE(text.contains(QStringLiteral("  [1] Long (62:03)")));
}
