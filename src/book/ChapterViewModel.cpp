#include "book/ChapterViewModel.h"

#include "import/TrackOrdering.h"

#include <QMetaMethod>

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
    // Where each track goes, and which of `updated` goes there.
    QList<std::pair<qsizetype, qsizetype>> places;
    for (qsizetype i = 0; i < updated.size(); ++i)
        if (track(updated[i].id()))
            places.append({m_positions.value(updated[i].id()), i});
    if (places.isEmpty())
        return;
    // The list is written in place (copied only while another holds it too);
    // the new list is made apart only for a listener that wants it first.
    if (isSignalConnected(QMetaMethod::fromSignal(&ChapterViewModel::tracksWillChange))) {
        QList<Track> next = m_tracks;
        for (const auto& [at, from] : places)
            next[at] = updated[from];
        emit tracksWillChange(next);
    }
    // The positions stay: every track kept its place.
    for (const auto& [at, from] : places)
        m_tracks[at] = updated[from];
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
    // A list that sorts alike keeps the one the order was worked out for, so
    // the list itself is not held twice (and is written in place by updates).
    if (!sortsAlike) {
        m_order = TrackOrdering::naturalOrderPositions(m_tracks);
        m_orderedFrom = m_tracks;
    }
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
