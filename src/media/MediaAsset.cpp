#include "media/MediaAsset.h"
#include "media/AdtsFrames.h"
#include "media/Mp3GaplessInfo.h"
#include "media/OggChain.h"
#include "media/VorbisPacketLengths.h"

#include "media/InspectionError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Libav.h"

namespace {

struct InterruptState {
    MediaAsset::Clock::time_point deadline;
    const std::atomic<bool>* cancelled = nullptr;
    bool timedOut = false;
    bool wasCancelled = false;
};

int interruptCallback(void* opaque)
{
    auto* state = static_cast<InterruptState*>(opaque);
    if (state->cancelled && state->cancelled->load()) {
        state->wasCancelled = true;
        return 1;
    }
    if (MediaAsset::Clock::now() >= state->deadline) {
        state->timedOut = true;
        return 1;
    }
    return 0;
}

QString averrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    Libav::functions().av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

struct FormatContextCloser {
    void operator()(AVFormatContext* ctx) const { Libav::functions().avformat_close_input(&ctx); }
};

double toSeconds(std::int64_t value, AVRational base)
{
    if (value == AV_NOPTS_VALUE)
        return 0;
    return double(value) * av_q2d(base);
}

// The bit rate a stream summary states: for a codec of fixed sample size
// (PCM) the rate that size gives, else the stream's own.
std::int64_t summaryBitRate(const AVCodecParameters* par)
{
    if (par->codec_type != AVMEDIA_TYPE_AUDIO)
        return par->bit_rate;
    const int bitsPerSample = Libav::functions().av_get_bits_per_sample(par->codec_id);
    if (bitsPerSample <= 0)
        return par->bit_rate;
    const std::int64_t rate = std::int64_t(par->sample_rate) * par->ch_layout.nb_channels;
    if (rate > std::numeric_limits<std::int64_t>::max() / bitsPerSample)
        return 0;
    return rate * bitsPerSample;
}

// What the decoder gives of the Vorbis stream of a Matroska file of audio
// alone, counted by its blocks over a reading of its own (every packet is
// read, none decoded); none for another file or where the count fails.
// Only a cancel stops the count: a deadline met halfway would leave the
// file at a length its build does not count.
std::optional<std::int64_t> vorbisSamplesByBlocks(const AVFormatContext* opened, const QByteArray& url,
                                                  InterruptState& interrupt)
{
    const int index = Libav::firstAudioStream(opened);
    if (index < 0 || !VorbisPacketLengths::countsByBlocks(opened->streams[index]))
        return std::nullopt;
    for (unsigned i = 0; i < opened->nb_streams; ++i)
        if (opened->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(opened->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return std::nullopt;
    const Libav::Functions& av = Libav::functions();
    AVFormatContext* raw = av.avformat_alloc_context();
    if (!raw)
        return std::nullopt;
    interrupt.deadline = MediaAsset::Clock::time_point::max();
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = &interrupt;
    if (av.avformat_open_input(&raw, url.constData(), opened->iformat, nullptr) < 0)
        return std::nullopt; // avformat_open_input frees the context on failure
    std::unique_ptr<AVFormatContext, FormatContextCloser> reading(raw);
    if (index >= int(reading->nb_streams) || !VorbisPacketLengths::countsByBlocks(reading->streams[index]))
        return std::nullopt;
    for (unsigned i = 0; i < reading->nb_streams; ++i)
        if (int(i) != index)
            reading->streams[i]->discard = AVDISCARD_ALL;
    return VorbisPacketLengths::decodedSamples(reading.get(), index);
}

// Decode errors in about the first `seconds` of the first audio stream of an
// opened file; none when it has no audio stream this library decodes. With
// `learnParameters`, the stream's parameters then take what the decoder
// learned from the frames it decoded (its rate, channels and profile).
std::optional<int> countDecodeErrors(AVFormatContext* format, double seconds, bool learnParameters)
{
    const Libav::Functions& av = Libav::functions();
    struct CodecFreer {
        void operator()(AVCodecContext* c) const { Libav::functions().avcodec_free_context(&c); }
    };
    struct PacketFreer {
        void operator()(AVPacket* p) const { Libav::functions().av_packet_free(&p); }
    };
    struct FrameFreer {
        void operator()(AVFrame* f) const { Libav::functions().av_frame_free(&f); }
    };
    const int index = Libav::firstAudioStream(format);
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
        const int rc = av.av_read_frame(format, packet.get());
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
    if (learnParameters && decoded > 0) {
        // The rate the index states stays: a decoder may report each frame's own.
        const std::int64_t statedBitRate = stream->codecpar->bit_rate;
        av.avcodec_parameters_from_context(stream->codecpar, decoder.get());
        if (statedBitRate > 0)
            stream->codecpar->bit_rate = statedBitRate;
    }
    return errors;
}

// Whether an opened file's header alone gives what the stream probe would
// find for a load that decodes the first audio stream itself (which learns
// that stream's decoder parameters from its own decoder): an MP4-family file
// whose index (moov) states its duration and that stream's rate and channels,
// and whose audio this library decodes.
bool headerSuffices(const AVFormatContext* format)
{
    if (!format->iformat || std::strncmp(format->iformat->name, "mov,", 4) != 0
        || format->duration == AV_NOPTS_VALUE || format->duration <= 0)
        return false;
    const int index = Libav::firstAudioStream(format);
    if (index < 0)
        return false;
    const AVCodecParameters* par = format->streams[index]->codecpar;
    return par->sample_rate > 0 && par->ch_layout.nb_channels > 0
        && Libav::functions().avcodec_find_decoder(par->codec_id) != nullptr;
}

// The demuxer for a file that opens with an ISO base media "ftyp" box: the
// MP4 family's, which the library would otherwise pick only after trying
// every demuxer's probe on the file's start. None (the library probes) for
// any other file.
const AVInputFormat* isoBaseMediaFormat(const QString& path)
{
    // Eight bytes through the system's own calls: opening a QFile costs more
    // than the probe this spares.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char head[8];
    const ssize_t read = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (read < ssize_t(sizeof head) || std::memcmp(head + 4, "ftyp", 4) != 0)
        return nullptr;
    return Libav::functions().av_find_input_format("mov");
}

// What the application keeps of one stream of an opened file; `gapless` is an
// MP3's length without its encoder's delay and padding.
MediaAsset::Track describeStream(const AVStream* s, unsigned i, std::optional<double> gapless)
{
    using TrackKind = MediaAsset::TrackKind;
    const Libav::Functions& av = Libav::functions();
    const AVCodecParameters* par = s->codecpar;
    MediaAsset::Track t;
    t.index = int(i);
    t.kind = par->codec_type == AVMEDIA_TYPE_AUDIO ? TrackKind::audio
        : par->codec_type == AVMEDIA_TYPE_VIDEO    ? TrackKind::video
                                                   : TrackKind::other;
    t.codecId = int(par->codec_id);
    t.codecTag = par->codec_tag;
    t.codecName = QString::fromLatin1(av.avcodec_get_name(par->codec_id));
    if (par->extradata && par->extradata_size > 0)
        t.extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    t.bitRate = par->bit_rate;
    t.profile = par->profile;
    if (const char* name = av.avcodec_profile_name(par->codec_id, par->profile))
        t.profileName = QString::fromUtf8(name);
    if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC || par->ch_layout.nb_channels > 0) {
        char layout[128] = {};
        if (av.av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0)
            t.channelLayout = QString::fromUtf8(layout);
    }
    t.summaryBitRate = summaryBitRate(par);
    t.sampleRate = par->sample_rate;
    t.channels = par->ch_layout.nb_channels;
    t.attachedPicture = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    t.duration = toSeconds(s->duration, s->time_base);
    if (gapless && t.kind == TrackKind::audio)
        t.duration = *gapless;
    if (const auto* lang = av.av_dict_get(s->metadata, "language", nullptr, 0))
        t.language = QString::fromUtf8(lang->value);
    if (const auto* title = av.av_dict_get(s->metadata, "title", nullptr, 0))
        t.title = QString::fromUtf8(title->value);
    if (const auto* name = av.av_dict_get(s->metadata, "filename", nullptr, 0))
        t.filename = QString::fromUtf8(name->value);
    t.isDefault = (s->disposition & AV_DISPOSITION_DEFAULT) != 0;
    t.isAttachment = par->codec_type == AVMEDIA_TYPE_ATTACHMENT;
    return t;
}

} // namespace

MediaAsset::~MediaAsset() = default;

std::optional<int> MediaAsset::audioObjectType(const QByteArray& asc)
{
    if (asc.isEmpty())
        return std::nullopt;
    const auto b0 = quint8(asc[0]);
    const int type = b0 >> 3;
    if (type != 31)
        return type;
    if (asc.size() < 2)
        return std::nullopt;
    const auto b1 = quint8(asc[1]);
    return 32 + (((b0 & 0x07) << 3) | (b1 >> 5));
}

QList<MediaAsset::Track> MediaAsset::tracks(TrackKind kind) const
{
    QList<Track> out;
    for (const auto& t : m_tracks)
        if (t.kind == kind)
            out << t;
    return out;
}

std::unique_ptr<MediaAsset> MediaAsset::open(const QString& path, Clock::time_point deadline,
                                             const std::atomic<bool>* cancelled, std::optional<double> decodeSeconds,
                                             Length length)
{
    const QString filename = QFileInfo(path).fileName();
    InterruptState interrupt;
    interrupt.deadline = deadline;
    interrupt.cancelled = cancelled;

    auto throwInterruptedOr = [&](int code) {
        if (interrupt.wasCancelled || interrupt.timedOut)
            throw MediaLoadInterrupted(filename, interrupt.wasCancelled);
        throw MediaFrameworkError(filename, averrorText(code));
    };

    if (!Libav::available())
        throw MediaFrameworkError(filename, Libav::loadError());
    const Libav::Functions& av = Libav::functions();
    AVFormatContext* raw = av.avformat_alloc_context();
    if (!raw)
        throw MediaFrameworkError(filename, QStringLiteral("out of memory"));
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = &interrupt;
    if (interruptCallback(&interrupt)) {
        av.avformat_free_context(raw);
        throw MediaLoadInterrupted(filename, interrupt.wasCancelled);
    }
    // The "file:" prefix keeps a name such as "http:x" or "concat:a|b" a plain file.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    int rc = av.avformat_open_input(&raw, url.constData(), isoBaseMediaFormat(path), nullptr);
    if (rc < 0)
        throwInterruptedOr(rc); // avformat_open_input frees the context on failure
    std::unique_ptr<AVFormatContext, FormatContextCloser> ctx(raw);
    // An MP4-family file's index already holds its streams, duration, tags
    // and chapters; the library's stream probe would only open a decoder of
    // its own to learn what the decode below learns anyway.
    const bool learnFromDecode = decodeSeconds && headerSuffices(ctx.get());
    if (!learnFromDecode) {
        rc = av.avformat_find_stream_info(ctx.get(), nullptr);
        if (rc < 0)
            throwInterruptedOr(rc);
    }
    if (interrupt.wasCancelled || interrupt.timedOut)
        throw MediaLoadInterrupted(filename, interrupt.wasCancelled);

    std::unique_ptr<MediaAsset> asset(new MediaAsset());
    asset->m_path = path;
    asset->m_containerNames = QString::fromLatin1(ctx->iformat ? ctx->iformat->name : "");
    asset->m_duration = ctx->duration != AV_NOPTS_VALUE ? double(ctx->duration) / AV_TIME_BASE
                                                        : std::numeric_limits<double>::quiet_NaN();
    if (ctx->duration != AV_NOPTS_VALUE)
        asset->m_containerDuration = ctx->duration;
    if (ctx->start_time != AV_NOPTS_VALUE)
        asset->m_startTime = double(ctx->start_time) / AV_TIME_BASE;
    // A Matroska file times its codec delay (Opus's pre-skip) before 0,
    // which the decoder drops: what plays ends where the file ends. The
    // decoder drops the pre-skip its OpusHead states, also where the codec
    // delay was counted at the encoder's lower rate and is shorter.
    if (asset->m_containerNames.startsWith(QLatin1String("matroska")) && ctx->start_time != AV_NOPTS_VALUE
        && ctx->start_time < 0 && std::isfinite(asset->m_duration)) {
        double delay = -double(ctx->start_time) / AV_TIME_BASE;
        const int index = Libav::firstAudioStream(ctx.get());
        if (const AVCodecParameters* par = index >= 0 ? ctx->streams[index]->codecpar : nullptr;
            par && par->codec_id == AV_CODEC_ID_OPUS)
            delay = std::max(delay, double(Libav::opusPreSkip(par)) / 48000.0);
        asset->m_duration = std::max(0.0, asset->m_duration - delay);
    }
    // Vorbis in Matroska lists its blocks' lengths, and the file's, in whole
    // milliseconds, up to a block off what the decoder gives: it is counted
    // by its blocks.
    if (length == Length::exact && asset->m_containerNames.startsWith(QLatin1String("matroska"))) {
        if (const auto samples = vorbisSamplesByBlocks(ctx.get(), url, interrupt)) {
            const int index = Libav::firstAudioStream(ctx.get());
            asset->m_duration = double(*samples) / ctx->streams[index]->codecpar->sample_rate;
        }
        if (interrupt.wasCancelled)
            throw MediaLoadInterrupted(filename, true);
    }
    asset->m_bitRate = ctx->bit_rate;
    // An MP3's frames hold the encoder's delay and padding too; its gapless
    // header says how much of them a player leaves out. Without any header
    // stating its frame count, the library guesses the length from the bit
    // rate, which a VBR file's first frames do not give: its frames are
    // counted instead, and that is the container's length too.
    std::optional<double> gapless;
    if (asset->m_containerNames == QLatin1String("mp3")) {
        if (const auto info = Mp3GaplessInfo::read(path, cancelled)) {
            gapless = info->seconds();
            if (info->statedFrames > 0) {
                Mp3GaplessInfo::Info stated = *info;
                stated.frames = info->statedFrames;
                asset->m_frameShortfall = FrameShortfall{info->statedFrames, info->frames, stated.seconds()};
                asset->m_containerDuration = std::llround(double(info->frames * info->samplesPerFrame)
                                                          / info->sampleRate * AV_TIME_BASE);
            }
        } else if (const auto counted = Mp3GaplessInfo::countFrames(path, cancelled)) {
            gapless = counted->seconds();
            asset->m_containerDuration = std::llround(*gapless * AV_TIME_BASE);
        }
        if (cancelled && cancelled->load())
            throw MediaLoadInterrupted(filename, true);
        if (gapless)
            asset->m_duration = *gapless;
    }
    // Raw AAC in ADTS frames states no length: the library guesses it from
    // the bit rate. Its frames are counted instead, as the decoder gives them.
    if (asset->m_containerNames == QLatin1String("aac") && length == Length::exact) {
        if (const auto counted = AdtsFrames::count(path, cancelled)) {
            gapless = counted->seconds();
            asset->m_duration = *gapless;
            asset->m_containerDuration = std::llround(*gapless * AV_TIME_BASE);
        }
        if (cancelled && cancelled->load())
            throw MediaLoadInterrupted(filename, true);
    }

    QList<MetadataItem> pictures;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        const Track t = describeStream(s, i, gapless);
        asset->m_tracks << t;
        if (t.attachedPicture && s->attached_pic.data && s->attached_pic.size > 0) {
            MetadataItem cover;
            cover.key = QStringLiteral("covr");
            cover.dataValue = QByteArray(reinterpret_cast<const char*>(s->attached_pic.data), s->attached_pic.size);
            pictures << cover;
        }
    }
    // An Ogg Opus stream's length runs from its pre-skip, which the decoder
    // drops: what plays is that much shorter.
    if (asset->m_containerNames == QLatin1String("ogg")) {
        const int index = Libav::firstAudioStream(ctx.get());
        const AVCodecParameters* par = index >= 0 ? ctx->streams[index]->codecpar : nullptr;
        if (par && par->codec_id == AV_CODEC_ID_OPUS && par->initial_padding > 0 && std::isfinite(asset->m_duration)) {
            const double preSkip = double(par->initial_padding) / 48000.0;
            asset->m_duration = std::max(0.0, asset->m_duration - preSkip);
            asset->m_tracks[index].duration = std::max(0.0, asset->m_tracks[index].duration - preSkip);
        }
        // A chained file (streams one after another) plays all its links;
        // the library counts only the first.
        if (const auto chained = OggChain::chainedSeconds(path, cancelled); chained && index >= 0) {
            asset->m_duration = *chained;
            asset->m_containerDuration = std::llround(*chained * AV_TIME_BASE);
            asset->m_tracks[index].duration = *chained;
        }
        if (cancelled && cancelled->load())
            throw MediaLoadInterrupted(filename, true);
    }
    // A file plays, for us, its first audio track (the one whose figures the
    // import shows and a stream copy takes): beside other audio tracks or a
    // video its length is that track's, not the longest track's the
    // container states.
    const QList<Track> audio = asset->tracks(TrackKind::audio);
    const bool video = std::any_of(asset->m_tracks.cbegin(), asset->m_tracks.cend(), [](const Track& t) {
        return t.kind == TrackKind::video && !t.attachedPicture;
    });
    // An MP4-family file states its movie's length in the movie's time
    // scale (often milliseconds), its audio track's to the sample.
    const bool movie = asset->m_containerNames.startsWith(QLatin1String("mov,"));
    if ((audio.size() > 1 || video || movie) && !audio.isEmpty() && audio.first().duration > 0)
        asset->m_duration = audio.first().duration;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av.av_dict_get(ctx->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        MetadataItem item;
        item.key = QString::fromUtf8(tag->key);
        item.stringValue = QString::fromUtf8(tag->value);
        asset->m_metadata << item;
    }
    asset->m_metadata << pictures;
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* ch = ctx->chapters[i];
        Chapter c;
        c.start = toSeconds(ch->start, ch->time_base);
        c.end = toSeconds(ch->end, ch->time_base);
        if (const auto* title = av.av_dict_get(ch->metadata, "title", nullptr, 0))
            c.title = QString::fromUtf8(title->value);
        asset->m_chapters << c;
    }
    if (decodeSeconds) {
        // Only a cancel stops the decode: a deadline met here would count too few errors.
        interrupt.deadline = Clock::time_point::max();
        asset->m_decodeErrors = countDecodeErrors(ctx.get(), *decodeSeconds, learnFromDecode);
        if (interrupt.wasCancelled)
            throw MediaLoadInterrupted(filename, true);
        if (learnFromDecode) {
            const int index = Libav::firstAudioStream(ctx.get());
            asset->m_tracks[index] = describeStream(ctx->streams[index], unsigned(index), gapless);
        }
    }
    return asset;
}

bool MediaAsset::isProtected(const Track& track)
{
    // The tag as the library keeps it: its first letter in the lowest byte.
    const auto tag = [](const char (&name)[5]) {
        return quint32(quint8(name[0])) | quint32(quint8(name[1])) << 8 | quint32(quint8(name[2])) << 16
            | quint32(quint8(name[3])) << 24;
    };
    return track.kind == TrackKind::audio && (track.codecTag == tag("enca") || track.codecTag == tag("drms"));
}
