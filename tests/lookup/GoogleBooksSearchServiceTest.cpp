/*
 * Drives the Google Books lookup against a local fixture server, from the typed query to the
 * mapped releases and the downloaded cover. The service gets two network managers, one for
 * catalogue records and one for images, and both lead to the same server, so its request list
 * shows the two kinds in the order they were sent. Tests set a route, await the service's task and
 * then read that list. Routes and requests outlast a single step, so a test clears the requests
 * before counting and sets a path again to change its answer.
 */
#include "LookupTestSupport.h"

#include "lookup/GoogleBooksSearchService.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"

#include <gtest/gtest.h>

namespace {

const QString books = QString::fromLatin1(LookupEndpoints::googleBooksHost);
const QString covers = QStringLiteral("books.google.com");

// Gives each test a fresh server and service, so routes and requests do not carry over from one
// test to the next.
class GoogleBooksSearchServiceTest : public ::testing::Test {
protected:
    GoogleBooksSearchServiceTest()
        : manager(&server)
        , imageManager(&server)
        , service(&manager, LookupEndpoints::googleBooksHost, &imageManager)
    {
        // Only the image manager is set up for the restricted download; the catalogue manager is
        // left as constructed.
        SafeImageFetch::configure(&imageManager);
    }

    // The order of these members matters. The managers take the server's address and the service
    // takes the managers', so the server must be built first and, as destruction runs backwards,
    // go last.
    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
    GoogleBooksSearchService service;
};

} // namespace

TEST_F(GoogleBooksSearchServiceTest, SearchesVolumesAndMapsThem)
{
    // Two of the four volumes are meant to be dropped. totalItems says 9 although four items
    // follow, so the result has to come from the items themselves.
    server.routeJson(books, "/books/v1/volumes", R"({"totalItems": 9, "items": [
      {"id": "noInfo0001"},
      {"id": "vol0000001", "volumeInfo": {"title": "First", "authors": ["Ann", "Bob"], "publisher": "Pub",
        "publishedDate": "2004-05", "description": "About", "language": "en", "categories": ["Fiction", "Drama"],
        "imageLinks": {"smallThumbnail": "http://books.google.com/s", "thumbnail": "http://books.google.com/t?id=1&zoom=1"}}},
      {"id": "noTitle001", "volumeInfo": {"authors": ["X"]}},
      {"id": "vol0000002", "volumeInfo": {"title": "", "categories": []}}
    ]})");
    // The typed text holds curly quotes, an en dash, a plus, an ampersand and a trailing space,
    // each of which has to be replaced, escaped or cut before it is sent.
    const QList<LookupRelease> found = awaitTask(service.search(QStringLiteral("\u201CDune\u201D \u2013 C++ & more ")));

    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& request = server.requests().first();
    EXPECT_EQ(request.path(), "/books/v1/volumes");
    EXPECT_EQ(request.headers.value("user-agent"), lookupUserAgent().toUtf8());
    // The values are compared still percent-encoded. A bare "+" is commonly read as a space in a
    // query and a bare "&" would begin a new parameter, so "C++ &" must arrive as "C%2B%2B%20%26".
    // The order of the parameters is compared as well.
    const QueryItems expected {{"q", "%22Dune%22%20-%20C%2B%2B%20%26%20more"}, {"maxResults", "15"}, {"printType", "books"}};
    EXPECT_EQ(queryItems(request), expected);

    // Volumes without volumeInfo or title are skipped; an empty title stays.
    ASSERT_EQ(found.size(), 2);
    const LookupRelease& first = found.at(0);
    EXPECT_EQ(first.id, QStringLiteral("vol0000001"));
    EXPECT_EQ(first.artist, QStringLiteral("Ann, Bob"));
    EXPECT_EQ(first.date, QStringLiteral("2004-05"));
    EXPECT_EQ(first.label, QStringLiteral("Pub"));
    EXPECT_EQ(first.genre, QStringLiteral("Fiction"));
    EXPECT_EQ(first.language, QStringLiteral("English")); // the code named
    EXPECT_EQ(first.releaseDescription, QStringLiteral("About"));
    // The thumbnail wins over smallThumbnail, and its http link is raised to https with the query
    // left as it was.
    EXPECT_EQ(first.coverThumbnailURL, QUrl(QStringLiteral("https://books.google.com/t?id=1&zoom=1")));
    // Search leaves the large cover unset; fetchCover finds it later from the volume's own record.
    EXPECT_EQ(first.coverHighResURL, std::nullopt);
    EXPECT_EQ(first.source, MetadataSource::googleBooks);

    const LookupRelease& second = found.at(1);
    EXPECT_EQ(second.title, QString());
    EXPECT_EQ(second.artist, QString());
    // An empty category list gives no genre at all, not an empty string.
    EXPECT_EQ(second.genre, std::nullopt);
    EXPECT_EQ(second.coverThumbnailURL, std::nullopt);
}

TEST_F(GoogleBooksSearchServiceTest, PagingEmptyAnswersAndFailures)
{
    // An answer without an items array counts as no results and is not a decoding failure.
    server.routeJson(books, "/books/v1/volumes", R"({"totalItems": 0})");
    EXPECT_TRUE(awaitTask(service.searchMore(QStringLiteral("x"), 0)).isEmpty());
    EXPECT_TRUE(awaitTask(service.searchMore(QStringLiteral("x"), 15)).isEmpty());
    ASSERT_EQ(server.requests().size(), 2);
    // Offset 0 sends just the three usual parameters. Offset 15 adds startIndex as a fourth, at
    // the end.
    EXPECT_EQ(queryItems(server.requests().at(0)).size(), 3);
    EXPECT_EQ(queryItems(server.requests().at(1)).last(), (QPair<QByteArray, QByteArray>("startIndex", "15")));

    server.clearRequests();
    // A query of spaces is empty once trimmed, so it is answered without asking the server.
    EXPECT_TRUE(awaitTask(service.search(QStringLiteral("  "))).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());

    // A missing id fails the whole search, even in valid JSON, whereas a missing title merely
    // skips the volume.
    for (const QByteArray& body : {QByteArray(R"({"items": [{"volumeInfo": {"title": "No id"}}]})"),
                                   QByteArray("not json")}) {
        server.routeJson(books, "/books/v1/volumes", body);
        EXPECT_TRUE(failureOf<JsonDecodingError>(service.search(QStringLiteral("x"))).has_value()) << body.constData();
    }

    server.routeJson(books, "/books/v1/volumes", "{}", 404);
    // For a search a 404 is a failure. fetchCover below treats the same status as having no cover.
    EXPECT_EQ(failureOf<MetadataProviderError>(service.search(QStringLiteral("x"))), MetadataProviderError::httpError(404));
}

TEST_F(GoogleBooksSearchServiceTest, CoverIsTheLargestImageThroughTheSafeDownload)
{
    // Ten characters that include an underscore and a hyphen, so the form check must accept both
    // for anything below to be requested.
    const QString id = QStringLiteral("Ab_-345678");
    FixtureRoute large;
    // Two colours give two different byte strings, so the comparison tells which size was
    // downloaded.
    large.body = pictureBytes(Qt::red);
    FixtureRoute extraLarge;
    extraLarge.body = pictureBytes(Qt::blue);
    server.route(covers, "/large", large);
    server.route(covers, "/xl", extraLarge);

    // extraLarge stands after large and has a plain http link, yet it must be chosen and its
    // picture must arrive.
    server.routeJson(books, "/books/v1/volumes/" + id.toUtf8(), R"({"id": "Ab_-345678", "volumeInfo": {"imageLinks":
        {"large": "https://books.google.com/large", "extraLarge": "http://books.google.com/xl", "thumbnail": "https://books.google.com/t"}}})");
    EXPECT_EQ(awaitTask(service.fetchCover(id)), pictureBytes(Qt::blue));
    // One request is for the volume record and one for the picture.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).headers.value("user-agent"), lookupUserAgent().toUtf8());
    EXPECT_EQ(server.requests().at(1).path(), "/xl");
    EXPECT_FALSE(server.requests().at(1).headers.value("user-agent").startsWith("Tolvane/"));

    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    // The smallThumbnail row points at /large, which is routed and would answer. No cover
    // therefore means that size was not accepted, not that its download failed.
    const QList<Case> none {
        {"only smallThumbnail", R"({"id": "x", "volumeInfo": {"imageLinks": {"smallThumbnail": "https://books.google.com/large"}}})", 200},
        {"no imageLinks", R"({"id": "x", "volumeInfo": {}})", 200},
        {"no volumeInfo", R"({"id": "x"})", 200},
        {"404", "{}", 404},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.routeJson(books, "/books/v1/volumes/" + id.toUtf8(), c.body, c.status);
        EXPECT_EQ(awaitTask(service.fetchCover(id)), std::nullopt);
        EXPECT_EQ(server.requests().size(), 1); // no image request
    }
    // A local link is refused unasked, naming its host; an image host that
    // gives no image is named in the failure; the catalogue's own failure is told.
    server.routeJson(books, "/books/v1/volumes/" + id.toUtf8(),
                     R"({"id": "x", "volumeInfo": {"imageLinks": {"large": "http://localhost/large"}}})");
    server.clearRequests();
    EXPECT_EQ(failureOf<ImageFetchFailure>(service.fetchCover(id)),
              ImageFetchFailure(ImageFetchFailure::Kind::refused, QStringLiteral("localhost")));
    // The one request is the volume record.
    EXPECT_EQ(server.requests().size(), 1);
    server.routeJson(books, "/books/v1/volumes/" + id.toUtf8(),
                     R"({"id": "x", "volumeInfo": {"imageLinks": {"large": "https://books.google.com/large"}}})");
    // The record stays as routed above and keeps naming the same image; only the image's answer
    // changes from row to row.
    for (const FailingImageAnswer& row : failingImageAnswers()) {
        SCOPED_TRACE(row.name);
        server.route(covers, "/large", row.answer);
        EXPECT_EQ(failureOf<ImageFetchFailure>(service.fetchCover(id)), row.failureAt(covers));
    }
    server.routeJson(books, "/books/v1/volumes/" + id.toUtf8(), "{}", 500);
    EXPECT_EQ(failureOf<MetadataProviderError>(service.fetchCover(id)), MetadataProviderError::httpError(500));

    // A volume record without id fails to decode.
    server.routeJson(books, "/books/v1/volumes/" + id.toUtf8(), R"({"volumeInfo": {}})");
    // With an id, a record without images just means no cover, as in the rows above. Here the
    // missing id alone makes it a failure.
    EXPECT_TRUE(failureOf<JsonDecodingError>(service.fetchCover(id)).has_value());

    // Identifiers of the wrong form send nothing.
    server.clearRequests();
    // The first two are too short and too long, with 7 and 21 characters. The others have an
    // acceptable length but a character that is not allowed; the last would lead to another path
    // if it were put into the request address.
    for (const QString& bad : {QStringLiteral("1234567"), QStringLiteral("123456789012345678901"),
                               QStringLiteral("abc.defgh"), QStringLiteral("abc defgh"), QStringLiteral("../../x/yz")})
        EXPECT_EQ(awaitTask(service.fetchCover(bad)), std::nullopt) << bad.toStdString();
    // The id is well formed here, so the empty answers show that this service looks up neither
    // tracks nor details.
    EXPECT_TRUE(awaitTask(service.fetchTracks(id)).isEmpty());
    EXPECT_EQ(awaitTask(service.fetchDetails(id)), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
}
