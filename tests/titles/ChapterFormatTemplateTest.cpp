/*
 * Pins down how a chapter title is built from a template, a bookmark, its zero-based index, the
 * chapter count and the book title, and how templates are stored as JSON. Small helpers build
 * one-token templates or fetch a built-in preset, so that a failing expectation points at a single
 * rule. The tests go from plain number formatting to whole rendered titles, then to decoding, and
 * last to equality, hashes and ids. Each test builds its own bookmarks and templates.
 */
#include "titles/ChapterFormatTemplate.h"

#include "model/Bookmark.h"

#include "TitlesTestPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
using Style = NumberingConfig::Style;
using Padding = NumberingConfig::Padding;

Bookmark chapter(const QString& title)
{
    Bookmark b;
    b.title = title;
    return b;
}

// An unknown id marks the running test as failed, but ADD_FAILURE does not stop it, so the caller
// goes on with an empty template.
ChapterFormatTemplate presetTemplate(const char* id)
{
    for (const auto& preset : FormatPreset::builtIn())
        if (preset.id == QLatin1String(id))
            return preset.formatTemplate;
    ADD_FAILURE() << "no preset " << id;
    return {};
}

// The outer braces are the template and the inner ones its token list. With a single token, render
// shows the number and no other text.
ChapterFormatTemplate numberOnly(NumberingConfig config)
{
    return {{FormatToken::makeVariable(FormatVariable::chapterNumber(config))}};
}

ChapterFormatTemplate countOnly(NumberingConfig config)
{
    return {{FormatToken::makeVariable(FormatVariable::chapterCount(config))}};
}

Json parsed(const char* text)
{
    return Json::parse(text);
}
} // namespace

TEST(ChapterFormatTemplate, PresetsRenderTheFirstOfTwelve)
{
    const Bookmark intro = chapter("Intro");
    QStringList ids;
    QStringList rendered;
    // Ids and texts are gathered first and compared as whole lists, so a preset that is added,
    // dropped or moved fails here too. Index 0 comes out as chapter 1, and the custom preset
    // renders to an empty string.
    for (const auto& preset : FormatPreset::builtIn()) {
        ids << preset.id;
        rendered << preset.formatTemplate.render(intro, 0, 12, "My Book");
    }
    EXPECT_EQ(ids, (QStringList{"standard", "numbered_only", "with_total", "full_format", "custom"}));
    EXPECT_EQ(rendered, (QStringList{"1: Intro", "1", "1 of 12", "My Book - 1: Intro", ""}));
    EXPECT_EQ(FormatPreset::builtIn().at(0).name, QStringLiteral("Standard"));
    EXPECT_EQ(FormatPreset::builtIn().at(3).name, QStringLiteral("Full Format"));
}

TEST(ChapterFormatTemplate, NumberFormatting)
{
    struct Row {
        qint64 n;
        const char* none;
        const char* two;
        const char* three;
        const char* letter;
    };
    // The padding width counts the minus sign, and zeros go after it: -5 is already two wide and
    // becomes "-05" at three. Letters cover 1 to 26 only, so 0, -5 and 27 fall back to decimal
    // digits. 3000000000 does not fit in 32 bits and shows that the number stays 64-bit.
    const std::vector<Row> rows = {
        {1, "1", "01", "001", "A"},        {9, "9", "09", "009", "I"},          {26, "26", "26", "026", "Z"},
        {27, "27", "27", "027", "27"},     {0, "0", "00", "000", "0"},          {-5, "-5", "-5", "-05", "-5"},
        {1000, "1000", "1000", "1000", "1000"}, {3000000000LL, "3000000000", "3000000000", "3000000000", "3000000000"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ((NumberingConfig{Style::decimal, Padding::none, 1}.format(row.n)), QString(row.none)) << row.n;
        EXPECT_EQ((NumberingConfig{Style::decimal, Padding::two, 1}.format(row.n)), QString(row.two)) << row.n;
        EXPECT_EQ((NumberingConfig{Style::decimal, Padding::three, 1}.format(row.n)), QString(row.three)) << row.n;
        // Letter style ignores the padding it is given: both "A" and the decimal fallback "27"
        // come out without zeros.
        EXPECT_EQ((NumberingConfig{Style::letter, Padding::three, 1}.format(row.n)), QString(row.letter)) << row.n;
    }
}

TEST(ChapterFormatTemplate, RenderEdgeCases)
{
    const Bookmark intro = chapter("Intro");
    const auto letters = numberOnly({Style::letter, Padding::three, 1});
    // The number is the start plus the index: 1 + 25 = 26 gives "Z", while 1 + 26 = 27 has no
    // letter.
    EXPECT_EQ(letters.render(intro, 0, 30, ""), "A");
    EXPECT_EQ(letters.render(intro, 25, 30, ""), "Z");
    EXPECT_EQ(letters.render(intro, 26, 30, ""), "27");
    EXPECT_EQ(numberOnly({Style::letter, Padding::none, 0}).render(intro, 0, 3, ""), "0");

    const ChapterFormatTemplate fromMinusFive{
        {FormatToken::makeText("No. "),
         FormatToken::makeVariable(FormatVariable::chapterNumber({Style::decimal, Padding::three, -5}))}};
    // A negative start counts upwards: -5 + 0 is "-05", then -5 + 1 = -4 is "-04".
    EXPECT_EQ(fromMinusFive.render(intro, 0, 3, ""), "No. -05");
    EXPECT_EQ(fromMinusFive.render(intro, 1, 3, ""), "No. -04");
    // A whole title that begins with "-" is kept as written.
    EXPECT_EQ(numberOnly({Style::decimal, Padding::three, -5}).render(intro, 0, 3, ""), "-05");
    EXPECT_EQ(numberOnly({Style::decimal, Padding::two, 3000000000LL}).render(intro, 0, 3, ""), "3000000000");
    // The largest qint64 plus index 1 does not fit, and signed overflow is undefined in C++, so
    // this sum cannot be a plain addition. The text expected in this case is "999".
    EXPECT_EQ(numberOnly({Style::decimal, Padding::none, std::numeric_limits<qint64>::max()}).render(intro, 1, 3, ""),
              "999");

    // The chapter count ignores the start number.
    EXPECT_EQ(countOnly({Style::decimal, Padding::none, 10}).render(intro, 0, 12, ""), "12");
    // The count follows the same letter rule as the number: 12 is the twelfth letter, and 27 is
    // past "Z" and stays decimal.
    EXPECT_EQ(countOnly({Style::letter, Padding::none, 10}).render(intro, 0, 12, ""), "L");
    EXPECT_EQ(countOnly({Style::letter, Padding::none, 10}).render(intro, 0, 27, ""), "27");

    // A template without tokens, or with one empty text, gives an empty string and does not fall
    // back to the chapter or book title.
    EXPECT_EQ(ChapterFormatTemplate{}.render(intro, 0, 1, "Book"), "");
    EXPECT_EQ((ChapterFormatTemplate{{FormatToken::makeText("")}}).render(intro, 0, 1, "Book"), "");
}

TEST(ChapterFormatTemplate, NamesOverridesAndCleaning)
{
    const auto standard = presetTemplate("standard");
    const auto full = presetTemplate("full_format");
    const Bookmark intro = chapter("Intro");
    const Bookmark other = chapter("Other");

    // Overrides are looked up by bookmark id. An empty one still replaces the title, leaving "1:
    // ", whose last space is trimmed. An entry for another id has no effect, which relies on the
    // two bookmarks having different ids.
    EXPECT_EQ(standard.render(intro, 0, 12, "", {{intro.id, ""}}), "1:");
    EXPECT_EQ(standard.render(intro, 0, 12, "", {{intro.id, "Renamed"}}), "1: Renamed");
    EXPECT_EQ(standard.render(intro, 0, 12, "", {{other.id, "Renamed"}}), "1: Intro");
    EXPECT_EQ(standard.render(chapter("-Intro"), 0, 12, ""), "1: -Intro");
    // Without a book title the separator " - " stays and loses only its leading space. Runs of
    // spaces shrink to one inside the book title but are kept inside the chapter name.
    EXPECT_EQ(full.render(intro, 0, 12, ""), "- 1: Intro");
    EXPECT_EQ(full.render(chapter("A   B"), 0, 12, "My    Book"), "My Book - 1: A   B");

    // The line break in the text becomes a space, the zero-width space in the name is dropped, and
    // the outer spaces are trimmed. Inner runs survive: two spaces after "one", two within the
    // name and three before "x".
    const ChapterFormatTemplate spaced{{FormatToken::makeText("  Part\none  "),
                                        FormatToken::makeVariable(FormatVariable::chapterName()),
                                        FormatToken::makeText("   x ")}};
    EXPECT_EQ(spaced.render(chapter("\u200BIn  tro"), 0, 1, ""), "Part one  In  tro   x");

    // Cut to 256 characters, a title beginning with "-" as any other.
    const QString longName = QString(300, QLatin1Char('x'));
    const ChapterFormatTemplate nameOnly{{FormatToken::makeVariable(FormatVariable::chapterName())}};
    EXPECT_EQ(nameOnly.render(chapter(longName), 0, 1, ""), QString(256, QLatin1Char('x')));
    // The dash takes one of the 256 places, so 255 letters follow it.
    const QString dashed = nameOnly.render(chapter(QLatin1Char('-') + longName), 0, 1, "");
    EXPECT_EQ(dashed, QLatin1Char('-') + QString(255, QLatin1Char('x')));
}

TEST(ChapterFormatTemplate, StoredForm)
{
    const auto standard = presetTemplate("standard");
    // A choice is stored as an object whose key names the case. An unnamed payload sits under
    // "_0", and a case without one, such as chapterName, holds an empty object. Renaming a key
    // would make templates stored in this form unreadable.
    const Json example = parsed(
        R"({"tokens":[{"variable":{"_0":{"chapterNumber":{"config":{"style":"decimal","padding":"none","startNumber":1}}}}},{"text":{"_0":": "}},{"variable":{"_0":{"chapterName":{}}}}]})");
    EXPECT_EQ(ChapterFormatTemplate::fromJson(example), standard);
    EXPECT_EQ(standard.toJson(), example); // ordered keys happen to match; equality of JSON objects ignores order anyway
    EXPECT_EQ(ChapterFormatTemplate::fromJson(standard.toJson()), standard);

    const auto full = presetTemplate("full_format");
    // Goes through serialized text as well, so writing and parsing are covered and not just the
    // Json value in memory.
    const auto roundTrip = ChapterFormatTemplate::fromJson(Json::parse(JsonCoding::serialize(full.toJson()).toStdString()));
    EXPECT_EQ(roundTrip, full);

    // Unknown keys do not count towards the one expected key: "extra" beside chapterName decodes,
    // while bookTitle beside chapterName is refused below.
    EXPECT_EQ(FormatVariable::fromJson(parsed(R"({"chapterName":{},"extra":1})")), FormatVariable::chapterName());
    EXPECT_EQ(FormatToken::fromJson(parsed(R"({"text":{"_0":""}})")), FormatToken::makeText(""));
    const NumberingConfig letter{Style::letter, Padding::two, -3};
    EXPECT_EQ(FormatVariable::fromPasteboardData(FormatVariable::chapterCount(letter).pasteboardData()),
              FormatVariable::chapterCount(letter));

    struct Failure {
        const char* name;
        std::function<void()> decode;
        const char* message; // nullptr: any message
    };
    // Both no known key and two known keys give this same message, for variables and tokens alike.
    const char* keys = "Invalid number of keys found, expected one.";
    const std::vector<Failure> failures = {
        {"empty variable", [] { FormatVariable::fromJson(Json::parse("{}")); }, keys},
        {"two variables", [] { FormatVariable::fromJson(Json::parse(R"({"chapterName":{},"bookTitle":{}})")); }, keys},
        {"two token kinds", [] { FormatToken::fromJson(Json::parse(R"({"text":{"_0":"a"},"variable":{"_0":{"bookTitle":{}}}})")); }, keys},
        {"bad style",
         [] { NumberingConfig::fromJson(Json::parse(R"({"style":"roman","padding":"none","startNumber":1})")); }, nullptr},
        {"missing startNumber", [] { NumberingConfig::fromJson(Json::parse(R"({"style":"decimal","padding":"none"})")); }, nullptr},
        {"variable payload not an object", [] { FormatVariable::fromJson(Json::parse(R"({"chapterName":1})")); }, nullptr},
        {"missing tokens", [] { ChapterFormatTemplate::fromJson(Json::parse("{}")); }, nullptr},
        {"text not a string", [] { FormatToken::fromJson(Json::parse(R"({"text":{"_0":5}})")); }, nullptr},
        {"chapter number without config", [] { FormatVariable::fromJson(Json::parse(R"({"chapterNumber":{}})")); }, nullptr},
    };
    for (const auto& f : failures) {
        try {
            // Getting past decode means the bad input was accepted. An exception of another type
            // is not caught here and fails the test, so callers can rely on JsonDecodingError for
            // these inputs.
            f.decode();
            ADD_FAILURE() << f.name << " decoded";
        } catch (const JsonDecodingError& e) {
            if (f.message) {
                EXPECT_EQ(std::string(e.what()), f.message) << f.name;
            }
        }
    }
}

TEST(ChapterFormatTemplate, EqualityHashingAndIdentifiers)
{
    // The same word spelled with U+00E9 and with "e" plus U+0301. Equality treats the two as one
    // text, so the hashes must agree too, or a hash container would hold both.
    const auto composed = FormatToken::makeText(QString::fromUtf8("caf\u00e9"));
    const auto decomposed = FormatToken::makeText(QString::fromUtf8("cafe\u0301"));
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    // A text token gets a new id on each call: its text between "text_" and "_", then 36 more
    // characters. Fetch it once and keep it if it has to stay the same.
    EXPECT_NE(composed.id(), composed.id());
    EXPECT_TRUE(composed.id().startsWith(QString::fromUtf8("text_caf\u00e9_")));
    EXPECT_EQ(composed.id().size(), QString::fromUtf8("text_caf\u00e9_").size() + 36);

    const auto n1 = FormatToken::makeVariable(FormatVariable::chapterNumber({Style::decimal, Padding::none, 1}));
    const auto n2 = FormatToken::makeVariable(FormatVariable::chapterNumber({Style::decimal, Padding::two, 1}));
    EXPECT_EQ(n1.id(), "var_chapterNumber");
    // The id of a variable leaves out its config, so two tokens can share an id and still be
    // unequal. Ids cannot replace a comparison.
    EXPECT_EQ(n1.id(), n2.id());
    EXPECT_NE(n1, n2);
    EXPECT_NE(FormatVariable::chapterNumber(), FormatVariable::chapterCount());
    EXPECT_NE(qHash(FormatVariable::chapterNumber()), qHash(FormatVariable::chapterCount()));
    // The kind of token is part of equality, even when the text spells the name of a variable.
    EXPECT_NE(FormatToken::makeText("chapterName"), FormatToken::makeVariable(FormatVariable::chapterName()));

    const NumberingConfig a{Style::letter, Padding::three, 4};
    EXPECT_EQ(a.hashValue(), (NumberingConfig{Style::letter, Padding::three, 4}).hashValue());
    EXPECT_EQ(qHash(presetTemplate("standard")), qHash(presetTemplate("standard")));

    QStringList labels;
    for (auto p : NumberingConfig::allPaddings())
        labels << NumberingConfig::localizedLabel(p);
    EXPECT_EQ(labels, (QStringList{"1", "01", "001"}));
    // These names are localized, so the expectations hold only while the language is English.
    EXPECT_EQ(FormatVariable::bookTitle().localizedName(), "Title");
    EXPECT_EQ(FormatVariable::chapterNumber().localizedName(), "Chapter #");
}
