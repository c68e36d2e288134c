/*
 * Runs tables of raw tag values through the sanitizer and compares the cleaned text, the list of
 * reported modifications and the modified flag. The field kind selects the rules: whether
 * whitespace collapses, whether line breaks stay, how long the value may be and where it is cut.
 * Validation is tested apart from cleaning, because it judges a value as given; callers clean
 * first and validate the result.
 */
#include "import/tags/GraphemeText.h"
#include "import/tags/MetadataSanitizer.h"

#include <gtest/gtest.h>

namespace {

using Kind = MetadataSanitizer::FieldKind;
using M = MetadataSanitizer::Modification::Kind;
using Mod = MetadataSanitizer::Modification;

QString u(const char16_t* s) { return QStringView(s).toString(); }

// modifications is compared in order. wasModified has its own column because the list alone does
// not determine it: a dropped BOM sets the flag but adds no entry.
struct SanitizeCase {
    const char* name;
    QString input;
    Kind kind;
    QString expected;
    QList<Mod> modifications;
    bool wasModified;
};

QString repeat(const QString& s, int n) { return s.repeated(n); }

} // namespace

// Each row pins one step, and the rows with several entries pin the order in which the steps
// report.
TEST(MetadataSanitizer, StepsAndOrderTable)
{
    const QString emoji = u(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Control characters turn into spaces before whitespace is collapsed. Two SOH thus become two
    // spaces and then one in a title, with two entries, while a chapter title keeps both spaces
    // and reports one. NUL is the exception and vanishes without a space. CRLF counts as one
    // break: a title gets a single space and no whitespace entry. In the row with every step, the
    // BEL leaves a space at the front, so trimming has to come after the control step.
    const std::vector<SanitizeCase> cases = {
        {"trim", "  Title  ", Kind::title, "Title", {Mod::of(M::whitespaceTrimmed)}, true},
        {"tab collapsed in title", "x\ty", Kind::title, "x y", {Mod::of(M::whitespaceTrimmed)}, true},
        {"tab stays in chapter title", "x\ty", Kind::chapterTitle, "x\ty", {}, false},
        {"NUL dropped", QString("a") + QChar(0) + "b", Kind::title, "ab", {Mod::of(M::controlCharsRemoved)}, true},
        {"SOH becomes space", u(u"a\u0001b"), Kind::title, "a b", {Mod::of(M::controlCharsRemoved)}, true},
        {"two SOH collapse in title", u(u"a\u0001\u0001b"), Kind::title, "a b",
         {Mod::of(M::controlCharsRemoved), Mod::of(M::whitespaceTrimmed)}, true},
        {"two SOH stay in chapter title", u(u"a\u0001\u0001b"), Kind::chapterTitle, "a  b",
         {Mod::of(M::controlCharsRemoved)}, true},
        {"C1 control becomes space", u(u"a\u0085b"), Kind::genre, "a b", {Mod::of(M::controlCharsRemoved)}, true},
        {"CRLF in title", "one\r\ntwo", Kind::title, "one two", {Mod::of(M::controlCharsRemoved)}, true},
        {"CRLF in comment", "one\r\ntwo", Kind::comment, "one\ntwo", {Mod::of(M::whitespaceTrimmed)}, true},
        {"comment lines keep shape", "a  b\n\n  c", Kind::comment, "a b\n\n c", {Mod::of(M::whitespaceTrimmed)},
         true},
        {"lone CR in description", "a\rb", Kind::description, "a\nb", {Mod::of(M::whitespaceTrimmed)}, true},
        {"no-break space", u(u"a\u00A0b"), Kind::title, "a b", {Mod::of(M::whitespaceTrimmed)}, true},
        {"leading hyphen kept as written", "-rf", Kind::title, "-rf", {}, false},
        {"spaces then hyphen", "  -x", Kind::title, "-x", {Mod::of(M::whitespaceTrimmed)}, true},
        {"BOM dropped silently", u(u"\uFEFFTitle"), Kind::title, "Title", {}, true},
        {"decomposed e composed", u(u"e\u0301"), Kind::title, u(u"\u00E9"), {}, false},
        {"zero-width joiners in emoji stay", emoji, Kind::title, emoji, {}, false},
        {"soft hyphen and word joiner", u(u"ab\u00ADc\u2060d"), Kind::author, "abcd",
         {Mod::of(M::zeroWidthRemoved)}, true},
        {"bidi overrides go, marks stay", u(u"\u202Eabc\u202C\u200F"), Kind::narrator, u(u"abc\u200F"),
         {Mod::of(M::bidiMarksRemoved)}, true},
        {"line separator in chapter title", u(u"a\u2028b"), Kind::chapterTitle, u(u"a\u2028b"),
         {Mod::of(M::newlinesRemoved)}, false},
        {"line separator in title", u(u"a\u2028b"), Kind::title, "a b", {Mod::of(M::whitespaceTrimmed)}, true},
        {"full date as year", "2021-05-04", Kind::year, "2021", {Mod::lengthTruncated(10)}, true},
        {"lone surrogate", QString(QChar(0xD800)) + "x", Kind::title, u(u"\uFFFDx"),
         {Mod::of(M::invalidUTF8Replaced)}, true},
        {"every step at once", u(u"  \u0007-a\u200B\u202Ab  "), Kind::seriesName, "-ab",
         {Mod::of(M::controlCharsRemoved), Mod::of(M::zeroWidthRemoved), Mod::of(M::bidiMarksRemoved),
          Mod::of(M::whitespaceTrimmed)},
         true},
        {"empty", "", Kind::title, "", {}, false},
    };
    const MetadataSanitizer sanitizer;
    for (const auto& c : cases) {
        // Puts the row's name into failure messages, since the checks below are the same for every
        // row.
        SCOPED_TRACE(c.name);
        const auto r = sanitizer.sanitize(c.input, c.kind);
        EXPECT_EQ(r.sanitized, c.expected);
        EXPECT_EQ(r.modifications, c.modifications);
        EXPECT_EQ(r.wasModified, c.wasModified);
    }
}

// Joiners and directional marks are part of how a text is written; only the
// ones that join nothing, and the overrides, embeddings and isolates, go.
TEST(MetadataSanitizer, KeepsJoinersAndDirectionalMarksThatBelong)
{
    const QString family = u(u"Chapter 4 \U0001F3A7\U0001F4DA family \U0001F469\u200D\U0001F469\u200D\U0001F467 end");
    // Holds a zero-width non-joiner (U+200C) between two letters; without it the word would be
    // written differently.
    const QString persian = u(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645");  // می‌خواهم
    const QString arabic = u(u"\u0627\u0644\u0641\u0635\u0644 1\u200F: \u0645\u0642\u062F\u0645\u0629");
    const QString coder = u(u"\U0001F469\U0001F3FD\u200D\U0001F4BB");   // skin tone, then the joiner
    const QString heart = u(u"\u2764\uFE0F\u200D\U0001F525");            // presentation selector, then the joiner
    const QString devanagari = u(u"\u0915\u094D\u200D\u0937");           // virama, joiner, letter
    struct Case {
        const char* name;
        QString input;
        QString expected;
        QList<Mod> modifications;
    };
    // A joiner stays when both neighbours can be joined. The skin tone, the presentation selector
    // and the virama sit directly before it, so the check must accept those as well as plain
    // emoji. It goes at either end of the text, beside a space, and between a letter and an emoji.
    const std::vector<Case> cases = {
        {"family emoji", family, family, {}},
        {"persian non-joiner", persian, persian, {}},
        {"right-to-left mark", arabic, arabic, {}},
        {"left-to-right and Arabic letter marks", u(u"a\u200Eb\u061Cc"), u(u"a\u200Eb\u061Cc"), {}},
        {"emoji with skin tone", coder, coder, {}},
        {"emoji with presentation selector", heart, heart, {}},
        {"joiner after a virama", devanagari, devanagari, {}},
        {"joiners at the ends", u(u"\u200Dab\u200C"), "ab", {Mod::of(M::zeroWidthRemoved)}},
        {"joiner beside a space", u(u"a \u200Db"), "a b", {Mod::of(M::zeroWidthRemoved)}},
        {"joiner between a letter and an emoji", u(u"a\u200D\U0001F467"), u(u"a\U0001F467"),
         {Mod::of(M::zeroWidthRemoved)}},
    };
    const MetadataSanitizer sanitizer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Titles collapse whitespace and chapter titles do not; the same result for both shows
        // that the joiner rule is independent of that.
        for (Kind kind : {Kind::chapterTitle, Kind::title}) {
            const auto r = sanitizer.sanitize(c.input, kind);
            EXPECT_EQ(r.sanitized, c.expected);
            EXPECT_EQ(r.modifications, c.modifications);
        }
    }
}

TEST(MetadataSanitizer, LengthsCountUserPerceivedCharacters)
{
    const MetadataSanitizer sanitizer;

    auto r = sanitizer.sanitize(repeat("x", 300), Kind::title);
    EXPECT_EQ(r.sanitized, repeat("x", 256));
    // The entry records the original length, not the number of characters cut.
    EXPECT_EQ(r.modifications, QList<Mod>{Mod::lengthTruncated(300)});

    // A value that begins with a hyphen fills the limit as written.
    r = sanitizer.sanitize("-" + repeat("x", 299), Kind::title);
    // The hyphen takes one of the 256 places, leaving 255 for the rest.
    EXPECT_EQ(r.sanitized, "-" + repeat("x", 255));
    EXPECT_EQ(r.modifications, QList<Mod>{Mod::lengthTruncated(300)});

    // Letters with combining marks that have no composed form count once each.
    const QString marked = u(u"q\u0323\u0307");
    r = sanitizer.sanitize(marked.repeated(300), Kind::genre);
    EXPECT_EQ(GraphemeText::count(r.sanitized), 256);
    EXPECT_EQ(r.sanitized, marked.repeated(256));
    EXPECT_EQ(r.modifications, QList<Mod>{Mod::lengthTruncated(300)});
    // A list of genres of 255 characters is kept whole.
    const QString genres = repeat("Fiction / ", 25) + "Fantasy";
    // 25 times 10 characters plus 7 for "Fantasy" makes 257, so left(255) stays just under the
    // limit of 256.
    ASSERT_EQ(genres.size(), 257);
    EXPECT_EQ(sanitizer.clean(genres.left(255), Kind::genre), genres.left(255));

    // The original length is counted before any step ran.
    r = sanitizer.sanitize("  " + repeat("y", 10), Kind::seriesIndex);
    // Two spaces and ten letters are 12 characters. Trimming leaves 10 and the limit for this kind
    // leaves 8, yet the entry says 12.
    EXPECT_EQ(r.sanitized, repeat("y", 8));
    EXPECT_EQ(r.modifications, (QList<Mod>{Mod::of(M::whitespaceTrimmed), Mod::lengthTruncated(12)}));

    for (Kind k : {Kind::comment, Kind::description, Kind::summary, Kind::copyright})
        EXPECT_EQ(MetadataSanitizer::maximumLength(k), 2048);
    EXPECT_EQ(MetadataSanitizer::maximumLength(Kind::language), 128);
    EXPECT_EQ(MetadataSanitizer::maximumLength(Kind::chapterTitle), 256);
}

// A list of names too long for its field is cut between two names, never inside one.
TEST(MetadataSanitizer, ListsOfNamesAreCutBetweenNames)
{
    const MetadataSanitizer sanitizer;
    QStringList fifty;
    for (int i = 1; i <= 50; ++i)
        fifty << QStringLiteral("Author%1 Surname").arg(i);
    const QString all = fifty.join(QStringLiteral(", "));
    const auto r = sanitizer.sanitize(all, Kind::author);
    // size() counts UTF-16 units, which here equals the character count because the names are
    // plain ASCII.
    EXPECT_LE(r.sanitized.size(), 256);
    EXPECT_TRUE(r.sanitized.endsWith(QStringLiteral(" Surname"))) << r.sanitized.toStdString();
    const QStringList kept = r.sanitized.split(QStringLiteral(", "));
    // What remains must be an unbroken run from the start of the list, with no name dropped or
    // altered.
    EXPECT_EQ(kept, fifty.mid(0, kept.size()));
    // Guards against a cut that drops far too much. By the lengths, 14 names take 241 characters
    // and a fifteenth would need 259.
    EXPECT_GT(kept.size(), 10);
    EXPECT_EQ(r.modifications, QList<Mod>{Mod::lengthTruncated(all.size())});

    struct Case {
        const char* name;
        QString value;
        Kind kind;
        QString expected;
    };
    const QString names250 = repeat("x", 250);
    // In the first row, 256 falls inside the run of y, four letters in, so the cut moves back to
    // the end of the 250 x and drops the separator as well. In the semicolon row the "; " before
    // the cut survives as written: 5 plus 240 characters fit, and the 30 d do not. The title row
    // has the same shape but ends after four y.
    const Case cases[] = {
        // The limit falls right before a separator: every name before it stays.
        {"limit before a comma", names250 + ", " + repeat("y", 10) + ", z", Kind::author, names250},
        {"ampersand", repeat("n", 200) + " & " + repeat("m", 100), Kind::narrator, repeat("n", 200)},
        {"semicolon and slash", "A B; " + repeat("c", 240) + " / " + repeat("d", 30), Kind::author,
         "A B; " + repeat("c", 240)},
        // One name longer than the field is cut between characters.
        {"one long name", repeat("w", 300), Kind::author, repeat("w", 256)},
        // Other fields are cut at the limit.
        {"a title", names250 + ", " + repeat("y", 10), Kind::title, (names250 + ", " + repeat("y", 10)).left(256)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizer.clean(c.value, c.kind), c.expected) << c.name;
}

TEST(MetadataSanitizer, CopyrightLosesLineBreaksButKeepsLength)
{
    const MetadataSanitizer sanitizer;
    const auto r = sanitizer.sanitize("a\nb" + repeat("c", 1000), Kind::copyright);
    EXPECT_EQ(r.sanitized, "a b" + repeat("c", 1000));
    EXPECT_EQ(r.modifications, QList<Mod>{Mod::of(M::controlCharsRemoved)});
}

TEST(MetadataSanitizer, ValidationRules)
{
    using E = MetadataSanitizer::ValidationError::Kind;
    // An unset error means that the value must pass.
    struct Case {
        QString value;
        Kind kind;
        std::optional<E> error;
    };
    // A year needs four digits, so "+999" fails despite its four characters, and 0999 and 3000 are
    // out of range. A series index may have a sign, a fraction or an exponent, but surrounding
    // spaces fail because nothing is trimmed here. Empty is fine for year, series index and
    // narrator, but not for title or author, where blanks count as empty too.
    const std::vector<Case> cases = {
        {"2021", Kind::year, {}},       {"", Kind::year, {}},           {"21", Kind::year, E::invalidYear},
        {"3000", Kind::year, E::invalidYear}, {"0999", Kind::year, E::invalidYear},
        {"+999", Kind::year, E::invalidYear}, {"1999", Kind::year, {}}, {"20a1", Kind::year, E::invalidYear},
        {"3", Kind::seriesIndex, {}},   {"-2", Kind::seriesIndex, {}},  {"+7", Kind::seriesIndex, {}},
        {"1.5", Kind::seriesIndex, {}}, {"1e3", Kind::seriesIndex, {}}, {"", Kind::seriesIndex, {}},
        {"Book 3", Kind::seriesIndex, E::invalidSeriesIndex}, {" 3", Kind::seriesIndex, E::invalidSeriesIndex},
        {"1/2", Kind::seriesIndex, E::invalidSeriesIndex},   {"3 ", Kind::seriesIndex, E::invalidSeriesIndex},
        {"", Kind::title, E::emptyAfterSanitization},        {" \t", Kind::author, E::emptyAfterSanitization},
        {"", Kind::narrator, {}},       {"x", Kind::title, {}},
    };
    const MetadataSanitizer sanitizer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const auto r = sanitizer.validate(c.value, c.kind);
        EXPECT_EQ(r.isValid, !c.error.has_value());
        if (c.error) {
            // Stops the test before front() is called on an empty list.
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_EQ(r.errors.front().kind, *c.error);
            // For format errors the entry must repeat the rejected value; for empty values its
            // content is left unchecked.
            if (*c.error != E::emptyAfterSanitization) {
                EXPECT_EQ(r.errors.front().value, c.value);
            }
        } else {
            EXPECT_TRUE(r.errors.isEmpty());
        }
    }
    // A sanitised full date is a valid year.
    EXPECT_TRUE(sanitizer.validate(sanitizer.clean("1987-03-01", Kind::year), Kind::year).isValid);
}
