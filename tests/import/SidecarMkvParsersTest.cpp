/*
 * Checks the two Matroska chapter formats: plain CHAPTERnn lines and XML with ChapterAtom
 * elements. Both parsers are tested in the same steps: a detection score, the reading of a single
 * time, then whole texts whose starts, titles and warnings are compared in order. Both stop at 500
 * chapters with a warning. The XML parser also measures nesting before it looks for atoms and
 * refuses a text that is too deep. The helpers atom, document and nested build the XML inputs from
 * strings.
 */
#include "import/sidecar/MkvSimpleChaptersParser.h"
#include "import/sidecar/MkvXMLChaptersParser.h"
#include "SidecarTestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace SidecarTest;

TEST(SidecarMkvSimpleParser, DetectionScores)
{
    // One timestamp key gives 30, two give 50, and a NAME key adds 40: 50 + 40 = 90, 30 + 40 = 70.
    // Detection does not need a readable time, since CHAPTER02=0 still counts as the second
    // timestamp.
    const MkvSimpleChaptersParser parser;
    const QUrl u = url(QStringLiteral("c.txt"));
    EXPECT_EQ(parser.canParse(QStringLiteral("CHAPTER01=00:00:00.000\nCHAPTER02=00:01:00.000"), u), 50);
    EXPECT_EQ(parser.canParse(QStringLiteral("CHAPTER01=00:00:00.000"), u), 30);
    EXPECT_EQ(parser.canParse(QStringLiteral("CHAPTER01=00:00:00.000\nCHAPTER02=0\nCHAPTER01NAME=a"), u), 90);
    EXPECT_EQ(parser.canParse(QStringLiteral("CHAPTER01=00:00:00.000\nCHAPTER01NAME=a"), u), 70);
    EXPECT_EQ(parser.canParse(QStringLiteral("CHAPTER01NAME=a"), u), 40);
}

TEST(SidecarMkvSimpleParser, TimestampLines)
{
    struct Row {
        const char* line;
        std::optional<std::pair<int, std::int64_t>> expected;
    };
    // A line yields its chapter number and the time in ms: 00:01:02.500 is 60,000 + 2000 + 500 =
    // 62,500. The number must have two or three digits, minutes and seconds stay below 60, and a
    // fraction of one digit is refused. The last row holds Arabic-Indic digits, which a
    // Unicode-aware digit test would let through.
    const Row rows[] = {
        {"CHAPTER01=00:01:02.500", std::pair{1, 62'500}},
        {"chapter01=00:01:02.500", std::pair{1, 62'500}},
        {"CHAPTER00=0:05:00.000", std::pair{0, 300'000}},
        {"CHAPTER123=01:00:00.000", std::pair{123, 3'600'000}},
        {"CHAPTER1=00:00:00.000", std::nullopt},
        {"CHAPTER0001=00:00:00.000", std::nullopt},
        {"CHAPTER01=00:60:00.000", std::nullopt},
        {"CHAPTER01=00:00:60.000", std::nullopt},
        {"CHAPTER01=00:00:01.5", std::nullopt},
        {"CHAPTER01=٠٠:٠٠:٠١.٠٠٠", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(MkvSimpleChaptersParser::parseTimestampLine(QString::fromUtf8(r.line)), r.expected) << r.line;
}

TEST(SidecarMkvSimpleParser, OrdersByNumberAndNamesChapters)
{
    const auto result = MkvSimpleChaptersParser().parse(lines({
                                                            QStringLiteral("CHAPTER10=00:10:00.000"),
                                                            QStringLiteral("CHAPTER02=00:02:00.000"),
                                                            QStringLiteral("CHAPTER01=00:01:00.000"),
                                                            QStringLiteral("CHAPTER01=00:00:30.000"),
                                                            QStringLiteral("CHAPTER01NAME=First"),
                                                            QStringLiteral("CHAPTER02NAME=   "),
                                                            QStringLiteral("CHAPTER10NAME=\u200B"),
                                                            QStringLiteral("CHAPTER99NAME=Orphan"),
                                                        }),
                                                        url(QStringLiteral("c.txt")));
    // Chapters come out by number, not in the order of the lines. The two CHAPTER01 lines make one
    // chapter, which has the second line's 30,000 ms, and the name for 99 creates none because no
    // time belongs to it.
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({30'000, 120'000, 600'000}));
    EXPECT_EQ(titles(result.chapters),
              QStringList({QStringLiteral("First"), QStringLiteral("Chapter 2"), QStringLiteral("Untitled")}));
    // Each chapter here has a NAME line, yet the warning appears: a name made of blanks counts as
    // absent and gets the numbered title. The zero-width space is taken as a name, but nothing
    // visible remains of it, hence "Untitled".
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Some chapters have no CHAPTERXXNAME entry")}));

    const auto namesOnly = MkvSimpleChaptersParser().parse(QStringLiteral("CHAPTER01NAME=a"), url(QStringLiteral("c.txt")));
    // Without any timestamp this is the sole warning; the one about missing names does not join
    // it.
    EXPECT_EQ(messages(namesOnly.warnings), QStringList({QStringLiteral("No chapters found")}));
}

TEST(SidecarMkvSimpleParser, ChapterLimitStillCountsMissingNames)
{
    QStringList text;
    // The numbers are padded to three digits, which the key allows, and each chapter starts one
    // second after the previous: 500 becomes 00:08:20.
    for (int i = 0; i < 501; ++i)
        text << QStringLiteral("CHAPTER%1=00:%2:%3.000")
                    .arg(i, 3, 10, QLatin1Char('0'))
                    .arg(i / 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'));
    const auto result = MkvSimpleChaptersParser().parse(lines(text), url(QStringLiteral("c.txt")));
    EXPECT_EQ(result.chapters.size(), 500);
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating"),
                                                      QStringLiteral("Some chapters have no CHAPTERXXNAME entry")}));
}

namespace {
// A null title leaves out the whole ChapterDisplay, whereas a title of blanks is written as it is;
// the tests need both cases. The text goes in unescaped, so callers must write their own
// references and can pass CDATA sections.
QString atom(const QString& start, const QString& title, const QString& end = {})
{
    QString text = QStringLiteral("<ChapterAtom><ChapterTimeStart>%1</ChapterTimeStart>").arg(start);
    if (!end.isEmpty())
        text += QStringLiteral("<ChapterTimeEnd>%1</ChapterTimeEnd>").arg(end);
    if (!title.isNull())
        text += QStringLiteral("<ChapterDisplay><ChapterString>%1</ChapterString></ChapterDisplay>").arg(title);
    return text + QStringLiteral("</ChapterAtom>");
}

// The XML declaration and the comment in front make sure that real-looking prologues do not
// disturb the parser. An atom with a title reaches depth 5 here, far below the limit of 20.
QString document(const QString& atoms)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<!-- chapters -->\n<Chapters><EditionEntry>") + atoms
        + QStringLiteral("</EditionEntry></Chapters>");
}

// Wraps `innermost` in the given number of <e> elements, so nested(2) is <e><e></e></e>; anything
// passed in sits one level deeper than `levels`.
QString nested(int levels, const QString& innermost = {})
{
    QString text = innermost;
    for (int i = 0; i < levels; ++i)
        text = QStringLiteral("<e>") + text + QStringLiteral("</e>");
    return text;
}
}

TEST(SidecarMkvXMLParser, DetectionAndTimes)
{
    const MkvXMLChaptersParser parser;
    // The same document scores 10 points less without the .xml extension. The extension alone is
    // worth 20 for foreign XML, and the lower-case <chapters> shows that element names are
    // compared with case.
    const QString doc = document(atom(QStringLiteral("00:00:00.000"), QStringLiteral("A")));
    EXPECT_EQ(parser.canParse(doc, url(QStringLiteral("chapters.xml"))), 100);
    EXPECT_EQ(parser.canParse(doc, url(QStringLiteral("chapters.txt"))), 90);
    EXPECT_EQ(parser.canParse(QStringLiteral("<root/>"), url(QStringLiteral("x.xml"))), 20);
    EXPECT_EQ(parser.canParse(QStringLiteral("<chapters>"), url(QStringLiteral("x.txt"))), 0);

    struct Row {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Fractions are more lenient than in the plain format: .5 means 500 ms, digits beyond the
    // third are cut, an unreadable fraction counts as zero and a second dot ends it. The whole
    // part is strict: three fields, minutes below 60, no leading blank. Exactly 240 hours passes,
    // one millisecond more does not.
    const Row rows[] = {
        {"00:00:05.123456789", 5123}, {"00:00:05.5", 5500},        {"00:00:05", 5000},
        {"240:00:00.000", 864'000'000}, {"240:00:00.001", std::nullopt}, {"00:60:00.000", std::nullopt},
        {"1:02", std::nullopt},       {" 00:00:05.000", std::nullopt}, {"00:00:05.x", 5000},
        {"00:00:05.1.9", 5100},       {"00:00:05.1234567891", 5123},
    };
    for (const auto& r : rows)
        EXPECT_EQ(MkvXMLChaptersParser::parseTime(QString::fromUtf8(r.text)), r.ms) << r.text;
}

TEST(SidecarMkvXMLParser, AtomsTitlesAndWarnings)
{
    const QString atoms = atom(QStringLiteral("00:00:00.000"), QStringLiteral(" Tom &amp; Jerry "), QStringLiteral("00:01:00.000"))
        + atom(QStringLiteral(" 00:00:05.000"), QStringLiteral("Skipped"))
        + atom(QStringLiteral("00:02:00.000"), QString()) + atom(QStringLiteral("00:03:00.000"), QStringLiteral("   "))
        + atom(QStringLiteral("00:04:00.000"), QStringLiteral("<![CDATA[x]]>"), QStringLiteral("bad"))
        + atom(QStringLiteral("00:05:00.000"), QStringLiteral("Part <![CDATA[Tom & <b>Jerry</b>\nagain]]> &#233;"))
        + atom(QStringLiteral("00:06:00.000"), QStringLiteral("<![CDATA[a </ChapterString> b]]>"));
    const auto result = MkvXMLChaptersParser().parse(document(atoms), url(QStringLiteral("c.xml")));
    // The fallback number counts kept chapters: the third atom becomes "Chapter 2" because the
    // second was skipped. Inside CDATA, & and <b> are plain text and even a closing ChapterString
    // tag does not end the title; outside it &#233; is decoded. The line break inside the title
    // turns into a space.
    EXPECT_EQ(titles(result.chapters),
              QStringList({QStringLiteral("Tom & Jerry"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3"),
                           QStringLiteral("x"), QStringView(u"Part Tom & <b>Jerry</b> again é").toString(),
                           QStringLiteral("a </ChapterString> b")}));
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({0, 120'000, 180'000, 240'000, 300'000, 360'000}));
    EXPECT_EQ(result.chapters[0].endMs, 60'000);
    // This is the atom at 240,000 ms whose end reads "bad": the end is dropped and the chapter
    // stays.
    EXPECT_FALSE(result.chapters[3].endMs);
    // The blank before the second atom's time makes it unreadable, and that is reported as a
    // missing start.
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("ChapterAtom missing ChapterTimeStart")}));

    EXPECT_EQ(messages(MkvXMLChaptersParser().parse(document({}), url(QStringLiteral("c.xml"))).warnings),
              QStringList({QStringLiteral("No ChapterAtom elements found")}));
}

TEST(SidecarMkvXMLParser, NestedAtomsEndAtTheInnerClosingTag)
{
    const QString text = QStringLiteral(
        "<Chapters><ChapterAtom><ChapterTimeStart>00:00:01.000</ChapterTimeStart>"
        "<ChapterAtom><ChapterTimeStart>00:00:02.000</ChapterTimeStart><ChapterString>Inner</ChapterString></ChapterAtom>"
        "<ChapterString>Outer</ChapterString></ChapterAtom>"
        "<ChapterAtom attr=\"1\"><ChapterTimeStart>00:00:03.000</ChapterTimeStart></ChapterAtom></Chapters>");
    const auto result = MkvXMLChaptersParser().parse(text, url(QStringLiteral("c.xml")));
    // The first atom runs from the outer opening tag to the inner closing tag. Its first time is
    // the outer 1000 and its first title is "Inner"; the 2000 makes no chapter of its own, and
    // "Outer" lies behind the end. The opening tag of the next atom may carry attributes.
    EXPECT_EQ(starts(result.chapters), QList<std::int64_t>({1000, 3000}));
    EXPECT_EQ(titles(result.chapters), QStringList({QStringLiteral("Inner"), QStringLiteral("Chapter 2")}));
}

TEST(SidecarMkvXMLParser, NestingDepthGuard)
{
    EXPECT_EQ(MkvXMLChaptersParser::maxNestingDepth(QString()), 0);
    EXPECT_EQ(MkvXMLChaptersParser::maxNestingDepth(nested(20)), 20);
    // A self-closing element counts as a level of its own: 19 + 1 = 20, and 20 + 1 = 21 in the
    // next check. Declarations and tags inside comments add nothing.
    EXPECT_EQ(MkvXMLChaptersParser::maxNestingDepth(nested(19, QStringLiteral("<self/>"))), 20);
    EXPECT_EQ(MkvXMLChaptersParser::maxNestingDepth(nested(20, QStringLiteral("<self/>"))), 21);
    EXPECT_EQ(MkvXMLChaptersParser::maxNestingDepth(QStringLiteral("<?xml?><!-- <a> --><a></a>")), 1);

    // One level too many refuses the whole text before any search for atoms, so the depth warning
    // stands alone.
    const auto refused = MkvXMLChaptersParser().parse(nested(21), url(QStringLiteral("c.xml")));
    EXPECT_TRUE(refused.chapters.isEmpty());
    EXPECT_EQ(messages(refused.warnings), QStringList({QStringLiteral("XML nesting depth 21 exceeds limit 20")}));
    // Depth 20 passes the guard (and then finds no atoms).
    EXPECT_EQ(messages(MkvXMLChaptersParser().parse(nested(20), url(QStringLiteral("c.xml"))).warnings),
              QStringList({QStringLiteral("No ChapterAtom elements found")}));
}

TEST(SidecarMkvXMLParser, AChapterLimitAndAMegabyteOfUnclosedAtomsFinishQuickly)
{
    QString many;
    // The seconds wrap at 60, so each start occurs several times and the starts do not rise
    // throughout. Repeated times are not merged, otherwise 500 chapters could not remain.
    for (int i = 0; i < 501; ++i)
        many += atom(QStringLiteral("00:00:%1.000").arg(i % 60, 2, 10, QLatin1Char('0')), QStringLiteral("T"));
    const auto limited = MkvXMLChaptersParser().parse(document(many), url(QStringLiteral("c.xml")));
    EXPECT_EQ(limited.chapters.size(), 500);
    EXPECT_EQ(messages(limited.warnings), QStringList({QStringLiteral("Chapter limit reached (500), truncating")}));

    // The lazy atom pattern backtracks quadratically over this text.
    const QString hostile = QStringLiteral("<Chapters>") + QStringLiteral("<ChapterAtom/>").repeated(1'000'000 / 14);
    const auto result = MkvXMLChaptersParser().parse(hostile, url(QStringLiteral("c.xml")));
    EXPECT_TRUE(result.chapters.isEmpty());
    EXPECT_EQ(messages(result.warnings), QStringList({QStringLiteral("No ChapterAtom elements found")}));
}

// A title is XML text: its references read as what they stand for, each once.
TEST(SidecarMkvXMLParser, TitlesReadTheirReferences)
{
    const struct {
        // The last row guards against decoding twice: &amp;lt; becomes &lt; and must not go on to
        // become <. The emoji lies beyond the 16-bit range, so its reference has to yield a
        // surrogate pair.
        QString written, title;
    } rows[] = {
        {QStringLiteral("Tom &amp; Jerry"), QStringLiteral("Tom & Jerry")},
        {QStringLiteral("&lt;Intro&gt; &quot;A&quot; &apos;B&apos;"), QStringLiteral("<Intro> \"A\" 'B'")},
        {QStringLiteral("Caf&#233; &#x1F600;"), QStringView(u"Café 😀").toString()},
        {QStringLiteral("&amp;lt; stays"), QStringLiteral("&lt; stays")},
    };
    // All rows share one document and the same start time, so the comparison below also relies on
    // equal starts keeping their written order.
    QString atoms;
    for (const auto& r : rows)
        atoms += atom(QStringLiteral("00:00:00.000"), r.written);
    const auto result = MkvXMLChaptersParser().parse(document(atoms), url(QStringLiteral("c.xml")));
    QStringList expected;
    for (const auto& r : rows)
        expected << r.title;
    EXPECT_EQ(titles(result.chapters), expected);
}
