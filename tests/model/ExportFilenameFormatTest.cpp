/*
 * Checks the file name patterns offered for export: their stored texts, translation keys, English
 * names, menu grouping and fallbacks. One table lists the expected values for each pattern, and
 * the first test walks it in step with allCases(). The other tests look at the ways a stored text
 * is read back, strictly from JSON and leniently from a preference, and at display names that
 * follow the active language. The language is shared state, so the test that switches it has to
 * put it back.
 */
#include "model/ExportFilenameFormat.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <set>

namespace {
using F = ExportFilenameFormat;

// The case, its stored text, its translation key and its English name. They are kept apart because
// the stored text does not have to equal the case name.
struct Pattern {
    F format;
    const char* raw;
    const char* key;
    const char* english;
};

// Rows must stand in the order of allCases(), as the two are compared by index. A new pattern
// needs a row here and a place in the section lists further down.
const Pattern patterns[] = {
    {F::title, "title", "export.filename.format.title", "Book Title"},
    {F::authorTitle, "authorTitle", "export.filename.format.authorTitle", "Author - Book Title"},
    {F::titleAuthor, "titleAuthor", "export.filename.format.titleAuthor", "Book Title - Author"},
    {F::seriesTitle, "seriesTitle", "export.filename.format.seriesTitle", "Series # - Book Title"},
    {F::authorSeriesTitle, "authorSeriesTitle", "export.filename.format.authorSeriesTitle",
     "Author - Series # - Book Title"},
    {F::authorTitleSeries, "authorTitlePart", "export.filename.format.authorTitleSeries",
     "Author - Book Title - Series #"},
    {F::authorTitleSeriesBrackets, "authorTitleSeriesBrackets", "export.filename.format.authorTitleSeriesBrackets",
     "Author - Book Title [Series #]"},
    {F::authorTitleNarratorBraces, "authorTitleNarratorBraces", "export.filename.format.authorTitleNarratorBraces",
     "Author - Book Title {Narrator}"},
    {F::authorTitleNarratorParens, "authorTitleNarratorParens", "export.filename.format.authorTitleNarratorParens",
     "Author - Book Title (Narrator)"},
    {F::authorSeriesTitleNarratorBraces, "authorSeriesTitleNarratorBraces",
     "export.filename.format.authorSeriesTitleNarratorBraces", "Author - Series # - Book Title {Narrator}"},
    {F::authorSeriesTitleNarratorParens, "authorSeriesTitleNarratorParens",
     "export.filename.format.authorSeriesTitleNarratorParens", "Author - Series # - Book Title (Narrator)"},
    {F::authorTitleYear, "authorTitleYear", "export.filename.format.authorTitleYear", "Author - Book Title (Year)"},
    {F::titleYear, "titleYear", "export.filename.format.titleYear", "Book Title (Year)"},
};
} // namespace

TEST(ExportFilenameFormat, EveryPatternHasItsRawTextKeyAndEnglishName)
{
    const auto all = F::allCases();
    // Stops before the loop, which would otherwise index past the shorter of the two lists.
    ASSERT_EQ(all.size(), std::size(patterns));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Pattern& p = patterns[i];
        // Adds the row's stored text to each failure message, since the checks below do not name
        // the pattern themselves.
        SCOPED_TRACE(p.raw);
        EXPECT_EQ(all[i], p.format);
        EXPECT_EQ(F(p.format).rawValue(), QString::fromLatin1(p.raw));
        EXPECT_EQ(F::fromRawValue(QString::fromLatin1(p.raw)), p.format);
        EXPECT_EQ(F(p.format).displayKey(), QString::fromLatin1(p.key));
        EXPECT_EQ(F(p.format).displayName(), QString::fromUtf8(p.english));
        // Encoding gives a plain JSON string, and the next line reads that same string back to the
        // same case.
        EXPECT_EQ(encodeRawValue(F(p.format)), Json(p.raw));
        EXPECT_EQ(decodeRawValue<F>(Json(p.raw)), p.format);
    }
}

TEST(ExportFilenameFormat, SeriesPatternIsStoredAsItsOldName)
{
    // Reading and writing must both keep this text. If it were changed to match the case name,
    // preferences already saved as authorTitlePart would no longer be recognised and would fall
    // back to authorTitle.
    EXPECT_EQ(F::fromRawValue("authorTitlePart"), F::authorTitleSeries);
    EXPECT_EQ(F(F::authorTitleSeries).rawValue(), "authorTitlePart");
    // The case name is no raw text; neither is another letter case.
    for (const char* text : {"authorTitleSeries", "Title", "AUTHORTITLE", "", "authorTitle "})
        EXPECT_FALSE(F::fromRawValue(QString::fromLatin1(text))) << text;
    // An unknown text and a value of the wrong type both throw, whereas fromRawValue() answers an
    // unknown text with an empty result.
    EXPECT_THROW(decodeRawValue<F>(Json("authorTitleSeries")), JsonDecodingError);
    EXPECT_THROW(decodeRawValue<F>(Json(3)), JsonDecodingError);
}

TEST(ExportFilenameFormat, StoredPreferenceFallsBackToAuthorTitle)
{
    // Preferences never throw here: an unset value and an unrecognised text both give authorTitle.
    // The case name authorTitleSeries is such an unrecognised text, so it too ends up as the
    // default.
    EXPECT_EQ(F::fromPreference(QVariant()), F::authorTitle);
    EXPECT_EQ(F::fromPreference(QVariant(QStringLiteral("authorTitleSeries"))), F::authorTitle);
    EXPECT_EQ(F::fromPreference(QVariant(QStringLiteral("Title"))), F::authorTitle);
    EXPECT_EQ(F::fromPreference(QVariant(QStringLiteral("authorTitlePart"))), F::authorTitleSeries);
    EXPECT_EQ(F::fromPreference(QVariant(QStringLiteral("titleYear"))), F::titleYear);
}

TEST(ExportFilenameFormat, SectionsListEveryPatternOnceInMenuOrder)
{
    const auto sections = F::sections();
    // An ASSERT, because the titles are then read by index.
    ASSERT_EQ(sections.size(), 5u);
    EXPECT_EQ(sections[0].title, "Basic");
    EXPECT_EQ(sections[1].title, "With Series");
    EXPECT_EQ(sections[2].title, QString::fromUtf8("With Narrator \u2014 Zedudizokshelf"));
    EXPECT_EQ(sections[3].title, QString::fromUtf8("With Narrator \u2014 Plex / Jellyfin"));
    EXPECT_EQ(sections[4].title, "With Year");

    // The order inside each group is checked as well as its members. Group sizes 3, 4, 2, 2 and 2
    // add up to the 13 patterns.
    const std::vector<std::vector<F>> expected = {
        {F::title, F::authorTitle, F::titleAuthor},
        {F::seriesTitle, F::authorSeriesTitle, F::authorTitleSeries, F::authorTitleSeriesBrackets},
        {F::authorTitleNarratorBraces, F::authorSeriesTitleNarratorBraces},
        {F::authorTitleNarratorParens, F::authorSeriesTitleNarratorParens},
        {F::titleYear, F::authorTitleYear},
    };
    // A multiset keeps repeats, so its size counts entries while the set built from it counts
    // distinct patterns. Both being 13 means that no pattern is listed twice and none is left out.
    std::multiset<int> seen;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        ASSERT_EQ(sections[i].cases.size(), expected[i].size()) << i;
        for (std::size_t k = 0; k < expected[i].size(); ++k) {
            EXPECT_EQ(sections[i].cases[k], expected[i][k]);
            seen.insert(static_cast<int>(sections[i].cases[k]));
        }
    }
    EXPECT_EQ(seen.size(), 13u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 13u);
}

TEST(ExportFilenameFormat, DisplayTextsFollowTheActiveLanguage)
{
    // One object shared by the whole process, so a language set here would carry over into later
    // tests.
    auto& loc = Localization::shared();
    const QString before = loc.language();
    // Translates just two keys, which leaves the others to show the fallback to English. Nothing
    // here removes the table again; it has no effect once another language is active.
    loc.registerTable(QStringLiteral("xx"), {{QStringLiteral("export.filename.format.authorTitleSeries"), QStringLiteral("Autor - Titel - Reihe")},
                                              {QStringLiteral("export.filename.format.section.withYear"), QStringLiteral("Mit Jahr")}});
    loc.setLanguage(QStringLiteral("xx"));
    EXPECT_EQ(F(F::authorTitleSeries).displayName(), "Autor - Titel - Reihe");
    EXPECT_EQ(F(F::title).displayName(), "Book Title"); // no translation: English
    // The sections are requested again after the switch, so their titles must be looked up on each
    // call rather than kept from an earlier one.
    EXPECT_EQ(F::sections().back().title, "Mit Jahr");
    // The checks above are EXPECTs, which carry on after a failure, so this line is still reached
    // when one of them does not hold.
    loc.setLanguage(before);
}
