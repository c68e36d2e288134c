#pragma once

// The lookup's network access: one shared asynchronous network manager for
// every catalogue request (a request that receives nothing for 30 s ends as
// timed out; no retries), a GET that a coroutine awaits, and the
// percent-encoding of query values.

#include "lookup/LookupRecords.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkRequest;

#include <memory>
#include <optional>

class QNetworkAccessManager;

// What a request gave back: an HTTP answer (status and body), or an answer
// that was not HTTP.
struct LookupHttpResponse {
    bool isHttp = false;
    int status = 0;
    QByteArray body;
    // The raw Location header of a 3xx answer.
    QByteArray location;
    // Seconds the server asked to wait before asking again (Retry-After, as
    // seconds or as a date), when it said.
    std::optional<int> retryAfterSeconds;
};

namespace LookupNetwork {

// Milliseconds a request may go without receiving anything (no answer yet,
// or headers and then nothing) before it ends as timed out. A manager's own
// transfer time-out, when it has one, takes its place (tests give a short one).
inline constexpr int transferTimeoutMs = 30000;

// Milliseconds a whole request may take, however steadily its answer comes:
// an answer that trickles in ends as timed out, as one that stalls does. A
// catalogue answer gets a minute, an image two.
inline constexpr int answerTimeLimitMs = 60000;
inline constexpr int imageTimeLimitMs = 120000;

// Gives the requests made through `manager` `ms` for the whole request in
// place of their own limit (tests give a short one); 0 or less: their own.
void setTimeLimit(QNetworkAccessManager* manager, int ms);
// The whole-request limit of a reply: its manager's when it has one, else `ownLimitMs`.
int timeLimitMs(const QNetworkReply* reply, int ownLimitMs);

// The largest catalogue answer that is read: 8 MB. A page of results, a
// book's record with its chapters or a film's record with its credits stays
// well under a megabyte or two; a larger answer is refused unread, so that
// no answer can hold up the lookup or take its memory.
inline constexpr qint64 maxAnswerBytes = 8 * 1024 * 1024;
inline constexpr int maxAnswerMegabytes = int(maxAnswerBytes / (1024 * 1024));

// The one manager of catalogue requests, made on first use (on the GUI
// thread) and destroyed with the application.
QNetworkAccessManager* sharedSession();

// At most this many redirects are followed for one catalogue request.
inline constexpr int maxRedirects = 10;

// GET `url` through `session`, with `userAgent` as the "User-Agent" header
// (the network layer's own when empty) and the further `headers` in their
// order. Gives the answer whatever its status; throws a LookupTransportError
// when no answer came (no connection, time-out, cancellation, the manager
// gone), and MetadataProviderError answerTooLarge (noted in the log) when
// the answer passes maxAnswerBytes, by its announced length or while it
// streams in. A redirect is followed by hand, and only to a safe HTTPS address on
// one of `redirectHosts` (none given: the host `url` names); any other
// redirect ends the request as that 3xx answer.
AsyncTask<LookupHttpResponse> get(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent,
                                  QList<QPair<QByteArray, QByteArray>> headers = {}, QStringList redirectHosts = {});

// GET `url` as get() does and gives the body of a 200 answer; throws
// MetadataProviderError networkError for an answer that is not HTTP and
// httpError for any other status (with the wait a 429 or 503 asked for).
AsyncTask<QByteArray> getSuccessBody(QPointer<QNetworkAccessManager> session, QUrl url, QString userAgent);

// As getSuccessBody() for a request about one record, but nothing when the
// catalogue answers that it has no such record (noSuchRecord()).
AsyncTask<std::optional<QByteArray>> getRecordBody(QPointer<QNetworkAccessManager> session, QUrl url,
                                                   QString userAgent);

// Whether an answer to a request for one record by its identifier says that
// the catalogue has no such record: a 404, whatever its body (a catalogue's
// JSON word, an HTML page, plain text or nothing). Asking again cannot help.
bool noSuchRecord(const LookupHttpResponse& response);

// The wait a Retry-After value asks for, in whole seconds (none when it
// names none). `now` is the time a date is counted from.
std::optional<int> retryAfterSeconds(const QByteArray& value, const QDateTime& now);

// The plain form of a body sent with `contentEncoding` ("gzip", "x-gzip",
// "deflate"; any other or none: the body as it is), at most `maxBytes` long.
// Throws MetadataProviderError answerTooLarge when it grows past that and
// JsonDecodingError when it cannot be inflated. Touches no QObject.
QByteArray inflated(const QByteArray& body, const QByteArray& contentEncoding, qint64 maxBytes);

// "https://<host><path>" with `items` as its fully encoded query (none when
// empty); an empty address when the parts form none.
QUrl httpsURL(const QString& host, const QString& path, const QList<QPair<QString, QString>>& items = {});

// "k1=v1&k2=v2" with every key and value fully percent-encoded ("+" too).
QString encodedQuery(const QList<QPair<QString, QString>>& items);

// The transport failure of a finished reply's error (never its message,
// which holds the address). The network layer ends a transfer that ran out
// of time as cancelled; a reply the lookup did not abort itself (abort()) and
// that ended cancelled has therefore timed out.
LookupTransportError transportError(const QNetworkReply* reply);

// Whether `reply` ended before its whole answer came (the connection failed,
// timed out or was stopped), even after its head with a status arrived: what
// it holds is then no answer. An answer with an HTTP error status is whole.
bool brokeOff(const QNetworkReply* reply);

// Aborts `reply` as cancelled by the lookup.
void abort(QNetworkReply* reply);

// The idle limit of a reply: its manager's transfer time-out, else transferTimeoutMs.
int idleTimeoutMs(const QNetworkReply* reply);

// Asks for the answer as it is: a compressed answer would be inflated by the
// network layer on the GUI thread, without a bound on what it grows to.
void askUncompressed(QNetworkRequest& request);

// The body of a reply, collected as it streams in. Once it passes the cap
// (by the length the answer announces or by what came) the transfer is
// stopped, nothing of it is kept and `tooLarge` is set.
struct CappedBody {
    // The portions in the order they came, each kept as it was read: no
    // array grows (and is copied again) while a large body streams in.
    QList<QByteArray> portions;
    qint64 size = 0;
    bool tooLarge = false;
    // The length the answer announced, -1 when it announced none.
    qint64 announced = -1;

    // The whole body (the one portion itself when only one came).
    static QByteArray joined(const QList<QByteArray>& portions);
    QByteArray joined() const { return joined(portions); }
};

// Starts collecting `reply`'s body with a cap of `maxBytes`; finishCapped()
// reads the rest once the reply has finished. The reply is also watched: once
// it has received nothing for its manager's transfer time-out (transferTimeoutMs
// when the manager has none), it is stopped and ends as timed out.
// The request as a whole is stopped the same way once it has run for its
// time limit (timeLimitMs() with `ownTimeLimitMs`).
std::shared_ptr<CappedBody> capBody(QNetworkReply* reply, qint64 maxBytes, int ownTimeLimitMs);
void finishCapped(CappedBody& body, QNetworkReply* reply, qint64 maxBytes);

// Resumes the awaiting coroutine once `reply` has finished (or was destroyed).
class ReplyAwaiter {
public:
    explicit ReplyAwaiter(QNetworkReply* reply) : m_reply(reply) { }
    bool await_ready() const { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const { }

private:
    QPointer<QNetworkReply> m_reply;
};

} // namespace LookupNetwork
