#pragma once
// The part of the book's player that the lookup's chapter preview drives:
// load a file and play a span of it, play one of the book's chapters, stop,
// pause, and tell whether and where the loaded item plays.

#include "book/PlayerStore.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <optional>

class ChapterPreviewPlayer {
public:
    virtual ~ChapterPreviewPlayer() = default;

    // Plays `file` from `startSeconds` (none: its beginning); playback stops
    // by itself at `endSeconds` (none: the end of the file).
    virtual void loadAndPlay(const QUrl& file, std::optional<double> startSeconds, std::optional<double> endSeconds) = 0;
    // Plays the book's chapter `bookmarkID` from its beginning.
    virtual void playBookmark(const QUuid& bookmarkID) = 0;
    // Tears the player down; nothing is loaded or playing afterwards.
    virtual void stop() = 0;
    // Pauses the loaded item and publishes "not playing"; what is loaded stays.
    virtual void pause() = 0;

    virtual bool isPlaying() const = 0;
    // Whether the file given last is still being opened or brought to where
    // it is to play from (neither playing nor failed yet): a player that does
    // not play yet has not finished it.
    virtual bool isLoading() const = 0;
    // Whether the loaded item is ready to play, so that its position counts.
    virtual bool isReadyToPlay() const = 0;
    // The loaded item's position in seconds (may be no finite number).
    virtual double currentTime() const = 0;
};

// The book's PlayerStore behind the preview's interface. Every call does
// nothing (and every question answers "not playing") once the store is gone.
class PlayerStorePreviewPlayer : public ChapterPreviewPlayer {
public:
    explicit PlayerStorePreviewPlayer(PlayerStore* store);

    void loadAndPlay(const QUrl& file, std::optional<double> startSeconds, std::optional<double> endSeconds) override;
    void playBookmark(const QUuid& bookmarkID) override;
    void stop() override;
    void pause() override;
    bool isPlaying() const override;
    bool isLoading() const override;
    bool isReadyToPlay() const override;
    double currentTime() const override;

    PlayerStore* store() const { return m_store.data(); }

private:
    QPointer<PlayerStore> m_store;
};
