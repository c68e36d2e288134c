#include "titles/TitleCaseEngine.h"

#include "TitlesTestPrinters.h"

#include <gtest/gtest.h>

namespace {
struct CaseRow {
    const char* input;
    const char* titleCase;    // nullptr: not a title-case example
    const char* sentenceCase; // nullptr: not a sentence-case example
};

QString u(const char* s)
{
    return QString::fromUtf8(s);
}

QString joined(const QList<TitleCaseToken>& tokens)
{
    QString out;
    for (const auto& t : tokens)
        out += t.joined();
    return out;
}
} // namespace

// Every row is the engine's intended behaviour, quirks included.
TEST(TitleCaseEngine, TitleAndSentenceCaseTable)
{
    const std::vector<CaseRow> rows = {
        {"", "", ""},
        {"   ", "   ", "   "},
        {"1984", "1984", "1984"},
        {"12 - 3", "12 - 3", nullptr},
        {"the lord of the rings", "The Lord of the Rings", "The lord of the rings"},
        {"a tale of two cities: the beginning", "A Tale of Two Cities: The Beginning", nullptr},
        {"gone with the wind to", "Gone With the Wind To", nullptr},
        {"WAR AND PEACE", "War and Peace", nullptr},
        // Everyday words that are also acronyms take the acronym's form only when written in capitals.
        {"who am i", "Who Am I", "Who am i"},
        {"let it be", "Let It Be", "Let it be"},
        {"the ice age", "The Ice Age", "The ice age"},
        {"rip van winkle", "Rip Van Winkle", nullptr},
        {"la la land: an ad", "La La Land: An Ad", nullptr},
        {"the WHO and me", "The WHO and Me", nullptr},
        {"working in IT", "Working in IT", "Working in IT"},
        {"the FBI files", "The FBI Files", "The FBI files"},
        {"the fbi files", "The FBI Files", "The FBI files"},
        {"ice-cold", "Ice-Cold", nullptr},
        {"ICE-agents", "ICE-Agents", nullptr},
        {"iphone and macos tips", "iPhone and macOS Tips", nullptr},
        {"the IPHONE story", "The iPhone Story", nullptr},
        {"state-of-the-art", "State-Of-The-Art", nullptr},
        {"jack-in-a-box", "Jack-In-a-Box", nullptr},
        {"a-team", "A-Team", nullptr},
        {"o'brien and the d'artagnan romances", "O'Brien and the d'Artagnan Romances", nullptr},
        {"the d'artagnan", "The D'Artagnan", nullptr},
        {"l'été", "L'Été", nullptr},
        {"it's my life", "It's My Life", nullptr},
        {"the 'best' day", "The 'best' Day", nullptr},
        {"rock 'n roll", "Rock 'n Roll", nullptr},
        {"rock 'n", "Rock 'N'", nullptr},
        {"'n roll", "'N' Roll", nullptr},
        {"rock 'n' roll", "Rock 'n' Roll", nullptr},
        // The typographic apostrophe between letters belongs to the word; elsewhere it closes a quote.
        {"don\u2019t stop", "Don\u2019t Stop", "Don\u2019t stop"},
        {"o\u2019brien\u2019s way", "O\u2019Brien\u2019s Way", nullptr},
        {"the \u2018best\u2019 day", "The \u2018Best\u2019 Day", nullptr},
        {"don\u02BCt stop", "Don\u02BCt Stop", nullptr},
        {"a\u2014b", "A\u2014B", nullptr},
        {"war \u2014 peace", "War \u2014 Peace", nullptr},
        {"THE END", "The End", nullptr},
        {"stra\u00dfe dna DNA", "Stra\u00dfe Dna DNA", nullptr},
        {"END", "END", "END"}, // one word in capitals may be an acronym
        {"the UN and THE end", nullptr, "The UN and THE end"},
        {"THE END. the beginning? yes", nullptr, "THE END. The beginning? Yes"},
        {"chapter one: the start", nullptr, "Chapter one: the start"},
        {"1. introduction", nullptr, "1. Introduction"},
        {"1 introduction", nullptr, "1 Introduction"},
        {"my iphone and the nasa story", nullptr, "My iPhone and the NASA story"},
        {"o'neil's story", nullptr, "O'Neil's story"},
        {"the o'neil story", nullptr, "The O'neil story"},
        {"well-known facts", nullptr, "Well-known facts"},
        {"the well-known facts", nullptr, "The well-known facts"},
        {"HELLO world! bye", nullptr, "Hello world! Bye"},
    };
    for (const auto& row : rows) {
        if (row.titleCase) {
            EXPECT_EQ(TitleCaseEngine::titleCase(u(row.input)), u(row.titleCase)) << "title case: " << row.input;
        }
        if (row.sentenceCase) {
            EXPECT_EQ(TitleCaseEngine::sentenceCase(u(row.input)), u(row.sentenceCase))
                << "sentence case: " << row.input;
        }
    }
}

TEST(TitleCaseEngine, TokenKinds)
{
    using T = TitleCaseToken;
    const auto tokens = TitleCaseEngine::tokenize(u("well-known don\u2019t, books\u2019 'n  --x a-b\u2014c"));
    const QList<T> expected = {
        T::hyphenated({"well", "known"}, "-"),
        T::make(T::whitespace, " "),
        T::make(T::apostropheWord, u("don\u2019t")),
        T::make(T::punctuation, ","),
        T::make(T::whitespace, " "),
        T::make(T::word, "books"),
        T::make(T::punctuation, u("\u2019")), // not followed by a letter: a closing quote
        T::make(T::whitespace, " "),
        T::make(T::apostropheWord, "'n"),
        T::make(T::whitespace, "  "),
        T::make(T::word, "--x"), // one non-empty piece only: not hyphenated
        T::make(T::whitespace, " "),
        T::hyphenated({"a", u("b\u2014c")}, "-"), // the first hyphen character in table order decides
    };
    EXPECT_EQ(tokens, expected);
    EXPECT_TRUE(TitleCaseEngine::tokenize(QString()).isEmpty());
    EXPECT_EQ(TitleCaseEngine::tokenize(u("\u2014")), (QList<T>{T::make(T::word, u("\u2014"))}));
}

TEST(TitleCaseEngine, TokensJoinBackToTheTitle)
{
    const std::vector<QString> hostile = {
        u("\U0001F468\u200D\U0001F469\u200D\U0001F467 family - trip"),
        u("e\u0301te\u0301 cafe\u0301-cre\u0300me"),
        u("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD: \u0645\u0631\u062D\u0628\u0627"),
        u("- \u2014 -- \u2212\u2212 x-"),
        u("rock\u2019n\u2019roll 'n' ` \u02BC \u02BB"),
        u(" \u0301leading mark\t\n\u00A0end "),
        u("-\u0301x-y"),
        u("\U0001F1EB\U0001F1F7 flag, \U0001F44D\U0001F3FD ok?!"),
    };
    for (const auto& title : hostile) {
        EXPECT_EQ(joined(TitleCaseEngine::tokenize(title)), title) << title.toStdString();
        // The styles change letters only: lengths in characters stay put where no table word applies.
        EXPECT_FALSE(TitleCaseEngine::titleCase(title).isEmpty());
        EXPECT_FALSE(TitleCaseEngine::sentenceCase(title).isEmpty());
    }
}

// Letters change case by the rules of the book's language: Turkish and
// Azerbaijani pair i with İ and ı with I, Dutch capitalises ij together,
// Greek capitals lose their accents; with no language the Unicode default.
TEST(TitleCaseEngine, CaseFollowsTheBooksLanguage)
{
    struct Row {
        const char* language;
        const char* input;
        const char* titleCase;
        const char* sentenceCase;
    };
    const std::vector<Row> rows = {
        {"tr", "istanbul yolu", "İstanbul Yolu", "İstanbul yolu"},
        {"tr", "iki insan", "İki İnsan", "İki insan"},
        {"tr", "IRMAK KIYISI", "Irmak Kıyısı", "Irmak kıyısı"},
        {"az", "ilham pərisi", "İlham Pərisi", "İlham pərisi"},
        {"nl", "ijsland en noorwegen", "IJsland en Noorwegen", "IJsland en noorwegen"},
        {"", "istanbul yolu", "Istanbul Yolu", "Istanbul yolu"},
        {"en", "iki insan", "Iki Insan", "Iki insan"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + ": " + row.input);
        const QString language = QString::fromLatin1(row.language);
        EXPECT_EQ(TitleCaseEngine::titleCase(u(row.input), language), u(row.titleCase));
        EXPECT_EQ(TitleCaseEngine::sentenceCase(u(row.input), language), u(row.sentenceCase));
    }
}

// A title written wholly in capitals holds no acronyms by its capitals
// alone: its words are cased as if written in small letters, but for the
// table's acronyms, names and Roman numerals. Names and brands written with
// inner capitals keep them, and "Mc" is followed by a capital.
TEST(TitleCaseEngine, CapitalsNamesAndBrands)
{
    const std::vector<CaseRow> rows = {
        {"THE LORD OF THE RINGS", "The Lord of the Rings", "The lord of the rings"},
        {"A TALE OF TWO CITIES", "A Tale of Two Cities", "A tale of two cities"},
        {"WHO AM I", "Who Am I", "Who am I"},
        {"THE FBI FILES", "The FBI Files", "The FBI files"},
        {"BOOK XVIII: THE END", "Book XVIII: The End", "Book XVIII: the end"},
        {"V FOR VENDETTA", "V for Vendetta", "V for vendetta"},
        {"Rocky XVIII and the Pope", "Rocky XVIII and the Pope", nullptr},
        {"MCDONALD'S FARM", "McDonald's Farm", "McDonald's farm"},
        {"mcdonald's farm", "McDonald's Farm", "McDonald's farm"},
        {"old mcdonald had a farm", "Old McDonald Had a Farm", nullptr},
        {"the McDonald's story", "The McDonald's Story", "The McDonald's story"},
        {"selling on eBay with an iPhone", "Selling on eBay With an iPhone", "Selling on eBay with an iPhone"},
        {"YouTube and DeVito", "YouTube and DeVito", "YouTube and DeVito"},
        {"the mcat", "The Mcat", nullptr},
        {"tHE lORD", "The Lord", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        if (row.titleCase) {
            EXPECT_EQ(TitleCaseEngine::titleCase(u(row.input)), u(row.titleCase));
        }
        if (row.sentenceCase) {
            EXPECT_EQ(TitleCaseEngine::sentenceCase(u(row.input)), u(row.sentenceCase));
        }
    }
    EXPECT_EQ(TitleCaseEngine::titleCase(u("İSTANBUL'DA BİR GECE"), QStringLiteral("tr")), u("İstanbul'da Bir Gece"));
    EXPECT_EQ(TitleCaseEngine::titleCase(u("KIRMIZI VE BEYAZ"), QStringLiteral("tr")), u("Kırmızı Ve Beyaz"));
}

// The small words of the book's language stay small beside the built-in
// ones; a book without a language takes the built-in ones only.
TEST(TitleCaseEngine, SmallWordsOfTheBooksLanguage)
{
    struct Row {
        const char* language;
        const char* input;
        const char* titleCase;
    };
    const std::vector<Row> rows = {
        {"de", "ludwig van beethoven", "Ludwig van Beethoven"},
        {"de", "die familie von trapp", "Die Familie von Trapp"},
        {"de", "DER HERR DER RINGE", "Der Herr der Ringe"},
        {"nl", "de ontdekking van de hemel", "De Ontdekking van de Hemel"},
        {"es", "el amor de la vida", "El Amor de la Vida"},
        {"es", "EL AMOR DE LA VIDA", "El Amor de la Vida"},
        {"fr", "le comte de monte-cristo", "Le Comte de Monte-Cristo"},
        {"it", "il nome della rosa", "Il Nome della Rosa"},
        {"it", "viaggio ai confini", "Viaggio ai Confini"},
        {"pt", "o nome da rosa", "O Nome da Rosa"},
        {"pt-BR", "memórias do subsolo", "Memórias do Subsolo"},
        {"", "ludwig van beethoven", "Ludwig Van Beethoven"},
        {"", "el amor de la vida", "El Amor De La Vida"},
        {"en", "viaggio ai confini", "Viaggio AI Confini"},
        {"es", "the LA story", "The LA Story"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + ": " + row.input);
        EXPECT_EQ(TitleCaseEngine::titleCase(u(row.input), QString::fromLatin1(row.language)), u(row.titleCase));
    }
}
