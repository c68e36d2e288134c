/*
 * Passes both calls on to MetadataSortKeys, so the two namespaces give the same sort forms.
 */
#include "import/tags/SortForms.h"

#include "import/tags/MetadataSortKeys.h"

namespace SortForms {

QString sortableTitle(const QString& title)
{
    return MetadataSortKeys::sortableTitle(title);
}

QString seriesTitle(const QString& title, const std::optional<QString>& seriesName,
                    const std::optional<qint64>& seriesNumber)
{
    // Rebuilt because qint64 and std::int64_t may be distinct types of the same width.
    std::optional<std::int64_t> index;
    if (seriesNumber)
        index = std::int64_t(*seriesNumber);
    return MetadataSortKeys::seriesTitle(title, seriesName, index);
}

} // namespace SortForms
