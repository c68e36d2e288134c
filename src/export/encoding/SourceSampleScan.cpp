#include "export/encoding/SourceSampleScan.h"
#include "export/encoding/LibavAudioInput.h"

#include "platform/Libav.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace source_sample_scan_detail {

// Seek points are kept about this often (a quarter of a second of samples).
constexpr int seekPointsPerSecond = 4;

// Whether the stream's decoder settles to the samples of a decode from the
// start a few frames after a seek, and its timestamps are whole samples.
bool seekable(const AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    const bool pcm = p->codec_id >= AV_CODEC_ID_PCM_S16LE && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    const bool ownLengths = pcm || p->codec_id == AV_CODEC_ID_FLAC || p->codec_id == AV_CODEC_ID_OPUS
                            || p->codec_id == AV_CODEC_ID_VORBIS;
    const bool fixedFrames = (p->codec_id == AV_CODEC_ID_MP3
                              || (p->codec_id == AV_CODEC_ID_AAC && p->profile == FF_PROFILE_AAC_LOW
                                  && p->frame_size == 1024))
                             && p->frame_size > 0;
    return (ownLengths || fixedFrames) && stream->time_base.num == 1 && stream->time_base.den > 0
           && stream->time_base.den % p->sample_rate == 0;
}

} // namespace source_sample_scan_detail

std::optional<SourceSampleScan::SeekPoint> SourceSampleScan::seekPointBefore(std::int64_t sample) const
{
    const auto after = std::upper_bound(seekPoints.begin(), seekPoints.end(), sample,
                                        [](std::int64_t s, const SeekPoint& point) { return s < point.sample; });
    if (after == seekPoints.begin())
        return std::nullopt;
    const SeekPoint& point = *(after - 1);
    if (point.sample <= 0)
        return std::nullopt;
    return point;
}

std::optional<SourceSampleScan::SeekStart> SourceSampleScan::seekStartFor(std::int64_t sample,
                                                                         std::int64_t preroll) const
{
    const auto landing = seekPointBefore(sample - std::max<std::int64_t>(preroll, 0));
    if (!landing)
        return std::nullopt;
    const auto after = std::upper_bound(seekPoints.begin(), seekPoints.end(), landing->sample,
                                        [](std::int64_t s, const SeekPoint& point) { return s < point.sample; });
    if (after == seekPoints.end() || after->sample > sample)
        return std::nullopt;
    return SeekStart{*landing, *after};
}

std::optional<SourceSampleScan> SourceSampleScan::read(const QString& path, QString* error)
{
    using namespace source_sample_scan_detail;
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
    std::int64_t skippedAtStart = 0;
    std::int64_t skippedAtEnd = 0;
    // Seek points: a packet's timestamp must lie exactly as many samples
    // after the first packet's as the packets before it decode to.
    bool seeking = seekable(audio);
    const std::int64_t ticksPerSample = seeking ? audio->time_base.den / parameters->sample_rate : 1;
    const std::int64_t spacing = std::max(1, parameters->sample_rate / seekPointsPerSecond);
    std::int64_t firstTimestamp = AV_NOPTS_VALUE;
    std::int64_t lastPoint = 0;
    std::int64_t unheard = 0; // samples of the first packets the decoder never gives
    bool previousExact = true;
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
            std::int64_t skipStart = 0;
            size_t size = 0;
            if (const uint8_t* side = av.av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                side && size >= 8) {
                skipStart = std::int64_t(AV_RL32(side));
                skippedAtStart += skipStart;
                skippedAtEnd += std::int64_t(AV_RL32(side + 4));
            }
            if (seeking) {
                if (packet->pts == AV_NOPTS_VALUE || (skipStart > 0 && !scan.seekPoints.isEmpty())) {
                    seeking = false;
                } else {
                    if (firstTimestamp == AV_NOPTS_VALUE) {
                        firstTimestamp = packet->pts;
                        // The first Vorbis packet only primes the decoder, which gives nothing for it.
                        unheard = parameters->codec_id == AV_CODEC_ID_VORBIS ? length : 0;
                    }
                    // A container may time a packet a tick or so off its
                    // count (Ogg derives timestamps from page granules): such
                    // a packet, and the one after it, is no point; a gap of
                    // a packet or more ends the points.
                    const std::int64_t off = packet->pts - firstTimestamp - total * ticksPerSample;
                    const bool exact = off == 0;
                    if (std::abs(off) >= length * ticksPerSample)
                        seeking = false;
                    else if (exact && previousExact && total >= skippedAtStart + unheard
                             && total - lastPoint >= spacing) {
                        scan.seekPoints.append({total - skippedAtStart - unheard,
                                                av.av_rescale_q(packet->pts, audio->time_base, AVRational{1, 1000000})});
                        lastPoint = total;
                    }
                    previousExact = exact;
                }
                if (!seeking)
                    scan.seekPoints.clear();
            }
            total += length;
            ++scan.packets;
        }
        av.av_packet_unref(packet.get());
    }
    if (code != AVERROR_EOF)
        return fail(LibavAudioInput::errorText(code));
    if (scan.packets == 0)
        return fail(QStringLiteral("no audio packets"));
    scan.samples = std::max<std::int64_t>(0, total - skippedAtStart - skippedAtEnd);
    // A point in the end padding decodes nothing the file keeps.
    while (!scan.seekPoints.isEmpty() && scan.seekPoints.last().sample >= scan.samples)
        scan.seekPoints.removeLast();
    return scan;
}
