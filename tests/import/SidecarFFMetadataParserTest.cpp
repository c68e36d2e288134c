/*
 * Checks how ffmetadata text becomes chapters: how surely the format is recognised, how times are
 * scaled, how sections and titles are read, and which warnings carry which line number. Apart from
 * detection, texts go through parseFF, which builds a new parser for each call, so no test depends
 * on what another one parsed. Warnings are mostly compared as a complete list in order, so an
 * extra or reordered one fails too. The last test also needs a working ffmpeg, because it sends
 * titles through a real audio file and back.
 */
#include "import/sidecar/FFMetadataParser.h"
#include "SidecarTestSupport.h"

#include "support/TestMedia.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SidecarTest;

namespace {
SidecarParseResult parseFF(const QString& text)
{
    return FFMetadataParser().parse(text, url(QStringLiteral("book.ffmetadata")));
}

QString section(const QString& body) { return QStringLiteral("[CHAPTER]\n") + body; }
}

TEST(SidecarFFMetadataParser, DetectionScores)
{
    // The header counts even behind blank lines and leading spaces. Without it a [CHAPTER] heading
    // needs a TIMEBASE beside it to score 80; with START alone it scores 0, and so does a header
    // ending in another number.
    const FFMetadataParser parser;
    const QUrl u = url(QStringLiteral("x.txt"));
    EXPECT_EQ(parser.canParse(QStringLiteral("\n\n  ;FFMETADATA1\n"), u), 100);
    EXPECT_EQ(parser.canParse(QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\n"), u), 80);
    EXPECT_EQ(parser.canParse(QStringLiteral("[CHAPTER]\nSTART=0\n"), u), 0);
    EXPECT_EQ(parser.canParse(QStringLiteral(";FFMETADATA2"), u), 0);
}

TEST(SidecarFFMetadataParser, ChapterTimesTable)
{
    struct Row {
        const char* body;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
    };
    // A time is the written number times the timebase, in seconds, times 1000: 44100 at 1/44100 is
    // 1 s, so 1000 ms. The ceiling of 240 hours is inclusive: 864000 at 1/1 passes as 864,000,000
    // ms, 864001 does not. A negative END drops the whole chapter, while END=abc loses just the
    // end. The 1e300/1e-300 row must not fall back to 1/1000, since that would yield a chapter.
    const Row rows[] = {
        {"TIMEBASE=1/1000\nSTART=1234\nEND=2000", 1234, 2000},
        {"TIMEBASE=1/1000\nSTART=4007", 4006, std::nullopt}, // 4006.9999999999995 is cut, not rounded
        {"TIMEBASE=1/44100\nSTART=44100", 1000, std::nullopt},
        {"START=5000", 5000, std::nullopt},                        // default 1/1000
        {"TIMEBASE=1 / 1000\nSTART=7", 7, std::nullopt},           // blanks make it invalid: 1/1000
        {"TIMEBASE=1/0\nSTART=7", 7, std::nullopt},                // zero denominator: 1/1000
        {"TIMEBASE=1/1\nSTART=864000\nEND=10", 864'000'000, 10'000},   // an end before the start is kept
        {"START=1.5", std::nullopt, std::nullopt},
        {"START=-5", std::nullopt, std::nullopt},
        {"START=9223372036854775807", std::nullopt, std::nullopt}, // refused before any integer conversion
        {"TIMEBASE=1/1\nSTART=864001", std::nullopt, std::nullopt},
        {"START=10\nEND=-1", std::nullopt, std::nullopt},
        {"START=10\nEND=abc", 10, std::nullopt},                   // an unreadable end is simply absent
        {"TIMEBASE=1e300/1e-300\nSTART=1", std::nullopt, std::nullopt},
    };
    for (const auto& r : rows) {
        const auto result = parseFF(QStringLiteral(";FFMETADATA1\n") + section(QString::fromUtf8(r.body)));
        // A refused time is reported as a missing START whatever the cause, even when END held the
        // bad value. With no chapter left, the second warning follows.
        if (!r.start) {
            EXPECT_TRUE(result.chapters.isEmpty()) << r.body;
            EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Chapter section missing START time"),
                                                              QStringLiteral("No valid chapters found")}))
                << r.body;
            EXPECT_EQ(result.warnings[0].lineNumber, 2) << r.body;
            continue;
        }
        ASSERT_EQ(result.chapters.size(), 1) << r.body;
        EXPECT_EQ(result.chapters[0].startMs, *r.start) << r.body;
        EXPECT_EQ(result.chapters[0].endMs, r.end) << r.body;
    }
}

TEST(SidecarFFMetadataParser, TitlesSectionsAndHeader)
{
    const auto result = parseFF(lines({
        QStringLiteral(";FFMETADATA1 extra"),
        QStringLiteral("title=Global title"),
        QStringLiteral("[STREAM]"),
        QStringLiteral("START=1"),
        QStringLiteral("[chapter]"),
        QStringLiteral("START=0"),
        QStringLiteral("title="),
        QStringLiteral("[CHAPTER]"),
        QStringLiteral("START=oops"),
        QStringLiteral("[CHAPTER]"),
        QStringLiteral("START=2000"),
        QStringLiteral("[ CHAPTER ]"),
        QStringLiteral("START=3000"),
        QStringLiteral("[CHAPTER]"),
        QStringLiteral("START=4000"),
        QStringLiteral("TITLE=Tom \\= Jerry"),
        QStringLiteral("# not a comment"),
    }));
    // An empty title reads "Untitled", an absent one gets a number. That number counts the
    // chapters kept so far: the START=2000 section is the third chapter heading in the text but
    // becomes "Chapter 2", because START=oops was dropped.
    EXPECT_EQ(titles(result.chapters),
              QStringList({QStringLiteral("Untitled"), QStringLiteral("Chapter 2"), QStringLiteral("Tom = Jerry")}));
    // No 1 or 3000 appears: [STREAM] and the heading with inner blanks open no chapter, and their
    // START values do not leak into a neighbouring one. Lower-case [chapter] does count.
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({0, 2000, 4000}));
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Chapter section missing START time")}));
    EXPECT_EQ(result.warnings[0].lineNumber, 8);
}

TEST(SidecarFFMetadataParser, EmptyTextCrLfAndTheLimit)
{
    EXPECT_EQ(messages(parseFF(QString()).warnings),
              QStringList({QStringLiteral("Missing ;FFMETADATA1 header"), QStringLiteral("No valid chapters found")}));
    // Leading blank lines: the score is 100 but line 1 is not the header.
    const auto blank = parseFF(QStringLiteral("\n;FFMETADATA1\n[CHAPTER]\nSTART=1\n"));
    EXPECT_EQ(messages(blank.warnings), QStringList({QStringLiteral("Missing ;FFMETADATA1 header")}));
    // A missing header is just a warning; the chapters are still read.
    EXPECT_EQ(blank.chapters.size(), 1);

    // A section header on the third physical line of a CR LF file is line 5.
    const auto crlf = parseFF(QStringLiteral(";FFMETADATA1\r\n\r\n[CHAPTER]\r\nEND=5\r\n"));
    ASSERT_FALSE(crlf.warnings.isEmpty());
    // CR and LF each count as a line end here. Four of them stand before [CHAPTER], so its line is
    // 1 + 4 = 5. The section has no START, which is what raises the warning.
    EXPECT_EQ(crlf.warnings[0].lineNumber, 5);

    // One section more than the limit: the first 500 stay, and the surplus gives a single warning.
    QString many = QStringLiteral(";FFMETADATA1\n");
    for (int i = 0; i < 501; ++i)
        many += QStringLiteral("[CHAPTER]\nSTART=%1\n").arg(i * 1000);
    const auto limited = parseFF(many);
    EXPECT_EQ(limited.chapters.size(), 500);
    EXPECT_EQ(messages(limited.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating")}));
}

// Titles are read as ffmpeg writes them: a backslash takes the character
// after it as it stands, a line break too (the value goes on on the next line).
TEST(SidecarFFMetadataParser, EscapedValuesReadAsText)
{
    struct Row {
        const char* name;
        QString lines;
        QString title;
    };
    const Row rows[] = {
        {"semicolon", QStringLiteral("title=Part 1\\; the start"), QStringLiteral("Part 1; the start")},
        {"equals, hash, backslash", QStringLiteral("title=a\\=b \\#3 back\\\\slash"), QStringLiteral("a=b #3 back\\slash")},
        {"a line break, LF", QStringLiteral("title=Two\\\nlines\nEND=9"), QStringLiteral("Two lines")},
        {"a line break, CR LF", QStringLiteral("title=Two\\\r\nlines\r\nEND=9"), QStringLiteral("Two lines")},
        {"an escaped backslash at the end", QStringLiteral("title=ends\\\\\nEND=9"), QStringLiteral("ends\\")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto result = parseFF(QStringLiteral(";FFMETADATA1\n[CHAPTER]\nSTART=0\n") + r.lines + u'\n');
        ASSERT_EQ(result.chapters.size(), 1);
        EXPECT_EQ(result.chapters[0].title, r.title);
        // Shows that the title stops where it should. In the last row the two backslashes form a
        // pair, so the line break after them is a real one and END=9 must be read as its own key.
        EXPECT_EQ(result.chapters[0].endMs.has_value(), r.lines.contains(QStringLiteral("END=9")));
    }

    // What ffmpeg itself writes of such titles.
    QTemporaryDir dir;
    QFile in(dir.filePath("in.txt"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Part 1\\; a\\=b \\#3 back\\\\slash\n"
             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\\\nlines\n");
    // Closing flushes the buffered text to disk; ffmpeg opens the file by name and would otherwise
    // find it incomplete.
    in.close();
    const QString book = dir.filePath("book.m4a");
    const QString out = dir.filePath("book.ffmetadata");
    // Input 0 is a generated tone of 2 s, long enough for both chapters; input 1 is the metadata
    // file, from which -map_chapters 1 takes the chapters. The second run exports them again, so
    // the escapes parsed below are ffmpeg's own.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", in.fileName(), "-map", "0",
                                      "-map_chapters", "1", "-c:a", "aac", book}));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-i", book, "-f", "ffmetadata", out}));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto result = parseFF(QString::fromUtf8(written.readAll()));
    EXPECT_EQ(titles(result.chapters), (QStringList{QStringLiteral("Part 1; a=b #3 back\\slash"), QStringLiteral("Two lines")}));
    EXPECT_EQ(starts(result.chapters), (QList<std::int64_t>{0, 1000}));
}
