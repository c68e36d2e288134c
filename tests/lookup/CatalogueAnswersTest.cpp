// The catalogue providers against answers recorded in the services' own
// shapes: rows carry what the answer holds, a record that cannot be read
// costs only itself, a large page is read off the GUI thread and cut to the
// page asked for, and redirects and answers about another book are refused.

#include "CatalogueFixtures.h"
#include "HeldWorkers.h"
#include "LookupTestSupport.h"

#include "lookup/AudibleSearchService.h"
#include "lookup/GoogleBooksSearchService.h"
#include "lookup/LookupDecoding.h"
#include "lookup/MusicBrainzProvider.h"
#include "lookup/SafeImageFetch.h"
#include "lookup/TMDBSearchService.h"
#include "lookup/iTunesSearchService.h"
#include "platform/Localization.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// These hosts are the keys under which the tests register answers on the fixture server, by host
// and path. Four of them come from the endpoint constants and one from AudibleSearchService, so
// they follow a change there, while Audible's is spelled out and has to be edited here together
// with the redirect locations that repeat it.
const QString answersAudible = QStringLiteral("api.audible.com");
const QString answersAudnexus = QString::fromLatin1(AudibleSearchService::audnexusHost);
const QString answersITunes = QString::fromLatin1(LookupEndpoints::iTunesHost);
const QString answersGoogle = QString::fromLatin1(LookupEndpoints::googleBooksHost);
const QString answersMusicBrainz = QString::fromLatin1(LookupEndpoints::musicBrainzHost);
const QString answersTmdb = QString::fromLatin1(LookupEndpoints::tmdbApiHost);

// One fixture server stands behind two managers, one for the catalogues' answers and one for
// images. A test routes an answer by host and path, makes a service through one of the helpers,
// and waits for the returned task with awaitTask or failureOf. Each helper call builds a new
// service, so a test that wants the same object for several calls has to keep it in a variable.
class CatalogueAnswersTest : public ::testing::Test {
public:
    CatalogueAnswersTest() : manager(&server), imageManager(&server) { SafeImageFetch::configure(&imageManager); }

    AudibleSearchService audible() { return AudibleSearchService(&manager, AudibleMarketplace::us, &imageManager); }
    iTunesSearchService itunes() { return iTunesSearchService(&manager, answersITunes, &imageManager, QStringLiteral("US")); }
    GoogleBooksSearchService books() { return GoogleBooksSearchService(&manager, answersGoogle, &imageManager); }
    MusicBrainzProvider musicBrainz()
    {
        return MusicBrainzProvider(MusicBrainzService(&manager, {}, &limiter), CoverArtArchiveService(&imageManager));
    }
    TMDBSearchService tmdb()
    {
        // The access key is handed over as a callable returning an optional text. This one answers
        // at once with a fixed text, so a search or a details request goes out without a stored
        // key.
        return TMDBSearchService(&manager, TMDBSearchService::AccessKey([] {
                                     return std::optional<QString>(QStringLiteral("0123456789abcdef0123456789abcdef"));
                                 }),
                                 {}, &imageManager);
    }

    // Declared before the two managers because both are built with its address: members are
    // constructed in the order of declaration and destroyed in reverse, so the server is there
    // first and outlives them.
    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
    // A limiter whose clock leaps ahead at every reading: it never waits.
    std::chrono::nanoseconds now {0};
    // Each reading returns a time ten seconds after the one before: 10 s, 20 s, 30 s. The closure
    // changes `now` through `this`, so `now` has to be declared above the limiter to be
    // initialised before any reading.
    MBRateLimiter limiter {[this] { return now += 10s; }};
};

// Sets the interface language for as long as it lives.
class InterfaceLanguage {
public:
    // The member initialiser runs before the body, so the language kept is the one in force before
    // this object changed it.
    explicit InterfaceLanguage(const QString& code) : m_before(Localization::shared().language())
    {
        Localization::shared().setLanguage(code);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT,
    // which returns from the test function. Otherwise the next test would run in the changed
    // language.
    ~InterfaceLanguage() { Localization::shared().setLanguage(m_before); }

private:
    QString m_before;
};

// The rows' order is kept, so comparing the result with a list of identifiers checks the order of
// the rows as well as which ones are there.
QStringList answerIDs(const QList<LookupRelease>& releases)
{
    QStringList ids;
    for (const LookupRelease& r : releases)
        ids.append(r.id);
    return ids;
}

// An Audible page of at least `bytes`: copies of the first real product,
// each with its own identifier.
QByteArray audiblePageOfSize(qsizetype bytes)
{
    const Json recorded = catalogueFixtureJson(QStringLiteral("audible_products.json"));
    const qsizetype productSize = dumped(recorded["products"][0]).size();
    // The division rounds down, so one more copy takes the total past `bytes`. With a product of
    // 3,000 bytes and 5,000,000 asked for, 1,666 + 1 copies give 5,001,000. The size holds because
    // the new identifiers are as long as a real ten-character one.
    const qsizetype count = bytes / productSize + 1;
    Json products = Json::array();
    for (qsizetype i = 0; i < count; ++i) {
        Json product = recorded["products"][0];
        // The number is padded with zeros to nine digits, so copy 0 becomes B000000000 and copy 24
        // becomes B000000024. The identifiers follow the order of the page, which lets a test tell
        // from the first and last row which part of it was kept.
        product["asin"] = QStringLiteral("B%1").arg(qlonglong(i), 9, 10, QLatin1Char('0')).toStdString();
        products.push_back(product);
    }
    // Starting from the recorded page keeps its other keys, so only the list of products differs
    // from a real answer.
    Json page = recorded;
    page["products"] = products;
    return dumped(page);
}

} // namespace

// Checks both directions of a search: the groups named in the request's query, and the fields read
// from the recorded answer into rows.
TEST_F(CatalogueAnswersTest, AudibleRowsAskForAndCarryTheProductAttributesAndTheSeriesPlace)
{
    server.routeJson(answersAudible, "/1.0/catalog/products", catalogueFixture(QStringLiteral("audible_products.json")));
    AudibleSearchService service = audible();
    const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("fantasy")));

    // Every group whose fields the rows read is asked for.
    ASSERT_EQ(server.requests().size(), 1);
    // The value is fully decoded before it is split, since the commas between the groups may be
    // percent-encoded in the query. Splitting then compares whole names, so a longer group that
    // merely contains "series" would not pass for it.
    const QString groups = QUrlQuery(QString::fromLatin1(server.requests().first().query()))
                               .queryItemValue(QStringLiteral("response_groups"), QUrl::FullyDecoded);
    for (const char* group : {"product_attrs", "contributors", "media", "series", "product_desc"})
        EXPECT_TRUE(groups.split(u',').contains(QLatin1String(group))) << group << " not in " << groups.toStdString();

    struct Row {
        const char* id;
        const char* date;
        int runtime;
        const char* language;
        const char* series;
        // A place in a series is text because it need not be a whole number: the expected rows
        // hold "0.5" and a span, "1-2". No value at all means the book has no known place, which
        // is different from an empty text.
        std::optional<QString> part;
    };
    const Row expected[] = {
        {"B0F154ZCSN", "2025-12-16", 577, "English", "Harry Potter (Full-Cast Editions)", QStringLiteral("2")},
        {"B0B7QJ8LWV", "2022-08-09", 164, "English", "The Stormlight Archive", QStringLiteral("0.5")},
        {"B07FRTGRJG", "2018-07-05", 1261, "German", "Scheibenwelt", QStringLiteral("1-2")},
        // No series listed: the publication name stands in, without a place.
        {"B002V1BPMY", "2005-06-14", 396, "English", "Hercule Poirot Mysteries", std::nullopt},
    };
    // This has to stop the test when it fails, because the loop below runs over the rows and would
    // index past the end of `expected` if there were more of them.
    ASSERT_EQ(rows.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& want = expected[i];
        const LookupRelease& row = rows.at(i);
        SCOPED_TRACE(want.id);
        EXPECT_EQ(row.id, QLatin1String(want.id));
        EXPECT_EQ(row.date, QLatin1String(want.date));
        EXPECT_EQ(row.runtimeMinutes, want.runtime);
        EXPECT_EQ(row.language, QLatin1String(want.language));
        EXPECT_EQ(row.seriesName, QLatin1String(want.series));
        EXPECT_EQ(row.seriesPart, want.part);
    }
}

// Each catalogue gets a page with one unreadable record. The neighbouring records must come
// through in their order, and the log must give the number skipped out of the number seen.
TEST_F(CatalogueAnswersTest, ARecordThatCannotBeReadIsSkippedAndCounted)
{
    // The Audible page with the second product's asin taken out.
    Json audiblePage = catalogueFixtureJson(QStringLiteral("audible_products.json"));
    audiblePage["products"][1].erase("asin");

    // `route` prepares the server and `search` starts the request. The service made inside
    // `search` is a temporary, gone by the time the task is awaited, so these cases also rely on a
    // running search not needing the service object itself.
    struct Case {
        const char* name;
        std::function<void(FixtureHttpServer&)> route;
        std::function<AsyncTask<QList<LookupRelease>>(CatalogueAnswersTest&)> search;
        QStringList kept;
        const char* logged;
    };
    // The second number in each logged text counts the whole page, the skipped record included:
    // two identifiers kept and one skipped give "1 of 3", three kept and one skipped give "1 of
    // 4".
    const QList<Case> cases {
        {"iTunes hit without artistName",
         [](FixtureHttpServer& s) {
             s.routeJson(answersITunes, "/search", catalogueFixture(QStringLiteral("itunes_search_broken_record.json")));
         },
         [](CatalogueAnswersTest& t) { return t.itunes().search(QStringLiteral("andy weir")); },
         {QStringLiteral("1516108219"), QStringLiteral("1440849561")}, "skipped 1 of 3"},
        {"Google Books volume without id",
         [](FixtureHttpServer& s) {
             s.routeJson(answersGoogle, "/books/v1/volumes", catalogueFixture(QStringLiteral("googlebooks_volumes_broken_record.json")));
         },
         [](CatalogueAnswersTest& t) { return t.books().search(QStringLiteral("andy weir")); },
         {QStringLiteral("-MLCDwAAQBAJ"), QStringLiteral("F1wgqlNi8AMC")}, "skipped 1 of 3"},
        {"Audible product without asin",
         [&](FixtureHttpServer& s) { s.routeJson(answersAudible, "/1.0/catalog/products", dumped(audiblePage)); },
         [](CatalogueAnswersTest& t) { return t.audible().search(QStringLiteral("fantasy")); },
         {QStringLiteral("B0F154ZCSN"), QStringLiteral("B07FRTGRJG"), QStringLiteral("B002V1BPMY")}, "skipped 1 of 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.route(server);
        // The capture is made anew for every case, so a line logged for one catalogue cannot
        // satisfy the check of the next.
        LookupLogCapture log;
        const QList<LookupRelease> rows = awaitTask(c.search(*this));
        EXPECT_EQ(answerIDs(rows), c.kept);
        const QStringList lines = log.lines();
        // One line with the count is enough. Other lines may be logged beside it, and all of them
        // are printed when none matches.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(QLatin1String(c.logged)); }))
            << lines.join(u'|').toStdString();
    }

    // When no record of the page can be read, the page fails as a whole.
    const QList<QPair<const char*, std::function<AsyncTask<QList<LookupRelease>>()>>> allBroken {
        {"iTunes",
         [&] {
             // The two hits fail for opposite reasons: the first has an identifier but no artist
             // name, the second an artist name but no identifier.
             server.routeJson(answersITunes, "/search", R"({"resultCount": 2, "results": [{"collectionId": 1}, {"artistName": "A"}]})");
             return itunes().search(QStringLiteral("x"));
         }},
        {"Google Books",
         [&] {
             server.routeJson(answersGoogle, "/books/v1/volumes", R"({"items": [{"volumeInfo": {"title": "T"}}]})");
             return books().search(QStringLiteral("x"));
         }},
        {"Audible",
         [&] {
             // One product has no asin at all, the other has one that is a number. Neither can be
             // read, so no row is left to return.
             server.routeJson(answersAudible, "/1.0/catalog/products", R"({"products": [{"title": "T"}, {"asin": 5}]})");
             return audible().search(QStringLiteral("x"));
         }},
    };
    // The search must end in a decoding error. An empty list would look to the caller like a
    // search that found nothing.
    for (const auto& [name, search] : allBroken)
        EXPECT_TRUE(failureOf<JsonDecodingError>(search()).has_value()) << name;
}

TEST_F(CatalogueAnswersTest, ALargeAudiblePageKeepsThePageAskedFor)
{
    // About 5 MB of products where 25 were asked for.
    const QByteArray page = audiblePageOfSize(5'000'000);
    // Makes sure the helper really produced a page of the intended size, since a smaller one would
    // leave the case for large pages untested.
    ASSERT_GE(page.size(), 5'000'000);
    server.routeJson(answersAudible, "/1.0/catalog/products", page);
    AudibleSearchService service = audible();
    const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("harry potter")));
    // The rows kept are the first ones in the page's order. With 25 kept, the identifiers run from
    // number 0 to number 24, which the next two checks confirm at both ends.
    ASSERT_EQ(rows.size(), AudibleSearchService::pageSize);
    EXPECT_EQ(rows.first().id, QStringLiteral("B000000000"));
    EXPECT_EQ(rows.last().id, QStringLiteral("B000000024"));

    // The other catalogues keep their page size too.
    Json hits = catalogueFixtureJson(QStringLiteral("itunes_search_broken_record.json"));
    Json many = Json::array();
    // The 40 hits have to stay more than iTunesSearchService::pageSize, or there would be nothing
    // to cut and the check would say nothing about the limit. Each hit gets its own identifier,
    // 1000 to 1039.
    for (int i = 0; i < 40; ++i) {
        Json hit = hits["results"][0];
        hit["collectionId"] = 1000 + i;
        many.push_back(hit);
    }
    hits["results"] = many;
    server.routeJson(answersITunes, "/search", dumped(hits));
    iTunesSearchService store = itunes();
    EXPECT_EQ(awaitTask(store.search(QStringLiteral("x"))).size(), iTunesSearchService::pageSize);
}

// Drives LookupDecoding::readPage directly, without a request. The first half records which thread
// runs the reading and which one the awaiting coroutine resumes on, and the second half destroys
// the manager in the middle of a reading.
TEST_F(CatalogueAnswersTest, APageIsReadOnAWorkerAndHandedBackOnTheGuiThread)
{
    QThread* gui = QThread::currentThread();
    // The place for the worker's thread pointer is shared, and the reading closure holds it by
    // value, so it stays valid however long the worker keeps that closure.
    auto readOn = std::make_shared<QThread*>(nullptr);
    QThread* resumedOn = nullptr;
    // The lambda is a coroutine that uses its captures through the closure object, so the closure
    // has to outlive the coroutine. Naming it `reading` and awaiting it in the same scope ensures
    // that; calling a temporary lambda would leave the captures dangling after the first
    // suspension.
    auto reading = [&]() -> AsyncTask<> {
        std::function<LookupDecoding::ReleasePage()> read = [readOn] {
            *readOn = QThread::currentThread();
            LookupDecoding::ReleasePage page;
            page.releases.append(LookupRelease());
            page.records = 1;
            return page;
        };
        AsyncTask<QList<LookupRelease>> task = LookupDecoding::readPage(&manager, QStringLiteral("test"), read);
        const QList<LookupRelease> releases = co_await task;
        resumedOn = QThread::currentThread();
        EXPECT_EQ(releases.size(), 1);
    };
    awaitTask(reading());
    // Checked before the comparison with the GUI thread, because a pointer still null would also
    // differ from `gui` and hide that the reading never ran.
    EXPECT_NE(*readOn, nullptr);
    EXPECT_NE(*readOn, gui);
    EXPECT_EQ(resumedOn, gui);

    // The operation stopped (its manager gone) while the page was read: the
    // answer is dropped as a cancelled transfer.
    auto stopped = std::make_unique<FixtureNetworkManager>(&server);
    // The two semaphores fix the order of events: the worker signals that it is inside the
    // reading, then waits until the test lets it go. Both sides share ownership, so neither can be
    // left with a destroyed semaphore.
    auto started = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    AsyncTask<QList<LookupRelease>> late = LookupDecoding::readPage(stopped.get(), QStringLiteral("test"), [started, release] {
        started->release();
        release->acquire();
        return LookupDecoding::ReleasePage {};
    });
    // Blocks the GUI thread until the worker is inside the reading, without turning the event
    // loop. The reading therefore has to be started without help from this thread's events; if it
    // ran on this thread instead, the test would hang here.
    started->acquire();
    // The manager is destroyed while the worker is held, and only then is the worker released. In
    // the other order the reading could finish first, and the test would no longer cover a manager
    // that goes away halfway.
    stopped.reset();
    release->release();
    const auto error = failureOf<LookupTransportError>(late);
    ASSERT_TRUE(error.has_value());
    // The worker did return a page, an empty one, yet the caller sees a cancelled transfer and not
    // an empty list of rows.
    EXPECT_EQ(error->kind(), LookupTransportError::Kind::cancelled);
}

// Each location is tried as the target of a 302 from the Audible search. What counts is both the
// result and the number of requests, since a refused target must not even be contacted.
TEST_F(CatalogueAnswersTest, CatalogueRedirectsGoOnlyToTheCataloguesOwnHttpsHost)
{
    const QByteArray path = "/1.0/catalog/products";
    // Uses the port the fixture server really listens on, so a redirect that was followed would
    // find something there instead of failing for lack of a listener.
    const QByteArray loopback = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/elsewhere";
    // The forbidden targets have answers too. If such a redirect were followed, the search would
    // end with an empty list or with the recorded rows, not with an error, so the failure expected
    // below can only come from the refusal.
    server.route(QStringLiteral("elsewhere.example.com"), "/elsewhere", FixtureRoute {.body = R"({"products": []})"});
    server.routeJson(answersAudible, "/elsewhere", catalogueFixture(QStringLiteral("audible_products.json")));
    server.routeJson(answersAudible, "/moved", catalogueFixture(QStringLiteral("audible_products.json")));

    struct Case {
        QByteArray location;
        bool followed;
    };
    // "/moved" is relative and resolves against the address of the request, so it stays on the
    // same host and scheme. The last location spells the host with capitals: host names are
    // compared without regard to case, so it is the same host.
    const Case cases[] {
        {"http://api.audible.com/elsewhere", false},         // plain http
        {loopback, false},                                   // a loopback address
        {"https://127.0.0.1/elsewhere", false},
        {"https://localhost/elsewhere", false},
        {"https://elsewhere.example.com/elsewhere", false}, // another host
        {"/moved", true},                                    // the catalogue's own host
        {"https://API.audible.com/moved", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        // Requests are counted per case, so those of the case before have to go first.
        server.clearRequests();
        FixtureRoute redirect;
        redirect.status = 302;
        redirect.location = c.location;
        server.route(answersAudible, path, redirect);
        AsyncTask<QList<LookupRelease>> search = audible().search(QStringLiteral("fantasy"));
        if (c.followed) {
            // The recorded page has four products. The two requests are the original one and the
            // one to the redirect's target.
            EXPECT_EQ(awaitTask(search).size(), 4);
            EXPECT_EQ(server.requests().size(), 2);
        } else {
            const auto error = failureOf<MetadataProviderError>(search);
            ASSERT_TRUE(error.has_value());
            // A refused redirect is reported as the status it came with. The single request shows
            // that its target was never asked.
            EXPECT_EQ(*error, MetadataProviderError::httpError(302));
            EXPECT_EQ(server.requests().size(), 1);
        }
    }

    // The same rule for the other catalogues' requests.
    server.clearRequests();
    FixtureRoute toLoopback;
    toLoopback.status = 301;
    toLoopback.location = loopback;
    server.route(answersITunes, "/search", toLoopback);
    server.route(answersGoogle, "/books/v1/volumes", toLoopback);
    // The left side is an optional error. A search that succeeded would give an empty optional,
    // which equals no error, so this checks at once that it failed and how.
    EXPECT_EQ(failureOf<MetadataProviderError>(itunes().search(QStringLiteral("x"))), MetadataProviderError::httpError(301));
    EXPECT_EQ(failureOf<MetadataProviderError>(books().search(QStringLiteral("x"))), MetadataProviderError::httpError(301));
    // One request for each of the two catalogues: neither went on to the loopback address.
    EXPECT_EQ(server.requests().size(), 2);
}

// Being on the right host is not enough: the asin inside an answer has to be the one asked for.
// The other book's record is delivered once through a redirect on the same host and once directly.
TEST_F(CatalogueAnswersTest, AnAudnexusAnswerAboutAnotherBookIsRefused)
{
    const Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
    Json chapters = catalogueFixtureJson(QStringLiteral("audnexus_chapters_nested.json"));
    // The recorded chapters are given the asin of the recorded book, so both routes speak of the
    // same book and are accepted when that book is asked for.
    chapters["asin"] = "B08G9PRS1K";
    server.routeJson(answersAudnexus, "/books/B08G9PRS1K", dumped(record));
    server.routeJson(answersAudnexus, "/books/B08G9PRS1K/chapters", dumped(chapters));
    // The book asked for is moved to another book's record (same host).
    FixtureRoute moved;
    // The target is on Audnexus's own host, so the rule about hosts lets the redirect through.
    // What must stop the answer is the comparison of the identifiers.
    moved.status = 302;
    moved.location = "/books/B08G9PRS1K?region=us";
    server.route(answersAudnexus, "/books/B0ASKEDFOR", moved);
    FixtureRoute movedChapters = moved;
    movedChapters.location = "/books/B08G9PRS1K/chapters?region=us";
    server.route(answersAudnexus, "/books/B0ASKEDFOR/chapters", movedChapters);
    // No redirect here: the path of one book answers at once with the record of another.
    server.routeJson(answersAudnexus, "/books/B0SAMEHOST", dumped(record));

    AudibleSearchService service = audible();
    // The record of the book asked for is taken.
    const auto own = awaitTask(service.fetchDetails(QStringLiteral("B08G9PRS1K")));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->id, QStringLiteral("B08G9PRS1K"));
    EXPECT_EQ(own->title, QStringLiteral("Project Hail Mary"));

    // Both ways of naming a book are tried. fetchDetails gives no value, and a search whose text
    // is an asin, which asks for that one record, gives an empty list. Neither ends in an error.
    for (const QString& asked : {QStringLiteral("B0ASKEDFOR"), QStringLiteral("B0SAMEHOST")}) {
        SCOPED_TRACE(asked.toStdString());
        EXPECT_EQ(awaitTask(service.fetchDetails(asked)), std::nullopt);
        EXPECT_TRUE(awaitTask(service.search(asked)).isEmpty());
    }
    EXPECT_TRUE(awaitTask(service.fetchTracks(QStringLiteral("B0ASKEDFOR"))).isEmpty());
    // The same chapters are accepted under their own identifier, which shows that the empty list
    // on the line before comes from the mismatch and not from chapters that cannot be read.
    EXPECT_FALSE(awaitTask(service.fetchTracks(QStringLiteral("B08G9PRS1K"))).isEmpty());
}

// Every catalogue is searched twice, with the interface in English and then in German, and the
// language of each row is compared as the user would see it.
TEST_F(CatalogueAnswersTest, EveryCataloguesLanguageIsShownByItsName)
{
    // Google Books gives ISO 639-1 codes, some with a region; TMDB its own
    // list of ISO 639-1 codes, with "cn" for Cantonese; MusicBrainz ISO 639-3
    // codes; Audible and Audnexus the language's English name in lower case.
    server.routeJson(answersGoogle, "/books/v1/volumes", R"({"kind": "books#volumes", "totalItems": 6, "items": [
      {"kind": "books#volume", "id": "jaVolume001", "volumeInfo": {"title": "Noruwei no Mori", "language": "ja"}},
      {"kind": "books#volume", "id": "deVolume001", "volumeInfo": {"title": "Der Process", "language": "de"}},
      {"kind": "books#volume", "id": "ruVolume001", "volumeInfo": {"title": "Master i Margarita", "language": "ru"}},
      {"kind": "books#volume", "id": "ptVolume001", "volumeInfo": {"title": "Dom Casmurro", "language": "pt-BR"}},
      {"kind": "books#volume", "id": "zhVolume001", "volumeInfo": {"title": "Hong Lou Meng", "language": "zh-CN"}},
      {"kind": "books#volume", "id": "qqVolume001", "volumeInfo": {"title": "Unknown", "language": "qq"}}]})");
    server.routeJson(answersTmdb, "/3/search/multi", R"({"page": 1, "results": [
      {"id": 11104, "media_type": "movie", "title": "Chungking Express", "original_language": "cn"},
      {"id": 19404, "media_type": "movie", "title": "Dilwale Dulhania Le Jayenge", "original_language": "hi"},
      {"id": 1399, "media_type": "tv", "name": "Game of Thrones", "original_language": "en"}],
      "total_pages": 1, "total_results": 3})");
    server.routeJson(answersMusicBrainz, "/ws/2/release", R"({"created": "2024-01-01T00:00:00.000Z", "count": 2,
      "offset": 0, "releases": [
      {"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "title": "Kafka on the Shore",
       "text-representation": {"language": "jpn", "script": "Jpan"}},
      {"id": "11111111-2222-3333-4444-555555555555", "title": "Dune",
       "text-representation": {"language": "eng", "script": "Latn"}}]})");
    // Audible writes some names with underscores between their words.
    server.routeJson(answersAudible, "/1.0/catalog/products", R"({"products": [
      {"asin": "B07FRTGRJG", "title": "Die Farben der Magie", "language": "german"},
      {"asin": "B002V1BPMY", "title": "Murder on the Orient Express", "language": "english"},
      {"asin": "B07NBKNJ8S", "title": "San Ti", "language": "mandarin_chinese"},
      {"asin": "B07DHNMNQN", "title": "Sofies verden", "language": "norwegian_bokmål"}]})");

    using Rows = std::function<AsyncTask<QList<LookupRelease>>()>;
    struct Case {
        const char* catalogue;
        Rows rows;
        QStringList english;
        QStringList german;
    };
    // A region is left out of the name, so "pt-BR" becomes Portuguese and "zh-CN" Chinese. A code
    // without a known name, "qq", is shown as it came in both languages instead of being dropped.
    const QList<Case> cases {
        {"Google Books", [&] { return books().search(QStringLiteral("x")); },
         {"Japanese", "German", "Russian", "Portuguese", "Chinese", "qq"},
         {"Japanisch", "Deutsch", "Russisch", "Portugiesisch", "Chinesisch", "qq"}},
        {"TMDB", [&] { return tmdb().search(QStringLiteral("x")); },
         {"Cantonese", "Hindi", "English"}, {"Kantonesisch", "Hindi", "Englisch"}},
        {"MusicBrainz", [&] { return musicBrainz().search(QStringLiteral("x")); },
         {"Japanese", "English"}, {"Japanisch", "Englisch"}},
        // Mandarin, which the platform's tables fold into Chinese, is named
        // in the interface language too.
        {"Audible", [&] { return audible().search(QStringLiteral("x")); },
         {"German", "English", "Mandarin Chinese", "Norwegian Bokmål"},
         {"Deutsch", "Englisch", "Chinesisch (Mandarin)", "Norwegisch (Bokmål)"}},
    };
    // A row without a language is written as "(none)", so it keeps its position in the list and a
    // missing language shows up as a difference.
    auto languages = [](const QList<LookupRelease>& rows) {
        QStringList out;
        for (const LookupRelease& r : rows)
            out << r.language.value_or(QStringLiteral("(none)"));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue);
        // Expects English without setting it, so the test relies on starting with an English
        // interface. The guard made on the next line lasts to the end of the iteration, which
        // brings English back before the next catalogue is checked.
        EXPECT_EQ(languages(awaitTask(c.rows())), c.english);
        InterfaceLanguage german(QStringLiteral("de"));
        // The rows are fetched again because the language's name is put into a row when the answer
        // is read. Rows read earlier keep the name they were given.
        EXPECT_EQ(languages(awaitTask(c.rows())), c.german);
    }
}

// Two kinds of odd input are covered: a number written as text in a field the rows use, which has
// to be read, and a wrong type under a key the rows do not use, which must not cost the record.
TEST_F(CatalogueAnswersTest, NumbersSentAsTextAreReadAndKeysNeverReadFailNothing)
{
    struct Case {
        const char* name;
        std::function<void(FixtureHttpServer&)> route;
        std::function<AsyncTask<QList<LookupRelease>>(CatalogueAnswersTest&)> search;
        // "id trackCount runtime" of each row.
        QStringList rows;
    };
    // Text and numbers are mixed on purpose. The MusicBrainz answer has one track count as "12"
    // and the other as 9, and both end up as numbers. Totals such as "one" or "many" cannot be
    // read as numbers at all and still do no harm.
    const QList<Case> cases {
        // The service's documented search output writes the score (and the
        // counts) as text.
        {"MusicBrainz score and track count as text",
         [](FixtureHttpServer& s) {
             s.routeJson(answersMusicBrainz, "/ws/2/release", R"({"created": "2024-01-01T00:00:00.000Z", "count": "2",
               "offset": "0", "releases": [
               {"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "score": "100", "title": "Dune",
                "media": [{"format": "CD", "disc-count": "1", "track-count": "12"}]},
               {"id": "11111111-2222-3333-4444-555555555555", "score": "97", "title": "Dune Messiah",
                "media": [{"format": "CD", "track-count": 9}]}]})");
         },
         [](CatalogueAnswersTest& t) { return t.musicBrainz().search(QStringLiteral("dune")); },
         {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 12 -", "11111111-2222-3333-4444-555555555555 9 -"}},
        {"Audible running time as text, unread keys of other types",
         [](FixtureHttpServer& s) {
             s.routeJson(answersAudible, "/1.0/catalog/products", R"({"products": [
               {"asin": "B002V0QUOC", "title": "Dune", "runtime_length_min": "1263", "format_type": 5,
                "merchandising_summary": {"text": "x"}, "authors": [{"asin": 7, "name": "Frank Herbert"}]}]})");
         },
         [](CatalogueAnswersTest& t) { return t.audible().search(QStringLiteral("dune")); },
         {"B002V0QUOC 0 1263"}},
        {"iTunes numbers as text",
         [](FixtureHttpServer& s) {
             s.routeJson(answersITunes, "/search", R"({"resultCount": "one", "results": [
               {"wrapperType": "audiobook", "collectionId": "1440849561", "artistName": "Frank Herbert",
                "collectionName": "Dune", "trackCount": "1"}]})");
         },
         [](CatalogueAnswersTest& t) { return t.itunes().search(QStringLiteral("dune")); },
         {"1440849561 1 -"}},
        {"Google Books count of another type",
         [](FixtureHttpServer& s) {
             s.routeJson(answersGoogle, "/books/v1/volumes", R"({"kind": "books#volumes", "totalItems": "many",
               "items": [{"kind": "books#volume", "id": "B1hSG45JCX4C", "volumeInfo": {"title": "Dune"}}]})");
         },
         [](CatalogueAnswersTest& t) { return t.books().search(QStringLiteral("dune")); },
         {"B1hSG45JCX4C 0 -"}},
        {"TMDB numbers as text, unread keys of other types",
         [](FixtureHttpServer& s) {
             // The row's identifier joins the media type and the number, so the text "438631"
             // becomes movie/438631. The same form is what fetchDetails is given further down.
             s.routeJson(answersTmdb, "/3/search/multi", R"({"page": "1", "total_pages": "one", "results": [
               {"id": "438631", "media_type": "movie", "title": "Dune", "genre_ids": ["878", 12],
                "vote_count": "many", "popularity": "high"}]})");
         },
         [](CatalogueAnswersTest& t) { return t.tmdb().search(QStringLiteral("dune")); },
         {"movie/438631 0 -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.route(server);
        const QList<LookupRelease> found = awaitTask(c.search(*this));
        QStringList rows;
        // Writes each row as one short text, with "-" for a missing running time. A running time
        // of "1263" and no track count gives "B002V0QUOC 0 1263", which keeps an absent running
        // time apart from one of zero.
        for (const LookupRelease& r : found)
            rows << QStringLiteral("%1 %2 %3").arg(r.id).arg(r.trackCount).arg(
                r.runtimeMinutes ? QString::number(*r.runtimeMinutes) : QStringLiteral("-"));
        EXPECT_EQ(rows, c.rows);
    }

    // A record's numbers in text: the details and chapters read them too.
    server.routeJson(answersTmdb, "/3/movie/438631", R"({"id": "438631", "title": "Dune", "runtime": "155",
      "genres": [{"id": "878", "name": "Science Fiction"}], "production_companies": [{"id": "923", "name": "Legendary"}]})");
    TMDBSearchService details = tmdb();
    // The identifier of a search row leads to the path of the record: movie/438631 is requested as
    // /3/movie/438631.
    const auto film = awaitTask(details.fetchDetails(QStringLiteral("movie/438631")));
    ASSERT_TRUE(film.has_value());
    EXPECT_EQ(film->runtimeMinutes, 155);
    EXPECT_EQ(film->genre, QStringLiteral("Science Fiction"));
    // The first chapter has its times as text and the second as numbers. They fit together: the
    // first lasts 1000 ms, the second starts at 1000 and lasts 3000, which adds up to the stated
    // 4000.
    server.routeJson(answersAudnexus, "/books/B002V0QUOC/chapters", R"({"asin": "B002V0QUOC",
      "runtimeLengthMs": "4000", "chapters": [{"title": "One", "lengthMs": "1000", "startOffsetMs": "0"},
      {"title": "Two", "lengthMs": 3000, "startOffsetMs": 1000}]})");
    AudibleSearchService chapters = audible();
    const QList<LookupTrack> tracks = awaitTask(chapters.fetchTracks(QStringLiteral("B002V0QUOC")));
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks.at(0).durationMs, 1000);
    EXPECT_EQ(tracks.at(1).startOffsetMs, 1000);
}

TEST_F(CatalogueAnswersTest, ASeriesPlaceSentAsANumberIsReadAsText)
{
    // Other clients of Audnexus type the place as text or as a number; the
    // recorded record sends the number 1.
    const Json record = catalogueFixtureJson(QStringLiteral("audnexus_book_numeric_position.json"));
    // Guards the recorded answer itself. If the position in it were ever saved as text, the first
    // case below would no longer test a number.
    ASSERT_TRUE(record["seriesPrimary"]["position"].is_number());
    // A null `position` is the sign to remove the key, so an answer with an explicit null for the
    // place is not something this table can express.
    struct Case {
        const char* name;
        Json position; // null: the key left out
        std::optional<QString> part;
    };
    // The text has to read as a person would write it: 1 gives "1" and not "1.0", and 2024 comes
    // without separators. A truth value or an object gives no place, but the book is still
    // returned.
    const QList<Case> cases {
        {"the recorded whole number", record["seriesPrimary"]["position"], QStringLiteral("1")},
        {"a fraction", Json(0.5), QStringLiteral("0.5")},
        {"text", Json("0.5"), QStringLiteral("0.5")},
        {"a large whole number", Json(2024), QStringLiteral("2024")},
        // Of no kind a place can be: the record still counts, without a place.
        {"a truth value", Json(true), std::nullopt},
        {"an object", Json::object({{"n", 1}}), std::nullopt},
        {"left out", Json(), std::nullopt},
    };
    AudibleSearchService service = audible();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the recorded answer, so a key erased or replaced
        // in one case does not carry over to the next.
        Json answer = record;
        if (c.position.is_null())
            answer["seriesPrimary"].erase("position");
        else
            answer["seriesPrimary"]["position"] = c.position;
        server.routeJson(answersAudnexus, "/books/B017V4IM1G", dumped(answer));
        const auto details = awaitTask(service.fetchDetails(QStringLiteral("B017V4IM1G")));
        ASSERT_TRUE(details.has_value());
        EXPECT_EQ(details->seriesName, QStringLiteral("Harry Potter"));
        EXPECT_EQ(details->seriesPart, c.part);
        // A typed ASIN is the same record: one row, not none.
        const QList<LookupRelease> typed = awaitTask(service.search(QStringLiteral("B017V4IM1G")));
        // A typed asin and the details request read the same record, so both have to give the same
        // place. The size is asserted first because `first()` needs a row.
        ASSERT_EQ(typed.size(), 1);
        EXPECT_EQ(typed.first().seriesPart, c.part);
    }

    // A catalogue row's sequence sent as a number reads the same.
    server.routeJson(answersAudible, "/1.0/catalog/products", R"({"products": [
      {"asin": "B017V4IM1G", "title": "Harry Potter and the Sorcerer's Stone, Book 1",
       "series": [{"asin": "B0182NWM9I", "sequence": 1, "title": "Harry Potter"}]}]})");
    // This text is not an asin, so the search goes to the catalogue, where the place is called
    // `sequence` and sits in a list of series, unlike the single `seriesPrimary` of the Audnexus
    // record.
    const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("harry potter")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().seriesPart, QStringLiteral("1"));
}

TEST_F(CatalogueAnswersTest, ATypedAsinWhoseRecordIsTooLargeSaysSo)
{
    FixtureRoute route;
    // The padding alone is as long as the limit, so the JSON around it takes the body past the
    // limit whatever the limit's value is.
    route.body = R"({"asin": "B017V4IM1G", "pad": ")" + QByteArray(LookupNetwork::maxAnswerBytes, 'x') + R"("})";
    server.route(answersAudnexus, "/books/B017V4IM1G", route);
    AudibleSearchService service = audible();
    // Not an empty list without a word: the failure names the book asked for.
    const auto error = failureOf<MetadataProviderError>(service.search(QStringLiteral("B017V4IM1G")));
    ASSERT_TRUE(error.has_value());
    // The error carries the asin that was typed. A plain catalogue search that is too large has no
    // such name and is compared with the bare kind elsewhere.
    EXPECT_EQ(*error, MetadataProviderError::answerTooLarge(QStringLiteral("B017V4IM1G")));
    // Its details and chapters fail the same way, for the sheet to say so.
    const auto details = failureOf<MetadataProviderError>(service.fetchDetails(QStringLiteral("B017V4IM1G")));
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->kind(), MetadataProviderError::Kind::answerTooLarge);
    // Other failures of a typed ASIN stay an empty list.
    server.routeJson(answersAudnexus, "/books/B017V4IM1G", R"({"asin": "B017V4IM1G", "title": 7})");
    // The route just registered replaces the oversized one on the same path. Its title is a
    // number, so the record is small enough but cannot be read, and that gives an empty list
    // without an error.
    EXPECT_TRUE(awaitTask(service.search(QStringLiteral("B017V4IM1G"))).isEmpty());
}

TEST_F(CatalogueAnswersTest, AnAnswerOverTheSizeLimitIsRefusedUnread)
{
    // A JSON answer a little over the limit (one long text).
    const QByteArray oversized = R"({"products": [], "releases": [], "results": [], "items": [], "pad": ")"
        + QByteArray(LookupNetwork::maxAnswerBytes, 'x') + R"("})";
    // Each catalogue is paired with the host and path its search uses, needed both to register the
    // route and to look for the address in the log. The shared body has an empty list under the
    // key each catalogue reads, so accepting it would give an empty result instead of an error.
    struct Catalogue {
        const char* name;
        QString host;
        QByteArray path;
        std::function<AsyncTask<QList<LookupRelease>>(CatalogueAnswersTest&)> search;
    };
    const QList<Catalogue> catalogues {
        {"Audible", answersAudible, "/1.0/catalog/products", [](CatalogueAnswersTest& t) { return t.audible().search("x"); }},
        {"iTunes", answersITunes, "/search", [](CatalogueAnswersTest& t) { return t.itunes().search("x"); }},
        {"Google Books", answersGoogle, "/books/v1/volumes", [](CatalogueAnswersTest& t) { return t.books().search("x"); }},
        {"MusicBrainz", answersMusicBrainz, "/ws/2/release", [](CatalogueAnswersTest& t) { return t.musicBrainz().search("x"); }},
        {"TMDB", answersTmdb, "/3/search/multi", [](CatalogueAnswersTest& t) { return t.tmdb().search("x"); }},
    };
    for (const Catalogue& c : catalogues) {
        // Refused by the length it announces, and by what came when it announces none.
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (announced ? " announced" : " streamed"));
            FixtureRoute route;
            route.body = oversized;
            // With the length left out the client cannot tell in advance how much will come, so
            // the limit has to be applied to the bytes as they arrive. With the length given, the
            // header alone is enough to refuse.
            route.omitContentLength = !announced;
            server.route(c.host, c.path, route);
            LookupLogCapture log;
            const auto error = failureOf<MetadataProviderError>(c.search(*this));
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, MetadataProviderError::of(MetadataProviderError::Kind::answerTooLarge));
            const QStringList lines = log.lines();
            // Host and path have to appear together with the reason in one line, so the log tells
            // which catalogue's answer was refused.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
                return l.contains(c.host + QString::fromLatin1(c.path)) && l.contains(QLatin1String("larger than 8 MB"));
            })) << lines.join(u'|').toStdString();
            // The query, which may hold an access key, is never logged.
            for (const QString& line : lines)
                EXPECT_FALSE(line.contains(u'?')) << line.toStdString();
        }
    }
    // An answer just under the limit is read.
    Json page = Json::object();
    page["products"] = Json::array();
    // The 100 bytes taken off leave room for the rest of the JSON. Written compactly, the braces,
    // the two keys and the empty list take 24 bytes, so the body ends 76 bytes below the limit.
    page["pad"] = std::string(std::size_t(LookupNetwork::maxAnswerBytes) - 100, 'x');
    server.routeJson(answersAudible, "/1.0/catalog/products", dumped(page));
    // An empty list without an error is the proof that the page was read: it really contains no
    // products.
    EXPECT_TRUE(awaitTask(audible().search(QStringLiteral("x"))).isEmpty());
}

TEST_F(CatalogueAnswersTest, AValueOfAnotherTypeIsDroppedAloneAndNamedInTheLog)
{
    // Recorded answers, each with one value turned into another type: the
    // record stays with its other fields, only that value (or that element
    // of a list) goes, and the log names its key.
    Json itunesPage = catalogueFixtureJson(QStringLiteral("itunes_search_broken_record.json"));
    // The page is cut to its first record, so the loop at the end can expect exactly one row and
    // look at its fields.
    itunesPage["results"] = Json::array({itunesPage["results"][0]});
    itunesPage["results"][0]["artistName"] = 2049430;
    Json audiblePage = catalogueFixtureJson(QStringLiteral("audible_products.json"));
    audiblePage["products"] = Json::array({audiblePage["products"][0]});
    // Only the first of the narrators is damaged. The log has to name that element by its
    // position, "narrators[0]", and the other two narrators have to stay in the row.
    audiblePage["products"][0]["narrators"][0]["name"] = 7;
    Json booksPage = catalogueFixtureJson(QStringLiteral("googlebooks_volumes_broken_record.json"));
    booksPage["items"] = Json::array({booksPage["items"][0]});
    // The damaged element comes second here, so the log is expected to say "authors[1]" and the
    // row keeps the first author.
    booksPage["items"][0]["volumeInfo"]["authors"] = Json::array({"Andy Weir", 12});
    Json tmdbPage = catalogueFixtureJson(QStringLiteral("tmdb_multi_collection.json"));
    tmdbPage["results"] = Json::array({tmdbPage["results"][0]});
    tmdbPage["results"][0]["overview"] = Json::array({"not", "text"});
    // A release as the MusicBrainz search documents it, its credit's first name a number.
    const Json brainzPage = Json::parse(R"({"created": "2021-06-01T10:00:00.000Z", "count": 1, "offset": 0,
        "releases": [{"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "score": 100, "title": "Project Hail Mary",
          "status": "Official", "date": "2021-05-04", "country": "US",
          "artist-credit": [{"name": 5, "artist": {"id": "x", "name": "5"}},
                            {"name": "Andy Weir", "artist": {"id": "y", "name": "Andy Weir"}}],
          "media": [{"format": "Digital Media", "track-count": 12}]}]})");

    // `search` registers the route as well as starting the request, and `check` looks at the one
    // row. The closures refer to the pages above by reference, so the pages have to stay in scope
    // until the loop has finished.
    struct Case {
        const char* name;
        std::function<AsyncTask<QList<LookupRelease>>()> search;
        const char* logged;
        std::function<void(const LookupRelease&)> check;
    };
    const QList<Case> cases {
        {"iTunes artistName a number",
         [&] {
             server.routeJson(answersITunes, "/search", dumped(itunesPage));
             return itunes().search(QStringLiteral("andy weir"));
         },
         "\"artistName\"",
         [](const LookupRelease& r) {
             EXPECT_EQ(r.id, QStringLiteral("1516108219"));
             EXPECT_EQ(r.title, QStringLiteral("Project Hail Mary (Unabridged)"));
             // A dropped artist name leaves an empty text and not the digits of the number:
             // 2049430 must not turn up as an artist.
             EXPECT_EQ(r.artist, QString());
             EXPECT_EQ(r.genre, QStringLiteral("Sci-Fi & Fantasy"));
             EXPECT_EQ(r.date, QStringLiteral("2021-05-04"));
         }},
        {"Audible narrator's name a number",
         [&] {
             server.routeJson(answersAudible, "/1.0/catalog/products", dumped(audiblePage));
             return audible().search(QStringLiteral("potter"));
         },
         "\"narrators[0]\"",
         [](const LookupRelease& r) {
             EXPECT_EQ(r.id, QStringLiteral("B0F154ZCSN"));
             EXPECT_EQ(r.narrator, QStringLiteral("Matthew Macfadyen, Cush Jumbo"));
             EXPECT_EQ(r.artist, QStringLiteral("J.K. Rowling"));
         }},
        {"Google Books author a number",
         [&] {
             server.routeJson(answersGoogle, "/books/v1/volumes", dumped(booksPage));
             return books().search(QStringLiteral("andy weir"));
         },
         "\"authors[1]\"",
         [](const LookupRelease& r) {
             EXPECT_EQ(r.title, QStringLiteral("Project Hail Mary"));
             EXPECT_EQ(r.artist, QStringLiteral("Andy Weir"));
         }},
        {"MusicBrainz credit name a number",
         [&] {
             server.routeJson(answersMusicBrainz, "/ws/2/release", dumped(brainzPage));
             return musicBrainz().search(QStringLiteral("project hail mary"));
         },
         "\"artist-credit[0]\"",
         [](const LookupRelease& r) {
             EXPECT_EQ(r.title, QStringLiteral("Project Hail Mary"));
             EXPECT_EQ(r.artist, QStringLiteral("Andy Weir"));
         }},
        {"TMDB overview a list",
         [&] {
             server.routeJson(answersTmdb, "/3/search/multi", dumped(tmdbPage));
             return tmdb().search(QStringLiteral("fast"));
         },
         "\"overview\"",
         [](const LookupRelease& r) {
             EXPECT_EQ(r.title, QStringLiteral("The Fast and the Furious"));
             // A list in place of the overview leaves no description at all, and its elements are
             // not joined into one.
             EXPECT_FALSE(r.releaseDescription);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupLogCapture log;
        const QList<LookupRelease> rows = awaitTask(c.search());
        // Asserted before the row is used, because `first()` on an empty list is not allowed.
        ASSERT_EQ(rows.size(), 1);
        c.check(rows.first());
        const QStringList lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(QLatin1String(c.logged)); }))
            << lines.join(u'|').toStdString();
    }
}

TEST_F(CatalogueAnswersTest, AnAnswerThatStallsEndsAsTimedOut)
{
    // The manager's time-out stands for the 30 s a request may go without
    // receiving anything.
    manager.setTransferTimeout(300);
    struct Case {
        const char* name;
        FixtureRoute route;
    };
    // The two cases stall at different moments: one after the head of the answer has arrived, the
    // other before anything has. Both must end through the manager's time-out of 300 ms.
    FixtureRoute afterHead;
    afterHead.body = R"({"products": []})";
    afterHead.stallAfterHead = true;
    FixtureRoute nothing;
    nothing.body = R"({"products": []})";
    // Ten minutes, far longer than the time-out, so the answer cannot arrive before the request
    // has been given up.
    nothing.delayMs = 600'000;
    for (const Case& c : {Case {"the head, then nothing", afterHead}, Case {"nothing at all", nothing}}) {
        SCOPED_TRACE(c.name);
        server.route(answersAudible, "/1.0/catalog/products", c.route);
        server.clearRequests();
        const auto error = failureOf<LookupTransportError>(audible().search(QStringLiteral("dune")));
        ASSERT_TRUE(error.has_value());
        // The kind matters because a time-out also ends the transfer from this side. It has to be
        // reported as timed out and not as cancelled.
        EXPECT_EQ(error->kind(), LookupTransportError::Kind::timedOut);
        // The answer is asked for as it is: nothing compressed for the
        // network layer to inflate on the GUI thread.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().headers.value("accept-encoding"), "identity");
    }
}

TEST_F(CatalogueAnswersTest, AnImageThatTricklesEndsAsTimedOutAtItsWholeLimit)
{
    // Five bytes a second of a 500-byte image: the idle limit never fires;
    // a second stands for the two minutes an image may take.
    FixtureRoute trickle;
    trickle.body = QByteArray(500, 'x');
    // One byte every 200 ms would need 100 seconds for the 500 bytes. Since something arrives all
    // the time, only a limit on the whole transfer can end it, after about five bytes with the
    // second set below.
    trickle.trickleIntervalMs = 200;
    server.route(QStringLiteral("m.media-amazon.com"), "/images/I/slow.jpg", trickle);
    // The limit is set on the manager and not passed to the fetch, so it has to be in place before
    // the request starts.
    LookupNetwork::setTimeLimit(&imageManager, 1000);
    const auto error = failureOf<LookupTransportError>(
        SafeImageFetch::fetch(QUrl(QStringLiteral("https://m.media-amazon.com/images/I/slow.jpg")), &imageManager));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), LookupTransportError::Kind::timedOut);
}

TEST_F(CatalogueAnswersTest, RecordsAfterTheKeptPageAreNotRead)
{
    // A page of kept records followed by records that could not be read: those
    // are never decoded, so nothing is skipped.
    auto page = [](const char* listKey, int kept, const std::function<Json(int)>& good) {
        // The list is built as `kept` readable records followed by three objects that have only
        // the key "broken". Any attempt to decode one of those three would be counted as a skipped
        // record and logged.
        Json list = Json::array();
        for (int i = 0; i < kept; ++i)
            list.push_back(good(i));
        for (int i = 0; i < 3; ++i)
            list.push_back(Json::object({{"broken", i}}));
        Json answer = Json::object();
        answer[listKey] = list;
        return dumped(answer);
    };
    server.routeJson(answersAudible, "/1.0/catalog/products", page("products", AudibleSearchService::pageSize, [](int i) {
        return Json::object({{"asin", QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0')).toStdString()}, {"title", "T"}});
    }));
    server.routeJson(answersITunes, "/search", page("results", iTunesSearchService::pageSize, [](int i) {
        return Json::object({{"collectionId", 1000 + i}, {"artistName", "A"}, {"collectionName", "T"}});
    }));
    server.routeJson(answersGoogle, "/books/v1/volumes", page("items", GoogleBooksSearchService::pageSize, [](int i) {
        return Json::object({{"id", QStringLiteral("volume%1").arg(i, 4, 10, QLatin1Char('0')).toStdString()},
                             {"volumeInfo", Json::object({{"title", "T"}})}});
    }));
    server.routeJson(answersMusicBrainz, "/ws/2/release", page("releases", MusicBrainzService::pageSize, [](int i) {
        // The four padded digits complete the last group of the identifier: "a5b4c3d2" and "0007"
        // make the twelve characters that a MusicBrainz identifier has there, so every record
        // keeps a valid shape.
        return Json::object({{"id", QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2%1").arg(i, 4, 10, QLatin1Char('0')).toStdString()},
                             {"title", "T"}});
    }));
    server.routeJson(answersTmdb, "/3/search/multi", page("results", TMDBSearchService::pageSize, [](int i) {
        return Json::object({{"id", 100 + i}, {"media_type", "movie"}, {"title", "T"}});
    }));
    // Each search is paired with the page size of its own service, the same constant the page
    // above was built with. Changing a page size therefore needs no change here.
    const QList<QPair<int, std::function<AsyncTask<QList<LookupRelease>>()>>> searches {
        {AudibleSearchService::pageSize, [&] { return audible().search(QStringLiteral("x")); }},
        {iTunesSearchService::pageSize, [&] { return itunes().search(QStringLiteral("x")); }},
        {GoogleBooksSearchService::pageSize, [&] { return books().search(QStringLiteral("x")); }},
        {MusicBrainzService::pageSize, [&] { return musicBrainz().search(QStringLiteral("x")); }},
        {TMDBSearchService::pageSize, [&] { return tmdb().search(QStringLiteral("x")); }},
    };
    for (const auto& [size, search] : searches) {
        SCOPED_TRACE(size);
        LookupLogCapture log;
        EXPECT_EQ(awaitTask(search()).size(), size);
        // No line at all is allowed, which is stricter than looking for a particular text: the
        // three broken records must leave no trace.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'|').toStdString();
    }
}

TEST_F(CatalogueAnswersTest, MusicBrainzAndTmdbAnswersAreReadOffTheGuiThread)
{
    server.routeJson(answersMusicBrainz, "/ws/2/release", R"({"releases": [
      {"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "title": "Dune"}]})");
    server.routeJson(answersMusicBrainz, "/ws/2/release/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", R"({"media": [
      {"tracks": [{"title": "One", "length": 1000}]}]})");
    server.routeJson(answersTmdb, "/3/search/multi", R"({"results": [{"id": 438631, "media_type": "movie", "title": "Dune"}]})");
    server.routeJson(answersTmdb, "/3/movie/438631", R"({"id": 438631, "title": "Dune", "runtime": 155})");

    // Both providers are kept in variables for the whole test because the closures in the table
    // use them by reference.
    MusicBrainzProvider brainz = musicBrainz();
    TMDBSearchService films = tmdb();
    struct Case {
        const char* name;
        std::function<AsyncTask<qsizetype>()> read;
    };
    // Turns tasks with different results into a task of a number, so one loop can treat them
    // alike: a list gives its size, an optional value gives 1 or 0. The task is taken by value, so
    // it lives in the coroutine's own frame, and there are no captures that could dangle.
    auto count = [](auto task) -> AsyncTask<qsizetype> {
        const auto value = co_await task;
        if constexpr (requires { value.size(); })
            co_return value.size();
        else
            co_return value ? 1 : 0;
    };
    const QList<Case> cases {
        {"MusicBrainz search", [&] { return count(brainz.search(QStringLiteral("dune"))); }},
        {"MusicBrainz chapters", [&] { return count(brainz.fetchTracks(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"))); }},
        {"TMDB search", [&] { return count(films.search(QStringLiteral("dune"))); }},
        {"TMDB details", [&] { return count(films.fetchDetails(QStringLiteral("movie/438631"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int answered = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&manager, &QNetworkAccessManager::finished, [&answered] { ++answered; });
        {
            // With every worker held, the answer has come but is not read yet.
            HeldWorkers held;
            AsyncTask<qsizetype> task = c.read();
            // Waits until the network has delivered the answer. Without this the check on the next
            // line would prove nothing, since a task is also unfinished while its answer is still
            // on the way.
            ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
            // The answer is here and every worker is held. A task already done at this point would
            // mean that the answer had been read without a worker.
            EXPECT_FALSE(task.isDone());
            // The workers have to be let go before the task is awaited, or the wait could not end.
            // Each case then gives 1: one row, one track or one record present.
            held.release();
            EXPECT_EQ(awaitTask(task), 1);
        }
        // The slot writes to `answered`, which belongs to this iteration. Left connected, the next
        // case's answer would write to a variable that no longer exists.
        QObject::disconnect(watch);
    }
}

TEST_F(CatalogueAnswersTest, EachOddFieldOfARealRecordIsDroppedAndTheRecordKept)
{
    // Eleven copies of a real product, each with one field of a type the
    // catalogue never sends there: each row is the row of the product
    // without that field, and the log names the field.
    const Json product = catalogueFixtureJson(QStringLiteral("audible_products.json"))["products"][0];
    // The positions in this list are used again at the end of the test, where row 0 is the one
    // with odd authors, 4 the running time and 8 the series. A new entry belongs at the end, or
    // those numbers have to be changed with it.
    const QList<std::pair<const char*, Json>> oddFields {
        {"authors", "J.K. Rowling"},
        {"narrators", Json {{"name", "Hugh Laurie"}}},
        {"language", 7},
        {"publication_name", Json::array({"Harry Potter"})},
        {"runtime_length_min", "nine hours"},
        {"release_date", 20251216},
        {"issue_date", Json {{"day", 16}}},
        {"product_images", Json::array({"https://m.media-amazon.com/images/I/61p0qiVzZLL._SL500_.jpg"})},
        {"series", "Harry Potter (Full-Cast Editions)"},
        {"content_type", 1},
        {"content_delivery_type", true},
    };
    Json odd = Json::array();
    Json without = Json::array();
    for (qsizetype i = 0; i < oddFields.size(); ++i) {
        const auto& [key, value] = oddFields.at(i);
        Json copy = product;
        // Numbered from 1 with two digits: B0ODDFLD01 to B0ODDFLD11, ten characters like a real
        // asin.
        copy["asin"] = QStringLiteral("B0ODDFLD%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString();
        // Copied after the new asin is set and before the odd value goes in. The two versions then
        // share their identifier and differ in one key only, so the finished rows can be compared
        // as a whole.
        Json bare = copy;
        bare.erase(key);
        copy[key] = value;
        odd.push_back(copy);
        without.push_back(bare);
    }
    server.routeJson(answersAudible, "/1.0/catalog/products", dumped(Json {{"products", without}}));
    // The expected rows come from the services' own reading of the products without the field.
    // This search runs before the log capture is made, so its lines cannot be mistaken for those
    // of the odd page.
    const QList<LookupRelease> expected = awaitTask(audible().search(QStringLiteral("potter")));
    ASSERT_EQ(expected.size(), oddFields.size());

    server.routeJson(answersAudible, "/1.0/catalog/products", dumped(Json {{"products", odd}}));
    LookupLogCapture log;
    const QList<LookupRelease> rows = awaitTask(audible().search(QStringLiteral("potter")));
    ASSERT_EQ(rows.size(), oddFields.size());
    const QStringList lines = log.lines();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const char* key = oddFields.at(i).first;
        SCOPED_TRACE(key);
        EXPECT_EQ(rows.at(i), expected.at(i));
        EXPECT_EQ(rows.at(i).title, QStringLiteral("Harry Potter and the Chamber of Secrets (Full-Cast Edition)"));
        // The key is looked for with its quotation marks, so "series" is not found by chance
        // inside a longer word of some other line.
        const QString named = QStringLiteral("\"%1\"").arg(QLatin1String(key));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(named); }))
            << lines.join(u'|').toStdString();
    }
    // What the odd field took is gone, the rest stays.
    EXPECT_TRUE(rows.at(0).artist.isEmpty());
    // The row whose authors were damaged still has all three narrators, which shows that the loss
    // stays with its own field.
    EXPECT_EQ(rows.at(0).narrator, QStringLiteral("Hugh Laurie, Matthew Macfadyen, Cush Jumbo"));
    EXPECT_EQ(rows.at(2).language, std::nullopt);
    EXPECT_EQ(rows.at(4).runtimeMinutes, std::nullopt);
    EXPECT_EQ(rows.at(7).coverThumbnailURL, std::nullopt);
    // With the series unreadable, the publication name stands in, as it does for a product that
    // lists no series. It brings no place with it, so the part is empty.
    EXPECT_EQ(rows.at(8).seriesName, QStringLiteral("Harry Potter (Full-Cast Editions)"));
    EXPECT_EQ(rows.at(8).seriesPart, std::nullopt);
}

TEST_F(CatalogueAnswersTest, AnAudnexusRecordWithItsGenresAsATextIsKept)
{
    // Audnexus-style record whose genres came as one text: the typed ASIN
    // and the selected row's details both keep the book.
    Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
    record["genres"] = "Science Fiction & Fantasy";
    server.routeJson(answersAudnexus, "/books/B08G9PRS1K", dumped(record));
    AudibleSearchService service = audible();
    // One capture covers both the search and the details request, so the check at the end is met
    // by a line from either of them.
    LookupLogCapture log;
    const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("B08G9PRS1K")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().title, QStringLiteral("Project Hail Mary"));
    EXPECT_EQ(rows.first().artist, QStringLiteral("Andy Weir"));
    // One text in place of the list of genres is not taken as a single genre: the field is simply
    // empty.
    EXPECT_EQ(rows.first().genre, std::nullopt);
    const auto details = awaitTask(service.fetchDetails(QStringLiteral("B08G9PRS1K")));
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->narrator, QStringLiteral("Ray Porter"));
    const QStringList lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains(u"\"genres\""); }));
}

TEST_F(CatalogueAnswersTest, ATypedAsinNamesItsLanguageInTheInterfaceLanguage)
{
    // The book a typed ASIN names reads its language as a search row does.
    const QList<std::tuple<const char*, const char*, const char*>> cases {
        {"norwegian_bokmål", "Norwegian Bokmål", "Norwegisch (Bokmål)"},
        {"mandarin_chinese", "Mandarin Chinese", "Chinesisch (Mandarin)"},
        {"german", "German", "Deutsch"},
    };
    // Kept changeable because each round puts another language into the same record and registers
    // it again on the same path.
    Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
    AudibleSearchService service = audible();
    for (const auto& [language, english, german] : cases) {
        SCOPED_TRACE(language);
        record["language"] = language;
        server.routeJson(answersAudnexus, "/books/B08G9PRS1K", dumped(record));
        const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("B08G9PRS1K")));
        ASSERT_EQ(rows.size(), 1);
        // The names contain letters outside ASCII, such as the å in Bokmål. They are UTF-8 in the
        // source, so they are decoded as such; reading them as Latin-1 would give two wrong
        // characters.
        EXPECT_EQ(rows.first().language, QString::fromUtf8(english));
        // Lasts until the end of the round, so the second search and the details are read in
        // German and the next round starts in English again.
        InterfaceLanguage de(QStringLiteral("de"));
        const QList<LookupRelease> germanRows = awaitTask(service.search(QStringLiteral("B08G9PRS1K")));
        ASSERT_EQ(germanRows.size(), 1);
        EXPECT_EQ(germanRows.first().language, QString::fromUtf8(german));
        const auto details = awaitTask(service.fetchDetails(QStringLiteral("B08G9PRS1K")));
        ASSERT_TRUE(details.has_value());
        EXPECT_EQ(details->language, QString::fromUtf8(german));
    }
}

TEST_F(CatalogueAnswersTest, ATitleOfAnotherTypeDropsItsRecordOnEveryCatalogueAndANullNameKeepsIt)
{
    // Recorded answers, the title of their one record turned into a number:
    // the record goes (TMDB's keeps its other title), never a row without a
    // title. A null where a value may be missing keeps the record.
    Json itunesPage = catalogueFixtureJson(QStringLiteral("itunes_search_broken_record.json"));
    itunesPage["results"] = Json::array({itunesPage["results"][0]});
    // Two separate copies of the one-record page are damaged in different ways, so the number in
    // the title and the null in the artist name are tested apart from each other.
    Json itunesNumberTitle = itunesPage;
    itunesNumberTitle["results"][0]["collectionName"] = 12;
    Json itunesNullName = itunesPage;
    itunesNullName["results"][0]["artistName"] = nullptr;
    Json audiblePage = catalogueFixtureJson(QStringLiteral("audible_products.json"));
    audiblePage["products"] = Json::array({audiblePage["products"][0]});
    audiblePage["products"][0]["title"] = 12;
    Json booksPage = catalogueFixtureJson(QStringLiteral("googlebooks_volumes_broken_record.json"));
    booksPage["items"] = Json::array({booksPage["items"][0]});
    booksPage["items"][0]["volumeInfo"]["title"] = 12;
    Json tmdbPage = catalogueFixtureJson(QStringLiteral("tmdb_multi_collection.json"));
    tmdbPage["results"] = Json::array({tmdbPage["results"][0]});
    tmdbPage["results"][0]["title"] = 12;
    // Supplies the second title that TMDB records have. With the main title unusable, the row is
    // expected to carry this one instead of being dropped.
    tmdbPage["results"][0]["original_title"] = "The Fast and the Furious";
    const Json brainzPage = Json::parse(R"({"created": "2021-06-01T10:00:00.000Z", "count": 1, "offset": 0,
        "releases": [{"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "score": 100, "title": 12,
          "artist-credit": [{"name": "Andy Weir", "artist": {"id": "y", "name": "Andy Weir"}}]}]})");

    // An empty `titles` means that no row may come out, whether the search returns an empty list
    // or fails as a whole.
    struct Case {
        const char* name;
        std::function<AsyncTask<QList<LookupRelease>>()> search;
        QStringList titles;
    };
    const QList<Case> cases {
        {"iTunes collectionName a number",
         [&] {
             server.routeJson(answersITunes, "/search", dumped(itunesNumberTitle));
             return itunes().search(QStringLiteral("andy weir"));
         },
         {}},
        {"MusicBrainz title a number",
         [&] {
             server.routeJson(answersMusicBrainz, "/ws/2/release", dumped(brainzPage));
             return musicBrainz().search(QStringLiteral("project hail mary"));
         },
         {}},
        {"Audible title a number",
         [&] {
             server.routeJson(answersAudible, "/1.0/catalog/products", dumped(audiblePage));
             return audible().search(QStringLiteral("potter"));
         },
         {}},
        {"Google Books title a number",
         [&] {
             server.routeJson(answersGoogle, "/books/v1/volumes", dumped(booksPage));
             return books().search(QStringLiteral("andy weir"));
         },
         {}},
        {"TMDB title a number, its original title kept",
         [&] {
             server.routeJson(answersTmdb, "/3/search/multi", dumped(tmdbPage));
             return tmdb().search(QStringLiteral("fast"));
         },
         {QStringLiteral("The Fast and the Furious")}},
        {"iTunes artistName null",
         [&] {
             server.routeJson(answersITunes, "/search", dumped(itunesNullName));
             return itunes().search(QStringLiteral("andy weir"));
         },
         {QStringLiteral("Project Hail Mary (Unabridged)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList titles;
        // An error thrown here leaves `titles` empty, which is right for the cases that expect
        // nothing. For the two cases that expect a title, the same error makes the comparison
        // below fail.
        try {
            const AsyncTask<QList<LookupRelease>> search = c.search();
            for (const LookupRelease& r : awaitTask(search))
                titles.append(r.title);
        } catch (const JsonDecodingError&) {
            // A page whose one record cannot be read cannot be read itself.
        }
        EXPECT_EQ(titles, c.titles);
    }
}

// A missing record is an ordinary result of asking by identifier: no value for details and covers,
// an empty list for chapters and typed searches. None of these calls may throw.
TEST_F(CatalogueAnswersTest, ACataloguesWordThatItHasNoSuchRecordIsNoFailure)
{
    // Each catalogue's own 404 for a record it does not know is the absence
    // of that record.
    const QByteArray asin = "B0UNKNOWN1";
    // The last argument is the HTTP status. The bodies here have the shape each service sends with
    // its own 404.
    server.routeJson(answersAudnexus, "/books/" + asin,
                     R"({"statusCode":404,"error":"Not Found","message":"Book B0UNKNOWN1 not found"})", 404);
    server.routeJson(answersAudnexus, "/books/" + asin + "/chapters",
                     R"({"statusCode":404,"error":"Not Found","message":"Book B0UNKNOWN1 not found"})", 404);
    const QString release = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    server.routeJson(answersMusicBrainz, "/ws/2/release/" + release.toLatin1(),
                     R"({"error":"Not Found","help":"For usage, please see: https://musicbrainz.org/development/mmd"})",
                     404);
    server.routeJson(answersTmdb, "/3/movie/999999",
                     R"({"success":false,"status_code":34,"status_message":"The resource you requested could not be found."})",
                     404);
    EXPECT_EQ(awaitTask(audible().fetchDetails(QString::fromLatin1(asin))), std::nullopt);
    EXPECT_TRUE(awaitTask(audible().fetchTracks(QString::fromLatin1(asin))).isEmpty());
    EXPECT_EQ(awaitTask(audible().fetchCover(QString::fromLatin1(asin))), std::nullopt);
    EXPECT_TRUE(awaitTask(audible().search(QString::fromLatin1(asin))).isEmpty());
    EXPECT_TRUE(awaitTask(musicBrainz().fetchTracks(release)).isEmpty());
    EXPECT_EQ(awaitTask(tmdb().fetchDetails(QStringLiteral("movie/999999"))), std::nullopt);

    // A 404 for a record asked by its identifier is its absence whatever the
    // body says: a proxy's page, nothing, plain text, other JSON.
    const QList<QByteArray> bodies {"<html><body><h1>404 Not Found</h1></body></html>", "", "no route",
                                    R"({"statusCode":500})", "{}"};
    // The same requests are repeated with bodies that are not the service's own. One of them even
    // claims status 500 inside its JSON, and the status of the HTTP answer has to win.
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.constData());
        server.routeJson(answersAudnexus, "/books/" + asin, body, 404);
        server.routeJson(answersAudnexus, "/books/" + asin + "/chapters", body, 404);
        server.routeJson(answersMusicBrainz, "/ws/2/release/" + release.toLatin1(), body, 404);
        server.routeJson(answersTmdb, "/3/movie/999999", body, 404);
        EXPECT_EQ(awaitTask(audible().fetchDetails(QString::fromLatin1(asin))), std::nullopt);
        EXPECT_TRUE(awaitTask(audible().fetchTracks(QString::fromLatin1(asin))).isEmpty());
        EXPECT_TRUE(awaitTask(musicBrainz().fetchTracks(release)).isEmpty());
        EXPECT_EQ(awaitTask(tmdb().fetchDetails(QStringLiteral("movie/999999"))), std::nullopt);
    }
    // A search answered 404 asked for no one record: it stays a failure.
    server.routeJson(answersMusicBrainz, "/ws/2/release", "<html>gone</html>", 404);
    // The path has no identifier after it, so the 404 concerns the search itself. Treating it as
    // absence would show the user an empty result for a service that did not answer.
    EXPECT_EQ(failureOf<MBError>(musicBrainz().search(QStringLiteral("anything"))), MBError::httpError(404));
}

namespace {

// `bytes` compressed as a gzip stream.
QByteArray gzipped(const QByteArray& bytes)
{
    // Zeroed because zlib reads the allocator fields when it is initialised, and null there
    // selects its default allocation functions.
    z_stream stream {};
    // The window size of 15 bits has 16 added to it, which is how zlib is told to write a gzip
    // header and trailer in place of its own format.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have with the settings just made, so it
    // has to follow the initialisation. With that much room, a single call with Z_FINISH completes
    // the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), '\0');
    // The input pointer in zlib's structure is not const by default, hence the cast. Compressing
    // only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the part of the bound that was not used, so no zero bytes follow the gzip trailer.
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

TEST(LookupAnswerParts, AWaitAskedForIsReadAsSecondsOrAsADate)
{
    // The present moment is passed in and not read from the clock, so the dates below give fixed
    // results: 03:06:05 is 120 seconds after 03:04:05.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05Z"), Qt::ISODate);
    const QList<std::pair<QByteArray, std::optional<int>>> rows {
        {"120", 120},
        {" 7 ", 7},
        {"Fri, 02 Jan 2026 03:06:05 GMT", 120},
        {"Thu, 01 Jan 2026 00:00:00 GMT", 0}, // a date gone by: at once
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
    };
    // A date already past means no wait, 0, while "-5", a word or an empty value gives no answer
    // at all. The caller can thus tell "now" from "not stated".
    for (const auto& [value, seconds] : rows)
        EXPECT_EQ(LookupNetwork::retryAfterSeconds(value, now), seconds) << value.constData();
}

TEST(LookupAnswerParts, ACompressedAnswerIsInflatedWithinTheCap)
{
    const QByteArray plain = QByteArray(R"({"products": [], "pad": ")") + QByteArray(200'000, 'x') + "\"}";
    const QByteArray gz = gzipped(plain);
    // The long run of one letter shrinks from about 200,000 bytes to under 5,000. That gap is what
    // makes the check of the cap below meaningful.
    ASSERT_LT(gz.size(), 5'000);
    EXPECT_EQ(LookupNetwork::inflated(gz, "gzip", 1 << 20), plain);
    // The name of the encoding is matched without regard to case, and the older name x-gzip counts
    // as gzip.
    EXPECT_EQ(LookupNetwork::inflated(gz, "X-GZIP", 1 << 20), plain);
    EXPECT_EQ(LookupNetwork::inflated(plain, "identity", 1 << 20), plain);
    EXPECT_EQ(LookupNetwork::inflated(plain, "", 1 << 20), plain);
    // What it grows to counts against the cap, not what came.
    try {
        // The cap lies between the two sizes: the compressed bytes are far below 100,000, the
        // inflated ones twice as many. It can only be exceeded by counting what comes out.
        LookupNetwork::inflated(gz, "gzip", 100'000);
        FAIL() << "expected the cap";
    } catch (const MetadataProviderError& e) {
        EXPECT_EQ(e.kind(), MetadataProviderError::Kind::answerTooLarge);
    }
    // Half a stream must be an error, not the part that could be inflated, since a shortened
    // answer would otherwise be passed on as if it were whole.
    EXPECT_THROW(LookupNetwork::inflated(gz.left(gz.size() / 2), "gzip", 1 << 20), JsonDecodingError);
    // The declared encoding is taken at its word: plain text announced as gzip is refused and not
    // handed back as it came.
    EXPECT_THROW(LookupNetwork::inflated(plain, "gzip", 1 << 20), JsonDecodingError);
}
