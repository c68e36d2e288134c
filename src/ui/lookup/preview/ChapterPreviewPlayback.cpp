/*
 * Plays looked-up chapters against the book's own audio and keeps track of which one is heard.
 * playChapterPreview picks a way by the kind of match: a bookmark is played directly, or a file is
 * loaded at a computed time and a timer follows it. One kind of tick moves the playing index along
 * within a single file, the other carries one chapter across several files. Both read times set up
 * before the timer starts, and a new preview or a stop clears that timer first. Times are whole
 * milliseconds of book time until they go to the player as seconds within a file.
 */
#include "ui/lookup/preview/ChapterPreviewPlayback.h"

#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"
#include "platform/SaturatingMath.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Ms = std::int64_t;
constexpr Ms msMax = std::numeric_limits<Ms>::max();
constexpr Ms msMin = std::numeric_limits<Ms>::min();

// Seconds as whole milliseconds, cut toward zero; a value that is no finite
// number counts as 0 and the 64-bit range is kept.
Ms secondsToMs(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms))
        return 0;
    // The limit lies just below the 64-bit maximum of about 9.223e18, because converting a double
    // beyond the range is undefined. Ordinary values are cut: 1.2345 s gives 1234.
    if (ms >= 9.2e18)
        return msMax;
    if (ms <= -9.2e18)
        return msMin;
    return static_cast<Ms>(std::trunc(ms));
}

// The looked-up chapter's start before any shift.
Ms rawStartMs(const QList<LookupTrack>& tracks, qsizetype index)
{
    if (tracks[index].startOffsetMs)
        return *tracks[index].startOffsetMs;
    // Adds up the lengths of the tracks before this one, a missing length counting as 0: after
    // 60000 and 30000 the third starts at 90000. Starts that earlier tracks carry play no part.
    Ms sum = 0;
    for (qsizetype i = 0; i < index; ++i)
        if (tracks[i].durationMs)
            sum = saturatingAdd(sum, *tracks[i].durationMs);
    return sum;
}

Ms totalTracksMs(const QList<LookupTrack>& tracks)
{
    Ms sum = 0;
    for (const LookupTrack& t : tracks)
        if (t.durationMs)
            sum = saturatingAdd(sum, *t.durationMs);
    return sum;
}

// Counts from the first call and does not follow changes of the system time, so only differences
// between two readings mean anything.
std::int64_t monotonicNowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

} // namespace

ChapterPreviewPlayback::ChapterPreviewPlayback(Inputs inputs, std::shared_ptr<ChapterPreviewPlayer> player,
                                               QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_player(std::move(player)), m_now(monotonicNowMs)
{
    // Calling an empty std::function throws, so missing inputs get harmless defaults and the code
    // below can call them unchecked. The player has no such default and is tested before use.
    if (!m_inputs.tracks)
        m_inputs.tracks = [] { return QList<LookupTrack>(); };
    if (!m_inputs.chapterMatch)
        m_inputs.chapterMatch = [] { return ChapterMatchResult::noTracks(); };
    if (!m_inputs.bookmarks)
        m_inputs.bookmarks = [] { return QList<Bookmark>(); };
}

// The bookmark store is held weakly: once it is destroyed the preview sees a book without
// bookmarks.
ChapterPreviewPlayback::ChapterPreviewPlayback(BookmarksStore* bookmarksStore, PlayerStore* playerStore,
                                               std::function<QList<LookupTrack>()> tracks,
                                               std::function<ChapterMatchResult()> chapterMatch, QObject* parent)
    : ChapterPreviewPlayback(
          Inputs{std::move(tracks), std::move(chapterMatch),
                 [store = QPointer<BookmarksStore>(bookmarksStore)] {
                     return store ? store->bookmarks() : QList<Bookmark>();
                 }},
          playerStore ? std::make_shared<PlayerStorePreviewPlayer>(playerStore) : nullptr, parent)
{
}

ChapterPreviewPlayback::~ChapterPreviewPlayback()
{
    if (m_chapterTrackingTimer)
        m_chapterTrackingTimer->stop();
    // No preview audio outlives the sheet that started it.
    if (m_playingChapterIndex)
        pausePlayer();
}

void ChapterPreviewPlayback::setClock(std::function<std::int64_t()> nowMs)
{
    // An empty function brings back the monotonic clock.
    m_now = nowMs ? std::move(nowMs) : monotonicNowMs;
}

// ---- what may be previewed ----

bool ChapterPreviewPlayback::tracksHaveTiming(const QList<LookupTrack>& tracks)
{
    return tracksHaveTimings(tracks);
}

bool ChapterPreviewPlayback::canPreviewChapters(const ChapterMatchResult& match, const QList<LookupTrack>& tracks)
{
    switch (match.kind) {
    case ChapterMatchResult::Kind::exactMatch:
    case ChapterMatchResult::Kind::weakMatch:
    case ChapterMatchResult::Kind::canSplitFile:
    case ChapterMatchResult::Kind::canRemap:
    case ChapterMatchResult::Kind::durationMismatch:
        return true;
    case ChapterMatchResult::Kind::countMismatch:
        // With differing counts the chapters can be found in the audio only by time, so the tracks
        // must have timings.
        return tracksHaveTiming(tracks);
    case ChapterMatchResult::Kind::noTracks:
        return false;
    }
    return false;
}

bool ChapterPreviewPlayback::tracksHaveTiming() const
{
    return tracksHaveTiming(m_inputs.tracks());
}

bool ChapterPreviewPlayback::canPreviewChapters() const
{
    return canPreviewChapters(m_inputs.chapterMatch(), m_inputs.tracks());
}

// ---- times ----

std::int64_t ChapterPreviewPlayback::previewChapterStartMs(const QList<LookupTrack>& tracks, qsizetype index,
                                                           std::int64_t shiftMs)
{
    if (index < 0 || index >= tracks.size())
        return 0;
    // A positive shift moves chapters earlier: with a shift of 2000, a raw start of 5000 becomes
    // 3000 and one of 1000 becomes 0.
    return std::max<Ms>(saturatingSub(rawStartMs(tracks, index), shiftMs), 0);
}

double ChapterPreviewPlayback::previewChapterStartSeconds(const QList<LookupTrack>& tracks, qsizetype index,
                                                          std::int64_t shiftMs)
{
    return static_cast<double>(previewChapterStartMs(tracks, index, shiftMs)) / 1000.0;
}

std::int64_t ChapterPreviewPlayback::previewChapterEndMs(const QList<LookupTrack>& tracks, qsizetype index,
                                                         std::int64_t shiftMs)
{
    if (index < 0 || index >= tracks.size())
        return 0;
    // A chapter ends where the next begins, the last one at the sum of the lengths. Lengths of
    // 60000 and 30000 with a shift of 2000 give 0 to 58000 and 58000 to 88000. The end is held at
    // or after the start, so a length is never negative.
    const Ms rawEnd = index + 1 < tracks.size() ? rawStartMs(tracks, index + 1) : totalTracksMs(tracks);
    return std::max<Ms>(saturatingSub(rawEnd, shiftMs), previewChapterStartMs(tracks, index, shiftMs));
}

std::int64_t ChapterPreviewPlayback::chapterLengthMs(const Bookmark& bookmark)
{
    return std::max<Ms>(secondsToMs(bookmark.duration), 0);
}

// ---- operations ----

void ChapterPreviewPlayback::setPlayingChapterIndex(std::optional<int> index)
{
    // Signals real changes only, which lets the tracking tick call this on each firing.
    if (m_playingChapterIndex == index)
        return;
    m_playingChapterIndex = index;
    emit playingChapterIndexChanged(index);
}

void ChapterPreviewPlayback::pausePlayer()
{
    if (m_player)
        m_player->pause();
}

void ChapterPreviewPlayback::loadAndPlay(const QUrl& file, std::optional<double> start, std::optional<double> end)
{
    // Stamped before the player is asked, as the ticks measure their grace time from here. Without
    // an end the player runs on to the end of the file.
    m_lastLoadMs = m_now();
    if (m_player)
        m_player->loadAndPlay(file, start, end);
}

void ChapterPreviewPlayback::invalidateTimer()
{
    if (m_chapterTrackingTimer) {
        m_chapterTrackingTimer->stop();
        // May run inside the timer's own firing.
        m_chapterTrackingTimer->deleteLater();
    }
    // Clearing both members is what makes a firing that is already queued do nothing.
    m_chapterTrackingTimer = nullptr;
    m_tick = nullptr;
}

// The timer goes first, so that no tick can take the pause for a chapter that has finished.
void ChapterPreviewPlayback::stopChapterPreview()
{
    invalidateTimer();
    m_remapState.reset();
    setPlayingChapterIndex(std::nullopt);
    pausePlayer();
}

void ChapterPreviewPlayback::toggleChapterPreview(int index)
{
    if (!canPreviewChapters())
        return;
    if (index < 0 || index >= m_inputs.tracks().size())
        return;
    if (m_playingChapterIndex == index)
        stopChapterPreview();
    else
        playChapterPreview(index);
}

void ChapterPreviewPlayback::togglePreviewPlayback()
{
    // It passes on the index that is already playing, so the toggle can only stop; nothing is
    // started from here.
    if (canPreviewChapters() && m_playingChapterIndex)
        toggleChapterPreview(*m_playingChapterIndex);
}

void ChapterPreviewPlayback::stepChapterPreview(int delta)
{
    const qsizetype count = m_inputs.tracks().size();
    if (!canPreviewChapters() || count == 0)
        return;
    // With nothing playing, the count starts just outside the list: of 10 chapters, a step forward
    // gives -1 + 1 = 0 and a step back 10 - 1 = 9. At either end the clamp plays the same chapter
    // again from its start.
    const qsizetype current = m_playingChapterIndex ? *m_playingChapterIndex : (delta < 1 ? count : -1);
    const qsizetype target = std::clamp<qsizetype>(current + delta, 0, count - 1);
    playChapterPreview(static_cast<int>(target));
}

void ChapterPreviewPlayback::playChapterPreview(int index)
{
    pausePlayer();
    invalidateTimer();
    m_remapState.reset();
    // Set before anything is loaded, because the ticks return at once without a playing index.
    setPlayingChapterIndex(index);

    const ChapterMatchResult match = m_inputs.chapterMatch();
    switch (match.kind) {
    case ChapterMatchResult::Kind::exactMatch:
    case ChapterMatchResult::Kind::weakMatch:
        // The match pairs chapters with bookmarks, so the bookmark is played by its ID and needs
        // no timer here.
        if (index >= 0 && index < match.pairs.size() && m_player)
            m_player->playBookmark(match.pairs[index].bookmarkID);
        break;
    case ChapterMatchResult::Kind::durationMismatch: {
        const QList<Bookmark> bookmarks = m_inputs.bookmarks();
        // Here the bookmark at the same position in the book stands for the chapter.
        if (index >= 0 && index < bookmarks.size() && m_player)
            m_player->playBookmark(bookmarks[index].id);
        break;
    }
    case ChapterMatchResult::Kind::canSplitFile: {
        const QList<Bookmark> bookmarks = m_inputs.bookmarks();
        if (bookmarks.isEmpty() || bookmarks.first().tracks.isEmpty())
            break;
        const QList<LookupTrack> tracks = m_inputs.tracks();
        const Ms start = previewChapterStartMs(tracks, index, 0);
        // The whole book is taken as the one file of its first bookmark, so the chapter's start is
        // also the position in that file. No end is given: playback runs on and tracking moves the
        // index.
        loadAndPlay(bookmarks.first().tracks.first().url(), static_cast<double>(start) / 1000.0, std::nullopt);
        startChapterTracking(0);
        break;
    }
    case ChapterMatchResult::Kind::canRemap:
        playRemappedChapter(index, match.shiftMs);
        break;
    case ChapterMatchResult::Kind::countMismatch:
        playRemappedChapter(index, 0);
        break;
    case ChapterMatchResult::Kind::noTracks:
        break;
    }
}

// Finds the file that holds the chapter's start by laying the bookmarks end to end, then plays
// from there. With a single file book time is file time; with several, the remap state records
// which file plays and where it begins in the book.
void ChapterPreviewPlayback::playRemappedChapter(int index, std::int64_t shiftMs)
{
    const QList<LookupTrack> tracks = m_inputs.tracks();
    const QList<Bookmark> bookmarks = m_inputs.bookmarks();
    if (index < 0 || index >= tracks.size() || bookmarks.isEmpty())
        return;

    Ms total = 0;
    for (const Bookmark& b : bookmarks)
        total = saturatingAdd(total, chapterLengthMs(b));
    const Ms s = previewChapterStartMs(tracks, index, shiftMs);
    // The shifted chapter begins after the book has ended, so there is nothing to play and the
    // index set by the caller is taken back.
    if (s >= total) {
        setPlayingChapterIndex(std::nullopt);
        return;
    }
    Ms e = previewChapterEndMs(tracks, index, shiftMs);
    // Without lengths (only starts) the last chapter's end falls on its
    // start; such a chapter runs to the end of the book rather than to nothing.
    if (e <= s)
        e = total;

    QSet<QUrl> files;
    QUrl onlyFile;
    for (const Bookmark& b : bookmarks)
        if (!b.tracks.isEmpty()) {
            files.insert(b.tracks.first().url());
            onlyFile = b.tracks.first().url();
        }
    // Several bookmarks may point into one file, so distinct files are counted, not bookmarks.
    if (files.size() == 1) {
        loadAndPlay(onlyFile, static_cast<double>(s) / 1000.0, std::nullopt);
        startChapterTracking(shiftMs);
        return;
    }

    QList<Ms> chapterStartsMs;
    chapterStartsMs.reserve(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i)
        chapterStartsMs.append(previewChapterStartMs(tracks, i, shiftMs));

    Ms b0 = 0;
    qsizetype target = -1;
    Ms targetStart = 0;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const Ms b1 = saturatingAdd(b0, chapterLengthMs(bookmarks[i]));
        // Takes the first bookmark that ends after the chapter's start. With lengths of 100000 and
        // 200000 and a start of 150000, the first ends at 100000 and is passed, the second ends at
        // 300000 and is taken: targetStart is 100000 and playback begins 50 s into it. A start
        // exactly on a border belongs to the later bookmark.
        if (s < b1 && !bookmarks[i].tracks.isEmpty()) {
            target = i;
            targetStart = b0;
            break;
        }
        b0 = b1;
    }

    if (target < 0) {
        if (bookmarks.last().tracks.isEmpty())
            return;
        m_remapState.reset();
        loadAndPlay(bookmarks.last().tracks.first().url(), 0.0, std::nullopt);
        startRemapTracking();
        return;
    }

    const Bookmark& chapter = bookmarks[target];
    const Ms lengthMs = chapterLengthMs(chapter);
    const Ms b1 = saturatingAdd(targetStart, lengthMs);
    const double start = static_cast<double>(s - targetStart) / 1000.0;
    // No end is passed when the chapter reaches past this file; it then plays out and the tick
    // goes on to the next. In the example above, an end at 320000 lies 220000 after targetStart,
    // more than the 200000 of the file.
    const std::optional<double> end = saturatingSub(e, targetStart) > lengthMs
                                          ? std::nullopt
                                          : std::optional<double>(static_cast<double>(e - targetStart) / 1000.0);

    // Less than a second left in this file: start at the next file's
    // beginning, unless the looked-up chapter is over before that file begins.
    const double chapterSeconds = static_cast<double>(lengthMs) / 1000.0;
    if (target + 1 < bookmarks.size() && chapterSeconds - start < nextFileThresholdSeconds &&
        !bookmarks[target + 1].tracks.isEmpty() && e > b1) {
        const Bookmark& next = bookmarks[target + 1];
        // What is left of the chapter counts from the next file's beginning: an end at 320000 with
        // a border at 300000 leaves 20 s, or no end if that file is shorter still.
        const Ms remaining = saturatingSub(e, b1);
        const std::optional<double> nextEnd = remaining > chapterLengthMs(next)
                                                  ? std::nullopt
                                                  : std::optional<double>(static_cast<double>(remaining) / 1000.0);
        m_remapState = RemapPlaybackState{target + 1, b1, chapterStartsMs, e, m_now()};
        loadAndPlay(next.tracks.first().url(), 0.0, nextEnd);
        startRemapTracking();
        return;
    }

    // The state must be in place before the load and the timer, since the tick reads the file's
    // place in the book and the load time from it.
    m_remapState = RemapPlaybackState{target, targetStart, chapterStartsMs, e, m_now()};
    loadAndPlay(chapter.tracks.first().url(), start, end);
    startRemapTracking();
}

// ---- tracking ----

void ChapterPreviewPlayback::startTimer(void (ChapterPreviewPlayback::*tick)())
{
    // At most one tracking timer exists, whichever tick it runs. Without a player none is started.
    invalidateTimer();
    if (!m_player)
        return;
    auto* timer = new QTimer(this);
    timer->setInterval(trackingIntervalMs);
    const QPointer<ChapterPreviewPlayback> self(this);
    const QPointer<QTimer> weakTimer(timer);
    connect(timer, &QTimer::timeout, this, [self, weakTimer] {
        if (!self) {
            if (weakTimer)
                weakTimer->stop();
            return;
        }
        // A firing queued before the timer was replaced does nothing.
        if (self->m_chapterTrackingTimer != weakTimer || !self->m_tick)
            return;
        (self.data()->*(self->m_tick))();
    });
    m_chapterTrackingTimer = timer;
    m_tick = tick;
    timer->start();
}

// Runs the current tick at once, without waiting for the interval; does nothing while no tracking
// is on.
void ChapterPreviewPlayback::fireTrackingTick()
{
    if (m_chapterTrackingTimer && m_tick)
        (this->*m_tick)();
}

void ChapterPreviewPlayback::startChapterTracking(std::int64_t shiftMs)
{
    invalidateTimer();
    if (!m_player)
        return;
    const QList<LookupTrack> tracks = m_inputs.tracks();
    // The starts are worked out once, with the shift applied, so a change to the tracks during
    // playback does not move the borders.
    m_trackingStartsSeconds.clear();
    for (qsizetype i = 0; i < tracks.size(); ++i)
        m_trackingStartsSeconds.append(previewChapterStartSeconds(tracks, i, shiftMs));
    startTimer(&ChapterPreviewPlayback::chapterTrackingTick);
}

void ChapterPreviewPlayback::startRemapTracking()
{
    startTimer(&ChapterPreviewPlayback::remapTrackingTick);
}

bool ChapterPreviewPlayback::withinLoadGrace() const
{
    return m_lastLoadMs && m_now() - *m_lastLoadMs < loadGraceMs;
}

double ChapterPreviewPlayback::playerPositionSeconds() const
{
    // A player that is not ready, or gives no finite time, counts as being at 0.
    if (!m_player || !m_player->isReadyToPlay())
        return 0;
    const double t = m_player->currentTime();
    return std::isfinite(t) ? t : 0;
}

void ChapterPreviewPlayback::chapterTrackingTick()
{
    if (!m_playingChapterIndex || !m_player)
        return;
    if (!m_player->isPlaying()) {
        // Right after a load the player reports "playing" only once the
        // item is ready; until then a stopped player is not a finished one,
        // however long a busy machine takes to open the file.
        if (m_player->isLoading() || withinLoadGrace())
            return;
        setPlayingChapterIndex(std::nullopt);
        invalidateTimer();
        return;
    }
    const double t = playerPositionSeconds();
    const QList<double>& starts = m_trackingStartsSeconds;
    // A chapter counts as begun a little before its start. Ahead of the first one, even with that
    // lead, the index stays as it is.
    const double lead = static_cast<double>(chapterLeadMs) / 1000.0;
    if (starts.isEmpty() || starts.first() - lead > t)
        return;
    qsizetype found = starts.size() - 1;
    // Looks for the first start beyond the position plus the lead and takes the chapter before it:
    // with starts of 0, 60 and 120 s and a sum of 90 s, i = 2 passes and found is 1. If none lies
    // beyond, the last chapter is playing.
    for (qsizetype i = 1; i < starts.size(); ++i)
        if (starts[i] - lead > t) {
            found = i - 1;
            break;
        }
    setPlayingChapterIndex(static_cast<int>(found));
}

void ChapterPreviewPlayback::remapTrackingTick()
{
    if (!m_playingChapterIndex || !m_player)
        return;
    // Invalidating the timer here is possible from within its own firing, as it is deleted later.
    const auto endPreview = [this] {
        m_remapState.reset();
        setPlayingChapterIndex(std::nullopt);
        invalidateTimer();
    };

    if (!m_player->isPlaying()) {
        // A file still being opened has not played to its end: the preview
        // would otherwise go on to the next file without this one heard.
        if (m_player->isLoading() ||
            (m_remapState ? m_now() - m_remapState->lastLoadTime < loadGraceMs : withinLoadGrace()))
            return;
        if (m_remapState) {
            const QList<Bookmark> bookmarks = m_inputs.bookmarks();
            const Ms index = m_remapState->bookmarkIndex;
            // The book's chapters may have changed while the preview ran.
            if (index < 0 || index >= bookmarks.size()) {
                endPreview();
                return;
            }
            // Book time at which the stopped file ends. If the chapter goes on past it, the next
            // file takes over: a file from 100000 with a length of 200000 ends at 300000, and for
            // a chapter ending at 320000 the next file plays from 0 to 20 s.
            const Ms chapterEnd = saturatingAdd(m_remapState->bookmarkStartMs, chapterLengthMs(bookmarks[index]));
            if (chapterEnd < m_remapState->chapterEndMs && index + 1 < bookmarks.size() &&
                !bookmarks[index + 1].tracks.isEmpty()) {
                const Bookmark& next = bookmarks[index + 1];
                m_remapState->bookmarkIndex = index + 1;
                m_remapState->bookmarkStartMs = chapterEnd;
                // Renewed with each file, so that its loading time is not taken for the end of
                // playback and the file skipped.
                m_remapState->lastLoadTime = m_now();
                const Ms remaining = m_remapState->chapterEndMs - chapterEnd;
                const std::optional<double> end = remaining > chapterLengthMs(next)
                                                      ? std::nullopt
                                                      : std::optional<double>(static_cast<double>(remaining) / 1000.0);
                loadAndPlay(next.tracks.first().url(), 0.0, end);
                return;
            }
        }
        // Reached when the chapter ends within the file that stopped, when no playable file
        // follows, or when no remap state is set.
        endPreview();
        return;
    }

    if (m_remapState) {
        // The player counts from the beginning of its file, so the file's start in the book is
        // added before comparing with the chapter's end: 20 s into a file from 300000 is 320000.
        const Ms position = saturatingAdd(m_remapState->bookmarkStartMs, secondsToMs(playerPositionSeconds()));
        if (position >= m_remapState->chapterEndMs) {
            m_player->stop();
            endPreview();
        }
    }
}
