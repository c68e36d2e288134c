/*
 * Turns play gestures and the outline's selection into playback decisions, and forwards player
 * commands to the player store's thread. The action handler remembers the last row, so its answer
 * depends on the gesture before, whereas decidePlayStop works from its arguments alone. The
 * handler and the decision only report what to do; the player service is what calls the store.
 */
#include "book/PlaybackServices.h"

#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"

#include <QThread>

DefaultPlaybackActionHandler::DefaultPlaybackActionHandler(PlayerStore* playerStore, BookmarksStore* bookmarksStore)
    : m_playerStore(playerStore), m_bookmarksStore(bookmarksStore)
{
}

void DefaultPlaybackActionHandler::clearMemory()
{
    m_lastSelectedItem.reset();
    m_shouldStopFirst = false;
}

bool DefaultPlaybackActionHandler::isBookmarkPlaying(const QUuid& id, bool isPlaying) const
{
    if (!isPlaying || !m_bookmarksStore)
        return false;
    for (const Bookmark& b : m_bookmarksStore->bookmarks()) {
        if (b.id != id)
            continue;
        // Two ways to be playing: the chapter itself was started, or a track was started alone,
        // which leaves no playing chapter ID and is recognised by its membership. The caller
        // passes isPlaying as true only when the player store exists, which the calls here rely
        // on.
        if (m_playerStore->playingState().playingBookmarkID() == id)
            return true;
        const auto current = m_playerStore->currentTrackID();
        if (!current)
            return false;
        for (const Track& t : b.tracks)
            if (t.id() == *current)
                return true;
        return false;
    }
    return false;
}

PlaybackAction DefaultPlaybackActionHandler::action(const PlayableItem& item)
{
    const bool isPlaying = m_playerStore && m_playerStore->playingState().isPlaying;
    // With no remembered row the gesture counts as a repeat. While A plays, a gesture on B after
    // one on A returns stop and remembers B; the next gesture on B is then a repeat and plays it.
    const bool repeat = !m_lastSelectedItem || *m_lastSelectedItem == item;
    m_lastSelectedItem = item;
    if (isPlaying && !repeat) {
        m_shouldStopFirst = true;
        return PlaybackAction::stop();
    }
    m_shouldStopFirst = false;

    if (item.kind == PlayableItem::Kind::track) {
        if (isPlaying && m_playerStore->currentTrackID() == item.id)
            return PlaybackAction::stop();
        // Playing through the chapter gives the player a queue that continues after this track. A
        // track found in no chapter is played alone.
        if (m_bookmarksStore)
            for (const Bookmark& b : m_bookmarksStore->bookmarks())
                for (const Track& t : b.tracks)
                    if (t.id() == item.id)
                        return PlaybackAction::playBookmark(b.id, item.id);
        return PlaybackAction::playTrack(item.id);
    }
    if (isBookmarkPlaying(item.id, isPlaying))
        return PlaybackAction::stop();
    return PlaybackAction::playBookmark(item.id);
}

DefaultPlayerService::DefaultPlayerService(PlayerStore* playerStore) : m_playerStore(playerStore) {}

template <typename Call> void DefaultPlayerService::onStoreThread(Call call)
{
    PlayerStore* store = m_playerStore;
    if (!store)
        return;
    if (QThread::currentThread() == store->thread()) {
        call(store);
        return;
    }
    // The call runs after the caller has returned, so the callbacks capture their arguments by
    // value. With the store as context object, Qt drops the queued call if the store is destroyed
    // first.
    QMetaObject::invokeMethod(
        store, [store, call] { call(store); }, Qt::QueuedConnection);
}

void DefaultPlayerService::playTrack(const QUuid& trackID)
{
    onStoreThread([trackID](PlayerStore* s) { s->playTrack(trackID); });
}

void DefaultPlayerService::playBookmark(const QUuid& bookmarkID, std::optional<QUuid> startFromTrackID)
{
    onStoreThread([bookmarkID, startFromTrackID](PlayerStore* s) { s->playBookmark(bookmarkID, startFromTrackID); });
}

void DefaultPlayerService::togglePlayPause()
{
    onStoreThread([](PlayerStore* s) { s->togglePlayPause(); });
}

void DefaultPlayerService::stop()
{
    onStoreThread([](PlayerStore* s) { s->stop(); });
}

void DefaultPlayerService::nextTrack()
{
    onStoreThread([](PlayerStore* s) { s->nextTrack(); });
}

void DefaultPlayerService::previousTrack()
{
    onStoreThread([](PlayerStore* s) { s->previousTrack(); });
}

void DefaultPlayerService::skipForward()
{
    onStoreThread([](PlayerStore* s) { s->skipForward(); });
}

void DefaultPlayerService::skipBackward()
{
    onStoreThread([](PlayerStore* s) { s->skipBackward(); });
}

void DefaultPlayerService::setPlaybackRate(float rate)
{
    onStoreThread([rate](PlayerStore* s) { s->setPlaybackRate(rate); });
}

PlayStopDecision decidePlayStop(bool isPlaying, const QList<Bookmark>& bookmarks, const QSet<QUuid>& selectedChapters,
                                const QSet<QUuid>& selectedTracks)
{
    using Kind = PlayStopDecision::Kind;
    // The order of the tests is the rule: an empty book is reported even while something plays,
    // and playing beats any selection.
    if (bookmarks.isEmpty())
        return {Kind::emptyBook, {}, std::nullopt};
    if (isPlaying)
        return {Kind::pause, {}, std::nullopt};
    if (!selectedChapters.isEmpty()) {
        // Walks the book rather than the set, because a QSet has no dependable order: with
        // chapters 2 and 3 selected, chapter 2 is played.
        for (const Bookmark& chapter : bookmarks) {
            if (!selectedChapters.contains(chapter.id))
                continue;
            // Stays empty when the selected tracks lie in other chapters; the player then begins
            // with the chapter's first track.
            std::optional<QUuid> start;
            for (const Track& track : chapter.tracks)
                if (selectedTracks.contains(track.id())) {
                    start = track.id();
                    break;
                }
            return {Kind::playBookmark, chapter.id, start};
        }
        // A selection of chapters the book no longer has: the player
        // decides what an unknown chapter plays (nothing).
        return {Kind::playBookmark, *selectedChapters.cbegin(), std::nullopt};
    }
    // Reached only with no chapter selected, so the first selected track in book order picks both
    // the chapter and the starting point.
    for (const Bookmark& chapter : bookmarks)
        for (const Track& track : chapter.tracks)
            if (selectedTracks.contains(track.id()))
                return {Kind::playBookmark, chapter.id, track.id()};
    return {Kind::nothingSelected, {}, std::nullopt};
}
