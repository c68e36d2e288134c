/*
 * Builds text items and swaps items in a list held as a box tree, so no byte offsets are handled
 * here.
 */
#include "mp4/ItemListEdit.h"

#include "mp4/MP4BoxIO.h"

#include <algorithm>

namespace ItemListEdit {

QByteArray textItem(const QByteArray& code, const QByteArray& value)
{
    return textItemBox(code, value).serialize();
}

Mp4Box textItemBox(const QByteArray& code, const QByteArray& value)
{
    QByteArray data;
    MP4BoxIO::appendUInt32(data, 1);
    MP4BoxIO::appendUInt32(data, 0);
    data.append(value);
    return Mp4Box::node(code, {Mp4Box::leaf("data", data)});
}

qint64 replace(Mp4Box& ilst, const std::function<bool(const Mp4Box& item)>& matches, const std::optional<Mp4Box>& item)
{
    // Measured before the removal, so the result is negative when the removed items outweigh the
    // new one.
    const qint64 before = ilst.serializedSize();
    std::erase_if(ilst.children, matches);
    if (item)
        ilst.children.push_back(*item);
    return ilst.serializedSize() - before;
}

} // namespace ItemListEdit
