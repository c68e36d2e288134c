#pragma once

#include "model/BookSnapshot.h"
#include "model/Bookmark.h"
#include "model/Track.h"

#include <QByteArray>
#include <QString>

// Small books for the library's tests.
namespace LibraryTestBooks {

Track track(const QString& path, double duration = 10, QList<ChapterMarker> marks = {});
Bookmark chapter(const QString& title, QList<Track> tracks, double duration = 0,
                 std::optional<QByteArray> artwork = std::nullopt);
// Distinct small images: a PNG signature or a JPEG-ish start, with `seed` inside.
QByteArray png(int seed);
QByteArray jpeg(int seed);

} // namespace LibraryTestBooks
