/*
 * Hands out each preloaded clip once, and holds a started clip in `playing` until its finished
 * signal takes it out.
 */
#include "platform/CompletionSoundPlayer.h"

std::shared_ptr<SoundClip> CompletionSoundPlayer::takePreloaded(Channel channel)
{
    auto it = preloaded.find(channel);
    if (it == preloaded.end())
        return nullptr;
    auto sound = it->second;
    preloaded.erase(it);
    return sound;
}

bool CompletionSoundPlayer::play(const std::shared_ptr<SoundClip>& sound)
{
    if (!sound)
        return false;
    if (sound->isPlaying())
        sound->stop();
    SoundClip* raw = sound.get();
    // A clip may be played again; without this, each replay would add one more finished
    // connection.
    disconnect(raw, &SoundClip::finished, this, nullptr);
    connect(raw, &SoundClip::finished, this, [this, raw](bool) { soundDidFinishPlaying(raw); });
    // Inserted before play(), so that a finished signal sent from inside that call already finds
    // the clip in the set.
    playing.insert(sound);
    if (!sound->play()) {
        playing.erase(sound);
        return false;
    }
    return true;
}

void CompletionSoundPlayer::soundDidFinishPlaying(SoundClip* sound)
{
    for (auto it = playing.begin(); it != playing.end(); ++it) {
        if (it->get() == sound) {
            // Keep the clip alive until this signal handler has returned.
            auto keep = *it;
            playing.erase(it);
            QMetaObject::invokeMethod(this, [keep] {}, Qt::QueuedConnection);
            return;
        }
    }
}
