// The catalogue providers against answers recorded in the services' own
// shapes: rows carry what the answer holds, a record that cannot be read
// costs only itself, a large page is read off the GUI thread and cut to the
// page asked for, and redirects and answers about another book are refused.

#include "CatalogueFixtures.h"
#include "LookupTestSupport.h"

#include "lookup/AudibleSearchService.h"
#include "lookup/GoogleBooksSearchService.h"
#include "lookup/LookupDecoding.h"
#include "lookup/SafeImageFetch.h"
#include "lookup/iTunesSearchService.h"

#include <QSemaphore>
#include <QThread>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString answersAudible = QStringLiteral("api.audible.com");
const QString answersAudnexus = QString::fromLatin1(AudibleSearchService::audnexusHost);
const QString answersITunes = QString::fromLatin1(LookupEndpoints::iTunesHost);
const QString answersGoogle = QString::fromLatin1(LookupEndpoints::googleBooksHost);

class CatalogueAnswersTest : public ::testing::Test {
public:
    CatalogueAnswersTest() : manager(&server), imageManager(&server) { SafeImageFetch::configure(&imageManager); }

    AudibleSearchService audible() { return AudibleSearchService(&manager, AudibleMarketplace::us, &imageManager); }
    iTunesSearchService itunes() { return iTunesSearchService(&manager, answersITunes, &imageManager, QStringLiteral("US")); }
    GoogleBooksSearchService books() { return GoogleBooksSearchService(&manager, answersGoogle, &imageManager); }

    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
};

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
    const qsizetype count = bytes / productSize + 1;
    Json products = Json::array();
    for (qsizetype i = 0; i < count; ++i) {
        Json product = recorded["products"][0];
        product["asin"] = QStringLiteral("B%1").arg(qlonglong(i), 9, 10, QLatin1Char('0')).toStdString();
        products.push_back(product);
    }
    Json page = recorded;
    page["products"] = products;
    return dumped(page);
}

} // namespace

TEST_F(CatalogueAnswersTest, AudibleRowsAskForAndCarryTheProductAttributesAndTheSeriesPlace)
{
    server.routeJson(answersAudible, "/1.0/catalog/products", catalogueFixture(QStringLiteral("audible_products.json")));
    AudibleSearchService service = audible();
    const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("fantasy")));

    // Every group whose fields the rows read is asked for.
    ASSERT_EQ(server.requests().size(), 1);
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
        std::optional<QString> part;
    };
    const Row expected[] = {
        {"B0F154ZCSN", "2025-12-16", 577, "english", "Harry Potter (Full-Cast Editions)", QStringLiteral("2")},
        {"B0B7QJ8LWV", "2022-08-09", 164, "english", "The Stormlight Archive", QStringLiteral("0.5")},
        {"B07FRTGRJG", "2018-07-05", 1261, "german", "Scheibenwelt", QStringLiteral("1-2")},
        // No series listed: the publication name stands in, without a place.
        {"B002V1BPMY", "2005-06-14", 396, "english", "Hercule Poirot Mysteries", std::nullopt},
    };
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

TEST_F(CatalogueAnswersTest, ARecordThatCannotBeReadIsSkippedAndCounted)
{
    // The Audible page with the second product's asin taken out.
    Json audiblePage = catalogueFixtureJson(QStringLiteral("audible_products.json"));
    audiblePage["products"][1].erase("asin");

    struct Case {
        const char* name;
        std::function<void(FixtureHttpServer&)> route;
        std::function<AsyncTask<QList<LookupRelease>>(CatalogueAnswersTest&)> search;
        QStringList kept;
        const char* logged;
    };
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
        LookupLogCapture log;
        const QList<LookupRelease> rows = awaitTask(c.search(*this));
        EXPECT_EQ(answerIDs(rows), c.kept);
        const QStringList lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(QLatin1String(c.logged)); }))
            << lines.join(u'|').toStdString();
    }

    // When no record of the page can be read, the page fails as a whole.
    const QList<QPair<const char*, std::function<AsyncTask<QList<LookupRelease>>()>>> allBroken {
        {"iTunes",
         [&] {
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
             server.routeJson(answersAudible, "/1.0/catalog/products", R"({"products": [{"title": "T"}, {"asin": 5}]})");
             return audible().search(QStringLiteral("x"));
         }},
    };
    for (const auto& [name, search] : allBroken)
        EXPECT_TRUE(failureOf<JsonDecodingError>(search()).has_value()) << name;
}

TEST_F(CatalogueAnswersTest, ALargeAudiblePageKeepsThePageAskedFor)
{
    // About 5 MB of products where 25 were asked for.
    const QByteArray page = audiblePageOfSize(5'000'000);
    ASSERT_GE(page.size(), 5'000'000);
    server.routeJson(answersAudible, "/1.0/catalog/products", page);
    AudibleSearchService service = audible();
    const QList<LookupRelease> rows = awaitTask(service.search(QStringLiteral("harry potter")));
    ASSERT_EQ(rows.size(), AudibleSearchService::pageSize);
    EXPECT_EQ(rows.first().id, QStringLiteral("B000000000"));
    EXPECT_EQ(rows.last().id, QStringLiteral("B000000024"));

    // The other catalogues keep their page size too.
    Json hits = catalogueFixtureJson(QStringLiteral("itunes_search_broken_record.json"));
    Json many = Json::array();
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

TEST_F(CatalogueAnswersTest, APageIsReadOnAWorkerAndHandedBackOnTheGuiThread)
{
    QThread* gui = QThread::currentThread();
    auto readOn = std::make_shared<QThread*>(nullptr);
    QThread* resumedOn = nullptr;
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
    EXPECT_NE(*readOn, nullptr);
    EXPECT_NE(*readOn, gui);
    EXPECT_EQ(resumedOn, gui);

    // The operation stopped (its manager gone) while the page was read: the
    // answer is dropped as a cancelled transfer.
    auto stopped = std::make_unique<FixtureNetworkManager>(&server);
    auto started = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    AsyncTask<QList<LookupRelease>> late = LookupDecoding::readPage(stopped.get(), QStringLiteral("test"), [started, release] {
        started->release();
        release->acquire();
        return LookupDecoding::ReleasePage {};
    });
    started->acquire();
    stopped.reset();
    release->release();
    const auto error = failureOf<LookupTransportError>(late);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), LookupTransportError::Kind::cancelled);
}

TEST_F(CatalogueAnswersTest, CatalogueRedirectsGoOnlyToTheCataloguesOwnHttpsHost)
{
    const QByteArray path = "/1.0/catalog/products";
    const QByteArray loopback = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/elsewhere";
    server.route(QStringLiteral("elsewhere.example.com"), "/elsewhere", FixtureRoute {.body = R"({"products": []})"});
    server.routeJson(answersAudible, "/elsewhere", catalogueFixture(QStringLiteral("audible_products.json")));
    server.routeJson(answersAudible, "/moved", catalogueFixture(QStringLiteral("audible_products.json")));

    struct Case {
        QByteArray location;
        bool followed;
    };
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
        server.clearRequests();
        FixtureRoute redirect;
        redirect.status = 302;
        redirect.location = c.location;
        server.route(answersAudible, path, redirect);
        AsyncTask<QList<LookupRelease>> search = audible().search(QStringLiteral("fantasy"));
        if (c.followed) {
            EXPECT_EQ(awaitTask(search).size(), 4);
            EXPECT_EQ(server.requests().size(), 2);
        } else {
            const auto error = failureOf<MetadataProviderError>(search);
            ASSERT_TRUE(error.has_value());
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
    EXPECT_EQ(failureOf<MetadataProviderError>(itunes().search(QStringLiteral("x"))), MetadataProviderError::httpError(301));
    EXPECT_EQ(failureOf<MetadataProviderError>(books().search(QStringLiteral("x"))), MetadataProviderError::httpError(301));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(CatalogueAnswersTest, AnAudnexusAnswerAboutAnotherBookIsRefused)
{
    const Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
    Json chapters = catalogueFixtureJson(QStringLiteral("audnexus_chapters_nested.json"));
    chapters["asin"] = "B08G9PRS1K";
    server.routeJson(answersAudnexus, "/books/B08G9PRS1K", dumped(record));
    server.routeJson(answersAudnexus, "/books/B08G9PRS1K/chapters", dumped(chapters));
    // The book asked for is moved to another book's record (same host).
    FixtureRoute moved;
    moved.status = 302;
    moved.location = "/books/B08G9PRS1K?region=us";
    server.route(answersAudnexus, "/books/B0ASKEDFOR", moved);
    FixtureRoute movedChapters = moved;
    movedChapters.location = "/books/B08G9PRS1K/chapters?region=us";
    server.route(answersAudnexus, "/books/B0ASKEDFOR/chapters", movedChapters);
    server.routeJson(answersAudnexus, "/books/B0SAMEHOST", dumped(record));

    AudibleSearchService service = audible();
    // The record of the book asked for is taken.
    const auto own = awaitTask(service.fetchDetails(QStringLiteral("B08G9PRS1K")));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->id, QStringLiteral("B08G9PRS1K"));
    EXPECT_EQ(own->title, QStringLiteral("Project Hail Mary"));

    for (const QString& asked : {QStringLiteral("B0ASKEDFOR"), QStringLiteral("B0SAMEHOST")}) {
        SCOPED_TRACE(asked.toStdString());
        EXPECT_EQ(awaitTask(service.fetchDetails(asked)), std::nullopt);
        EXPECT_TRUE(awaitTask(service.search(asked)).isEmpty());
    }
    EXPECT_TRUE(awaitTask(service.fetchTracks(QStringLiteral("B0ASKEDFOR"))).isEmpty());
    EXPECT_FALSE(awaitTask(service.fetchTracks(QStringLiteral("B08G9PRS1K"))).isEmpty());
}
