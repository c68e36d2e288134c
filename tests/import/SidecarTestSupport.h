/*
 * Supplies the chapter-file tests with file URLs, joined text and flat lists of titles, starts or
 * messages, so that a whole parse result can be compared in one check.
 */
#pragma once

#include "import/sidecar/SidecarModels.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

// Small helpers of the chapter-file tests.
namespace SidecarTest {

// Only builds a name; the path need not exist.
inline QUrl url(const QString& name) { return QUrl::fromLocalFile(QStringLiteral("/books/") + name); }

inline QStringList titles(const QList<NormalizedChapter>& chapters)
{
    QStringList out;
    for (const auto& c : chapters)
        out << c.title;
    return out;
}

inline QList<std::int64_t> starts(const QList<NormalizedChapter>& chapters)
{
    QList<std::int64_t> out;
    for (const auto& c : chapters)
        out << c.startMs;
    return out;
}

inline QStringList messages(const QList<SidecarWarning>& warnings)
{
    QStringList out;
    for (const auto& w : warnings)
        out << w.message;
    return out;
}

// Writes bytes to dir/name and returns the file's URL.
inline QUrl write(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    // Opening for writing empties an existing file. If it cannot be opened, the caller gets an
    // empty URL.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    // Closing flushes the bytes before the URL is handed out for reading.
    file.close();
    return QUrl::fromLocalFile(dir.filePath(name));
}

// Lines joined by LF.
inline QString lines(const QStringList& list) { return list.join(QLatin1Char('\n')); }

}
