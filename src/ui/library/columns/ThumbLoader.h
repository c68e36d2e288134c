#pragma once
// The cover thumbnails of the books column's rows: one shared cache of at
// most 256 decoded images keyed by (book id, revision), least recently used
// evicted first. Files are read, decoded and scaled on a worker thread, a key
// is read once at a time, and storing a book's image drops its other
// revisions. Used on the GUI thread only.

#include "platform/Async.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

class ThumbLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int capacity = 256;
    // A larger picture is scaled down to cover a square of this many pixels
    // (a row draws it at 28 px, twice that on a high-density screen).
    static constexpr int imageSide = 56;

    struct Key {
        QUuid id;
        qint64 revision = 0;
        bool operator==(const Key& other) const = default;
    };

    explicit ThumbLoader(QObject* parent = nullptr);
    static ThumbLoader& shared();

    // The image of the book at `revision`: from the cache when it holds the
    // key (whatever `hasThumb` and `url` say); none without a thumbnail or a
    // URL; none at once while the same key is being read; else the decoded
    // and scaled file, or none when it cannot be read or decoded (nothing cached then).
    AsyncTask<std::optional<QImage>> thumbnail(QUuid id, qint64 revision, std::optional<QUrl> url, bool hasThumb);

    // ---- inspection
    bool isCached(const QUuid& id, qint64 revision) const { return m_cache.contains(Key{id, revision}); }
    bool isInFlight(const QUuid& id, qint64 revision) const { return m_inFlight.contains(Key{id, revision}); }
    int cachedCount() const { return int(m_cache.size()); }
    // Least recently used first.
    const std::vector<Key>& recency() const { return m_lru; }
    // Files read so far.
    int readCount() const { return m_reads; }

private:
    void touch(const Key& key);
    void dropOtherRevisions(const QUuid& id, qint64 keep);
    void evictIfNeeded();

    QHash<Key, QImage> m_cache;
    std::vector<Key> m_lru;
    QSet<Key> m_inFlight;
    int m_reads = 0;
};

inline size_t qHash(const ThumbLoader::Key& key, size_t seed = 0)
{
    return qHashMulti(seed, key.id, key.revision);
}
