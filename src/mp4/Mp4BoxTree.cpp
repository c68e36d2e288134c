/*
 * Reads an MP4 box and its nested boxes into a tree of `Mp4Box` values, lets callers find and
 * change nodes, and writes the tree back as bytes. Parsing recurses into the container types, and
 * a list that does not parse falls back to a leaf, so its bytes survive a round trip. Sizes are
 * worked out from the content on writing, in the form each box was read with. The helpers at the
 * end work on a moov: they build the tag list, reserve room beside it and move chunk offsets.
 * `editMoov` joins these steps: parse, edit, measure the size change, shift the offsets, then
 * serialise.
 */
#include "mp4/Mp4BoxTree.h"

#include <algorithm>

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4FileHandle.h"

#include <QSet>

#include <limits>
#include <utility>

namespace {

// Boxes whose payload is a list of boxes. Item atoms of `ilst` are handled by
// the parent: every child of `ilst` is a container of `data`/`mean`/`name`.
const QSet<QByteArray>& containerTypes()
{
    // A type missing here is kept as a leaf with its bytes untouched; `stsd`, for one, is never
    // opened although it holds entries shaped like boxes.
    static const QSet<QByteArray> types{"moov", "trak", "mdia", "minf", "stbl", "edts", "udta", "dinf",
                                        "tref", "ilst", "meta", "gmhd", "mvex"};
    return types;
}

// Bounds the recursion on deeply nested input. Boxes at depths 0 to 31 may be opened; a container
// at depth 32 is kept as a leaf, which loses no bytes.
constexpr int maxDepth = 32;

// `borrow`: payloads point into `bytes` instead of holding copies.
std::optional<Mp4Box> parseAt(const QByteArray& bytes, qint64 offset, qint64 end, bool parentIsIlst, int depth,
                              qint64* consumed, bool borrow)
{
    // Only a bad header of the box itself gives nothing. Trouble further inside turns the box into
    // a leaf instead, so one damaged child does not fail the whole tree.
    const auto header = MP4BoxIO::readBoxHeader(bytes, offset, end);
    if (!header)
        return std::nullopt;
    *consumed = header->size;
    Mp4Box box;
    box.type = bytes.mid(offset + 4, 4);
    // The raw size field is read again because the resolved size no longer tells how it was
    // written: 0 means up to the end, 1 means a 64-bit size follows the type.
    const quint32 sizeField = MP4BoxIO::readUInt32(bytes, offset);
    box.sizeForm = sizeField == 0 ? Mp4Box::SizeForm::toEnd
        : sizeField == 1          ? Mp4Box::SizeForm::wide
                                  : Mp4Box::SizeForm::plain;
    const qint64 contentStart = offset + header->headerLength;
    const qint64 boxEnd = offset + header->size;
    const bool isContainer = depth < maxDepth && (parentIsIlst || containerTypes().contains(box.type));
    if (!isContainer) {
        box.payload = borrow ? QByteArray::fromRawData(bytes.constData() + contentStart, boxEnd - contentStart)
                             : bytes.mid(contentStart, boxEnd - contentStart);
        return box;
    }
    qint64 childStart = contentStart;
    if (box.type == "meta") {
        // ISO form: version and flags before the children; the QuickTime form
        // starts with the hdlr box directly.
        const bool quickTimeForm = bytes.mid(contentStart + 4, 4) == "hdlr";
        // With a child list starting at once, bytes 4 to 7 of the content are the first child's
        // type. In the ISO form they are that child's size field, as four bytes of version and
        // flags come first.
        if (!quickTimeForm) {
            box.prefix = bytes.mid(contentStart, 4);
            childStart += 4;
        }
    }
    // A payload that does not parse as boxes stays a leaf.
    std::vector<Mp4Box> children;
    qint64 pos = childStart;
    while (pos < boxEnd) {
        qint64 used = 0;
        auto child = parseAt(bytes, pos, boxEnd, box.type == "ilst", depth + 1, &used, borrow);
        // Fewer than 8 bytes cannot hold a box header, so a short run of zeros, such as the 4
        // bytes that may close a `udta`, is kept as the suffix rather than taken for a broken
        // child.
        if (!child && boxEnd - pos < 8 && bytes.mid(pos, boxEnd - pos).count('\0') == boxEnd - pos) {
            box.suffix = bytes.mid(pos, boxEnd - pos); // QuickTime's zero terminator after the last child
            break;
        }
        // The payload is taken from `contentStart`, so it already includes the version and flags
        // of a `meta`; leaving them in the prefix too would hold them twice. Children parsed so
        // far are dropped.
        if (!child) {
            box.prefix.clear();
            box.payload = bytes.mid(contentStart, boxEnd - contentStart);
            return box;
        }
        children.push_back(std::move(*child));
        pos += used;
    }
    box.container = true;
    box.children = std::move(children);
    return box;
}

} // namespace

Mp4Box Mp4Box::leaf(const QByteArray& type, const QByteArray& payload)
{
    Mp4Box b;
    b.type = type;
    b.payload = payload;
    return b;
}

Mp4Box Mp4Box::node(const QByteArray& type, std::vector<Mp4Box> children, const QByteArray& prefix)
{
    Mp4Box b;
    b.type = type;
    b.container = true;
    b.prefix = prefix;
    b.children = std::move(children);
    return b;
}

std::optional<Mp4Box> Mp4Box::parse(const QByteArray& bytes)
{
    qint64 used = 0;
    auto box = parseAt(bytes, 0, bytes.size(), false, 0, &used, false);
    // Bytes left over after the box are refused: a 1000-byte box in a 1010-byte array gives
    // nothing.
    if (box && used != bytes.size())
        return std::nullopt;
    return box;
}

std::optional<Mp4Box> Mp4Box::parseBorrowing(const QByteArray& bytes)
{
    qint64 used = 0;
    auto box = parseAt(bytes, 0, bytes.size(), false, 0, &used, true);
    if (box && used != bytes.size())
        return std::nullopt;
    return box;
}

qint64 Mp4Box::serializedSize() const
{
    qint64 body = 0;
    if (container) {
        body = prefix.size() + suffix.size();
        for (const Mp4Box& c : children)
            body += c.serializedSize();
    } else {
        body = payload.size();
    }
    // The header takes 16 bytes with a 64-bit size and 8 otherwise, also for a size of 0. A
    // 10-byte payload thus makes 18 bytes, or 26 when the box was read as wide. A box that
    // outgrows 32 bits becomes wide whatever its form.
    return sizeForm == SizeForm::wide || body + 8 > qint64(0xFFFFFFFFu) ? body + 16 : body + 8;
}

QByteArray Mp4Box::serialize(bool endsFile) const
{
    QByteArray out;
    out.reserve(serializedSize());
    // Unless it ends its file, the box gets its real size: it may be written anywhere.
    serializeInto(out, endsFile);
    return out;
}

void Mp4Box::serializeTo(QByteArray& out) const
{
    out.reserve(out.size() + serializedSize());
    serializeInto(out, false);
}

void Mp4Box::serializeInto(QByteArray& out, bool last) const
{
    const qint64 total = serializedSize();
    // This must choose the wide header in the same cases as `serializedSize`, or the size written
    // would not match the bytes that follow.
    if (sizeForm == SizeForm::wide || total > qint64(0xFFFFFFFFu)) {
        MP4BoxIO::appendUInt32(out, 1);
        out.append(type);
        MP4BoxIO::appendUInt64(out, quint64(total));
    } else {
        MP4BoxIO::appendUInt32(out, sizeForm == SizeForm::toEnd && last ? 0u : quint32(total));
        out.append(type);
    }
    if (container) {
        out.append(prefix);
        // A child may keep a size of 0 only if nothing follows it in its parent. A suffix counts
        // as something: read back, the child would swallow it.
        for (std::size_t i = 0; i < children.size(); ++i)
            children[i].serializeInto(out, i + 1 == children.size() && suffix.isEmpty());
        out.append(suffix);
    } else {
        out.append(payload);
    }
}

// The pointer leads into `children`, so adding or removing siblings can leave it dangling.
Mp4Box* Mp4Box::child(const QByteArray& t)
{
    for (Mp4Box& c : children)
        if (c.type == t)
            return &c;
    return nullptr;
}

const Mp4Box* Mp4Box::child(const QByteArray& t) const
{
    return const_cast<Mp4Box*>(this)->child(t);
}

Mp4Box* Mp4Box::path(std::initializer_list<const char*> types)
{
    Mp4Box* at = this;
    for (const char* t : types) {
        at = at->child(QByteArray(t));
        if (!at)
            return nullptr;
    }
    return at;
}

const Mp4Box* Mp4Box::path(std::initializer_list<const char*> types) const
{
    return const_cast<Mp4Box*>(this)->path(types);
}

// An existing child is returned as it is and `childPrefix` is then ignored. The box must be a
// container: a leaf writes only its payload, so a child added to it would be lost. Another child
// added later can invalidate the returned reference.
Mp4Box& Mp4Box::ensureChild(const QByteArray& t, const QByteArray& childPrefix)
{
    if (Mp4Box* existing = child(t))
        return *existing;
    children.push_back(node(t, {}, childPrefix));
    return children.back();
}

int Mp4Box::removeChildren(const QByteArray& t)
{
    const auto before = children.size();
    std::erase_if(children, [&](const Mp4Box& c) { return c.type == t; });
    return int(before - children.size());
}

namespace Mp4BoxTree {

// Throws `Mp4FileError` when `udta`, `meta` or `ilst` exists as a leaf, as happens when its
// content did not parse; items added there would never be written.
Mp4Box& ensureItemList(Mp4Box& moov)
{
    auto requireList = [](const Mp4Box& box) {
        if (!box.container)
            throw Mp4FileError(QStringLiteral("the '%1' box does not hold a list of boxes")
                                   .arg(QString::fromLatin1(box.type)));
    };
    Mp4Box& udta = moov.ensureChild("udta");
    requireList(udta);
    Mp4Box* meta = udta.child("meta");
    if (!meta)
        meta = &udta.ensureChild("meta", QByteArray(4, '\0'));
    requireList(*meta);
    // The handler goes in front of the other children, which moves them, so `ilst` is looked up
    // only afterwards. A handler already present is kept, whatever its type.
    if (!meta->child("hdlr")) {
        QByteArray hdlr(4, '\0');               // version and flags
        hdlr.append(QByteArray(4, '\0'));       // pre_defined
        hdlr.append("mdir");
        hdlr.append("appl");
        hdlr.append(QByteArray(8, '\0'));       // reserved
        hdlr.append('\0');                      // empty name
        meta->children.insert(meta->children.begin(), Mp4Box::leaf("hdlr", hdlr));
    }
    Mp4Box& ilst = meta->ensureChild("ilst");
    requireList(ilst);
    return ilst;
}

void ensureItemListRoom(Mp4Box& moov)
{
    Mp4Box* meta = moov.path({"udta", "meta"});
    if (!meta || !meta->container)
        return;
    std::vector<Mp4Box>& kids = meta->children;
    const auto ilst = std::find_if(kids.begin(), kids.end(), [](const Mp4Box& b) { return b.type == "ilst"; });
    if (ilst == kids.end())
        return;
    const auto isRoom = [](const Mp4Box& b) { return b.type == "free" || b.type == "skip"; };
    const qint64 listSize = ilst->serializedSize();
    // A list of 20000 bytes asks for 25000 bytes of room, since a quarter of it, 5000, exceeds
    // 4096; a list of 1000 bytes asks for 5096.
    const qint64 wanted = listSize + std::max<qint64>(4096, listSize / 4);
    // Widens [first, last) over the unbroken run of free boxes on both sides of the list. Free
    // boxes elsewhere in `meta` neither count nor get removed.
    auto first = ilst;
    while (first != kids.begin() && isRoom(*(first - 1)))
        --first;
    auto last = ilst + 1;
    while (last != kids.end() && isRoom(*last))
        ++last;
    qint64 room = 0;
    for (auto it = first; it != last; ++it)
        if (it != ilst)
            room += it->serializedSize();
    if (room >= wanted)
        return;
    // The list is moved out first because the erase covers it together with the old free boxes.
    // The new free box replaces them rather than adding to them, and its payload is 8 bytes short
    // of `wanted` to leave space for its header.
    Mp4Box list = std::move(*ilst);
    const auto at = kids.erase(first, last);
    kids.insert(at, {std::move(list), Mp4Box::leaf("free", QByteArray(wanted - 8, '\0'))});
}

const Mp4Box* itemList(const Mp4Box& moov)
{
    const Mp4Box* ilst = moov.path({"udta", "meta", "ilst"});
    // An `ilst` kept as a leaf counts as absent, so callers can rely on `children` being the
    // items.
    return ilst && ilst->container ? ilst : nullptr;
}

Mp4Box* itemList(Mp4Box& moov)
{
    return const_cast<Mp4Box*>(itemList(std::as_const(moov)));
}

void forEachChunkOffsetTable(Mp4Box& moov, const std::function<void(Mp4Box& table)>& visit)
{
    static const QSet<QByteArray> holders{"trak", "mdia", "minf", "stbl", "edts", "udta"};
    // The stack holds pointers into the tree, so `visit` may change a table's payload but must not
    // add or remove boxes. Tracks come up last to first.
    std::vector<Mp4Box*> stack{&moov};
    while (!stack.empty()) {
        Mp4Box* box = stack.back();
        stack.pop_back();
        for (Mp4Box& c : box->children) {
            if (c.container) {
                if (holders.contains(c.type))
                    stack.push_back(&c);
            } else if (c.type == "stco" || c.type == "co64") {
                visit(c);
            }
        }
    }
}

void mapChunkOffsetTable(Mp4Box& c, const std::function<std::optional<quint64>(quint64 entry, bool wide)>& map)
{
    const bool wide = c.type == "co64";
    QByteArray& table = c.payload;
    const qint64 width = wide ? 8 : 4;
    const quint32 n = MP4BoxIO::readUInt32(table, 4);
    for (quint32 i = 0; i < n; ++i) {
        // Entries follow 4 bytes of version and flags and a 4-byte count, so entry 2 of a `co64`
        // is at 8 + 8 * 2 = 24. A count larger than the payload holds ends the loop at the last
        // whole entry.
        const qint64 at = 8 + width * qint64(i);
        if (at + width > table.size())
            break;
        const quint64 old = wide ? MP4BoxIO::readUInt64(table, at) : MP4BoxIO::readUInt32(table, at);
        const std::optional<quint64> mapped = map(old, wide);
        if (!mapped)
            continue;
        if (wide)
            MP4BoxIO::writeUInt64(table, at, *mapped);
        else
            MP4BoxIO::writeUInt32(table, at, quint32(*mapped));
    }
}

void mapChunkOffsets(Mp4Box& moov, const std::function<std::optional<quint64>(quint64 entry, bool wide)>& map)
{
    forEachChunkOffsetTable(moov, [&](Mp4Box& table) { mapChunkOffsetTable(table, map); });
}

void shiftChunkOffsets(Mp4Box& moov, qint64 from, qint64 delta)
{
    mapChunkOffsets(moov, [&](quint64 old, bool wide) -> std::optional<quint64> {
        // With `from` 4000 and `delta` 300, an entry of 5000 becomes 5300 and one of 3999 stays.
        // Values above the signed range are left alone before the cast could turn them negative.
        if (old > quint64(std::numeric_limits<qint64>::max()) || qint64(old) < from)
            return std::nullopt;
        const qint64 v = qint64(old);
        if (wide) {
            // The first test keeps the sum in the second from overflowing, so their order matters.
            if ((delta > 0 && v > std::numeric_limits<qint64>::max() - delta) || v + delta < 0)
                return std::nullopt;
            return quint64(v + delta);
        }
        if (v + delta < 1 || v + delta > qint64(0xFFFFFFFFu))
            return std::nullopt;
        return quint64(v + delta);
    });
}

qint64 editMoov(QByteArray& bytes, bool mediaMoves, const std::function<void(Mp4Box* moov)>& edit)
{
    const auto ref = MP4BoxIO::findChild(bytes, QStringLiteral("moov"), 0, bytes.size());
    std::optional<Mp4Box> moov;
    if (ref)
        moov = Mp4Box::parse(bytes.mid(ref->offset, ref->size));
    // The callback runs even without a usable moov, so it can notice that case; `bytes` then stays
    // unchanged and the result is 0.
    edit(moov ? &*moov : nullptr);
    if (!moov)
        return 0;
    // Measured after the edit and before the shift, which rewrites entries in place and so leaves
    // the size as it is. A moov at 32 growing from 1000 to 1300 bytes moves offsets from 1032 on
    // by 300; media stored before the moov keeps its offsets.
    const qint64 delta = moov->serializedSize() - ref->size;
    if (mediaMoves && delta != 0)
        shiftChunkOffsets(*moov, ref->offset + ref->size, delta);
    const QByteArray edited = moov->serialize(ref->offset + ref->size == bytes.size());
    // An edit that changes nothing leaves `bytes` unwritten, which spares a copy if its data is
    // shared.
    if (edited != QByteArrayView(bytes).sliced(ref->offset, ref->size))
        bytes.replace(ref->offset, ref->size, edited);
    return delta;
}

} // namespace Mp4BoxTree
