#include "import/tags/BookMetadataExtractor.h"
#include "import/tags/CodePageText.h"

#include <gtest/gtest.h>

namespace {
QString u(const char16_t* s) { return QStringView(s).toString(); }

// How a UTF-8 text looks when its bytes are read in a single-byte code page.
QString misread(const QString& text, CodePage page)
{
    return *CodePageText::decode(text.toUtf8(), page);
}
} // namespace

TEST(MetadataTextRepair, EntitiesAndMojibake)
{
    const QString privet = u(u"Привет");
    struct Case {
        const char* name;
        QString in, out;
    };
    const std::vector<Case> cases = {
        {"plain", "Plain text", "Plain text"},
        {"decomposed", u(u"e\u0301"), u(u"\u00E9")},
        {"ampersand", "Tom &amp; Jerry", "Tom & Jerry"},
        {"double escaped", "a &amp;lt; b", "a < b"},
        {"no semicolon", "a &amp b", "a &amp b"},
        {"numeric", "caf&#233;", u(u"caf\u00E9")},
        {"named accents", "&Auml;rger &euro;5 &#39;x&#39;", u(u"\u00C4rger \u20AC5 'x'")},
        {"latin-1 mojibake", misread(u(u"Café"), CodePage::latin1), u(u"Café")},
        {"cp1252 mojibake", misread(u(u"naïve – done"), CodePage::windows1252), u(u"naïve – done")},
        {"cp1251 mojibake", misread(privet, CodePage::windows1251), privet},
        {"genuine cyrillic", privet, privet},
        {"lone marker", u(u"\u00C3"), u(u"\u00C3")},
        // UTF-8 Cyrillic read as Latin-1: its repair scores no lower, so it stays.
        {"latin-1 cyrillic", misread(privet, CodePage::latin1), misread(privet, CodePage::latin1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BookMetadataExtractor::repairTextEncoding(c.in), c.out);
    }
    EXPECT_EQ(BookMetadataExtractor::repairTextEncoding(std::nullopt), std::nullopt);
}

// Correct text is never "repaired": a reading counts only when it proves
// itself, not because it shows fewer letters that mis-decoded text often has.
TEST(MetadataTextRepair, KeepsCorrectLettersOfEveryLanguage)
{
    for (const QString& text : {u(u"PEÑA"), u(u"CARLOS MUÑOZ"), u(u"ESPAÑA"), u(u"Ñuñoa"), u(u"Voilà"),
                                u(u"Là-bas"), u(u"AP Artist Ñu"), u(u"New Author Ñ"),
                                u(u"Ça, c'est à moi")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(BookMetadataExtractor::repairTextEncoding(text), text);
    }
    EXPECT_EQ(BookMetadataExtractor::htmlEntityCount(), 92);
}

TEST(MetadataTextRepair, EntityStepSkipsHugeTexts)
{
    const QString huge = QStringLiteral("&amp;").repeated(14000);  // 70000 characters
    EXPECT_EQ(BookMetadataExtractor::repairTextEncoding(huge), huge);
}

TEST(MetadataTextRepair, ScoresAndCandidates)
{
    EXPECT_EQ(BookMetadataExtractor::mojibakeScore(u(u"CafÃ© ÃÂ")), std::make_pair(3, 0));
    EXPECT_EQ(BookMetadataExtractor::mojibakeScore(u(u"Привет")), std::make_pair(0, 6));
    // A text the Western code pages cannot hold has only the Windows-1251 source.
    EXPECT_TRUE(BookMetadataExtractor::reinterpretations(u(u"Привет"), CodePage::latin1).isEmpty());
    const QStringList c = BookMetadataExtractor::reinterpretations(u(u"CafÃ©"), CodePage::latin1);
    ASSERT_EQ(c.size(), 2);
    EXPECT_EQ(c.front(), u(u"Café"));
}
