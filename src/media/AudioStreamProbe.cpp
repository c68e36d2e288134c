#include "media/AudioStreamProbe.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "media/FFmpegWrapper.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "platform/Libav.h"

#include <memory>

bool AudioStreamProbe::appliesTo(const QString& path)
{
    static const QSet<QString> extensions = {QStringLiteral("m4a"), QStringLiteral("m4b"), QStringLiteral("mp4"),
                                             QStringLiteral("m4r"), QStringLiteral("aac")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

bool AudioStreamProbe::canDecodeAudio(const QString& path)
{
    return canDecodeAudio(path, std::chrono::seconds(10));
}

bool AudioStreamProbe::canDecodeAudio(const QString& path, std::chrono::milliseconds guard)
{
    if (!appliesTo(path))
        return true;
    // This ffmpeg cannot decode xHE-AAC: its errors would call every such file
    // corrupt. The format check reports these files as unsupported instead.
    if (BlockingAssetLoaders::isXHEAACFile(path)) {
        ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + QFileInfo(path).fileName()
                                             + QStringLiteral(": xHE-AAC, not decoded here"));
        return true;
    }
    // Decoding in this process spares an ffmpeg start per file; the program
    // is asked only for what this process cannot open.
    if (const std::optional<int> errors = decodeErrorsInProcess(path)) {
        if (*errors >= 3) {
            const QString line = QStringLiteral("❌ ") + QFileInfo(path).fileName() + QStringLiteral(": ")
                + QString::number(*errors) + QStringLiteral(" decode errors in 1s — stream is corrupt");
            Log::line(QStringLiteral("AudioStreamProbe"), line);
            ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + line);
            return false;
        }
        return true;
    }
    FFmpegWrapper wrapper;
    if (!wrapper.isAvailable())
        return true;
    FFmpegCancellationToken token;
    const QStringList arguments = {
        QStringLiteral("-v"),   QStringLiteral("error"),     QStringLiteral("-i"),   path,
        QStringLiteral("-t"),   QStringLiteral("1"),         QStringLiteral("-map"), QStringLiteral("0:a:0"),
        QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"),   QStringLiteral("null"),
        QStringLiteral("-")};
    FFmpegResult result;
    try {
        result = executeWithTimeLimit(wrapper, arguments, token, guard, 1);
    } catch (const std::exception&) {
        return true;
    }
    const int errors = FFmpegDecodeErrors::count(result.stderr_);
    if (errors >= 3) {
        const QString line = QStringLiteral("❌ ") + QFileInfo(path).fileName() + QStringLiteral(": ")
            + QString::number(errors) + QStringLiteral(" decode errors in 1s — stream is corrupt");
        Log::line(QStringLiteral("AudioStreamProbe"), line);
        ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + line);
        return false;
    }
    return true;
}

std::optional<int> AudioStreamProbe::decodeErrorsInProcess(const QString& path, double seconds)
{
    if (!QFileInfo(path).isFile() || !Libav::available())
        return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    struct FormatCloser {
        void operator()(AVFormatContext* c) const { Libav::functions().avformat_close_input(&c); }
    };
    struct CodecFreer {
        void operator()(AVCodecContext* c) const { Libav::functions().avcodec_free_context(&c); }
    };
    struct PacketFreer {
        void operator()(AVPacket* p) const { Libav::functions().av_packet_free(&p); }
    };
    struct FrameFreer {
        void operator()(AVFrame* f) const { Libav::functions().av_frame_free(&f); }
    };

    // The "file:" prefix keeps a name such as "concat:a|b" a plain file.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVFormatContext* raw = nullptr;
    if (av.avformat_open_input(&raw, url.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (av.avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::nullopt;
    const int index = Libav::firstAudioStream(format.get());
    if (index < 0)
        return std::nullopt;
    const AVStream* stream = format->streams[index];
    const AVCodec* codec = av.avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(av.avcodec_alloc_context3(codec));
    if (!decoder || av.avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::nullopt;
    if (av.avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVPacket, PacketFreer> packet(av.av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av.av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;

    const std::int64_t sampleRate = std::max(decoder->sample_rate, 1);
    const std::int64_t wanted = std::int64_t(seconds * double(sampleRate));
    std::int64_t decoded = 0;
    int errors = 0;
    int packets = 0;
    const auto drain = [&] {
        for (;;) {
            const int rc = av.avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0) {
                ++errors;
                return;
            }
            decoded += frame->nb_samples;
            av.av_frame_unref(frame.get());
        }
    };
    // A second of audio is a few dozen packets; a bound keeps a stream of
    // empty packets from running on.
    while (decoded < wanted && packets < 2000) {
        const int rc = av.av_read_frame(format.get(), packet.get());
        if (rc < 0)
            break;
        if (packet->stream_index == index) {
            ++packets;
            if (av.avcodec_send_packet(decoder.get(), packet.get()) < 0)
                ++errors;
            else
                drain();
        }
        av.av_packet_unref(packet.get());
    }
    if (decoded < wanted && av.avcodec_send_packet(decoder.get(), nullptr) >= 0)
        drain();
    return errors;
}
