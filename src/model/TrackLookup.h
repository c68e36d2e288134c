#pragma once

// Each file's first track in a list of tracks (or in a book's chapters),
// found through one table built once: a book of thousands of files is looked
// up in time that grows with the book, not with its square. The lookup keeps
// a share of the list it was made from, so the tracks it hands out stay valid
// however the caller's list changes afterwards.

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QHash>
#include <QList>
#include <QUrl>

class TrackLookup {
public:
    TrackLookup() = default;
    // Implicit: a list of tracks can be passed wherever a lookup is asked for.
    TrackLookup(const QList<Track>& tracks);
    // Over every chapter's tracks, in chapter order.
    explicit TrackLookup(const QList<Bookmark>& bookmarks);

    // The first track whose URL equals `url`; null when none does.
    const Track* find(const QUrl& url) const { return m_first.value(url, nullptr); }
    bool isEmpty() const { return m_first.isEmpty(); }

private:
    void add(const Track& track);

    QList<Track> m_tracks;
    QList<Bookmark> m_bookmarks;
    QHash<QUrl, const Track*> m_first;
};
