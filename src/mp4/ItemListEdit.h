#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// The one way item atoms are replaced inside a byte image of an `ilst`:
// remove the old items (last first), then insert the new item so it becomes
// the last child. Shared by the language and custom item writers.
namespace ItemListEdit {

// The text item layout: size, code, then a `data` box with type 1 (UTF-8),
// locale 0 and the value.
QByteArray textItem(const QByteArray& code, const QByteArray& value);

// Removes `found` (each (offset, size) inside `data`; entries outside are left
// alone) and inserts `item` (may be empty) at `ilstEnd` minus the bytes
// removed. Returns the size change: item size − bytes removed.
qint64 replace(QByteArray& data, qint64 ilstEnd, const QList<std::pair<qint64, qint64>>& found, const QByteArray& item);

} // namespace ItemListEdit
