#include "export/encoding/SourceSampleScan.h"
#include "export/encoding/LibavAudioInput.h"

#include "platform/Libav.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <memory>


std::optional<SourceSampleScan> SourceSampleScan::read(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<SourceSampleScan> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    int stream = -1;
    QString why;
    const LibavAudioInput::Format format = LibavAudioInput::open(path, &stream, &why);
    if (!format)
        return fail(why);
    const Libav::Functions& av = Libav::functions();
    const AVStream* audio = format->streams[stream];
    const AVCodecParameters* parameters = audio->codecpar;
    if (parameters->sample_rate <= 0)
        return fail(QStringLiteral("no sample rate"));

    SourceSampleScan scan;
    scan.codec = QString::fromUtf8(av.avcodec_get_name(parameters->codec_id));
    scan.sampleRate = parameters->sample_rate;
    scan.channels = parameters->ch_layout.nb_channels;
    const AVRational samplesBase{1, parameters->sample_rate};
    std::int64_t total = 0;
    std::int64_t skipped = 0;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av.av_packet_alloc(),
                                                          [](AVPacket* p) { Libav::functions().av_packet_free(&p); });
    int code = 0;
    while ((code = av.av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == stream) {
            // A codec of fixed frames decodes whole frames whatever length the
            // container gives a packet (an MP4 file's last packet is listed
            // shorter, but its padding is decoded too).
            std::int64_t length = parameters->frame_size > 0 ? std::int64_t(parameters->frame_size)
                : packet->duration > 0 ? av.av_rescale_q(packet->duration, audio->time_base, samplesBase)
                                       : 0;
            if (length <= 0) {
                av.av_packet_unref(packet.get());
                return fail(QStringLiteral("packets of unknown length"));
            }
            total += length;
            ++scan.packets;
            size_t size = 0;
            if (const uint8_t* side = av.av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                side && size >= 8)
                skipped += std::int64_t(AV_RL32(side)) + std::int64_t(AV_RL32(side + 4));
        }
        av.av_packet_unref(packet.get());
    }
    if (code != AVERROR_EOF)
        return fail(LibavAudioInput::errorText(code));
    if (scan.packets == 0)
        return fail(QStringLiteral("no audio packets"));
    scan.samples = std::max<std::int64_t>(0, total - skipped);
    return scan;
}
