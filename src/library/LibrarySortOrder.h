#pragma once

#include <QString>

#include <optional>

// The library's sort order of books, stored as its raw value.
enum class LibrarySortOrder { recentlyEdited, title, author, narrator, dateAdded };

namespace LibrarySortOrders {

QString rawValue(LibrarySortOrder order);
// Nothing for any other text.
std::optional<LibrarySortOrder> fromRawValue(const QString& text);

} // namespace LibrarySortOrders
