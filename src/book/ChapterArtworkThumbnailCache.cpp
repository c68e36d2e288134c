#include "book/ChapterArtworkThumbnailCache.h"

ChapterArtworkThumbnailCache& ChapterArtworkThumbnailCache::shared()
{
    static ChapterArtworkThumbnailCache instance;
    return instance;
}
