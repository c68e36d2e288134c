/*
 * Keeps the original titles plus a sorted vector of the rows that differ from them, with the
 * positions of their diffs packed into one shared vector. append() fills both vectors; the readers
 * find a row's edit by binary search or walk the edits, and fall back to the original title where
 * there is none. The search only works while edits stay in ascending row order. Each edit refers
 * to its positions by offset, so entries in the shared vector must not be moved or removed.
 */
#include "ui/rename/PreviewRows.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Whether `text` has more characters than a diff is made for.
bool tooLongForDiff(const QString& text)
{
    // A character is at least one code unit: a short text is counted no further.
    if (text.size() <= PreviewDiff::maximumDiffLength)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // toNextBoundary() returns -1 once the end is passed. Counting stops at the first character
    // over the limit, so a very long title isn't scanned to its end.
    while (finder.toNextBoundary() != -1 && finder.position() > 0)
        if (++count > PreviewDiff::maximumDiffLength)
            return true;
    return false;
}

QSet<int> positionsOf(const std::vector<quint16>& positions, quint32 first, quint16 count)
{
    QSet<int> out;
    out.reserve(count);
    for (quint32 i = first; i < first + count; ++i)
        out.insert(positions[i]);
    return out;
}

} // namespace

PreviewRows::PreviewRows(QStringList originals, bool characterDiffs, bool regexMode)
    : m_originals(std::move(originals))
    , m_characterDiffs(characterDiffs)
    , m_regexMode(regexMode)
{
}

PreviewRows PreviewRows::paired(const QStringList& originals, const QStringList& transformed, bool characterDiffs,
                                bool regexMode)
{
    // With 5 originals and 3 new titles, only the first 3 rows are kept. When no original is
    // dropped, the list is passed on whole and its storage stays shared.
    const qsizetype count = std::min(originals.size(), transformed.size());
    PreviewRows rows(count == originals.size() ? originals : originals.mid(0, count), characterDiffs, regexMode);
    rows.append(0, transformed);
    return rows;
}

void PreviewRows::append(qsizetype first, const QStringList& transformed)
{
    // Clamped at both ends: new titles past the last row are ignored, and with `first` at -2 row 0
    // takes the third title given.
    const qsizetype end = std::min(size(), first + transformed.size());
    for (qsizetype row = std::max<qsizetype>(first, 0); row < end; ++row) {
        const QString& title = transformed.at(row - first);
        const QString& before = m_originals.at(row);
        if (title == before)
            continue;
        if (!m_edits.empty() && m_edits.back().row >= row)
            continue; // rows are given once, in order
        Edit edit;
        edit.row = row;
        edit.title = title;
        if (m_characterDiffs) {
            if (const std::optional<CharacterDiff> diff = PreviewDiff::computeDiff(before, title, m_regexMode)) {
                edit.hasDiff = true;
                // The offset is taken before anything is pushed. The removed positions must go in
                // first, then the inserted ones, as diff() reads them back in that order.
                edit.first = quint32(m_positions.size());
                edit.removed = quint16(diff->removed.size());
                edit.inserted = quint16(diff->inserted.size());
                // Sorted, so that the same diff packs the same way.
                QList<int> removed(diff->removed.begin(), diff->removed.end());
                QList<int> inserted(diff->inserted.begin(), diff->inserted.end());
                std::sort(removed.begin(), removed.end());
                std::sort(inserted.begin(), inserted.end());
                for (const int p : removed)
                    m_positions.push_back(quint16(p));
                for (const int p : inserted)
                    m_positions.push_back(quint16(p));
            }
        }
        // Asked separately from the comparison above, so a row can hold an edit and still not
        // count as changed.
        if (!m_anyChanged && PreviewDiff::titlesDiffer(before, title))
            m_anyChanged = true;
        m_edits.push_back(std::move(edit));
    }
}

// lower_bound finds the first edit at or after `row`: with edits at 2, 5 and 9, row 5 is found,
// while row 6 lands on 9 and gives null. The pointer is only good until the next append(), which
// may reallocate the vector.
const PreviewRows::Edit* PreviewRows::editOf(qsizetype row) const
{
    const auto at = std::lower_bound(m_edits.begin(), m_edits.end(), row,
                                     [](const Edit& edit, qsizetype r) { return edit.row < r; });
    return at != m_edits.end() && at->row == row ? &*at : nullptr;
}

QString PreviewRows::transformed(qsizetype row) const
{
    const Edit* edit = editOf(row);
    return edit ? edit->title : m_originals.at(row);
}

std::optional<CharacterDiff> PreviewRows::diff(qsizetype row) const
{
    if (!m_characterDiffs || row < 0 || row >= size())
        return std::nullopt;
    const Edit* edit = editOf(row);
    // Such a row gets an empty diff, which is not the same as none; only a title over the length
    // limit gets none.
    if (!edit) // the title stays: nothing is removed or inserted
        return tooLongForDiff(m_originals.at(row)) ? std::nullopt : std::optional<CharacterDiff>(CharacterDiff{});
    if (!edit->hasDiff)
        return std::nullopt;
    // With `first` 10, 2 removed and 3 inserted, the removed positions are entries 10 and 11 and
    // the inserted ones 12 to 14.
    return CharacterDiff{positionsOf(m_positions, edit->first, edit->removed),
                         positionsOf(m_positions, edit->first + edit->removed, edit->inserted)};
}

QList<BatchRenamePreviewRow> PreviewRows::rows() const
{
    QList<BatchRenamePreviewRow> out;
    out.reserve(size());
    for (qsizetype row = 0; row < size(); ++row)
        out.append({m_originals.at(row), transformed(row)});
    return out;
}

QList<std::optional<CharacterDiff>> PreviewRows::diffs() const
{
    QList<std::optional<CharacterDiff>> out;
    out.reserve(size());
    for (qsizetype row = 0; row < size(); ++row)
        out.append(diff(row));
    return out;
}

QStringList PreviewRows::transformedTitles() const
{
    // The copy shares its storage until the first edit is written; with no edits it stays shared.
    QStringList out = m_originals;
    for (const Edit& edit : m_edits)
        out[edit.row] = edit.title;
    return out;
}
