/*
 * Keeps the link between extracted soundtracks and their videos in memory, in three maps guarded
 * by one lock. A track's path leads to an id and the id to the record, so several paths can share
 * one record, while a third map remembers where moved tracks went. Lookups hand out copies, so a
 * change has to come back through update() or setVariant(). Whether files exist is checked outside
 * the lock.
 */
#include "import/video/VideoSourceStore.h"

#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

VideoSourceStore& VideoSourceStore::shared()
{
    static VideoSourceStore store;
    return store;
}

// The key form for the path maps and for comparisons with the clean-up's keep set: "/a/./b//c.m4a"
// becomes "/a/b/c.m4a". Links are not resolved, and a URL without a path gives an empty text.
QString VideoSourceStore::standardizedPath(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

void VideoSourceStore::registerSource(const VideoSourceInfo& info, const QUrl& trackURL)
{
    std::lock_guard guard(m_lock);
    m_infoByID.insert(info.id, info);
    m_idByTrackPath.insert(standardizedPath(trackURL), info.id);
}

std::optional<VideoSourceInfo> VideoSourceStore::info(const QUrl& trackURL) const
{
    std::lock_guard guard(m_lock);
    const auto id = m_idByTrackPath.constFind(standardizedPath(trackURL));
    if (id == m_idByTrackPath.constEnd())
        return std::nullopt;
    // The second lookup can miss as well, because moveTrackPath() stores an id without checking
    // that it has a record.
    const auto found = m_infoByID.constFind(*id);
    if (found == m_infoByID.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<VideoSourceInfo> VideoSourceStore::infoByID(const QUuid& id) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_infoByID.constFind(id);
    if (found == m_infoByID.constEnd())
        return std::nullopt;
    return *found;
}

// Replaces the whole record, variants included, so start from a current copy. An unknown id is
// ignored, so a late update cannot bring back a record after clear().
void VideoSourceStore::update(const VideoSourceInfo& info)
{
    std::lock_guard guard(m_lock);
    if (m_infoByID.contains(info.id))
        m_infoByID.insert(info.id, info);
}

void VideoSourceStore::moveTrackPath(const QUrl& from, const QUrl& to, const QUuid& id)
{
    std::lock_guard guard(m_lock);
    const QString oldPath = standardizedPath(from), newPath = standardizedPath(to);
    // Removing before inserting keeps the entry when both paths are the same.
    m_idByTrackPath.remove(oldPath);
    m_idByTrackPath.insert(newPath, id);
    // After a move from A to B and back, only B to A remains; leaving the old A to B entry would
    // make a circle for currentTrackURL().
    m_movedTo.remove(newPath); // a file the track comes back to is current again
    if (oldPath != newPath)
        m_movedTo.insert(oldPath, newPath);
}

QUrl VideoSourceStore::currentTrackURL(const QUrl& trackURL) const
{
    std::lock_guard guard(m_lock);
    QString path = standardizedPath(trackURL);
    bool moved = false;
    // Every step leaves the path it came from, so the walk ends.
    for (int steps = 0; steps < m_movedTo.size() && m_movedTo.contains(path); ++steps) {
        path = m_movedTo.value(path);
        moved = true;
    }
    // With moves A to B and B to C, asking for A gives C. A track that never moved gets its own
    // URL back unchanged.
    return moved ? QUrl::fromLocalFile(path) : trackURL;
}

void VideoSourceStore::setVariant(const QUrl& file, int audioIndex, const QUuid& id)
{
    std::lock_guard guard(m_lock);
    auto found = m_infoByID.find(id);
    if (found == m_infoByID.end())
        return;
    // Stored in standardised form, so equal files give equal URLs in the sets below. A second file
    // for the same index replaces the first.
    found->variants.insert(audioIndex, QUrl::fromLocalFile(standardizedPath(file)));
}

QSet<QUrl> VideoSourceStore::allVariantURLs() const
{
    std::lock_guard guard(m_lock);
    QSet<QUrl> urls;
    for (const VideoSourceInfo& info : m_infoByID)
        for (const QUrl& url : info.variants)
            urls.insert(url);
    return urls;
}

// One variant in use keeps all variants of its video: with streams 0 and 1 extracted to a.m4a and
// b.m4a, a set naming only a.m4a returns both.
QSet<QUrl> VideoSourceStore::variantsOfSourcesInUse(const QSet<QString>& inUse) const
{
    std::lock_guard guard(m_lock);
    QSet<QUrl> urls;
    for (const VideoSourceInfo& info : m_infoByID) {
        const bool used = std::any_of(info.variants.cbegin(), info.variants.cend(),
                                      [&](const QUrl& url) { return inUse.contains(standardizedPath(url)); });
        if (used)
            for (const QUrl& url : info.variants)
                urls.insert(url);
    }
    return urls;
}

std::optional<QUrl> VideoSourceStore::extractedSoundtrack(const QUrl& video, int audioIndex) const
{
    const QString path = standardizedPath(video);
    const std::optional<FileContentIdentity> identity = FileContentIdentity::of(path);
    if (path.isEmpty() || !identity)
        return std::nullopt;
    QList<QUrl> candidates;
    {
        std::lock_guard guard(m_lock);
        // The path alone is not enough: the identity taken just now must equal the recorded one,
        // so a video replaced under the same name does not get the old soundtrack.
        for (const VideoSourceInfo& info : m_infoByID)
            if (info.videoPath == path && info.videoIdentity == identity && info.variants.contains(audioIndex))
                candidates.append(info.variants.value(audioIndex));
    }
    // The candidates were copied, so these disk checks do not hold up other users of the registry.
    // Missing and empty files are passed over.
    for (const QUrl& file : candidates) {
        const QFileInfo found(file.toLocalFile());
        if (found.isFile() && found.size() > 0)
            return file;
    }
    return std::nullopt;
}

std::optional<VideoSourceStore::Original> VideoSourceStore::resolveOriginal(const QUuid& id) const
{
    const auto source = infoByID(id);
    if (!source)
        return std::nullopt;
    const auto resolved = SecurityScopedBookmark::resolve(source->bookmark);
    if (!resolved)
        return std::nullopt;
    const QFileInfo file(resolved->url.toLocalFile());
    if (!file.exists() || file.isDir())
        return std::nullopt;
    return Original{resolved->url, [] {}};
}

QSet<QString> VideoSourceStore::commonLanguages(const QList<QList<VideoAudioStream>>& streamLists)
{
    QSet<QString> common;
    for (qsizetype i = 0; i < streamLists.size(); ++i) {
        QSet<QString> tags;
        for (const VideoAudioStream& s : streamLists[i])
            if (s.language)
                tags.insert(*s.language);
        // The first list seeds the result, because intersecting with an empty set would stay
        // empty. {de, en} and {en, fr} give {en}; a list without any language tag empties the
        // result.
        if (i == 0)
            common = tags;
        else
            common &= tags;
    }
    return common;
}

void VideoSourceStore::clear()
{
    // All three maps are emptied under one lock, so no lookup meets a half-cleared registry.
    std::lock_guard guard(m_lock);
    m_infoByID.clear();
    m_idByTrackPath.clear();
    m_movedTo.clear();
}
