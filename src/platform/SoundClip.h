#pragma once

// One loaded sound that can be played once or several times: the bytes of an
// audio file (checked to decode) and the file it came from. Played with Qt
// Multimedia on a thread of its own (starting a player loads the sound back
// end and reaches the sound server, which can take long); finished() tells,
// on the clip's thread, when playback ended or failed.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QTemporaryFile;
class SoundClipPlayback;

class SoundClip : public QObject {
    Q_OBJECT
public:
    ~SoundClip() override;

    // True when `data` holds audio this program can decode.
    static bool isPlayableAudio(const QByteArray& data);

    // None when the bytes are not playable audio. `filePath` names the file
    // the bytes were read from (playback reads it); without one the bytes are
    // written to a temporary file when first played.
    static std::shared_ptr<SoundClip> fromData(const QByteArray& data, const QString& filePath = {});
    // Reads the file whole; none when it cannot be read or is not playable audio.
    static std::shared_ptr<SoundClip> fromFile(const QString& path);

    QString filePath() const { return m_filePath; }
    const QByteArray& data() const { return m_data; }

    // Starts playing from the beginning; returns at once. False when the
    // sound cannot be handed to the player; a failure found by the player
    // (no audio output, unreadable source) ends it with finished(false).
    bool play();
    void stop();
    bool isPlaying() const;

signals:
    // Playback ended: at the end of the sound (true), or stopped or failed (false).
    void finished(bool playedToEnd);

private:
    SoundClip(QByteArray data, QString filePath);
    void finish(bool playedToEnd);

    QByteArray m_data;
    QString m_filePath;
    std::unique_ptr<QTemporaryFile> m_temporary;
    // Lives on the sound thread; deleted there.
    SoundClipPlayback* m_playback = nullptr;
    // Counts the plays: what the player reports of an earlier one is not heeded.
    quint64 m_play = 0;
    bool m_playing = false;
};
