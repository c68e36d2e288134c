/*
 * Runs the store search against a fixture server and checks both the requests sent and what is
 * made of the answers. The service and the image download use separate network managers on the
 * same server, so one request log shows lookups and pictures in the order they were asked. A test
 * sets its routes first, then runs the returned task through awaitTask or failureOf, and reads the
 * log last. The log grows until clearRequests, so it has to be emptied before a new count, while
 * routes stay in force until they are set again.
 */
#include "LookupTestSupport.h"

#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "lookup/iTunesSearchService.h"

#include <gtest/gtest.h>

namespace {

const QString itunes = QString::fromLatin1(LookupEndpoints::iTunesHost);
// The host named in the artwork addresses of the answers below; a picture route has to be set on
// this host to be found.
const QString artwork = QStringLiteral("is1-ssl.mzstatic.com");

class iTunesSearchServiceTest : public ::testing::Test {
protected:
    // SafeImageFetch is configured through a static call, not through the service, so each test's
    // fresh fixture points it at its own image manager.
    iTunesSearchServiceTest() : manager(&server), imageManager(&server) { SafeImageFetch::configure(&imageManager); }

    iTunesSearchService storeOf(const QString& country)
    {
        // The service is built directly in the caller's variable, so this return needs no copy or
        // move.
        return iTunesSearchService(&manager, LookupEndpoints::iTunesHost, &imageManager, country);
    }

    // Declared before the managers because members are built in this order and destroyed in
    // reverse: the server exists before they take its address and outlives them.
    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
};

// The first hit fills the optional keys and adds an unknown one that must be ignored; its id is
// too large for 32 bits. The second has only the id and the two names, plus a date that is just a
// year.
const QByteArray onePage = R"({"resultCount": 2, "results": [
  {"collectionId": 1234567890123, "artistName": "Ann Author", "collectionName": "First Book",
   "artworkUrl100": "https://is1-ssl.mzstatic.com/a/100x100bb.jpg", "releaseDate": "2019-04-02T07:00:00Z",
   "primaryGenreName": "Fiction", "trackCount": 3, "description": "<b>Good</b>", "unknownKey": [1]},
  {"collectionId": 7, "artistName": "B", "collectionName": "Second", "releaseDate": "2020"}
]})";

} // namespace

TEST_F(iTunesSearchServiceTest, SearchesTheStoreAndMapsHits)
{
    // A route without a query string answers whatever query is sent to that path.
    server.routeJson(itunes, "/search", onePage);
    iTunesSearchService service = storeOf(QStringLiteral("GB"));
    // The second argument is the offset, so 15 here shows up as the offset item. The outer blanks
    // and the curly apostrophe check how the text is tidied before it is sent.
    const QList<LookupRelease> found = awaitTask(service.searchMore(QStringLiteral(" Pride & Prejudice\u2019s "), 15));

    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& request = server.requests().first();
    EXPECT_EQ(request.host, itunes);
    EXPECT_EQ(request.path(), "/search");
    EXPECT_EQ(request.headers.value("user-agent"), lookupUserAgent().toUtf8());
    // The order of the items counts too. The ampersand has to arrive as %26, or it would end the
    // term early, and the curly apostrophe arrives as a plain one, %27.
    const QueryItems expected {{"term", "Pride%20%26%20Prejudice%27s"}, {"entity", "audiobook"}, {"media", "audiobook"},
                               {"limit", "15"}, {"country", "GB"}, {"offset", "15"}};
    EXPECT_EQ(queryItems(request), expected);

    ASSERT_EQ(found.size(), 2);
    const LookupRelease& first = found.at(0);
    EXPECT_EQ(first.id, QStringLiteral("1234567890123"));
    EXPECT_EQ(first.title, QStringLiteral("First Book"));
    EXPECT_EQ(first.artist, QStringLiteral("Ann Author"));
    // The time is cut off: "2019-04-02T07:00:00Z" keeps its first ten characters, while the bare
    // "2020" of the second hit stays whole.
    EXPECT_EQ(first.date, QStringLiteral("2019-04-02"));
    EXPECT_EQ(first.trackCount, 3);
    // Both sizes derive from the one address in the answer: "100x100bb" becomes "250x250bb" for
    // the thumbnail and "1200x1200bb" for the large picture.
    EXPECT_EQ(first.coverThumbnailURL, QUrl(QStringLiteral("https://is1-ssl.mzstatic.com/a/250x250bb.jpg")));
    EXPECT_EQ(first.coverHighResURL, QUrl(QStringLiteral("https://is1-ssl.mzstatic.com/a/1200x1200bb.jpg")));
    EXPECT_EQ(first.genre, QStringLiteral("Fiction"));
    EXPECT_EQ(first.releaseDescription, QStringLiteral("<b>Good</b>"));
    EXPECT_EQ(first.source, MetadataSource::iTunes);
    EXPECT_EQ(first.label, std::nullopt);
    EXPECT_EQ(first.runtimeMinutes, std::nullopt);

    const LookupRelease& second = found.at(1);
    EXPECT_EQ(second.date, QStringLiteral("2020"));
    // A missing count becomes 0, whereas missing artwork leaves the addresses unset.
    EXPECT_EQ(second.trackCount, 0);
    EXPECT_EQ(second.coverThumbnailURL, std::nullopt);
    EXPECT_EQ(second.coverHighResURL, std::nullopt);

    // An artwork address without the size token is used as it is.
    iTunesZedudizok plain;
    plain.artworkUrl100 = QStringLiteral("https://is1-ssl.mzstatic.com/a/cover.jpg");
    // The mapping is static and needs neither a service nor a request, so single addresses can be
    // checked directly.
    const LookupRelease mapped = iTunesSearchService::releaseFromZedudizok(plain);
    EXPECT_EQ(mapped.coverThumbnailURL, QUrl(*plain.artworkUrl100));
    EXPECT_EQ(mapped.coverHighResURL, QUrl(*plain.artworkUrl100));

    // Older answers name the store's image hosts in plain http: asked over
    // https. An http address on another host stays as it is (and is never fetched).
    const QList<QPair<QString, QString>> artworks {
        {"http://a1.mzstatic.com/us/r30/Music/v4/4e/1a/5b/mzi.abc.jpg/100x100bb.jpg",
         "https://a1.mzstatic.com/us/r30/Music/v4/4e/1a/5b/mzi.abc.jpg/250x250bb.jpg"},
        {"http://is4-ssl.mzstatic.com/image/thumb/Music/v4/x/source/100x100bb.jpg",
         "https://is4-ssl.mzstatic.com/image/thumb/Music/v4/x/source/250x250bb.jpg"},
        {"http://images.example.com/a/100x100bb.jpg", "http://images.example.com/a/250x250bb.jpg"},
        {"http://mzstatic.com.example.com/a/100x100bb.jpg", "http://mzstatic.com.example.com/a/250x250bb.jpg"},
    };
    // The last host merely begins with "mzstatic.com" but belongs to example.com, so the match has
    // to be made on the end of the host name. The size is replaced in all four, also where http
    // stays.
    for (const auto& [given, thumbnail] : artworks) {
        iTunesZedudizok hit;
        hit.artworkUrl100 = given;
        EXPECT_EQ(iTunesSearchService::releaseFromZedudizok(hit).coverThumbnailURL, QUrl(thumbnail)) << given.toStdString();
    }
}

TEST_F(iTunesSearchServiceTest, AnEmptyForeignStoreIsAskedOnceMoreInTheUSStore)
{
    // The two routes tell the stores apart: only the full US query for "Dune" gets hits, and any
    // other search falls to the empty page.
    server.routeJson(itunes, "/search", R"({"resultCount": 0, "results": []})");
    server.routeJson(itunes, "/search?term=Dune&entity=audiobook&media=audiobook&limit=15&country=US", onePage);
    iTunesSearchService german = storeOf(QStringLiteral("DE"));
    EXPECT_EQ(awaitTask(german.search(QStringLiteral("Dune"))).size(), 2);
    ASSERT_EQ(server.requests().size(), 2);
    // Items are sent in a fixed order with the country fifth, hence index 4.
    EXPECT_EQ(queryItems(server.requests().at(0)).at(4), (QPair<QByteArray, QByteArray>("country", "DE")));
    EXPECT_EQ(queryItems(server.requests().at(1)).at(4), (QPair<QByteArray, QByteArray>("country", "US")));
    // Offset 0 sends no offset item, in either request.
    EXPECT_EQ(queryItems(server.requests().at(1)).size(), 5);

    // Empty in both stores: the US store is asked once only, and not at all
    // a second time when it is the first.
    server.clearRequests();
    // "Other" does not match the US route for "Dune", so both stores answer empty. The second
    // request must keep the offset of 30, or it would ask for a different page.
    EXPECT_TRUE(awaitTask(german.searchMore(QStringLiteral("Other"), 30)).isEmpty());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(queryItems(server.requests().at(1)).last(), (QPair<QByteArray, QByteArray>("offset", "30")));
    server.clearRequests();
    iTunesSearchService american = storeOf(QStringLiteral("US"));
    EXPECT_TRUE(awaitTask(american.search(QStringLiteral("Other"))).isEmpty());
    EXPECT_EQ(server.requests().size(), 1);

    // Hits in the first store: no second request.
    server.clearRequests();
    // Replaces the empty answer for the path, so the German store now has hits itself.
    server.routeJson(itunes, "/search", onePage);
    EXPECT_EQ(awaitTask(german.search(QStringLiteral("Dune"))).size(), 2);
    EXPECT_EQ(server.requests().size(), 1);

    // A blank query sends nothing.
    server.clearRequests();
    // The blank and the tab trim to nothing, which ends the search before the network is used.
    EXPECT_TRUE(awaitTask(german.search(QStringLiteral(" \t "))).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(iTunesSearchServiceTest, StoreCountryComesFromTheLocale)
{
    EXPECT_EQ(iTunesSearchService::storeCountry(QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("DE"));
    EXPECT_EQ(iTunesSearchService::storeCountry(QLocale(QLocale::English, QLocale::UnitedKingdom)), QStringLiteral("GB"));
    // The C locale names no country, so this is the fallback case.
    EXPECT_EQ(iTunesSearchService::storeCountry(QLocale::c()), QStringLiteral("US"));
}

TEST_F(iTunesSearchServiceTest, FailuresOfTheSearch)
{
    iTunesSearchService service = storeOf(QStringLiteral("US"));
    struct Case {
        const char* name;
        QByteArray body;
    };
    // A missing required key or a wrong type fails the whole page.
    const QList<Case> undecodable {
        {"name missing", R"({"resultCount": 1, "results": [{"collectionId": 1, "artistName": "A"}]})"},
        {"id no number", R"({"resultCount": 1, "results": [{"collectionId": "one", "artistName": "A", "collectionName": "T"}]})"},
        {"no results", R"({"resultCount": 0})"},
        {"not JSON", "<html>"},
    };
    for (const Case& c : undecodable) {
        SCOPED_TRACE(c.name);
        // Setting the route again replaces the answer of the previous case.
        server.routeJson(itunes, "/search", c.body);
        EXPECT_TRUE(failureOf<JsonDecodingError>(service.search(QStringLiteral("x"))).has_value());
    }

    // The body "{}" has no results either and would fail to decode, so getting the HTTP error
    // shows that the status is judged before the body.
    server.routeJson(itunes, "/search", "{}", 404);
    const auto error = failureOf<MetadataProviderError>(service.search(QStringLiteral("x")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, MetadataProviderError::httpError(404));
}

TEST_F(iTunesSearchServiceTest, CoverComesFromTheLookupThroughTheSafeDownload)
{
    iTunesSearchService service = storeOf(QStringLiteral("US"));
    server.routeJson(itunes, "/lookup",
                     R"({"resultCount": 1, "results": [{"collectionId": 42, "artistName": "A", "collectionName": "T",
                         "artworkUrl100": "https://is1-ssl.mzstatic.com/a/100x100bb.jpg"}]})");
    FixtureRoute picture;
    picture.body = pictureBytes();
    // The lookup names the 100x100 picture, but only the 1200x1200 one has a route, so the bytes
    // arrive only if the large address is asked for.
    server.route(artwork, "/a/1200x1200bb.jpg", picture);

    EXPECT_EQ(awaitTask(service.fetchCover(QStringLiteral("42"))), pictureBytes());
    // The lookup comes first in the log and the picture second, as the picture's address is known
    // only from the lookup's answer.
    ASSERT_EQ(server.requests().size(), 2);
    const FixtureRequest& lookup = server.requests().at(0);
    EXPECT_EQ(lookup.path(), "/lookup");
    EXPECT_EQ(queryItems(lookup), (QueryItems {{"id", "42"}, {"entity", "audiobook"}}));
    EXPECT_FALSE(lookup.headers.value("user-agent").startsWith("Tolvane/"));
    EXPECT_EQ(server.requests().at(1).host, artwork);
    EXPECT_FALSE(server.requests().at(1).headers.value("user-agent").startsWith("Tolvane/"));

    // Artwork named in plain http on the store's own host is fetched over https.
    server.routeJson(itunes, "/lookup",
                     R"({"resultCount": 1, "results": [{"collectionId": 42, "artistName": "A", "collectionName": "T",
                         "artworkUrl100": "http://is1-ssl.mzstatic.com/a/100x100bb.jpg"}]})");
    // The picture route set earlier still stands; only the lookup answer has changed.
    EXPECT_EQ(awaitTask(service.fetchCover(QStringLiteral("42"))), pictureBytes());

    // An artwork host that gives no image is named in the failure.
    for (const FailingImageAnswer& row : failingImageAnswers()) {
        SCOPED_TRACE(row.name);
        // The lookup keeps succeeding here, so each failure comes from the picture request alone.
        server.route(artwork, "/a/1200x1200bb.jpg", row.answer);
        EXPECT_EQ(failureOf<ImageFetchFailure>(service.fetchCover(QStringLiteral("42"))),
                  row.failureAt(artwork));
    }
    // Artwork in plain http on another host is refused unasked, naming it.
    server.routeJson(itunes, "/lookup",
                     R"({"resultCount": 1, "results": [{"collectionId": 42, "artistName": "A", "collectionName": "T",
                         "artworkUrl100": "http://images.example.com/a/100x100bb.jpg"}]})");
    server.clearRequests();
    // The mapping leaves http on a foreign host as it is, and the download then refuses it. The
    // single request counted below is the lookup.
    EXPECT_EQ(failureOf<ImageFetchFailure>(service.fetchCover(QStringLiteral("42"))),
              ImageFetchFailure(ImageFetchFailure::Kind::refused, QStringLiteral("images.example.com")));
    EXPECT_EQ(server.requests().size(), 1);

    struct Case {
        const char* name;
        QByteArray body;
        int status;
        // The number of requests expected: 1 means that the lookup was sent and no picture was
        // asked for.
        int requests;
    };
    const QList<Case> none {
        {"no results", R"({"resultCount": 0, "results": []})", 200, 1},
        {"no artwork", R"({"resultCount": 1, "results": [{"collectionId": 42, "artistName": "A", "collectionName": "T"}]})", 200, 1},
        {"404", "{}", 404, 1},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.routeJson(itunes, "/lookup", c.body, c.status);
        // A 404 on the lookup means there is no cover, unlike in the search, where the same status
        // is an error.
        EXPECT_EQ(awaitTask(service.fetchCover(QStringLiteral("42"))), std::nullopt);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
    // The store's own failure is told.
    server.routeJson(itunes, "/lookup", "{}", 500);
    // Status 500 must not look like a missing cover, so it ends the task with an error instead of
    // an empty result.
    EXPECT_EQ(failureOf<MetadataProviderError>(service.fetchCover(QStringLiteral("42"))),
              MetadataProviderError::httpError(500));

    // Identifiers that are not decimal integers send nothing.
    server.clearRequests();
    // An id such as "12&entity=x" would add an item of its own to the query if it were passed on
    // unchecked.
    for (const QString& id : {QStringLiteral("abc"), QStringLiteral("12&entity=x"), QStringLiteral("")})
        EXPECT_EQ(awaitTask(service.fetchCover(id)), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());

    // No tracks and no details, without a request.
    EXPECT_TRUE(awaitTask(service.fetchTracks(QStringLiteral("42"))).isEmpty());
    EXPECT_EQ(awaitTask(service.fetchDetails(QStringLiteral("42"))), std::nullopt);
    // The log was last emptied before the malformed ids, so this also covers the two calls above.
    EXPECT_TRUE(server.requests().isEmpty());
}
