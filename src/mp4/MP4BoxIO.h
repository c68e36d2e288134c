#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

// One box found in a byte buffer.
struct BoxRef {
    QString fourCC;             // the type that was searched for
    qint64 offset = 0;          // first byte of the box in the buffer
    qint64 size = 0;            // whole box, header included
    qint64 contentOffset = 0;   // offset plus the header length (8 or 16)
};

// Stateless helpers over MP4 boxes held in a byte buffer: integers, finding
// boxes, item codes. All integers are big-endian. Nothing here logs or throws:
// malformed structures end a search. Boxes are edited as a tree (Mp4BoxTree),
// which works out sizes and chunk offsets itself.
namespace MP4BoxIO {

struct BoxHeader {
    qint64 size = 0;
    qint64 headerLength = 0;
};

quint32 readUInt32(const QByteArray& data, qint64 offset);
quint64 readUInt64(const QByteArray& data, qint64 offset);
quint16 readUInt16(const QByteArray& data, qint64 offset);

void writeUInt32(QByteArray& data, qint64 offset, quint32 value);
void writeUInt64(QByteArray& data, qint64 offset, quint64 value);
void writeUInt16(QByteArray& data, qint64 offset, quint16 value);
void appendUInt32(QByteArray& data, quint32 value);
void appendUInt64(QByteArray& data, quint64 value);
void appendUInt16(QByteArray& data, quint16 value);
// The identity matrix of movie and track headers (nine 32-bit values).
void appendIdentityMatrix(QByteArray& data);
// A header box is version 1 when a time or duration does not fit 32 bits.
inline bool needsVersion1(qint64 value) { return value > qint64(0xFFFFFFFFll); }
// A track header's payload, with zero creation and modification times and
// no size: version 1 when the duration (movie timescale) needs 64 bits.
QByteArray trackHeader(quint32 flags, quint32 trackId, qint64 duration, quint16 alternateGroup, quint16 volume);

// (size, header length) of the box at `offset`, or nothing when the header is
// malformed or the box does not end before `limit`.
std::optional<BoxHeader> readBoxHeader(const QByteArray& data, qint64 offset, qint64 limit);

// The first box of `type` (exactly four UTF-8 bytes) among the boxes lying one
// after another in [start, end).
std::optional<BoxRef> findChild(const QByteArray& data, const QString& type, qint64 start, qint64 end);

// One BoxRef per step of `types`, outermost first; steps below `meta` skip its
// four version and flags bytes. Only the first box of each type is followed.
std::optional<QList<BoxRef>> findPath(const QByteArray& data, const QStringList& types);

// (offset, size) of every box whose type is the four raw bytes `type`.
QList<std::pair<qint64, qint64>> findAll(const QByteArray& data, const QByteArray& type, qint64 start, qint64 end);

// Calls `visit(boxOffset, boxSize, wide)` for every stco (wide false) and
// co64 (wide true) box in [start, end), entering only trak, mdia, minf, stbl,
// edts and udta. The walk never recurses on the call stack.
void visitChunkOffsetTables(const QByteArray& data, qint64 start, qint64 end,
                            const std::function<void(qint64 offset, qint64 size, bool wide)>& visit);

// UTF-8 decode with each invalid sequence replaced by U+FFFD.
QString decodeUTF8(const QByteArray& bytes);

// The four raw type bytes of a key: "©nam" gives A9 6E 61 6D, "desc" gives
// 64 65 73 63; an empty result when the key does not give exactly four bytes.
QByteArray atomCode(const QString& key);

} // namespace MP4BoxIO
