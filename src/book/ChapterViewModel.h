#pragma once
// The flat track list of the open book and the selection among its tracks.
// Writers assign tracks and then call tracksDidChange().

#include "model/Track.h"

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
    QSet<QUuid> m_selection;
    std::optional<QList<Track>> m_sortedTracksCache;
    // The list the natural order was last worked out for, and that order:
    // a new version that sorts alike (only facts added) takes the same order.
    QList<Track> m_orderedFrom;
    std::vector<qsizetype> m_order;
    std::shared_ptr<const AudioMetadataService> m_metadata;
};
