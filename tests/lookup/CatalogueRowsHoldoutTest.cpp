// A second set of recorded answers, read by no other test: every
// catalogue's result rows (and detail records) carry the year, running time,
// language and series wherever the answer holds them.

#include "CatalogueFixtures.h"
#include "LookupTestSupport.h"

#include "lookup/AudibleSearchService.h"
#include "lookup/GoogleBooksSearchService.h"
#include "lookup/MusicBrainzProvider.h"
#include "lookup/SafeImageFetch.h"
#include "lookup/TMDBSearchService.h"
#include "lookup/iTunesSearchService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Prefixes the holdout folder to the name and leaves the reading to catalogueFixture, which throws
// when the file cannot be opened. A missing recording therefore fails the test instead of being
// served as an empty answer.
QByteArray holdout(const char* name)
{
    return catalogueFixture(QStringLiteral("holdout/") + QLatin1String(name));
}

// What one row should carry; nothing where the answer has nothing.
struct HoldoutRow {
    // Four characters such as "2007"; expectRow cuts the row's date down to this before comparing.
    std::optional<QString> year;
    std::optional<int> runtime;
    std::optional<QString> language;
    std::optional<QString> series;
    // Kept as text, because a part need not be a whole number: one Audible row expects "0.5".
    std::optional<QString> part;
};

// Members are built in the order they are declared, and several depend on an earlier one: both
// network managers take the server's address, the key store takes the folder's path, and the
// limiter's clock writes to now. Keep that order when adding or moving a member.
class CatalogueRowsHoldoutTest : public ::testing::Test {
protected:
    CatalogueRowsHoldoutTest() : manager(&server), imageManager(&server)
    {
        SafeImageFetch::configure(&imageManager);
        // The store lies in the temporary folder, so the key goes when the folder is removed. The
        // TMDB case hands this same store to its service.
        keys.save(QStringLiteral("0123456789abcdef0123456789abcdef"));
    }

    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
    QTemporaryDir folder;
    TmdbKeyStore keys {folder.path()};
    std::chrono::nanoseconds now {0};
    // A clock that moves on by 10 s at each reading: the first gives 10 s, the second 20 s. The
    // limiter thus sees at least 10 s between two readings without the test depending on real
    // time.
    MBRateLimiter limiter {[this] { return now += 10s; }};
};

// An empty field in want is a demand too: optionals are compared whole, so a row that carries a
// running time where none is expected fails. The checks are EXPECTs, so one run reports each field
// that differs.
void expectRow(const LookupRelease& row, const HoldoutRow& want)
{
    SCOPED_TRACE(row.id.toStdString());
    // A date starting "2007-" becomes "2007", while a row without a date becomes nullopt and
    // matches only an expectation without a year.
    EXPECT_EQ(row.date ? std::optional<QString>(row.date->left(4)) : std::nullopt, want.year);
    EXPECT_EQ(row.runtimeMinutes, want.runtime);
    EXPECT_EQ(row.language, want.language);
    EXPECT_EQ(row.seriesName, want.series);
    EXPECT_EQ(row.seriesPart, want.part);
}

} // namespace

TEST_F(CatalogueRowsHoldoutTest, RowsCarryYearRunningTimeLanguageAndSeriesWhereTheAnswerHasThem)
{
    using Rows = std::function<QList<LookupRelease>()>;
    const QString english = QStringLiteral("English");
    // The rows are a function rather than a list, so that a case's routes are set and its search
    // run only when the loop reaches it. Routes go to the one server of the fixture, shared by the
    // cases.
    struct Case {
        const char* catalogue;
        Rows rows;
        QList<HoldoutRow> expected;
    };
    const QList<Case> cases {
        {"Audible catalogue",
         [&] {
             // The service is local to the lambda, so awaitTask has to finish the search before
             // the lambda returns. The other cases follow the same pattern.
             server.routeJson(QStringLiteral("api.audible.com"), "/1.0/catalog/products", holdout("audible_products.json"));
             AudibleSearchService s(&manager, AudibleMarketplace::us, &imageManager);
             return awaitTask(s.search(QStringLiteral("sanderson")));
         },
         {{QStringLiteral("2021"), 970, english, {}, {}},
          {QStringLiteral("2013"), 127, english, QStringLiteral("The Reckoners"), QStringLiteral("0.5")}}},
        {"Audnexus record",
         [&] {
             // The route is for one book's record, and the search text below is that same id
             // instead of words from a title; the two must be changed together.
             server.routeJson(QString::fromLatin1(AudibleSearchService::audnexusHost), "/books/B002V0QUOC",
                              holdout("audnexus_book.json"));
             AudibleSearchService s(&manager, AudibleMarketplace::us, &imageManager);
             return awaitTask(s.search(QStringLiteral("B002V0QUOC")));
         },
         {{QStringLiteral("2007"), 1263, english, QStringLiteral("Dune"), QStringLiteral("1")}}},
        {"iTunes search",
         [&] {
             server.routeJson(QString::fromLatin1(LookupEndpoints::iTunesHost), "/search", holdout("itunes_search.json"));
             iTunesSearchService s(&manager, LookupEndpoints::iTunesHost, &imageManager, QStringLiteral("US"));
             return awaitTask(s.search(QStringLiteral("dune")));
         },
         // The store gives a date, and no running time, language or series.
         {{QStringLiteral("2007"), {}, {}, {}, {}}}},
        {"Google Books search",
         [&] {
             server.routeJson(QString::fromLatin1(LookupEndpoints::googleBooksHost), "/books/v1/volumes",
                              holdout("googlebooks_volumes.json"));
             GoogleBooksSearchService s(&manager, LookupEndpoints::googleBooksHost, &imageManager);
             return awaitTask(s.search(QStringLiteral("dune")));
         },
         {{QStringLiteral("2005"), {}, QStringLiteral("English"), {}, {}}, {QStringLiteral("2019"), {}, QStringLiteral("German"), {}, {}}}},
        {"MusicBrainz search",
         [&] {
             server.routeJson(QString::fromLatin1(LookupEndpoints::musicBrainzHost), "/ws/2/release",
                              holdout("musicbrainz_releases.json"));
             MusicBrainzProvider p(MusicBrainzService(&manager, {}, &limiter), CoverArtArchiveService(&imageManager));
             return awaitTask(p.search(QStringLiteral("dune")));
         },
         {{QStringLiteral("2007"), {}, QStringLiteral("English"), {}, {}}}},
        {"TMDB search and details",
         [&] {
             server.routeJson(QString::fromLatin1(LookupEndpoints::tmdbApiHost), "/3/search/multi", holdout("tmdb_multi.json"));
             server.routeJson(QString::fromLatin1(LookupEndpoints::tmdbApiHost), "/3/movie/438631", holdout("tmdb_movie.json"));
             TMDBSearchService s(&manager, keys, {}, &imageManager);
             // The search row comes first and the detail record is appended after it, in the order
             // of the expected list. Only the second expects a running time, 155 minutes. If
             // fetchDetails gives nothing, one row is left against two expected and the size check
             // fails.
             QList<LookupRelease> rows = awaitTask(s.search(QStringLiteral("dune")));
             if (const auto details = awaitTask(s.fetchDetails(QStringLiteral("movie/438631"))))
                 rows.append(*details);
             return rows;
         },
         {{QStringLiteral("2021"), {}, QStringLiteral("English"), {}, {}},
          {QStringLiteral("2021"), 155, QStringLiteral("English"), {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue);
        const QList<LookupRelease> rows = c.rows();
        // An ASSERT, since the loop below reads both lists by the same index. On failure it leaves
        // the whole test, so the catalogues after this one are not tried.
        ASSERT_EQ(rows.size(), c.expected.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            expectRow(rows.at(i), c.expected.at(i));
    }
}
