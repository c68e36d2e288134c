#include "platform/DecodedAudio.h"

#include "platform/Libav.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>

namespace {

// Decoding starts this long before the audio asked for: a decoder whose
// frames overlap (AAC, MP3) gives whole samples only from its second frame.
constexpr double decodeLeadSeconds = 0.25;

void closeFormat(AVFormatContext* format)
{
    Libav::functions().avformat_close_input(&format);
}
using OpenFormat = std::unique_ptr<AVFormatContext, decltype(&closeFormat)>;

// The file's container, opened; empty when it cannot be read.
OpenFormat openFormat(const QString& path)
{
    // The "file:" prefix keeps a name such as "http:x" a plain file.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVFormatContext* opened = nullptr;
    if (Libav::functions().avformat_open_input(&opened, url.constData(), nullptr, nullptr) < 0)
        return OpenFormat(nullptr, &closeFormat);
    return OpenFormat(opened, &closeFormat);
}

} // namespace

std::optional<DecodedAudio> DecodedAudio::read(const QString& path, double fromSeconds, double toSeconds)
{
    if (!(toSeconds > fromSeconds) || !Libav::available())
        return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    const OpenFormat format = openFormat(path);
    if (!format)
        return std::nullopt;
    if (av.avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::nullopt;
    const int index = Libav::firstAudioStream(format.get());
    if (index < 0)
        return std::nullopt;
    AVStream* stream = format->streams[index];
    const AVCodec* codec = av.avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return std::nullopt;
    const auto freeCodec = [&av](AVCodecContext* c) { av.avcodec_free_context(&c); };
    std::unique_ptr<AVCodecContext, decltype(freeCodec)> decoder(av.avcodec_alloc_context3(codec), freeCodec);
    if (!decoder || av.avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        av.avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;
    const double timeBase = av_q2d(stream->time_base);
    if (!(timeBase > 0))
        return std::nullopt;
    const double seekTo = fromSeconds - decodeLeadSeconds;
    if (seekTo > 0 &&
        av.av_seek_frame(format.get(), index, static_cast<int64_t>(std::floor(seekTo / timeBase)),
                         AVSEEK_FLAG_BACKWARD) < 0)
        return std::nullopt;

    const auto freePacket = [&av](AVPacket* p) { av.av_packet_free(&p); };
    const auto freeFrame = [&av](AVFrame* f) { av.av_frame_free(&f); };
    std::unique_ptr<AVPacket, decltype(freePacket)> packet(av.av_packet_alloc(), freePacket);
    std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av.av_frame_alloc(), freeFrame);
    if (!packet || !frame)
        return std::nullopt;

    DecodedAudio out;
    bool done = false;
    bool unusable = false;
    bool started = false;
    const auto take = [&] {
        while (!done && av.avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const int64_t stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            const int rate = frame->sample_rate;
            const int channels = frame->ch_layout.nb_channels;
            const auto kind = static_cast<AVSampleFormat>(frame->format);
            if (stamp == AV_NOPTS_VALUE || rate <= 0 || channels <= 0) {
                av.av_frame_unref(frame.get());
                continue;
            }
            if (kind != AV_SAMPLE_FMT_FLTP && kind != AV_SAMPLE_FMT_FLT) {
                unusable = true;
                done = true;
                break;
            }
            const double at = double(stamp) * timeBase;
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double t = at + double(i) / rate;
                if (t + 0.5 / rate < fromSeconds)
                    continue;
                if (t + 0.5 / rate >= toSeconds) {
                    done = true;
                    break;
                }
                if (!started) {
                    started = true;
                    out.from = t;
                    out.sampleRate = rate;
                    out.channels = channels;
                }
                if (rate != out.sampleRate || channels != out.channels) {
                    unusable = true;
                    done = true;
                    break;
                }
                for (int c = 0; c < channels; ++c) {
                    const auto* plane = reinterpret_cast<const float*>(
                        kind == AV_SAMPLE_FMT_FLTP ? frame->extended_data[c] : frame->extended_data[0]);
                    out.samples.push_back(kind == AV_SAMPLE_FMT_FLTP ? plane[i] : plane[i * channels + c]);
                }
            }
            av.av_frame_unref(frame.get());
        }
    };
    while (!done && av.av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && av.avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            take();
        av.av_packet_unref(packet.get());
    }
    if (!done && av.avcodec_send_packet(decoder.get(), nullptr) >= 0)
        take();
    if (unusable || !started)
        return std::nullopt;
    return out;
}

std::optional<DecodedAudio::Span> DecodedAudio::declaredSpan(const QString& path)
{
    if (!Libav::available())
        return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    const OpenFormat format = openFormat(path);
    if (!format)
        return std::nullopt;
    // The MP4 family's index holds all of it; no other kind is read here.
    if (!format->iformat || !QByteArray(format->iformat->name).contains("mp4"))
        return std::nullopt;
    const int index = Libav::firstAudioStream(format.get());
    if (index < 0)
        return std::nullopt;
    const AVStream* stream = format->streams[index];
    const double timeBase = av_q2d(stream->time_base);
    const int rate = stream->codecpar->sample_rate;
    if (!(timeBase > 0) || rate <= 0 || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return std::nullopt;
    const auto freePacket = [&av](AVPacket* p) { av.av_packet_free(&p); };
    std::unique_ptr<AVPacket, decltype(freePacket)> packet(av.av_packet_alloc(), freePacket);
    if (!packet)
        return std::nullopt;
    double priming = 0;
    while (av.av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index != index) {
            av.av_packet_unref(packet.get());
            continue;
        }
        // The first frame starts before the audio by the priming, or says
        // how many of its samples to leave out.
        if (packet->pts != AV_NOPTS_VALUE && packet->pts < 0)
            priming = -double(packet->pts) * timeBase;
        if (const auto skip = Libav::skipSamples(av, packet.get()))
            priming = std::max(priming, double(skip->first) / rate);
        av.av_packet_unref(packet.get());
        break;
    }
    if (!(priming > 0))
        return std::nullopt;
    return Span{priming, double(stream->duration) * timeBase};
}
