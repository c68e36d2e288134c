#include "platform/SoundClip.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTemporaryFile>
#include <QUrl>

#include "platform/Libav.h"

namespace {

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
    const int n = static_cast<int>(std::min<qint64>(left, size));
    memcpy(buffer, r->data->constData() + r->position, n);
    r->position += n;
    return n;
}

int64_t seekPacket(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<MemoryReader*>(opaque);
    if (whence == AVSEEK_SIZE)
        return r->data->size();
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = r->position + offset; break;
    case SEEK_END: target = r->data->size() + offset; break;
    default: return -1;
    }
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
    av.av_freep(&io->buffer);
    av.avio_context_free(&io);
    return playable;
}

SoundClip::SoundClip(QByteArray data, QString filePath) : m_data(std::move(data)), m_filePath(std::move(filePath)) {}

SoundClip::~SoundClip() = default;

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
    if (QMediaDevices::defaultAudioOutput().isNull())
        return false;
    if (m_filePath.isEmpty() && !m_temporary) {
        m_temporary = std::make_unique<QTemporaryFile>();
        if (!m_temporary->open() || m_temporary->write(m_data) != m_data.size()) {
            m_temporary.reset();
            return false;
        }
        m_temporary->flush();
    }
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        m_player->setSource(QUrl::fromLocalFile(m_filePath.isEmpty() ? m_temporary->fileName() : m_filePath));
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                finish(true);
            else if (status == QMediaPlayer::InvalidMedia)
                finish(false);
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
            if (error != QMediaPlayer::NoError)
                finish(false);
        });
    }
    if (m_player->error() != QMediaPlayer::NoError)
        return false;
    m_player->setPosition(0);
    m_playing = true;
    m_player->play();
    return m_playing;
}

void SoundClip::stop()
{
    if (!m_playing)
        return;
    if (m_player)
        m_player->stop();
    finish(false);
}

bool SoundClip::isPlaying() const
{
    return m_playing;
}

void SoundClip::finish(bool playedToEnd)
{
    if (!m_playing)
        return;
    m_playing = false;
    emit finished(playedToEnd);
}
