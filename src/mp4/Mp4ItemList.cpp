/*
 * Reads and edits the children of an item list box in memory. Lookups by code go through values(),
 * which strips the eight-byte header that dataPayload() puts before each value. Changes go through
 * set() or remove(), and set() itself calls remove() first.
 */
#include "mp4/Mp4ItemList.h"

#include "mp4/MP4BoxIO.h"

namespace Mp4ItemList {

QByteArray dataPayload(quint32 type, const QByteArray& value)
{
    QByteArray p;
    // The type fills the low 24 bits; the top byte stays zero, and values() masks it off when
    // reading.
    MP4BoxIO::appendUInt32(p, type & 0x00FFFFFF);
    MP4BoxIO::appendUInt32(p, 0);
    p.append(value);
    return p;
}

QList<ItemData> values(const Mp4Box& ilst, const QByteArray& code)
{
    QList<ItemData> out;
    const Mp4Box* item = ilst.child(code);
    if (!item || !item->container)
        return out;
    for (const Mp4Box& d : item->children) {
        // Exactly eight bytes is a complete header with an empty value.
        if (d.type != "data" || d.container || d.payload.size() < 8)
            continue;
        out.append({MP4BoxIO::readUInt32(d.payload, 0) & 0x00FFFFFF, d.payload.mid(8)});
    }
    return out;
}

std::optional<ItemData> value(const Mp4Box& ilst, const QByteArray& code)
{
    const QList<ItemData> all = values(ilst, code);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

std::optional<QString> text(const Mp4Box& ilst, const QByteArray& code)
{
    const auto v = value(ilst, code);
    // Only the first value counts; a later UTF-8 one is not looked for.
    if (!v || v->type != Utf8)
        return std::nullopt;
    return MP4BoxIO::decodeUTF8(v->value);
}

void set(Mp4Box& ilst, const QByteArray& code, const QList<ItemData>& items)
{
    auto& kids = ilst.children;
    auto first = std::find_if(kids.begin(), kids.end(), [&](const Mp4Box& b) { return b.type == code; });
    // Kept as an index because remove() invalidates the iterator. Nothing before the first match
    // goes, so it still fits: replacing X in A, X, B, X gives index 1 and A, new, B.
    const auto index = first - kids.begin();
    remove(ilst, code);
    if (items.isEmpty())
        return;
    Mp4Box item = Mp4Box::node(code);
    for (const ItemData& d : items)
        item.children.push_back(Mp4Box::leaf("data", dataPayload(d.type, d.value)));
    kids.insert(kids.begin() + std::min<qint64>(index, qint64(kids.size())), std::move(item));
}

void setText(Mp4Box& ilst, const QByteArray& code, const QString& value)
{
    set(ilst, code, {ItemData{Utf8, value.toUtf8()}});
}

bool remove(Mp4Box& ilst, const QByteArray& code)
{
    return ilst.removeChildren(code) > 0;
}

QList<Freeform> freeforms(const Mp4Box& ilst)
{
    QList<Freeform> out;
    for (const Mp4Box& item : ilst.children) {
        if (item.type != "----" || !item.container)
            continue;
        Freeform f;
        for (const Mp4Box& c : item.children) {
            if (c.container)
                continue;
            // A repeated mean or name overwrites the earlier one, while the first non-empty data
            // value stays.
            if (c.type == "mean")
                f.mean = MP4BoxIO::decodeUTF8(c.payload.mid(4));
            else if (c.type == "name")
                f.name = MP4BoxIO::decodeUTF8(c.payload.mid(4));
            else if (c.type == "data" && f.value.isEmpty())
                f.value = c.payload.mid(8);
        }
        out.append(f);
    }
    return out;
}

} // namespace Mp4ItemList
