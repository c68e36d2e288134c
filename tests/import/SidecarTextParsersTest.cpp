/*
 * Covers two line-based parsers: tab-separated Audacity labels, with start and end in seconds, and
 * plain text with a clock time before each title. For both, tables fix how single lines are read,
 * and whole texts then check detection scores, default titles, warnings and the limit of 500
 * chapters. They treat bad lines differently: the label parser warns about each refused row in its
 * table, while the simple one passes over them quietly.
 */
#include "import/sidecar/AudacityLabelsParser.h"
#include "import/sidecar/SimpleTextParser.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

using namespace SidecarTest;

TEST(SidecarAudacityParser, LabelsBecomeChaptersWithEnds)
{
    // The third label has a trailing tab but no text, so it gets a title numbered by its position.
    const QString text = lines({QStringLiteral("0.000000\t12.500000\tIntro"),
                                QStringLiteral("12.500000\t300.250000\tPart One"),
                                QStringLiteral("300.250000\t301.000000\t")});
    EXPECT_EQ(AudacityLabelsParser().canParse(text, url(QStringLiteral("l.txt"))), 80);
    const auto result = AudacityLabelsParser().parse(text, url(QStringLiteral("l.txt")));
    EXPECT_EQ(titles(result.chapters),
              QStringList({QStringLiteral("Intro"), QStringLiteral("Part One"), QStringLiteral("Chapter 3")}));
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({0, 12'500, 300'250}));
    // The end comes from the label's own second column, not from the start of the next label.
    EXPECT_EQ(result.chapters[1].endMs, 300'250);
    EXPECT_TRUE(result.warnings.isEmpty());
}

TEST(SidecarAudacityParser, LineTable)
{
    // A row with a start expects one chapter and no warnings. A row without one names the warning
    // and severity that the line must cause.
    struct Row {
        const char* line;
        std::optional<std::int64_t> start;
        const char* warning;
        SidecarWarningSeverity severity;
    };
    // Seconds become milliseconds, so 0.0004 s is 0.4 ms and ends up as 0. 864000 s is exactly 240
    // hours and still allowed. The value nan gets past number reading but fails the range check,
    // hence its different message. Hexadecimal numbers are read, decimal commas are not, and an
    // end before its start is accepted without complaint.
    const Row rows[] = {
        {"1,5\t2,0\tx", std::nullopt, "Invalid start time", SidecarWarningSeverity::warning},
        {"1.5\tend\tx", std::nullopt, "Invalid end time", SidecarWarningSeverity::warning},
        {"no tab here", std::nullopt, "Skipping line without tab separator", SidecarWarningSeverity::info},
        {"864000.0\t864000.0\tLast", 864'000'000, nullptr, {}},
        {"864000.5\t864000.5\tx", std::nullopt, "Timestamp out of range", SidecarWarningSeverity::warning},
        {"-1\t5\tx", std::nullopt, "Timestamp out of range", SidecarWarningSeverity::warning},
        {"nan\t5\tx", std::nullopt, "Timestamp out of range", SidecarWarningSeverity::warning},
        {"0.0004\t0x1p1\tHex", 0, nullptr, {}},
        {"5\t2\tBackwards", 5'000, nullptr, {}},
    };
    for (const auto& r : rows) {
        const auto result = AudacityLabelsParser().parse(QString::fromUtf8(r.line), url(QStringLiteral("l.txt")));
        if (r.start) {
            ASSERT_EQ(result.chapters.size(), 1) << r.line;
            EXPECT_EQ(result.chapters[0].startMs, *r.start) << r.line;
            EXPECT_TRUE(result.warnings.isEmpty()) << r.line;
            continue;
        }
        // A refused line gives its own warning first. As it was the only line, the closing message
        // about the empty result follows.
        ASSERT_EQ(result.warnings.size(), 2) << r.line;
        EXPECT_EQ(result.warnings[0].message, QString::fromUtf8(r.warning)) << r.line;
        EXPECT_EQ(result.warnings[0].severity, r.severity) << r.line;
        EXPECT_EQ(result.warnings[0].lineNumber, 1) << r.line;
        EXPECT_EQ(result.warnings[1].message, QStringLiteral("No labels found in file")) << r.line;
    }
}

TEST(SidecarAudacityParser, EmptyTextAndTheLimit)
{
    EXPECT_EQ(messages(AudacityLabelsParser().parse(QString(), url(QStringLiteral("l.txt"))).warnings),
              QStringList({QStringLiteral("No labels found in file")}));
    QStringList text;
    // Writes 501 labels of one second each, one more than the parser keeps.
    for (int i = 0; i < 501; ++i)
        text << QStringLiteral("%1\t%2\tL").arg(i).arg(i + 1);
    const auto result = AudacityLabelsParser().parse(lines(text), url(QStringLiteral("l.txt")));
    EXPECT_EQ(result.chapters.size(), 500);
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating")}));
}

TEST(SidecarSimpleTextParser, LineTable)
{
    // The title has three states: absent when nothing follows the time, empty when only a
    // separator does, and otherwise the text.
    struct Row {
        const char* line;
        std::optional<std::int64_t> start;
        std::optional<const char*> title;
    };
    // A list number before the time is skipped: 3. 45:10 gives 45 x 60,000 + 10 x 1,000 =
    // 2,710,000. Past an hour the hours form is needed, so 75:00 is refused while 1:15:00 gives
    // 4,500,000. A fraction may follow a comma, as in 0:05,25 for 5,250 ms.
    const Row rows[] = {
        {"0:00 Intro", 0, "Intro"},
        {"5:30 - Part One", 330'000, "Part One"},
        {"1:02:03.5 Part Two", 3'723'500, "Part Two"},
        {"[12:30] Epilogue", 750'000, "Epilogue"},
        {"(12:30) Epilogue", 750'000, "Epilogue"},
        {"3. 45:10 Afterword", 2'710'000, "Afterword"},
        {"0:05", 5'000, std::nullopt},
        {"0:05 -", 5'000, ""},
        {"75:00 Long", std::nullopt, std::nullopt},
        {"1:15:00 Long", 4'500'000, "Long"},
        {"100:00:00", std::nullopt, std::nullopt},
        {"- [0:05] x", std::nullopt, std::nullopt},
        {"١٢:٣٠ x", std::nullopt, std::nullopt},
        {"0:05,25 » Quarter", 5'250, "Quarter"},
    };
    for (const auto& r : rows) {
        const auto reading = SimpleTextParser::readLine(QString::fromUtf8(r.line));
        if (!r.start) {
            EXPECT_FALSE(reading) << r.line;
            continue;
        }
        ASSERT_TRUE(reading) << r.line;
        EXPECT_EQ(reading->first, *r.start) << r.line;
        // Tests whether a title is expected at all; an empty string still counts as one and must
        // match exactly.
        if (r.title) {
            EXPECT_EQ(reading->second, QString::fromUtf8(*r.title)) << r.line;
        } else {
            EXPECT_FALSE(reading->second) << r.line;
        }
    }
}

TEST(SidecarSimpleTextParser, DetectionAndParsing)
{
    const QString text = lines({QStringLiteral("0:00 Intro"), QStringLiteral("5:30 - Part One"),
                                QStringLiteral("1:02:03.5 Part Two"), QStringLiteral("# note"),
                                QStringLiteral("just words"), QStringLiteral("0:05"), QStringLiteral("0:06 -")});
    const SimpleTextParser parser;
    EXPECT_EQ(parser.canParse(text, url(QStringLiteral("list.txt"))), 40);
    // Without the .txt extension the score is 0, even though the same text scored 40 above.
    EXPECT_EQ(parser.canParse(text, url(QStringLiteral("list.text"))), 0);
    EXPECT_EQ(parser.canParse(text, url(QStringLiteral("list"))), 0);
    const auto result = parser.parse(text, url(QStringLiteral("list.txt")));
    // Chapters stay in file order: 5,000 follows 3,723,500 because nothing is sorted by time.
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({0, 330'000, 3'723'500, 5'000, 6'000}));
    // The two missing titles differ: a bare time is numbered as the fourth chapter, while a time
    // followed by a lone dash has an empty title and becomes Untitled.
    EXPECT_EQ(titles(result.chapters), QStringList({QStringLiteral("Intro"), QStringLiteral("Part One"),
                                                    QStringLiteral("Part Two"), QStringLiteral("Chapter 4"),
                                                    QStringLiteral("Untitled")}));
    // The line of plain words is dropped silently, where the mp4chaps parser would report it.
    EXPECT_TRUE(result.warnings.isEmpty());

    // A message appears only when the whole text yields no time at all.
    EXPECT_EQ(messages(parser.parse(QStringLiteral("# a\n; b\nwords"), url(QStringLiteral("l.txt"))).warnings),
              QStringList({QStringLiteral("No timestamps found in file")}));
    QStringList many;
    // Bare times are enough to count as chapters, so these 501 lines exceed the limit without any
    // titles.
    for (int i = 0; i < 501; ++i)
        many << QStringLiteral("%1:%2:00").arg(i / 60).arg(i % 60, 2, 10, QLatin1Char('0'));
    const auto limited = parser.parse(lines(many), url(QStringLiteral("l.txt")));
    EXPECT_EQ(limited.chapters.size(), 500);
    EXPECT_EQ(messages(limited.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating")}));
}
