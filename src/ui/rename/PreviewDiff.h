#pragma once

// The character diff of a preview row: which characters of the old title a
// rename removes and which of the new title it inserts. A character is what
// the reader sees as one (an extended grapheme cluster): a decomposed "é" or
// an emoji with a skin-tone modifier counts once.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct CharacterDiff {
    QSet<int> removed;  // positions in the old title, counted in characters from 0
    QSet<int> inserted; // positions in the new title
    friend bool operator==(const CharacterDiff&, const CharacterDiff&) = default;
};

namespace PreviewDiff {

// Titles longer than this (in characters) get no diff.
inline constexpr int maximumDiffLength = 300;

// The user-perceived characters of `text`, in order.
QStringList graphemes(const QString& text);

// Basic mode: a shortest edit script (Myers), characters compared under
// canonical equivalence. Regex mode: everything between the common beginning
// and the common end. None when either title is over 300 characters.
std::optional<CharacterDiff> computeDiff(const QString& original, const QString& transformed, bool regexMode);

// Whether a row counts as changed: the titles still differ once both are
// composed (NFC) and trimmed of white space and line breaks at both ends.
bool titlesDiffer(const QString& original, const QString& transformed);

} // namespace PreviewDiff
