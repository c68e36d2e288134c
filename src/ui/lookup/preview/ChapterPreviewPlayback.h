#pragma once
// Plays a looked-up chapter against the open book's own audio, so that the
// user hears where a catalogue's chapter would fall before applying it.
//
// How a looked-up chapter is found in the book depends on how the catalogue's
// chapters fit the book's chapters (the chapter match): where the counts
// agree, the book's chapter of the same position plays; where the book is one
// file, the player seeks to the looked-up start and the highlighted chapter
// follows playback; where the book is several files whose chapters do not line
// up, the looked-up span is laid over the book's chapters and played across
// file boundaries until its end.
//
// The lookup's view model owns one and forwards its preview operations to it;
// the object reads the looked-up chapters, the chapter match and the book's
// chapters through the functions it is given, so it holds no reference to the
// view model. Lives on the main thread.

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupRecords.h"
#include "model/Bookmark.h"
#include "ui/lookup/preview/ChapterPreviewPlayer.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class BookmarksStore;
class PlayerStore;
class QTimer;

class ChapterPreviewPlayback : public QObject {
    Q_OBJECT
public:
    // A preview laid over several of the book's files.
    struct RemapPlaybackState {
        // Position in the book's chapter list of the chapter whose file plays.
        std::int64_t bookmarkIndex = 0;
        // Book time (ms) at which that chapter begins.
        std::int64_t bookmarkStartMs = 0;
        // The shifted start (ms) of every looked-up chapter.
        QList<std::int64_t> chapterStartsMs;
        // Book time (ms) at which the previewed looked-up chapter ends.
        std::int64_t chapterEndMs = 0;
        // When the player was last given a file for this preview (ms of the clock).
        std::int64_t lastLoadTime = 0;

        bool operator==(const RemapPlaybackState&) const = default;
    };

    // What the preview reads, asked afresh at every operation.
    struct Inputs {
        std::function<QList<LookupTrack>()> tracks;
        std::function<ChapterMatchResult()> chapterMatch;
        std::function<QList<Bookmark>()> bookmarks;
    };

    // How often the tracking timer fires.
    static constexpr int trackingIntervalMs = 200;
    // In single-file tracking a chapter counts as reached this long before its start.
    static constexpr std::int64_t chapterLeadMs = 200;
    // A stopped player does not end a preview within this long of being given a file.
    static constexpr std::int64_t loadGraceMs = 1000;
    // A chapter that would start within this long of its file's end starts in the next file.
    static constexpr double nextFileThresholdSeconds = 1.0;

    // `player` may be none: then nothing plays and no timer starts, but the
    // playing chapter is still published.
    ChapterPreviewPlayback(Inputs inputs, std::shared_ptr<ChapterPreviewPlayer> player, QObject* parent = nullptr);
    // The usual wiring: the book's chapters from `bookmarksStore` (may be
    // none: a book without chapters) and `playerStore` as the player (may be none).
    ChapterPreviewPlayback(BookmarksStore* bookmarksStore, PlayerStore* playerStore,
                           std::function<QList<LookupTrack>()> tracks,
                           std::function<ChapterMatchResult()> chapterMatch, QObject* parent = nullptr);
    // Pauses the player when a preview still plays.
    ~ChapterPreviewPlayback() override;

    // The position in the looked-up chapters of the one being previewed.
    std::optional<int> playingChapterIndex() const { return m_playingChapterIndex; }
    const std::optional<RemapPlaybackState>& remapState() const { return m_remapState; }
    // The running tracking timer, none when no preview is followed.
    QTimer* chapterTrackingTimer() const { return m_chapterTrackingTimer; }

    // Whether the looked-up chapters carry enough timing to be laid over the book.
    bool tracksHaveTiming() const;
    // Whether the current chapter match allows a preview.
    bool canPreviewChapters() const;
    static bool tracksHaveTiming(const QList<LookupTrack>& tracks);
    static bool canPreviewChapters(const ChapterMatchResult& match, const QList<LookupTrack>& tracks);

    // A click on a looked-up chapter: stops it when it is the one playing,
    // else plays it.
    void toggleChapterPreview(int index);
    // Space: stops the chapter that plays; nothing when none does.
    void togglePreviewPlayback();
    // Up (-1) and Down (+1): the chapter before or after the playing one,
    // held to the list's ends; with none playing, Down starts the first and
    // Up the last.
    void stepChapterPreview(int delta);
    // Ends any preview: timer off, state forgotten, the player paused.
    void stopChapterPreview();

    // Runs the tracking timer's work once, as a firing would (nothing when no
    // timer runs).
    void fireTrackingTick();
    // The clock of load times, in milliseconds (default: a monotonic clock).
    void setClock(std::function<std::int64_t()> nowMs);

    // A looked-up chapter's start (ms): its own start, else the sum of the
    // lengths before it; less `shiftMs`, never below 0.
    static std::int64_t previewChapterStartMs(const QList<LookupTrack>& tracks, qsizetype index, std::int64_t shiftMs);
    static double previewChapterStartSeconds(const QList<LookupTrack>& tracks, qsizetype index, std::int64_t shiftMs);
    // A looked-up chapter's end (ms): the next chapter's start, for the last
    // one the sum of all lengths; less `shiftMs`, never below its start.
    static std::int64_t previewChapterEndMs(const QList<LookupTrack>& tracks, qsizetype index, std::int64_t shiftMs);
    // A book chapter's length in whole milliseconds (0 for a length that is
    // no finite positive number).
    static std::int64_t chapterLengthMs(const Bookmark& bookmark);

signals:
    void playingChapterIndexChanged(std::optional<int> index);

private:
    void playChapterPreview(int index);
    void playRemappedChapter(int index, std::int64_t shiftMs);
    void startChapterTracking(std::int64_t shiftMs);
    void startRemapTracking();
    void chapterTrackingTick();
    void remapTrackingTick();
    void startTimer(void (ChapterPreviewPlayback::*tick)());
    void invalidateTimer();
    void setPlayingChapterIndex(std::optional<int> index);
    void loadAndPlay(const QUrl& file, std::optional<double> start, std::optional<double> end);
    void pausePlayer();
    bool withinLoadGrace() const;
    double playerPositionSeconds() const;

    Inputs m_inputs;
    std::shared_ptr<ChapterPreviewPlayer> m_player;
    std::function<std::int64_t()> m_now;
    std::optional<int> m_playingChapterIndex;
    std::optional<RemapPlaybackState> m_remapState;
    QPointer<QTimer> m_chapterTrackingTimer;
    void (ChapterPreviewPlayback::*m_tick)() = nullptr;
    QList<double> m_trackingStartsSeconds;
    // When this preview last gave the player a file (any kind of preview).
    std::optional<std::int64_t> m_lastLoadMs;
};
