#pragma once

// Small helpers the catalogue tests share.

#include "FixtureHttpServer.h"

#include "lookup/SafeImageFetch.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>

#include <exception>
#include <functional>
#include <optional>
#include <ostream>

using QueryItems = QList<QPair<QByteArray, QByteArray>>;

// The query items of a recorded request, in the order sent, still encoded.
inline QueryItems queryItems(const FixtureRequest& request)
{
    QueryItems items;
    if (request.query().isEmpty())
        return items;
    for (const QByteArray& part : request.query().split('&')) {
        const qsizetype eq = part.indexOf('=');
        items.append({part.left(eq), eq < 0 ? QByteArray() : part.mid(eq + 1)});
    }
    return items;
}

// The exception of type E that `task` ends with, or nothing when it ended
// otherwise (a different exception, or a value).
template <class E, class T>
std::optional<E> failureOf(const AsyncTask<T>& task)
{
    try {
        awaitTask(task);
    } catch (const E& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

inline void PrintTo(const ImageFetchFailure& failure, std::ostream* out)
{
    *out << "ImageFetchFailure(" << int(failure.kind()) << ", " << failure.host().toStdString() << ", "
         << failure.status() << ", sent on by " << failure.sentOnBy().toStdString() << ")";
}

// A small PNG picture that decodes, in a colour of its own.
inline QByteArray pictureBytes(QColor color = Qt::darkCyan, int side = 8)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An image host's answers that give no cover, each with the failure a
// catalogue's own cover download of it throws: naming that host, or, for a
// redirect refused, the host it sent on to (`refusedHost`) and that host.
struct FailingImageAnswer {
    const char* name;
    FixtureRoute answer;
    ImageFetchFailure::Kind kind;
    int status = 0;
    std::optional<QString> refusedHost; // empty: an address that is no web address

    ImageFetchFailure failureAt(const QString& imageHost) const
    {
        return refusedHost ? ImageFetchFailure(kind, *refusedHost, status, imageHost)
                           : ImageFetchFailure(kind, imageHost, status);
    }
};

// A redirect to `location`.
inline FixtureRoute redirectTo(const QByteArray& location, int status = 302)
{
    FixtureRoute route;
    route.status = status;
    route.location = location;
    route.body = "moved";
    return route;
}

// 34 bytes that begin as a GIF image and are none.
inline FixtureRoute notQuiteAGif()
{
    FixtureRoute route;
    route.body = QByteArray("GIF89a") + QByteArray(28, 'x');
    route.headers = {{"Content-Type", "image/gif"}};
    return route;
}

inline QList<FailingImageAnswer> failingImageAnswers()
{
    using Kind = ImageFetchFailure::Kind;
    FixtureRoute missing;
    missing.status = 404;
    missing.body = "<html>missing</html>";
    FixtureRoute broken;
    broken.status = 500;
    FixtureRoute forbidden;
    forbidden.status = 403;
    const FixtureRoute inward = redirectTo("https://169.254.169.254/latest/meta-data");
    const FixtureRoute toPlainHttp = redirectTo("http://plain.example.net/cover.jpg", 301);
    const FixtureRoute toFile = redirectTo("file:///etc/passwd");
    FixtureRoute huge;
    huge.body = QByteArray(SafeImageFetch::maxBytes + 1, 'x');
    huge.omitContentLength = true;
    return {
        {"404", missing, Kind::status, 404},
        {"500", broken, Kind::status, 500},
        {"403", forbidden, Kind::status, 403},
        {"a redirect to a private address", inward, Kind::refused, 0, QStringLiteral("169.254.169.254")},
        {"a redirect to plain http on another host", toPlainHttp, Kind::refused, 0, QStringLiteral("plain.example.net")},
        {"a redirect to a file", toFile, Kind::refused, 0, QString()},
        {"a body past the cap", huge, Kind::tooLarge},
        {"34 bytes beginning as a GIF", notQuiteAGif(), Kind::notImage},
    };
}
