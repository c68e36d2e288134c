#include "book/ChapterViewModel.h"

#include "book/BookmarksStore.h"

ChapterViewModel::ChapterViewModel(QObject* parent) : QObject(parent) {}

void ChapterViewModel::setTracks(const QList<Track>& tracks)
{
    emit tracksWillChange(tracks);
    m_tracks = tracks;
    emit tracksChanged(m_tracks);
}

void ChapterViewModel::setSelection(const QSet<QUuid>& selection)
{
    m_selection = selection;
    emit selectionChanged(m_selection);
}

void ChapterViewModel::tracksDidChange()
{
    if (m_tracks.isEmpty())
        setSelection({});
    m_sortedTracksCache.reset();
}

const QList<Track>& ChapterViewModel::sortedTracks()
{
    if (!m_sortedTracksCache)
        m_sortedTracksCache = BookmarksStore::naturalOrder(m_tracks);
    return *m_sortedTracksCache;
}

void ChapterViewModel::clear()
{
    setTracks({});
    tracksDidChange();
    setSelection({});
}
