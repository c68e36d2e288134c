/*
 * Pins down the small value types the lookup code passes around: sources, marketplaces, field
 * differences, releases and errors. The first test covers the conversions between enum values and
 * their stored or displayed text, which go by exact spelling. The next two cover comparison, where
 * text counts as equal when it is canonically equivalent in Unicode, however its accents are
 * encoded. The last fixes the wording of error descriptions.
 */
#include "lookup/LookupRecords.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(LookupRecords, SourcesAndMarketplacesReadOnlyTheirRawValues)
{
    EXPECT_EQ(MetadataSources::fromRawValue(QStringLiteral("iTunes")), MetadataSource::iTunes);
    // Letter case counts: a raw value is matched exactly or not at all.
    EXPECT_EQ(MetadataSources::fromRawValue(QStringLiteral("itunes")), std::nullopt);
    // Every source must survive the trip to its raw value and back, so a source added to one
    // direction only fails here.
    for (MetadataSource s : MetadataSources::allCases())
        EXPECT_EQ(MetadataSources::fromRawValue(MetadataSources::rawValue(s)), s);
    EXPECT_EQ(MetadataSources::displayName(MetadataSource::iTunes), QStringLiteral("Apple Books"));
    EXPECT_EQ(MetadataSources::searchPlaceholder(MetadataSource::audible),
              QStringLiteral("Title, author, ASIN, or Audible URL..."));

    EXPECT_EQ(AudibleMarketplaces::fromRawValue(QStringLiteral("gb")), std::nullopt);
    EXPECT_EQ(AudibleMarketplaces::fromRawValue(QStringLiteral("uk")), AudibleMarketplace::uk);
    ASSERT_EQ(AudibleMarketplaces::localMarkets().size(), 11);
    EXPECT_EQ(AudibleMarketplaces::localMarkets().first(), AudibleMarketplace::us);
    EXPECT_EQ(AudibleMarketplaces::shortCode(AudibleMarketplace::global), QString());
    EXPECT_EQ(AudibleMarketplaces::shortCode(AudibleMarketplace::jp), QStringLiteral("JP"));
    // The global choice is no region of its own, so it falls back to the United States for the
    // region as well as for the host.
    EXPECT_EQ(AudibleMarketplaces::audnexusRegion(AudibleMarketplace::global), QStringLiteral("us"));
    EXPECT_EQ(AudibleMarketplaces::audnexusRegion(AudibleMarketplace::de), QStringLiteral("de"));
    EXPECT_EQ(AudibleMarketplaces::catalogHost(AudibleMarketplace::global),
              AudibleMarketplaces::catalogHost(AudibleMarketplace::us));
    // Every other store has a host of its own.
    QSet<QString> hosts;
    for (AudibleMarketplace m : AudibleMarketplaces::localMarkets())
        hosts.insert(AudibleMarketplaces::catalogHost(m));
    // The set drops duplicates, so eleven hosts from eleven markets means no two share one. It
    // also shows that global is not among the local markets, as its host equals that of us.
    EXPECT_EQ(hosts.size(), 11);

    EXPECT_EQ(LookupMetadataFields::fromRawValue(QStringLiteral("Author")), std::nullopt);
    EXPECT_EQ(LookupMetadataFields::localizedLabel(LookupMetadataField::description), QStringLiteral("Description"));
}

// Both sides are trimmed before comparing, but two empty values still do not count as unchanged,
// and letter case matters.
TEST(LookupRecords, FieldDiffIsUnchangedOnlyForEqualTrimmedNonEmptyValues)
{
    struct Case {
        const char* current;
        const char* proposed;
        bool unchanged;
    };
    const Case cases[] = {
        {"  Dune \n", "Dune", true},
        {"", "", false},
        {"  ", "Dune", false},
        {"dune", "Dune", false},
        // Canonically equivalent: é precomposed and as e + combining acute.
        {"Caf\xc3\xa9", "Cafe\xcc\x81", true},
    };
    for (const Case& c : cases) {
        // The bytes are read as UTF-8, because the last row spells its accents out byte by byte:
        // one code point on the left, two on the right.
        const LookupFieldDiff diff {LookupMetadataField::title, QString::fromUtf8(c.current), QString::fromUtf8(c.proposed)};
        EXPECT_EQ(diff.isUnchanged(), c.unchanged) << c.current << " / " << c.proposed;
    }
}

TEST(LookupRecords, ReleasesAreEqualOnlyWhenEveryFieldIs)
{
    LookupRelease a;
    a.id = QStringLiteral("B0ABCDEFGH");
    a.title = QStringLiteral("Caf\u00e9");
    LookupRelease b = a;
    b.title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(a, b);
    // Equal values must hash alike or a QHash or QSet would miss them. As equality ignores how the
    // accent is composed, the hash has to ignore it too.
    EXPECT_EQ(qHash(a), qHash(b));

    b.runtimeMinutes = 0; // absent and 0 differ
    EXPECT_NE(a, b);
    // Starting again from a leaves exactly one field different in each check, so each inequality
    // is down to that field.
    b = a;
    b.coverThumbnailURL = QUrl(QStringLiteral("https://example.com/a.jpg"));
    EXPECT_NE(a, b);
    b = a;
    b.source = MetadataSource::tmdb;
    EXPECT_NE(a, b);
}

TEST(LookupRecords, ErrorsDescribeThemselves)
{
    // The status code is part of the text, as the rejected identifier is further down.
    EXPECT_EQ(MetadataProviderError::httpError(503).description(), QStringLiteral("HTTP error 503"));
    EXPECT_EQ(MetadataProviderError::of(MetadataProviderError::Kind::rateLimited).description(), QStringLiteral("Rate limited"));
    EXPECT_EQ(MetadataProviderError::invalidReleaseID(QStringLiteral("x")).description(), QStringLiteral("Invalid release ID: x"));
    EXPECT_EQ(MetadataProviderError::of(MetadataProviderError::Kind::tmdbNotConfigured).description(),
              QStringLiteral("No valid TMDB access key is saved. Enter your own key in Settings, General."));
}
