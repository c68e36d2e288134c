#pragma once

#include "library/BookmarkVault.h"

#include "model/BookSnapshot.h"
#include "model/BookStateDTO.h"
#include "model/Bookmark.h"
#include "model/CrossFileSegmentStore.h"
#include "model/Track.h"

#include <QList>
#include <QUrl>

// Rewrites the stored source paths of a book after its files or folders
// moved: the moves come from the source bookmarks' resolution, or from a
// folder the user chose when relinking.
namespace LibraryPathRemapper {

// One relocation of a file, or of a folder with everything below it.
struct Move {
    QUrl from;
    QUrl to;
    bool operator==(const Move& other) const = default;
};

// A move for every reachable source whose resolved location differs from its
// stored one, longest stored path first (stable).
QList<Move> moves(const BookmarkVault::Resolutions& resolutions);

// The URL through the first move that covers it (the same path, or a path
// below it by whole components); the URL itself when none does.
QUrl remapURL(const QUrl& url, const QList<Move>& moves);

// The track with its file and the files of its cross-file segment list
// rewritten. Segments are read against `sources` (the book's source files;
// the track's own file when null); a list that does not read whole is kept
// as it is.
Track remapTrack(const Track& track, const QList<Move>& moves,
                 const CrossFileSegmentStore::SourceFiles* sources = nullptr);

// The state with every stored path rewritten (chapter artwork sources, tracks,
// the cover source); everything else, revisions and dates included, as it was.
BookStateDTO remap(const BookStateDTO& state, const QList<Move>& moves);

// Chapter artwork sources, tracks and the cover source rewritten.
QList<Bookmark> remapBookmarks(const QList<Bookmark>& bookmarks, const QList<Move>& moves);
BookSnapshot remapMetadata(const BookSnapshot& metadata, const QList<Move>& moves);

// A path with "." and ".." removed, percent-decoded, without trailing slash.
QString standardizedPath(const QUrl& url);

} // namespace LibraryPathRemapper
