#include "media/Mp3GaplessInfo.h"

#include <QFile>

#include <algorithm>

namespace Mp3GaplessInfo {

namespace {

constexpr qsizetype frameSearchWindow = 4096;

quint32 bigEndian32(const QByteArray& bytes, qsizetype at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
        | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

// Size of an ID3v2 tag at the start, header (and footer) included; 0 without one.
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

} // namespace

double Info::seconds() const
{
    if (sampleRate <= 0)
        return 0;
    return double(frames * samplesPerFrame - encoderDelay - padding) / sampleRate;
}

double Info::leadInSeconds() const
{
    // Every layer III decoder's synthesis puts out this many samples before
    // the first one the encoder was given.
    constexpr int decoderDelay = 529;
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
    p += 4;
    if (flags & 0x2)
        p += 4;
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

std::optional<Info> read(const QString& path)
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
    return parse(head);
}

} // namespace Mp3GaplessInfo
