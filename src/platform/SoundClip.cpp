/*
 * Checks that bytes hold decodable audio and plays them through a QMediaPlayer on a shared thread.
 * fromData() probes the bytes with libav before any clip exists. play() sends a numbered start to
 * SoundClipPlayback as a queued call; the ended() signal brings that number back to the clip's
 * thread, where finish() turns it into at most one finished() per play. The clip's counter and
 * playing flag have no lock, so play() and stop() belong on the clip's own thread.
 */
#include "platform/SoundClip.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include "platform/Libav.h"

namespace {

// Borrows the bytes: they must outlive the io context that reads through it.
struct MemoryReader {
    const QByteArray* data;
    qint64 position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* r = static_cast<MemoryReader*>(opaque);
    const qint64 left = r->data->size() - r->position;
    if (left <= 0)
        return AVERROR_EOF;
    // With 10000 bytes and a 4096-byte buffer the reads return 4096, 4096 and 1808, and the next
    // one AVERROR_EOF.
    const int n = static_cast<int>(std::min<qint64>(left, size));
    memcpy(buffer, r->data->constData() + r->position, n);
    r->position += n;
    return n;
}

int64_t seekPacket(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<MemoryReader*>(opaque);
    // A question about the size, not a move: the position stays.
    if (whence == AVSEEK_SIZE)
        return r->data->size();
    qint64 target = 0;
    // AVSEEK_FORCE is a flag that may be added to the mode; it is masked off so the cases still
    // match.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = r->position + offset; break;
    case SEEK_END: target = r->data->size() + offset; break;
    default: return -1;
    }
    // The end itself is allowed: of 10000 bytes, SEEK_END with -128 gives 9872 and with 0 gives
    // 10000, where the next read reports the end.
    if (target < 0 || target > r->data->size())
        return -1;
    r->position = target;
    return target;
}

} // namespace

bool SoundClip::isPlayableAudio(const QByteArray& data)
{
    if (data.isEmpty() || !Libav::available())
        return false;
    const Libav::Functions& av = Libav::functions();
    MemoryReader reader{&data};
    constexpr int bufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av.av_malloc(bufferSize));
    if (!buffer)
        return false;
    AVIOContext* io = av.avio_alloc_context(buffer, bufferSize, 0, &reader, &readPacket, nullptr, &seekPacket);
    if (!io) {
        av.av_free(buffer);
        return false;
    }
    AVFormatContext* format = av.avformat_alloc_context();
    bool playable = false;
    if (format) {
        format->pb = io;
        // Keeps avformat_close_input() from closing the io context, which is freed separately
        // below.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (av.avformat_open_input(&format, nullptr, nullptr, nullptr) == 0) {
            if (av.avformat_find_stream_info(format, nullptr) >= 0) {
                const AVCodec* decoder = nullptr;
                const int stream = av.av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
                playable = stream >= 0 && decoder != nullptr;
            }
            av.avformat_close_input(&format);
        } else {
            // avformat_open_input frees the context on failure.
            format = nullptr;
        }
    }
    // Probing may have replaced the buffer, so the one to free is io->buffer, not the local
    // pointer; avio_context_free() leaves it alone.
    av.av_freep(&io->buffer);
    av.avio_context_free(&io);
    return playable;
}

// The player of one clip, on the sound thread.
class SoundClipPlayback : public QObject {
    Q_OBJECT
public:
    explicit SoundClipPlayback(QUrl source) : m_source(std::move(source)) {}

    void start(quint64 play)
    {
        m_currentPlay = play;
        if (QMediaDevices::defaultAudioOutput().isNull()) {
            emit ended(play, false);
            return;
        }
        if (!m_player) {
            // Made here and not in the constructor, so that the player and its output belong to
            // the sound thread, where start() runs.
            m_player = new QMediaPlayer(this);
            auto* output = new QAudioOutput(this);
            m_player->setAudioOutput(output);
            m_player->setSource(m_source);
            connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia)
                    emit ended(m_currentPlay, true);
                else if (status == QMediaPlayer::InvalidMedia)
                    emit ended(m_currentPlay, false);
            });
            connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
                if (error != QMediaPlayer::NoError)
                    emit ended(m_currentPlay, false);
            });
        }
        // A source that has already failed may send no new signal; reporting the kept error keeps
        // the clip from staying in its playing state.
        if (m_player->error() != QMediaPlayer::NoError) {
            emit ended(play, false);
            return;
        }
        m_player->setPosition(0);
        m_player->play();
    }

    void stop()
    {
        if (m_player)
            m_player->stop();
    }

signals:
    void ended(quint64 play, bool playedToEnd);

private:
    QUrl m_source;
    QMediaPlayer* m_player = nullptr;
    quint64 m_currentPlay = 0;
};

namespace {

// The thread every clip plays on, started on first use and stopped with the
// application object.
QThread* soundThread()
{
    static QThread* thread = [] {
        auto* t = new QThread;
        t->setObjectName(QStringLiteral("Completion sounds"));
        qAddPostRoutine([] {
            thread->quit();
            thread->wait(5000);
        });
        return t;
    }();
    if (!thread->isRunning())
        thread->start();
    return thread;
}

} // namespace

SoundClip::SoundClip(QByteArray data, QString filePath) : m_data(std::move(data)), m_filePath(std::move(filePath)) {}

SoundClip::~SoundClip()
{
    // Posted to the sound thread's event loop, behind the starts and stops already queued for the
    // object.
    if (m_playback)
        m_playback->deleteLater();
}

std::shared_ptr<SoundClip> SoundClip::fromData(const QByteArray& data, const QString& filePath)
{
    if (!isPlayableAudio(data))
        return nullptr;
    return std::shared_ptr<SoundClip>(new SoundClip(data, filePath));
}

std::shared_ptr<SoundClip> SoundClip::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return fromData(file.readAll(), path);
}

bool SoundClip::play()
{
    // The temporary file stays a member because the player reads it by name; later plays use it
    // again.
    if (m_filePath.isEmpty() && !m_temporary) {
        m_temporary = std::make_unique<QTemporaryFile>();
        if (!m_temporary->open() || m_temporary->write(m_data) != m_data.size()) {
            m_temporary.reset();
            return false;
        }
        m_temporary->flush();
    }
    if (!m_playback) {
        m_playback =
            new SoundClipPlayback(QUrl::fromLocalFile(m_filePath.isEmpty() ? m_temporary->fileName() : m_filePath));
        m_playback->moveToThread(soundThread());
        connect(m_playback, &SoundClipPlayback::ended, this, [this](quint64 play, bool playedToEnd) {
            // If play 1 ends just as play 2 begins, its report carries 1 while m_play is 2, and is
            // dropped.
            if (play == m_play)
                finish(playedToEnd);
        });
    }
    const quint64 play = ++m_play;
    m_playing = true;
    QMetaObject::invokeMethod(m_playback, [playback = m_playback, play] { playback->start(play); }, Qt::QueuedConnection);
    return true;
}

void SoundClip::stop()
{
    if (!m_playing)
        return;
    if (m_playback)
        QMetaObject::invokeMethod(m_playback, [playback = m_playback] { playback->stop(); }, Qt::QueuedConnection);
    // Ends the play without waiting for the sound thread; a late report of it finds m_playing
    // false.
    finish(false);
}

bool SoundClip::isPlaying() const
{
    return m_playing;
}

void SoundClip::finish(bool playedToEnd)
{
    // One failure can arrive through both the status and the error signal; the first ends the
    // play, the second stops here.
    if (!m_playing)
        return;
    // Cleared before the signal, so that a slot calling play() from finished() keeps its new
    // playing state.
    m_playing = false;
    emit finished(playedToEnd);
}

#include "SoundClip.moc"
