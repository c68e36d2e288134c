/*
 * Works out how many samples a Vorbis stream decodes to by handing its packets to libavcodec's
 * Vorbis header parser. The parser remembers the block before, so packets have to be passed in
 * stream order, without gaps. decodedSamples() does this for a whole stream, reading the format
 * context on to its end, and applies the skips and trims its packets carry.
 */
#include "media/VorbisPacketLengths.h"

#include "platform/Libav.h"

#include <algorithm>
#include <memory>
#include <tuple>

VorbisPacketLengths::VorbisPacketLengths(const AVCodecParameters* parameters)
{
    if (parameters && parameters->codec_id == AV_CODEC_ID_VORBIS && parameters->extradata
        && parameters->extradata_size > 0)
        m_parser = Libav::functions().av_vorbis_parse_init(parameters->extradata, parameters->extradata_size);
}

VorbisPacketLengths::~VorbisPacketLengths()
{
    if (m_parser)
        Libav::functions().av_vorbis_parse_free(&m_parser);
}

std::int64_t VorbisPacketLengths::next(const AVPacket* packet)
{
    if (!m_parser || !packet || packet->size < 1)
        return 0;
    // The parser answers a bad packet with a negative code, which becomes 0 here.
    return std::max(0, Libav::functions().av_vorbis_parse_frame(m_parser, packet->data, packet->size));
}

bool VorbisPacketLengths::countsByBlocks(const AVStream* stream)
{
    const AVCodecParameters* p = stream ? stream->codecpar : nullptr;
    return p && p->codec_id == AV_CODEC_ID_VORBIS && p->sample_rate > 0;
}

std::optional<std::int64_t> VorbisPacketLengths::decodedSamples(AVFormatContext* format, int stream)
{
    if (!format || stream < 0 || unsigned(stream) >= format->nb_streams)
        return std::nullopt;
    VorbisPacketLengths lengths(format->streams[stream]->codecpar);
    if (!lengths.valid())
        return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av.av_packet_alloc(),
                                                          [](AVPacket* p) { Libav::functions().av_packet_free(&p); });
    if (!packet)
        return std::nullopt;
    std::int64_t given = 0;
    std::int64_t pendingSkip = 0; // a start skip runs on over the next packets until it is used up
    bool first = true;
    int code = 0;
    while ((code = av.av_read_frame(format, packet.get())) >= 0) {
        if (packet->stream_index != stream) {
            av.av_packet_unref(packet.get());
            continue;
        }
        const std::int64_t length = lengths.next(packet.get());
        std::int64_t trimEnd = 0;
        // The skip marks and the discard flag belong to the packet, so both are read before it is
        // unreferenced. A new start skip replaces what was left of the one before.
        if (const auto skip = Libav::skipSamples(av, packet.get()))
            std::tie(pendingSkip, trimEnd) = *skip;
        const bool discarded = packet->flags & AV_PKT_FLAG_DISCARD;
        av.av_packet_unref(packet.get());
        if (length <= 0)
            return std::nullopt;
        // The first packet gives no samples, but it went through next() so that the second one's
        // length is right.
        std::int64_t n = first ? 0 : length;
        first = false;
        if (discarded) {
            // A discarded packet gives nothing, yet its samples still use up the skip.
            pendingSkip = std::max<std::int64_t>(0, pendingSkip - n);
            continue;
        }
        // A skip of 1000 over packets of 576 and 1024 samples takes all of the first and 424 of
        // the second, leaving 600.
        const std::int64_t skipped = std::min(n, pendingSkip);
        n -= skipped;
        pendingSkip -= skipped;
        if (trimEnd > 0 && trimEnd <= n)
            n -= trimEnd;
        given += n;
    }
    // Only a clean end of file after at least one packet of the stream gives a count.
    if (code != AVERROR_EOF || first)
        return std::nullopt;
    return given;
}
