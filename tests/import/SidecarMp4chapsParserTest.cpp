/*
 * Checks the mp4chaps parser at three levels: reading one line into a start and an optional title,
 * scoring a text for detection, and parsing a whole text into chapters and warnings. The line
 * table fixes which spellings of a time are accepted, and the later tests show how refused or
 * untitled lines surface in a full parse.
 */
#include "import/sidecar/Mp4chapsParser.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

using namespace SidecarTest;

TEST(SidecarMp4chapsParser, LineTable)
{
    // An empty start means the line must be refused. An empty title beside a start means the line
    // is accepted but names no chapter.
    struct Row {
        const char* line;
        std::optional<std::int64_t> start;
        std::optional<const char*> title;
    };
    // Fraction digits are decimal places, not a count of milliseconds: ,5 is 500 ms, .25 is 250 ms
    // and .05 is 50 ms. Dash and bar separators are dropped from the title. A bracketed time is
    // read when it has a fraction and refused in the row without one, and 75:30 is refused rather
    // than turned into 1:15:30.
    const Row rows[] = {
        {"0:05:30.250 Part One", 330'250, "Part One"},
        {"00:05:30,5 Part One", 330'500, "Part One"},
        {"1:02:03 Epilogue", 3'723'000, "Epilogue"},
        {"5:30 Part One", 330'000, "Part One"},
        {"1:05.25 Part One", 65'250, "Part One"},
        {"0:00:00.000", 0, std::nullopt},
        {"0:00", 0, std::nullopt},
        {"00:00:01.000Intro", 1'000, "Intro"},
        {"00:05:00 - Part Two", 300'000, "Part Two"},
        {"00:01:00 - Two", 60'000, "Two"},
        {"00:01:00.000 | Two", 60'000, "Two"},
        {"01:00 - ", 60'000, std::nullopt},
        {"[00:01:02.500] Intro", 62'500, "Intro"},
        {"- 00:05:00 - Part Two", 300'000, "Part Two"},
        {"[1. 00:01:02.000] x", 62'000, "x"},
        {"75:30 Title", std::nullopt, std::nullopt},
        {"[00:01:02] Intro", std::nullopt, std::nullopt},
        {"١٢:٣٠ x", std::nullopt, std::nullopt},
        {"00:00:05.05 Fifty", 5'050, "Fifty"},
    };
    for (const auto& r : rows) {
        const auto reading = Mp4chapsParser::parseLine(QString::fromUtf8(r.line));
        if (!r.start) {
            EXPECT_FALSE(reading) << r.line;
            continue;
        }
        ASSERT_TRUE(reading) << r.line;
        EXPECT_EQ(reading->first, *r.start) << r.line;
        if (r.title) {
            EXPECT_EQ(reading->second, QString::fromUtf8(*r.title)) << r.line;
        } else {
            EXPECT_FALSE(reading->second) << r.line;
        }
    }
}

TEST(SidecarMp4chapsParser, DetectionScores)
{
    // The compound extension is worth 50 in any letter case, one timed line adds 30, and three
    // timed lines are worth 60. The first check would therefore reach 110, but the score stops at
    // 100.
    const Mp4chapsParser parser;
    const QString three = lines({QStringLiteral("0:00:00.000 A"), QStringLiteral("0:01:00.000 B"),
                                 QStringLiteral("0:02:00.000 C")});
    EXPECT_EQ(parser.canParse(three, url(QStringLiteral("book.Chapters.TXT"))), 100);
    EXPECT_EQ(parser.canParse(QString(), url(QStringLiteral("book.chapters.txt"))), 50);
    EXPECT_EQ(parser.canParse(QStringLiteral("0:00:00.000 A"), url(QStringLiteral("book.chapters.txt"))), 80);
    EXPECT_EQ(parser.canParse(three, url(QStringLiteral("book.txt"))), 60);
    // Only the first 20 pieces count; decorated and bare lines do not.
    EXPECT_EQ(parser.canParse(QString(20, QLatin1Char('\n')) + three, url(QStringLiteral("book.txt"))), 0);
    EXPECT_EQ(parser.canParse(QStringLiteral("[0:00:00.000] A\n0:00:00"), url(QStringLiteral("book.txt"))), 0);
}

TEST(SidecarMp4chapsParser, ParsingWarningsAndDefaultTitles)
{
    const QString longLine = QStringLiteral("x").repeated(80);
    // A family emoji of seven code units straddles the 50-character cut.
    const QString emoji = QStringLiteral("👨‍👩‍👧");
    // The cut counts visible characters: 49 letters plus the whole emoji make 50, and only the
    // tail is dropped. Cutting by code units would split the emoji.
    const QString straddle = QStringLiteral("y").repeated(49) + emoji + QStringLiteral("tail");
    const auto result = Mp4chapsParser().parse(
        QStringList({QStringLiteral("# comment"), QStringLiteral("; comment"), QStringLiteral("nonsense"),
                     QStringLiteral("0:00:00"), longLine, QStringLiteral("0:60:00 Bad"), straddle,
                     QStringLiteral("0:01:00 Next")})
            .join(QStringLiteral("\r\n")),
        url(QStringLiteral("book.chapters.txt")));
    // The default title takes its number from the chapter's position, not from the line: the bare
    // time is the fourth line of text but the first chapter.
    EXPECT_EQ(titles(result.chapters), QStringList({QStringLiteral("Chapter 1"), QStringLiteral("Next")}));
    // The two comment lines leave no trace, while other unreadable lines are quoted up to 50
    // characters. The time with 60 minutes counts as unrecognized too.
    EXPECT_EQ(messages(result.warnings),
              QStringList({QStringLiteral("Skipped unrecognized line: nonsense"),
                           QStringLiteral("Skipped unrecognized line: ") + QStringLiteral("x").repeated(50),
                           QStringLiteral("Skipped unrecognized line: 0:60:00 Bad"),
                           QStringLiteral("Skipped unrecognized line: ") + QStringLiteral("y").repeated(49) + emoji}));
    // CR LF doubles the numbers: the third physical line is line 5.
    EXPECT_EQ(result.warnings[0].lineNumber, 5);
    for (const auto& w : result.warnings)
        EXPECT_EQ(w.severity, SidecarWarningSeverity::info);
}

TEST(SidecarMp4chapsParser, EmptyTextsAndTheLimit)
{
    // Blank lines and comments give no warnings of their own, so only the closing message remains.
    EXPECT_EQ(messages(Mp4chapsParser().parse(QStringLiteral("\n# c\n\n"), url(QStringLiteral("a.txt"))).warnings),
              QStringList({QStringLiteral("No chapters found in file")}));
    QStringList text;
    // Makes 501 chapters one minute apart, from 0:00:00 to 8:20:00, which is one more than the
    // limit.
    for (int i = 0; i < 501; ++i)
        text << QStringLiteral("%1:%2:00 T").arg(i / 60).arg(i % 60, 2, 10, QLatin1Char('0'));
    text << QStringLiteral("garbage after the limit");
    const auto result = Mp4chapsParser().parse(lines(text), url(QStringLiteral("a.txt")));
    EXPECT_EQ(result.chapters.size(), 500);
    // The garbage line draws no warning of its own, because nothing past the limit is reported.
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating")}));
}
