#pragma once

#include <QList>
#include <QString>

#include <optional>

// What counts as the numbering of a chapter title. A Roman numeral is a whole
// token of I, V, X, L and C that spells a number (1 to 399); written in
// capitals it is a numeral where a separator or a label marks it as one, or
// where every title of the list has one at that place; written in small
// letters only where every title of the list writes its numeral there so.
// "Civil", "Ill" and "Vic" are words: they spell no number, or mix cases.
namespace TitleNumerals {

// Whether `token` (as written, either case) spells a Roman numeral.
bool isRomanNumeral(const QString& token);

// Whether a character (a whole grapheme) belongs to a word: a letter, a mark or a digit.
bool isWordCharacter(const QString& character);

// How the titles of one list write the Roman numerals found at one place.
struct RomanRule {
    bool everyTitleUpper = false; // two titles or more, each with a numeral in capitals there
    bool everyTitleLower = false; // two titles or more, each with a numeral in small letters there

    // The rule for the tokens found at that place in each title of the list
    // (nothing: the title has none there).
    static RomanRule of(const QList<std::optional<QString>>& tokens);
    // Whether `token` found there counts as a numeral; `marked`: a separator
    // or a label tells it is a number.
    bool counts(const QString& token, bool marked) const;
};

} // namespace TitleNumerals
