#pragma once

#include "model/SettingsKey.h"
#include "model/Track.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

// The order of a book's source files: natural order (folder by folder, then
// series, disc and track number, then file name; numbers from the tags when
// the files carry them, else read out of folder and file names), or the order
// of the user's sort mode. Pure functions, safe on any thread; the result
// holds exactly the input tracks, duplicates included.
namespace TrackOrdering {

QList<Track> naturalOrder(const QList<Track>& tracks);
// The positions of `tracks` in natural order: naturalOrder(tracks) is
// tracks[order[0]], tracks[order[1]], ...
std::vector<qsizetype> naturalOrderPositions(const QList<Track>& tracks);
// True when every value the natural order reads (location, title, series,
// disc and track numbers) is equal: lists that differ only elsewhere, e.g. in
// their format facts, keep their order.
bool sameOrderValues(const Track& a, const Track& b);
QList<Track> sorted(const QList<Track>& tracks, TrackSortMode mode);

// Three-way comparison of two tracks under an explicit mode (folders first).
int compare(const Track& a, const Track& b, TrackSortMode mode);

// 1 to 4 digits at the start of a text, followed by white space, ".", "_", ")" or "-".
std::optional<std::int64_t> leadingNumber(const QString& text);
// The number after "track", "trk" or "pt" (first pattern that matches decides).
std::optional<std::int64_t> trackFromName(const QString& text);
// The number after "cd", "disc", "disk" or their Russian counterparts.
std::optional<std::int64_t> discFromName(const QString& text);
// The first disc number in the names of the folders that hold the file, innermost first.
std::optional<std::int64_t> discFromFolders(const QUrl& url);

} // namespace TrackOrdering
