/*
 * Turns small in-memory cue sheets into chapter lists and checks the start times, titles, warnings
 * and audio file names that come out. A sheet goes through parse first; the result is either
 * examined directly or handed to layOver, which adds each INDEX 01 to the start of its file within
 * the book. namesSeveralFiles is asked before and after that step, because it tells whether the
 * chapter times still belong to more than one file.
 */
#include "import/sidecar/CueParser.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

using namespace SidecarTest;

namespace {
// Fixes the name to book.cue; the check that needs another extension calls CueParser itself.
SidecarParseResult parseCue(const QString& text) { return CueParser().parse(text, url(QStringLiteral("book.cue"))); }
}

TEST(SidecarCueParser, ReadsTracksTitlesAndTheFileName)
{
    // Track 2 has both indexes, and its chapter starts at INDEX 01, not at the pregap of INDEX 00.
    // Track 7 has no title, so its fallback title uses the number in the sheet, not its position
    // as third chapter.
    const QString sheet = lines({
        QStringLiteral("REM GENRE Audiobook"),
        QStringLiteral("PERFORMER \"Someone\""),
        QStringLiteral("TITLE \"The Book\""),
        QStringLiteral("FILE \"book.wav\" WAVE"),
        QStringLiteral("  TRACK 01 AUDIO"),
        QStringLiteral("    TITLE \"Opening\""),
        QStringLiteral("    INDEX 01 00:00:00"),
        QStringLiteral("  TRACK 02 AUDIO"),
        QStringLiteral("    TITLE \"Middle\""),
        QStringLiteral("    INDEX 00 03:20:00"),
        QStringLiteral("    INDEX 01 03:25:40"),
        QStringLiteral("  TRACK 07 AUDIO"),
        QStringLiteral("    INDEX 01 07:02:74"),
    });
    const auto result = parseCue(sheet);
    // A cue time is minutes, seconds and frames, with 75 frames to the second. 03:25:40 is 205 s
    // plus 40/75 s, or 205,533 ms; 07:02:74 is 422 s plus 986 ms.
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({0, 205'533, 422'986}));
    EXPECT_EQ(titles(result.chapters),
              QStringList({QStringLiteral("Opening"), QStringLiteral("Middle"), QStringLiteral("Track 7")}));
    EXPECT_TRUE(result.warnings.isEmpty());
    EXPECT_EQ(result.referencedAudioFile, QStringLiteral("book.wav"));
    EXPECT_EQ(result.format, SidecarFormat::cue);
    // A sheet gives starts only, so parsing alone leaves the end open.
    EXPECT_FALSE(result.chapters[0].endMs);
    // The content is enough to be recognised under a .txt name, but with a lower rating than under
    // .cue.
    EXPECT_EQ(CueParser().canParse(sheet, url(QStringLiteral("book.cue"))), 100);
    EXPECT_EQ(CueParser().canParse(sheet, url(QStringLiteral("book.txt"))), 70);
}

TEST(SidecarCueParser, TimeReader)
{
    struct Row {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Fractions are cut, not rounded: 74 frames are 986.67 ms and give 986. Frames stop at 74 and
    // seconds at 59, while minutes may run to 14400 (240 hours), a limit that itself is allowed
    // but not one frame more. Signs, leading blanks, a missing or extra field and digits of other
    // scripts give no time.
    const Row rows[] = {
        {"03:25:40", 205'533},       {"00:00:01", 13},           {"00:00:74", 986},
        {"00:00:75", std::nullopt},  {"1:60:00", std::nullopt},  {"14400:00:00", 864'000'000},
        {"14400:00:01", std::nullopt}, {"-1:00:00", std::nullopt}, {"1:00", std::nullopt},
        {" 1:00:00", std::nullopt},  {"1:00:00:00", std::nullopt}, {"١٢:٣٠:00", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CueParser::readTime(QString::fromUtf8(r.text)), r.ms) << r.text;
}

TEST(SidecarCueParser, TracksWithoutIndexOrWithTwoAndLowerCaseKeywords)
{
    // A track without INDEX 01 makes no chapter, so "No start" disappears together with its title.
    // When a track has two, the later one replaces the earlier, giving 2,000 ms; the third line
    // has 75 frames, is no valid time and leaves that value alone.
    const auto result = parseCue(lines({
        QStringLiteral("file book.mp3 mp3"),
        QStringLiteral("track 01 audio"),
        QStringLiteral("title \"No start\""),
        QStringLiteral("track 02 audio"),
        QStringLiteral("index 01 00:01:00"),
        QStringLiteral("index 01 00:02:00"),
        QStringLiteral("INDEX 01 00:00:75"),
    }));
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({2'000}));
    EXPECT_EQ(titles(result.chapters), QStringList({QStringLiteral("Track 2")}));
    EXPECT_EQ(result.referencedAudioFile, QStringLiteral("book.mp3"));
}

TEST(SidecarCueParser, RefusesFileNamesOutsideTheFolder)
{
    // Absolute paths, drive letters, an unclosed quote and two dots in a row, even inside a name,
    // are refused. The refused line then counts as absent, which is why the warning is the one for
    // a sheet with no FILE line.
    for (const char* line : {"FILE \"/Music/book.mp3\" MP3", "FILE C:\\book.wav WAVE", "FILE \"../book.flac\" WAVE",
                             "FILE \"a..b.wav\" WAVE", "FILE \"unclosed WAVE"}) {
        const auto result = parseCue(lines({QString::fromUtf8(line), QStringLiteral("TRACK 01 AUDIO"),
                                            QStringLiteral("INDEX 01 00:00:00")}));
        EXPECT_FALSE(result.referencedAudioFile) << line;
        EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("No FILE directive found")})) << line;
    }
    EXPECT_EQ(CueParser::readFile(u"FILE \"\" WAVE"), QString());
    // A relative path into a subfolder is still accepted.
    EXPECT_EQ(CueParser::readFile(u"FILE \"Disc 1/Part01.wav\" WAVE"), QStringLiteral("Disc 1/Part01.wav"));
}

TEST(SidecarCueParser, RecordsTheFileOfEachTrackOfAPerTrackRip)
{
    // A ripper's sheet: one file per track, each starting at 0:00. CR LF line
    // ends double the line numbers.
    QStringList sheet;
    // Each track takes four lines, so the second and third FILE lines are the fifth and ninth of
    // the sheet.
    for (int i = 1; i <= 3; ++i)
        sheet << QStringLiteral("FILE \"%1.wav\" WAVE").arg(i, 2, 10, QLatin1Char('0'))
              << QStringLiteral("  TRACK %1 AUDIO").arg(i, 2, 10, QLatin1Char('0'))
              << QStringLiteral("    TITLE \"Song %1\"").arg(i) << QStringLiteral("    INDEX 01 00:00:00");
    const auto result = parseCue(sheet.join(QStringLiteral("\r\n")));
    EXPECT_EQ(titles(result.chapters), (QStringList{"Song 1", "Song 2", "Song 3"}));
    // The list runs parallel to the chapters: entry i names the file in which chapter i starts.
    EXPECT_EQ(result.chapterFiles, (QStringList{"01.wav", "02.wav", "03.wav"}));
    EXPECT_EQ(result.referencedAudioFile, QStringLiteral("01.wav"));
    ASSERT_EQ(result.warnings.size(), 2);
    EXPECT_EQ(result.warnings[0].message, CueParser::multipleFilesMessage());
    // With CR LF counted as two line ends, line n is reported as 2n - 1: 5 becomes 9, and 9
    // becomes 17.
    EXPECT_EQ(result.warnings[0].lineNumber, 9); // fifth physical line
    EXPECT_EQ(result.warnings[1].lineNumber, 17);
    EXPECT_TRUE(CueParser::namesSeveralFiles(result));
    // With one FILE line the per-chapter list stays empty, and referencedAudioFile alone carries
    // the name.
    EXPECT_FALSE(CueParser::namesSeveralFiles(parseCue(QStringLiteral("FILE a.wav WAVE\nINDEX 01 00:00:00"))));
    EXPECT_TRUE(parseCue(QStringLiteral("FILE a.wav WAVE\nINDEX 01 00:00:00")).chapterFiles.isEmpty());
}

// Sheets of one file per track as rippers write them, laid over the book's
// files: each chapter starts where its file starts plus its INDEX 01, with a
// pregap appended to the file before (INDEX 00 there) left to that file.
TEST(SidecarCueParser, APerTrackSheetIsLaidOverTheFilesItNames)
{
    const QString gapsAppended = QStringLiteral(
        "REM COMMENT \"ExactAudioCopy v1.6\"\nPERFORMER \"Author\"\nTITLE \"Book\"\n"
        "FILE \"01 - Opening.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE \"Middle\"\n    INDEX 00 00:40:00\n"
        "FILE \"02 - Middle.wav\" WAVE\n    INDEX 01 00:00:00\n"
        "  TRACK 03 AUDIO\n    TITLE \"End\"\n    INDEX 00 00:55:00\n"
        "FILE \"03 - End.wav\" WAVE\n    INDEX 01 00:00:00\n");
    const QString oneFilePerTrack = QStringLiteral(
        "FILE \"01 - Opening.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
        "FILE \"02 - Middle.flac\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Middle\"\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:02:00\n"
        "FILE \"03 - End.flac\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"End\"\n    INDEX 01 00:00:00\n");
    // The book's files, in another letter case and, for the first sheet, converted to FLAC.
    const QList<CueParser::BookFile> book = {{url("01 - OPENING.flac"), 45'000},
                                             {url("02 - middle.flac"), 60'500},
                                             {url("03 - End.flac"), 30'000}};
    struct Row {
        const char* name;
        QString sheet;
        QList<std::int64_t> starts;
    };
    // Files start at 0, 45,000 and 45,000 + 60,500 = 105,500 ms. In the second sheet the pregap
    // lies inside file two, so "Middle" starts 2,000 ms later, at 47,000.
    const Row rows[] = {
        {"gaps appended", gapsAppended, {0, 45'000, 105'500}},
        {"one file per track, pregap in its own file", oneFilePerTrack, {0, 47'000, 105'500}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto parsed = parseCue(r.sheet);
        const auto laid = CueParser::layOver(parsed, book);
        EXPECT_EQ(titles(laid.chapters), (QStringList{"Opening", "Middle", "End"}));
        EXPECT_EQ(starts(laid.chapters), r.starts);
        // The sheet's last file is also the book's last, so the end is known: 105,500 + 30,000 =
        // 135,500 ms.
        EXPECT_EQ(laid.chapters.last().endMs, 135'500);
        // Once laid over, the times count from the start of the book, so the result no longer
        // counts as spanning files and the warnings about several files are gone.
        EXPECT_FALSE(CueParser::namesSeveralFiles(laid));
        EXPECT_TRUE(laid.warnings.isEmpty());

        // A file of the sheet the book lacks, or an unknown length: the sheet fits its first file only.
        for (const QList<CueParser::BookFile>& other :
             {QList<CueParser::BookFile>{book[0], book[1]},
              QList<CueParser::BookFile>{book[0], {book[1].url, std::nullopt}, book[2]}}) {
            const auto first = CueParser::layOver(parsed, other);
            EXPECT_EQ(titles(first.chapters), QStringList{"Opening"});
            // The mark survives a partial fit, so a caller can tell these chapters from a full
            // layout.
            EXPECT_TRUE(CueParser::namesSeveralFiles(first));
        }
    }
    // A book file after the sheet's last: the last chapter runs on to the book's end.
    QList<CueParser::BookFile> longer = book;
    longer.append({url("04 - Bonus.flac"), 10'000});
    const auto laid = CueParser::layOver(parseCue(gapsAppended), longer);
    EXPECT_EQ(starts(laid.chapters), (QList<std::int64_t>{0, 45'000, 105'500}));
    EXPECT_FALSE(laid.chapters.last().endMs);

    // The second file alone gets its own tracks.
    const auto second = CueParser::layOver(parseCue(oneFilePerTrack), {book[1]});
    EXPECT_EQ(titles(second.chapters), QStringList{"Middle"});
    // The time counts from the start of the only file given, so just the 2 s pregap remains and no
    // 45,000 ms are added.
    EXPECT_EQ(starts(second.chapters), QList<std::int64_t>{2'000});
    // The name keeps the spelling of the sheet, not that of the book's file.
    EXPECT_EQ(second.referencedAudioFile, QStringLiteral("02 - Middle.flac"));
}

TEST(SidecarCueParser, IndexBeforeAnyTrackAndTheChapterLimit)
{
    // An INDEX line with no TRACK before it still opens a chapter, numbered 1.
    const auto lone = parseCue(QStringLiteral("FILE a.wav WAVE\nINDEX 01 00:00:10"));
    EXPECT_EQ(titles(lone.chapters), QStringList({QStringLiteral("Track 1")}));

    QStringList sheet{QStringLiteral("FILE a.wav WAVE")};
    // Start times rise by a minute per track and stay far below the 14400-minute limit, so the
    // chapter count is what stops the 501st.
    for (int i = 1; i <= 501; ++i)
        sheet << QStringLiteral("TRACK %1 AUDIO").arg(i) << QStringLiteral("INDEX 01 %1:00:00").arg(i);
    const auto result = parseCue(lines(sheet));
    EXPECT_EQ(result.chapters.size(), 500);
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating")}));
}
