/*
 * Checks the rules that guard lookup requests, then the image download that relies on them. The
 * first tests are tables over plain functions: which addresses may be fetched, which release
 * identifiers are well formed, how search text is cleaned and what the User-Agent says. The rest
 * fetch pictures from a local fixture server through one configured manager. A fetch ends in a
 * result whose imageBytes is filled for a usable picture and empty for a refused or oversized one,
 * while a failed transfer is thrown as an exception.
 */
#include "FixtureHttpServer.h"
#include "HeldWorkers.h"

#include "lookup/LookupRecords.h"
#include "LookupTestSupport.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "platform/BuildInfo.h"

#include <gtest/gtest.h>

// Only https passes, and the host is then judged by name or by number. Trailing dots do not hide a
// local name, and a host of dots alone is refused.
TEST(LookupRequestSafety, SafeRemoteAddressesFollowTheBlockList)
{
    struct Case {
        const char* url;
        bool safe;
    };
    const Case cases[] = {
        {"https://example.com/a.jpg", true},
        {"http://example.com/a.jpg", false},
        {"ftp://example.com/a.jpg", false},
        {"example.com/a.jpg", false},
        {"https:///a.jpg", false},
        // The address parser keeps the scheme in lower case, so capitals pass.
        {"HTTPS://example.com/a.jpg", true},
        {"https://LOCALHOST./a.jpg", false},
        {"https://localhost.../a.jpg", false},
        {"https://ip6-localhost/", false},
        {"https://ip6-loopback/", false},
        {"https://printer.local/", false},
        {"https://app.localhost/", false},
        {"https://localhost.example.com/", true},
        {"https://.../", false},
        // Numeric IPv4 in every form inet_aton reads.
        {"https://127.0.0.1/", false},
        {"https://2130706433/", false},
        {"https://0x7f.1/", false},
        {"https://017700000001/", false},
        {"https://010.0.0.1/", true}, // octal: 8.0.0.1
        {"https://10.0.0.1/", false},
        {"https://172.32.0.1/", true},
        {"https://172.31.255.255/", false},
        {"https://172.16.0.1/", false},
        {"https://100.63.0.1/", true},
        {"https://100.64.0.1/", false},
        {"https://100.127.255.255/", false},
        {"https://100.128.0.1/", true},
        {"https://169.254.169.254/", false},
        {"https://192.168.1.1/", false},
        {"https://198.18.0.1/", false},
        {"https://198.20.0.1/", true},
        {"https://0.0.0.0/", false},
        {"https://224.0.0.1/", false},
        {"https://255.255.255.255/", false},
        {"https://192.0.2.1/", true},
        {"https://8.8.8.8./", true},
        // A name made of hexadecimal letters only that inet_aton refuses.
        {"https://deadbeef/", true},
        // IPv6.
        {"https://[::1]/", false},
        {"https://[fd00::5]/", false},
        {"https://[fc00::1]/", false},
        {"https://[fe80::1%25en0]/", false},
        {"https://[febf::1]/", false},
        {"https://[fec0::1]/", true},
        {"https://[ff02::1]/", false},
        {"https://[::]/", false},
        {"https://[::ffff:10.0.0.1]/", false},
        {"https://[::ffff:8.8.8.8]/", true},
        {"https://[::8.8.8.8]/", false},
        {"https://[2001:db8::1]/", true},
        {"https://[64:ff9b::1]/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafeRemoteURL(QUrl(QString::fromLatin1(c.url))), c.safe) << c.url;

    // A zone index written without its percent-encoding leaves no usable host.
    EXPECT_FALSE(isSafeRemoteURL(QUrl(QStringLiteral("https://[fe80::1%en0]/"))));
    // A default QUrl has neither scheme nor host and must be refused like any other incomplete
    // address.
    EXPECT_FALSE(isSafeRemoteURL(QUrl()));
}

// Each source has its own form, and the whole string has to match it; stray spaces or line breaks
// are refused, not trimmed.
TEST(LookupRequestSafety, ReleaseIdentifiersHaveTheirSourcesForm)
{
    struct Case {
        MetadataSource source;
        const char* id;
        bool valid;
    };
    using S = MetadataSource;
    // The twenty nines are all digits but do not fit into 64 bits, so an iTunes identifier must
    // also be a number in range. "B0ABCDEFGH\n" guards against a pattern whose end anchor lets a
    // final line break through. A TMDB number has no leading zero, is not 0 and stays below ten
    // digits, and its kind is in lower case.
    const Case cases[] = {
        {S::audible, "B0ABCDEFGH", true},
        {S::audible, "b0abcdefgh", true},
        {S::audible, "0123456789", true},
        {S::audible, "B0ABCDEFG", false},
        {S::audible, " B0ABCDEFGH", false},
        {S::audible, "X123456789", false},
        {S::audible, "B0ABCDEFGH\n", false},
        {S::iTunes, "1440416712", true},
        {S::iTunes, "+12", true},
        {S::iTunes, "-12", true},
        {S::iTunes, "12 ", false},
        {S::iTunes, "+", false},
        {S::iTunes, "", false},
        {S::iTunes, "99999999999999999999", false},
        {S::musicBrainz, "0f5c6c4e-1b4a-4d5e-9a4b-0c6f2e3d4a5b", true},
        {S::musicBrainz, "0F5C6C4E-1B4A-4D5E-9A4B-0C6F2E3D4A5B", true},
        {S::musicBrainz, "0f5c6c4e1b4a4d5e9a4b0c6f2e3d4a5b", false},
        {S::googleBooks, "zyTCAlFPjgYC", true},
        {S::googleBooks, "abc_de-f", true},
        {S::googleBooks, "abcdefg", false},
        {S::googleBooks, "abcdefghijklmnopqrstu", false},
        {S::googleBooks, "abc/defgh", false},
        {S::tmdb, "tv/1399", true},
        {S::tmdb, "movie/603", true},
        {S::tmdb, "movie/0", false},
        {S::tmdb, "movie/0123", false},
        {S::tmdb, "Movie/603", false},
        {S::tmdb, "movie/1234567890", false},
        {S::tmdb, "person/5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetadataSources::isValidReleaseID(c.source, QString::fromLatin1(c.id)), c.valid)
            << MetadataSources::rawValue(c.source).toStdString() << " " << c.id;
}

TEST(LookupRequestSafety, SearchTextIsNormalised)
{
    // The two leading spaces and the final tab go, curly quotes and the curly apostrophe become
    // straight, and both the en and the em dash become a hyphen. The tab is trimmed although the
    // line break in the next check is not.
    const QString typed = QStringLiteral("  \u201CDune\u201D \u2013 Messiah\u2019s \u2014 end\t");
    EXPECT_EQ(normalizeSearchQuery(typed), QStringLiteral("\"Dune\" - Messiah's - end"));
    // A trailing line break stays; composed form.
    EXPECT_EQ(normalizeSearchQuery(QStringLiteral("Cafe\u0301\n")), QStringLiteral("Caf\u00e9\n"));
    // A no-break space is a space separator too.
    EXPECT_EQ(normalizeSearchQuery(QStringLiteral("\u00a0x\u3000")), QStringLiteral("x"));
}

TEST(LookupRequestSafety, UserAgentNamesTheVersionAndSite)
{
    // Put together from BuildInfo, so the test still holds when the version changes.
    const QString expected = QStringLiteral("Tolvane/") + BuildInfo::version() + QStringLiteral(" (")
        + QString::fromUtf8(BuildInfo::websiteAddress) + QStringLiteral(")");
    EXPECT_EQ(lookupUserAgent(), expected);
}

// ------------------------------------------------------------ the image download
namespace {

// Keeps one server and one configured manager per test, with the server declared first because the
// manager uses it until its own destruction.
class SafeImageFetchTest : public ::testing::Test {
protected:
    SafeImageFetchTest()
        : manager(&server)
    {
        SafeImageFetch::configure(&manager);
    }

    // Waits for the download to finish. A transfer failure comes out of this call as an exception,
    // which the last two tests catch.
    SafeImageFetchResult fetch(const QString& url)
    {
        return awaitTask(SafeImageFetch::fetch(QUrl(url), &manager));
    }

    FixtureHttpServer server;
    FixtureNetworkManager manager;
};

// A route that answers with the given bytes as a JPEG. Callers change the returned copy when they
// need a missing or false length, or a delay.
FixtureRoute image(const QByteArray& bytes)
{
    FixtureRoute r;
    r.body = bytes;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/jpeg")));
    return r;
}

} // namespace

TEST_F(SafeImageFetchTest, AnImageOfSeveralPortionsIsPutTogetherOnAWorkerThread)
{
    // Bytes that tell their order, sent without a length: they come in
    // several portions, and a small image in one.
    QByteArray counted;
    // Each number is padded to eight digits, so 3 MiB holds 393216 blocks from 00000000 to
    // 00393215, all different. A lost, doubled or swapped portion therefore changes the bytes
    // compared at the end.
    for (int i = 0; counted.size() < 3 * 1024 * 1024; ++i)
        counted += QByteArray::number(i).rightJustified(8, '0');
    struct Case {
        const char* name;
        QByteArray bytes;
        // Whether the finished answer still needs a worker thread before the task is done.
        bool onWorker;
    };
    const QList<Case> cases {{"one portion", "JPEGBYTES", false}, {"several portions", counted, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRoute route = image(c.bytes);
        route.omitContentLength = true;
        // The row's name doubles as its path, with hyphens for spaces, and the fetch below has to
        // build the same one.
        server.route(QStringLiteral("img.example.com"), "/" + QByteArray(c.name).replace(' ', '-'), route);
        bool arrived = false;
        // Connected before the fetch starts, so the signal cannot be missed.
        const QMetaObject::Connection watching
            = QObject::connect(&manager, &QNetworkAccessManager::finished, [&] { arrived = true; });
        // Held before the fetch begins; otherwise a worker could have joined the portions before
        // isDone is looked at.
        HeldWorkers held;
        const AsyncTask<SafeImageFetchResult> fetching = SafeImageFetch::fetch(
            QUrl(QStringLiteral("https://img.example.com/") + QString::fromLatin1(c.name).replace(u' ', u'-')), &manager);
        ASSERT_TRUE(waitUntil([&] { return arrived; }));
        // The lambda refers to arrived, which ends with this pass of the loop. Left connected, it
        // would write to a dead variable when the next answer finishes.
        QObject::disconnect(watching);
        // The whole answer is in; what comes in portions waits for a worker.
        EXPECT_EQ(fetching.isDone(), !c.onWorker);
        // Must come before the wait below, which would otherwise hang on a job that no worker may
        // take up.
        held.release();
        EXPECT_EQ(awaitTask(fetching).imageBytes(), c.bytes);
    }
}

TEST_F(SafeImageFetchTest, FollowsSafeRedirectsAndStopsAtAnUnsafeHop)
{
    server.route(QStringLiteral("img.example.com"), "/a.jpg", redirectTo("https://cdn.example.net/b.jpg"));
    // A relative target is resolved against the host that sent it, so /c.jpg is looked for on
    // cdn.example.net and not on the first host.
    server.route(QStringLiteral("cdn.example.net"), "/b.jpg", redirectTo("/c.jpg", 301));
    server.route(QStringLiteral("cdn.example.net"), "/c.jpg", image("JPEGBYTES"));
    const SafeImageFetchResult ok = fetch(QStringLiteral("https://img.example.com/a.jpg"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.imageBytes(), QByteArray("JPEGBYTES"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests().at(2).host, QStringLiteral("cdn.example.net"));
    // No cookie and none of the lookup's User-Agent on image requests.
    for (const FixtureRequest& r : server.requests()) {
        EXPECT_FALSE(r.headers.contains("cookie"));
        EXPECT_FALSE(r.headers.value("user-agent").startsWith("Tolvane/"));
    }

    // A private address, a local name with a trailing dot, and a step down from https to http on a
    // host that was fine a moment ago.
    for (const char* target : {"https://10.0.0.1/x.jpg", "https://localhost./x.jpg", "http://cdn.example.net/c.jpg"}) {
        server.clearRequests();
        server.route(QStringLiteral("img.example.com"), "/bad.jpg", redirectTo(target, 307));
        const SafeImageFetchResult refused = fetch(QStringLiteral("https://img.example.com/bad.jpg"));
        // What comes back is the redirect answer itself, with its status and body. imageBytes
        // stays empty, so a caller who reads that cannot take "moved" for a picture.
        EXPECT_EQ(refused.status, 307) << target;
        EXPECT_EQ(refused.body, QByteArray("moved")) << target;
        EXPECT_EQ(refused.imageBytes(), std::nullopt) << target;
        EXPECT_EQ(server.requests().size(), 1) << target; // the unsafe hop was never asked for
    }

    // An unsafe address is refused before any request.
    server.clearRequests();
    // Here there is no answer to hand back, so the refusal is told by a flag and not by a status
    // or an exception.
    EXPECT_TRUE(fetch(QStringLiteral("https://192.168.0.1/a.jpg")).refused);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SafeImageFetchTest, StopsAfterTenRedirects)
{
    // Paths 0 to 11 each point to the next one and 12 holds the picture, so following without a
    // limit would succeed.
    for (int i = 0; i < 12; ++i)
        server.route(QStringLiteral("loop.example.com"), "/" + QByteArray::number(i),
                     redirectTo("https://loop.example.com/" + QByteArray::number(i + 1)));
    server.route(QStringLiteral("loop.example.com"), "/12", image("END"));
    const SafeImageFetchResult r = fetch(QStringLiteral("https://loop.example.com/0"));
    // The tenth hop reaches /10, whose own redirect to /11 is no longer followed; its 302 is the
    // final result.
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(server.requests().size(), 11); // the first request and ten hops
}

TEST_F(SafeImageFetchTest, BodiesAreCappedAtTwentyMebibytes)
{
    // The cap itself is still allowed, so the exact size and one byte more are tested side by
    // side.
    const QByteArray atCap(SafeImageFetch::maxBytes, 'x');
    server.route(QStringLiteral("big.example.com"), "/exact", image(atCap));
    const SafeImageFetchResult exact = fetch(QStringLiteral("https://big.example.com/exact"));
    EXPECT_FALSE(exact.tooLarge);
    // With value_or a missing picture shows up as a wrong size and not as a read of an empty
    // optional.
    EXPECT_EQ(exact.imageBytes().value_or(QByteArray()).size(), SafeImageFetch::maxBytes);

    // One byte more, with no length announced: refused while it streams.
    FixtureRoute streamed = image(atCap + 'y');
    // Without a length in the header, counting the bytes as they arrive is the only way to notice
    // the excess.
    streamed.omitContentLength = true;
    server.route(QStringLiteral("big.example.com"), "/streamed", streamed);
    const SafeImageFetchResult over = fetch(QStringLiteral("https://big.example.com/streamed"));
    EXPECT_TRUE(over.tooLarge);
    EXPECT_EQ(over.imageBytes(), std::nullopt);
    // What had arrived by then is dropped, so no cut-off picture is handed on.
    EXPECT_TRUE(over.body.isEmpty());

    // An announced length past the cap is refused at the header.
    FixtureRoute announced = image("small");
    // The real body is five bytes, so only the announced number can make this one too large.
    announced.announcedLength = SafeImageFetch::maxBytes + 1;
    server.route(QStringLiteral("big.example.com"), "/announced", announced);
    EXPECT_TRUE(fetch(QStringLiteral("https://big.example.com/announced")).tooLarge);
}

TEST_F(SafeImageFetchTest, ATransferFailureIsThrownAsItsClass)
{
    // Not a routed host: the manager sends it to a closed port.
    try {
        fetch(QStringLiteral("https://unrouted.example.com/a.jpg"));
        // Reached only when nothing was thrown. FAIL records the failure and returns; without it a
        // fetch that succeeds would pass unnoticed.
        FAIL() << "expected a transport error";
    } catch (const LookupTransportError& e) {
        EXPECT_EQ(e.kind(), LookupTransportError::Kind::cannotConnect);
        // The description must not give away the host that was asked for.
        EXPECT_FALSE(e.description().contains(QStringLiteral("unrouted")));
    }
}

TEST_F(SafeImageFetchTest, ASlowAnswerTimesOut)
{
    FixtureRoute slow = image("late");
    // The answer takes fifteen times as long as the 200 ms limit below, which leaves a wide margin
    // on a slow machine.
    slow.delayMs = 3000;
    server.route(QStringLiteral("slow.example.com"), "/a.jpg", slow);
    // Set before the fetch, because the manager's limit applies to requests started after it.
    manager.setTransferTimeout(200);
    try {
        fetch(QStringLiteral("https://slow.example.com/a.jpg"));
        FAIL() << "expected a time-out";
    } catch (const LookupTransportError& e) {
        // A time-out has its own kind, apart from a connection that could not be made.
        EXPECT_EQ(e.kind(), LookupTransportError::Kind::timedOut);
    }
}
