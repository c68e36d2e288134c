/*
 * Serves small cover images from an in-memory cache that is filled from disk on a worker thread. A
 * request tries the cache, marks its key as in flight, waits for the read, then stores the image
 * and evicts the surplus. The hash and the recency list hold the same keys, so a change to one has
 * to be matched in the other.
 */
#include "ui/library/columns/ThumbLoader.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The picture of the file at `path`, scaled down to cover a square of
// `ThumbLoader::imageSide` pixels; null when it cannot be read or decoded.
QImage decodedThumbnail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return {};
    QImage image = QImage::fromData(data);
    constexpr int side = ThumbLoader::imageSide;
    // Both sides must exceed 56: a 1000 x 500 picture becomes 112 x 56, while a 400 x 40 one keeps
    // its size.
    if (!image.isNull() && image.width() > side && image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image;
}

} // namespace

ThumbLoader::ThumbLoader(QObject* parent) : QObject(parent) { }

ThumbLoader& ThumbLoader::shared()
{
    static ThumbLoader* loader = new ThumbLoader;
    return *loader;
}

AsyncTask<std::optional<QImage>> ThumbLoader::thumbnail(QUuid id, qint64 revision, std::optional<QUrl> url,
                                                         bool hasThumb)
{
    const Key key{id, revision};
    if (auto it = m_cache.constFind(key); it != m_cache.constEnd()) {
        touch(key);
        co_return *it;
    }
    if (!hasThumb || !url || url->isEmpty())
        co_return std::nullopt;
    if (m_inFlight.contains(key)) {
        auto it = m_cache.constFind(key);
        co_return it == m_cache.constEnd() ? std::nullopt : std::optional<QImage>(*it);
    }
    m_inFlight.insert(key);
    ++m_reads;
    const QString path = url->isLocalFile() ? url->toLocalFile() : url->toString();
    // The file is read, decoded and scaled on a worker: the GUI thread only
    // gets the finished image.
    QFuture<QImage> read = QtConcurrent::run(QThreadPool::globalInstance(), [path] { return decodedThumbnail(path); });
    const QImage image = co_await awaitFuture(read, this);
    if (image.isNull()) {
        // Clearing the mark lets a later request for this key try the file again.
        m_inFlight.remove(key);
        co_return std::nullopt;
    }
    m_cache.insert(key, image);
    // The new key goes to the back before eviction starts, so it is not the one thrown out.
    touch(key);
    dropOtherRevisions(id, revision);
    evictIfNeeded();
    m_inFlight.remove(key);
    co_return image;
}

void ThumbLoader::touch(const Key& key)
{
    // Removing the old entry first keeps a key in the list once.
    m_lru.erase(std::remove(m_lru.begin(), m_lru.end(), key), m_lru.end());
    m_lru.push_back(key);
}

void ThumbLoader::dropOtherRevisions(const QUuid& id, qint64 keep)
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it.key().id == id && it.key().revision != keep)
            it = m_cache.erase(it);
        else
            ++it;
    }
    m_lru.erase(std::remove_if(m_lru.begin(), m_lru.end(),
                               [&](const Key& k) { return k.id == id && k.revision != keep; }),
                m_lru.end());
}

void ThumbLoader::evictIfNeeded()
{
    // With 257 images stored, the key at the front goes.
    while (m_cache.size() > capacity && !m_lru.empty()) {
        m_cache.remove(m_lru.front());
        m_lru.erase(m_lru.begin());
    }
}
