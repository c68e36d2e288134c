#include "lookup/SafeImageFetch.h"

#include "lookup/LookupDecoding.h"
#include "lookup/LookupRequestSafety.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <optional>

namespace {

// A cookie jar that never stores a cookie and never offers one.
class DiscardingCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

// The coroutine frames of the download hold these, so they are not local to this file.
namespace SafeImageFetchDetail {

constexpr qint64 imagePortionBytes = 512 * 1024;

// One request of the chain: the answer, its body capped while it streams.
struct Hop {
    SafeImageFetchResult result;
    QByteArray location;
};

// The body as one array: an image that came in several portions is put
// together on a worker thread, so its bytes are copied off the GUI thread.
AsyncTask<QByteArray> joined(QPointer<QNetworkAccessManager> manager, const LookupNetwork::CappedBody& body)
{
    if (body.portions.size() <= 1)
        co_return body.joined();
    AsyncTask<QByteArray> joining = LookupDecoding::readOffGuiThread<QByteArray>(
        manager, [portions = body.portions] { return LookupNetwork::CappedBody::joined(portions); });
    co_return co_await joining;
}

AsyncTask<Hop> fetchOne(QPointer<QNetworkAccessManager> manager, QUrl url, SafeImageFetch::Options options)
{
    if (!manager)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    LookupNetwork::askUncompressed(request);
    if (!options.userAgent.isEmpty())
        request.setRawHeader("User-Agent", options.userAgent);
    const qint64 maxBytes = options.maxBytes;

    QPointer<QNetworkReply> reply = manager->get(request);
    // The image comes in portions of at most this much, each read as it
    // comes: a large image never lands as one block to copy in one turn.
    reply->setReadBufferSize(imagePortionBytes);
    const std::shared_ptr<LookupNetwork::CappedBody> body = LookupNetwork::capBody(reply.data(), maxBytes, LookupNetwork::imageTimeLimitMs);

    co_await LookupNetwork::ReplyAwaiter(reply.data());
    if (!reply)
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* p) { p->deleteLater(); });

    Hop hop;
    LookupNetwork::finishCapped(*body, reply.data(), maxBytes);
    if (body->tooLarge) {
        hop.result.tooLarge = true;
        co_return hop;
    }
    // A head that came without the rest of its image is no image.
    if (LookupNetwork::brokeOff(reply.data()))
        throw LookupNetwork::transportError(reply.data());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw LookupNetwork::transportError(reply.data());
        owner.reset();
        hop.result.body = co_await joined(manager, *body);
        co_return hop;
    }
    hop.result.isHttp = true;
    hop.result.status = status.toInt();
    hop.location = reply->rawHeader("Location");
    owner.reset();
    hop.result.body = co_await joined(manager, *body);
    co_return hop;
}

} // namespace SafeImageFetchDetail

namespace SafeImageFetch {

void configure(QNetworkAccessManager* manager)
{
    manager->setCookieJar(new DiscardingCookieJar(manager));
    manager->setCache(nullptr);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A time-out the manager was made with stays (tests give a short one).
    if (manager->transferTimeout() <= 0)
        manager->setTransferTimeout(LookupNetwork::transferTimeoutMs);
}

std::optional<ImageFetchFailure> failureOf(const QUrl& url, const SafeImageFetchResult& result, qint64 limit)
{
    using Kind = ImageFetchFailure::Kind;
    const QString host = result.url.isValid() ? result.url.host() : url.host();
    // A redirect to an address that may not be fetched: that address was refused, not the one sending there.
    if (result.isHttp && RedirectRule::isRedirectStatus(result.status) && result.refusedURL.isValid())
        return ImageFetchFailure(Kind::refused, result.refusedURL.host(), 0, host);
    if (result.refused || (result.isHttp && RedirectRule::isRedirectStatus(result.status)))
        return ImageFetchFailure(Kind::refused, host);
    if (result.tooLarge || result.body.size() > limit)
        return ImageFetchFailure(Kind::tooLarge, host);
    if (result.isHttp && result.status != 200)
        return ImageFetchFailure(Kind::status, host, result.status);
    return std::nullopt;
}

AsyncTask<std::optional<QByteArray>> coverBytes(QPointer<QNetworkAccessManager> manager, QUrl url,
                                                SafeImageFetchResult result, qint64 limit)
{
    if (auto failure = failureOf(url, result, limit))
        throw *failure;
    std::optional<QByteArray> bytes = result.imageBytes();
    if (!bytes)
        co_return std::nullopt;
    // What begins as an image may be none: it is taken once it decodes.
    if (!manager)
        manager = session();
    const QString host = result.url.isValid() ? result.url.host() : url.host();
    AsyncTask<bool> decoding = LookupDecoding::readOffGuiThread<bool>(manager, [image = *bytes] { return decodesAsCover(image); });
    if (!co_await decoding)
        throw ImageFetchFailure(ImageFetchFailure::Kind::notImage, host);
    co_return bytes;
}

bool isCoverImage(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("\x89PNG\r\n\x1A\n") || bytes.startsWith("GIF87a")
        || bytes.startsWith("GIF89a"))
        return true;
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

bool decodesAsCover(const QByteArray& bytes)
{
    if (!isCoverImage(bytes))
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader(&buffer).read().isNull();
}

QNetworkAccessManager* session()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        configure(manager);
    }
    return manager;
}

AsyncTask<SafeImageFetchResult> fetch(QUrl url, QPointer<QNetworkAccessManager> manager, Options options)
{
    if (!manager)
        manager = session();
    SafeImageFetchResult refused;
    refused.refused = true;
    refused.url = url;
    if (!isSafeRemoteURL(url))
        co_return refused;

    // Relative addresses resolve against the address this chain asked for.
    for (int redirects = 0;; ++redirects) {
        std::optional<LookupTransportError> failed;
        SafeImageFetchDetail::Hop hop;
        try {
            hop = co_await SafeImageFetchDetail::fetchOne(manager, url, options);
        } catch (const LookupTransportError& e) {
            failed = e;
        }
        // The sentence names the image host, not the catalogue that gave its address.
        if (failed)
            throw failed->kind() == LookupTransportError::Kind::cancelled ? *failed : failed->atHost(url.host());
        hop.result.url = url;
        if (!hop.result.isHttp || !RedirectRule::isRedirectStatus(hop.result.status) || hop.location.isEmpty())
            co_return hop.result;
        const QUrl target = RedirectRule::target(url, hop.location);
        if (redirects >= maxRedirects)
            co_return hop.result;
        if (!RedirectRule::mayFollow(target)) {
            hop.result.refusedURL = target;
            co_return hop.result;
        }
        url = target;
    }
}

} // namespace SafeImageFetch
