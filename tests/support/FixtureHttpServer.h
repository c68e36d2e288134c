#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the network tests, and a
// network manager that sends https://<routed host>/… to it. The addresses the
// code under test builds stay https://<catalogue host>, so every safety check
// runs on them; only the transport is redirected.

#include "platform/Async.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <stdexcept>

struct FixtureRoute {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A Location header (3xx answers).
    QByteArray location;
    // Send no Content-Length: the body ends when the connection closes.
    bool omitContentLength = false;
    // Announce this Content-Length instead of the body's (with a body that long).
    qint64 announcedLength = -1;
    int delayMs = 0;
    // Send the head (announcing the body's length), then nothing more while
    // the connection stays open.
    bool stallAfterHead = false;
    // Send the head at once, then the body one byte every this many ms.
    int trickleIntervalMs = 0;
};

struct FixtureRequest {
    QByteArray method;
    QString host;     // the host the code asked for
    QByteArray target; // path and query exactly as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray query() const { return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1); }
};

class FixtureHttpServer : public QObject {
public:
    FixtureHttpServer();
    quint16 port() const { return m_server.serverPort(); }

    // Answers GET https://<host><path> (the query is not part of the key);
    // a `path` with a query ("/p?a=1", encoded as sent) answers that exact
    // target only, ahead of the path's own route.
    void route(const QString& host, const QByteArray& path, FixtureRoute answer);
    void routeJson(const QString& host, const QByteArray& path, const QByteArray& json, int status = 200);
    bool isRoutedHost(const QString& host) const;

    const QList<FixtureRequest>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    void serve(class QTcpSocket* socket);
    QTcpServer m_server;
    QHash<QString, FixtureRoute> m_routes;
    QList<QString> m_hosts;
    QList<FixtureRequest> m_requests;
};

// Sends https requests for the server's routed hosts to the server (the host
// asked for goes in the header "X-Fixture-Host"); every other address goes to
// a closed port, so no test reaches the network.
class FixtureNetworkManager : public QNetworkAccessManager {
public:
    explicit FixtureNetworkManager(FixtureHttpServer* server, QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override;

private:
    FixtureHttpServer* m_server;
};

// Runs the event loop until `done` holds or `timeoutMs` have passed; whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Runs the event loop until `task` is done and gives its result (rethrowing
// its exception). The limit only turns a hang into a failure: a machine busy
// with other work can take many times as long as a quiet one (a 5 MB page read
// in under 2 s took more than 20 beside a full suite and processor burners).
template <class T>
decltype(auto) awaitTask(const AsyncTask<T>& task, int timeoutMs = 120000)
{
    if (!waitUntil([&] { return task.isDone(); }, timeoutMs))
        throw std::runtime_error("the task did not finish in time");
    return task.result();
}
