#include "book/ChapterViewModel.h"

#include "import/TrackOrdering.h"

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
    if (m_sortedTracksCache)
        return *m_sortedTracksCache;
    bool sortsAlike = m_orderedFrom.size() == m_tracks.size();
    for (qsizetype i = 0; sortsAlike && i < m_tracks.size(); ++i)
        sortsAlike = TrackOrdering::sameOrderValues(m_orderedFrom.at(i), m_tracks.at(i));
    if (!sortsAlike)
        m_order = TrackOrdering::naturalOrderPositions(m_tracks);
    m_orderedFrom = m_tracks;
    QList<Track> sorted;
    sorted.reserve(m_tracks.size());
    for (qsizetype i : m_order)
        sorted.append(m_tracks.at(i));
    m_sortedTracksCache = std::move(sorted);
    return *m_sortedTracksCache;
}

void ChapterViewModel::clear()
{
    setTracks({});
    tracksDidChange();
    setSelection({});
}
