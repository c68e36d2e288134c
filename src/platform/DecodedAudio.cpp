/*
 * Reads the first audio stream of a file through libav to count its samples, find its loud
 * stretches, extract a timed stretch as floats, or measure an MP4's priming. The first three feed
 * packets to a decoder and empty it after each accepted one; the last looks at packets without
 * decoding. Counting goes through a custom input that can lay other bytes over the source, while
 * the rest open the path directly. Libav::available() is checked before any libav function is
 * used, and the libav objects sit in unique_ptr guards, so an early return frees them.
 */
#include "platform/DecodedAudio.h"

#include "platform/Libav.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Decoding starts this long before the audio asked for: a decoder whose
// frames overlap (AAC, MP3) gives whole samples only from its second frame.
constexpr double decodeLeadSeconds = 0.25;

// This deleter and those below take the pointer by value because libav's free functions want the
// address of a pointer, which they set to null; here that is the local copy.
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

void freeDecoder(AVCodecContext* decoder)
{
    Libav::functions().avcodec_free_context(&decoder);
}
using Decoder = std::unique_ptr<AVCodecContext, decltype(&freeDecoder)>;

// The stream's decoder, opened; empty when there is none or it cannot be opened.
Decoder openDecoder(const AVStream* stream)
{
    const Libav::Functions& av = Libav::functions();
    const AVCodec* codec = av.avcodec_find_decoder(stream->codecpar->codec_id);
    // A missing codec and a failed allocation both leave this null, so the one check below covers
    // them. A decoder that fails a later step is freed by its guard on return.
    Decoder decoder(codec ? av.avcodec_alloc_context3(codec) : nullptr, &freeDecoder);
    if (!decoder || av.avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0
        || av.avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return Decoder(nullptr, &freeDecoder);
    return decoder;
}

void freePacket(AVPacket* packet)
{
    Libav::functions().av_packet_free(&packet);
}
using Packet = std::unique_ptr<AVPacket, decltype(&freePacket)>;

Packet newPacket()
{
    return Packet(Libav::functions().av_packet_alloc(), &freePacket);
}

void freeFrame(AVFrame* frame)
{
    Libav::functions().av_frame_free(&frame);
}
using Frame = std::unique_ptr<AVFrame, decltype(&freeFrame)>;

Frame newFrame()
{
    return Frame(Libav::functions().av_frame_alloc(), &freeFrame);
}

// A file (or bytes held in memory) read through libav's custom input with
// bytes laid over it.
struct OverlaidFile {
    // Not owned: the device must stay open for as long as libav may read through this struct.
    QIODevice* device = nullptr;
    DecodedAudio::Overlay overlay;
    // Where the next read starts. A seek changes just this number, and each read then moves the
    // device to it.
    qint64 position = 0;
};

int readOverlaid(void* opaque, uint8_t* buffer, int size)
{
    auto* r = static_cast<OverlaidFile*>(opaque);
    if (!r->device->seek(r->position))
        return AVERROR(EIO);
    const qint64 n = r->device->read(reinterpret_cast<char*>(buffer), size);
    if (n < 0)
        return AVERROR(EIO);
    // End of input has to be reported as AVERROR_EOF; libav does not take a return of 0 for it.
    if (n == 0)
        return AVERROR_EOF;
    // Copies the part of each overlay piece that falls within the bytes just read. With 100 bytes
    // read at 1000 and an 8-byte piece at 1096, `from` is 1096 and `to` is 1100, so four bytes
    // land at buffer + 96 and the other four come with the next read. Where pieces overlap, the
    // later one in the list wins. The overlay replaces bytes but cannot lengthen the file, since
    // `n` comes from the device.
    for (const auto& [at, bytes] : r->overlay) {
        const qint64 from = std::max(at, r->position);
        const qint64 to = std::min(at + qint64(bytes.size()), r->position + n);
        if (from < to)
            memcpy(buffer + (from - r->position), bytes.constData() + (from - at), std::size_t(to - from));
    }
    r->position += n;
    return int(n);
}

int64_t seekOverlaid(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<OverlaidFile*>(opaque);
    // A query for the total size, which must leave the position where it is.
    if (whence == AVSEEK_SIZE)
        return r->device->size();
    qint64 target = 0;
    // AVSEEK_FORCE is a flag that can be combined with the origin, so it is masked off before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = r->position + offset; break;
    case SEEK_END:
        target = r->device->size() + offset;
        break;
    default: return -1;
    }
    if (target < 0)
        return -1;
    r->position = target;
    return target;
}

// The file opened through the overlay; empty when it cannot be read. `io`
// receives the custom input, which the caller frees after the context.
OpenFormat openOverlaid(OverlaidFile& reader, AVIOContext** io)
{
    const Libav::Functions& av = Libav::functions();
    constexpr int bufferSize = 65536;
    // Must come from libav's own allocator, because libav may free this buffer and put another in
    // its place.
    auto* buffer = static_cast<unsigned char*>(av.av_malloc(bufferSize));
    if (!buffer)
        return OpenFormat(nullptr, &closeFormat);
    *io = av.avio_alloc_context(buffer, bufferSize, 0, &reader, &readOverlaid, nullptr, &seekOverlaid);
    // Until the input context exists nothing else owns the buffer, so it is freed here; afterwards
    // it is reached through the context.
    if (!*io) {
        av.av_free(buffer);
        return OpenFormat(nullptr, &closeFormat);
    }
    AVFormatContext* format = av.avformat_alloc_context();
    if (!format)
        return OpenFormat(nullptr, &closeFormat);
    format->pb = *io;
    // Tells avformat_close_input to leave `pb` alone; the caller's guard frees it, and without the
    // flag it would be released twice.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context on failure.
    if (av.avformat_open_input(&format, nullptr, nullptr, nullptr) < 0)
        return OpenFormat(nullptr, &closeFormat);
    return OpenFormat(format, &closeFormat);
}

} // namespace

namespace {

// The samples every packet of the first audio stream of `reader`'s input
// decodes to (see countSamples).
std::optional<qint64> countDecodedSamples(OverlaidFile& reader, QString* why)
{
    const auto fail = [why](const QString& text) -> std::optional<qint64> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const Libav::Functions& av = Libav::functions();
    AVIOContext* io = nullptr;
    const auto freeIo = [&av](AVIOContext** p) {
        if (*p) {
            // Freed through the context rather than through the pointer first allocated, since
            // libav may have swapped the buffer while probing. Freeing the context does not free
            // its buffer.
            av.av_freep(&(*p)->buffer);
            av.avio_context_free(p);
        }
    };
    // Declared before `format` so that it is destroyed after it: the container must be closed
    // while its input still exists. The guard holds the address of `io`, so it also sees a context
    // that openOverlaid() stores before failing.
    const std::unique_ptr<AVIOContext*, decltype(freeIo)> ioGuard(&io, freeIo);
    const OpenFormat format = openOverlaid(reader, &io);
    if (!format || av.avformat_find_stream_info(format.get(), nullptr) < 0)
        return fail(QStringLiteral("the media library cannot open it"));
    const int index = Libav::firstAudioStream(format.get());
    if (index < 0)
        return fail(QStringLiteral("it has no audio stream the media library can read"));
    const Decoder decoder = openDecoder(format->streams[index]);
    if (!decoder)
        return fail(QStringLiteral("no decoder reads its audio"));
    const Packet packet = newPacket();
    const Frame frame = newFrame();
    if (!packet || !frame)
        return fail(QStringLiteral("out of memory"));

    qint64 samples = 0;
    qint64 packets = 0;
    // Collects every frame the decoder has ready. Each frame adds its samples per channel, so a
    // stereo frame of 1024 adds 1024, not 2048. The loop ends when the decoder wants more input or
    // is fully drained.
    const auto take = [&] {
        while (av.avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            samples += frame->nb_samples;
            av.av_frame_unref(frame.get());
        }
    };
    int read = 0;
    while ((read = av.av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == index) {
            // Counts audio packets alone and before sending, so a failure on the very first one is
            // reported as packet 1.
            ++packets;
            const int sent = av.avcodec_send_packet(decoder.get(), packet.get());
            av.av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                return fail(QStringLiteral("its audio packet %1 does not decode").arg(packets));
            take();
        } else {
            av.av_packet_unref(packet.get());
        }
    }
    // Any other negative result means that reading stopped early, and the count so far would pass
    // for the whole file's.
    if (read != AVERROR_EOF)
        return fail(QStringLiteral("its audio cannot be read to its end"));
    // A null packet marks the end of input; the decoder then releases the frames it held back,
    // without which the count would fall short.
    av.avcodec_send_packet(decoder.get(), nullptr);
    take();
    return samples;
}

} // namespace

std::optional<qint64> DecodedAudio::countSamples(const QString& path, QString* why, const Overlay& overlay)
{
    if (!Libav::available()) {
        if (why)
            *why = Libav::loadError();
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    OverlaidFile reader {&file, overlay};
    return countDecodedSamples(reader, why);
}

std::optional<qint64> DecodedAudio::countSamplesInMemory(const QByteArray& bytes, QString* why)
{
    if (!Libav::available()) {
        if (why)
            *why = Libav::loadError();
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // With an empty overlay the bytes are decoded exactly as they were passed in.
    OverlaidFile reader {&buffer, {}};
    return countDecodedSamples(reader, why);
}

std::optional<QList<DecodedAudio::Loud>> DecodedAudio::loudStretches(const QString& path, double threshold,
                                                                     double gap)
{
    if (!Libav::available())
        return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    const OpenFormat format = openFormat(path);
    if (!format || av.avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::nullopt;
    const int index = Libav::firstAudioStream(format.get());
    if (index < 0)
        return std::nullopt;
    const Decoder decoder = openDecoder(format->streams[index]);
    if (!decoder)
        return std::nullopt;
    const Packet packet = newPacket();
    const Frame frame = newFrame();
    if (!packet || !frame)
        return std::nullopt;
    QList<Loud> stretches;
    qint64 decoded = 0; // samples per channel so far: the decoder gives the audio from its first sample on
    bool usable = true;
    // Measures each sample of the decoded frames by its loudest channel and extends or opens a
    // stretch for those that reach the threshold. Times come from the running sample count, not
    // from the frames' timestamps.
    const auto take = [&] {
        while (av.avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const auto kind = static_cast<AVSampleFormat>(frame->format);
            const int channels = frame->ch_layout.nb_channels;
            const int rate = frame->sample_rate;
            // Planar kinds keep each channel in a plane of its own, the others interleave all
            // channels in plane 0. In stereo, sample 5 of the second channel is at index 5 of
            // plane 1, or at index 5 * 2 + 1 = 11 of plane 0.
            const bool planar = kind == AV_SAMPLE_FMT_FLTP || kind == AV_SAMPLE_FMT_S16P || kind == AV_SAMPLE_FMT_S32P;
            for (int i = 0; i < frame->nb_samples && rate > 0; ++i) {
                double loudest = 0;
                for (int c = 0; c < channels; ++c) {
                    const uint8_t* data = frame->extended_data[planar ? c : 0];
                    const int at = planar ? i : i * channels + c;
                    double v = 0;
                    switch (kind) {
                    case AV_SAMPLE_FMT_FLT:
                    case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(data)[at]; break;
                    case AV_SAMPLE_FMT_S16:
                    // Integers are divided by the size of their most negative value, so one
                    // threshold fits all kinds: -16384 in 16 bits becomes -0.5.
                    case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(data)[at] / 32768.0; break;
                    case AV_SAMPLE_FMT_S32:
                    case AV_SAMPLE_FMT_S32P: v = reinterpret_cast<const int32_t*>(data)[at] / 2147483648.0; break;
                    // A kind that is not handled here makes the whole result none; otherwise its
                    // samples would count as silence.
                    default: usable = false; break;
                    }
                    loudest = std::max(loudest, std::abs(v));
                }
                if (loudest >= threshold) {
                    const double t = double(decoded + i) / rate;
                    // The gap is measured from the last loud sample. With `gap` 0.5, loud samples
                    // at 1.0, 1.3 and 2.0 give one stretch from 1.0 to 1.3 and a new one at 2.0,
                    // because 0.7 is not below 0.5. A lone loud sample makes a stretch whose
                    // `from` equals its `to`.
                    if (!stretches.isEmpty() && t - stretches.last().to < gap) {
                        stretches.last().to = t;
                        stretches.last().peak = std::max(stretches.last().peak, loudest);
                    } else {
                        stretches.append({t, t, loudest});
                    }
                }
            }
            // Advanced after the whole frame, because the times above add `i` to the count of the
            // frames before it.
            decoded += frame->nb_samples;
            av.av_frame_unref(frame.get());
        }
    };
    while (usable && av.av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && av.avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            take();
        av.av_packet_unref(packet.get());
    }
    av.avcodec_send_packet(decoder.get(), nullptr);
    take();
    if (!usable)
        return std::nullopt;
    return stretches;
}

std::optional<DecodedAudio> DecodedAudio::read(const QString& path, double fromSeconds, double toSeconds)
{
    // Written as a negated comparison so that a NaN bound is refused too, along with an empty or
    // reversed range.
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
    const Decoder decoder = openDecoder(stream);
    if (!decoder)
        return std::nullopt;
    const double timeBase = av_q2d(stream->time_base);
    if (!(timeBase > 0))
        return std::nullopt;
    const double seekTo = fromSeconds - decodeLeadSeconds;
    // The target is converted from seconds to the stream's ticks: for 10 s at a time base of
    // 1/44100, 9.75 s is about tick 429975. The backward flag picks a point at or before it, which
    // preserves the lead. When the lead reaches back to zero or beyond, reading simply starts at
    // the beginning.
    if (seekTo > 0 &&
        av.av_seek_frame(format.get(), index, static_cast<int64_t>(std::floor(seekTo / timeBase)),
                         AVSEEK_FLAG_BACKWARD) < 0)
        return std::nullopt;

    const Packet packet = newPacket();
    const Frame frame = newFrame();
    if (!packet || !frame)
        return std::nullopt;

    DecodedAudio out;
    // `done` stops both the frame loop and the packet loop, `unusable` turns the result into none,
    // and `started` records that the first kept sample has fixed the rate and channel count.
    bool done = false;
    bool unusable = false;
    bool started = false;
    const auto take = [&] {
        while (!done && av.avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // The frame's own timestamp comes first; libav's estimate stands in when there is
            // none.
            const int64_t stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            const int rate = frame->sample_rate;
            const int channels = frame->ch_layout.nb_channels;
            const auto kind = static_cast<AVSampleFormat>(frame->format);
            // Without a time or a valid layout the samples cannot be placed, so the frame is
            // passed over and the read goes on.
            if (stamp == AV_NOPTS_VALUE || rate <= 0 || channels <= 0) {
                av.av_frame_unref(frame.get());
                continue;
            }
            // The result holds floats and no conversion is done here, so any other kind ends the
            // read with none.
            if (kind != AV_SAMPLE_FMT_FLTP && kind != AV_SAMPLE_FMT_FLT) {
                unusable = true;
                done = true;
                break;
            }
            const double at = double(stamp) * timeBase;
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double t = at + double(i) / rate;
                // Half a sample of tolerance keeps rounding from dropping the sample meant by the
                // bound. At 1000 Hz with a start of 1.0 s, a sample at 0.9996 s counts as 1.0001
                // and stays, while one at 0.9994 s counts as 0.9999 and is skipped.
                if (t + 0.5 / rate < fromSeconds)
                    continue;
                // The same shift at the end means that a read up to a given time and another from
                // that time neither share a sample nor lose one between them, given equal
                // timestamps.
                if (t + 0.5 / rate >= toSeconds) {
                    done = true;
                    break;
                }
                if (!started) {
                    started = true;
                    // The time of the sample actually kept, which can differ slightly from
                    // `fromSeconds`, or lie well after it when the audio begins later.
                    out.from = t;
                    out.sampleRate = rate;
                    out.channels = channels;
                }
                // One rate and one channel count describe all of the result, so a change partway
                // through the stretch cannot be represented.
                if (rate != out.sampleRate || channels != out.channels) {
                    unusable = true;
                    done = true;
                    break;
                }
                // Writes one value per channel for each moment, so the output is interleaved
                // whichever layout the decoder uses.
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
    // Needed when the file ends before `toSeconds`: the last samples may still be inside the
    // decoder. Once `done` is set, the stretch is complete or given up, and draining would serve
    // nothing.
    if (!done && av.avcodec_send_packet(decoder.get(), nullptr) >= 0)
        take();
    // A range that no sample falls into gives none, not an empty result.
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
    // The length is taken from the stream's declared duration, so a file without a positive one
    // has no span to report.
    if (!(timeBase > 0) || rate <= 0 || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return std::nullopt;
    const Packet packet = newPacket();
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
        // Both declarations describe the same priming, so the larger is taken and they are not
        // added. At 44100 Hz, a first timestamp of -1024 gives 0.023 s and 2112 samples to skip
        // give 0.048 s; the result is 0.048 s.
        if (const auto skip = Libav::skipSamples(av, packet.get()))
            priming = std::max(priming, double(skip->first) / rate);
        av.av_packet_unref(packet.get());
        // The first packet of the audio stream is enough, since the priming is declared there; the
        // rest of the file is not read.
        break;
    }
    if (!(priming > 0))
        return std::nullopt;
    return Span{priming, double(stream->duration) * timeBase};
}
