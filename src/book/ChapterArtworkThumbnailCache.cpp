/*
 * Decodes cover bytes into small images and keeps them in a bounded cache by chapter id, each with
 * the digest of its source bytes. A load first looks in the cache; on a miss a pool job decodes
 * the bytes, stores the result and posts the callback to the context's thread. The mutex guards
 * each use of the cache but is not held while bytes are hashed or decoded, so a slow cover does
 * not block other lookups.
 */
#include "book/ChapterArtworkThumbnailCache.h"

#include "book/ChapterCoverDigest.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

ChapterArtworkThumbnailCache& ChapterArtworkThumbnailCache::shared()
{
    static ChapterArtworkThumbnailCache instance;
    return instance;
}

ChapterArtworkThumbnailCache::ChapterArtworkThumbnailCache() : m_cache(maxEntries) {}

ChapterArtworkThumbnailCache::~ChapterArtworkThumbnailCache()
{
    // Running jobs store their result through `this`, so they have to end before the members are
    // destroyed.
    m_pool.waitForDone();
}

QByteArray ChapterArtworkThumbnailCache::fingerprint(const QUuid& bookmarkID, const QByteArray& artwork)
{
    return ChapterCoverDigest::of(bookmarkID, artwork);
}

std::optional<QImage> ChapterArtworkThumbnailCache::cachedThumbnail(const QUuid& bookmarkID,
                                                                    const QByteArray& artwork) const
{
    const QByteArray print = fingerprint(bookmarkID, artwork);
    QMutexLocker lock(&m_mutex);
    const Entry* entry = m_cache.object(bookmarkID);
    // An entry made from another cover of the same chapter counts as a miss; it stays until it is
    // replaced, removed or evicted.
    if (!entry || entry->fingerprint != print)
        return std::nullopt;
    // The image is copied out under the lock, because the cache owns the entry and another thread
    // may evict it right after.
    return entry->image;
}

void ChapterArtworkThumbnailCache::storeThumbnail(const QUuid& bookmarkID, const QByteArray& artwork,
                                                  const QImage& image)
{
    auto* entry = new Entry{fingerprint(bookmarkID, artwork), image};
    QMutexLocker lock(&m_mutex);
    // The cache takes ownership and replaces an older entry of this chapter. Each entry costs 1,
    // so the limit is a number of thumbnails, and the least recently used go first.
    m_cache.insert(bookmarkID, entry);
}

void ChapterArtworkThumbnailCache::loadThumbnail(const QUuid& bookmarkID, const QByteArray& artwork,
                                                 QObject* context, std::function<void()> done)
{
    // A hit is also answered through the event loop, so `done` does not run inside this call on
    // either path.
    if (cachedThumbnail(bookmarkID, artwork)) {
        if (context && done)
            QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
        return;
    }
    QPointer<QObject> guard(context);
    // Worked out before `done` is moved into the job.
    const bool wantsDone = context && done;
    QThreadPool& pool = m_pool;
    (void)QtConcurrent::run(&pool, [this, bookmarkID, artwork, guard, wantsDone, done = std::move(done)] {
        // Bytes that cannot be decoded skip the store, yet the callback below still runs, so it
        // does not prove that a thumbnail exists.
        if (const auto image = makeThumbnail(artwork, rowPixelSize, QSize(rowPointSize, rowPointSize)))
            storeThumbnail(bookmarkID, artwork, *image);
        if (!wantsDone)
            return;
        if (QObject* target = guard.data())
            QMetaObject::invokeMethod(target, [guard, done] {
                // Checked again on the context's own thread, since the context may have gone while
                // the call was queued.
                if (guard)
                    done();
            }, Qt::QueuedConnection);
    });
}

// A load already under way can put an entry back afterwards; its digest keeps it from being
// returned for other bytes.
void ChapterArtworkThumbnailCache::remove(const QUuid& bookmarkID)
{
    QMutexLocker lock(&m_mutex);
    m_cache.remove(bookmarkID);
}

void ChapterArtworkThumbnailCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
}

bool ChapterArtworkThumbnailCache::contains(const QUuid& bookmarkID) const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.contains(bookmarkID);
}

QList<QUuid> ChapterArtworkThumbnailCache::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.keys();
}

void ChapterArtworkThumbnailCache::waitForLoads()
{
    m_pool.waitForDone();
}

std::optional<QImage> ChapterArtworkThumbnailCache::makeThumbnail(const QByteArray& artwork, int maxPixelSize,
                                                                 const QSize& displaySize)
{
    if (artwork.isEmpty() || maxPixelSize <= 0)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(artwork);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Larger images are only ever shrunk: 300x150 with a limit of 64 becomes 64x32, while 40x40
    // stays as it is.
    if (image.width() > maxPixelSize || image.height() > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!displaySize.isEmpty()) {
        // The longest sides are compared, so the image fills the display size whatever its shape.
        // A 64x32 image for 16x16 points gets ratio 4 and draws at 16x8; a 8x8 one gets 0.5 and
        // draws at 16x16.
        const double ratio = double(std::max(image.width(), image.height()))
                             / double(std::max(displaySize.width(), displaySize.height()));
        if (ratio > 0)
            image.setDevicePixelRatio(ratio);
    }
    return image;
}
