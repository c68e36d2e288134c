/*
 * Decides whether a token from a chapter title is a Roman numeral and whether it counts as
 * numbering. The spelling test accepts a token in one case only; RomanRule::of then looks at the
 * tokens of all titles together, and counts() applies the resulting rule to a single token.
 */
#include "titles/TitleNumerals.h"

#include <QRegularExpression>

namespace TitleNumerals {

namespace {

enum class Letters { upper, lower, mixed };

Letters lettersOf(const QString& token)
{
    bool upper = false;
    bool lower = false;
    for (const QChar c : token) {
        upper = upper || c.isUpper();
        lower = lower || c.isLower();
    }
    // Equal flags mean both cases or no cased letter at all, so "XiV" and "12" both end up as
    // mixed.
    if (upper == lower)
        return Letters::mixed;
    return upper ? Letters::upper : Letters::lower;
}

} // namespace

bool isRomanNumeral(const QString& token)
{
    // Hundreds, tens and units, each in its one valid spelling.
    static const QRegularExpression roman(QStringLiteral("^C{0,3}(?:XC|XL|L?X{0,3})(?:IX|IV|V?I{0,3})$"));
    // The empty token needs its own test: each group of the pattern can match nothing, so the
    // pattern alone would accept it.
    if (token.isEmpty() || lettersOf(token) == Letters::mixed)
        return false;
    return roman.match(token.toUpper()).hasMatch();
}

bool isWordCharacter(const QString& character)
{
    if (character.isEmpty())
        return false;
    const char32_t first = character.toUcs4().value(0);
    return QChar::isLetterOrNumber(first) || QChar::isMark(first) || QChar::category(first) == QChar::Number_Letter;
}

RomanRule RomanRule::of(const QList<std::optional<QString>>& tokens)
{
    RomanRule rule;
    // A single title proves no habit of the list, so both flags stay false.
    if (tokens.size() < 2)
        return rule;
    const auto every = [&](Letters letters) {
        return std::all_of(tokens.begin(), tokens.end(), [letters](const std::optional<QString>& t) {
            return t && isRomanNumeral(*t) && lettersOf(*t) == letters;
        });
    };
    rule.everyTitleUpper = every(Letters::upper);
    rule.everyTitleLower = every(Letters::lower);
    return rule;
}

bool RomanRule::counts(const QString& token, bool marked) const
{
    if (!isRomanNumeral(token))
        return false;
    // A mark helps capitals only: "IV" counts when marked, "iv" only under everyTitleLower.
    return lettersOf(token) == Letters::upper ? marked || everyTitleUpper : everyTitleLower;
}

} // namespace TitleNumerals
