#pragma once

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QUrl>
#include <QUuid>

// A track of `path` with the given length; other fields absent unless set on the fields first.
inline Track makeTrack(const QString& path, double duration = 60, TrackFields fields = {})
{
    if (fields.id.isNull())
        fields.id = QUuid::createUuid();
    fields.url = QUrl::fromLocalFile(path);
    if (fields.title.isEmpty())
        fields.title = QStringLiteral("Track");
    fields.duration = duration;
    return Track(std::move(fields));
}

inline Bookmark makeBookmark(const QString& title, QList<Track> tracks, double duration = 0)
{
    Bookmark b;
    b.title = title;
    b.tracks = std::move(tracks);
    b.duration = duration;
    return b;
}
