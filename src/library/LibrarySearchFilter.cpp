/*
 * Selects library rows for a search text. Both the text and each name field go through the same
 * folding before a plain substring test, so accents and case cannot keep them apart.
 */
#include "library/LibrarySearchFilter.h"

namespace LibrarySearchFilter {

QString folded(const QString& text)
{
    // Decomposition splits é into e and U+0301, so the loop can drop the mark alone; "É" ends up
    // as "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            out.append(c);
        }
    }
    // Full folding of the sharp s, which simple case folding keeps.
    return out.toCaseFolded().replace(QChar(0x00DF), QLatin1String("ss"));
}

bool matches(const QString& needle, const LibraryBookSummary& row)
{
    if (needle.isEmpty())
        return true;
    for (const auto* field : {&row.title, &row.author, &row.narrator})
        if (*field && folded(**field).contains(needle))
            return true;
    return false;
}

std::vector<LibraryBookSummary> apply(const QString& searchText, const std::vector<LibraryBookSummary>& rows)
{
    // Folded once for all rows, as matches() expects; blank text leaves nothing and keeps every
    // row.
    const QString needle = folded(searchText.trimmed());
    if (needle.isEmpty())
        return rows;
    std::vector<LibraryBookSummary> kept;
    for (const auto& row : rows)
        if (matches(needle, row))
            kept.push_back(row);
    return kept;
}

} // namespace LibrarySearchFilter
