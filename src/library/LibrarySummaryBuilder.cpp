/*
 * Computes the index row of a book from its state in memory, without touching the disk. summary
 * copies the plain fields and calls the other functions for the derived ones; the caller supplies
 * the asset references and whether a thumbnail exists. The functions keep no state between calls.
 */
#include "library/LibrarySummaryBuilder.h"

#include <QSet>

namespace LibrarySummaryBuilder {

namespace {

// What follows the last dot of the path's file name, as QFileInfo::suffix
// tells it, without making a QFileInfo per file.
QString suffixOf(const QString& path)
{
    // Without a slash the name starts at 0. A dot before the name belongs to a folder: in
    // "/a.b/track" the name starts at 5 and the dot is at 2, so there is no suffix.
    const qsizetype name = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot >= name ? path.mid(dot + 1) : QString();
}

} // namespace

QStringList sourceFormats(const QList<Bookmark>& bookmarks)
{
    QSet<QUrl> seen;
    QStringList order;
    QHash<QString, int> counts;
    for (const Bookmark& chapter : bookmarks) {
        for (const Track& track : chapter.tracks) {
            // One look in the set per file: a book holds thousands.
            const qsizetype before = seen.size();
            seen.insert(track.url());
            // An unchanged size means the URL was already there, so a file used by several tracks
            // counts once.
            if (seen.size() == before)
                continue;
            const QString extension = suffixOf(track.url().path()).toLower();
            if (extension.isEmpty())
                continue;
            // Must come before the increment, which itself inserts the key.
            if (!counts.contains(extension))
                order.append(extension);
            counts[extension] += 1;
        }
    }
    std::vector<std::pair<QString, int>> ranked; // extension, first appearance
    for (int i = 0; i < order.size(); ++i)
        ranked.emplace_back(order[i], i);
    // std::sort is not stable, so the first-appearance index settles ties: mp3 with 2 files, flac
    // with 5, then m4a with 2 gives flac, mp3, m4a.
    std::sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
        const int ca = counts.value(a.first);
        const int cb = counts.value(b.first);
        if (ca != cb)
            return ca > cb;
        return a.second < b.second;
    });
    QStringList out;
    for (const auto& r : ranked)
        out.append(r.first);
    return out;
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

QStringList missingTags(const BookSnapshot& metadata)
{
    QStringList out;
    // The array holds pointers, so no text is copied, and its order is the order of the result.
    const std::pair<const char*, const std::optional<QString>*> tags[] = {
        {"title", &metadata.title}, {"author", &metadata.author}, {"narrator", &metadata.narrator},
        {"year", &metadata.year},   {"genre", &metadata.genre},
    };
    for (const auto& [name, value] : tags)
        if (isBlank(*value))
            out.append(QString::fromLatin1(name));
    return out;
}

QString sourceHint(const QList<Bookmark>& bookmarks)
{
    // Only the first chapter is looked at, even when it is empty and later ones have tracks.
    if (bookmarks.isEmpty() || bookmarks.first().tracks.isEmpty())
        return QString();
    const QString path = bookmarks.first().tracks.first().url().path();
    // Starting at -2 skips a trailing slash, so "/a/b/" gives "/a". The size test keeps a lone "/"
    // searchable.
    const qsizetype slash = path.lastIndexOf(u'/', path.endsWith(u'/') && path.size() > 1 ? -2 : -1);
    if (slash < 0)
        return QString();
    // Cutting at 0 would give an empty string, which stands for no folder.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString sourceHint(const BookStateDTO& state)
{
    return sourceHint(state.bookmarks);
}

bool hasArtwork(const BookSnapshot& metadata, const LibraryAssetStore::AssetRefs& refs)
{
    if (metadata.artworkData)
        return true;
    return refs.contains(LibraryAssetStore::coverKey());
}

LibraryBookSummary summary(const BookStateDTO& state, const LibraryAssetStore::AssetRefs& refs, bool hasThumb)
{
    LibraryBookSummary s;
    s.id = state.id;
    s.title = state.metadata.title;
    s.author = state.metadata.author;
    s.narrator = state.metadata.narrator;
    s.revision = state.revision;
    s.builtRevision = state.builtRevision;
    // Without a last build, builtAt keeps its default.
    if (state.lastBuild)
        s.builtAt = state.lastBuild->date;
    s.createdAt = state.createdAt;
    s.editedAt = state.editedAt;
    s.hasThumb = hasThumb;
    s.sourceHint = sourceHint(state.bookmarks);
    s.needsAttention = false;
    s.sourceFormats = sourceFormats(state.bookmarks);
    s.hasArtwork = hasArtwork(state.metadata, refs);
    s.missingTags = missingTags(state.metadata);
    s.totalDuration = Bookmark::totalDuration(state.bookmarks);
    return s;
}

} // namespace LibrarySummaryBuilder
