#pragma once

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

// A box of the `moov` tree held as a tree: container boxes keep their
// children, every other box keeps its payload bytes unchanged. Sizes are
// worked out again when the tree is serialised, so edits never patch size
// fields by hand.
struct Mp4Box {
    QByteArray type;                // four raw bytes
    bool container = false;
    QByteArray prefix;              // container only: bytes before the first child (meta's version and flags)
    QByteArray payload;             // leaf only
    std::vector<Mp4Box> children;   // container only
    QByteArray suffix;              // container only: QuickTime's zero terminator after the last child
    // How the size was written when read: the same form is written back, so
    // a box nobody changed keeps its bytes.
    enum class SizeForm { plain, toEnd, wide };
    SizeForm sizeForm = SizeForm::plain;

    static Mp4Box leaf(const QByteArray& type, const QByteArray& payload);
    static Mp4Box node(const QByteArray& type, std::vector<Mp4Box> children = {}, const QByteArray& prefix = {});

    // Parses one box (header included) from `bytes`; nothing when malformed.
    static std::optional<Mp4Box> parse(const QByteArray& bytes);
    // The same without copying the payloads: they point into `bytes`, so the
    // tree (and every copy of it) must go before `bytes` does. For reading
    // back what is about to be written.
    static std::optional<Mp4Box> parseBorrowing(const QByteArray& bytes);
    // `endsFile`: the box is the last of its file, so a size of 0 ("to the
    // end") it was read with is written again; otherwise it says its size.
    QByteArray serialize(bool endsFile = false) const;
    // The same appended to `out`, which is grown once.
    void serializeTo(QByteArray& out) const;
    qint64 serializedSize() const;
    // The same tree: types, sizes as written, prefixes, payloads and children.
    bool operator==(const Mp4Box&) const = default;

private:
    // `last`: the box ends its parent, where a size of 0 ("to the end") still
    // means what it meant when read.
    void serializeInto(QByteArray& out, bool last) const;

public:

    Mp4Box* child(const QByteArray& type);
    const Mp4Box* child(const QByteArray& type) const;
    // Follows the first child of each type; nothing when a step is missing.
    Mp4Box* path(std::initializer_list<const char*> types);
    const Mp4Box* path(std::initializer_list<const char*> types) const;
    // The child of `type`, created (appended) when absent.
    Mp4Box& ensureChild(const QByteArray& type, const QByteArray& prefix = {});
    // Removes every child of `type`; returns how many were removed.
    int removeChildren(const QByteArray& type);
};

namespace Mp4BoxTree {

// The `moov/udta/meta/ilst` item list, created where absent: `meta` gets its
// version and flags and an `hdlr` of type "mdir" by "appl".
Mp4Box& ensureItemList(Mp4Box& moov);
const Mp4Box* itemList(const Mp4Box& moov);
// Gives the item list free room beside it inside `meta` (one free box after
// it, of its size and a quarter more, at least 4 KiB), unless the free boxes
// next to it hold that much already; a moov without an item list is left as
// it is. A later edit of the tags writes the new list into that room and
// makes it the moov's with one small write, the moov and the media staying
// where they are (Mp4MovieFile).
void ensureItemListRoom(Mp4Box& moov);
// The item list when there is one that holds a list of boxes; never creates.
Mp4Box* itemList(Mp4Box& moov);

// Calls `visit` with every stco and co64 box of `moov`, entering only the
// boxes that can hold sample tables (trak, mdia, minf, stbl, edts, udta).
void forEachChunkOffsetTable(Mp4Box& moov, const std::function<void(Mp4Box& table)>& visit);

// Calls `map` with every entry of every stco (wide false) and co64 (wide
// true) table of `moov`, entering only the boxes that can hold sample tables
// (trak, mdia, minf, stbl, edts, udta); a value it returns replaces the entry
// (stco entries take the low 32 bits), nothing leaves it.
void mapChunkOffsets(Mp4Box& moov, const std::function<std::optional<quint64>(quint64 entry, bool wide)>& map);
// The same for the entries of one stco or co64 box.
void mapChunkOffsetTable(Mp4Box& table, const std::function<std::optional<quint64>(quint64 entry, bool wide)>& map);

// Adds `delta` to every chunk offset at or after `from` in the stco and co64
// tables of `moov`. Only the boxes that can hold sample tables are entered
// (trak, mdia, minf, stbl, edts, udta), so bytes inside other payloads (a
// cover, a sample description) are never touched. An entry whose result does
// not fit its table (stco: 1 to 2^32 - 1, co64: 0 to 2^63 - 1) keeps its value.
void shiftChunkOffsets(Mp4Box& moov, qint64 from, qint64 delta);

// Edits the first top-level moov of `bytes` (a moov box on its own, or a whole
// file held in memory) as a tree and puts the result back in its place; the
// size forms of the boxes are kept. `edit` gets nothing when there is no moov
// or its header is malformed. With `mediaMoves` (a whole file) the chunk
// offsets pointing behind the moov move with its size change, as the media
// stored there does. Returns the size change.
qint64 editMoov(QByteArray& bytes, bool mediaMoves, const std::function<void(Mp4Box* moov)>& edit);

} // namespace Mp4BoxTree
