#include "book/ChapterViewModel.h"

#include "import/TrackOrdering.h"

ChapterViewModel::ChapterViewModel(QObject* parent) : QObject(parent) {}

void ChapterViewModel::setTracks(const QList<Track>& tracks)
{
    emit tracksWillChange(tracks);
    m_tracks = tracks;
    m_positions.clear();
    emit tracksChanged(m_tracks);
}

void ChapterViewModel::setTracks(const QList<Track>& tracks, std::vector<qsizetype> naturalOrder)
{
    if (naturalOrder.size() == size_t(tracks.size())) {
        m_orderedFrom = tracks;
        m_order = std::move(naturalOrder);
    }
    setTracks(tracks);
}

const Track* ChapterViewModel::track(const QUuid& id) const
{
    if (m_positions.isEmpty() && !m_tracks.isEmpty()) {
        m_positions.reserve(m_tracks.size());
        for (qsizetype i = 0; i < m_tracks.size(); ++i)
            m_positions.insert(m_tracks.at(i).id(), i);
    }
    const auto found = m_positions.constFind(id);
    return found == m_positions.cend() ? nullptr : &m_tracks.at(*found);
}

void ChapterViewModel::updateTracks(const QList<Track>& updated)
{
    QList<Track> next = m_tracks;
    bool any = false;
    for (const Track& t : updated)
        if (track(t.id())) {
            next[m_positions.value(t.id())] = t;
            any = true;
        }
    if (!any)
        return;
    emit tracksWillChange(next);
    // The positions stay: every track kept its place.
    m_tracks = std::move(next);
    m_sortedTracksCache.reset();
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
    for (qsizetype i = 0; sortsAlike && !m_orderedFrom.isSharedWith(m_tracks) && i < m_tracks.size(); ++i)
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
