/*
 * Keeps decoded texts in a list ordered by last use, with a hash from URL to list position. Both
 * structures and the running cost change together under one mutex. List iterators survive a
 * splice, so a hit can move its entry to the front without touching the hash.
 */
#include "import/sidecar/SidecarFileCache.h"

SidecarFileCache& SidecarFileCache::shared()
{
    static SidecarFileCache instance;
    return instance;
}

std::optional<QString> SidecarFileCache::text(const QUrl& url, const SidecarFileStamp& stamp)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_index.constFind(url);
    if (found == m_index.constEnd())
        return std::nullopt;
    const auto it = found.value();
    // A stale entry is not removed here; the next store for the URL replaces it.
    if (!(it->stamp == stamp))
        return std::nullopt;
    m_entries.splice(m_entries.begin(), m_entries, it);
    return it->text;
}

void SidecarFileCache::store(const QString& text, const QUrl& url, const SidecarFileStamp& stamp)
{
    const std::int64_t cost = text.toUtf8().size();
    std::lock_guard lock(m_mutex);
    if (const auto found = m_index.constFind(url); found != m_index.constEnd()) {
        m_totalCost -= found.value()->cost;
        m_entries.erase(found.value());
        m_index.remove(url);
    }
    m_entries.push_front(Entry{url, text, stamp, cost});
    m_index.insert(url, m_entries.begin());
    m_totalCost += cost;
    evictLocked();
}

// The caller must hold the mutex, which is not recursive. A text costing more than the whole limit
// evicts everything, itself included.
void SidecarFileCache::evictLocked()
{
    while (!m_entries.empty() && (int(m_entries.size()) > countLimit || m_totalCost > totalCostLimit)) {
        const Entry& last = m_entries.back();
        m_totalCost -= last.cost;
        m_index.remove(last.url);
        m_entries.pop_back();
    }
}

void SidecarFileCache::removeAll()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_index.clear();
    m_totalCost = 0;
}

int SidecarFileCache::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

std::int64_t SidecarFileCache::totalCost() const
{
    std::lock_guard lock(m_mutex);
    return m_totalCost;
}
