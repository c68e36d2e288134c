/*
 * Rewrites the file URLs stored in a book after its sources moved. moves turns resolved bookmarks
 * into an ordered list, and remapURL sends one URL through the first entry that covers it. The
 * track, chapter, metadata and state functions apply remapURL to copies and leave their inputs as
 * they were. Paths are compared in composed form, so two Unicode spellings of one name match.
 */
#include "library/LibraryPathRemapper.h"

#include <QDir>

#include <algorithm>

namespace LibraryPathRemapper {

namespace {

QString composed(const QString& s)
{
    return s.normalized(QString::NormalizationForm_C);
}

// Index in `path` where the part below `folder` begins (at its "/"), when
// `folder` is a whole-component ancestor of `path`; canonically equivalent
// texts count as equal.
std::optional<qsizetype> restIndex(const QString& path, const QString& folder)
{
    if (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/')
        return folder.size();
    const QStringList folderParts = folder.split(u'/');
    const QStringList pathParts = path.split(u'/');
    // A path with no more components than the folder cannot lie below it.
    if (pathParts.size() <= folderParts.size())
        return std::nullopt;
    qsizetype index = 0;
    for (qsizetype i = 0; i < folderParts.size(); ++i) {
        if (composed(folderParts[i]) != composed(pathParts[i]))
            return std::nullopt;
        // Counts the path's own characters, because its spelling may differ in length from the
        // folder's. For "/a/b/c" below "/a/b" the parts add 0, 2 and 2, giving 4, the index of the
        // slash before "c".
        index += pathParts[i].size() + (i > 0 ? 1 : 0);
    }
    if (folderParts.size() == 1 && folderParts[0].isEmpty())
        return std::nullopt; // the root itself
    return index;
}

} // namespace

QString standardizedPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty())
        return path;
    path = QDir::cleanPath(path);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QList<Move> moves(const BookmarkVault::Resolutions& resolutions)
{
    QList<Move> out;
    for (const auto& [stored, source] : resolutions) {
        if (!source.isReachable)
            continue;
        // A difference in Unicode spelling alone does not count as a move.
        if (composed(standardizedPath(stored)) == composed(standardizedPath(source.url)))
            continue;
        out.append(Move{stored, source.url});
    }
    // remapURL takes the first match, so the longer path has to come first: the move of "/a/b.mp3"
    // itself wins over the move of its folder "/a".
    std::stable_sort(out.begin(), out.end(), [](const Move& a, const Move& b) {
        return a.from.path(QUrl::FullyDecoded).size() > b.from.path(QUrl::FullyDecoded).size();
    });
    return out;
}

QUrl remapURL(const QUrl& url, const QList<Move>& list)
{
    if (list.isEmpty())
        return url;
    const QString path = standardizedPath(url);
    for (const Move& move : list) {
        const QString from = standardizedPath(move.from);
        if (composed(path) == composed(from))
            return move.to;
        // The rest starts at its slash: with "/a" moved to "/x", "/a/b.mp3" gives "/x" plus
        // "/b.mp3". The result is not sent through the list again, so moves do not chain.
        if (const auto rest = restIndex(path, from))
            return QUrl::fromLocalFile(standardizedPath(move.to) + path.mid(*rest));
    }
    return url;
}

Track remapTrack(const Track& track, const QList<Move>& list, const CrossFileSegmentStore::SourceFiles* sources)
{
    const QUrl newURL = remapURL(track.url(), list);
    std::optional<QString> newComment = track.comment();

    const QString marker = QString::fromLatin1(CrossFileSegmentStore::marker);
    if (track.comment() && !list.isEmpty()) {
        const QString& comment = *track.comment();
        const qsizetype at = comment.indexOf(marker);
        if (at >= 0) {
            const CrossFileSegmentStore::SourceFiles ownFile(QList<Track>{track});
            const auto segments = CrossFileSegmentStore::decode(comment, sources ? *sources : ownFile);
            // Only a list read whole is rewritten; anything else stays as it was.
            size_t written = 0;
            try {
                const Json array = Json::parse(comment.mid(at + marker.size()).trimmed().toStdString());
                // Counts the entries in the raw JSON to compare with the decoded segments. With 3
                // entries and 2 segments, encoding the list again would lose one, so the comment
                // is left alone.
                written = array.is_array() ? array.size() : 0;
            } catch (const std::exception&) {
                written = 0;
            }
            if (segments && size_t(segments->size()) == written) {
                QList<CrossFileSegmentStore::Segment> rewritten = *segments;
                bool changed = false;
                for (auto& segment : rewritten) {
                    const QUrl moved = remapURL(segment.url, list);
                    if (moved != segment.url) {
                        segment.url = moved;
                        changed = true;
                    }
                }
                // Without a moved segment the comment keeps its exact text instead of being
                // encoded anew. The text ahead of the marker is kept in both cases.
                if (changed)
                    newComment = comment.left(at) + CrossFileSegmentStore::encode(rewritten);
            }
        }
    }
    if (newURL == track.url() && newComment == track.comment())
        return track;
    TrackFields fields = track.fields();
    fields.url = newURL;
    fields.comment = newComment;
    return Track(std::move(fields)); // the sort key follows the new file name
}

QList<Bookmark> remapBookmarks(const QList<Bookmark>& bookmarks, const QList<Move>& list)
{
    if (list.isEmpty())
        return bookmarks;
    // Built from the bookmarks before any is rewritten, because the segment lists still refer to
    // the old locations while they are decoded.
    const CrossFileSegmentStore::SourceFiles sources(bookmarks);
    QList<Bookmark> out = bookmarks;
    for (Bookmark& chapter : out) {
        if (chapter.artworkSourceURL)
            chapter.artworkSourceURL = remapURL(*chapter.artworkSourceURL, list);
        for (Track& track : chapter.tracks)
            track = remapTrack(track, list, &sources);
    }
    return out;
}

BookStateDTO remap(const BookStateDTO& state, const QList<Move>& list)
{
    if (list.isEmpty())
        return state;
    BookStateDTO out = state;
    out.bookmarks = remapBookmarks(state.bookmarks, list);
    out.metadata = remapMetadata(state.metadata, list);
    return out;
}

BookSnapshot remapMetadata(const BookSnapshot& metadata, const QList<Move>& list)
{
    BookSnapshot out = metadata;
    if (out.coverSourceURL && !list.isEmpty())
        out.coverSourceURL = remapURL(*out.coverSourceURL, list);
    return out;
}

} // namespace LibraryPathRemapper
