#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>

#include <functional>
#include <optional>

// The one way the language and custom item writers replace item atoms in an
// `ilst` tree: remove the old items, then add the new item as the last child.
namespace ItemListEdit {

// The text item layout: size, code, then a `data` box with type 1 (UTF-8),
// locale 0 and the value.
QByteArray textItem(const QByteArray& code, const QByteArray& value);
// The same item as a box of the tree.
Mp4Box textItemBox(const QByteArray& code, const QByteArray& value);

// Removes every child of `ilst` that `matches` accepts and appends `item`
// when given. Returns the size change of `ilst`.
qint64 replace(Mp4Box& ilst, const std::function<bool(const Mp4Box& item)>& matches, const std::optional<Mp4Box>& item);

} // namespace ItemListEdit
