/*
 * Builds tracks, chapters and picture bytes in memory from their arguments, without reading the
 * paths named. Each track and chapter gets a fresh random id, so equal arguments still give
 * unequal ids.
 */
#include "LibraryTestBooks.h"

namespace LibraryTestBooks {

Track track(const QString& path, double duration, QList<ChapterMarker> marks)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    // Only the last suffix goes: "/a/01.intro.mp3" gives "01.intro".
    f.title = QFileInfo(path).completeBaseName();
    f.duration = duration;
    f.chapters = std::move(marks);
    return Track(std::move(f));
}

Bookmark chapter(const QString& title, QList<Track> tracks, double duration, std::optional<QByteArray> artwork)
{
    Bookmark b;
    b.id = QUuid::createUuid();
    b.title = title;
    b.tracks = std::move(tracks);
    b.duration = duration;
    b.artworkData = std::move(artwork);
    return b;
}

QByteArray png(int seed)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray::number(seed);
}

QByteArray jpeg(int seed)
{
    return QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray::number(seed);
}

} // namespace LibraryTestBooks
