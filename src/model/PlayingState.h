#pragma once

// What the player has loaded (a single track or a whole chapter, by id) and
// whether it plays. Never stored.

#include <QUuid>

#include <optional>

struct PlayingState {
    struct PlayingItem {
        enum class Kind { track, bookmark };
        Kind kind = Kind::track;
        QUuid id;

        static PlayingItem track(const QUuid& id) { return {Kind::track, id}; }
        static PlayingItem bookmark(const QUuid& id) { return {Kind::bookmark, id}; }

        // Same case and same id; a track item never equals a chapter item.
        bool operator==(const PlayingItem& other) const = default;
    };

    std::optional<PlayingItem> item;
    bool isPlaying = false;

    std::optional<QUuid> playingTrackID() const
    {
        if (item && item->kind == PlayingItem::Kind::track)
            return item->id;
        return std::nullopt;
    }
    std::optional<QUuid> playingBookmarkID() const
    {
        if (item && item->kind == PlayingItem::Kind::bookmark)
            return item->id;
        return std::nullopt;
    }

    bool operator==(const PlayingState& other) const = default;
};
