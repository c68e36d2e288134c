/*
 * Measures a file's audio by walking its packets without decoding them. Both public readers share
 * one loop, which either goes through the whole file, stops after the first audio packet, or takes
 * the remaining times from a complete index. The stream and container facts are then added, and
 * joinsEvenly compares the two accounts of the length.
 */
#include "export/strategies/AudioPacketTimeline.h"

#include <cmath>
#include "export/encoding/LibavAudioInput.h"

#include "platform/Libav.h"

#include <memory>

std::optional<AudioPacketTimeline> AudioPacketTimeline::read(const QString& path)
{
    return readPackets(path, false);
}

// The index size and the container's facts are filled in here too, so joinsEvenly works on this
// result. packetSeconds, however, covers only the first packet.
std::optional<AudioPacketTimeline> AudioPacketTimeline::readStart(const QString& path)
{
    return readPackets(path, true);
}

bool AudioPacketTimeline::joinsEvenly() const
{
    if (leadingSkip != 0 || frameSize <= 0 || sampleRate <= 0 || indexedPackets <= 0)
        return false;
    // An unknown start is -1 and is refused by the same test as a negative one.
    if (containerSeconds <= 0 || containerStart < 0 || containerStart > 1e-6)
        return false;
    // The container's duration is kept to the microsecond: within half a
    // sample of the frames' length it is the same length.
    const double frames = double(indexedPackets) * frameSize / sampleRate;
    // For 1000 packets of 1024 samples at 44100 Hz the frames last 23.219955 s and the tolerance
    // is about 11 µs. An end cut by 100 samples is off by 2.3 ms and fails.
    return std::abs(containerSeconds - frames) < 0.5 / sampleRate;
}

std::optional<AudioPacketTimeline> AudioPacketTimeline::readPackets(const QString& path, bool firstOnly)
{
    int stream = -1;
    const LibavAudioInput::Format format = LibavAudioInput::open(path, &stream);
    if (!format)
        return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    const AVStream* audio = format->streams[stream];
    const AVRational timeBase = audio->time_base;
    const int sampleRate = audio->codecpar->sample_rate;

    AudioPacketTimeline timeline;
    std::int64_t total = 0;
    std::int64_t packets = 0;
    std::int64_t firstPts = AV_NOPTS_VALUE;
    std::int64_t skipSamples = 0;
    bool first = true;
    // An MP4 file's sample table lists every packet with its time: once the
    // first packet is read (for its priming), the rest comes from the index,
    // without reading the audio data.
    const int frameSizeKnown = audio->codecpar->frame_size;
    const int indexed = av.avformat_index_get_entries_count(audio);
    // The index is used only when it has exactly as many entries as the stream has frames. A
    // partial one would give too few packets.
    const bool fullIndex = frameSizeKnown > 0 && sampleRate > 0 && audio->nb_frames > 0 && indexed == audio->nb_frames;
    AVPacket* packet = av.av_packet_alloc();
    while (av.av_read_frame(format.get(), packet) >= 0) {
        if (packet->stream_index == stream) {
            total += packet->duration;
            ++packets;
            // A packet without a time is counted but adds no entry, so packetTimes can be shorter
            // than packetCount.
            if (packet->pts != AV_NOPTS_VALUE)
                timeline.packetTimes.append(double(packet->pts) * av_q2d(timeBase));
            if (first) {
                firstPts = packet->pts;
                if (const auto skip = Libav::skipSamples(av, packet))
                    skipSamples = skip->first;
                first = false;
                const AVIndexEntry* head =
                    fullIndex && !firstOnly ? av.avformat_index_get_entry(format->streams[stream], 0) : nullptr;
                // The first entry must agree with the packet just read. If the index runs on
                // different times, the loop goes on reading packets instead.
                if (head && packet->pts != AV_NOPTS_VALUE && head->timestamp == packet->pts) {
                    // Starts at 1, as the time of packet 0 is already in the list.
                    for (int i = 1; i < indexed; ++i)
                        timeline.packetTimes.append(
                            double(av.avformat_index_get_entry(format->streams[stream], i)->timestamp)
                            * av_q2d(timeBase));
                    packets = indexed;
                    // The break skips the release at the end of the loop, so the packet is
                    // released here.
                    av.av_packet_unref(packet);
                    break;
                }
            }
        }
        av.av_packet_unref(packet);
        // Packets of other streams may come first, so this waits for the first audio packet.
        if (firstOnly && !first)
            break;
    }
    av.av_packet_free(&packet);
    if (first)
        return std::nullopt;
    // Every packet of a fixed-frame codec decodes to a whole frame, also the
    // last one whose stored duration was cut to the audio it carries.
    const int frameSize = audio->codecpar->frame_size;
    timeline.packetCount = packets;
    timeline.frameSize = frameSize;
    timeline.sampleRate = sampleRate;
    timeline.indexedPackets = fullIndex ? indexed : 0;
    // With a fixed frame size the packet count decides, which also holds after the index shortcut,
    // where the summed durations cover only one packet.
    timeline.packetSeconds = frameSize > 0 && sampleRate > 0 ? double(packets) * frameSize / sampleRate
                                                             : double(total) * av_q2d(timeBase);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        timeline.containerSeconds = double(format->duration) / AV_TIME_BASE;
    if (format->start_time != AV_NOPTS_VALUE)
        timeline.containerStart = double(format->start_time) / AV_TIME_BASE;
    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
        timeline.streamSeconds = double(audio->duration) * av_q2d(timeBase);
    // A negative first time takes precedence over the skip count, so priming is not counted twice.
    // At a time base of 1/44100, a first time of -1024 gives 0.023 s.
    if (firstPts != AV_NOPTS_VALUE && firstPts < 0)
        timeline.leadingSkip = -double(firstPts) * av_q2d(timeBase);
    else if (skipSamples > 0 && sampleRate > 0)
        timeline.leadingSkip = double(skipSamples) / sampleRate;
    return timeline;
}
