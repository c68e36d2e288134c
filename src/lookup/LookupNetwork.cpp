#include "lookup/LookupNetwork.h"

#include "lookup/LookupRequestSafety.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace LookupNetwork {

QNetworkAccessManager* sharedSession()
{
    static QPointer<QNetworkAccessManager> session;
    if (!session) {
        session = new QNetworkAccessManager(QCoreApplication::instance());
        session->setTransferTimeout(transferTimeoutMs);
    }
    return session;
}

QString encodedQuery(const QList<QPair<QString, QString>>& items)
{
    QByteArray out;
    for (const auto& [key, value] : items) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return QString::fromLatin1(out);
}

QUrl httpsURL(const QString& host, const QString& path, const QList<QPair<QString, QString>>& items)
{
    if (host.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    url.setPath(path, QUrl::StrictMode);
    if (!items.isEmpty())
        url.setQuery(encodedQuery(items), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

namespace {
constexpr const char* abortedByLookup = "tolvaneAbortedByLookup";
constexpr const char* idleTooLong = "tolvaneIdleTooLong";
}

void abort(QNetworkReply* reply)
{
    reply->setProperty(abortedByLookup, true);
    reply->abort();
}

bool brokeOff(const QNetworkReply* reply)
{
    // The network layer numbers its connection failures below 100; proxy,
    // content (HTTP status), protocol and server errors come after.
    const int error = reply->error();
    return error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError;
}

int idleTimeoutMs(const QNetworkReply* reply)
{
    const QNetworkAccessManager* manager = reply ? reply->manager() : nullptr;
    return manager && manager->transferTimeout() > 0 ? manager->transferTimeout() : transferTimeoutMs;
}

void askUncompressed(QNetworkRequest& request)
{
    request.setRawHeader("Accept-Encoding", "identity");
}

LookupTransportError transportError(const QNetworkReply* reply)
{
    using K = LookupTransportError::Kind;
    if (reply->property(idleTooLong).toBool())
        return LookupTransportError(K::timedOut);
    switch (reply->error()) {
    case QNetworkReply::HostNotFoundError: return LookupTransportError(K::cannotFindHost);
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError: return LookupTransportError(K::cannotConnect);
    case QNetworkReply::TimeoutError: return LookupTransportError(K::timedOut);
    case QNetworkReply::OperationCanceledError:
        return LookupTransportError(reply->property(abortedByLookup).toBool() ? K::cancelled : K::timedOut);
    case QNetworkReply::SslHandshakeFailedError: return LookupTransportError(K::secureConnectionFailed);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return LookupTransportError(K::notConnected);
    default: return LookupTransportError(K::other);
    }
}

namespace {

// Stops `reply` once it has received nothing for its idle limit: no answer
// at all, or an answer that began and then stalled. Every arrival starts the
// wait anew; the network layer's own transfer time-out does not fire on a
// connection whose headers came and whose body never does.
void watchIdle(QNetworkReply* reply)
{
    auto* watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    watchdog->setInterval(idleTimeoutMs(reply));
    QObject::connect(watchdog, &QTimer::timeout, reply, [reply] {
        if (!reply->isRunning())
            return;
        reply->setProperty(idleTooLong, true);
        reply->abort();
    });
    const auto restart = [watchdog] { watchdog->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watchdog, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, watchdog, restart);
    QObject::connect(reply, &QNetworkReply::finished, watchdog, &QTimer::stop);
    watchdog->start();
}

} // namespace

std::shared_ptr<CappedBody> capBody(QNetworkReply* reply, qint64 maxBytes)
{
    auto body = std::make_shared<CappedBody>();
    watchIdle(reply);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body, maxBytes] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (!ok)
            return;
        body->announced = length;
        if (length > maxBytes && !body->tooLarge) {
            body->tooLarge = true;
            abort(reply);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, maxBytes] {
        if (body->tooLarge)
            return;
        body->bytes.append(reply->readAll());
        if (body->bytes.size() > maxBytes) {
            body->tooLarge = true;
            body->bytes.clear();
            abort(reply);
        }
    });
    return body;
}

void finishCapped(CappedBody& body, QNetworkReply* reply, qint64 maxBytes)
{
    if (body.tooLarge)
        return;
    body.bytes.append(reply->readAll());
    if (body.bytes.size() > maxBytes) {
        body.tooLarge = true;
        body.bytes.clear();
    }
}

void ReplyAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // Resumed exactly once: when the reply finishes, or (queued) when it is
    // destroyed without finishing, as when its manager goes away.
    auto resumed = std::make_shared<bool>(false);
    QNetworkReply* reply = m_reply.data();
    QObject::connect(reply, &QNetworkReply::finished, reply, [handle, resumed] {
        if (std::exchange(*resumed, true))
            return;
        handle.resume();
    });
    QObject::connect(reply, &QObject::destroyed, QCoreApplication::instance(), [handle, resumed] {
        QTimer::singleShot(0, QCoreApplication::instance(), [handle, resumed] {
            if (std::exchange(*resumed, true))
                return;
            handle.resume();
        });
    });
}

namespace {

// One request of a chain, its redirect left to the caller.
AsyncTask<LookupHttpResponse> getOnce(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent,
                                      QList<QPair<QByteArray, QByteArray>> headers)
{
    if (!session)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    // The manager carries the transfer time-out.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    askUncompressed(request);
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QPointer<QNetworkReply> reply = session->get(request);
    const std::shared_ptr<CappedBody> body = capBody(reply.data(), maxAnswerBytes);
    co_await ReplyAwaiter(reply.data());
    if (!reply)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) { r->deleteLater(); });

    finishCapped(*body, reply.data(), maxAnswerBytes);
    if (body->tooLarge) {
        // Host and path only: a query may hold an access key.
        Log::warning(QStringLiteral("Lookup"),
                     QStringLiteral("%1%2: the answer is larger than %3 MB (%4) and is refused unread; no page of "
                                    "results comes near that size, and reading it would hold up the lookup")
                         .arg(url.host(), url.path())
                         .arg(maxAnswerMegabytes)
                         .arg(body->announced >= 0 ? QStringLiteral("%1 bytes announced").arg(body->announced)
                                                   : QStringLiteral("more came")));
        throw MetadataProviderError::of(MetadataProviderError::Kind::answerTooLarge);
    }
    // A head that came without the rest of its answer is no answer.
    if (brokeOff(reply.data()))
        throw transportError(reply.data());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transportError(reply.data());
        co_return LookupHttpResponse {false, 0, body->bytes, {}};
    }
    co_return LookupHttpResponse {true, status.toInt(), body->bytes, reply->rawHeader("Location")};
}

} // namespace

AsyncTask<LookupHttpResponse> get(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent,
                                  QList<QPair<QByteArray, QByteArray>> headers, QStringList redirectHosts)
{
    if (redirectHosts.isEmpty())
        redirectHosts.append(url.host());
    for (int redirects = 0;; ++redirects) {
        LookupHttpResponse response = co_await getOnce(session, url, userAgent, headers);
        if (!response.isHttp || !RedirectRule::isRedirectStatus(response.status) || response.location.isEmpty())
            co_return response;
        const QUrl target = RedirectRule::target(url, response.location);
        if (redirects >= maxRedirects || !RedirectRule::mayFollow(target, redirectHosts))
            co_return response;
        url = target;
    }
}

AsyncTask<QByteArray> getSuccessBody(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent)
{
    const LookupHttpResponse response = co_await get(session, url, userAgent);
    if (!response.isHttp)
        throw MetadataProviderError::of(MetadataProviderError::Kind::networkError);
    if (response.status != 200)
        throw MetadataProviderError::httpError(response.status);
    co_return response.body;
}

} // namespace LookupNetwork
