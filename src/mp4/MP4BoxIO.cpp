/*
 * Reads and writes big-endian integers in byte buffers and walks the boxes stored in them. Box
 * searches go through readBoxHeader, which rejects a box that overruns its limit, so a walk ends
 * at the first malformed header and keeps what it found before. The chunk offset walk does its own
 * header checks and keeps its own stack of ranges. Nothing is shared between calls.
 */
#include "mp4/MP4BoxIO.h"

#include <QStringDecoder>

#include <limits>
#include <vector>

namespace MP4BoxIO {

namespace {

bool fits(const QByteArray& data, qint64 offset, qint64 count)
{
    // Subtracting on the size side avoids an overflow that offset + count could cause with a huge
    // offset.
    return offset >= 0 && count >= 0 && offset <= data.size() - count;
}

// Sibling walk shared by findChild and findAll; `visit` returns true to stop.
template <typename Visit>
void walkSiblings(const QByteArray& data, qint64 start, qint64 end, Visit&& visit)
{
    end = std::min<qint64>(end, data.size());
    qint64 pos = std::max<qint64>(start, 0);
    while (pos < end) {
        // An accepted box is at least 8 bytes long, so the position moves forward on every round
        // and the loop ends.
        const auto header = readBoxHeader(data, pos, end);
        if (!header)
            return;
        if (visit(pos, *header))
            return;
        pos += header->size;
    }
}

} // namespace

quint32 readUInt32(const QByteArray& data, qint64 offset)
{
    // An out-of-range read gives 0, which looks the same as a stored zero; callers that must tell
    // them apart check the length first.
    if (!fits(data, offset, 4))
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint64 readUInt64(const QByteArray& data, qint64 offset)
{
    if (!fits(data, offset, 8))
        return 0;
    return (quint64(readUInt32(data, offset)) << 32) | readUInt32(data, offset + 4);
}

quint16 readUInt16(const QByteArray& data, qint64 offset)
{
    if (!fits(data, offset, 2))
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + offset);
    return quint16((p[0] << 8) | p[1]);
}

void writeUInt32(QByteArray& data, qint64 offset, quint32 value)
{
    // A write that does not fit is dropped silently and the buffer never grows; the append
    // functions are the ones that extend it.
    if (!fits(data, offset, 4))
        return;
    char* p = data.data() + offset;
    p[0] = char(value >> 24);
    p[1] = char(value >> 16);
    p[2] = char(value >> 8);
    p[3] = char(value);
}

void writeUInt64(QByteArray& data, qint64 offset, quint64 value)
{
    if (!fits(data, offset, 8))
        return;
    writeUInt32(data, offset, quint32(value >> 32));
    writeUInt32(data, offset + 4, quint32(value));
}

void writeUInt16(QByteArray& data, qint64 offset, quint16 value)
{
    if (!fits(data, offset, 2))
        return;
    data[offset] = char(value >> 8);
    data[offset + 1] = char(value);
}

void appendUInt32(QByteArray& data, quint32 value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    data.append(b, 4);
}

void appendUInt64(QByteArray& data, quint64 value)
{
    appendUInt32(data, quint32(value >> 32));
    appendUInt32(data, quint32(value));
}

void appendUInt16(QByteArray& data, quint16 value)
{
    const char b[2] = {char(value >> 8), char(value)};
    data.append(b, 2);
}

void appendIdentityMatrix(QByteArray& data)
{
    // The ones on the diagonal are 16.16 fixed point, except the last, which is 2.30 and therefore
    // 0x40000000.
    for (const quint32 value : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        appendUInt32(data, value);
}

QByteArray trackHeader(quint32 flags, quint32 trackId, qint64 duration, quint16 alternateGroup, quint16 volume)
{
    QByteArray p;
    const bool wide = needsVersion1(duration);
    // The top byte is the version and the lower three are the flags, so the mask keeps stray flag
    // bits out of the version. The payload comes to 84 bytes in version 0 and 96 in version 1,
    // where both times and the duration take 8 bytes each.
    appendUInt32(p, (wide ? 0x01000000u : 0u) | (flags & 0x00FFFFFFu));
    if (wide) {
        appendUInt64(p, 0); // creation
        appendUInt64(p, 0); // modification
    } else {
        appendUInt32(p, 0);
        appendUInt32(p, 0);
    }
    appendUInt32(p, trackId);
    appendUInt32(p, 0);
    if (wide)
        appendUInt64(p, quint64(duration));
    else
        appendUInt32(p, quint32(std::max<qint64>(duration, 0)));
    appendUInt64(p, 0);
    appendUInt16(p, 0); // layer
    appendUInt16(p, alternateGroup);
    appendUInt16(p, volume);
    appendUInt16(p, 0);
    appendIdentityMatrix(p);
    appendUInt32(p, 0); // width
    appendUInt32(p, 0); // height
    return p;
}

std::optional<BoxHeader> readBoxHeader(const QByteArray& data, qint64 offset, qint64 limit)
{
    limit = std::min<qint64>(limit, data.size());
    if (offset < 0 || offset + 8 > limit)
        return std::nullopt;
    const quint32 s = readUInt32(data, offset);
    BoxHeader h;
    // Size 0 means that the box runs to the end of its range, here `limit`.
    if (s == 0) {
        h.size = limit - offset;
        h.headerLength = 8;
    } else if (s == 1) {
        if (offset + 16 > limit)
            return std::nullopt;
        // Size 1 means that the real size is in the 8 bytes after the type. It counts the 16
        // header bytes, so less than 16 is malformed, and the upper bound keeps the cast to qint64
        // from turning negative.
        const quint64 big = readUInt64(data, offset + 8);
        if (big < 16 || big > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        h.size = qint64(big);
        h.headerLength = 16;
    } else {
        if (s < 8)
            return std::nullopt;
        h.size = s;
        h.headerLength = 8;
    }
    // A box may end exactly at the limit: with offset 40 and limit 100, size 60 passes and 61
    // fails.
    if (limit - offset < h.size)
        return std::nullopt;
    return h;
}

std::optional<BoxRef> findChild(const QByteArray& data, const QString& type, qint64 start, qint64 end)
{
    // A code such as "©nam" takes five bytes in UTF-8 and is refused here; findAll takes raw bytes
    // and can look for it.
    const QByteArray wanted = type.toUtf8();
    if (wanted.size() != 4)
        return std::nullopt;
    std::optional<BoxRef> found;
    walkSiblings(data, start, end, [&](qint64 pos, const BoxHeader& h) {
        if (data.mid(pos + 4, 4) == wanted) {
            found = BoxRef{type, pos, h.size, pos + h.headerLength};
            return true;
        }
        return false;
    });
    return found;
}

std::optional<QList<BoxRef>> findPath(const QByteArray& data, const QStringList& types)
{
    QList<BoxRef> path;
    qint64 start = 0;
    qint64 end = data.size();
    for (const QString& type : types) {
        const auto box = findChild(data, type, start, end);
        if (!box)
            return std::nullopt;
        path.append(*box);
        // The next step searches only inside the box just found, so a later sibling of the same
        // type is not tried when this one lacks the child.
        start = box->contentOffset + (type == QLatin1String("meta") ? 4 : 0);
        end = box->offset + box->size;
    }
    return path;
}

QList<std::pair<qint64, qint64>> findAll(const QByteArray& data, const QByteArray& type, qint64 start, qint64 end)
{
    QList<std::pair<qint64, qint64>> found;
    if (type.size() != 4)
        return found;
    walkSiblings(data, start, end, [&](qint64 pos, const BoxHeader& h) {
        if (data.mid(pos + 4, 4) == type)
            found.append({pos, h.size});
        return false;
    });
    return found;
}

void visitChunkOffsetTables(const QByteArray& data, qint64 start, qint64 end,
                            const std::function<void(qint64 offset, qint64 size, bool wide)>& visit)
{
    static const QList<QByteArray> containers{"trak", "mdia", "minf", "stbl", "edts", "udta"};
    // A moov is not among the containers, so the range has to start at its contents. Ranges are
    // taken from the back, so tables are visited in no file order: of two tracks, the second comes
    // first.
    std::vector<std::pair<qint64, qint64>> ranges{{start, std::min<qint64>(end, data.size())}};
    while (!ranges.empty()) {
        auto [pos, e] = ranges.back();
        ranges.pop_back();
        while (e - pos >= 8) {
            const quint32 s = readUInt32(data, pos);
            qint64 size = 0;
            qint64 header = 8;
            if (s == 0) {
                size = e - pos;
            } else if (s == 1) {
                if (pos + 16 > e)
                    break;
                const quint64 big = readUInt64(data, pos + 8);
                if (big > quint64(std::numeric_limits<qint64>::max()))
                    break;
                size = qint64(big);
                header = 16;
            } else {
                size = s;
            }
            // A malformed box ends only its own range; the ranges still waiting are walked. The
            // second test catches a 64-bit size smaller than its own 16-byte header.
            if (size < 8 || size < header || pos + size > e)
                break;
            const QByteArray type = data.mid(pos + 4, 4);
            if (type == "stco" || type == "co64")
                visit(pos, size, type == "co64");
            else if (containers.contains(type) && size > header)
                ranges.push_back({pos + header, pos + size});
            pos += size;
        }
    }
}

QString decodeUTF8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

QByteArray atomCode(const QString& key)
{
    // The sign is one raw byte A9 in a box type but two bytes in UTF-8, so it is added by hand.
    // Longer keys are cut: "©name" gives the same code as "©nam".
    if (key.startsWith(QChar(0xA9))) {
        const QByteArray rest = key.mid(1).toUtf8();
        if (rest.size() < 3)
            return {};
        return QByteArray(1, char(0xA9)) + rest.left(3);
    }
    const QByteArray code = key.left(4).toUtf8();
    return code.size() == 4 ? code : QByteArray();
}

} // namespace MP4BoxIO
