/*
 * Reads raw AAC streams through their frame headers alone, without decoding any audio. The small
 * bit readers feed isFrameHeader, which gates both the search for a first frame and the walk over
 * later ones. audioSpecificConfig accepts the first header that passes within 4096 bytes after an
 * ID3v2 tag, while count also wants a matching second header before it trusts a start, then hops
 * from frame to frame through a memory map.
 */
#include "media/AdtsFrames.h"

#include "media/Mp3GaplessInfo.h"

#include <QFile>

namespace AdtsFrames {

namespace {

// Indexed by the header's rate field; isFrameHeader rejects indexes from 13 up, which keeps the
// lookup in range.
constexpr int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
constexpr qsizetype kSearchWindow = 4096;

int rateIndex(const uchar* p)
{
    return (p[2] >> 2) & 0x0F;
}

qsizetype frameLength(const uchar* p)
{
    // The 13-bit length counts the header too: bytes 0x01, 0x00, 0x20 give 2048 + 0 + 1 = 2049.
    return (qsizetype(p[3] & 0x03) << 11) | (qsizetype(p[4]) << 3) | (p[5] >> 5);
}

qsizetype headerLength(const uchar* p)
{
    return (p[1] & 0x01) ? 7 : 9; // protection_absent, else a CRC follows
}

} // namespace

bool isFrameHeader(const uchar* p)
{
    // The mask ignores the MPEG version and CRC bits, so either value passes. The length test
    // makes each hop in count at least 7 bytes, so the walk cannot stall.
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0 && rateIndex(p) < 13 && frameLength(p) >= headerLength(p);
}

bool startsLikeAdts(const QByteArray& head)
{
    if (head.startsWith("ID3"))
        return true;
    return head.size() >= 7 && isFrameHeader(reinterpret_cast<const uchar*>(head.constData()));
}

std::optional<QByteArray> audioSpecificConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qsizetype skip = Mp3GaplessInfo::id3v2Size(file.read(10));
    if (!file.seek(skip))
        return std::nullopt;
    const QByteArray head = file.read(kSearchWindow);
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    for (qsizetype at = 0; at + 7 <= head.size(); ++at) {
        if (!isFrameHeader(p + at))
            continue;
        const int objectType = ((p[at + 2] >> 6) & 0x03) + 1;
        const int channels = ((p[at + 2] & 0x01) << 2) | (p[at + 3] >> 6);
        // Stereo AAC-LC at 44100 Hz (type 2, index 4, 2 channels) gives 0x1000 | 0x200 | 0x10 =
        // 0x1210.
        const quint16 config = quint16((objectType << 11) | (rateIndex(p + at) << 7) | (channels << 3));
        const char bytes[2] = {char(config >> 8), char(config & 0xFF)};
        return QByteArray(bytes, 2);
    }
    return std::nullopt;
}

double Count::seconds() const
{
    return sampleRate > 0 ? double(samples) / sampleRate : 0.0;
}

std::optional<Count> count(const QString& path, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 7)
        return std::nullopt;
    const qsizetype size = qsizetype(file.size());
    const uchar* data = file.map(0, size);
    if (!data)
        return std::nullopt;
    qsizetype at = Mp3GaplessInfo::id3v2Size(QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                                     std::min<qsizetype>(size, 10)));
    // The first frame: a header whose frame is followed by another header (or the end).
    const auto confirmed = [&](qsizetype pos) {
        if (pos + 7 > size || !isFrameHeader(data + pos))
            return false;
        const qsizetype next = pos + frameLength(data + pos);
        // The sync pattern can occur by chance in audio data; a second header at the same rate
        // makes that unlikely. A single frame that ends the file also passes.
        return next == size || (next + 7 <= size && isFrameHeader(data + next)
                                && rateIndex(data + next) == rateIndex(data + pos));
    };
    // A tag size past the end of the file leaves this at or below the start, so the search is
    // skipped and the result is none.
    const qsizetype searchEnd = std::min(size, at + kSearchWindow);
    while (at < searchEnd && !confirmed(at))
        ++at;
    if (at >= searchEnd)
        return std::nullopt;
    const int index = rateIndex(data + at);
    Count c;
    c.sampleRate = kSampleRates[index];
    while (at + 7 <= size && isFrameHeader(data + at) && rateIndex(data + at) == index) {
        const qsizetype length = frameLength(data + at);
        if (at + length > size)
            break; // cut short: the decoder gives nothing of it
        ++c.frames;
        // The field holds the number of blocks minus one: 0 adds 1024 samples, 3 adds 4096.
        c.samples += 1024LL * ((data[at + 6] & 0x03) + 1);
        at += length;
        // Cancellation is polled once per 65536 frames to keep the walk cheap.
        if ((c.frames & 0xFFFF) == 0 && cancelled && cancelled->load())
            return std::nullopt;
    }
    if (c.frames == 0)
        return std::nullopt;
    return c;
}

} // namespace AdtsFrames
