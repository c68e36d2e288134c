#pragma once

// Plays completion sounds and keeps each one alive until it has finished.
// Sounds loaded at the start of a long operation wait in `preloaded` to be
// played at its end. Used on the main thread only.

#include "platform/SoundClip.h"

#include <QObject>
#include <map>
#include <memory>
#include <set>

class CompletionSoundPlayer : public QObject {
    Q_OBJECT
public:
    enum class Channel { importDone, exportDone };

    using QObject::QObject;

    // Sounds loaded ahead of time, by channel.
    std::map<Channel, std::shared_ptr<SoundClip>> preloaded;
    // Sounds playing now; the set owns them until they finish.
    std::set<std::shared_ptr<SoundClip>> playing;

    // Removes and returns the preloaded sound of `channel` (each preload serves one play).
    std::shared_ptr<SoundClip> takePreloaded(Channel channel);
    // Stops `sound` when it already plays, then starts it; it stays in `playing`
    // until it finishes. False (and not kept) when it cannot start.
    bool play(const std::shared_ptr<SoundClip>& sound);
    // Called when a sound ended, played to the end or not.
    void soundDidFinishPlaying(SoundClip* sound);
};
