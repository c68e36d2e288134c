#pragma once
// Between the interface and the player store: what a play gesture on an
// outline row does, and the service through which menus, keys, the outline
// and the deleting commands drive the player.

#include "model/Bookmark.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <optional>

class BookmarksStore;
class PlayerStore;

// The outline row a play gesture was made on.
struct PlayableItem {
    enum class Kind { bookmark, track };
    Kind kind = Kind::bookmark;
    QUuid id;

    static PlayableItem bookmark(const QUuid& id) { return {Kind::bookmark, id}; }
    static PlayableItem track(const QUuid& id) { return {Kind::track, id}; }
    bool operator==(const PlayableItem& other) const = default;
};

// What the outline is to do after a gesture.
struct PlaybackAction {
    enum class Kind { playBookmark, playTrack, stop };
    Kind kind = Kind::stop;
    QUuid id;                              // chapter or track; null for stop
    std::optional<QUuid> startFromTrackID; // playBookmark only

    static PlaybackAction playBookmark(const QUuid& id, std::optional<QUuid> startFromTrackID = std::nullopt)
    {
        return {Kind::playBookmark, id, startFromTrackID};
    }
    static PlaybackAction playTrack(const QUuid& id) { return {Kind::playTrack, id, std::nullopt}; }
    static PlaybackAction stop() { return {}; }
    bool operator==(const PlaybackAction& other) const = default;
};

class PlaybackActionHandler {
public:
    virtual ~PlaybackActionHandler() = default;
    virtual PlaybackAction action(const PlayableItem& item) = 0;
    // Forgets the previous gesture (the outline does so after carrying out a stop).
    virtual void clearMemory() = 0;
};

class DefaultPlaybackActionHandler : public PlaybackActionHandler {
public:
    DefaultPlaybackActionHandler(PlayerStore* playerStore, BookmarksStore* bookmarksStore);

    PlaybackAction action(const PlayableItem& item) override;
    void clearMemory() override;

    const std::optional<PlayableItem>& lastSelectedItem() const { return m_lastSelectedItem; }
    bool shouldStopFirst() const { return m_shouldStopFirst; }

private:
    bool isBookmarkPlaying(const QUuid& id, bool isPlaying) const;

    QPointer<PlayerStore> m_playerStore;
    QPointer<BookmarksStore> m_bookmarksStore;
    std::optional<PlayableItem> m_lastSelectedItem;
    bool m_shouldStopFirst = false;
};

// Every operation may be called from any thread; the store call runs on the
// store's thread (at once when called there, else as a queued task).
class PlayerService {
public:
    virtual ~PlayerService() = default;
    virtual void playTrack(const QUuid& trackID) = 0;
    virtual void playBookmark(const QUuid& bookmarkID, std::optional<QUuid> startFromTrackID) = 0;
    virtual void togglePlayPause() = 0;
    virtual void stop() = 0;
    virtual void nextTrack() = 0;
    virtual void previousTrack() = 0;
    virtual void skipForward() = 0;
    virtual void skipBackward() = 0;
    virtual void setPlaybackRate(float rate) = 0;
};

class DefaultPlayerService : public PlayerService {
public:
    explicit DefaultPlayerService(PlayerStore* playerStore);

    void playTrack(const QUuid& trackID) override;
    void playBookmark(const QUuid& bookmarkID, std::optional<QUuid> startFromTrackID) override;
    void togglePlayPause() override;
    void stop() override;
    void nextTrack() override;
    void previousTrack() override;
    void skipForward() override;
    void skipBackward() override;
    void setPlaybackRate(float rate) override;

    PlayerStore* playerStore() const { return m_playerStore; }

private:
    template <typename Call> void onStoreThread(Call call);

    QPointer<PlayerStore> m_playerStore;
};

// What Play / Stop (the Space key, from the menu or the outline) does. One
// rule for every path: while something plays it pauses, whatever is
// selected; while playback is paused or stopped it plays the selection from
// the start of its chapter (or from the selected track), never resumes.
struct PlayStopDecision {
    enum class Kind { pause, playBookmark, emptyBook, nothingSelected };
    Kind kind = Kind::nothingSelected;
    QUuid bookmarkID;
    std::optional<QUuid> startFromTrackID;

    bool operator==(const PlayStopDecision& other) const = default;
};

// `selectedChapters` and `selectedTracks` are the outline's selection; of
// several, the first in book order is played (a selected track starts the
// chapter only when it lies in it). A track selected alone plays the first
// chapter that holds it, from that track.
PlayStopDecision decidePlayStop(bool isPlaying, const QList<Bookmark>& bookmarks, const QSet<QUuid>& selectedChapters,
                                const QSet<QUuid>& selectedTracks);
