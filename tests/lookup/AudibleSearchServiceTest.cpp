/*
 * Runs the audiobook lookup against a fixture server that answers by host and path and records the
 * requests, so both the parsed result and the request as sent can be checked. A test sets a route,
 * runs the returned task to its end, then reads the result and the record. Setting a route again
 * replaces its answer, while recorded requests pile up until they are cleared, so checks by index
 * need a clear or a fresh fixture before them. Keywords go to a marketplace's catalogue host; text
 * that names one book goes to Audnexus instead, with other rules for failures.
 */
#include "FixtureHttpServer.h"
#include "LookupTestSupport.h"

#include "lookup/AudibleSearchService.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

const QString catalogue = QStringLiteral("api.audible.com");
const QString ukCatalogue = QStringLiteral("api.audible.co.uk");
// Taken from the service's own constant, unlike the catalogue hosts, which are spelled out. A
// change of that constant moves these routes along with it, so the tests would not notice it.
const QString audnexus = QString::fromLatin1(AudibleSearchService::audnexusHost);
const QString images = QStringLiteral("m.media-amazon.com");

// Holds one service for the global marketplace with separate managers for data and for pictures,
// both answered by the same server. GoogleTest builds a new fixture for each test, so routes,
// recorded requests and a changed time-out do not carry over from one test to the next.
class AudibleSearchServiceTest : public ::testing::Test {
protected:
    AudibleSearchServiceTest()
        : manager(&server)
        , imageManager(&server)
        , service(&manager, AudibleMarketplace::global, &imageManager)
    {
        // Only the picture manager gets the download settings. Book and catalogue requests go
        // through the other one, which is why the two kinds of request can carry different
        // headers.
        SafeImageFetch::configure(&imageManager);
    }

    template <class T>
    T run(const AsyncTask<T>& task)
    {
        // A failure of the task comes out of this call as an exception, which the catch blocks and
        // EXPECT_THROW checks below rely on.
        return awaitTask(task);
    }

    // The query items of the one recorded request, in the order sent.
    QList<QPair<QByteArray, QByteArray>> sentQuery(int index = 0) const
    {
        QList<QPair<QByteArray, QByteArray>> items;
        // The parts are kept as sent, without decoding, so the tests can compare the percent
        // escapes themselves. The index must be that of a recorded request, so callers check the
        // number of requests first.
        for (const QByteArray& part : server.requests().at(index).query().split('&')) {
            // Cuts at the first '=': "page=2" gives "page" and "2". A part without '=' gives -1,
            // which leaves the name empty and puts the whole part in the value.
            const qsizetype eq = part.indexOf('=');
            items.append({part.left(eq), part.mid(eq + 1)});
        }
        return items;
    }

    // The order matters: the managers take the server's address and the service takes theirs.
    // Destruction runs the other way, so the service goes before the managers and the server goes
    // last.
    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
    AudibleSearchService service;
};

// Five products go in and three come out, since the second has no title and the third an empty
// one. The first carries two dates and two picture sizes, so that the choice between them shows;
// the fourth and fifth leave some of these out to show what is used instead.
const QByteArray threeProducts = R"({"products": [
  {"asin": "B0AAAAAAA1", "title": "First", "authors": [{"name": "Ann"}, {"asin": "X", "name": "Bob"}],
   "narrators": [{"name": "Nel"}], "language": "english", "publication_name": "Saga",
   "runtime_length_min": 601, "release_date": "2021-03-04T00:00:00Z", "issue_date": "2020-01-01",
   "product_images": {"1024": "https://m.media-amazon.com/b.jpg", "500": "https://m.media-amazon.com/a.jpg"}},
  {"asin": "B0AAAAAAA2"},
  {"asin": "B0AAAAAAA3", "title": "", "authors": []},
  {"asin": "B0AAAAAAA4", "title": "Fourth", "narrators": [], "release_date": "202", "issue_date": "2019",
   "product_images": {"1024": "https://m.media-amazon.com/only.jpg"}},
  {"asin": "B0AAAAAAA5", "title": "Fifth", "issue_date": "2019", "format_type": "unabridged",
   "merchandising_summary": "<p>x</p>"}
]})";

} // namespace

TEST_F(AudibleSearchServiceTest, SearchesTheCatalogueAndMapsProducts)
{
    server.routeJson(catalogue, "/1.0/catalog/products", threeProducts);
    const QList<LookupRelease> found = run(service.search(QStringLiteral("  Pride & Prejudice\t")));

    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.host, catalogue);
    EXPECT_EQ(request.path(), "/1.0/catalog/products");
    EXPECT_EQ(request.headers.value("user-agent"), lookupUserAgent().toUtf8());
    // The fixed items come first and the keywords last. The blanks and the tab around the text are
    // trimmed before it is encoded, and the '&' inside must go as %26, or it would start a new
    // query item.
    const QList<QPair<QByteArray, QByteArray>> expected {
        {"num_results", "25"},
        {"products_sort_by", "Relevance"},
        {"response_groups", "contributors%2Cmedia%2Cproduct_attrs%2Cproduct_desc%2Cseries"},
        {"keywords", "Pride%20%26%20Prejudice"},
    };
    EXPECT_EQ(sentQuery(), expected);

    // Products without a title (absent or "") are left out; the order stays.
    ASSERT_EQ(found.size(), 3);
    const LookupRelease& first = found.at(0);
    EXPECT_EQ(first.id, QStringLiteral("B0AAAAAAA1"));
    EXPECT_EQ(first.artist, QStringLiteral("Ann, Bob"));
    EXPECT_EQ(first.narrator, QStringLiteral("Nel"));
    // The 500 picture is taken although a 1024 one is listed before it, and the thumbnail gets the
    // same address. The fourth product has only the 1024 one, which then serves.
    EXPECT_EQ(first.coverHighResURL, QUrl(QStringLiteral("https://m.media-amazon.com/a.jpg")));
    EXPECT_EQ(first.coverThumbnailURL, first.coverHighResURL);
    // The release date wins over the issue date of 2020-01-01 and loses its time of day.
    EXPECT_EQ(first.date, QStringLiteral("2021-03-04"));
    EXPECT_EQ(first.seriesName, QStringLiteral("Saga"));
    EXPECT_EQ(first.language, QStringLiteral("English"));
    EXPECT_EQ(first.runtimeMinutes, 601);
    EXPECT_EQ(first.source, MetadataSource::audible);
    EXPECT_EQ(first.trackCount, 0);
    EXPECT_EQ(first.label, std::nullopt);

    const LookupRelease& fourth = found.at(1);
    EXPECT_EQ(fourth.title, QStringLiteral("Fourth"));
    EXPECT_EQ(fourth.artist, QString());        // authors absent
    EXPECT_EQ(fourth.narrator, QString());      // narrators []
    EXPECT_EQ(fourth.date, std::nullopt);        // a short release date does not fall back
    EXPECT_EQ(fourth.coverHighResURL, QUrl(QStringLiteral("https://m.media-amazon.com/only.jpg")));

    const LookupRelease& fifth = found.at(2);
    // With no release date at all, the issue date is used, even when it is just a year. That
    // differs from the fourth product, whose release date "202" is present but too short and so
    // blocks the same issue date.
    EXPECT_EQ(fifth.date, QStringLiteral("2019"));
    // A missing list gives no value, while the empty list of the fourth product gave an empty
    // string. Code that tests has_value() sees the two differently.
    EXPECT_EQ(fifth.narrator, std::nullopt);
    EXPECT_EQ(fifth.coverHighResURL, std::nullopt);
}

TEST_F(AudibleSearchServiceTest, EncodesEveryKeywordCharacterAndPagesByTwentyFive)
{
    server.routeJson(ukCatalogue, "/1.0/catalog/products", R"({"products": []})");
    // A second service on the fixture's managers, so its requests land in the same record; only
    // the marketplace, and with it the host, differs.
    AudibleSearchService uk(&manager, AudibleMarketplace::uk, &imageManager);

    // The second argument is the number of results already held, and the page is that number
    // divided by 25, rounded down, plus one: 24 gives page 1, 25 gives page 2 and 50 gives page 3.
    EXPECT_TRUE(run(uk.searchMore(QStringLiteral("C++"), 24)).isEmpty());
    EXPECT_TRUE(run(uk.searchMore(QStringLiteral("a=b#c%"), 25)).isEmpty());
    // The curly quotation marks are turned into plain ones before encoding, so %22 is sent and not
    // the UTF-8 bytes of the curly ones.
    EXPECT_TRUE(run(uk.searchMore(QStringLiteral("\u201CDune\u201D"), 50)).isEmpty());
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests().at(0).host, ukCatalogue);
    EXPECT_EQ(sentQuery(0).size(), 4); // page 1 sends no page
    EXPECT_EQ(sentQuery(0).at(3), (QPair<QByteArray, QByteArray> {"keywords", "C%2B%2B"}));
    EXPECT_EQ(sentQuery(1).at(3), (QPair<QByteArray, QByteArray> {"keywords", "a%3Db%23c%25"}));
    EXPECT_EQ(sentQuery(1).at(4), (QPair<QByteArray, QByteArray> {"page", "2"}));
    EXPECT_EQ(sentQuery(2).at(3), (QPair<QByteArray, QByteArray> {"keywords", "%22Dune%22"}));
    EXPECT_EQ(sentQuery(2).at(4), (QPair<QByteArray, QByteArray> {"page", "3"}));

    // A blank query sends nothing.
    server.clearRequests();
    EXPECT_TRUE(run(uk.search(QStringLiteral("   "))).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AudibleSearchServiceTest, CatalogueFailuresAreThrown)
{
    for (int status : {429, 503}) {
        server.routeJson(catalogue, "/1.0/catalog/products", "{}", status);
        try {
            run(service.search(QStringLiteral("dune")));
            // FAIL returns from the test body and does not throw by default, so the handler below
            // cannot take it for the expected error. It also ends the loop, leaving the second
            // status untried.
            FAIL() << "expected an HTTP error for " << status;
        } catch (const MetadataProviderError& e) {
            EXPECT_EQ(e, MetadataProviderError::httpError(status));
        }
    }
    // A page none of whose products can be read fails: a product without
    // asin, a body that is no JSON. (A field of the wrong type drops only
    // the field.)
    for (const QByteArray& body : {QByteArray(R"({"products": [{"title": "B"}]})"),
                                   QByteArray(R"({"products": [{"asin": 12, "title": "B"}]})"),
                                   QByteArray("not json")}) {
        // In the second body the asin is a number, so that field is dropped and the product ends
        // up like the one in the first body, without an asin. An empty products list is a
        // different case: it is a valid page and gives an empty result.
        server.routeJson(catalogue, "/1.0/catalog/products", body);
        EXPECT_THROW(run(service.search(QStringLiteral("dune"))), JsonDecodingError) << body.constData();
    }
}

TEST_F(AudibleSearchServiceTest, ATransferFailurePassesOnForKeywordsAndEmptiesADirectLookup)
{
    FixtureRoute slow;
    slow.body = R"({"products": []})";
    slow.delayMs = 3000;
    server.route(catalogue, "/1.0/catalog/products", slow);
    server.route(audnexus, "/books/B0ABCDEFGH", slow);
    server.route(audnexus, "/books/B0ABCDEFGH/chapters", slow);
    // 200 ms against an answer held back for 3000 ms, so the requests below end by time-out well
    // before the server would reply.
    manager.setTransferTimeout(200);
    try {
        run(service.search(QStringLiteral("dune")));
        FAIL() << "expected a time-out";
    } catch (const LookupTransportError& e) {
        EXPECT_EQ(e.kind(), LookupTransportError::Kind::timedOut);
    }
    // The same time-out that was thrown for the keyword search is swallowed here, because the text
    // is an identifier and search treats it as a direct lookup. The chapter call on the next line
    // uses that identifier too, but passes the failure on.
    EXPECT_TRUE(run(service.search(QStringLiteral("B0ABCDEFGH"))).isEmpty());
    EXPECT_THROW(run(service.fetchTracks(QStringLiteral("B0ABCDEFGH"))), LookupTransportError);
}

TEST_F(AudibleSearchServiceTest, TextNamingOneBookIsLookedUpInAudnexus)
{
    // Letters are raised to upper case, and blanks and tabs at the ends are dropped. A line break
    // at the end is not dropped and makes the text no identifier; neither is part of a longer
    // number, such as the 13 digits below, picked out.
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("b0abcdefgh")), QStringLiteral("B0ABCDEFGH"));
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral(" 0123456789\t")), QStringLiteral("0123456789"));
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("978-0123456789")), std::nullopt);
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("B0ABCDEFGH\n")), std::nullopt);
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("9780123456789")), std::nullopt);
    EXPECT_EQ(AudibleSearchService::extractASIN(
                  QStringLiteral("https://www.audible.com/pd/Some-Title/B0ABCDEFGH?source_code=x")),
              QStringLiteral("B0ABCDEFGH"));
    // "Bestseller" also has ten characters and begins with a B, so a search for the first thing
    // shaped like an identifier would pick the title. The segment after it has to win.
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("https://www.audible.co.uk/pd/Bestseller/b0abcdefgh")),
              QStringLiteral("B0ABCDEFGH"));
    // For this store the identifier must follow /dp/ directly after the host; a title in front of
    // it gives nothing, though the address without a title is accepted below.
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("https://www.amazon.com/Some-Title/dp/B0ABCDEFGH")),
              std::nullopt);
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("https://www.amazon.de/dp/0123456789")),
              QStringLiteral("0123456789"));
    // The path has the accepted shape, so it is the host alone that rules this address out.
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("https://example.com/pd/Some-Title/B0ABCDEFGH")),
              std::nullopt);
    // An ISBN-10 whose check digit is X, in either case, alone or in a store's address.
    for (const char* isbn : {"043942089X", "043942089x", " 043942089X ", "https://www.amazon.com/dp/043942089x",
                             "https://www.amazon.co.uk/dp/043942089X/ref=sr_1_1"})
        EXPECT_EQ(AudibleSearchService::extractASIN(QString::fromLatin1(isbn)), QStringLiteral("043942089X")) << isbn;
    // X stands for a check digit and counts only in the tenth place. This text has one in the
    // ninth place as well, and the next one has it in front.
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("04394208XX")), std::nullopt);
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("X439420890")), std::nullopt);
    // The validity check for stored identifiers has to agree with extractASIN on where an X may
    // stand, or an identifier found by a search could be refused later on.
    EXPECT_TRUE(MetadataSources::isValidReleaseID(MetadataSource::audible, QStringLiteral("043942089X")));
    EXPECT_FALSE(MetadataSources::isValidReleaseID(MetadataSource::audible, QStringLiteral("0439420X90")));
    // One title segment may stand between /pd/ and the identifier, as in the addresses above; two
    // are too many.
    EXPECT_EQ(AudibleSearchService::extractASIN(QStringLiteral("https://www.audible.com/pd/a/b/B0ABCDEFGH")),
              std::nullopt);

    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"asin": "B0ABCDEFGH", "title": "Dune",
        "authors": [{"name": "Frank Herbert"}], "publisherName": "Pub", "releaseDate": "1965-08-01T00:00:00Z",
        "genres": [{"name": "Fiction"}, {"name": "Fantasy", "type": "tag"}], "image": "https://m.media-amazon.com/d.jpg",
        "description": "<p>x</p>", "runtimeLengthMin": 1260, "seriesPrimary": {"name": "Dune", "position": "1"}})");
    server.routeJson(audnexus, "/books/0123456789", R"({"title": "No Asin"})");
    server.routeJson(audnexus, "/books/043942089X", R"({"asin": "043942089X", "title": "Stone",
        "authors": [{"name": "An Author"}]})");
    // Looked up as the book's identifier, not searched as words.
    server.clearRequests();
    // The offset of 50 would ask the catalogue for page 3. For a direct lookup it has no effect:
    // the one book is returned and the request carries just the region.
    const QList<LookupRelease> stone = run(service.searchMore(QStringLiteral("043942089x"), 50));
    ASSERT_EQ(stone.size(), 1);
    EXPECT_EQ(stone.first().title, QStringLiteral("Stone"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().target, "/books/043942089X?region=us");
    // The bare identifier and the store address must lead to the same request and the same book.
    // The record is cleared in each round so that the count of one covers that round alone.
    for (const QString& query : {QStringLiteral("b0abcdefgh"), QStringLiteral("https://www.audible.com/pd/Dune/B0ABCDEFGH")}) {
        server.clearRequests();
        const QList<LookupRelease> found = run(service.searchMore(query, 50));
        ASSERT_EQ(found.size(), 1);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().host, audnexus);
        EXPECT_EQ(server.requests().first().target, "/books/B0ABCDEFGH?region=us");
        EXPECT_EQ(server.requests().first().headers.value("user-agent"), lookupUserAgent().toUtf8());
        const LookupRelease& dune = found.first();
        EXPECT_EQ(dune.title, QStringLiteral("Dune"));
        EXPECT_EQ(dune.label, QStringLiteral("Pub"));
        EXPECT_EQ(dune.date, QStringLiteral("1965-08-01"));
        // The names are joined in the order of the record, whether or not an entry has a type.
        EXPECT_EQ(dune.genre, QStringLiteral("Fiction, Fantasy"));
        EXPECT_EQ(dune.releaseDescription, QStringLiteral("<p>x</p>"));
        EXPECT_EQ(dune.coverThumbnailURL, QUrl(QStringLiteral("https://m.media-amazon.com/d.jpg")));
        // Audnexus gives one picture address, which fills the thumbnail alone. The catalogue
        // mapping differs, as it fills both fields with the same address.
        EXPECT_EQ(dune.coverHighResURL, std::nullopt);
        EXPECT_EQ(dune.seriesName, QStringLiteral("Dune"));
        EXPECT_EQ(dune.seriesPart, QStringLiteral("1"));
        EXPECT_EQ(dune.runtimeMinutes, 1260);
    }

    // Ten digits go unchanged; a record without asin gives an empty id.
    server.clearRequests();
    const QList<LookupRelease> digits = run(service.search(QStringLiteral("0123456789")));
    ASSERT_EQ(digits.size(), 1);
    // The id comes from the record and is not filled in from the text that was looked up, so a
    // caller must be ready for an empty one.
    EXPECT_EQ(digits.first().id, QString());
    EXPECT_EQ(server.requests().first().target, "/books/0123456789?region=us");

    // A direct lookup never fails: a bad status or a bad body is an empty list.
    server.routeJson(audnexus, "/books/B0ABCDEFGH", "{}", 429);
    EXPECT_TRUE(run(service.search(QStringLiteral("B0ABCDEFGH"))).isEmpty());
    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"title": 5})");
    EXPECT_TRUE(run(service.search(QStringLiteral("B0ABCDEFGH"))).isEmpty());
}

TEST_F(AudibleSearchServiceTest, FetchesDetailsAndChaptersOfValidIdentifiersOnly)
{
    AudibleSearchService de(&manager, AudibleMarketplace::de, &imageManager);
    // These calls take the identifier as it stands: the leading blank, which a search would trim,
    // is refused here. The second is one character short, and the third has its X in front.
    for (const QString& bad : {QStringLiteral(" B0ABCDEFGH"), QStringLiteral("B0ABCDEFG"), QStringLiteral("X123456789")}) {
        EXPECT_TRUE(run(de.fetchTracks(bad)).isEmpty());
        EXPECT_EQ(run(de.fetchDetails(bad)), std::nullopt);
        EXPECT_EQ(run(de.fetchCover(bad)), std::nullopt);
    }
    // The refusals happen before anything is sent, so an empty result for these does not depend on
    // what the server would answer.
    EXPECT_TRUE(server.requests().isEmpty());

    server.routeJson(audnexus, "/books/b0abcdefgh/chapters", R"({"asin": "B0ABCDEFGH", "chapters": [
        {"title": "Late", "lengthMs": 1000, "startOffsetMs": 5000, "startOffsetSec": 5},
        {"title": "Early", "lengthMs": 2000, "startOffsetMs": 0, "startOffsetSec": 0},
        {"title": "Gap", "lengthMs": 3000, "startOffsetMs": 9000, "startOffsetSec": 9}]})");
    // Taken in order of start, each chapter ending where the next begins.
    const QList<LookupTrack> chapters = run(de.fetchTracks(QStringLiteral("b0abcdefgh")));
    ASSERT_EQ(chapters.size(), 3);
    // The length comes from the next start and not from the record: Early runs from 0 to 5000
    // although it states 2000, and Late from 5000 to 9000, which is 4000. Gap is last and has no
    // next start, so it keeps its stated 3000. Numbers are given after sorting, from 1.
    EXPECT_EQ(chapters.at(0), (LookupTrack {1, QStringLiteral("Early"), 5000, 0}));
    EXPECT_EQ(chapters.at(1), (LookupTrack {2, QStringLiteral("Late"), 4000, 5000}));
    EXPECT_EQ(chapters.at(2), (LookupTrack {3, QStringLiteral("Gap"), 3000, 9000}));
    // The identifier goes into the path in the case it was given, whereas a search raises it to
    // upper case first. The region follows the marketplace of the service.
    EXPECT_EQ(server.requests().last().target, "/books/b0abcdefgh/chapters?region=de");

    // Every chapter key that is read is required; the one never read (the
    // start in seconds) may be missing.
    server.routeJson(audnexus, "/books/B0ABCDEFGH/chapters",
                     R"({"chapters": [{"title": "A", "lengthMs": 1000, "startOffsetMs": 0}]})");
    EXPECT_EQ(run(de.fetchTracks(QStringLiteral("B0ABCDEFGH"))).size(), 1);
    server.routeJson(audnexus, "/books/B0ABCDEFGH/chapters",
                     R"({"chapters": [{"title": "A", "startOffsetMs": 0, "startOffsetSec": 0}]})");
    // Without lengthMs the whole answer fails, though this single chapter has a start.
    EXPECT_THROW(run(de.fetchTracks(QStringLiteral("B0ABCDEFGH"))), JsonDecodingError);
    // A 404 for one book's chapters means there are none, whatever it says;
    // another failing status stays a failure.
    server.routeJson(audnexus, "/books/B0ABCDEFGH/chapters", "{}", 404);
    EXPECT_TRUE(run(de.fetchTracks(QStringLiteral("B0ABCDEFGH"))).isEmpty());
    server.routeJson(audnexus, "/books/B0ABCDEFGH/chapters", "{}", 500);
    try {
        run(de.fetchTracks(QStringLiteral("B0ABCDEFGH")));
        FAIL() << "expected an HTTP error";
    } catch (const MetadataProviderError& e) {
        EXPECT_EQ(e, MetadataProviderError::httpError(500));
    }

    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"asin": "B0ABCDEFGH", "title": ""})");
    // An empty title counts as no book, just as in the catalogue, even though the asin is there.
    EXPECT_EQ(run(de.fetchDetails(QStringLiteral("B0ABCDEFGH"))), std::nullopt);
    server.routeJson(audnexus, "/books/B0ABCDEFGH",
                     R"({"asin": "B0ABCDEFGH", "title": "T", "summary": "s", "description": "d",
                         "seriesPrimary": {"position": 2}})");
    // A place sent as a number is read as if sent as text; it costs nothing.
    const auto numbered = run(de.fetchDetails(QStringLiteral("B0ABCDEFGH")));
    ASSERT_TRUE(numbered.has_value());
    EXPECT_EQ(numbered->seriesPart, QStringLiteral("2"));
    server.routeJson(audnexus, "/books/B0ABCDEFGH",
                     R"({"asin": "B0ABCDEFGH", "title": "T", "summary": "s", "description": "d", "narrators": null})");
    const auto details = run(de.fetchDetails(QStringLiteral("B0ABCDEFGH")));
    ASSERT_TRUE(details.has_value());
    // The summary is preferred when the record has both texts.
    EXPECT_EQ(details->releaseDescription, QStringLiteral("s"));
    // A null list is treated like a missing one and does not make the record fail to decode.
    EXPECT_EQ(details->narrator, std::nullopt);
    EXPECT_EQ(details->genre, std::nullopt);
}

TEST_F(AudibleSearchServiceTest, CoversComeThroughTheSafeImageDownload)
{
    const QByteArray record = R"({"asin": "B0ABCDEFGH", "title": "T", "image": "https://m.media-amazon.com/c.jpg"})";
    server.routeJson(audnexus, "/books/B0ABCDEFGH", record);
    FixtureRoute picture;
    picture.body = pictureBytes();
    server.route(images, "/c.jpg", picture);
    EXPECT_EQ(run(service.fetchCover(QStringLiteral("B0ABCDEFGH"))), pictureBytes());
    // A cover takes two steps: the book record is read first for its picture address, then the
    // picture is fetched. That order gives the requests their indexes here.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests().at(0).headers.value("user-agent").startsWith("Tolvane/"));
    // The picture request must not carry the user agent of the lookup requests; this also shows
    // that it went through the other manager.
    EXPECT_FALSE(server.requests().at(1).headers.value("user-agent").startsWith("Tolvane/"));

    // An image host that gives no image is named in the failure.
    for (const FailingImageAnswer& row : failingImageAnswers()) {
        SCOPED_TRACE(row.name);
        server.route(images, "/c.jpg", row.answer);
        EXPECT_EQ(failureOf<ImageFetchFailure>(service.fetchCover(QStringLiteral("B0ABCDEFGH"))),
                  row.failureAt(images));
    }

    // An image named in plain http on the catalogue's image host is asked
    // over https.
    server.route(images, "/c.jpg", picture);
    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"title": "T", "image": "http://m.media-amazon.com/c.jpg"})");
    server.clearRequests();
    EXPECT_EQ(run(service.fetchCover(QStringLiteral("B0ABCDEFGH"))), pictureBytes());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1).host, images);

    // An http image on another host is refused, naming that host; a record
    // without image has no cover. Neither asks for an image.
    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"title": "T", "image": "http://images.example.com/c.jpg"})");
    server.clearRequests();
    EXPECT_EQ(failureOf<ImageFetchFailure>(service.fetchCover(QStringLiteral("B0ABCDEFGH"))),
              ImageFetchFailure(ImageFetchFailure::Kind::refused, QStringLiteral("images.example.com")));
    // The one request is the book record. The refusal comes from the address alone, before the
    // image host is asked.
    EXPECT_EQ(server.requests().size(), 1);
    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"title": "T"})");
    server.clearRequests();
    EXPECT_EQ(run(service.fetchCover(QStringLiteral("B0ABCDEFGH"))), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1);

    // An image host that refuses the connection is named too.
    server.routeJson(audnexus, "/books/B0ABCDEFGH", R"({"title": "T", "image": "https://closed.example.com/c.jpg"})");
    // The address is https, so it gets past the refusal above and a connection is tried. What
    // comes back is a transport error and not an ImageFetchFailure, so callers that want the host
    // have to handle both types.
    const auto unreached = failureOf<LookupTransportError>(service.fetchCover(QStringLiteral("B0ABCDEFGH")));
    ASSERT_TRUE(unreached.has_value());
    EXPECT_EQ(unreached->host(), QStringLiteral("closed.example.com"));

    server.routeJson(audnexus, "/books/B0ABCDEFGH", "{}", 503);
    // A failing status of the book record is thrown here, while a search for the same identifier
    // would turn it into an empty list.
    EXPECT_THROW(run(service.fetchCover(QStringLiteral("B0ABCDEFGH"))), MetadataProviderError);
}

TEST_F(AudibleSearchServiceTest, PodcastsAreNoBooksAndRoleCreditsNoAuthors)
{
    // A keyword search as the catalogue answers it with the product
    // attributes: a podcast episode and a podcast show among the books, an
    // editor, a translator and a foreword among the authors, artwork on the
    // image host in plain http.
    server.routeJson(catalogue, "/1.0/catalog/products", R"({"products": [
      {"asin": "B0PODEPI01", "title": "The Last Colony - John Scalzi", "content_type": "Podcast",
       "content_delivery_type": "PodcastEpisode", "merchandising_summary": "Listen to the whole book free here!!!"},
      {"asin": "B08K56V63G", "title": "Sci-Fi Weekly", "content_type": "Podcast", "content_delivery_type": "PodcastParent",
       "authors": [{"name": "Sci-Fi Weekly"}]},
      {"asin": "B0PODSEA01", "title": "Sci-Fi Weekly, Season 2", "content_delivery_type": "PodcastSeason"},
      {"asin": "B0C5NQ4BT7", "title": "The New Annotated H. P. Lovecraft", "content_type": "Product",
       "content_delivery_type": "SinglePartBook",
       "authors": [{"asin": "B000AP9A6K", "name": "H.P. Lovecraft"}, {"asin": "B001IGOTX4", "name": "Leslie S. Klinger - editor"},
                   {"name": "Alan Moore - introduction"}],
       "product_images": {"500": "http://m.media-amazon.com/images/I/51abc._SL500_.jpg"}},
      {"asin": "B07W5CRCGB", "title": "The Odyssey", "content_type": "Product", "content_delivery_type": "MultiPartBook",
       "authors": [{"name": "Homer"}, {"name": "Emily Wilson - translator"}],
       "product_images": {"500": "http://images.example.com/odyssey.jpg"}},
      {"asin": "B00DIATCXA", "title": "The Foundations of Western Civilization", "content_type": "Lecture",
       "content_delivery_type": "MultiPartBook", "authors": [{"name": "Thomas F. X. Noble"}]}]})");
    // Six products go in and three stay. The season has no content_type and is recognised by its
    // delivery type alone. The lecture stays, so the filter drops podcasts and does not simply
    // keep what is marked "Product".
    const QList<LookupRelease> found = run(service.search(QStringLiteral("lovecraft")));

    QStringList rows;
    for (const LookupRelease& r : found)
        rows << r.id + u'|' + r.artist + u'|' + r.coverThumbnailURL.value_or(QUrl()).toString();
    // Plain http is raised to https for the catalogue's image host and left as it is for another
    // host, whose picture fetchCover would then refuse. The lecture has no picture, so its row
    // ends with an empty field.
    EXPECT_EQ(rows, (QStringList {"B0C5NQ4BT7|H.P. Lovecraft|https://m.media-amazon.com/images/I/51abc._SL500_.jpg",
                                  "B07W5CRCGB|Homer|http://images.example.com/odyssey.jpg",
                                  "B00DIATCXA|Thomas F. X. Noble|"}));

    // One case for authorNames: the names as credited, and the joined line expected from them.
    struct Credits {
        QStringList names;
        QString authors;
    };
    // A name is dropped when a role, or a list of roles, follows " - ", and the capital in
    // "Foreword" makes no difference. The whole entry goes, not just the role: Neil Gaiman stays
    // in the second case because he is also credited without one. In the fourth case nobody is
    // left, which gives an empty string.
    const QList<Credits> credits {
        {{"Eric Ries - Foreword", "Ash Maurya"}, "Ash Maurya"},
        {{"Terry Pratchett", "Neil Gaiman", "Neil Gaiman - afterword"}, "Terry Pratchett, Neil Gaiman"},
        {{"J.R.R. Tolkien", "Karl A. Klewer - translator"}, "J.R.R. Tolkien"},
        {{"Ann Writer - editor, translator", "Bo Reader - contributor", "Cy Author - preface"}, ""},
        // Hyphens that are part of a name, or a role word inside a title, stay.
        {{"Jean-Luc Picard", "Marie Curie-Sklodowska", "The Editor's Cut - A Novel"},
         "Jean-Luc Picard, Marie Curie-Sklodowska, The Editor's Cut - A Novel"},
    };
    for (const Credits& c : credits) {
        std::vector<AudiblePerson> people;
        for (const QString& name : c.names)
            people.push_back({name});
        EXPECT_EQ(AudibleSearchService::authorNames(people), c.authors) << c.names.join(u'|').toStdString();
    }

    // A book record of Audnexus credits its authors the same way.
    server.routeJson(audnexus, "/books/B0C5NQ4BT7", R"({"asin": "B0C5NQ4BT7", "title": "The New Annotated H. P. Lovecraft",
      "authors": [{"asin": "B000AP9A6K", "name": "H.P. Lovecraft"}, {"name": "Leslie S. Klinger - editor"}],
      "image": "http://m.media-amazon.com/images/I/51abc.jpg"})");
    const auto record = run(service.fetchDetails(QStringLiteral("B0C5NQ4BT7")));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->artist, QStringLiteral("H.P. Lovecraft"));
    // The address is already raised to https when the record is mapped, so whoever shows the
    // thumbnail gets the https one too, not just fetchCover.
    EXPECT_EQ(record->coverThumbnailURL, QUrl(QStringLiteral("https://m.media-amazon.com/images/I/51abc.jpg")));
}

// Does without the fixture, because there the manager is a member and could not be deleted in the
// middle of a request.
TEST(AudibleSearchServiceLifetime, ARequestWhoseManagerGoesAwayEndsAsCancelled)
{
    FixtureHttpServer server;
    FixtureRoute slow;
    slow.body = R"({"products": []})";
    slow.delayMs = 2000;
    server.route(QStringLiteral("api.audible.com"), "/1.0/catalog/products", slow);
    // Held by a plain pointer, because the timer below is what deletes it. The service is given no
    // picture manager, as no cover is fetched here.
    auto* manager = new FixtureNetworkManager(&server);
    AudibleSearchService service(manager, AudibleMarketplace::global);
    const auto task = service.search(QStringLiteral("dune"));
    // Fires while awaitTask is waiting, at 100 ms and long before the answer due at 2000 ms, so
    // the request is still open when its manager goes.
    QTimer::singleShot(100, [manager] { delete manager; });
    try {
        awaitTask(task);
        FAIL() << "expected the request to end";
    } catch (const LookupTransportError& e) {
        // The caller has to get an end to its wait, and one that can be told apart from a
        // time-out.
        EXPECT_EQ(e.kind(), LookupTransportError::Kind::cancelled);
    }
    // A later call on the provider answers at once.
    EXPECT_THROW(awaitTask(service.search(QStringLiteral("dune"))), LookupTransportError);
}
