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
#include <QUrl>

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

    // The bytes of a complete 200 answer, else nothing.
    std::optional<QByteArray> imageBytes() const
    {
        if (refused || tooLarge || !isHttp || status != 200)
            return std::nullopt;
        return body;
    }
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

// Whether `bytes` begin as a JPEG, PNG, WebP or GIF image, the forms a cover
// is taken in. Anything else is none, a compressed SVG (or any gzip stream,
// which the toolkit's image reader would take for one) among them.
bool isCoverImage(const QByteArray& bytes);

} // namespace SafeImageFetch
