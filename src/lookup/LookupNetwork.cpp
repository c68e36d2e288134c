/*
 * Fetches catalogue answers as coroutines on top of Qt's network manager and turns each outcome
 * into a response or a thrown error. A GET is a chain of single requests: each one gets two timers
 * and a size-capped body, the coroutine sleeps until the reply ends, and the result is then
 * judged. The timers and the cap end a transfer by aborting it, so the reason is left beforehand
 * as a property on the reply or a flag in the shared body and read once the coroutine wakes.
 * capBody() therefore has to be attached before the wait, and finishCapped() called after it,
 * before the portions are joined.
 */
#include "lookup/LookupNetwork.h"

#include "lookup/LookupDecoding.h"
#include "lookup/LookupRequestSafety.h"
#include "platform/JsonCoding.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace LookupNetwork {

QNetworkAccessManager* sharedSession()
{
    // The application object owns the manager. The QPointer turns null when that parent deletes
    // it, so a later call does not hand out a dangling pointer.
    static QPointer<QNetworkAccessManager> session;
    if (!session) {
        session = new QNetworkAccessManager(QCoreApplication::instance());
        // idleTimeoutMs() reads this value back from a reply's manager, so it sets the watchdog in
        // watchTime() as well as Qt's own time-out.
        session->setTransferTimeout(transferTimeoutMs);
    }
    return session;
}

QString encodedQuery(const QList<QPair<QString, QString>>& items)
{
    QByteArray out;
    for (const auto& [key, value] : items) {
        // Each item adds at least its "=", so `out` is empty only before the first one. The items
        // ("q", "a b") and ("n", "5") give "q=a%20b&n=5".
        if (!out.isEmpty())
            out += '&';
        // A "&" or "=" inside a value becomes %26 or %3D and cannot split the query. The encoded
        // text is plain ASCII, so the conversion from Latin-1 below loses nothing.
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
    // Strict mode makes a malformed host, path or query an error instead of letting Qt repair it,
    // and the return below turns that error into an empty address. With a host set, a path without
    // its leading slash is invalid too.
    url.setHost(host, QUrl::StrictMode);
    url.setPath(path, QUrl::StrictMode);
    if (!items.isEmpty())
        url.setQuery(encodedQuery(items), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

namespace {
// Names of dynamic properties. The first two are set on a reply just before it is aborted and tell
// transportError() why it ended; the third sits on a manager and is read by timeLimitMs().
constexpr const char* abortedByLookup = "tolvaneAbortedByLookup";
constexpr const char* idleTooLong = "tolvaneIdleTooLong";
constexpr const char* timeLimitProperty = "tolvaneTimeLimitMs";
}

void setTimeLimit(QNetworkAccessManager* manager, int ms)
{
    // The value is read when a reply starts being watched, so a change does not reach timers that
    // are already running.
    manager->setProperty(timeLimitProperty, ms);
}

int timeLimitMs(const QNetworkReply* reply, int ownLimitMs)
{
    const QNetworkAccessManager* manager = reply ? reply->manager() : nullptr;
    // A property that was not set reads as 0, and a negative value fails the same test below: with
    // an own limit of 60000, unset, 0 and -1 all give 60000, while 50 gives 50.
    const int set = manager ? manager->property(timeLimitProperty).toInt() : 0;
    return set > 0 ? set : ownLimitMs;
}

void abort(QNetworkReply* reply)
{
    // The mark has to come before the abort: abort() can emit finished() before it returns, and a
    // coroutine resumed by that signal may already ask transportError() for the reason.
    reply->setProperty(abortedByLookup, true);
    reply->abort();
}

bool brokeOff(const QNetworkReply* reply)
{
    // The network layer numbers its connection failures below 100; proxy,
    // content (HTTP status), protocol and server errors come after.
    const int error = reply->error();
    // An aborted reply (OperationCanceledError, 5) lies in this range and counts as broken off; a
    // 404 (ContentNotFoundError, 203) lies above it and does not.
    return error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError;
}

int idleTimeoutMs(const QNetworkReply* reply)
{
    const QNetworkAccessManager* manager = reply ? reply->manager() : nullptr;
    // A manager whose time-out is 0, which for Qt means switched off, gets the default as well, so
    // watchTime() has a positive wait in either case.
    return manager && manager->transferTimeout() > 0 ? manager->transferTimeout() : transferTimeoutMs;
}

void askUncompressed(QNetworkRequest& request)
{
    // Setting this header by hand also turns off Qt's automatic decompression. A body that comes
    // compressed all the same arrives as raw bytes, which getOnce() inflates under the cap.
    request.setRawHeader("Accept-Encoding", "identity");
}

LookupTransportError transportError(const QNetworkReply* reply)
{
    using K = LookupTransportError::Kind;
    // Asked before the error code, because a reply stopped by watchTime() reports
    // OperationCanceledError just like one stopped through abort().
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

// Stops `reply` as timed out once it has received nothing for its idle
// limit (no answer at all, or an answer that began and then stalled), or
// once it has run for its whole time limit. Every arrival starts the idle
// wait anew, never the whole one; the network layer's own transfer time-out
// does not fire on a connection whose headers came and whose body never does.
void watchTime(QNetworkReply* reply, int ownTimeLimitMs)
{
    // Shared by both timers. A reply that has already finished is left alone, so a late timer
    // cannot relabel its result as a time-out.
    const auto stop = [reply] {
        if (!reply->isRunning())
            return;
        reply->setProperty(idleTooLong, true);
        reply->abort();
    };
    // Both timers are children of the reply and go with it, so `stop` cannot run on a deleted
    // reply.
    auto* watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    watchdog->setInterval(idleTimeoutMs(reply));
    QObject::connect(watchdog, &QTimer::timeout, reply, stop);
    // Starting a running timer begins its full interval again. With an idle limit of 30 s,
    // arrivals at 25 s and 50 s move the deadline to 55 s and then 80 s; a whole limit of 60 s
    // would then end the request first.
    const auto restart = [watchdog] { watchdog->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watchdog, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, watchdog, restart);
    QObject::connect(reply, &QNetworkReply::finished, watchdog, &QTimer::stop);
    watchdog->start();

    auto* whole = new QTimer(reply);
    whole->setSingleShot(true);
    whole->setInterval(timeLimitMs(reply, ownTimeLimitMs));
    QObject::connect(whole, &QTimer::timeout, reply, stop);
    QObject::connect(reply, &QNetworkReply::finished, whole, &QTimer::stop);
    whole->start();
}

} // namespace

namespace {

// Adds what was read to `body`; false, with nothing kept, once the body has
// passed `maxBytes`.
bool keepPortion(CappedBody& body, QByteArray portion, qint64 maxBytes)
{
    // The count includes a portion that is then refused. Exactly `maxBytes` still passes: with a
    // cap of 8388608, portions of 8000000 and 388608 bytes are kept, and one more byte drops both.
    body.size += portion.size();
    if (body.size > maxBytes) {
        body.tooLarge = true;
        body.portions.clear();
        return false;
    }
    // Empty reads are left out so that a body that came in one piece stays one portion, which
    // joined() can return without copying.
    if (!portion.isEmpty())
        body.portions.append(std::move(portion));
    return true;
}

} // namespace

std::shared_ptr<CappedBody> capBody(QNetworkReply* reply, qint64 maxBytes, int ownTimeLimitMs)
{
    // The handlers below and the caller share this body, so it stays alive for a late signal even
    // when the caller has let go of it.
    auto body = std::make_shared<CappedBody>();
    watchTime(reply, ownTimeLimitMs);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body, maxBytes] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // Without a usable Content-Length `announced` stays -1, and the cap is then enforced by
        // counting what arrives.
        if (!ok)
            return;
        body->announced = length;
        // The signal may come more than once; testing the flag keeps a refused reply from being
        // aborted again. The flag is set before the abort, since the awaiting coroutine may resume
        // inside that call and look at it.
        if (length > maxBytes && !body->tooLarge) {
            body->tooLarge = true;
            abort(reply);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, maxBytes] {
        if (body->tooLarge)
            return;
        // keepPortion() has set `tooLarge` by the time it returns false, so the waiting code sees
        // a refusal for size and not a plain cancellation.
        if (!keepPortion(*body, reply->readAll(), maxBytes))
            abort(reply);
    });
    return body;
}

void finishCapped(CappedBody& body, QNetworkReply* reply, qint64 maxBytes)
{
    if (body.tooLarge)
        return;
    // Takes what came after the last readyRead. The return value can be dropped because the caller
    // looks at `tooLarge`, which this last portion may still set.
    keepPortion(body, reply->readAll(), maxBytes);
}

QByteArray CappedBody::joined(const QList<QByteArray>& portions)
{
    if (portions.size() == 1)
        return portions.front();
    // The sizes are added up first so that the copy below needs a single allocation. An empty list
    // gives an empty array.
    qsizetype size = 0;
    for (const QByteArray& portion : portions)
        size += portion.size();
    QByteArray whole;
    whole.reserve(size);
    for (const QByteArray& portion : portions)
        whole.append(portion);
    return whole;
}

void ReplyAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // Resumed exactly once: when the reply finishes, or (queued) when it is
    // destroyed without finishing, as when its manager goes away.
    auto resumed = std::make_shared<bool>(false);
    QNetworkReply* reply = m_reply.data();
    QObject::connect(reply, &QNetworkReply::finished, reply, [handle, resumed] {
        // A finished reply is destroyed later on, which fires the second handler too. The shared
        // flag keeps that one from resuming a coroutine that has already moved on or ended.
        if (std::exchange(*resumed, true))
            return;
        handle.resume();
    });
    // The application is the context because the reply itself is going away. Waiting for the next
    // turn of the event loop keeps the coroutine from running inside the destructor; getOnce()
    // then finds its QPointer null and throws `cancelled`.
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
    // get() waits between the requests of a chain, so the manager may have gone since the previous
    // one.
    if (!session)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    // The manager carries the transfer time-out.
    QNetworkRequest request(url);
    // Qt must not follow a redirect on its own: get() checks each target against the allowed hosts
    // before anything is sent there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    askUncompressed(request);
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    // Set last, so a header given here replaces one of the same name from above, User-Agent
    // included.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QPointer<QNetworkReply> reply = session->get(request);
    const std::shared_ptr<CappedBody> body = capBody(reply.data(), maxAnswerBytes, answerTimeLimitMs);
    co_await ReplyAwaiter(reply.data());
    if (!reply)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    // From here each way out, by return or by throw, releases the reply. It is released through
    // deleteLater() because this code may be running inside the reply's own finished() signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) { r->deleteLater(); });

    finishCapped(*body, reply.data(), maxAnswerBytes);
    // Asked before brokeOff(): a transfer stopped for its size also ends as cancelled and would
    // otherwise be reported as a transport failure.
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
    // Once there is a status, the reply's error is no longer looked at, so a 404 or 500 goes back
    // as a response for the caller to judge.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transportError(reply.data());
        co_return LookupHttpResponse {false, 0, body->joined(), {}, std::nullopt};
    }
    LookupHttpResponse response {true, status.toInt(), body->joined(), reply->rawHeader("Location"),
                                 retryAfterSeconds(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc())};
    // A server may compress its answer although a plain one was asked for:
    // it is inflated on a worker thread, within the same cap.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        // Body and headers have been copied out, so the reply is let go before the second wait.
        // `reply` must not be used below this point.
        owner.reset();
        AsyncTask<QByteArray> inflating = LookupDecoding::readOffGuiThread<QByteArray>(
            session, [bytes = std::move(response.body), encoding] { return inflated(bytes, encoding, maxAnswerBytes); });
        try {
            response.body = co_await inflating;
        } catch (const MetadataProviderError&) {
            Log::warning(QStringLiteral("Lookup"),
                         QStringLiteral("%1%2: the compressed answer grows past %3 MB and is refused unread")
                             .arg(url.host(), url.path())
                             .arg(maxAnswerMegabytes));
            throw;
        }
    }
    co_return response;
}

} // namespace

AsyncTask<LookupHttpResponse> get(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent,
                                  QList<QPair<QByteArray, QByteArray>> headers, QStringList redirectHosts)
{
    // The list is settled from the first address, before `url` changes, so a chain cannot widen it
    // hop by hop.
    if (redirectHosts.isEmpty())
        redirectHosts.append(url.host());
    for (int redirects = 0;; ++redirects) {
        LookupHttpResponse response = co_await getOnce(session, url, userAgent, headers);
        if (!response.isHttp || !RedirectRule::isRedirectStatus(response.status) || response.location.isEmpty())
            co_return response;
        const QUrl target = RedirectRule::target(url, response.location);
        // `redirects` counts those already followed. With a limit of 10, up to 11 requests go out,
        // and a redirect answering the eleventh is returned as it is.
        if (redirects >= maxRedirects || !RedirectRule::mayFollow(target, redirectHosts))
            co_return response;
        url = target;
    }
}

namespace {

QByteArray successBody(const LookupHttpResponse& response)
{
    if (!response.isHttp)
        throw MetadataProviderError::of(MetadataProviderError::Kind::networkError);
    // Any status but 200 is thrown, including other 2xx codes and a redirect that get() did not
    // follow.
    if (response.status != 200)
        throw MetadataProviderError::httpError(response.status, response.retryAfterSeconds);
    return response.body;
}

} // namespace

AsyncTask<QByteArray> getSuccessBody(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent)
{
    const LookupHttpResponse response = co_await get(session, url, userAgent);
    co_return successBody(response);
}

AsyncTask<std::optional<QByteArray>> getRecordBody(QPointer<QNetworkAccessManager> session, QUrl url,
                                                   QString userAgent)
{
    const LookupHttpResponse response = co_await get(session, url, userAgent);
    // Tested first, because successBody() would throw httpError for the 404.
    if (noSuchRecord(response))
        co_return std::nullopt;
    co_return successBody(response);
}

bool noSuchRecord(const LookupHttpResponse& response)
{
    return response.isHttp && response.status == 404;
}

std::optional<int> retryAfterSeconds(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok);
    // Capped at a day before narrowing to int, so a huge number cannot overflow: "120" gives 120,
    // "999999" gives 86400 and "-5" gives none.
    if (ok)
        return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min<qlonglong>(seconds, 24 * 3600)));
    // An HTTP date ("Fri, 02 Jan 2026 03:06:05 GMT") names its zone GMT.
    QString date = QString::fromLatin1(text);
    // Qt's RFC 2822 parser wants a numeric offset. Chopping three characters leaves the space, so
    // the example above ends in "03:06:05 +0000".
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(3) + QStringLiteral("+0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    // A date already past gives 0, not none. Counted from 03:05:05, the example above gives 60.
    return int(std::clamp<qint64>(now.secsTo(at), 0, 24 * 3600));
}

QByteArray inflated(const QByteArray& body, const QByteArray& contentEncoding, qint64 maxBytes)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    // For zlib, 15 is the largest window, and the number added picks the wrapper: 31 takes gzip
    // alone, 47 tells zlib and gzip apart by their header.
    int windowBits = 0;
    if (encoding == "gzip" || encoding == "x-gzip")
        windowBits = 15 + 16;
    else if (encoding == "deflate")
        windowBits = 15 + 32; // a zlib stream, its header told apart
    else
        return body;
    z_stream stream {};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        throw JsonDecodingError("The compressed answer could not be read.");
    // Created only after inflateInit2() has succeeded; it frees zlib's state on the normal return
    // and on each throw below.
    std::unique_ptr<z_stream, void (*)(z_stream*)> closer(&stream, [](z_stream* z) { inflateEnd(z); });
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = uInt(std::min<qsizetype>(body.size(), std::numeric_limits<uInt>::max()));
    QByteArray out;
    char chunk[64 * 1024];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        // An empty body ends here too: inflate() can make no progress and reports Z_BUF_ERROR.
        if (result != Z_OK && result != Z_STREAM_END)
            throw JsonDecodingError("The compressed answer could not be read.");
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // Checked after each chunk, so the output passes the cap by at most 64 KB, however far a
        // small body would expand. With 8 MB, which is 128 full chunks, the 129th stops it.
        if (out.size() > maxBytes)
            throw MetadataProviderError::of(MetadataProviderError::Kind::answerTooLarge);
        // All input is used up and the chunk was not filled, so nothing more can come although the
        // end marker is missing. A full chunk may leave output waiting inside zlib and gets
        // another turn.
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            throw JsonDecodingError("The compressed answer ends early.");
    }
    return out;
}

} // namespace LookupNetwork
