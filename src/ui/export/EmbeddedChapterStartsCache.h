#pragma once

// The start times of the chapters each source file holds itself, read once
// per file version: the export window asks on every redraw of its preset
// cards, and opening a media file each time would stall it. A file counts as
// the same while its path, size and modification time stay.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class EmbeddedChapterStartsCache {
public:
    using Reader = std::function<QList<double>(const QString& path)>;

    // Without a reader, the file's chapter marks are read with the media layer.
    explicit EmbeddedChapterStartsCache(Reader reader = {});

    // Start times in seconds, in chapter order; empty when the file has none
    // or cannot be read.
    QList<double> startTimes(const QString& path);

private:
    struct Key {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.path, key.size, key.modified); }

    Reader m_reader;
    QHash<Key, QList<double>> m_starts;
};
