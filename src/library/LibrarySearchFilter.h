#pragma once

#include "library/LibraryBookSummary.h"

#include <QString>

#include <vector>

// The books column's search: rows whose title, author or narrator contains
// the search text, ignoring case and diacritics.
namespace LibrarySearchFilter {

std::vector<LibraryBookSummary> apply(const QString& searchText, const std::vector<LibraryBookSummary>& rows);
// Whether the search for `needle` (the search text trimmed and folded; empty:
// every row) lists `row`.
bool matches(const QString& needle, const LibraryBookSummary& row);

// Decomposed (NFD), combining marks dropped, case-folded.
QString folded(const QString& text);

} // namespace LibrarySearchFilter
