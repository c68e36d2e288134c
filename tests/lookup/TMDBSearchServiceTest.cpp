/*
 * Runs the TMDB search service against a fixture server: searching, film and series details,
 * posters, and what happens when the key is missing or a call fails. A test sets the server's
 * answers, makes a service from the stored key, then checks the result together with the recorded
 * requests. JSON calls and posters go through separate managers, and the key may travel only with
 * the first kind. One test gathers error texts and log lines to prove that the key appears in none
 * of them.
 */
#include "LookupTestSupport.h"

#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "lookup/TMDBSearchService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString tmdbApi = QString::fromLatin1(LookupEndpoints::tmdbApiHost);
const QString tmdbImages = QString::fromLatin1(LookupEndpoints::tmdbImageHost);
// 32 lower-case hexadecimal digits, the form the service accepts. The malformed keys further down
// are made from this one by shortening, upper-casing or lengthening it.
const QString dummyKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Each test gets a key store in a temporary folder of its own, so keys stored on the machine play
// no part.
class TMDBSearchServiceTest : public ::testing::Test {
protected:
    TMDBSearchServiceTest() : manager(&server), imageManager(&server)
    {
        SafeImageFetch::configure(&imageManager);
        // Saved before any test body runs, so a service made by service() finds a well-formed key
        // at its first call.
        keys.save(dummyKey);
    }

    // Gives a service that sends its JSON calls through `manager` and its poster downloads through
    // `imageManager`.
    TMDBSearchService service() { return TMDBSearchService(&manager, keys, {}, &imageManager); }

    // Comes before the store, which needs the folder's path to be built. Members go in reverse
    // order, so the folder is removed after the store.
    QTemporaryDir folder;
    TmdbKeyStore keys {folder.path()};
    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
};

// Seven records, of which 603, 1399 and 7 survive. The others fall out for being a person (5), for
// a title that is empty (6) or blank (8), or for having no media type (9).
const QByteArray multiPage = R"({"page": 1, "results": [
  {"id": 603, "media_type": "movie", "title": "Film", "release_date": "1999-03-30", "overview": "O",
   "poster_path": "/abc.jpg", "genre_ids": [99999, 18, 28], "original_language": "en"},
  {"id": 1399, "media_type": "tv", "original_name": " Series ", "first_air_date": "2011-04-17",
   "poster_path": "abc.PNG", "genre_ids": [10765]},
  {"id": 5, "media_type": "person", "name": "Someone"},
  {"id": 6, "media_type": "movie", "title": "", "original_title": "X"},
  {"id": 7, "media_type": "movie", "original_title": "X", "poster_path": "/abc.gif", "genre_ids": [10765]},
  {"id": 8, "media_type": "movie", "title": "   "},
  {"id": 9, "title": "No type"}
]})";

} // namespace

TEST_F(TMDBSearchServiceTest, SearchesFilmsAndSeries)
{
    server.routeJson(tmdbApi, "/3/search/multi", multiPage);
    TMDBSearchService tmdb = service();
    // Three things happen to this text: the spaces around it go, the year in brackets at its end
    // goes, and the curly quotes become straight ones.
    const QList<LookupRelease> found = awaitTask(tmdb.search(QStringLiteral(" Dune & \u201CSons\u201D (2021) ")));

    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& request = server.requests().first();
    EXPECT_EQ(request.path(), "/3/search/multi");
    // The order is part of the check, since the items are compared as a list.
    const QueryItems expected {{"api_key", dummyKey.toUtf8()}, {"query", "Dune%20%26%20%22Sons%22"},
                               {"include_adult", "false"}, {"page", "1"}, {"language", "en-US"}};
    EXPECT_EQ(queryItems(request), expected);
    EXPECT_EQ(request.headers.value("user-agent"), lookupUserAgent().toUtf8());
    EXPECT_EQ(request.headers.value("accept"), "application/json");

    ASSERT_EQ(found.size(), 3);
    const LookupRelease& film = found.at(0);
    // The number alone would be ambiguous between films and series, so the identifier carries the
    // media type in front of it.
    EXPECT_EQ(film.id, QStringLiteral("movie/603"));
    EXPECT_EQ(film.title, QStringLiteral("Film"));
    // Search records have no credits, so the artist stays empty until the details are fetched.
    EXPECT_EQ(film.artist, QString());
    EXPECT_EQ(film.date, QStringLiteral("1999-03-30"));
    // The first known genre wins: 99999 is passed over, 18 gives Drama, and 28 is not reached.
    EXPECT_EQ(film.genre, QStringLiteral("Drama"));
    EXPECT_EQ(film.language, QStringLiteral("English"));
    EXPECT_EQ(film.releaseDescription, QStringLiteral("O"));
    // The same poster in two sizes: w185 for the thumbnail, w780 for the large cover.
    EXPECT_EQ(film.coverThumbnailURL, QUrl(QStringLiteral("https://image.tmdb.org/t/p/w185/abc.jpg")));
    EXPECT_EQ(film.coverHighResURL, QUrl(QStringLiteral("https://image.tmdb.org/t/p/w780/abc.jpg")));
    EXPECT_EQ(film.source, MetadataSource::tmdb);
    EXPECT_EQ(film.trackCount, 0);

    const LookupRelease& series = found.at(1);
    EXPECT_EQ(series.id, QStringLiteral("tv/1399"));
    // Taken from the original name, as the record has no other, with the spaces around it removed.
    EXPECT_EQ(series.title, QStringLiteral("Series"));
    EXPECT_EQ(series.date, QStringLiteral("2011-04-17"));
    EXPECT_EQ(series.genre, QStringLiteral("Sci-Fi & Fantasy"));
    EXPECT_EQ(series.language, std::nullopt);
    // The poster name came without its leading slash and with an upper-case extension. The slash
    // is supplied and the case is kept.
    EXPECT_EQ(series.coverThumbnailURL, QUrl(QStringLiteral("https://image.tmdb.org/t/p/w185/abc.PNG")));

    // Person dropped; an empty title does not fall back; no title does.
    const LookupRelease& original = found.at(2);
    EXPECT_EQ(original.id, QStringLiteral("movie/7"));
    EXPECT_EQ(original.title, QStringLiteral("X"));
    EXPECT_EQ(original.genre, std::nullopt); // a series genre on a film
    // A .gif poster yields no address, but the film itself stays in the results.
    EXPECT_EQ(original.coverThumbnailURL, std::nullopt);
}

TEST_F(TMDBSearchServiceTest, QueryCleaningPagesAndPosterNames)
{
    // Only a year in brackets at the very end is removed, and only one of them. The brackets may
    // be round, square or even mixed. A bare 2049 and an 1899 in brackets stay, and so does a
    // query that is nothing but a year in brackets, since removing it would leave nothing to
    // search for.
    const QList<QPair<QString, QString>> queries {
        {"Dune (2021)", "Dune"},          {"Alien [1979]   ", "Alien"},         {"Blade Runner 2049", "Blade Runner 2049"},
        {"Film (1899)", "Film (1899)"},   {"Title (2021) extra", "Title (2021) extra"},
        {"Title (2021) (2022)", "Title (2021)"}, {"(1999)", "(1999)"},        {"Mixed (1999]", "Mixed"},
        {" \t ", ""},
    };
    for (const auto& [query, cleaned] : queries)
        EXPECT_EQ(TMDBSearchService::cleanQuery(query), cleaned) << query.toStdString();

    // Pages hold twenty results and count from one, so offset 39 gives 39 / 20 + 1 = 2. A negative
    // offset falls back to the first page.
    const QList<QPair<int, int>> pages {{0, 1}, {19, 1}, {20, 2}, {39, 2}, {40, 3}, {-5, 1}};
    for (const auto& [offset, page] : pages)
        EXPECT_EQ(TMDBSearchService::pageForOffset(offset), page) << offset;

    const QString host = tmdbImages;
    EXPECT_EQ(TMDBSearchService::posterURL(host, QStringLiteral("/a_b-c.1.jpeg"), QStringLiteral("w185")),
              QUrl(QStringLiteral("https://image.tmdb.org/t/p/w185/a_b-c.1.jpeg")));
    EXPECT_TRUE(TMDBSearchService::posterURL(host, QStringLiteral("x.WebP"), QStringLiteral("w780")).has_value());
    // Each of these breaks the form of a plain image file name: a wrong extension, a second slash,
    // a space, further path segments, a query at the end, or an extension without a name. A
    // refused name gives no address at all instead of a repaired one.
    for (const QString& bad : {QStringLiteral("/abc.gif"), QStringLiteral("//abc.jpg"), QStringLiteral("/a b.jpg"),
                               QStringLiteral("/../x.jpg/"), QStringLiteral("/x.jpg?api_key=1"), QStringLiteral("/.jpg")})
        EXPECT_EQ(TMDBSearchService::posterURL(host, bad, QStringLiteral("w185")), std::nullopt) << bad.toStdString();

    // searchMore asks for the page that holds the offset.
    server.routeJson(tmdbApi, "/3/search/multi", R"({"results": []})");
    TMDBSearchService tmdb = service();
    EXPECT_TRUE(awaitTask(tmdb.searchMore(QStringLiteral("x"), 39)).isEmpty());
    // Item 3 is the page, after the key, the query and the adult filter.
    EXPECT_EQ(queryItems(server.requests().at(0)).at(3), (QPair<QByteArray, QByteArray>("page", "2")));
}

TEST_F(TMDBSearchServiceTest, WithoutAWellFormedKeyNothingIsSent)
{
    // An empty key, one digit too few, upper-case letters, and one digit too many.
    const QString malformed[] = {QString(), dummyKey.left(31), dummyKey.toUpper(), dummyKey + u'0'};
    for (const QString& key : malformed) {
        SCOPED_TRACE(key.toStdString());
        // A folder apart from the fixture's, so that the well-formed key saved there cannot be
        // found.
        QTemporaryDir other;
        TmdbKeyStore store(other.path());
        store.save(key);
        TMDBSearchService tmdb(&manager, store, {}, &imageManager);
        const MetadataProviderError notConfigured = MetadataProviderError::of(MetadataProviderError::Kind::tmdbNotConfigured);
        // The four calls that need the API give the same error, which the check on recorded
        // requests below shows to come before anything is sent.
        EXPECT_EQ(failureOf<MetadataProviderError>(tmdb.search(QStringLiteral("Dune"))), notConfigured);
        EXPECT_EQ(failureOf<MetadataProviderError>(tmdb.searchMore(QStringLiteral("Dune"), 20)), notConfigured);
        EXPECT_EQ(failureOf<MetadataProviderError>(tmdb.fetchDetails(QStringLiteral("movie/603"))), notConfigured);
        EXPECT_EQ(failureOf<MetadataProviderError>(tmdb.fetchCover(QStringLiteral("movie/603"))), notConfigured);
        // A blank query and an unreadable identifier answer empty, key or not.
        EXPECT_TRUE(awaitTask(tmdb.search(QStringLiteral("   "))).isEmpty());
        EXPECT_EQ(awaitTask(tmdb.fetchDetails(QStringLiteral("book/1"))), std::nullopt);
        // Track lists answer empty without a key as well, even for a readable film identifier.
        EXPECT_TRUE(awaitTask(tmdb.fetchTracks(QStringLiteral("movie/603"))).isEmpty());
    }
    // A key handed in by the caller is read at every call.
    std::optional<QString> given;
    // The function refers to `given` instead of holding a copy, so the service sees the key as
    // soon as the test sets it, without being built again.
    TMDBSearchService handed(&manager, TMDBSearchService::AccessKey([&given] { return given; }), {}, &imageManager);
    EXPECT_EQ(failureOf<MetadataProviderError>(handed.search(QStringLiteral("Dune"))),
              MetadataProviderError::of(MetadataProviderError::Kind::tmdbNotConfigured));
    // Covers the whole loop above as well as the call just made: none of them reached the server.
    EXPECT_TRUE(server.requests().isEmpty());
    given = dummyKey;
    server.routeJson(tmdbApi, "/3/search/multi", R"({"results": []})");
    EXPECT_TRUE(awaitTask(handed.search(QStringLiteral("Dune"))).isEmpty());
    ASSERT_EQ(server.requests().size(), 1);
    // The first item of the query is the key, here the one set after the service was built.
    EXPECT_EQ(queryItems(server.requests().first()).first().second, dummyKey.toUtf8());
    // The text has to point the user to the place where the key is entered.
    EXPECT_TRUE(MetadataProviderError::of(MetadataProviderError::Kind::tmdbNotConfigured)
                    .description()
                    .contains(QStringLiteral("Settings")));
}

namespace {
// Qt takes a plain function as its message handler, which cannot capture a local list, so the list
// is reached through this pointer. While it is null, messages are dropped.
QStringList* tmdbCapturedLog = nullptr;
void captureTmdbMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (tmdbCapturedLog)
        tmdbCapturedLog->append(message);
}
} // namespace

TEST_F(TMDBSearchServiceTest, FailuresNeverCarryTheKey)
{
    QStringList log;
    // Set before the handler is installed, so the first message already has a list to go to.
    tmdbCapturedLog = &log;
    // The earlier handler is kept so that it can be put back once the calls are done.
    const QtMessageHandler previous = qInstallMessageHandler(captureTmdbMessage);
    TMDBSearchService tmdb = service();
    QStringList texts;
    // A status with the error expected from it; no error means that the answer is read as a normal
    // result.
    struct Case {
        int status;
        std::optional<MetadataProviderError> error;
    };
    // Here 429 is the rate limit, unlike with MusicBrainz. A 304 is an error with its number,
    // while a 203 with a readable body counts as success.
    const QList<Case> cases {
        {429, MetadataProviderError::of(MetadataProviderError::Kind::rateLimited)},
        {404, MetadataProviderError::httpError(404)},
        {304, MetadataProviderError::httpError(304)},
        {203, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.routeJson(tmdbApi, "/3/search/multi", R"({"results": []})", c.status);
        const auto error = failureOf<MetadataProviderError>(tmdb.search(QStringLiteral("x")));
        EXPECT_EQ(error, c.error);
        // Gathered for the search through all texts at the end; a status that gives no error has
        // no text to add.
        if (error)
            texts.append(error->description());
    }
    // Bodies that do not decode, one of them quoting the key back.
    for (const QByteArray& body : {QByteArray(R"([{"results": [{"media_type": "movie"}], "credits": []}])"), "{\"echo\": \"api_key=" + dummyKey.toUtf8()}) {
        // The first body is an array where an object is expected. The second breaks off in the
        // middle of a string that contains the key, so a decoder message that quoted its input
        // would give the key away.
        server.routeJson(tmdbApi, "/3/search/multi", body);
        server.routeJson(tmdbApi, "/3/movie/1", body);
        for (const AsyncTask<QList<LookupRelease>>& task : {tmdb.search(QStringLiteral("x"))}) {
            const auto error = failureOf<JsonDecodingError>(task);
            ASSERT_TRUE(error.has_value());
            // Decoder messages are collected along with the descriptions, since they are made from
            // an answer that may repeat the request.
            texts.append(error->message());
        }
        const auto detailError = failureOf<JsonDecodingError>(tmdb.fetchDetails(QStringLiteral("movie/1")));
        ASSERT_TRUE(detailError.has_value());
        texts.append(detailError->message());
    }
    // No server: a transfer failure.
    FixtureHttpServer nothingRouted;
    FixtureNetworkManager closed(&nothingRouted);
    // Uses the fixture's stored key, so the call gets past the key check and builds a full request
    // address with the key in it. That makes its error text worth checking.
    TMDBSearchService unreachable(&closed, keys);
    try {
        awaitTask(unreachable.search(QStringLiteral("x")));
        ADD_FAILURE() << "no transfer failure";
    } catch (const LookupTransportError& e) {
        texts.append(e.description());
    }
    // The handler goes first and the pointer is cleared after it, so no message can be written to
    // the list once the list is gone.
    qInstallMessageHandler(previous);
    tmdbCapturedLog = nullptr;

    // Runs over the texts of the errors and over the Qt messages logged meanwhile.
    for (const QString& text : texts + log)
        EXPECT_FALSE(text.contains(dummyKey)) << text.toStdString();

    const QUrl sent(QStringLiteral("https://api.themoviedb.org/3/movie/1?api_key=%1&language=en-US").arg(dummyKey));
    // The key's item is removed completely, name and value, and the rest of the address is left
    // readable.
    EXPECT_EQ(TMDBSearchService::redactedURL(sent), QStringLiteral("https://api.themoviedb.org/3/movie/1?language=en-US"));
}

TEST_F(TMDBSearchServiceTest, FilmDetailsWithCredits)
{
    // The record is made of edge cases: spaces around the title and a director's name, a zero
    // running time, an empty genre list next to a genre number, a crew member without a job and a
    // cast out of order.
    server.routeJson(tmdbApi, "/3/movie/603", R"({"id": 603, "title": " The Film ", "release_date": "1999-03-30",
      "overview": "Story", "poster_path": "/p.jpg", "original_language": "de", "runtime": 0,
      "genres": [], "genre_ids": [18],
      "production_companies": [{"id": 1, "name": "Studio"}, {"name": "Other"}],
      "belongs_to_collection": {"id": 2, "name": "The Matrix Collection"},
      "credits": {"crew": [{"job": "Producer", "name": "P"}, {"name": "No job"}, {"job": "Director", "name": " A "},
                           {"job": "Director", "name": "B"}],
                  "cast": [{"name": "Five", "order": 5}, {"name": "Zero", "order": 0}, {"name": "None"},
                           {"name": "One", "order": 1}]}})");
    TMDBSearchService tmdb = service();
    const auto details = awaitTask(tmdb.fetchDetails(QStringLiteral("movie/603")));

    ASSERT_EQ(server.requests().size(), 1);
    // The credits are asked for along with the record, so one request is enough for the details.
    EXPECT_EQ(queryItems(server.requests().first()),
              (QueryItems {{"api_key", dummyKey.toUtf8()}, {"append_to_response", "credits"}, {"language", "en-US"}}));
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->id, QStringLiteral("movie/603"));
    EXPECT_EQ(details->title, QStringLiteral("The Film"));
    // The first crew member whose job is Director; the producer before and the second director
    // after are not used. The name keeps its spaces, although the title loses its own.
    EXPECT_EQ(details->artist, QStringLiteral(" A "));
    // Sorted by the `order` value, 0, 1, 5, and not by place in the answer. The cast member
    // without an order does not appear.
    EXPECT_EQ(details->narrator, QStringLiteral("Zero, One, Five"));
    // The word "Collection" at the end is taken off; the leading article stays.
    EXPECT_EQ(details->seriesName, QStringLiteral("The Matrix"));
    EXPECT_EQ(details->label, QStringLiteral("Studio"));
    // The list of named genres is empty, so the genre number 18 decides.
    EXPECT_EQ(details->genre, QStringLiteral("Drama"));
    EXPECT_EQ(details->language, QStringLiteral("German"));
    // A stated zero is passed on as zero and not turned into an absent value.
    EXPECT_EQ(details->runtimeMinutes, 0);
    EXPECT_EQ(details->date, QStringLiteral("1999-03-30"));
    EXPECT_EQ(details->releaseDescription, QStringLiteral("Story"));
    EXPECT_EQ(details->coverHighResURL, QUrl(QStringLiteral("https://image.tmdb.org/t/p/w780/p.jpg")));

    // Collections, casts and titles at their edges.
    const QList<QPair<QString, std::optional<QString>>> collections {
        {"Star Wars Saga", QString("Star Wars Saga")}, {"Collection", QString("Collection")}, {"   ", std::nullopt}};
    // A name without that ending is kept whole, and so is one that consists of the word alone,
    // since nothing would be left of it. A blank name gives no series.
    for (const auto& [name, series] : collections)
        EXPECT_EQ(TMDBSearchService::collectionSeriesName(TMDBCollection {name}), series);
    EXPECT_EQ(TMDBSearchService::collectionSeriesName(std::nullopt), std::nullopt);
    // A blank name is skipped without leaving a stray comma, and an empty cast gives nothing
    // rather than an empty text.
    EXPECT_EQ(TMDBSearchService::narratorText(std::vector<TMDBCastMember> {{"  ", 0}, {"Only", 1}}), QStringLiteral("Only"));
    EXPECT_EQ(TMDBSearchService::narratorText(std::vector<TMDBCastMember> {}), std::nullopt);
    // A record with no fields at all still makes a release: empty title and artist, no genre.
    const LookupRelease untitled = TMDBSearchService::makeMovieRelease(TMDBMovieDetail {}, QStringLiteral("movie/1"), tmdbImages);
    EXPECT_EQ(untitled.title, QString());
    EXPECT_EQ(untitled.artist, QString());
    EXPECT_EQ(untitled.genre, std::nullopt);
    TMDBMovieDetail namedGenre;
    namedGenre.genres = std::vector<TMDBGenre> {{QStringLiteral("X")}};
    // A named genre is taken as it is written, even when it has no number.
    EXPECT_EQ(TMDBSearchService::makeMovieRelease(namedGenre, QStringLiteral("movie/1"), tmdbImages).genre, QStringLiteral("X"));
}

TEST_F(TMDBSearchServiceTest, SeriesDetailsAndUndecodableRecords)
{
    const QByteArray series = R"({"id": 1399, "name": "Show", "first_air_date": "2011", "episode_run_time": [45, 50],
      "genres": [{"id": 18, "name": "Drama"}], "networks": [{"name": "Net"}], "created_by": [{"name": "Maker"}],
      "credits": {"cast": [{"name": "Lead", "order": 0}]}, "poster_path": "/s.jpg"})";
    server.routeJson(tmdbApi, "/3/tv/1399", series);
    TMDBSearchService tmdb = service();
    const auto details = awaitTask(tmdb.fetchDetails(QStringLiteral("tv/1399")));
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->title, QStringLiteral("Show"));
    // The creator takes the place that the director has for a film, and the network that of the
    // production company.
    EXPECT_EQ(details->artist, QStringLiteral("Maker"));
    EXPECT_EQ(details->label, QStringLiteral("Net"));
    EXPECT_EQ(details->narrator, QStringLiteral("Lead"));
    // The first of the run times listed, 45 and 50.
    EXPECT_EQ(details->runtimeMinutes, 45);
    EXPECT_EQ(details->seriesName, std::nullopt);
    EXPECT_EQ(details->genre, QStringLiteral("Drama"));

    TMDBTVDetail noRunTime;
    noRunTime.episodeRunTime = std::vector<int> {};
    // An empty list gives no running time, which differs from the stated zero of the film above.
    EXPECT_EQ(TMDBSearchService::makeSeriesRelease(noRunTime, QStringLiteral("tv/1"), tmdbImages).runtimeMinutes, std::nullopt);

    // A cast member without a name drops the cast alone; the record stays.
    server.routeJson(tmdbApi, "/3/tv/1399", R"({"id": 1399, "name": "Walk Show", "poster_path": "/s.jpg", "credits": {"cast": [{"order": 1}]}})");
    const auto castless = awaitTask(tmdb.fetchDetails(QStringLiteral("tv/1399")));
    ASSERT_TRUE(castless.has_value());
    EXPECT_EQ(castless->title, QStringLiteral("Walk Show"));
    EXPECT_EQ(castless->narrator, std::nullopt);
    // A record that cannot be read at all gives no cover, quietly.
    server.routeJson(tmdbApi, "/3/tv/1399", R"([{"id": 1399, "poster_path": "/s.jpg"}])");
    server.clearRequests();
    // The same kind of unreadable record makes fetchDetails throw a decoding error; fetchCover
    // takes it as having no cover.
    EXPECT_EQ(awaitTask(tmdb.fetchCover(QStringLiteral("tv/1399"))), std::nullopt);
    // The record was asked for, so the missing cover comes from its content and not from a refused
    // identifier.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(TMDBSearchServiceTest, IdentifiersAreReadBeforeAnyRequest)
{
    // Only the number 12 has a route, so a request for any other path would not get this record.
    server.routeJson(tmdbApi, "/3/movie/12", R"({"id": 12, "title": "Twelve", "poster_path": "/t.jpg"})");
    TMDBSearchService tmdb = service();
    // Unreadable: nothing from either operation, nothing sent.
    for (const QString& id : {QStringLiteral("movie/0"), QStringLiteral("movie/-5"), QStringLiteral("book/12"),
                              QStringLiteral("movie/12/extra"), QStringLiteral("movie/x12"), QStringLiteral("movie")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(awaitTask(tmdb.fetchDetails(id)), std::nullopt);
        EXPECT_EQ(awaitTask(tmdb.fetchCover(id)), std::nullopt);
    }
    // Checked once after the loop, for both operations and all the identifiers above.
    EXPECT_TRUE(server.requests().isEmpty());

    // Readable but not in the exact form: details of the number, the identifier kept, no cover.
    for (const QString& id : {QStringLiteral("movie//12"), QStringLiteral("/movie/12/"), QStringLiteral("movie/0012")}) {
        SCOPED_TRACE(id.toStdString());
        server.clearRequests();
        const auto details = awaitTask(tmdb.fetchDetails(id));
        ASSERT_TRUE(details.has_value());
        // The caller's own spelling is returned, although the request went to the plain number:
        // "movie/0012" asks for /3/movie/12 and still comes back as "movie/0012".
        EXPECT_EQ(details->id, id);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().path(), "/3/movie/12");
        server.clearRequests();
        // A cover needs the exact form, so this call ends before the record is even asked for.
        EXPECT_EQ(awaitTask(tmdb.fetchCover(id)), std::nullopt);
        EXPECT_TRUE(server.requests().isEmpty());
    }
    // A plus sign before the number is accepted and dropped.
    EXPECT_EQ(TMDBSearchService::parseReleaseID(QStringLiteral("tv/+7")), std::make_optional(std::make_pair(TMDBMediaKind::tv, std::int64_t(7))));
    // Twenty nines do not fit into a signed 64-bit number, whose largest value has nineteen
    // digits. The identifier is refused, not cut down to some other number.
    EXPECT_EQ(TMDBSearchService::parseReleaseID(QStringLiteral("movie/99999999999999999999")), std::nullopt);
}

TEST_F(TMDBSearchServiceTest, PostersComeThroughTheSafeDownloadWithoutTheKey)
{
    server.routeJson(tmdbApi, "/3/movie/603", R"({"id": 603, "poster_path": "/p.jpg"})");
    // A picture padded out to the limit exactly.
    FixtureRoute poster;
    poster.body = pictureBytes();
    // Zeros follow the picture up to the limit. The size is taken from the body as it stands, so
    // the picture has to be in place first.
    poster.body.append(QByteArray(SafeImageFetch::maxBytes - poster.body.size(), '\0'));
    server.route(tmdbImages, "/t/p/w780/p.jpg", poster);
    TMDBSearchService tmdb = service();

    const auto cover = awaitTask(tmdb.fetchCover(QStringLiteral("movie/603")));
    ASSERT_TRUE(cover.has_value());
    // The limit itself is still allowed; the row with one byte more, further down, is refused.
    EXPECT_EQ(cover->size(), SafeImageFetch::maxBytes);
    ASSERT_EQ(server.requests().size(), 2);
    // No credits are asked for here, since a cover needs only the poster name from the record.
    EXPECT_EQ(queryItems(server.requests().at(0)), (QueryItems {{"api_key", dummyKey.toUtf8()}, {"language", "en-US"}}));
    const FixtureRequest& image = server.requests().at(1);
    EXPECT_EQ(image.host, tmdbImages);
    // The target includes any query, so this equality also shows that the key did not go to the
    // image host.
    EXPECT_EQ(image.target, "/t/p/w780/p.jpg");
    EXPECT_FALSE(image.headers.value("user-agent").startsWith("Tolvane/"));
    // A request without an Accept header passes too; it only must not ask for JSON, as the API
    // calls do.
    EXPECT_FALSE(image.headers.contains("accept") && image.headers.value("accept") == "application/json");

    // An image host that gives no image (a 203, a 304 as much as a 404) is
    // named in the failure.
    FixtureRoute nonAuthoritative;
    // A search accepts a 203, as shown earlier, but an image download does not.
    nonAuthoritative.status = 203;
    nonAuthoritative.body = "IMAGE";
    FixtureRoute notModified;
    notModified.status = 304;
    FixtureRoute announcedTooLarge;
    // One byte past the limit with its length announced. The row of the shared list with the same
    // size leaves the length out, so both ways of noticing the excess are covered.
    announcedTooLarge.body = QByteArray(SafeImageFetch::maxBytes + 1, 'p');
    QList<FailingImageAnswer> rows = failingImageAnswers();
    rows.append({"one byte more, announced", announcedTooLarge, ImageFetchFailure::Kind::tooLarge});
    rows.append({"203", nonAuthoritative, ImageFetchFailure::Kind::status, 203});
    rows.append({"304", notModified, ImageFetchFailure::Kind::status, 304});
    for (const FailingImageAnswer& row : rows) {
        SCOPED_TRACE(row.name);
        // The film record stays as it was, so each turn reads the poster name first and fails only
        // at the image host.
        server.route(tmdbImages, "/t/p/w780/p.jpg", row.answer);
        EXPECT_EQ(failureOf<ImageFetchFailure>(tmdb.fetchCover(QStringLiteral("movie/603"))),
                  row.failureAt(tmdbImages));
    }

    // No usable poster: no image request.
    for (const QByteArray& record : {QByteArray(R"({"id": 603})"), QByteArray(R"({"id": 603, "poster_path": ""})"),
                                     QByteArray(R"({"id": 603, "poster_path": "/p.gif"})")}) {
        // No poster at all, an empty name, and a name with an extension that is not accepted.
        server.routeJson(tmdbApi, "/3/movie/603", record);
        server.clearRequests();
        EXPECT_EQ(awaitTask(tmdb.fetchCover(QStringLiteral("movie/603"))), std::nullopt);
        // The one request is for the record; the image host is not contacted.
        EXPECT_EQ(server.requests().size(), 1);
    }

    // The API's own failures are thrown.
    server.routeJson(tmdbApi, "/3/movie/603", "{}", 429);
    // A rate limit is passed on to the caller, unlike an unreadable record, because it does not
    // mean that the film has no poster.
    EXPECT_EQ(failureOf<MetadataProviderError>(tmdb.fetchCover(QStringLiteral("movie/603"))),
              MetadataProviderError::of(MetadataProviderError::Kind::rateLimited));
}
