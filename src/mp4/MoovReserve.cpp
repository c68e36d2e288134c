#include "mp4/MoovReserve.h"

#include "mp4/FastStartRelocator.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"

#include <QFileInfo>
#include <QList>

namespace {

QByteArray boxHeader(qint64 size, const char* type)
{
    QByteArray h;
    MP4BoxIO::appendUInt32(h, quint32(size));
    h.append(type, 4);
    return h;
}

// A box of `size` bytes of the given type whose payload is zeros.
QByteArray zeroBox(qint64 size, const char* type)
{
    QByteArray box = boxHeader(size, type);
    box.append(QByteArray(size - 8, '\0'));
    return box;
}

QList<Mp4TopBox> scan(const QString& path, qint64* fileSize)
{
    Mp4FileHandle file(path, Mp4FileHandle::Mode::Read);
    *fileSize = file.size();
    file.close();
    qint64 garbage = -1;
    QList<Mp4TopBox> boxes = Mp4MovieFile::scanTopLevel(path, *fileSize, &garbage);
    if (garbage >= 0)
        throw Mp4FileError(QStringLiteral("'%1' ends with a damaged box").arg(QFileInfo(path).fileName()));
    return boxes;
}

int firstOf(const QList<Mp4TopBox>& boxes, const QByteArray& type, int from = 0)
{
    for (int i = from; i < boxes.size(); ++i)
        if (boxes[i].type == type)
            return i;
    return -1;
}

bool isFiller(const Mp4TopBox& box) { return box.type == "free" || box.type == "skip"; }

} // namespace

namespace MoovReserve {

qint64 reserveBytes(qint64 samples, qint64 extraBytes)
{
    // The muxer's moov takes about four bytes a sample (the sample size
    // table) plus its chunk tables and headers; the margin covers the chunk
    // tables of any interleaving and the writers' own boxes. Room as large
    // again stays for the edits of the built book (FastStartRelocator::editRoom).
    const qint64 muxed = 8192 + samples * 9 / 2;
    const qint64 finished = muxed + std::max<qint64>(extraBytes, 0) * 5 / 4 + 16384;
    return finished + FastStartRelocator::editRoom(finished);
}

// The muxer's room: the moov at `*moov`, then only filler up to the first
// mdat at `*mdat`; its size, or nothing.
static std::optional<qint64> muxedRoom(const QList<Mp4TopBox>& boxes, int* moovIndex, int* mdatIndex)
{
    const int moov = firstOf(boxes, "moov");
    const int mdat = firstOf(boxes, "mdat");
    if (moov < 0 || mdat < 0 || moov > mdat || boxes.last().sizeToEnd || boxes[moov].headerLength != 8)
        return std::nullopt;
    for (int i = moov + 1; i < mdat; ++i)
        if (!isFiller(boxes[i]))
            return std::nullopt;
    const qint64 room = boxes[mdat].offset - boxes[moov].offset;
    if (room > qint64(0xFFFFFFFFu))
        return std::nullopt;
    *moovIndex = moov;
    *mdatIndex = mdat;
    return room;
}

std::optional<qint64> room(const QString& path)
{
    qint64 size = 0;
    int moov = -1;
    int mdat = -1;
    return muxedRoom(scan(path, &size), &moov, &mdat);
}

bool moovLeadsMedia(const QString& path)
{
    qint64 size = 0;
    const QList<Mp4TopBox> boxes = scan(path, &size);
    const int moov = firstOf(boxes, "moov");
    const int mdat = firstOf(boxes, "mdat");
    return moov >= 0 && mdat >= 0 && moov < mdat;
}

Filled fill(const QString& path, const std::function<Mp4Box(qint64 dataOffset)>& build, const QByteArray& media,
            qint64* needed)
{
    qint64 size = 0;
    const QList<Mp4TopBox> boxes = scan(path, &size);
    int moov = -1;
    int mdat = -1;
    const std::optional<qint64> roomSize = muxedRoom(boxes, &moov, &mdat);
    if (!roomSize)
        return Filled::noRoom;
    const qint64 start = boxes[moov].offset;
    const qint64 mediaBox = media.isEmpty() ? 0 : media.size() + 8;
    // The moov's size does not depend on where the media goes (its offsets
    // stay below 4 GiB inside the room), but it is checked.
    Mp4Box built = build(media.isEmpty() ? -1 : start + 8);
    qint64 moovSize = built.serializedSize();
    if (!media.isEmpty()) {
        built = build(start + moovSize + 8);
        if (built.serializedSize() != moovSize)
            return Filled::tooSmall;
    }
    const qint64 need = moovSize + mediaBox;
    if (needed)
        *needed = need;
    if (!(need == *roomSize || need + 8 <= *roomSize))
        return Filled::tooSmall;

    QByteArray region = built.serialize();
    if (mediaBox > 0) {
        region += boxHeader(mediaBox, "mdat");
        region += media;
    }
    if (region.size() < *roomSize)
        region += zeroBox(*roomSize - region.size(), "free");
    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    file.writeAt(start, region);
    file.sync();
    file.close();
    return Filled::filled;
}

std::optional<qint64> park(const QString& path)
{
    qint64 size = 0;
    const QList<Mp4TopBox> boxes = scan(path, &size);
    int moov = -1;
    int mdat = -1;
    const std::optional<qint64> found = muxedRoom(boxes, &moov, &mdat);
    if (!found)
        return std::nullopt;
    const qint64 start = boxes[moov].offset;
    const qint64 room = *found;

    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    const QByteArray moovBytes = file.readAt(start, boxes[moov].size);
    if (moovBytes.size() != boxes[moov].size)
        throw Mp4FileError(QStringLiteral("cannot read the moov box of '%1'").arg(QFileInfo(path).fileName()));
    // 1. A copy behind everything else, durable before the front one goes.
    try {
        file.writeAt(size, moovBytes);
        file.sync();
    } catch (const Mp4FileError&) {
        file.truncate(size);
        throw;
    }
    // 2. One header write retires the front moov; then the room is cleared.
    file.writeAt(start, boxHeader(room, "skip"));
    file.sync();
    file.writeAt(start + 8, QByteArray(room - 8, '\0'));
    file.sync();
    file.close();
    return room;
}

Outcome settle(const QString& path, qint64* needed)
{
    qint64 size = 0;
    const QList<Mp4TopBox> boxes = scan(path, &size);
    const int room = firstOf(boxes, "skip");
    const int media = room < 0 ? -1 : firstOf(boxes, "mdat", room + 1);
    const int moov = firstOf(boxes, "moov");
    if (room < 0 || media < 0 || moov < media || boxes[room].headerLength != 8)
        return Outcome::noRoom;
    for (int i = room + 1; i < media; ++i)
        if (!isFiller(boxes[i]))
            return Outcome::noRoom;
    const qint64 start = boxes[room].offset;
    const qint64 roomSize = boxes[media].offset - start;

    // What moves: the moov and every media box behind the main media; the
    // free boxes there (retired moovs) are dropped.
    QList<Mp4TopBox> moved;
    bool movable = boxes[moov].headerLength == 8;
    for (int i = media + 1; i < boxes.size(); ++i) {
        const Mp4TopBox& b = boxes[i];
        if (b.type == "mdat")
            moved.append(b);
        else if (!isFiller(b) && b.type != "moov")
            movable = false;
        movable = movable && !b.sizeToEnd;
    }
    qint64 need = boxes[moov].size;
    for (const Mp4TopBox& b : moved)
        need += b.size;
    if (needed)
        *needed = need;

    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    if (!movable || !(need == roomSize || need + 8 <= roomSize)) {
        // The room stays in the file as cleared filler; the relocation pass
        // moves the moov in front of the media.
        file.writeAt(start, boxHeader(roomSize, "free"));
        file.close();
        return Outcome::tooSmall;
    }

    const QByteArray moovBytes = file.readAt(boxes[moov].offset, boxes[moov].size);
    auto tree = Mp4Box::parse(moovBytes);
    if (moovBytes.size() != boxes[moov].size || !tree)
        throw Mp4FileError(QStringLiteral("cannot read the moov box of '%1'").arg(QFileInfo(path).fileName()));
    QByteArray region;
    region.reserve(roomSize);
    region.append(QByteArray(boxes[moov].size, '\0')); // the moov, written below
    struct Move {
        qint64 from;
        qint64 size;
        qint64 to;
    };
    QList<Move> moves;
    for (const Mp4TopBox& b : moved) {
        const QByteArray bytes = file.readAt(b.offset, b.size);
        if (bytes.size() != b.size)
            throw Mp4FileError(QStringLiteral("cannot read '%1'").arg(QFileInfo(path).fileName()));
        moves.append({b.offset, b.size, start + region.size()});
        region.append(bytes);
    }
    Mp4BoxTree::mapChunkOffsets(*tree, [&](quint64 entry, bool) -> std::optional<quint64> {
        for (const Move& m : moves)
            if (entry >= quint64(m.from) && entry < quint64(m.from + m.size))
                return entry - quint64(m.from) + quint64(m.to);
        return std::nullopt;
    });
    const QByteArray newMoov = tree->serialize();
    if (newMoov.size() != boxes[moov].size)
        throw Mp4FileError(QStringLiteral("internal layout error while settling '%1'").arg(QFileInfo(path).fileName()));
    region.replace(0, newMoov.size(), newMoov);
    if (region.size() < roomSize)
        region.append(zeroBox(roomSize - region.size(), "free"));

    // 1. Everything but the first header, while the room still reads as skip.
    file.writeAt(start + 8, region.mid(8));
    file.sync();
    // 2. One header write makes the front moov the file's moov.
    file.writeAt(start, region.left(8));
    file.sync();
    // 3. What stood behind the media is no longer referenced.
    file.truncate(boxes[media].offset + boxes[media].size);
    file.sync();
    file.close();
    return Outcome::settled;
}

void clearFreeBoxes(const QString& path, qint64 largest)
{
    qint64 size = 0;
    const QList<Mp4TopBox> boxes = scan(path, &size);
    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    bool wrote = false;
    for (const Mp4TopBox& b : boxes) {
        if (!isFiller(b) || b.size <= b.headerLength || b.size > largest)
            continue;
        file.writeAt(b.offset + b.headerLength, QByteArray(b.size - b.headerLength, '\0'));
        wrote = true;
    }
    if (wrote)
        file.sync();
    file.close();
}

} // namespace MoovReserve
