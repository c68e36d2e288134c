#include "mp4/ItemListEdit.h"

#include "mp4/MP4BoxIO.h"

namespace ItemListEdit {

QByteArray textItem(const QByteArray& code, const QByteArray& value)
{
    QByteArray item;
    MP4BoxIO::appendUInt32(item, quint32(value.size() + 24));
    item.append(code);
    MP4BoxIO::appendUInt32(item, quint32(value.size() + 16));
    item.append("data");
    MP4BoxIO::appendUInt32(item, 1);
    MP4BoxIO::appendUInt32(item, 0);
    item.append(value);
    return item;
}

qint64 replace(QByteArray& data, qint64 ilstEnd, const QList<std::pair<qint64, qint64>>& found, const QByteArray& item)
{
    qint64 removed = 0;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const auto [offset, size] = *it;
        if (offset < 0 || size < 0 || offset + size > data.size())
            continue;
        data.remove(offset, size);
        removed += size;
    }
    if (!item.isEmpty())
        data.insert(ilstEnd - removed, item);
    return item.size() - removed;
}

} // namespace ItemListEdit
