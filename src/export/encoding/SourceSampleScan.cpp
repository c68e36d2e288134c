#include "export/encoding/SourceSampleScan.h"
#include "export/encoding/LibavAudioInput.h"
#include "media/VorbisPacketLengths.h"

#include "platform/Libav.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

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

// Whether the packets' lengths come from the container: codecs whose frames
// say how many samples they hold (a short last frame decodes short), and
// those of no fixed frame length. The container's length of a packet
// already ends where an end trim of the file does.
bool lengthFromContainer(const AVCodecParameters* p)
{
    switch (p->codec_id) {
    case AV_CODEC_ID_OPUS:
        return false;
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
    case AV_CODEC_ID_APE:
    case AV_CODEC_ID_VORBIS:
        return true;
    default:
        return p->frame_size <= 0;
    }
}

// The samples an Opus packet decodes to at `rate`, from its first byte
// (the frame length its configuration gives, times its frame count); 0 for
// a packet too short to say.
std::int64_t opusSamples(const AVPacket* packet, int rate)
{
    if (packet->size < 1)
        return 0;
    const int toc = packet->data[0];
    const int config = toc >> 3;
    // Frame lengths in 48 kHz samples: SILK 10/20/40/60 ms, hybrid 10/20 ms, CELT 2.5/5/10/20 ms.
    static constexpr int silk[] = {480, 960, 1920, 2880};
    static constexpr int celt[] = {120, 240, 480, 960};
    const int frame = config < 12 ? silk[config & 3] : config < 16 ? (config & 1 ? 960 : 480) : celt[config & 3];
    int frames = 1;
    switch (toc & 3) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (packet->size < 2)
            return 0;
        frames = packet->data[1] & 0x3f;
        break;
    }
    return std::int64_t(frame) * frames * rate / 48000;
}

// The samples an ALAC packet states in its first element's header (a frame
// shorter than the stream's frame length states its own); 0 when it states none.
std::int64_t alacStatedSamples(const AVPacket* packet)
{
    // 3 bits element type, 4 instance, 12 unused, 1 "has size", 2 extra, 1 verbatim, then the 32-bit count.
    if (packet->size < 7)
        return 0;
    quint64 bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | packet->data[i];
    const int at = 56;
    if (!((bits >> (at - 20)) & 1))
        return 0;
    return std::int64_t((bits >> (at - 55)) & 0xFFFFFFFFu);
}

} // namespace source_sample_scan_detail

std::optional<SourceSampleScan::SeekStart> SourceSampleScan::seekStartFor(std::int64_t sample,
                                                                         std::int64_t preroll) const
{
    auto landing = std::upper_bound(seekPoints.begin(), seekPoints.end(), sample - std::max<std::int64_t>(preroll, 0),
                                    [](std::int64_t s, const SeekPoint& point) { return s < point.sample; });
    // The last landing point with a keep point after it that lies off its
    // place as it does; a few earlier ones are tried where the next points
    // lie off otherwise.
    for (int tried = 0; landing != seekPoints.begin() && tried < 8; ++tried) {
        --landing;
        if (landing->sample <= 0)
            break;
        for (auto keep = landing + 1; keep != seekPoints.end() && keep->sample <= sample; ++keep)
            if (keep->offset == landing->offset)
                return SeekStart{*landing, *keep};
    }
    return std::nullopt;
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
    scan.stream = stream;
    scan.sampleRate = parameters->sample_rate;
    scan.channels = parameters->ch_layout.nb_channels;
    const AVRational samplesBase{1, parameters->sample_rate};
    std::int64_t total = 0;
    std::int64_t skippedAtStart = 0;
    // Seek points: a packet's timestamp must lie exactly as many samples
    // after the first packet's as the packets before it decode to.
    bool seeking = seekable(audio);
    const std::int64_t ticksPerSample = seeking ? audio->time_base.den / parameters->sample_rate : 1;
    const std::int64_t spacing = std::max(1, parameters->sample_rate / seekPointsPerSecond);
    std::int64_t firstTimestamp = AV_NOPTS_VALUE;
    std::int64_t lastPoint = 0;
    std::int64_t unheard = 0; // samples of the first packets the decoder never gives
    std::int64_t previousOff = 0;
    // Vorbis in Matroska is counted by its blocks: the container times them
    // in whole milliseconds.
    VorbisPacketLengths vorbis(VorbisPacketLengths::countsByBlocks(audio) ? parameters : nullptr);
    // What the decoder gives, packet by packet, as it drops what the file
    // marks as skipped (a start skip runs on over the next packets until it
    // is used up; an end trim cuts within its own packet).
    const bool fromContainer = lengthFromContainer(parameters) && !vorbis.valid();
    std::int64_t given = 0;
    // The Opus decoder drops the stream's pre-skip by itself where no packet says so.
    std::int64_t pendingSkip = parameters->codec_id == AV_CODEC_ID_OPUS ? Libav::opusPreSkip(parameters) : 0;
    // Only a container whose timestamps are whole samples can end the
    // stream inside a packet by timing it short; Matroska's milliseconds
    // leave the end to the packet's discard padding.
    const bool timedToTheSample = audio->time_base.num == 1 && audio->time_base.den > 0
                                  && audio->time_base.den % parameters->sample_rate == 0;
    std::int64_t lastGiven = 0;  // the last packet's samples
    std::int64_t lastPlayed = 0; // of which the container times before its stream's end
    bool firstPacket = true;
    // A container that lists no length for its last packet (a soundtrack
    // written without one) leaves it what the packet itself states (ALAC),
    // else what the stream's length leaves; only the last packet may go without.
    const std::int64_t streamSamples = fromContainer && audio->duration != AV_NOPTS_VALUE && audio->duration > 0
        ? av.av_rescale_q(audio->duration, audio->time_base, samplesBase)
        : 0;
    bool lengthTakenFromStream = false;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av.av_packet_alloc(),
                                                          [](AVPacket* p) { Libav::functions().av_packet_free(&p); });
    int code = 0;
    while ((code = av.av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == stream) {
            // A codec of fixed frames decodes whole frames whatever length the
            // container gives a packet (an MP4 file's last packet is listed
            // shorter, but its padding is decoded too); an Opus packet says
            // its own length, a Vorbis packet's blocks give its.
            const std::int64_t listed
                = packet->duration > 0 ? av.av_rescale_q(packet->duration, audio->time_base, samplesBase) : 0;
            std::int64_t length = vorbis.valid()                         ? vorbis.next(packet.get())
                : fromContainer                            ? listed
                : parameters->codec_id == AV_CODEC_ID_OPUS ? opusSamples(packet.get(), parameters->sample_rate)
                                                           : std::int64_t(parameters->frame_size);
            if (lengthTakenFromStream) {
                av.av_packet_unref(packet.get());
                return fail(QStringLiteral("packets of unknown length"));
            }
            if (length <= 0 && fromContainer) {
                length = parameters->codec_id == AV_CODEC_ID_ALAC ? alacStatedSamples(packet.get()) : 0;
                if (length <= 0)
                    length = streamSamples - total;
                lengthTakenFromStream = length > 0;
            }
            if (length <= 0) {
                av.av_packet_unref(packet.get());
                return fail(QStringLiteral("packets of unknown length"));
            }
            std::int64_t skipStart = 0;
            std::int64_t trimEnd = 0;
            if (const auto skip = Libav::skipSamples(av, packet.get())) {
                std::tie(skipStart, trimEnd) = *skip;
                skippedAtStart += skipStart;
                pendingSkip = skipStart;
            }
            {
                // The first Vorbis packet only starts the decoder.
                std::int64_t n = parameters->codec_id == AV_CODEC_ID_VORBIS && firstPacket ? 0 : length;
                if (packet->flags & AV_PKT_FLAG_DISCARD) {
                    pendingSkip = std::max<std::int64_t>(0, pendingSkip - n);
                    n = 0;
                }
                const std::int64_t skipped = std::min(n, pendingSkip);
                n -= skipped;
                pendingSkip -= skipped;
                if (!fromContainer && trimEnd > 0 && trimEnd <= n)
                    n -= trimEnd;
                given += n;
                lastGiven = n;
                // A container that times the packet shorter than it decodes
                // ends the stream there.
                lastPlayed = !fromContainer && listed > 0 && timedToTheSample
                    ? std::clamp<std::int64_t>(listed - skipped, 0, n)
                    : n;
                firstPacket = false;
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
                    // count (Ogg derives timestamps from page granules, and
                    // a whole page can lie a sample early): a packet is a
                    // point when it lies off as the one before it does, so
                    // the two do not overlap in time; a gap of a packet or
                    // more ends the points.
                    const std::int64_t off = packet->pts - firstTimestamp - total * ticksPerSample;
                    if (std::abs(off) >= length * ticksPerSample)
                        seeking = false;
                    else if (off == previousOff && off % ticksPerSample == 0 && total >= skippedAtStart + unheard
                             && total - lastPoint >= spacing) {
                        scan.seekPoints.append({total - skippedAtStart - unheard,
                                                av.av_rescale_q(packet->pts, audio->time_base, AVRational{1, 1000000}),
                                                off / ticksPerSample});
                        lastPoint = total;
                    }
                    previousOff = off;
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
    scan.decodedPastEnd = lastGiven - lastPlayed;
    scan.samples = given - scan.decodedPastEnd;
    // A point in the end padding decodes nothing the file keeps.
    while (!scan.seekPoints.isEmpty() && scan.seekPoints.last().sample >= scan.samples)
        scan.seekPoints.removeLast();
    return scan;
}
