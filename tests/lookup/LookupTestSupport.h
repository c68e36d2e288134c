#pragma once

// Small helpers the catalogue tests share.

#include "FixtureHttpServer.h"

#include "lookup/SafeImageFetch.h"

#include <QByteArray>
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
         << failure.status() << ")";
}

// An image host's answers that give no cover, each with the failure a
// catalogue's own cover download of it throws (naming that host).
struct FailingImageAnswer {
    const char* name;
    FixtureRoute answer;
    ImageFetchFailure::Kind kind;
    int status = 0;
};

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
    FixtureRoute inward;
    inward.status = 302;
    inward.location = "https://169.254.169.254/latest/meta-data";
    FixtureRoute huge;
    huge.body = QByteArray(SafeImageFetch::maxBytes + 1, 'x');
    huge.omitContentLength = true;
    return {
        {"404", missing, Kind::status, 404},
        {"500", broken, Kind::status, 500},
        {"403", forbidden, Kind::status, 403},
        {"a redirect to a private address", inward, Kind::refused},
        {"a body past the cap", huge, Kind::tooLarge},
    };
}
