#pragma once

// Small helpers the catalogue tests share.

#include "FixtureHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <exception>
#include <functional>
#include <optional>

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
