/*
 * Builds the tracks, chapter marks and bookmarks that the book tests work on, and lists the titles
 * of a bookmark list for comparison. Each track and mark gets a new random id, so two tracks made
 * from one path share url and title but differ by id.
 */
#pragma once

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QList>
#include <QUrl>

#include <optional>

inline Track track(const QString& path, double duration, QList<ChapterMarker> marks = {}, bool fromVideo = false,
                   std::optional<QString> comment = std::nullopt, std::optional<QString> album = std::nullopt)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    /* The title is the file name with its extension, "a.mp3" for /b/a.mp3; tests that compare
       track titles rely on it. */
    f.title = QUrl::fromLocalFile(path).fileName();
    f.duration = duration;
    f.chapters = std::move(marks);
    f.fromVideo = fromVideo;
    f.comment = std::move(comment);
    f.album = std::move(album);
    return Track(std::move(f));
}

inline ChapterMarker mark(const QString& title, double time)
{
    return ChapterMarker(QUuid::createUuid(), title, time);
}

inline Bookmark chapter(const QString& title, QList<Track> tracks, double start = 0, double duration = 0)
{
    Bookmark b;
    b.title = title;
    b.tracks = std::move(tracks);
    b.startOffset = start;
    b.duration = duration;
    return b;
}

inline QStringList titles(const QList<Bookmark>& list)
{
    QStringList out;
    for (const Bookmark& b : list)
        out.append(b.title);
    return out;
}
