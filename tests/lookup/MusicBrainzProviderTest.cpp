/*
 * Runs the MusicBrainz provider, its rate limiter and its cover downloads against a fixture
 * server, with no real network. The provider tests put canned answers on the server, await a call,
 * then check both the mapped result and the requests the server recorded. Their limiter runs on a
 * clock that leaps forward, so calls follow each other without delay. The limiter tests use a
 * clock moved by hand instead, where a waiting task advances only when the test advances the time.
 */
#include "LookupTestSupport.h"

#include "lookup/LookupRequestSafety.h"
#include "lookup/MusicBrainzProvider.h"
#include "lookup/SafeImageFetch.h"
#include "platform/DelayClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The host names come from the endpoint constants, so the routes below are set on the hosts the
// services really ask. The storage host is spelled out because it is reached only through a
// redirect in these tests.
const QString musicBrainz = QString::fromLatin1(LookupEndpoints::musicBrainzHost);
const QString coverArt = QString::fromLatin1(LookupEndpoints::coverArtArchiveHost);
const QString storage = QStringLiteral("archive.org");
const QString releaseA = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const QString releaseB = QStringLiteral("11111111-2222-3333-4444-555555555555");

// A limiter whose clock leaps ten seconds at every reading: it never waits.
struct NeverWaitingLimiter {
    // Each reading adds ten seconds and returns the new value, so the first reading is 10 s and
    // the second 20 s. Two readings are thus further apart than the one second the limiter asks
    // for.
    std::chrono::nanoseconds now {0};
    // The lambda holds `this`, so the struct has to stay where it was built for as long as the
    // limiter is used.
    MBRateLimiter limiter {[this] { return now += 10s; }};
};

// A limiter on a clock moved by hand.
struct ManualLimiter {
    // Declared before the limiter, which reads the time from it and also waits on it. One source
    // for both means that advance() moves the clock and wakes the waits together.
    ManualDelayClock delays;
    MBRateLimiter limiter {[this] { return std::chrono::nanoseconds(delays.now()); }, &delays};
};

// Gives each test its own server, managers and limiter, so no recorded request or used turn
// carries over from one test to the next.
class MusicBrainzProviderTest : public ::testing::Test {
protected:
    // The provider is built from services made here rather than from a manager alone, since that
    // is the way to pass in a limiter other than the one shared by the process.
    MusicBrainzProviderTest()
        : manager(&server)
        , imageManager(&server)
        , provider(MusicBrainzService(&manager, {}, &pace.limiter), CoverArtArchiveService(&imageManager))
    {
        // Only the manager that carries cover downloads gets the settings of the safe download;
        // the one for the JSON calls is left as it is.
        SafeImageFetch::configure(&imageManager);
    }

    // The order of these members matters. The managers point to the server, and the provider
    // points to the managers and to the limiter in `pace`, so the provider is built last and
    // destroyed first.
    FixtureHttpServer server;
    FixtureNetworkManager manager;
    FixtureNetworkManager imageManager;
    NeverWaitingLimiter pace;
    MusicBrainzProvider provider;
};

// The score as the service's documented search output writes it: as text.
const QByteArray searchAnswer = R"({"created": "x", "count": 3, "offset": 0, "releases": [
  {"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "title": "First", "date": "2001-02-03", "score": "100",
   "artist-credit": [{"name": "Ann", "joinphrase": " & "}, {"name": "Bob"}],
   "label-info": [{"catalog-number": "X1"}, {"label": {"name": "Later Label"}}],
   "media": [{"position": 1, "track-count": 10}, {"position": 2, "track-count": 12}, {"position": 3}],
   "cover-art-archive": {"artwork": false, "count": 0, "front": false, "back": false}},
  {"id": "11111111-2222-3333-4444-555555555555", "title": "Second", "score": "98", "label-info": [{"label": {"name": "Lab"}}]},
  {"id": "22222222-3333-4444-5555-666666666666", "title": "Third", "score": "90",
   "cover-art-archive": {"artwork": true, "count": 2, "front": true, "back": true}}
]})";

} // namespace

TEST_F(MusicBrainzProviderTest, SearchesReleasesAndMapsThem)
{
    server.routeJson(musicBrainz, "/ws/2/release", searchAnswer);
    const QList<LookupRelease> found = awaitTask(provider.search(QStringLiteral("Pride & Prejudice?x=1/\u201Cy\u201D")));

    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& request = server.requests().first();
    EXPECT_EQ(request.path(), "/ws/2/release");
    // The curly quotes of the search text arrive as straight ones (%22). The characters &, ?, =
    // and / are percent-encoded, so they stay inside the value of `query` and cannot start a new
    // item.
    const QueryItems expected {{"query", "Pride%20%26%20Prejudice%3Fx%3D1%2F%22y%22"}, {"fmt", "json"}, {"limit", "15"},
                               {"offset", "0"}};
    EXPECT_EQ(queryItems(request), expected);
    EXPECT_EQ(request.headers.value("user-agent"), lookupUserAgent().toUtf8());
    EXPECT_EQ(request.headers.value("accept"), "application/json");

    // The results keep the order of the answer, which the checks by index below depend on.
    ASSERT_EQ(found.size(), 3);
    const LookupRelease& first = found.at(0);
    EXPECT_EQ(first.id, releaseA);
    EXPECT_EQ(first.title, QStringLiteral("First"));
    // The names are joined with a comma; the join phrase " & " in the answer is not used.
    EXPECT_EQ(first.artist, QStringLiteral("Ann, Bob"));
    EXPECT_EQ(first.date, QStringLiteral("2001-02-03"));
    EXPECT_EQ(first.label, std::nullopt); // the first entry has no label; later ones are not read
    // 10 + 12 from the first two media; the third states no count and adds nothing.
    EXPECT_EQ(first.trackCount, 22);
    // The archive has no front cover of it: no address that would only fail.
    EXPECT_EQ(first.coverThumbnailURL, std::nullopt);
    EXPECT_EQ(first.coverHighResURL, std::nullopt);
    EXPECT_EQ(first.source, MetadataSource::musicBrainz);
    EXPECT_EQ(first.genre, std::nullopt);

    const LookupRelease& second = found.at(1);
    EXPECT_EQ(second.artist, QString());
    EXPECT_EQ(second.label, QStringLiteral("Lab"));
    // A release without media counts zero tracks, and one without an artist credit has an empty
    // artist, not an absent one.
    EXPECT_EQ(second.trackCount, 0);
    // Nothing said of the archive, or a front cover there: its thumbnail.
    EXPECT_EQ(second.coverThumbnailURL, QUrl(QStringLiteral("https://coverartarchive.org/release/") + releaseB + "/front-250"));
    EXPECT_TRUE(found.at(2).coverThumbnailURL->toString().endsWith(u"/front-250"));

    // A later page asks for its offset; a blank query sends nothing.
    server.clearRequests();
    awaitTask(provider.searchMore(QStringLiteral("x"), 15));
    // The offset is the last item of the query, as in the first search above.
    EXPECT_EQ(queryItems(server.requests().at(0)).last(), (QPair<QByteArray, QByteArray>("offset", "15")));
    server.clearRequests();
    // Taken before the blank search to show that it does not use up a turn. The clock gives a
    // later time at every reading, so a turn taken would change this value.
    const auto before = pace.limiter.lastRequestTime();
    EXPECT_TRUE(awaitTask(provider.search(QStringLiteral(" \t"))).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(pace.limiter.lastRequestTime(), before);

    // No details step.
    EXPECT_EQ(awaitTask(provider.fetchDetails(releaseA)), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(MusicBrainzProviderTest, TrackListsRunAcrossMedia)
{
    // The tracks cover the sources of a length: t1 has its own, t2 has null and takes the 2000 of
    // its recording, t3 finds none in either place, and t5 keeps its own 5000 although its
    // recording says 1. The third medium has no track list and adds nothing.
    server.routeJson(musicBrainz, "/ws/2/release/" + releaseA.toUtf8(), R"({"id": "r", "title": "T", "media": [
      {"position": 1, "track-count": 3, "tracks": [
        {"id": "t1", "number": "1", "title": "One", "position": 1, "length": 1000},
        {"id": "t2", "title": "Two", "length": null, "recording": {"id": "r2", "title": "Rec Two", "length": 2000}},
        {"id": "t3", "title": "Three", "recording": {"id": "r3", "title": "Rec Three"}}]},
      {"position": 2, "tracks": [
        {"id": "t4", "title": "Four", "length": 4000},
        {"id": "t5", "title": "Five", "length": 5000, "recording": {"id": "r5", "title": "R", "length": 1}}]},
      {"position": 3}
    ]})");
    const QList<LookupTrack> tracks = awaitTask(provider.fetchTracks(releaseA));

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().query(), "inc=recordings&fmt=json");
    EXPECT_EQ(server.requests().first().headers.value("accept"), "application/json");
    // Numbers run on from one medium to the next: the second medium's tracks are 4 and 5, not 1
    // and 2. The `position` and `number` of the answer play no part in that.
    const QList<LookupTrack> expected {
        {1, QStringLiteral("One"), 1000, std::nullopt}, {2, QStringLiteral("Two"), 2000, std::nullopt},
        {3, QStringLiteral("Three"), std::nullopt, std::nullopt}, {4, QStringLiteral("Four"), 4000, std::nullopt},
        {5, QStringLiteral("Five"), 5000, std::nullopt},
    };
    EXPECT_EQ(tracks, expected);

    // A release without any media is an empty track list, not an error.
    server.routeJson(musicBrainz, "/ws/2/release/" + releaseA.toUtf8(), R"({"id": "r", "title": "T"})");
    EXPECT_TRUE(awaitTask(provider.fetchTracks(releaseA)).isEmpty());
    // Keys never read may be missing; a track without its title drops the
    // medium's track list, and no chapters are left.
    server.routeJson(musicBrainz, "/ws/2/release/" + releaseA.toUtf8(), R"({"media": [{"tracks": [{"length": "1000", "title": "A"}]}]})");
    // The length is written as text here, "1000", and is read as the number 1000. The track also
    // lacks an identifier, which is no obstacle.
    EXPECT_EQ(awaitTask(provider.fetchTracks(releaseA)), (QList<LookupTrack> {{1, QStringLiteral("A"), 1000, std::nullopt}}));
    server.routeJson(musicBrainz, "/ws/2/release/" + releaseA.toUtf8(), R"({"id": "r", "media": [{"tracks": [{"length": 5}]}]})");
    EXPECT_TRUE(awaitTask(provider.fetchTracks(releaseA)).isEmpty());
}

TEST_F(MusicBrainzProviderTest, StatusesBecomeTheClientsErrors)
{
    // A status the server answers with, the error expected from it and the text that error shows.
    struct Case {
        int status;
        MBError error;
        const char* text;
    };
    // Only 503 counts as rate limiting here. A 429 gets no special treatment and becomes a plain
    // HTTP error with its number, like the 404 of a search.
    const QList<Case> cases {
        {503, MBError::rateLimited(std::nullopt), "Rate limited \u2014 please wait a moment"},
        {400, MBError::of(MBError::Kind::badRequest), "Bad request"},
        {429, MBError::httpError(429), "HTTP error 429"},
        {404, MBError::httpError(404), "HTTP error 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The search and the release lookup answer with the same status, so one turn of the loop
        // checks both calls.
        server.routeJson(musicBrainz, "/ws/2/release", "{}", c.status);
        server.routeJson(musicBrainz, "/ws/2/release/" + releaseA.toUtf8(), "{}", c.status);
        const auto error = failureOf<MBError>(provider.search(QStringLiteral("x")));
        // An assertion that ends the test, because the next line reads through the optional.
        ASSERT_EQ(error, c.error);
        EXPECT_EQ(error->description(), QString::fromUtf8(c.text));
        // Passed through the provider unchanged, not as a MetadataProviderError;
        // a 404 for one release is the absence of that release.
        if (c.status == 404)
            EXPECT_TRUE(awaitTask(provider.fetchTracks(releaseA)).isEmpty());
        else
            EXPECT_EQ(failureOf<MBError>(provider.fetchTracks(releaseA)), c.error);
    }
    // The wait a 503 asks for goes with the error.
    FixtureRoute busy;
    busy.status = 503;
    busy.body = "{}";
    // The header's 120 seconds end up in the error, while the cases above send no such header and
    // expect a rate limit without a wait.
    busy.headers = {{"Retry-After", "120"}};
    server.route(musicBrainz, "/ws/2/release", busy);
    EXPECT_EQ(failureOf<MBError>(provider.search(QStringLiteral("x"))), MBError::rateLimited(120));
    EXPECT_EQ(MBError::of(MBError::Kind::invalidURL).description(), QStringLiteral("Invalid URL"));
    EXPECT_EQ(MBError::of(MBError::Kind::networkError).description(), QStringLiteral("Network error"));

    // An answer without the `releases` key is a decoding error. It must not pass for a search that
    // found nothing.
    server.routeJson(musicBrainz, "/ws/2/release", R"({"count": 0})");
    EXPECT_TRUE(failureOf<JsonDecodingError>(provider.search(QStringLiteral("x"))).has_value());
}

TEST_F(MusicBrainzProviderTest, IdentifiersFromAnAnswerNeverReachAPath)
{
    // The first identifier would climb out of the release path and add a query. The second is a
    // well-formed identifier followed by a line break, since the \n is a JSON escape that decodes
    // to a real one; a pattern check that allows a final line break would let it through.
    server.routeJson(musicBrainz, "/ws/2/release", R"({"releases": [
      {"id": "../../ws/2/artist?inc=x", "title": "Bad"},
      {"id": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n", "title": "Line break"}]})");
    const QList<LookupRelease> found = awaitTask(provider.search(QStringLiteral("x")));
    // Both releases stay in the list. The bad identifier costs them their cover address, not their
    // place in the results.
    ASSERT_EQ(found.size(), 2);
    for (const LookupRelease& release : found) {
        SCOPED_TRACE(release.title.toStdString());
        EXPECT_EQ(release.coverThumbnailURL, std::nullopt);
        server.clearRequests();
        // The identifier is handed back exactly as the search returned it, as a caller would do.
        // The answer is empty rather than an error.
        EXPECT_TRUE(awaitTask(provider.fetchTracks(release.id)).isEmpty());
        EXPECT_EQ(awaitTask(provider.fetchCover(release.id)), std::nullopt);
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST_F(MusicBrainzProviderTest, FrontCoversComeFromTheArchiveThroughTheSafeDownload)
{
    // The download asks for the full front cover, not for the /front-250 thumbnail that search
    // results point to.
    const QByteArray front = "/release/" + releaseA.toUtf8() + "/front";
    FixtureRoute picture;
    picture.body = pictureBytes(Qt::red);
    server.route(coverArt, front, picture);
    // The bytes come back unchanged: the expected picture is encoded a second time from the same
    // colour and size and compared byte for byte.
    EXPECT_EQ(awaitTask(provider.fetchCover(releaseA)), pictureBytes(Qt::red));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().headers.value("user-agent"), lookupUserAgent().toUtf8());

    // The archive's redirect to its storage host is followed, the User-Agent on every hop.
    FixtureRoute redirect;
    // This route replaces the picture set on the same path above, so from here on the archive only
    // sends the download on to its storage host.
    redirect.status = 307;
    redirect.location = "https://archive.org/download/mbid/front.jpg";
    server.route(coverArt, front, redirect);
    FixtureRoute stored;
    stored.body = pictureBytes(Qt::blue);
    server.route(storage, "/download/mbid/front.jpg", stored);
    server.clearRequests();
    EXPECT_EQ(awaitTask(provider.fetchCover(releaseA)), pictureBytes(Qt::blue));
    // One request to the archive and one to the storage host; the second is the one checked next.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1).headers.value("user-agent"), lookupUserAgent().toUtf8());

    // The storage host that gives no image is the one named.
    for (const FailingImageAnswer& row : failingImageAnswers()) {
        // The 404 row is left out because it expects a failure, and a 404 has a meaning of its own
        // for covers, checked separately below.
        if (row.status == 404)
            continue;
        SCOPED_TRACE(row.name);
        // Only the storage host's answer changes from row to row. The archive's redirect stays in
        // place, so each row is reached through that hop.
        server.route(storage, "/download/mbid/front.jpg", row.answer);
        EXPECT_EQ(failureOf<ImageFetchFailure>(provider.fetchCover(releaseA)),
                  row.failureAt(storage));
    }

    // A redirect to a private address is not followed: that address is the
    // one refused, the archive the one that sent there.
    redirect.location = "https://10.0.0.1/front.jpg";
    server.route(coverArt, front, redirect);
    server.clearRequests();
    EXPECT_EQ(failureOf<ImageFetchFailure>(provider.fetchCover(releaseA)),
              ImageFetchFailure(ImageFetchFailure::Kind::refused, QStringLiteral("10.0.0.1"), 0, coverArt));
    // The single request is the one to the archive. A second would mean that the redirect had been
    // followed before the address was checked.
    EXPECT_EQ(server.requests().size(), 1);

    // 404: the archive holds no front cover of the release; nothing, no error.
    FixtureRoute missing;
    missing.status = 404;
    server.route(coverArt, front, missing);
    EXPECT_EQ(awaitTask(provider.fetchCover(releaseA)), std::nullopt);
    // Another failure of the archive is told.
    FixtureRoute broken;
    broken.status = 502;
    server.route(coverArt, front, broken);
    // Unlike the 404 just above, a 502 says nothing about whether a cover exists, so it is thrown
    // with the archive as the host at fault.
    EXPECT_EQ(failureOf<ImageFetchFailure>(provider.fetchCover(releaseA)),
              ImageFetchFailure(ImageFetchFailure::Kind::status, coverArt, 502));
}

TEST(MBRateLimiterTest, SpacesTurnsOneSecondApartOnItsClock)
{
    ManualLimiter pace;
    MBRateLimiter& limiter = pace.limiter;

    // The first turn is given at once.
    AsyncTask<> first = limiter.waitForTurn();
    EXPECT_TRUE(first.isDone());
    // The first turn is recorded at the clock's starting time, zero.
    EXPECT_EQ(limiter.lastRequestTime(), std::chrono::nanoseconds(0));

    // 200 ms later a caller waits the remaining 800 ms.
    pace.delays.advance(200ms);
    AsyncTask<> second = limiter.waitForTurn();
    EXPECT_FALSE(second.isDone());
    // 200 + 799 = 999 ms since the first turn, one short of the second. The next millisecond
    // completes it.
    pace.delays.advance(799ms);
    EXPECT_FALSE(second.isDone());
    pace.delays.advance(1ms);
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(limiter.lastRequestTime(), std::chrono::nanoseconds(1s));

    // Callers that arrive together go one after the other, a second apart.
    AsyncTask<> third = limiter.waitForTurn();
    // Both ask at 1 s. The third gets its turn at 2 s and the fourth has to count its second from
    // there, so it is done at 3 s. If both counted from the same last turn, they would finish
    // together.
    AsyncTask<> fourth = limiter.waitForTurn();
    pace.delays.advance(1s);
    EXPECT_TRUE(third.isDone());
    EXPECT_FALSE(fourth.isDone());
    pace.delays.advance(1s);
    EXPECT_TRUE(fourth.isDone());

    // A caller a second or more after the last goes at once.
    pace.delays.advance(1500ms);
    // The last turn was at 3 s and the clock now stands at 4.5 s, so no wait is left.
    EXPECT_TRUE(limiter.waitForTurn().isDone());
}

TEST(MBRateLimiterTest, ACancelledWaitEndsAtOnceAndLeavesItsTurnUnused)
{
    ManualLimiter pace;
    MBRateLimiter& limiter = pace.limiter;
    // Uses the turn at time zero, so that the next caller has something to wait for.
    limiter.waitForTurn();
    auto token = std::make_shared<ManualCancellationToken>();
    AsyncTask<> waiting = limiter.waitForTurn(token);
    pace.delays.advance(100ms);
    EXPECT_FALSE(waiting.isDone());
    token->cancel();
    // The waiting task looks at its token at intervals, so the clock is moved by one of them
    // before the result is checked. The caller need not sit out the rest of its second.
    pace.delays.advance(MBRateLimiter::checkInterval);
    EXPECT_TRUE(waiting.isDone());
    // Still the time of the first turn: a cancelled caller does not push back those behind it.
    EXPECT_EQ(limiter.lastRequestTime(), std::chrono::nanoseconds(0));
}

TEST(MBRateLimiterTest, AStoppedOperationLeavesTheQueueAtOnce)
{
    ManualLimiter pace;
    FixtureHttpServer server;
    server.routeJson(musicBrainz, "/ws/2/release", R"({"releases": []})");
    FixtureNetworkManager first(&server);
    // Made on the heap so that the test can delete it while a request built on it is still waiting
    // for its turn.
    auto* stopped = new FixtureNetworkManager(&server);
    auto token = std::make_shared<ManualCancellationToken>();
    // Three clients over one limiter: one that sends, one that loses its manager and one whose
    // token is cancelled.
    MusicBrainzService sent(&first, {}, &pace.limiter);
    MusicBrainzService dropped(stopped, {}, &pace.limiter);
    MusicBrainzService cancelled(&first, {}, &pace.limiter, token);
    // This request takes the turn at time zero, which forces the two below into the queue.
    EXPECT_TRUE(awaitTask(sent.search(QStringLiteral("x"), 0)).isEmpty());
    const auto lastSent = pace.limiter.lastRequestTime();

    // The manager of a waiting request goes away; another caller cancels.
    AsyncTask<QList<MBRelease>> gone = dropped.search(QStringLiteral("y"), 0);
    AsyncTask<QList<MBRelease>> given = cancelled.search(QStringLiteral("z"), 0);
    // Neither of the two has sent anything yet, so both have to be ended from within the wait. One
    // check interval is enough for both to notice.
    delete stopped;
    token->cancel();
    pace.delays.advance(MBRateLimiter::checkInterval);
    for (const auto* task : {&gone, &given}) {
        const auto error = failureOf<LookupTransportError>(*task);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), LookupTransportError::Kind::cancelled);
    }
    // Only the first search was sent, and the limiter's last time shows that the two stopped ones
    // used no turn.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(pace.limiter.lastRequestTime(), lastSent);
}

TEST(MBRateLimiterTest, TheBootTimeClockMovesForward)
{
    // Reads the real clock of the machine, the one place here where time is not under the test's
    // control.
    const auto clock = MBRateLimiter::bootTimeClock();
    const auto a = clock();
    const auto b = clock();
    EXPECT_GT(a.count(), 0);
    // Equal readings are allowed, because two calls this close together may return the same value.
    EXPECT_GE(b, a);
}

TEST(MBRateLimiterTest, EveryMusicBrainzClientSharesTheProcessLimiter)
{
    FixtureHttpServer server;
    FixtureNetworkManager manager(&server);
    // Built from a manager alone, a provider takes the limiter of the whole process. The addresses
    // are compared below, as equal behaviour would not prove that it is one object.
    MusicBrainzProvider a(&manager);
    MusicBrainzProvider b(&manager);
    EXPECT_EQ(&a.musicBrainzService().rateLimiter(), &b.musicBrainzService().rateLimiter());
    EXPECT_EQ(&a.musicBrainzService().rateLimiter(), &MBRateLimiter::shared());

    // Two clients over one limiter: the second client's request waits for the first's second.
    ManualLimiter pace;
    server.routeJson(musicBrainz, "/ws/2/release", R"({"releases": []})");
    MusicBrainzProvider one(MusicBrainzService(&manager, {}, &pace.limiter), CoverArtArchiveService(&manager));
    MusicBrainzProvider two(MusicBrainzService(&manager, {}, &pace.limiter), CoverArtArchiveService(&manager));
    // Takes the turn at time zero, so the other client's search cannot go out before 1 s.
    EXPECT_TRUE(awaitTask(one.search(QStringLiteral("x"))).isEmpty());
    AsyncTask<QList<LookupRelease>> later = two.search(QStringLiteral("y"));
    pace.delays.advance(999ms);
    // At 999 ms only the first client's request has been sent, although the second client has used
    // no turn of its own.
    EXPECT_EQ(server.requests().size(), 1);
    pace.delays.advance(1ms);
    EXPECT_TRUE(awaitTask(later).isEmpty());
    EXPECT_EQ(server.requests().size(), 2);
}
