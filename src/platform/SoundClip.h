#pragma once

// One loaded sound that can be played once or several times: the bytes of an
// audio file (checked to decode) and the file it came from. Played with Qt
// Multimedia; finished() tells when playback ended or failed.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QTemporaryFile;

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

    // Starts playing from the beginning; false when playback cannot start
    // (no audio output, unreadable source).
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
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    bool m_playing = false;
};
