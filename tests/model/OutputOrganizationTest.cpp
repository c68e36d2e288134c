/*
 * Checks how free text becomes a single folder or file name, and how the organisation choices and
 * their context are stored. Cleaning replaces unsuitable characters with dashes, joins runs of
 * dashes, trims the ends, and finally limits the length. A name with nothing usable left gets a
 * substitute, so the result is not empty.
 */
#include "model/OutputOrganization.h"

#include <gtest/gtest.h>

TEST(OutputOrganization, SanitizedPathComponent)
{
    // Three emoji held together by two zero-width joiners; each joiner is replaced, so the family
    // falls apart into three figures with dashes between them.
    const QString zwjFamily = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // "///" becomes dashes, which are trimmed to nothing, and the result is "Untitled". Full stops
    // are judged after trimming: "-.-" shrinks to one stop and gives "Untitled", while " ... "
    // keeps three and gives "_". A leading stop followed by other text stays.
    const std::pair<QString, QString> cases[] = {
        {"Book: Part 1/2", "Book- Part 1-2"},
        {"--Title--", "Title"},
        {"a---b", "a-b"},
        {"a - b", "a - b"},
        {"///", "Untitled"},
        {"", "Untitled"},
        {"   ", "Untitled"},
        {"a\tb", "a-b"},
        {"Title\n", "Title"},
        {"back\\slash", "back-slash"},
        {QString::fromUtf8("soft\u00ADhyphen"), "soft-hyphen"},
        {QString::fromUtf8("\u2028Line\u2029"), "Line"},
        {QString::fromUtf8("\u3000wide\u00A0"), "wide"},
        {zwjFamily, QString::fromUtf8("\U0001F468-\U0001F469-\U0001F467")},
        {QString::fromUtf8("e\u0301t\u00e9"), QString::fromUtf8("e\u0301t\u00e9")},
        {QString::fromUtf8("a:\u0301b"), QString::fromUtf8("a-\u0301b")}, // the mark stays after the replacement
        // Names made only of full stops are never handed back as they stand.
        {".", "Untitled"},
        {"..", "_"},
        {" ... ", "_"},
        {"-.-", "Untitled"},
        {".hidden", ".hidden"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(OutputOrganization::sanitizedPathComponent(input), expected) << input.toStdString();
}

TEST(OutputOrganization, SanitizedPathComponentCutsAt200Characters)
{
    const QString exact(200, QLatin1Char('a'));
    EXPECT_EQ(OutputOrganization::sanitizedPathComponent(exact), exact);
    EXPECT_EQ(OutputOrganization::sanitizedPathComponent(exact + "b"), exact);

    // The blank is character 200, so the cut falls right behind it.
    QString spaced = QString(199, QLatin1Char('x')) + QLatin1Char(' ') + QString(50, QLatin1Char('y'));
    const QString cut = OutputOrganization::sanitizedPathComponent(spaced);
    EXPECT_EQ(cut.size(), 200);
    EXPECT_TRUE(cut.endsWith(QLatin1Char(' '))); // nothing is trimmed after the cut

    // Counted in user-perceived characters: an accented letter of two code points counts once.
    QString accented;
    // 210 letters of two code units each; keeping 200 of them gives the 400 units expected below.
    for (int i = 0; i < 210; ++i)
        accented += QString::fromUtf8("e\u0301");
    const QString accentedCut = OutputOrganization::sanitizedPathComponent(accented);
    EXPECT_EQ(accentedCut.size(), 400);
    QString emoji;
    // Each emoji is a surrogate pair in UTF-16, so 200 characters are again 400 units and no pair
    // is split.
    for (int i = 0; i < 201; ++i)
        emoji += QString::fromUtf8("\U0001F600");
    EXPECT_EQ(OutputOrganization::sanitizedPathComponent(emoji).size(), 400);
}

TEST(OutputOrganization, RawValuesAndContextCoding)
{
    const auto all = OutputOrganization::allCases();
    // Stops here if the count is wrong, before front() and back() are used.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(OutputOrganization(all.front()).rawValue(), "flat");
    EXPECT_EQ(OutputOrganization(all.back()).id(), "authorSeriesIndexBook");
    EXPECT_EQ(decodeRawValue<OutputOrganization>(Json("authorSeriesIndexBook")), OutputOrganization::authorSeriesIndexBook);
    EXPECT_THROW(decodeRawValue<OutputOrganization>(Json("Flat")), JsonDecodingError);

    // Has a value in every field, so the dump below also fixes the order of the keys.
    const OrganizationContext full{"T", QStringLiteral("A"), QStringLiteral("2001"), QStringLiteral("S"), QStringLiteral("3")};
    EXPECT_EQ(full.toJson().dump(), R"({"title":"T","author":"A","year":"2001","series":"S","seriesIndex":"3"})");
    EXPECT_EQ(OrganizationContext::fromJson(full.toJson()), full);
    // Only the title is required; absent fields are not written, and null reads back as absent.
    const OrganizationContext bare{"T"};
    EXPECT_EQ(bare.toJson().dump(), R"({"title":"T"})");
    EXPECT_EQ(OrganizationContext::fromJson(Json::parse(R"({"title":"T","author":null,"x":1})")), bare);
    EXPECT_THROW(OrganizationContext::fromJson(Json::parse(R"({"author":"A"})")), JsonDecodingError);
    // A number is not converted to text, even in an optional field.
    EXPECT_THROW(OrganizationContext::fromJson(Json::parse(R"({"title":"T","seriesIndex":3})")), JsonDecodingError);
}
