#include "mp4/Mp4AudioConfig.h"

#include "mp4/MP4BoxIO.h"

namespace {

// One descriptor of an ES descriptor list: tag, then a size in up to four
// bytes of seven bits each. Returns the content's [start, end) or nothing.
std::optional<std::pair<qint64, qint64>> descriptor(const QByteArray& bytes, qint64 at, quint8 tag)
{
    if (at >= bytes.size() || quint8(bytes.at(at)) != tag)
        return std::nullopt;
    qint64 p = at + 1;
    qint64 size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= bytes.size())
            return std::nullopt;
        const quint8 b = quint8(bytes.at(p++));
        size = (size << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    if (p + size > bytes.size())
        return std::nullopt;
    return std::pair{p, p + size};
}

// The object type of an AudioSpecificConfig: five bits, 31 escaping to 32 + six more.
std::optional<int> configObjectType(const QByteArray& bytes, qint64 at, qint64 end)
{
    if (at >= end)
        return std::nullopt;
    const int first = quint8(bytes.at(at)) >> 3;
    if (first != 31)
        return first;
    if (at + 1 >= end)
        return std::nullopt;
    const int bits = ((quint8(bytes.at(at)) & 0x07) << 8) | quint8(bytes.at(at + 1));
    return 32 + (bits >> 5);
}

std::optional<int> esdsObjectType(const QByteArray& esds)
{
    // version and flags, then the ES descriptor (tag 3).
    const auto es = descriptor(esds, 4, 0x03);
    if (!es)
        return std::nullopt;
    qint64 p = es->first;
    if (p + 3 > es->second)
        return std::nullopt;
    const quint8 flags = quint8(esds.at(p + 2));
    p += 3;
    if (flags & 0x80)
        p += 2;                                   // depends-on ES ID
    if (flags & 0x40) {                           // URL
        if (p >= es->second)
            return std::nullopt;
        p += 1 + quint8(esds.at(p));
    }
    if (flags & 0x20)
        p += 2;                                   // OCR ES ID
    const auto config = descriptor(esds, p, 0x04);
    if (!config || config->first + 13 > config->second)
        return std::nullopt;
    if (quint8(esds.at(config->first)) != 0x40)  // MPEG-4 audio
        return std::nullopt;
    const auto specific = descriptor(esds, config->first + 13, 0x05);
    if (!specific)
        return std::nullopt;
    return configObjectType(esds, specific->first, specific->second);
}

} // namespace

namespace Mp4AudioConfig {

std::optional<int> objectType(const Mp4Box& moov)
{
    for (const Mp4Box& trak : moov.children) {
        if (trak.type != "trak")
            continue;
        const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
        if (!hdlr || hdlr->container || hdlr->payload.mid(8, 4) != "soun")
            continue;
        const Mp4Box* stsd = trak.path({"mdia", "minf", "stbl", "stsd"});
        if (!stsd)
            return std::nullopt;
        // The first sample entry, as a box of its own.
        QByteArray entries = stsd->container ? QByteArray() : stsd->payload.mid(8);
        if (stsd->container) {
            if (stsd->children.empty())
                return std::nullopt;
            entries = stsd->children.front().serialize();
        }
        if (entries.size() < 8 + 28 || entries.mid(4, 4) != "mp4a")
            return std::nullopt;
        const quint16 version = MP4BoxIO::readUInt16(entries, 8 + 8);
        const qint64 fields = 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
        const qint64 entryEnd = std::min<qint64>(entries.size(), MP4BoxIO::readUInt32(entries, 0));
        // The child boxes: esds directly, or inside QuickTime's `wave`.
        auto find = [&](qint64 from, qint64 end, auto&& self) -> std::optional<int> {
            for (qint64 p = from; p + 8 <= end;) {
                const qint64 size = MP4BoxIO::readUInt32(entries, p);
                if (size < 8 || p + size > end)
                    return std::nullopt;
                const QByteArray type = entries.mid(p + 4, 4);
                if (type == "esds")
                    return esdsObjectType(entries.mid(p + 8, size - 8));
                if (type == "wave")
                    if (const auto inside = self(p + 8, p + size, self))
                        return inside;
                p += size;
            }
            return std::nullopt;
        };
        return find(8 + fields, entryEnd, find);
    }
    return std::nullopt;
}

} // namespace Mp4AudioConfig
