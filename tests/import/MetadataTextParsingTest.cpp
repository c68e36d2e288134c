/*
 * Feeds short literal texts to the MetaParsing functions and compares each result with a fixed
 * expectation, so the rows double as the rules for odd input. The tests share no state and can run
 * in any order. In the table-driven ones the input is the failure message, which shows the row
 * that broke.
 */
#include "import/tags/MetaParsing.h"

#include <gtest/gtest.h>

using namespace MetaParsing;

namespace {
QString u(const char16_t* s) { return QStringView(s).toString(); }
}

TEST(MetadataTextParsing, NumericEntities)
{
    struct Case {
        QString in, out;
    };
    // A reference that names no valid character stays as written: 1114112 is 0x110000, one past
    // the last Unicode code point, and 0xD800 is half of a surrogate pair. The hex marker must be
    // a small x, though its digits may have either case. A line feed is spared when control
    // characters are dropped.
    const std::vector<Case> cases = {
        {"plain & text;", "plain & text;"},
        {"&#abc;", "&#abc;"},
        {"caf&#233;", u(u"caf\u00E9")},
        {"&#x41;&#x6a;", "Aj"},
        {"&#X41;", "&#X41;"},
        {"&#xE9;", u(u"\u00E9")},
        {"&#1114112;", "&#1114112;"},
        {"&#xD800;", "&#xD800;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#x1F600;", u(u"\U0001F600")},
        // Control characters from references are dropped, not decoded.
        {"a&#0;b", "ab"},
        {"a&#x1b;[2Jb&#127;", "a[2Jb"},
        {"line&#10;break", "line\nbreak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodingHTMLEntities(c.in), c.out) << c.in.toStdString();
}

TEST(MetadataTextParsing, StrippingHTML)
{
    EXPECT_EQ(strippingHTML("<p>One</p><p>Two<br/>Three</p>"), "One\n\nTwo\nThree");
    // Letter case matters for the break tag: "<BR>" vanishes without a line break, while "</P>"
    // still gives one.
    EXPECT_EQ(strippingHTML("a<BR>b</P>c"), "ab\nc");
    EXPECT_EQ(strippingHTML("Para\n\n\n\n\nNext\tword  here"), "Para\n\nNext word here");
    // One pass: an escaped reference ("&amp;lt;") is the text of that reference.
    EXPECT_EQ(strippingHTML("Tom &amp; Jerry &amp;lt;3 &#233;"), u(u"Tom & Jerry &lt;3 \u00E9"));
    EXPECT_EQ(strippingHTML("  <b>bold</b>&nbsp;text  "), "bold text");
}

TEST(MetadataTextParsing, RemovingNameCredits)
{
    struct Case {
        QString title;
        std::optional<QString> a, b;
        std::optional<QString> expected;
    };
    // A leading name goes when a dash follows it, but stays in "A.B. (x)", where none does. A
    // title that is nothing but the bare name is kept; "(Jane Doe)" leaves nothing and gives no
    // title.
    const std::vector<Case> cases = {
        {"", {}, {}, {}},
        {"   ", "Jane Doe", {}, {}},
        {"The Road by jane doe", "Jane Doe", {}, "The Road"},
        {"By Jane Doe The Road", "Jane Doe", {}, "By Jane Doe The Road"},
        // The plain "by" credit is tried first, so it takes the name from a "narrated by" credit.
        {"The Road narrated by John Roe", "Jane Doe", "John Roe", "The Road narrated"},
        {"Jane Doe - The Road", "Jane Doe", {}, "The Road"},
        {u(u"The Road \u2014 Jane Doe"), "Jane Doe", {}, "The Road"},
        {"The Road (Jane Doe) [John Roe]", "Jane Doe", "John Roe", "The Road"},
        {"(Jane Doe)", "Jane Doe", {}, {}},
        {"Jane Doe", "Jane Doe", {}, "Jane Doe"},
        {"\"Quoted  Title\"", {}, {}, "Quoted Title"},
        {"A.B. (x)", "A.B.", {}, "A.B. (x)"},
        {"Title (A.B.)", "A.B.", {}, "Title"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removingNameCredits(c.title, c.a, c.b), c.expected) << c.title.toStdString();
}

TEST(MetadataTextParsing, PersonNamesAndVolumes)
{
    EXPECT_TRUE(looksLikePersonName("Jane Doe"));
    EXPECT_TRUE(looksLikePersonName(u(u"Лев Толстой")));
    EXPECT_FALSE(looksLikePersonName("Jane"));
    EXPECT_FALSE(looksLikePersonName("Jane Doe 2"));
    EXPECT_FALSE(looksLikePersonName("abc "));
    EXPECT_FALSE(looksLikePersonName("jane doe"));

    using V = VolumeNumber;
    // A labelled number wins over the "1 of 12" count. Without a label the count is used and the
    // label stays empty. A digit run too long for an integer is passed over, so the last row takes
    // 2 from "2 of 5".
    EXPECT_EQ(parseVolumeNumber("The Saga Book 3 (1 of 12)"), (V{"Book", 3}));
    EXPECT_EQ(parseVolumeNumber("3 of 12"), (V{std::nullopt, 3}));
    EXPECT_EQ(parseVolumeNumber("Notebook7"), (V{"book", 7}));
    EXPECT_EQ(parseVolumeNumber(u(u"Книга 2")), (V{u(u"Книга"), 2}));
    EXPECT_EQ(parseVolumeNumber("Vol. 4"), std::nullopt);
    EXPECT_EQ(parseVolumeNumber("no digits"), std::nullopt);
    EXPECT_EQ(parseVolumeNumber("Part 99999999999999999999999 2 of 5"), (V{std::nullopt, 2}));
}

TEST(MetadataTextParsing, FileNameWordsAndYear)
{
    // A leading track number, bracketed or quoted parts and "track 4" are dropped, while digits
    // joined to a word, as in CD2, stay.
    EXPECT_EQ(fileNameWords("01 Chapter (Intro)"), QStringList{});
    EXPECT_EQ(fileNameWords("03_The-Long_Road \"draft\" [v2] CD2 track 4"),
              (QStringList{"The", "Long", "Road", "CD2"}));
    EXPECT_EQ(fileNameWords("Part1 of the Road"), (QStringList{"Part1", "of", "the", "Road"}));
    EXPECT_EQ(firstYear("2019-05-01T10:00:00Z"), "2019");
    // Eight digits in a row hold no year of their own.
    EXPECT_EQ(firstYear("20190501"), std::nullopt);
    EXPECT_EQ(firstYear("c. 1998"), "1998");
    EXPECT_TRUE(nonPersonNameWords().contains(QString::fromUtf8("hörbuch")));
    EXPECT_EQ(nonPersonNameWords().size(), 17);
}
