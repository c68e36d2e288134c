#include "media/Mp3GaplessInfo.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace Mp3GaplessInfo {

namespace {

constexpr qsizetype frameSearchWindow = 4096;

quint32 bigEndian32(const QByteArray& bytes, qsizetype at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
        | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

// One MPEG audio frame header (layer I, II or III); none when the four bytes
// at `p` are not one, or name a free-format or reserved bit rate.
struct FrameHeader {
    quint8 format = 0; // version and layer bits, to tell frames of one stream
    int rateIndex = 0;
    int sampleRate = 0;
    int samplesPerFrame = 0;
    qsizetype size = 0; // bytes, the header included
    int sideInfo = 0;   // bytes of side information after the header (layer III)
};

std::optional<FrameHeader> frameHeader(const uchar* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (p[1] >> 3) & 0x03; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (p[1] >> 1) & 0x03;   // 3: I, 2: II, 1: III
    const int bitRateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 0x03;
    if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2/2.5 layers II, III
    };
    static constexpr int mpeg1Rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
    const qint64 bitRate = qint64(kbps[table][bitRateIndex]) * 1000;
    FrameHeader h;
    h.format = p[1] & 0xFE;
    h.rateIndex = rateIndex;
    h.sampleRate = mpeg1Rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    const int padding = (p[2] >> 1) & 0x01;
    if (layer == 3) {
        h.samplesPerFrame = 384;
        h.size = (12 * bitRate / h.sampleRate + padding) * 4;
    } else {
        h.samplesPerFrame = layer == 1 && !mpeg1 ? 576 : 1152;
        h.size = (layer == 1 && !mpeg1 ? 72 : 144) * bitRate / h.sampleRate + padding;
    }
    const bool mono = ((p[3] >> 6) & 0x03) == 3;
    if (layer == 1)
        h.sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return h;
}

bool sameStream(const FrameHeader& a, const FrameHeader& b)
{
    return a.format == b.format && a.rateIndex == b.rateIndex;
}

// Every layer III decoder's synthesis puts out this many samples before the
// first one the encoder was given.
constexpr int decoderDelay = 529;

// The frame at `at` (of the stream of `like`, when given), believed where the
// next one follows it or the audio ends there at `end`.
std::optional<FrameHeader> confirmedFrame(const uchar* data, qsizetype at, qsizetype end,
                                          const std::optional<FrameHeader>& like)
{
    if (at + 4 > end)
        return std::nullopt;
    const auto h = frameHeader(data + at);
    if (!h || (like && !sameStream(*h, *like)) || at + h->size > end)
        return std::nullopt;
    if (at + h->size == end)
        return h;
    if (at + h->size + 4 > end)
        return std::nullopt;
    const auto next = frameHeader(data + at + h->size);
    if (!next || !sameStream(*h, *next))
        return std::nullopt;
    return h;
}

} // namespace

qsizetype id3v2Size(const QByteArray& bytes)
{
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i) {
        const quint8 b = quint8(bytes[i]);
        if (b & 0x80)
            return 0;
        size = (size << 7) | b;
    }
    const bool footer = (quint8(bytes[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

double Info::seconds() const
{
    if (sampleRate <= 0)
        return 0;
    return double(frames * samplesPerFrame - encoderDelay - padding) / sampleRate;
}

double Info::leadInSeconds() const
{
    if (sampleRate <= 0)
        return 0;
    return double(encoderDelay + decoderDelay) / sampleRate;
}

std::optional<Info> parse(const QByteArray& head)
{
    qsizetype at = id3v2Size(head);
    // The first frame header: 11 sync bits, layer III.
    const qsizetype searchEnd = std::min(head.size() - 4, at + frameSearchWindow);
    for (; at < searchEnd; ++at) {
        if (quint8(head[at]) == 0xFF && (quint8(head[at + 1]) & 0xE6) == 0xE2)
            break;
    }
    if (at >= searchEnd)
        return std::nullopt;
    const quint8 b1 = quint8(head[at + 1]);
    const quint8 b2 = quint8(head[at + 2]);
    const quint8 b3 = quint8(head[at + 3]);
    const int version = (b1 >> 3) & 0x03; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    if (version == 1)
        return std::nullopt;
    const int rateIndex = (b2 >> 2) & 0x03;
    if (rateIndex == 3)
        return std::nullopt;
    static constexpr int mpeg1Rates[] = {44100, 48000, 32000};
    const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
    const bool mono = ((b3 >> 6) & 0x03) == 3;
    const int sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);

    Info info;
    info.sampleRate = mpeg1Rates[rateIndex] / divisor;
    info.samplesPerFrame = version == 3 ? 1152 : 576;
    qsizetype p = at + 4 + sideInfo;
    if (p + 8 > head.size())
        return std::nullopt;
    const QByteArray tag = head.mid(p, 4);
    if (tag != "Xing" && tag != "Info")
        return std::nullopt;
    const quint32 flags = bigEndian32(head, p + 4);
    p += 8;
    if (!(flags & 0x1))
        return std::nullopt;
    if (p + 4 > head.size())
        return std::nullopt;
    info.frames = bigEndian32(head, p);
    info.headerOffset = at;
    p += 4;
    if (flags & 0x2) {
        if (p + 4 > head.size())
            return std::nullopt;
        info.statedBytes = bigEndian32(head, p);
        p += 4;
    }
    if (flags & 0x4)
        p += 100;
    if (flags & 0x8)
        p += 4;
    // The encoder extension: a nine-byte encoder name, then at byte 21 the
    // delay and the padding as two 12-bit numbers. The decoder trims them
    // only for the encoders known to write them there; for any other name
    // the whole of every frame is played, and so is it counted here.
    if (p + 24 > head.size())
        return std::nullopt;
    const QByteArray encoder = head.mid(p, 4);
    if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc")
        return std::nullopt;
    const quint8 d0 = quint8(head[p + 21]);
    const quint8 d1 = quint8(head[p + 22]);
    const quint8 d2 = quint8(head[p + 23]);
    info.encoderDelay = (d0 << 4) | (d1 >> 4);
    info.padding = ((d1 & 0x0F) << 8) | d2;
    if (info.frames <= 0 || info.encoderDelay + info.padding >= info.frames * info.samplesPerFrame)
        return std::nullopt;
    if (info.encoderDelay == 0 && info.padding == 0)
        return std::nullopt;
    return info;
}

namespace {

// The frames of one stream from `at` (the first one's header `first`) to
// `end`, as the decoder gives them: junk between frames skipped; a frame cut
// short at the end counted when `cutFrameDecodes` (the decoder is handed what
// there is of it where the file itself ends) and its side information is whole.
// None when `cancelled` turns true.
std::optional<long long> framesFrom(const uchar* data, qsizetype at, qsizetype end, const FrameHeader& first,
                                    const std::atomic<bool>* cancelled, bool cutFrameDecodes = false)
{
    long long frames = 0;
    while (at + 4 <= end) {
        if (cancelled && (frames & 0xFFF) == 0 && cancelled->load())
            return std::nullopt;
        const auto h = frameHeader(data + at);
        if (h && sameStream(*h, first)) {
            if (at + h->size > end) {
                if (cutFrameDecodes && at + 4 + h->sideInfo <= end)
                    ++frames;
                break;
            }
            ++frames;
            at += h->size;
            continue;
        }
        // Junk between frames: on to the next frame that the one after confirms.
        ++at;
        while (at + 4 <= end && !confirmedFrame(data, at, end, first))
            ++at;
    }
    return frames;
}

} // namespace

std::optional<Info> read(const QString& path, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray head = file.read(10);
    const qsizetype skip = id3v2Size(head);
    if (skip > 0) {
        if (!file.seek(skip))
            return std::nullopt;
        head = file.read(128 * 1024);
    } else {
        head += file.read(128 * 1024 - head.size());
    }
    std::optional<Info> info = parse(head);
    const qint64 headerAt = skip + (info ? info->headerOffset : 0);
    if (!info || info->statedBytes <= 0 || headerAt + info->statedBytes <= file.size())
        return info;
    // Cut short: the frames it holds after the header's own.
    const qsizetype size = qsizetype(file.size());
    const uchar* data = file.map(0, size);
    const auto header = data && headerAt + 4 <= size ? frameHeader(data + headerAt) : std::nullopt;
    if (!header)
        return info;
    const std::optional<long long> held
        = framesFrom(data, qsizetype(headerAt) + header->size, size, *header, cancelled, true);
    if (!held || *held >= info->frames)
        return info;
    info->statedFrames = info->frames;
    info->frames = *held;
    info->padding = decoderDelay;
    if (info->encoderDelay + info->padding >= info->frames * info->samplesPerFrame)
        return std::nullopt;
    return info;
}

std::optional<Info> countFrames(const QString& path, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4)
        return std::nullopt;
    const qsizetype size = qsizetype(file.size());
    const uchar* data = file.map(0, size);
    if (!data)
        return std::nullopt;
    const QByteArray start(reinterpret_cast<const char*>(data), std::min<qsizetype>(size, 10));
    const qsizetype begin = id3v2Size(start);
    // Tags after the audio: an ID3v1 tag, and an APE tag before it or at the end.
    qsizetype end = size;
    if (end >= 128 && std::memcmp(data + end - 128, "TAG", 3) == 0)
        end -= 128;
    if (end >= 32 && std::memcmp(data + end - 32, "APETAGEX", 8) == 0) {
        const uchar* footer = data + end - 32;
        const qsizetype tagSize = qsizetype(footer[12]) | (qsizetype(footer[13]) << 8) | (qsizetype(footer[14]) << 16)
            | (qsizetype(footer[15]) << 24);
        const bool withHeader = (footer[23] & 0x80) != 0;
        const qsizetype whole = tagSize + (withHeader ? 32 : 0);
        if (whole >= 32 && whole <= end)
            end -= whole;
    }
    if (begin >= end)
        return std::nullopt;

    qsizetype at = begin;
    std::optional<FrameHeader> first;
    for (const qsizetype searchEnd = std::min(end, begin + frameSearchWindow * 16); at < searchEnd; ++at)
        if ((first = confirmedFrame(data, at, end, std::nullopt)))
            break;
    if (!first)
        return std::nullopt;
    // A header frame first states the count: the container reads it from there.
    const auto tagAt = [&](qsizetype offset, const char* tag) {
        return at + offset + 4 <= end && std::memcmp(data + at + offset, tag, 4) == 0;
    };
    if (tagAt(4 + first->sideInfo, "Xing") || tagAt(4 + first->sideInfo, "Info") || tagAt(4 + 32, "VBRI"))
        return std::nullopt;

    Info info;
    info.sampleRate = first->sampleRate;
    info.samplesPerFrame = first->samplesPerFrame;
    const std::optional<long long> frames = framesFrom(data, at, end, *first, cancelled);
    if (!frames)
        return std::nullopt;
    info.frames = *frames;
    if (info.frames == 0)
        return std::nullopt;
    return info;
}

} // namespace Mp3GaplessInfo
