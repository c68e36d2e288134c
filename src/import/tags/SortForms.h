#pragma once

#include <QString>

#include <optional>

// Forwards to MetadataSortKeys, the sort forms that the tag writer derives by itself: the extractor and the
// mapping compare a file's sort tags with them to tell real overrides apart.
namespace SortForms {

// The trimmed title, or its makeSortTitle form when it begins with an article
// (unless that form looks like a series sort title).
QString sortableTitle(const QString& title);
// "<series> <NN> — <title>" with both series values, else sortableTitle(title).
QString seriesTitle(const QString& title, const std::optional<QString>& seriesName,
                    const std::optional<qint64>& seriesNumber);

} // namespace SortForms
