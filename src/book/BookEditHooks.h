#pragma once
// What the chapter edits ask of the rest of the application before they
// change the lists: the outline records its scroll position, and the player
// stops when what it plays is being edited. The outline and the player
// install these actions; without them nothing happens.

#include "model/Bookmark.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

struct BookEditHooks {
    // Records the outline's scroll position.
    std::function<void()> captureScrollPosition;
    // The chapter the player plays (also while paused), if any.
    std::function<std::optional<QUuid>()> playingBookmarkID;
    // The track the player is on, if any.
    std::function<std::optional<QUuid>()> currentTrackID;
    // Stops playback; called from a queued task after the edit.
    std::function<void()> stopPlayback;
    // The player whose actions the three above are (only it may remove them).
    const void* playerOwner = nullptr;

    static BookEditHooks& shared();

    void callCaptureScrollPosition() const;
    // Stops playback (queued) when the playing chapter is one of `edited` or
    // the current track belongs to one of them.
    void stopPlaybackIfPlaying(const QList<Bookmark>& edited) const;
    // Stops playback (queued) when the current track is one of `trackIDs`.
    void stopPlaybackIfCurrentTrackIn(const QSet<QUuid>& trackIDs) const;

private:
    void queueStop() const;
};
