#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

// Identity of a file's content as the file system reports it, and of the
// code page its single-byte text was read in; a cached text is used only
// while its file still has the same identity and is read the same way.
struct SidecarFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t reading = 0;

    bool operator==(const SidecarFileStamp&) const = default;
};

// Decoded chapter-file texts, shared by the whole process: at most 50
// entries and 5,242,880 bytes of UTF-8 text; the least recently used entry
// goes first. Safe for concurrent use.
class SidecarFileCache {
public:
    static constexpr int countLimit = 50;
    static constexpr std::int64_t totalCostLimit = 5 * 1'048'576;

    static SidecarFileCache& shared();

    // The text stored under `url` when it was stored with `stamp`.
    std::optional<QString> text(const QUrl& url, const SidecarFileStamp& stamp);
    // Stores the text under the URL exactly as given, replacing an entry of the same key.
    void store(const QString& text, const QUrl& url, const SidecarFileStamp& stamp);
    void removeAll();

    int count() const;
    std::int64_t totalCost() const;

private:
    struct Entry {
        QUrl url;
        QString text;
        SidecarFileStamp stamp;
        std::int64_t cost = 0;
    };
    void evictLocked();

    mutable std::mutex m_mutex;
    std::list<Entry> m_entries; // most recently used first
    QHash<QUrl, std::list<Entry>::iterator> m_index;
    std::int64_t m_totalCost = 0;
};
