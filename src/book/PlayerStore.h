#pragma once
// The one player of the open book: plays a single track or a chapter as a
// queue of steps (whole files, pieces of one long file, or spans over several
// files), moves between steps and chapters, and publishes what plays, where
// and how fast. Lives on the main thread; engine reports and seek completions
// arrive as main-thread tasks that do nothing once the store is gone.

#include "model/Bookmark.h"
#include "model/CrossFileSegmentStore.h"
#include "model/PlayingState.h"
#include "model/Track.h"
#include "platform/PlaybackEngine.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class BookmarksStore;
class QSettings;

class PlayerStore : public QObject {
    Q_OBJECT
public:
    struct PlayQueueEntry {
        QUuid trackID;
        QUrl url;
        std::optional<double> segStart;
        std::optional<double> segEnd;

        bool operator==(const PlayQueueEntry& other) const = default;
    };

    struct Segment {
        QUrl url;
        double start = 0;
        double length = 0;
    };

    // A file and the part of it to play (loadAndPlay's arguments).
    struct LoadRequest {
        QUrl url;
        std::optional<double> start;
        std::optional<double> end;

        bool operator==(const LoadRequest& other) const = default;
    };

    static constexpr double skipStep = 30;
    static constexpr double seekTolerance = 0.1;
    // How often the published position follows the player while it plays.
    static constexpr int positionRefreshIntervalMs = 250;

    // `settings` holds "PlaybackRate" (none: the application's preferences);
    // `engines` makes the platform player (none: Qt Multimedia).
    explicit PlayerStore(BookmarksStore* bookmarksStore, QSettings* settings = nullptr,
                         std::shared_ptr<PlaybackEngineFactory> engines = {}, QObject* parent = nullptr);
    ~PlayerStore() override;

    const PlayingState& playingState() const { return m_playingState; }
    double progress() const { return m_progress; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    bool isLoading() const { return m_isLoading; }
    // What played stopped by itself (playbackInterrupted) and waits to be
    // played on where it stopped.
    bool waitsToPlayOn() const;
    // A seek under way is to start playing once the player is there: a file
    // just loaded that goes to its start, or a new span of the loaded file.
    // Until then nothing plays, though the file is open.
    bool isStartingPlayback() const { return m_startWhenSought != StartWhenSought::none; }
    float playbackRate() const { return m_playbackRate; }
    void setPlaybackRate(float rate);
    const QList<PlayQueueEntry>& playQueue() const { return m_playQueue; }
    int currentQueueIndex() const { return m_currentQueueIndex; }
    BookmarksStore* bookmarksStore() const { return m_bookmarksStore; }
    PlaybackEngine* player() const { return m_player.get(); }

    // The track being heard: the current queue step's track while a chapter
    // plays, else the single track that plays.
    std::optional<QUuid> currentTrackID() const;

    // Transport.
    void togglePlayPause();
    // Nothing plays afterwards, also not once a seek under way to start
    // playing is done; the item stays loaded where it is.
    void pause();
    void stop();
    // Stops, and runs `then` once the sound has faded out and the player is
    // gone (at once when nothing plays).
    void stopThen(std::function<void()> then);
    void skipForward();
    void skipBackward();
    void loadAndPlay(const QUrl& url, std::optional<double> start, std::optional<double> end);

    // Steps shared with the queue operations.
    void resetPlayback();
    // Forgets the current item's seeks, reports and position refresh; the
    // player itself stays.
    void detachFromPlayer();
    void tearDownPlayer();
    void resumePlayback();
    void refreshPosition();

    // The play queue.
    void playTrack(const QUuid& trackID);
    void playBookmark(const QUuid& bookmarkID, const std::optional<QUuid>& startFromTrackID = std::nullopt);
    void nextTrack();
    void previousTrack();
    void handleItemEnd();
    void playQueueEntry(int index, const Bookmark& bookmark);
    void advanceToNextEntry();
    void returnToPreviousEntry();

    // (start, length) from the track's chapter-start note.
    static std::optional<std::pair<double, double>> parseChapterMeta(const Track& track);
    // The track's cross-file spans, readable only for files of the book
    // (BookmarksStore::segmentSources).
    std::optional<QList<Segment>> crossFileSegments(const Track& track) const;

    // Lets the chapter edits stop this player when they touch what it plays;
    // undone when the store goes away.
    void installEditHooks();

signals:
    void playingStateChanged();
    void progressChanged();
    void currentTimeChanged();
    void durationChanged();
    void isLoadingChanged();
    void playbackRateChanged();
    // Playback was asked for while the system has no audio output; nothing
    // was started (what played before is stopped).
    void audioOutputMissing();
    // A file the book went on to by itself could not be played (gone, or
    // unreadable): it was skipped, and the book goes on after it, unless
    // nothing follows it (`wentOn` false: playback stops there).
    void fileSkipped(const QUrl& url, bool wentOn);
    // What played stopped by itself, with an error (the sound output went
    // away): playing on loads it anew where it stopped.
    void playbackInterrupted();
    // A file of the book is to play (loaded, sought in, or gone on to).
    void fileLoading(const QUrl& url);

private:
    // False (after stopping and telling) when there is nothing to play to.
    bool audioOutputReady();
    void setPlayingState(const PlayingState& state);
    void setIsPlaying(bool playing);
    void setProgress(double value);
    void setCurrentTime(double value);
    void setDuration(double value);
    void setIsLoading(bool value);
    void clearPlayState();
    // What a seek starts once the player is where it was sent.
    enum class StartWhenSought { none, resume, afterLoad };
    // Seeks the player; once there (a main-thread task) starts playing as
    // `start` says, then runs `then`. A seek given up on the way runs
    // neither: one the player could not make (a start it was to make leaves
    // the player paused, and shown paused, not playing from where it is), or
    // one overtaken by a newer seek (which takes its start over), a reset or
    // another file. A pause meanwhile drops the start only.
    void seekPlayer(double seconds, StartWhenSought start, std::function<void()> then = {});
    void finishSeek(quint64 ticket, bool finished, const std::function<void()>& then);
    // Drops the follow-ups of every seek under way.
    void forgetSeeks();
    void handleItemStatus(PlaybackEngine* item, PlaybackEngine::Status status, std::optional<double> start,
                          bool wentOnByItself);
    // The player went on by itself with the planned next item.
    void handleAdvance();
    // What playing `step` of `bookmark` loads.
    LoadRequest stepLoad(const PlayQueueEntry& step, const Bookmark& bookmark) const;
    // The steps of a chapter.
    QList<PlayQueueEntry> queueOf(const Bookmark& bookmark) const;
    // crossFileSegments() against `sources`, which are gathered from the
    // book for the first track that holds a segment list and kept for the
    // tracks after it.
    std::optional<QList<Segment>> crossFileSegments(const Track& track,
                                                    std::optional<CrossFileSegmentStore::SourceFiles>& sources) const;
    // What the end of the item that plays would load next (none: playback
    // stops, or a single track rewinds).
    std::optional<LoadRequest> followingLoad() const;
    // Tells the player what follows, so it can go on without a pause.
    void planNext();
    // The asset of a planned file: the cached one while the file is unchanged.
    std::shared_ptr<PlaybackAsset> plannedAsset(const QUrl& url);
    // A new asset of the file at `url` (modified at `modDate`), with the
    // part of its sound that is its audio where the file declares one.
    std::shared_ptr<PlaybackAsset> makeAsset(const QUrl& url, const std::optional<QDateTime>& modDate);
    // resetPlayback, with the pause left to pauseUnlessLoaded when
    // `pauseUnlessLoading` is set.
    void resetPlayState(bool pauseUnlessLoading);
    void pauseUnlessLoaded();
    void startPlayingAfterLoad();
    void removeTimeObserver();
    const Bookmark* findBookmark(const QUuid& id) const;
    void playStepOfCurrentChapter();
    // Position of the playing chapter in the chapter list.
    std::optional<qsizetype> playingBookmarkIndex() const;
    // Seeks the loaded file to `seconds`, then refreshes the position.
    void rewindTo(double seconds);

    BookmarksStore* m_bookmarksStore;
    std::shared_ptr<PlaybackEngineFactory> m_engines;
    PlayingState m_playingState;
    double m_progress = 0;
    double m_currentTime = 0;
    double m_duration = 0;
    bool m_isLoading = false;
    float m_playbackRate = 1.0f;
    QList<PlayQueueEntry> m_playQueue;
    int m_currentQueueIndex = 0;
    std::unique_ptr<PlaybackEngine> m_player;
    // Counts the loads; reports of the player about an earlier load are stale.
    quint64 m_loadTicket = 0;
    // Where in its file the item last loaded starts playing.
    double m_itemStart = 0;
    // The item last loaded has been ready to play.
    bool m_itemWasReady = false;
    // An item that failed while it played, and where: played on from there.
    std::optional<LoadRequest> m_resumeAfterLoss;
    // What the player was told follows the item that plays, and whether it
    // was told for that item (also when nothing follows: a player that went
    // on by itself waits for the word before it lets its stream end).
    std::optional<LoadRequest> m_plannedNext;
    bool m_nextTold = false;
    // While the store catches up with a player that went on by itself: the
    // item it plays already, which is then neither paused nor loaded again.
    std::optional<LoadRequest> m_arrivedItem;
    // Set by the reset that starts playing a track or a chapter: the player
    // is paused at the end of that request unless it loaded something.
    bool m_pauseUnlessLoading = false;
    // The loads made now are the book going on by itself at an item's end.
    bool m_goingOn = false;
    // Keeps the published position current while a loaded file plays.
    std::unique_ptr<QTimer> m_timeObserver;
    QList<QMetaObject::Connection> m_observers;
    std::shared_ptr<PlaybackAsset> m_cachedAsset;
    bool m_editHooksInstalled = false;
    // The store's newest seek: only its completion goes on.
    quint64 m_seekTicket = 0;
    // A start a seek under way is to make; a newer seek takes it over, so
    // playback starts where the newest seek lands.
    StartWhenSought m_startWhenSought = StartWhenSought::none;
};
