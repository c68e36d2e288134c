/*
 * Takes one request scope from its first manager to its stop, against a fixture server that stands
 * in for the catalogue host. One request is answered, a slow one is still running when the scope
 * is aborted, and that one has to end as cancelled. After the abort the scope hands out no
 * managers, and a service built on it then fails its calls in the same way.
 */
#include "FixtureHttpServer.h"

#include "lookup/AudibleSearchService.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestScope.h"
#include "lookup/SafeImageFetch.h"

#include <QNetworkRequest>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Awaits the task and returns the kind of its transport error. A task that gives a value records a
// test failure here, and the returned `other` makes a comparison with `cancelled` fail too.
LookupTransportError::Kind transferFailure(const AsyncTask<LookupHttpResponse>& task)
{
    try {
        awaitTask(task);
    } catch (const LookupTransportError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the request did not fail";
    return LookupTransportError::Kind::other;
}

TEST(LookupRequestScope, StoppingEndsRunningRequestsAsCancelledAndRefusesLaterOnes)
{
    FixtureHttpServer server;
    FixtureRoute slow;
    slow.body = "{}";
    // Three seconds keep this request unanswered until abort() is called below.
    slow.delayMs = 3000;
    server.route("api.audnex.us", "/slow", slow);
    server.routeJson("api.audnex.us", "/fast", "{}");

    LookupRequestScope scope([&](QObject* parent) { return new FixtureNetworkManager(&server, parent); },
                             [&](QObject* parent) { return new FixtureNetworkManager(&server, parent); });
    // A QPointer becomes null when the manager is destroyed, which the wait further down relies
    // on.
    QPointer<QNetworkAccessManager> catalogue = scope.catalogueSession();
    EXPECT_EQ(catalogue->transferTimeout(), LookupNetwork::transferTimeoutMs);
    EXPECT_EQ(scope.imageSession()->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
    EXPECT_EQ(scope.catalogueSession(), catalogue.data()) << "one manager per scope";

    EXPECT_EQ(awaitTask(LookupNetwork::get(catalogue, QUrl("https://api.audnex.us/fast"), {})).status, 200);

    const AsyncTask<LookupHttpResponse> running = LookupNetwork::get(catalogue, QUrl("https://api.audnex.us/slow"), {});
    QSignalSpy aborted(&scope, &LookupRequestScope::aborted);
    scope.abort();
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_EQ(transferFailure(running), LookupTransportError::Kind::cancelled) << "not mistaken for a time-out";
    EXPECT_TRUE(scope.isAborted());
    EXPECT_EQ(scope.catalogueSession(), nullptr);
    EXPECT_EQ(scope.imageSession(), nullptr);
    // A second abort does nothing: the signal count stays at one.
    scope.abort();
    EXPECT_EQ(aborted.count(), 1);

    // A provider built on the stopped scope answers its calls as cancelled.
    ASSERT_TRUE(waitUntil([&] { return catalogue.isNull(); })) << "the managers go";
    AudibleSearchService provider(scope.catalogueSession(), AudibleMarketplace::global);
    try {
        awaitTask(provider.search("anything"));
        ADD_FAILURE() << "a stopped scope sent a request";
    } catch (const LookupTransportError& e) {
        EXPECT_EQ(e.kind(), LookupTransportError::Kind::cancelled);
    }
}

} // namespace
