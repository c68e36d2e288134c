#pragma once
// The flat track list of the open book and the selection among its tracks.
// Writers assign tracks and then call tracksDidChange().

#include "model/Track.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class AudioMetadataService;

class ChapterViewModel : public QObject {
    Q_OBJECT
public:
    explicit ChapterViewModel(QObject* parent = nullptr);

    const QList<Track>& tracks() const { return m_tracks; }
    void setTracks(const QList<Track>& tracks);
    // The same with the natural order of `tracks` (TrackOrdering's
    // naturalOrderPositions) worked out already, e.g. off the main thread.
    void setTracks(const QList<Track>& tracks, std::vector<qsizetype> naturalOrder);
    // The track with `id`, or none.
    const Track* track(const QUuid& id) const;
    // Puts each of `updated` in place of the track with its id, in one change
    // (tracksChanged once, none when no id is in the list); the order stays.
    // Costs what `updated` holds, not the whole list: a format pass merges
    // its facts into thousands of tracks a portion at a time.
    void updateTracks(const QList<Track>& updated);
    const QSet<QUuid>& selection() const { return m_selection; }
    void setSelection(const QSet<QUuid>& selection);

    void tracksDidChange();
    // The tracks in natural order, sorted once per version of the list.
    const QList<Track>& sortedTracks();
    bool hasSortedTracksCache() const { return m_sortedTracksCache.has_value(); }
    void clear();

    // The service this view model loads tracks with: its own instance, not
    // the import's (none until the application sets it).
    const std::shared_ptr<const AudioMetadataService>& metadataService() const { return m_metadata; }
    void setMetadataService(std::shared_ptr<const AudioMetadataService> service) { m_metadata = std::move(service); }

signals:
    void tracksWillChange(const QList<Track>& newTracks);
    void tracksChanged(const QList<Track>& tracks);
    void selectionChanged(const QSet<QUuid>& selection);

private:
    QList<Track> m_tracks;
    // Each track's position by id, made on first use for each new list.
    mutable QHash<QUuid, qsizetype> m_positions;
    QSet<QUuid> m_selection;
    std::optional<QList<Track>> m_sortedTracksCache;
    // The list the natural order was last worked out for, and that order:
    // a new version that sorts alike (only facts added) takes the same order.
    QList<Track> m_orderedFrom;
    std::vector<qsizetype> m_order;
    std::shared_ptr<const AudioMetadataService> m_metadata;
};
