#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

// The library's sort order of books, stored as its raw value.
enum class LibrarySortOrder { recentlyEdited, title, author, narrator, dateAdded };

namespace LibrarySortOrders {

QString rawValue(LibrarySortOrder order);
// Nothing for any other text.
std::optional<LibrarySortOrder> fromRawValue(const QString& text);

} // namespace LibrarySortOrders

struct LibraryBookSummary;

namespace LibrarySortOrders {

// Every order, in menu order.
const std::array<LibrarySortOrder, 5>& allCases();
// The sort menu's title.
QString menuTitle(LibrarySortOrder order);
// True when `a` is listed before `b`. Total: ties fall to the title, then to
// the identifier's canonical string.
bool compare(LibrarySortOrder order, const LibraryBookSummary& a, const LibraryBookSummary& b);
// The rows in `order`.
std::vector<LibraryBookSummary> sorted(LibrarySortOrder order, std::vector<LibraryBookSummary> rows);
// The positions `at` of `rows` put in `order` of the rows they name: a long
// list is ordered without copying its rows.
std::vector<size_t> sortedPositions(LibrarySortOrder order, const std::vector<LibraryBookSummary>& rows,
                                    std::vector<size_t> at);

} // namespace LibrarySortOrders
