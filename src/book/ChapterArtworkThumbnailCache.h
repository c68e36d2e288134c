#pragma once
// Small thumbnails of chapter covers for the outline rows and the chapter
// artwork list, by chapter id. Each entry remembers the digest of all the
// cover bytes it was made from, so a changed cover misses and is made again,
// even one of the same length that begins with the same bytes.
// Thumbnails are decoded on a private thread pool; lookups and stores may
// come from any thread.

#include "platform/BackgroundWork.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QUuid>

#include <functional>
#include <optional>

class QObject;

class ChapterArtworkThumbnailCache {
public:
    static constexpr int maxEntries = 256;
    static constexpr int rowPixelSize = 64;
    static constexpr int rowPointSize = 16;

    static ChapterArtworkThumbnailCache& shared();
    ChapterArtworkThumbnailCache();
    ~ChapterArtworkThumbnailCache();

    // The thumbnail stored under `bookmarkID` when it was made from bytes
    // with the same digest as `artwork`.
    std::optional<QImage> cachedThumbnail(const QUuid& bookmarkID, const QByteArray& artwork) const;
    void storeThumbnail(const QUuid& bookmarkID, const QByteArray& artwork, const QImage& image);
    // Makes the 64-pixel thumbnail off the calling thread and stores it; then
    // runs `done` on `context`'s thread (not when `context` is gone). Bytes
    // that are no image store nothing.
    void loadThumbnail(const QUuid& bookmarkID, const QByteArray& artwork, QObject* context = nullptr,
                       std::function<void()> done = {});

    void remove(const QUuid& bookmarkID);
    void clear();
    bool contains(const QUuid& bookmarkID) const;
    QList<QUuid> keys() const;
    // Waits for every running thumbnail job (tests and shutdown).
    void waitForLoads();

    // A thumbnail whose longest side is at most `maxPixelSize`, oriented as
    // the image says; drawn at `displaySize` points (empty: its pixel size).
    static std::optional<QImage> makeThumbnail(const QByteArray& artwork, int maxPixelSize, const QSize& displaySize);
    // The cover's identity: the digest of all its bytes, worked out once per
    // chapter and cover.
    static QByteArray fingerprint(const QUuid& bookmarkID, const QByteArray& artwork);

private:
    struct Entry {
        QByteArray fingerprint;
        QImage image;
    };
    mutable QMutex m_mutex;
    QCache<QUuid, Entry> m_cache;
    BackgroundWork::Pool m_pool {2};
};
