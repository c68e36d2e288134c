#pragma once

// Downloads of images whose addresses come from catalogue answers. They go
// through a network manager of their own that keeps no cookies and no cache
// and follows no redirect by itself: every hop is checked with
// isSafeRemoteURL before it is followed (at most ten), a refused hop ends the
// download as that 3xx answer, and a body longer than maxBytes is refused
// while it streams in.

#include "lookup/LookupNetwork.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

class QNetworkAccessManager;

struct SafeImageFetchResult {
    // The address was refused before any request (not a safe remote address).
    bool refused = false;
    // The body passed maxBytes (by its announced length or while streaming);
    // nothing of it is kept.
    bool tooLarge = false;
    // The final answer: status 0 when it was not HTTP; a 3xx when a redirect
    // was refused or the hop limit reached.
    bool isHttp = false;
    int status = 0;
    QByteArray body;
    // The address that gave the final answer (after the redirects followed),
    // or the one refused before any request.
    QUrl url;
    // Where that answer sent on to, when that address was refused (then the
    // answer is its redirect).
    QUrl refusedURL;

    // The bytes of a complete 200 answer, else nothing.
    std::optional<QByteArray> imageBytes() const
    {
        if (refused || tooLarge || !isHttp || status != 200)
            return std::nullopt;
        return body;
    }
};

// Why an image address gave no image, with the host that failed, for the
// sentence that tells it: the address (or where it sent on to) was refused
// as unsafe, it answered with another status than 200, its image passed the
// size limit, or what came was no JPEG, PNG, WebP or GIF image that decodes.
// A refused address names its own host (empty for an address that is no web
// address, "file:" or "data:"), and `sentOnBy` the host whose redirect led
// there, if one did.
class ImageFetchFailure : public std::exception {
public:
    enum class Kind { refused, status, tooLarge, notImage };
    ImageFetchFailure(Kind kind, QString host, int status = 0, QString sentOnBy = {})
        : m_kind(kind), m_host(std::move(host)), m_status(status), m_sentOnBy(std::move(sentOnBy))
    {
    }
    Kind kind() const { return m_kind; }
    const QString& host() const { return m_host; }
    int status() const { return m_status; }
    const QString& sentOnBy() const { return m_sentOnBy; }
    const char* what() const noexcept override { return "ImageFetchFailure"; }
    bool operator==(const ImageFetchFailure& other) const
    {
        return m_kind == other.m_kind && m_host == other.m_host && m_status == other.m_status
            && m_sentOnBy == other.m_sentOnBy;
    }

private:
    Kind m_kind;
    QString m_host;
    int m_status;
    QString m_sentOnBy;
};

namespace SafeImageFetch {

inline constexpr qint64 maxBytes = 20'971'520;
inline constexpr int maxRedirects = 10;

// The image manager, made once on first use (GUI thread).
QNetworkAccessManager* session();
// Gives `manager` the image manager's settings: a cookie jar that keeps
// nothing, no cache, no redirects of its own.
void configure(QNetworkAccessManager* manager);

// What a caller may change of a download: the size cap and a User-Agent
// that every hop carries (catalogue images go without one, but for the
// archive that asks for it).
struct Options {
    qint64 maxBytes = SafeImageFetch::maxBytes;
    QByteArray userAgent; // empty: none set
};

// GET `url` (checked first) through `manager` (the image manager when null),
// following safe redirects by hand. Throws a LookupTransportError naming the
// host that did not answer (LookupTransportError::host) when no answer came.
AsyncTask<SafeImageFetchResult> fetch(QUrl url, QPointer<QNetworkAccessManager> manager = nullptr,
                                      Options options = {});

// What a download of `url` that ended as `result` failed of, naming the
// host that gave the final answer (else the host of `url`): refused (the
// address, or a redirect it was not let follow: then the host it sent on
// to, with the host that sent it), past `limit` bytes, or another status
// than 200. None for a whole 200 answer and for an answer that is not HTTP.
std::optional<ImageFetchFailure> failureOf(const QUrl& url, const SafeImageFetchResult& result,
                                           qint64 limit = maxBytes);

// A cover download of `url` that ended as `result`: the bytes of its 200
// answer once they decode as a cover image (read on a worker thread),
// nothing for an answer that is not HTTP; its failure (failureOf) thrown, or
// `notImage` naming the host when the bytes are no cover image.
AsyncTask<std::optional<QByteArray>> coverBytes(QPointer<QNetworkAccessManager> manager, QUrl url,
                                                SafeImageFetchResult result, qint64 limit = maxBytes);

// Whether `bytes` begin as a JPEG, PNG, WebP or GIF image, the forms a cover
// is taken in. Anything else is none, a compressed SVG (or any gzip stream,
// which the toolkit's image reader would take for one) among them.
bool isCoverImage(const QByteArray& bytes);
// Whether `bytes` are such an image and decode whole (slow: off the GUI thread).
bool decodesAsCover(const QByteArray& bytes);

} // namespace SafeImageFetch
