#pragma once
// Decoded chapter covers for the outline rows, by chapter id. An entry is
// dropped before the chapter's cover changes so that its row draws the new
// cover. Main thread only.

#include <QHash>
#include <QImage>
#include <QUuid>

class ChapterArtworkThumbnailCache {
public:
    static ChapterArtworkThumbnailCache& shared();

    QHash<QUuid, QImage> cache;

    void remove(const QUuid& bookmarkID) { cache.remove(bookmarkID); }
};
