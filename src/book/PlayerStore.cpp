#include "book/PlayerStore.h"

#include "book/BookEditHooks.h"
#include "book/BookmarksStore.h"
#include "model/CrossFileSegmentStore.h"
#include "model/AppSettingsService.h"
#include "media/Mp3GaplessInfo.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/DecodedAudio.h"
#include "platform/JsonCoding.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace player_detail {

constexpr const char* playbackRateKey = "PlaybackRate";

// Runs `work` as a main-thread task, only while `store` still exists.
void onMainThread(const QPointer<PlayerStore>& store, std::function<void()> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, work = std::move(work)] {
            if (store)
                work();
        },
        Qt::QueuedConnection);
}

std::optional<QDateTime> modificationDate(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    if (!url.isLocalFile() || !info.exists())
        return std::nullopt;
    const QDateTime date = info.lastModified().toUTC();
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Whether every track of the chapter plays the same file as its first.
bool allTracksShareFirstURL(const Bookmark& bookmark)
{
    if (bookmark.tracks.isEmpty())
        return false;
    const QUrl& first = bookmark.tracks.first().url();
    return std::all_of(bookmark.tracks.begin(), bookmark.tracks.end(),
                       [&](const Track& t) { return t.url() == first; });
}

// The chapter's start plus the lengths of the tracks before `index`.
double startInSharedFile(const Bookmark& bookmark, qsizetype index)
{
    double s = bookmark.startOffset;
    for (qsizetype i = 0; i < index; ++i)
        s += bookmark.tracks[i].duration();
    return s;
}

// Whether `bookmark` plays one file from its start, alone: its only track,
// from the file's start, and no other chapter of `book` plays that file.
bool wholeFileOfItsOwn(const QList<Bookmark>& book, const Bookmark& bookmark)
{
    if (bookmark.tracks.size() != 1 || bookmark.startOffset != 0)
        return false;
    const QUrl& url = bookmark.tracks.first().url();
    return std::none_of(book.begin(), book.end(), [&](const Bookmark& other) {
        return other.id != bookmark.id &&
               std::any_of(other.tracks.begin(), other.tracks.end(), [&](const Track& t) { return t.url() == url; });
    });
}

// The exact length of a sound track's audio in its media timescale, where
// the file gives it: the durations of its samples (stts) added up, less
// where its one edit (elst) starts in the media (the encoder's priming).
// The edit's own length counts in the movie's timescale, a millisecond in
// ffmpeg's files, so it is not exact; the last sample's duration (a short
// last frame) is. Nothing without a time-to-sample table or with another
// number of edits.
std::optional<qint64> mp4AudioSamples(const Mp4Box& trak)
{
    const Mp4Box* stts = trak.path({"mdia", "minf", "stbl", "stts"});
    const Mp4Box* elst = trak.path({"edts", "elst"});
    if (!stts || stts->container || stts->payload.size() < 8 || !elst || elst->container || elst->payload.size() < 8)
        return std::nullopt;
    const QByteArray& t = stts->payload;
    const quint32 runs = MP4BoxIO::readUInt32(t, 4);
    if (8 + 8 * qint64(runs) > t.size())
        return std::nullopt;
    qint64 length = 0;
    for (quint32 r = 0; r < runs; ++r)
        length += qint64(MP4BoxIO::readUInt32(t, 8 + 8 * qint64(r))) * MP4BoxIO::readUInt32(t, 12 + 8 * qint64(r));
    const QByteArray& e = elst->payload;
    const bool wide = quint8(e.at(0)) == 1;
    if (MP4BoxIO::readUInt32(e, 4) != 1 || e.size() < (wide ? 28 : 20))
        return std::nullopt;
    const qint64 mediaTime = wide ? qint64(MP4BoxIO::readUInt64(e, 16)) : qint32(MP4BoxIO::readUInt32(e, 12));
    if (mediaTime < 0 || mediaTime >= length)
        return std::nullopt;
    return length - mediaTime;
}

double exactMp4Length(const QString& path, double length)
{
    // The edit list gives the audio's length only to the movie's timescale
    // (a millisecond in ffmpeg's files); the sample table counts every sample.
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        for (const Mp4Box& trak : file.moov().children) {
            if (trak.type != "trak" || Mp4TrackSamples::handlerType(trak) != "soun")
                continue;
            const quint32 timescale = Mp4TrackSamples::mediaTimescale(trak);
            const std::optional<qint64> samples = mp4AudioSamples(trak);
            if (!samples || timescale == 0)
                return length;
            const double exact = double(*samples) / timescale;
            // The same length to the edit list's rounding, or another story.
            return std::abs(exact - length) <= 0.002 ? exact : length;
        }
    } catch (const std::exception&) {
    }
    return length;
}

} // namespace player_detail

PlayerStore::PlayerStore(BookmarksStore* bookmarksStore, QSettings* settings,
                         std::shared_ptr<PlaybackEngineFactory> engines, QObject* parent)
    : QObject(parent), m_bookmarksStore(bookmarksStore),
      m_engines(engines ? std::move(engines) : makeDefaultPlaybackEngineFactory())
{
    QSettings& store = settings ? *settings : AppSettingsService::shared().defaults();
    bool ok = false;
    const double stored = store.value(player_detail::playbackRateKey).toDouble(&ok);
    if (ok && stored > 0)
        setPlaybackRate(static_cast<float>(stored));
}

PlayerStore::~PlayerStore()
{
    // Removes its own actions only: a player installed since keeps its own.
    if (m_editHooksInstalled && BookEditHooks::shared().playerOwner == this) {
        BookEditHooks& hooks = BookEditHooks::shared();
        hooks.playingBookmarkID = nullptr;
        hooks.currentTrackID = nullptr;
        hooks.stopPlayback = nullptr;
        hooks.playerOwner = nullptr;
    }
    for (const auto& c : m_observers)
        disconnect(c);
    m_timeObserver.reset();
    m_player.reset();
}

void PlayerStore::installEditHooks()
{
    const QPointer<PlayerStore> self(this);
    BookEditHooks& hooks = BookEditHooks::shared();
    hooks.playingBookmarkID = [self]() -> std::optional<QUuid> {
        return self ? self->playingState().playingBookmarkID() : std::nullopt;
    };
    hooks.currentTrackID = [self]() -> std::optional<QUuid> {
        return self ? self->currentTrackID() : std::nullopt;
    };
    hooks.stopPlayback = [self] {
        if (self)
            self->stop();
    };
    hooks.playerOwner = this;
    m_editHooksInstalled = true;
}

// ---- published values ----

void PlayerStore::setPlayingState(const PlayingState& state)
{
    if (m_playingState == state)
        return;
    m_playingState = state;
    emit playingStateChanged();
}

void PlayerStore::setIsPlaying(bool playing)
{
    PlayingState state = m_playingState;
    state.isPlaying = playing;
    setPlayingState(state);
}

void PlayerStore::setProgress(double value)
{
    m_progress = value;
    emit progressChanged();
}

void PlayerStore::setCurrentTime(double value)
{
    m_currentTime = value;
    emit currentTimeChanged();
}

void PlayerStore::setDuration(double value)
{
    m_duration = value;
    emit durationChanged();
}

void PlayerStore::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    emit isLoadingChanged();
}

void PlayerStore::setPlaybackRate(float rate)
{
    m_playbackRate = rate;
    emit playbackRateChanged();
    if (m_player)
        m_player->setRate(m_playingState.isPlaying ? m_playbackRate : 0);
}

std::optional<QUuid> PlayerStore::currentTrackID() const
{
    if (m_playingState.playingBookmarkID() && m_currentQueueIndex >= 0 && m_currentQueueIndex < m_playQueue.size())
        return m_playQueue[m_currentQueueIndex].trackID;
    return m_playingState.playingTrackID();
}

// ---- transport ----

void PlayerStore::clearPlayState()
{
    setPlayingState({});
    m_resumeAfterLoss.reset();
    m_playQueue.clear();
    m_currentQueueIndex = 0;
    setProgress(0);
    setCurrentTime(0);
    setDuration(0);
    setIsLoading(false);
}

void PlayerStore::resetPlayback()
{
    resetPlayState(false);
}

void PlayerStore::resetPlayState(bool pauseUnlessLoading)
{
    // A seek under way belongs to what played before.
    forgetSeeks();
    // A player that went on by itself with what is about to be played plays
    // on. One that is about to take another item or position fades its sound
    // out as it does; it is paused only when nothing is loaded after all.
    if (m_player && !m_arrivedItem) {
        if (pauseUnlessLoading)
            m_pauseUnlessLoading = true;
        else
            m_player->pause();
    }
    clearPlayState();
}

void PlayerStore::pauseUnlessLoaded()
{
    if (std::exchange(m_pauseUnlessLoading, false) && m_player)
        m_player->pause();
}

void PlayerStore::removeTimeObserver()
{
    if (m_timeObserver && m_player)
        m_timeObserver.reset();
}

void PlayerStore::detachFromPlayer()
{
    forgetSeeks();
    ++m_loadTicket;
    m_plannedNext.reset();
    m_nextTold = false;
    removeTimeObserver();
    for (const auto& c : m_observers)
        disconnect(c);
    m_observers.clear();
}

void PlayerStore::tearDownPlayer()
{
    detachFromPlayer();
    // The sound fades out rather than stopping with a click; the engine
    // goes once it has.
    if (m_player)
        m_player.release()->fadeOutAndDelete();
}

void PlayerStore::stop()
{
    tearDownPlayer();
    clearPlayState();
}

void PlayerStore::stopThen(std::function<void()> then)
{
    const QPointer<PlaybackEngine> engine = m_player.get();
    stop();
    if (!engine) {
        then();
        return;
    }
    // The engine deletes itself once its fade has been heard.
    connect(engine, &QObject::destroyed, this, [then = std::move(then)] { then(); });
}

void PlayerStore::resumePlayback()
{
    if (!m_player)
        return;
    m_player->setRate(m_playbackRate);
    setIsPlaying(true);
}

bool PlayerStore::audioOutputReady()
{
    if (m_engines->hasAudioOutput())
        return true;
    if (m_player || m_playingState.item)
        stop();
    emit audioOutputMissing();
    return false;
}

bool PlayerStore::waitsToPlayOn() const
{
    return m_resumeAfterLoss && m_player && m_player->status() == PlaybackEngine::Status::failed;
}

void PlayerStore::togglePlayPause()
{
    if (m_player) {
        if (m_playingState.isPlaying) {
            pause();
        } else if (waitsToPlayOn()) {
            if (!audioOutputReady())
                return;
            // The item lost while it played, loaded anew where it stopped;
            // it still begins where it began.
            const LoadRequest lost = *std::exchange(m_resumeAfterLoss, std::nullopt);
            const double itemStart = m_itemStart;
            loadAndPlay(lost.url, lost.start, lost.end);
            m_itemStart = itemStart;
        } else if (audioOutputReady()) {
            resumePlayback();
        }
        return;
    }
    const QList<Bookmark>& list = m_bookmarksStore->bookmarks();
    if (list.isEmpty() || list.first().tracks.isEmpty())
        return;
    playTrack(list.first().tracks.first().id());
}

void PlayerStore::pause()
{
    if (!m_player)
        return;
    // Also when a seek under way was to start playing: it no longer does.
    m_startWhenSought = StartWhenSought::none;
    m_player->pause();
    setIsPlaying(false);
}

void PlayerStore::seekPlayer(double seconds, StartWhenSought start, std::function<void()> then)
{
    if (!m_player)
        return;
    m_startWhenSought = std::max(m_startWhenSought, start);
    const quint64 ticket = ++m_seekTicket;
    const QPointer<PlayerStore> self(this);
    m_player->seek(seconds, [self, ticket, then = std::move(then)](bool finished) {
        player_detail::onMainThread(self, [self, ticket, finished, then] { self->finishSeek(ticket, finished, then); });
    });
}

void PlayerStore::finishSeek(quint64 ticket, bool finished, const std::function<void()>& then)
{
    // Overtaken by a newer seek, a reset or another file: the newer one goes on.
    if (ticket != m_seekTicket || !m_player)
        return;
    const StartWhenSought start = std::exchange(m_startWhenSought, StartWhenSought::none);
    // A step within the loaded file plays on when its seek completes, whether
    // or not the player got there. A file just loaded that could not be
    // brought to its start does not play from the wrong place, and what
    // shows says it is not playing.
    if (!finished && start != StartWhenSought::resume) {
        if (start != StartWhenSought::none) {
            m_player->pause();
            setIsPlaying(false);
        }
        return;
    }
    switch (start) {
    case StartWhenSought::none:
        break;
    case StartWhenSought::resume:
        resumePlayback();
        break;
    case StartWhenSought::afterLoad:
        startPlayingAfterLoad();
        break;
    }
    if (then)
        then();
}

void PlayerStore::forgetSeeks()
{
    ++m_seekTicket;
    m_startWhenSought = StartWhenSought::none;
}

void PlayerStore::loadAndPlay(const QUrl& url, std::optional<double> start, std::optional<double> end)
{
    emit fileLoading(url);
    // What plays now gives way to this load, which fades it out.
    m_pauseUnlessLoading = false;
    m_itemStart = start.value_or(0);
    // The player went on with this very item by itself: it plays already.
    if (m_player && m_arrivedItem && *m_arrivedItem == LoadRequest{url, start, end}) {
        m_arrivedItem.reset();
        setIsLoading(false);
        // Unless paused meanwhile: a pause just before the crossing is reported stays.
        setIsPlaying(m_player->rate() > 0);
        refreshPosition();
        planNext();
        return;
    }

    // Quick path: the file is loaded and ready; only the end and the position
    // change. A file changed since it was loaded (replaced by another
    // recording, of another length) is loaded anew.
    const std::optional<QDateTime> modDate = player_detail::modificationDate(url);
    if (m_player && m_player->asset() && m_player->status() == PlaybackEngine::Status::readyToPlay &&
        m_player->asset()->url() == url && m_player->asset()->modificationDate() == modDate) {
        setIsLoading(false);
        m_player->setForwardEndTime(end);
        seekPlayer(start.value_or(0), StartWhenSought::resume);
        planNext();
        return;
    }

    setIsLoading(true);
    m_itemWasReady = false;
    m_resumeAfterLoss.reset();
    std::shared_ptr<PlaybackAsset> asset;
    if (m_cachedAsset && m_cachedAsset->url() == url && m_cachedAsset->modificationDate() == modDate) {
        asset = m_cachedAsset;
    } else {
        asset = makeAsset(url, modDate);
        m_cachedAsset = asset;
    }
    if (m_player && m_player->replaceItem(asset, end)) {
        // The same player, and its sound output, take the new file: the
        // earlier item's seeks, reports and position refresh go with it.
        detachFromPlayer();
    } else {
        tearDownPlayer();
        m_player = m_engines->makeEngine(asset, end);
    }
    PlaybackEngine* item = m_player.get();
    const quint64 ticket = m_loadTicket;
    const bool wentOnByItself = m_goingOn;
    // A report about an earlier load of the player is stale.
    m_observers.append(connect(
        item, &PlaybackEngine::statusChanged, this,
        [this, ticket, start, wentOnByItself](PlaybackEngine::Status status) {
            if (ticket == m_loadTicket && m_player)
                handleItemStatus(m_player.get(), status, start, wentOnByItself);
        },
        Qt::QueuedConnection));
    m_observers.append(connect(
        item, &PlaybackEngine::playedToEnd, this,
        [this, ticket] {
            if (ticket == m_loadTicket && m_player)
                handleItemEnd();
        },
        Qt::QueuedConnection));
    m_observers.append(connect(
        item, &PlaybackEngine::advancedToNextItem, this,
        [this, ticket] {
            if (ticket == m_loadTicket && m_player)
                handleAdvance();
        },
        Qt::QueuedConnection));
    planNext();
}

void PlayerStore::startPlayingAfterLoad()
{
    if (m_player)
        m_player->setRate(m_playbackRate);
    setIsPlaying(true);
    removeTimeObserver();
    if (m_player) {
        m_timeObserver = std::make_unique<QTimer>();
        m_timeObserver->setInterval(positionRefreshIntervalMs);
        connect(m_timeObserver.get(), &QTimer::timeout, this, &PlayerStore::refreshPosition);
        m_timeObserver->start();
    }
}

void PlayerStore::handleItemStatus(PlaybackEngine* item, PlaybackEngine::Status status, std::optional<double> start,
                                   bool wentOnByItself)
{
    switch (status) {
    case PlaybackEngine::Status::readyToPlay:
        m_itemWasReady = true;
        setIsLoading(false);
        setDuration(item->itemDuration());
        if (!start || *start <= 0) {
            startPlayingAfterLoad();
        } else if (m_player) {
            seekPlayer(*start, StartWhenSought::afterLoad);
        }
        break;
    case PlaybackEngine::Status::failed:
        setIsLoading(false);
        setIsPlaying(false);
        // A file of the book that went away or became unreadable while the
        // one before it played: the listener is told, and the book goes on
        // with the file after it, as if this one had ended.
        if (wentOnByItself && item->asset()) {
            emit fileSkipped(item->asset()->url(), followingLoad().has_value());
            handleItemEnd();
        } else if (m_itemWasReady && item->asset()) {
            // It stopped while it played (the sound output went away): the
            // listener is told, and playing on loads it anew, where it was.
            const double at = item->currentTime();
            m_resumeAfterLoss = LoadRequest{item->asset()->url(), std::isfinite(at) ? at : m_currentTime,
                                            item->forwardEndTime()};
            emit playbackInterrupted();
        }
        break;
    case PlaybackEngine::Status::unknown:
        break;
    }
}

void PlayerStore::refreshPosition()
{
    if (!m_player || !m_player->asset() || m_player->status() != PlaybackEngine::Status::readyToPlay)
        return;
    const double t = m_player->currentTime();
    const double d = m_player->itemDuration();
    if (!(d > 0) || !std::isfinite(t) || !std::isfinite(d))
        return;
    setCurrentTime(t);
    setDuration(d);
    setProgress(t / d);
}

void PlayerStore::skipForward()
{
    // Seeks wait for a ready item; a position that is no number stays put.
    if (!m_player || m_player->status() != PlaybackEngine::Status::readyToPlay)
        return;
    const double p = m_player->currentTime();
    if (!std::isfinite(p))
        return;
    seekPlayer(std::min(p + skipStep, m_duration), StartWhenSought::none, [this] { refreshPosition(); });
}

void PlayerStore::skipBackward()
{
    if (!m_player || m_player->status() != PlaybackEngine::Status::readyToPlay)
        return;
    const double p = m_player->currentTime();
    if (!std::isfinite(p))
        return;
    const double target = p - skipStep;
    seekPlayer(target > 0 ? target : 0, StartWhenSought::none, [this] { refreshPosition(); });
}

// ---- the play queue ----

std::optional<std::pair<double, double>> PlayerStore::parseChapterMeta(const Track& track)
{
    const auto& comment = track.comment();
    if (!comment)
        return std::nullopt;
    const QString marker = QString::fromLatin1(Track::chapterMetaMarker);
    const qsizetype at = comment->indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QString rest = comment->mid(at + marker.size()).trimmed();
    const QString line = rest.section(QLatin1Char('\n'), 0, 0);
    const QByteArray bytes = line.toUtf8();
    const Json json = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    const auto segStart = number("segStart");
    const auto segDuration = number("segDuration");
    if (segStart && segDuration)
        return std::make_pair(*segStart, *segDuration);
    if (const auto chapterStart = number("chapterStart"))
        return std::make_pair(*chapterStart, track.duration());
    return std::nullopt;
}

std::optional<QList<PlayerStore::Segment>> PlayerStore::crossFileSegments(const Track& track) const
{
    std::optional<CrossFileSegmentStore::SourceFiles> sources;
    return crossFileSegments(track, sources);
}

std::optional<QList<PlayerStore::Segment>> PlayerStore::crossFileSegments(
    const Track& track, std::optional<CrossFileSegmentStore::SourceFiles>& sources) const
{
    // The book's files are gathered only for a track that names segments.
    if (!track.comment() || !track.comment()->contains(QLatin1String(CrossFileSegmentStore::marker)))
        return std::nullopt;
    if (!sources)
        sources = m_bookmarksStore->segmentSources();
    const auto decoded = CrossFileSegmentStore::decode(track.comment(), *sources);
    if (!decoded)
        return std::nullopt;
    QList<Segment> out;
    for (const auto& s : *decoded)
        out.append({s.url, s.segStart, s.segDuration});
    return out;
}

const Bookmark* PlayerStore::findBookmark(const QUuid& id) const
{
    for (const Bookmark& b : m_bookmarksStore->bookmarks())
        if (b.id == id)
            return &b;
    return nullptr;
}

void PlayerStore::playTrack(const QUuid& trackID)
{
    if (!audioOutputReady())
        return;
    resetPlayState(true);
    const auto settle = qScopeGuard([this] { pauseUnlessLoaded(); });
    const Bookmark* chapter = nullptr;
    qsizetype index = -1;
    for (const Bookmark& b : m_bookmarksStore->bookmarks()) {
        for (qsizetype i = 0; i < b.tracks.size(); ++i)
            if (b.tracks[i].id() == trackID) {
                chapter = &b;
                index = i;
                break;
            }
        if (chapter)
            break;
    }
    if (!chapter)
        return;
    // Copies: loading may run code that changes the chapter list.
    const Bookmark bookmark = *chapter;
    const Track track = bookmark.tracks[index];
    setPlayingState({PlayingState::PlayingItem::track(trackID), true});

    if (const auto segments = crossFileSegments(track); segments && !segments->isEmpty()) {
        loadAndPlay(segments->first().url, segments->first().start, std::nullopt);
        return;
    }
    double s = 0;
    if (const auto note = parseChapterMeta(track))
        s = note->first;
    else if (player_detail::allTracksShareFirstURL(bookmark))
        s = player_detail::startInSharedFile(bookmark, index);
    loadAndPlay(track.url(), s > 0 ? std::optional<double>(s) : std::nullopt, std::nullopt);
}

void PlayerStore::playBookmark(const QUuid& bookmarkID, const std::optional<QUuid>& startFromTrackID)
{
    if (!audioOutputReady())
        return;
    resetPlayState(true);
    const auto settle = qScopeGuard([this] { pauseUnlessLoaded(); });
    const Bookmark* found = findBookmark(bookmarkID);
    if (!found)
        return;
    const Bookmark bookmark = *found;
    const QList<PlayQueueEntry> queue = queueOf(bookmark);
    if (queue.isEmpty())
        return;
    m_playQueue = queue;
    setPlayingState({PlayingState::PlayingItem::bookmark(bookmarkID), true});
    m_currentQueueIndex = 0;
    if (startFromTrackID) {
        for (int i = 0; i < m_playQueue.size(); ++i)
            if (m_playQueue[i].trackID == *startFromTrackID) {
                m_currentQueueIndex = i;
                break;
            }
    }
    playQueueEntry(m_currentQueueIndex, bookmark);
}

QList<PlayerStore::PlayQueueEntry> PlayerStore::queueOf(const Bookmark& bookmark) const
{
    QList<PlayQueueEntry> queue;
    std::optional<CrossFileSegmentStore::SourceFiles> sources;
    for (const Track& t : bookmark.tracks) {
        if (const auto segments = crossFileSegments(t, sources); segments && !segments->isEmpty()) {
            for (const Segment& s : *segments)
                queue.append({t.id(), s.url, s.start, s.start + s.length});
        } else {
            queue.append({t.id(), t.url(), std::nullopt, std::nullopt});
        }
    }
    return queue;
}

PlayerStore::LoadRequest PlayerStore::stepLoad(const PlayQueueEntry& step, const Bookmark& bookmark) const
{
    if (step.segStart && step.segEnd)
        return {step.url, step.segStart, step.segEnd};
    qsizetype found = -1;
    for (qsizetype i = 0; i < bookmark.tracks.size(); ++i)
        if (bookmark.tracks[i].id() == step.trackID) {
            found = i;
            break;
        }
    if (found < 0)
        return {step.url, std::nullopt, std::nullopt};
    const Track& track = bookmark.tracks[found];
    if (const auto note = parseChapterMeta(track))
        return {step.url, note->first, note->first + note->second};
    if (player_detail::allTracksShareFirstURL(bookmark)) {
        const double s = player_detail::startInSharedFile(bookmark, found);
        // A chapter that is a whole file of its own plays to the file's end,
        // which its stored length may fall short of (a length that the
        // file's header only lets be estimated).
        if (player_detail::wholeFileOfItsOwn(m_bookmarksStore->bookmarks(), bookmark))
            return {step.url, std::nullopt, std::nullopt};
        return {step.url, s, s + track.duration()};
    }
    return {step.url, std::nullopt, std::nullopt};
}

void PlayerStore::playQueueEntry(int index, const Bookmark& bookmark)
{
    if (index < 0 || index >= m_playQueue.size())
        return;
    const LoadRequest load = stepLoad(m_playQueue[index], bookmark);
    loadAndPlay(load.url, load.start, load.end);
}

void PlayerStore::playStepOfCurrentChapter()
{
    if (const auto id = m_playingState.playingBookmarkID()) {
        if (const Bookmark* b = findBookmark(*id)) {
            const Bookmark bookmark = *b;
            playQueueEntry(m_currentQueueIndex, bookmark);
            return;
        }
    }
    loadAndPlay(m_playQueue[m_currentQueueIndex].url, std::nullopt, std::nullopt);
}

void PlayerStore::advanceToNextEntry()
{
    if (m_playQueue.isEmpty() || m_currentQueueIndex >= m_playQueue.size() - 1)
        return;
    ++m_currentQueueIndex;
    playStepOfCurrentChapter();
}

void PlayerStore::returnToPreviousEntry()
{
    if (m_currentQueueIndex < 1 || m_currentQueueIndex > m_playQueue.size())
        return;
    --m_currentQueueIndex;
    playStepOfCurrentChapter();
}

std::optional<qsizetype> PlayerStore::playingBookmarkIndex() const
{
    const auto id = m_playingState.playingBookmarkID();
    if (!id)
        return std::nullopt;
    const QList<Bookmark>& list = m_bookmarksStore->bookmarks();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == *id)
            return i;
    return std::nullopt;
}

void PlayerStore::rewindTo(double seconds)
{
    if (m_player)
        seekPlayer(seconds, StartWhenSought::none, [this] { refreshPosition(); });
}

std::optional<PlayerStore::LoadRequest> PlayerStore::followingLoad() const
{
    // As handleItemEnd goes on: the queue's next step, else the next
    // chapter's first step.
    if (!m_playQueue.isEmpty() && m_currentQueueIndex < m_playQueue.size() - 1) {
        const PlayQueueEntry& step = m_playQueue[m_currentQueueIndex + 1];
        if (const auto id = m_playingState.playingBookmarkID())
            if (const Bookmark* chapter = findBookmark(*id))
                return stepLoad(step, *chapter);
        return LoadRequest{step.url, std::nullopt, std::nullopt};
    }
    if (!m_playingState.playingBookmarkID())
        return std::nullopt;
    const auto index = playingBookmarkIndex();
    const QList<Bookmark>& list = m_bookmarksStore->bookmarks();
    if (!index || *index + 1 >= list.size())
        return std::nullopt;
    const Bookmark& next = list[*index + 1];
    const QList<PlayQueueEntry> queue = queueOf(next);
    if (queue.isEmpty())
        return std::nullopt;
    return stepLoad(queue.first(), next);
}

std::shared_ptr<PlaybackAsset> PlayerStore::plannedAsset(const QUrl& url)
{
    const std::optional<QDateTime> modDate = player_detail::modificationDate(url);
    if (m_cachedAsset && m_cachedAsset->url() == url && m_cachedAsset->modificationDate() == modDate)
        return m_cachedAsset;
    return makeAsset(url, modDate);
}

std::shared_ptr<PlaybackAsset> PlayerStore::makeAsset(const QUrl& url, const std::optional<QDateTime>& modDate)
{
    std::shared_ptr<PlaybackAsset> asset = m_engines->makeAsset(url);
    if (asset)
        asset->setModificationDate(modDate);
    // Only the audio is played, without the encoder's delay or priming and
    // the padding that an MP3's gapless header or an MP4's edit list
    // declares, as a build leaves them out.
    if (asset && url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (const auto info = Mp3GaplessInfo::read(path))
            asset->setAudioSpan(PlaybackAudioSpan{info->leadInSeconds(), info->seconds(),
                                                  PlaybackAudioSpan::Declared::inStream});
        else if (const auto span = DecodedAudio::declaredSpan(path))
            asset->setAudioSpan(PlaybackAudioSpan{span->leadIn, player_detail::exactMp4Length(path, span->length),
                                                  PlaybackAudioSpan::Declared::byContainer});
    }
    return asset;
}

void PlayerStore::planNext()
{
    if (!m_player)
        return;
    const std::optional<LoadRequest> following = followingLoad();
    if (m_nextTold && following == m_plannedNext)
        return;
    m_plannedNext = following;
    m_nextTold = true;
    if (following)
        m_player->setNextItem(PlaybackItem{plannedAsset(following->url), following->start, following->end});
    else
        m_player->setNextItem(std::nullopt);
}

void PlayerStore::handleAdvance()
{
    // The queue, the chapter and what shows move on as at the end of an
    // item; the step that follows finds its file playing already, unless
    // the player went on with an item planned earlier than the last.
    const bool planned = m_plannedNext && m_player->asset() && m_player->asset()->url() == m_plannedNext->url &&
                         m_player->forwardEndTime() == m_plannedNext->end;
    m_arrivedItem = planned ? m_plannedNext : std::nullopt;
    m_plannedNext.reset();
    m_nextTold = false;
    handleItemEnd();
    m_arrivedItem.reset();
}

void PlayerStore::handleItemEnd()
{
    const QScopedValueRollback goingOn(m_goingOn, true);
    if (!m_playQueue.isEmpty() && m_currentQueueIndex < m_playQueue.size() - 1) {
        advanceToNextEntry();
        return;
    }
    if (m_playingState.playingBookmarkID()) {
        const auto index = playingBookmarkIndex();
        const QList<Bookmark>& list = m_bookmarksStore->bookmarks();
        if (index && *index + 1 < list.size())
            playBookmark(list[*index + 1].id);
        else
            stop();
        return;
    }
    setIsPlaying(false);
    setProgress(1.0);
    rewindTo(0);
}

void PlayerStore::nextTrack()
{
    if (m_playQueue.size() >= 2 && m_currentQueueIndex < m_playQueue.size() - 1) {
        advanceToNextEntry();
        return;
    }
    const auto index = playingBookmarkIndex();
    const QList<Bookmark>& list = m_bookmarksStore->bookmarks();
    if (index && *index + 1 < list.size())
        playBookmark(list[*index + 1].id);
}

void PlayerStore::previousTrack()
{
    // Where the item that plays begins: a chapter inside one long file
    // starts later in it, and going back restarts that chapter, not the file.
    const double from = m_player ? m_itemStart : 0;
    double p = m_player ? m_player->currentTime() : 0;
    if (!std::isfinite(p))
        p = from;
    if (p - from > 3) {
        rewindTo(from);
        return;
    }
    if (m_playQueue.size() >= 2 && m_currentQueueIndex >= 1) {
        returnToPreviousEntry();
        return;
    }
    const auto index = playingBookmarkIndex();
    if (!index)
        return;
    if (*index == 0)
        rewindTo(from);
    else
        playBookmark(m_bookmarksStore->bookmarks()[*index - 1].id);
}
