/*
 * Passes each call to the store while it lives; the weak pointer turns null when the store is
 * destroyed, and calls then give empty results or do nothing.
 */
#include "book/ChaptersService.h"

std::optional<QUuid> StoreChaptersServiceAdapter::joinBookmarks(const QList<QUuid>& ids)
{
    return m_store ? m_store->joinBookmarks(ids) : std::nullopt;
}

QList<QUuid> StoreChaptersServiceAdapter::splitBookmark(const QUuid& id)
{
    return m_store ? m_store->splitBookmark(id) : QList<QUuid>{};
}

bool StoreChaptersServiceAdapter::canSplitBookmark(const QUuid& id) const
{
    if (!m_store)
        return false;
    const auto bookmark = m_store->bookmarkWithID(id);
    // An unknown id or a chapter with a single track cannot be split.
    return bookmark && bookmark->tracks.size() > 1;
}

void StoreChaptersServiceAdapter::renameBookmark(const QUuid& id, const QString& title)
{
    if (m_store)
        m_store->renameBookmark(id, title);
}
