#include "ui/lookup/preview/ChapterPreviewPlayer.h"

#include "book/PlayerStore.h"

PlayerStorePreviewPlayer::PlayerStorePreviewPlayer(PlayerStore* store) : m_store(store) {}

void PlayerStorePreviewPlayer::loadAndPlay(const QUrl& file, std::optional<double> startSeconds,
                                           std::optional<double> endSeconds)
{
    if (!m_store)
        return;
    // A chapter of the book that played before would otherwise be carried
    // on when this file ends: the store moves to the chapter's next step or
    // the book's next chapter, which the preview would follow as its own.
    if (m_store->playingState().playingBookmarkID() || !m_store->playQueue().isEmpty())
        m_store->stop();
    m_store->loadAndPlay(file, startSeconds, endSeconds);
}

void PlayerStorePreviewPlayer::playBookmark(const QUuid& bookmarkID)
{
    if (m_store)
        m_store->playBookmark(bookmarkID, std::nullopt);
}

void PlayerStorePreviewPlayer::stop()
{
    if (m_store)
        m_store->stop();
}

void PlayerStorePreviewPlayer::pause()
{
    // The store's own pause keeps the item and publishes "not playing"; a
    // file still seeking to the span's start does not start once it is there.
    if (m_store)
        m_store->pause();
}

bool PlayerStorePreviewPlayer::isPlaying() const
{
    return m_store && m_store->playingState().isPlaying;
}

bool PlayerStorePreviewPlayer::isLoading() const
{
    // Ready is not yet playing: a file that starts past its beginning plays
    // only once the seek there is done, which a busy machine can make last.
    return m_store && (m_store->isLoading() || m_store->isStartingPlayback());
}

bool PlayerStorePreviewPlayer::isReadyToPlay() const
{
    return m_store && m_store->player() && m_store->player()->status() == PlaybackEngine::Status::readyToPlay;
}

double PlayerStorePreviewPlayer::currentTime() const
{
    return m_store && m_store->player() ? m_store->player()->currentTime() : 0.0;
}
