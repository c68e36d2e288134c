#include "model/TrackLookup.h"

#include <utility>

TrackLookup::TrackLookup(const QList<Track>& tracks)
    : m_tracks(tracks)
{
    m_first.reserve(m_tracks.size());
    for (const Track& track : std::as_const(m_tracks))
        add(track);
}

TrackLookup::TrackLookup(const QList<Bookmark>& bookmarks)
    : m_bookmarks(bookmarks)
{
    for (const Bookmark& bookmark : std::as_const(m_bookmarks))
        for (const Track& track : bookmark.tracks)
            add(track);
}

void TrackLookup::add(const Track& track)
{
    // The first track of a file wins, as a walk from the front finds it.
    const QUrl& url = track.url();
    if (!m_first.contains(url))
        m_first.insert(url, &track);
}
