#include "mp4/Mp4FragmentPositions.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4TrackSamples.h"

#include <QSet>

#include <algorithm>
#include <functional>

namespace Mp4FragmentPositions {

namespace {

using FastStartRelocator::Patch;
using MP4BoxIO::readUInt32;
using MP4BoxIO::readUInt64;

// An index or fragment header of this size is no index; it is not read whole.
constexpr qint64 largestIndexBox = qint64(64) << 20;

QString typeText(const QByteArray& type)
{
    QString text;
    for (const char c : type)
        text += (uchar(c) >= 0x20 && uchar(c) < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    return text;
}

QByteArray bytes32(quint64 v)
{
    QByteArray b;
    MP4BoxIO::appendUInt32(b, quint32(v));
    return b;
}

QByteArray bytes64(quint64 v)
{
    QByteArray b;
    MP4BoxIO::appendUInt64(b, v);
    return b;
}

// The whole box, or nothing when it is larger than any index needs.
std::optional<QByteArray> readWhole(const Mp4FileHandle& file, const Mp4TopBox& box)
{
    if (box.size > largestIndexBox)
        return std::nullopt;
    QByteArray bytes = file.readAt(box.offset, box.size);
    if (bytes.size() != box.size)
        return std::nullopt;
    return bytes;
}

QString unreadable(const Mp4TopBox& box)
{
    return QStringLiteral("its '%1' box at byte %2 cannot be read").arg(typeText(box.type)).arg(box.offset);
}

// Calls `visit(at, child)` for each child box of the box `bytes` holds
// whole, in order; the first problem it returns ends the walk, and a header
// that cannot be read is one.
template <typename Visit>
std::optional<QString> forEachChild(const QByteArray& bytes, const Mp4TopBox& box, Visit&& visit)
{
    const auto header = MP4BoxIO::readBoxHeader(bytes, 0, bytes.size());
    if (!header)
        return unreadable(box);
    for (qint64 at = header->headerLength; at < header->size;) {
        const auto child = MP4BoxIO::readBoxHeader(bytes, at, header->size);
        if (!child)
            return unreadable(box);
        if (auto problem = visit(at, *child))
            return problem;
        at += child->size;
    }
    return std::nullopt;
}

// Calls `visit(box, bytes)` with each movie fragment (moof), fragment index
// (mfra) and segment index (sidx) of `boxes`, read whole; the first problem
// it returns ends the walk, and a box that cannot be read is one.
template <typename Visit>
std::optional<QString> forEachIndexBox(const Mp4FileHandle& file, const QList<Mp4TopBox>& boxes, Visit&& visit)
{
    for (const Mp4TopBox& box : boxes) {
        if (box.type != "moof" && box.type != "mfra" && box.type != "sidx")
            continue;
        const std::optional<QByteArray> bytes = readWhole(file, box);
        if (!bytes)
            return unreadable(box);
        if (auto problem = visit(box, *bytes))
            return problem;
    }
    return std::nullopt;
}

// The track runs of a movie fragment must lie behind the room, where they
// move with their fragment; the explicit base offsets move with them.
std::optional<QString> followFragment(const QByteArray& moof, const Mp4TopBox& box, const Mp4Box& moov,
                                      qint64 roomEnd, qint64 delta, QList<Patch>* patches)
{
    if (box.offset < roomEnd)
        return QStringLiteral("its movie fragment at byte %1 stands in front of its moov").arg(box.offset);
    QList<Mp4TrackSamples::FragmentRun> runs;
    QString why;
    if (!Mp4TrackSamples::fragmentRuns(moof, box.offset, moov, &runs, &why))
        return why;
    QSet<qint64> bases;
    for (const Mp4TrackSamples::FragmentRun& run : runs) {
        if (run.length > 0 && run.offset < roomEnd)
            return QStringLiteral("its movie fragment at byte %1 places samples in front of its moov").arg(box.offset);
        if (run.baseField >= 0)
            bases.insert(run.baseField);
    }
    for (const qint64 field : bases) {
        const quint64 base = readUInt64(moof, field);
        if (base > quint64(std::numeric_limits<qint64>::max() - std::max<qint64>(delta, 0))
            || qint64(base) + delta < 0)
            return QStringLiteral("the base offset of its movie fragment at byte %1 cannot follow its data")
                .arg(box.offset);
        patches->append({box.offset + field, bytes64(quint64(qint64(base) + delta))});
    }
    return std::nullopt;
}

// tfra: the offset of the movie fragment each entry names.
std::optional<QString> followRandomAccess(const QByteArray& mfra, const Mp4TopBox& box, qint64 roomStart,
                                          qint64 roomEnd, qint64 delta, QList<Patch>* patches)
{
    return forEachChild(mfra, box, [&](qint64 at, const MP4BoxIO::BoxHeader& child) -> std::optional<QString> {
        if (mfra.mid(at + 4, 4) != "tfra")
            return std::nullopt;
        const qint64 p = at + child.headerLength;
        const qint64 end = at + child.size;
        if (end - p < 16)
            return unreadable(box);
        const bool wide = mfra.at(p) == 1;
        const quint32 sizes = readUInt32(mfra, p + 8);
        const qint64 width = wide ? 8 : 4;
        const qint64 entrySize = 2 * width + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
        const quint32 count = readUInt32(mfra, p + 12);
        if ((end - p - 16) / entrySize < qint64(count))
            return unreadable(box);
        for (quint32 i = 0; i < count; ++i) {
            const qint64 field = p + 16 + entrySize * qint64(i) + width;
            const quint64 old = wide ? readUInt64(mfra, field) : readUInt32(mfra, field);
            if (old >= quint64(roomStart) && old < quint64(roomEnd))
                return QStringLiteral("its fragment index at byte %1 names a fragment inside its moov")
                    .arg(box.offset);
            if (old < quint64(roomEnd) || delta == 0)
                continue;
            const qint64 now = qint64(old) + delta;
            if (now < 0 || old > quint64(std::numeric_limits<qint64>::max() / 2) || (!wide && now > 0xFFFFFFFFll))
                return QStringLiteral("its fragment index at byte %1 cannot hold the fragments' new places")
                    .arg(box.offset);
            patches->append({box.offset + field, wide ? bytes64(quint64(now)) : bytes32(quint64(now))});
        }
        return std::nullopt;
    });
}

// sidx: its references count from the byte behind it; where the referenced
// bytes and the index move apart, its first offset takes up the difference.
std::optional<QString> followSegmentIndex(const QByteArray& sidx, const Mp4TopBox& box, qint64 roomStart,
                                          qint64 roomEnd, qint64 delta, QList<Patch>* patches)
{
    const qint64 p = box.headerLength;
    if (sidx.size() < p + 24)
        return unreadable(box);
    const bool wide = sidx.at(p) == 1;
    const qint64 field = p + (wide ? 20 : 16);
    const qint64 refs = field + (wide ? 8 : 4) + 4;
    if (sidx.size() < refs)
        return unreadable(box);
    const quint64 first = wide ? readUInt64(sidx, field) : readUInt32(sidx, field);
    const quint16 count = MP4BoxIO::readUInt16(sidx, refs - 2);
    if ((sidx.size() - refs) / 12 < qint64(count) || first > quint64(qint64(1) << 62))
        return unreadable(box);
    qint64 spanned = 0;
    for (quint16 i = 0; i < count; ++i)
        spanned += readUInt32(sidx, refs + 12 * qint64(i)) & 0x7fffffff;
    if (spanned == 0)
        return std::nullopt;
    const qint64 anchor = box.offset + box.size;
    const qint64 start = anchor + qint64(first);
    const auto moved = [&](qint64 at) { return at >= roomEnd ? at + delta : at; };
    if (start < roomEnd && start + spanned > roomStart)
        return QStringLiteral("its segment index at byte %1 spans its moov").arg(box.offset);
    const qint64 now = moved(start) - moved(anchor);
    if (now == qint64(first))
        return std::nullopt;
    if (now < 0 || (!wide && now > 0xFFFFFFFFll))
        return QStringLiteral("its segment index at byte %1 cannot hold the new place of its segments").arg(box.offset);
    patches->append({box.offset + field, wide ? bytes64(quint64(now)) : bytes32(quint64(now))});
    return std::nullopt;
}

QSet<quint32> trackIds(const Mp4Box& moov)
{
    QSet<quint32> ids;
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak")
            ids.insert(Mp4TrackSamples::trackId(trak));
    return ids;
}

// The track fragments of `dropped` tracks in one movie fragment become free
// boxes. A track run without an offset of its own, or a track fragment
// without a base of its own, follows the data of the one before it; the
// runs of the tracks that stay are read again without the retired ones and
// must lie where they did.
std::optional<QString> retireInFragment(const QByteArray& moof, const Mp4TopBox& box, const Mp4Box& before,
                                        const Mp4Box& after, const QSet<quint32>& dropped, QList<Patch>* patches)
{
    QByteArray without = moof;
    QList<qint64> retired;
    const auto problem = forEachChild(moof, box, [&](qint64 at, const MP4BoxIO::BoxHeader& child) -> std::optional<QString> {
        if (moof.mid(at + 4, 4) != "traf")
            return std::nullopt;
        const auto tfhd = MP4BoxIO::findChild(moof, QStringLiteral("tfhd"), at + child.headerLength, at + child.size);
        if (!tfhd || tfhd->size - (tfhd->contentOffset - tfhd->offset) < 8)
            return unreadable(box);
        if (dropped.contains(readUInt32(moof, tfhd->contentOffset + 4))) {
            without.replace(at + 4, 4, "free");
            retired.append(at);
        }
        return std::nullopt;
    });
    if (problem || retired.isEmpty())
        return problem;

    QList<Mp4TrackSamples::FragmentRun> was;
    QList<Mp4TrackSamples::FragmentRun> now;
    QString why;
    if (!Mp4TrackSamples::fragmentRuns(moof, box.offset, before, &was, &why))
        return why;
    was.removeIf([&](const Mp4TrackSamples::FragmentRun& run) { return dropped.contains(run.track); });
    const bool same = Mp4TrackSamples::fragmentRuns(without, box.offset, after, &now) && was.size() == now.size()
        && std::equal(was.cbegin(), was.cend(), now.cbegin(), [](const auto& a, const auto& b) {
               return a.offset == b.offset && a.length == b.length && a.track == b.track;
           });
    if (!same)
        return QStringLiteral("its movie fragment at byte %1 places the samples of a track it keeps after those of "
                              "a track it removes")
            .arg(box.offset);
    for (const qint64 at : retired)
        patches->append({box.offset + at + 4, QByteArray("free")});
    return std::nullopt;
}

// mfra: the tfra tables of `dropped` tracks become free boxes (the size the
// mfro box gives stays true).
std::optional<QString> retireInRandomAccess(const QByteArray& mfra, const Mp4TopBox& box,
                                            const QSet<quint32>& dropped, QList<Patch>* patches)
{
    return forEachChild(mfra, box, [&](qint64 at, const MP4BoxIO::BoxHeader& child) -> std::optional<QString> {
        if (mfra.mid(at + 4, 4) != "tfra")
            return std::nullopt;
        if (child.size - child.headerLength < 8)
            return unreadable(box);
        if (dropped.contains(readUInt32(mfra, at + child.headerLength + 4)))
            patches->append({box.offset + at + 4, QByteArray("free")});
        return std::nullopt;
    });
}

} // namespace

bool isFragmentBox(const QByteArray& type)
{
    return type == "moof" || type == "sidx";
}

std::optional<QString> follow(const Mp4FileHandle& file, const QList<Mp4TopBox>& boxes, const Mp4Box& moov,
                              qint64 roomStart, qint64 roomEnd, qint64 delta, QList<Patch>* patches)
{
    // The kinds of top-level box whose positions are followed here, or that
    // hold none that point elsewhere in the file.
    static const QSet<QByteArray> known{"ftyp", "styp", "moov", "moof", "mdat", "free", "skip",
                                        "wide", "mfra", "sidx", "ssix", "prft", "emsg", "pdin"};
    for (const Mp4TopBox& box : boxes)
        if (!known.contains(box.type))
            return QStringLiteral("its '%1' box at byte %2 may hold positions in the file that would not follow "
                                  "their bytes")
                .arg(typeText(box.type))
                .arg(box.offset);
    return forEachIndexBox(file, boxes, [&](const Mp4TopBox& box, const QByteArray& bytes) {
        if (box.type == "moof")
            return followFragment(bytes, box, moov, roomEnd, delta, patches);
        if (box.type == "mfra")
            return followRandomAccess(bytes, box, roomStart, roomEnd, delta, patches);
        return followSegmentIndex(bytes, box, roomStart, roomEnd, delta, patches);
    });
}

std::optional<QString> followInMoov(Mp4Box& built, const Mp4Box& before, qint64 roomStart, qint64 roomEnd,
                                    qint64 delta)
{
    for (const Mp4Box& trak : built.children)
        if (trak.type == "trak" && trak.container && trak.path({"mdia", "minf", "stbl", "saio"}))
            return QStringLiteral("its track %1 keeps the places of auxiliary sample information (saio), which are "
                                  "not moved")
                .arg(Mp4TrackSamples::trackId(trak));
    // A table is kept when its track is (by its ID) and its bytes are: a
    // new track's table may hold the very bytes an old one did, its new
    // media where the old lay. The boxes entered are those that can hold
    // sample tables, as Mp4BoxTree::forEachChunkOffsetTable enters them.
    static const QSet<QByteArray> holders {"trak", "mdia", "minf", "stbl", "edts", "udta"};
    const std::function<void(Mp4Box&, quint32, const std::function<void(quint32, Mp4Box&)>&)> eachTable =
        [&](Mp4Box& box, quint32 track, const std::function<void(quint32, Mp4Box&)>& visit) {
            for (Mp4Box& c : box.children) {
                if (c.container && holders.contains(c.type))
                    eachTable(c, c.type == "trak" ? Mp4TrackSamples::trackId(c) : track, visit);
                else if (!c.container && (c.type == "stco" || c.type == "co64"))
                    visit(track, c);
            }
        };
    const auto keyOf = [](quint32 track, const Mp4Box& table) {
        return QByteArray::number(track) + ':' + table.type + table.payload;
    };
    QSet<QByteArray> kept;
    Mp4Box old = before;
    eachTable(old, 0, [&](quint32 track, Mp4Box& table) { kept.insert(keyOf(track, table)); });
    std::optional<QString> problem;
    eachTable(built, 0, [&](quint32 track, Mp4Box& table) {
        if (!kept.contains(keyOf(track, table)))
            return;
        Mp4BoxTree::mapChunkOffsetTable(table, [&](quint64 entry, bool wide) -> std::optional<quint64> {
            if (problem || entry < quint64(roomStart))
                return std::nullopt;
            if (entry < quint64(roomEnd)) {
                problem = QStringLiteral("its sample tables point into its moov");
                return std::nullopt;
            }
            const quint64 now = entry + quint64(delta);
            if (entry > quint64(qint64(1) << 62) || (!wide && now > 0xFFFFFFFFull)) {
                problem = QStringLiteral("its chunk offsets would pass what their tables can hold");
                return std::nullopt;
            }
            return now;
        });
    });
    return problem;
}

std::optional<QString> retireDroppedTracks(const Mp4FileHandle& file, const QList<Mp4TopBox>& boxes,
                                           const Mp4Box& before, const Mp4Box& after, QList<Patch>* patches)
{
    QSet<quint32> dropped = trackIds(before);
    dropped.subtract(trackIds(after));
    dropped.remove(0);
    if (dropped.isEmpty())
        return std::nullopt;
    return forEachIndexBox(file, boxes, [&](const Mp4TopBox& box, const QByteArray& bytes) -> std::optional<QString> {
        if (box.type == "moof")
            return retireInFragment(bytes, box, before, after, dropped, patches);
        if (box.type == "mfra")
            return retireInRandomAccess(bytes, box, dropped, patches);
        // sidx: its reference ID follows its version and flags.
        if (bytes.size() < box.headerLength + 8)
            return unreadable(box);
        if (dropped.contains(readUInt32(bytes, box.headerLength + 4)))
            patches->append({box.offset + 4, QByteArray("free")});
        return std::nullopt;
    });
}

} // namespace Mp4FragmentPositions
