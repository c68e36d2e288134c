/*
 * Answers HTTP requests on the loopback address from a table of prepared routes, and steers a
 * network manager's requests there. The manager rewrites an address to the local port and carries
 * the host it was asked for in a header; the server joins that host to the request target to look
 * up the route. A request is recorded before its answer goes out, even when no route matches.
 * Everything runs on signals and timers, so the event loop has to turn for an answer to arrive.
 */
#include "FixtureHttpServer.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

FixtureHttpServer::FixtureHttpServer()
{
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied until it
        // gives null.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

void FixtureHttpServer::route(const QString& host, const QByteArray& path, FixtureRoute answer)
{
    // Hosts are kept apart from the routes: an unknown path on a known host still reaches the
    // server and gets its 404, while an unknown host is refused a connection.
    if (!m_hosts.contains(host))
        m_hosts.append(host);
    // Host and path are joined without a separator, so the path needs its leading slash. Routing
    // the same key again replaces the earlier answer.
    m_routes.insert(host + QString::fromLatin1(path), std::move(answer));
}

void FixtureHttpServer::routeJson(const QString& host, const QByteArray& path, const QByteArray& json, int status)
{
    FixtureRoute r;
    r.status = status;
    r.body = json;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    route(host, path, r);
}

bool FixtureHttpServer::isRoutedHost(const QString& host) const
{
    return m_hosts.contains(host);
}

void FixtureHttpServer::serve(QTcpSocket* socket)
{
    // A request head may arrive in several pieces; the buffer lives as long as the connected
    // lambda and collects them until the blank line.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->clear();
        FixtureRequest request;
        // value() gives an empty array for a missing field, so a malformed request line cannot
        // index out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        request.host = QString::fromLatin1(request.headers.value("x-fixture-host"));
        m_requests.append(request);

        FixtureRoute answer;
        // A route for the exact target (path and query) wins over the path's.
        auto it = m_routes.constFind(request.host + QString::fromLatin1(request.target));
        if (it == m_routes.constEnd())
            it = m_routes.constFind(request.host + QString::fromLatin1(request.path()));
        if (it == m_routes.constEnd()) {
            answer.status = 404;
            answer.body = "no route";
        } else {
            answer = *it;
        }
        // The answer is captured by copy because a delayed response runs after this handler has
        // returned.
        auto respond = [socket, answer] {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
            for (const auto& [name, value] : answer.headers)
                head += name + ": " + value + "\r\n";
            if (!answer.location.isEmpty())
                head += "Location: " + answer.location + "\r\n";
            if (!answer.omitContentLength)
                head += "Content-Length: "
                    + QByteArray::number(answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            socket->write(head);
            // The socket is left open here, so the client goes on waiting for the announced body.
            if (answer.stallAfterHead)
                return;
            if (answer.trickleIntervalMs > 0) {
                auto* trickle = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                QObject::connect(trickle, &QTimer::timeout, socket, [socket, trickle, sent, body = answer.body] {
                    // The close takes a tick of its own: three bytes at 100 ms go out at 100, 200
                    // and 300 ms, and the connection closes at 400 ms.
                    if (*sent >= body.size()) {
                        trickle->stop();
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(body.mid((*sent)++, 1));
                });
                trickle->start(answer.trickleIntervalMs);
                return;
            }
            socket->write(answer.body);
            // Closing waits until the pending bytes are written, so the body is not cut off.
            socket->disconnectFromHost();
        };
        // With the socket as context, the timer is dropped if the client hangs up first.
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, respond);
        else
            respond();
    });
}

FixtureNetworkManager::FixtureNetworkManager(FixtureHttpServer* server, QObject* parent)
    : QNetworkAccessManager(parent)
    , m_server(server)
{
    setProxy(QNetworkProxy::NoProxy);
}

QNetworkReply* FixtureNetworkManager::createRequest(Operation op, const QNetworkRequest& original, QIODevice* data)
{
    QNetworkRequest request(original);
    const QUrl asked = original.url();
    QUrl local = asked;
    local.setScheme(QStringLiteral("http"));
    local.setHost(QStringLiteral("127.0.0.1"));
    // The scheme is tested on the address asked for, since the local copy is already http.
    if (asked.scheme() == u"https" && m_server->isRoutedHost(asked.host())) {
        local.setPort(m_server->port());
        request.setRawHeader("X-Fixture-Host", asked.host().toUtf8());
    } else {
        local.setPort(1); // nothing listens there
    }
    request.setUrl(local);
    return QNetworkAccessManager::createRequest(op, request, data);
}
