/*
 * Pins the file names that the patterns build from a book's title, author, series, narrator and
 * year, without touching a file. A small builder makes the book, fileName turns it into text, and
 * the static helpers for year, series and joining are then checked alone. Absent and blank fields
 * matter as much as full ones, since separators and brackets must vanish with the part they belong
 * to.
 */
#include "model/BookMetadata.h"
#include "model/ExportFilenameFormat.h"

#include <gtest/gtest.h>

namespace {
BookMetadata namingBook(const QString& title, std::optional<QString> author = std::nullopt)
{
    BookMetadata m;
    m.title = title;
    m.author = author;
    return m;
}
}

TEST(ExportOutputNamingTest, PatternsBuildTheBaseName)
{
    BookMetadata full = namingBook("Night Train", QString("Ann Writer"));
    full.seriesName = "Rails";
    // Padded to two digits, so 2 appears as 02 in the names below.
    full.seriesIndex = 2;
    full.narrator = "Ben Reader";
    // Text around the year is allowed: the first four digits in a row, 2019, are taken.
    full.year = "Published 2019-05-01";

    using F = ExportFilenameFormat;
    const std::pair<F, QString> cases[] = {
        {F::title, "Night Train"},
        {F::authorTitle, "Ann Writer - Night Train"},
        {F::titleAuthor, "Night Train - Ann Writer"},
        {F::seriesTitle, "Rails 02 - Night Train"},
        {F::authorSeriesTitle, "Ann Writer - Rails 02 - Night Train"},
        {F::authorTitleSeries, "Ann Writer - Night Train - Rails 02"},
        {F::authorTitleSeriesBrackets, "Ann Writer - Night Train [Rails 02]"},
        {F::authorTitleNarratorBraces, "Ann Writer - Night Train {Ben Reader}"},
        {F::authorTitleNarratorParens, "Ann Writer - Night Train (Ben Reader)"},
        {F::authorSeriesTitleNarratorBraces, "Ann Writer - Rails 02 - Night Train {Ben Reader}"},
        {F::authorSeriesTitleNarratorParens, "Ann Writer - Rails 02 - Night Train (Ben Reader)"},
        {F::authorTitleYear, "Ann Writer - Night Train (2019)"},
        {F::titleYear, "Night Train (2019)"},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(format.fileName(full), expected) << format.rawValue().toStdString();

    // Without series, narrator or year the additions fall away.
    const BookMetadata plain = namingBook("Night Train", QString("Ann Writer"));
    for (F f : {F::authorSeriesTitle, F::authorTitleSeries, F::authorTitleSeriesBrackets, F::authorTitleNarratorBraces,
                F::authorSeriesTitleNarratorParens, F::authorTitleYear})
        EXPECT_EQ(f.fileName(plain), "Ann Writer - Night Train") << f.rawValue().toStdString();
    EXPECT_EQ(F(F::seriesTitle).fileName(plain), "Night Train");
}

TEST(ExportOutputNamingTest, EmptyPartsAndFallbacks)
{
    using F = ExportFilenameFormat;
    EXPECT_EQ(F(F::authorTitle).fileName(namingBook("")), "Untitled Book");
    EXPECT_EQ(F(F::title).fileName(namingBook("  ")), "Untitled Book");
    BookMetadata yearOnly = namingBook("");
    yearOnly.year = "1965";
    // The fallback stands in for the empty title before the year is added. With an author and no
    // title, as in the next case, the author alone is the name and no fallback is used.
    EXPECT_EQ(F(F::titleYear).fileName(yearOnly), "Untitled Book (1965)");
    EXPECT_EQ(F(F::authorTitle).fileName(namingBook("", QString("Ann Writer"))), "Ann Writer");
    // A blank author counts as missing, so no separator is left in front of the title.
    EXPECT_EQ(F(F::authorTitle).fileName(namingBook("Night Train", QString("   "))), "Night Train");
    BookMetadata numberOnly = namingBook("Night Train");
    numberOnly.seriesIndex = 2;
    EXPECT_EQ(F(F::seriesTitle).fileName(numberOnly), "02 - Night Train");
    // Two spaces inside a title survive the plain patterns only.
    const BookMetadata spaced = namingBook("Night  Train", QString("Ann"));
    EXPECT_EQ(F(F::title).fileName(spaced), "Night  Train");
    EXPECT_EQ(F(F::authorTitle).fileName(spaced), "Ann - Night Train");
}

TEST(ExportOutputNamingTest, YearAndSeriesTexts)
{
    // The first four digits in a row win: "c. 1998-2001" gives 1998 and "12345" gives 1234, while
    // "98" is too short and gives an empty text.
    const std::pair<std::optional<QString>, QString> years[] = {
        {QString("c. 1998-2001"), "1998"}, {QString("98"), ""}, {QString("12345"), "1234"},
        {QString("n/a"), ""}, {std::nullopt, ""}, {QString("  "), ""},
    };
    for (const auto& [year, expected] : years)
        EXPECT_EQ(ExportFilenameFormat::yearText(year), expected);
    EXPECT_EQ(ExportFilenameFormat::seriesText("Rails", 3), "Rails 03");
    EXPECT_EQ(ExportFilenameFormat::seriesText("Rails", 12), "Rails 12");
    // Without a name the number stands alone; without a number no trailing space is left.
    EXPECT_EQ(ExportFilenameFormat::seriesText("", 3), "03");
    EXPECT_EQ(ExportFilenameFormat::seriesText("Rails", std::nullopt), "Rails");
    EXPECT_EQ(ExportFilenameFormat::seriesText("", std::nullopt), "");
    // Parts are trimmed before joining, or the separator would have two spaces on either side.
    EXPECT_EQ(ExportFilenameFormat::joinedParts({"A ", " B"}), "A - B");
}
