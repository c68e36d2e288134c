#pragma once

// The rows of the batch rename preview, kept as edits of the titles they
// start from. The titles before are held once, shared with the list the
// pass read (and so with the chapters); only a row whose title changes holds
// its new title, and its character diff is packed as a few small numbers
// beside it. A list of 20,000 chapters of which none changes costs one list
// of titles, not a second copy of them with a diff per row.
//
// A pass fills the rows in pieces (`append`), each piece's new titles and
// diffs made and packed before the next piece's are, and hands them to the
// screen whole; after that they do not change, so the preview list and the
// screen share one set of them.

#include "ui/rename/PreviewDiff.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// One row of the preview: a chapter's title now and the title it would get.
struct BatchRenamePreviewRow {
    QString original;
    QString transformed;
    friend bool operator==(const BatchRenamePreviewRow&, const BatchRenamePreviewRow&) = default;
};

class PreviewRows {
public:
    // No rows.
    PreviewRows() = default;
    // A row for each title, none of them changed. With `characterDiffs` the
    // rows carry diffs (empty ones here); `regexMode` says how a changed
    // row's diff is computed (PreviewDiff::computeDiff).
    explicit PreviewRows(QStringList originals, bool characterDiffs = false, bool regexMode = false);

    // The rows pairing `originals` with `transformed`, as many as the shorter of the two.
    static PreviewRows paired(const QStringList& originals, const QStringList& transformed, bool characterDiffs,
                              bool regexMode);

    // Gives the rows from `first` on (in order, from the last row given on)
    // the titles of `transformed`; rows left out keep their titles.
    void append(qsizetype first, const QStringList& transformed);

    qsizetype size() const { return m_originals.size(); }
    bool isEmpty() const { return m_originals.isEmpty(); }
    const QStringList& originals() const { return m_originals; }
    const QString& original(qsizetype row) const { return m_originals.at(row); }
    QString transformed(qsizetype row) const;
    // Row `row`'s diff: none without diffs, or for a title over the diff's length.
    std::optional<CharacterDiff> diff(qsizetype row) const;
    bool carriesDiffs() const { return m_characterDiffs; }
    // Some row counts as changed (PreviewDiff::titlesDiffer).
    bool anyChanged() const { return m_anyChanged; }
    // Rows whose new title is not their title as it stands.
    qsizetype editedRows() const { return qsizetype(m_edits.size()); }

    // Every row, and every row's diff, as lists.
    QList<BatchRenamePreviewRow> rows() const;
    QList<std::optional<CharacterDiff>> diffs() const;
    // The new titles in row order (unchanged ones shared with the titles before).
    QStringList transformedTitles() const;

private:
    struct Edit {
        qsizetype row = 0;
        QString title;
        // The diff's positions in `m_positions`: `removed` of them from
        // `first`, then `inserted`; none when `hasDiff` is false.
        quint32 first = 0;
        quint16 removed = 0;
        quint16 inserted = 0;
        bool hasDiff = false;
    };
    const Edit* editOf(qsizetype row) const;

    QStringList m_originals;
    std::vector<Edit> m_edits; // in row order
    std::vector<quint16> m_positions;
    bool m_characterDiffs = false;
    bool m_regexMode = false;
    bool m_anyChanged = false;
};
