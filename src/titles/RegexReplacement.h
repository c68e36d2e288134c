#pragma once

#include "platform/IcuRegex.h"

#include <QString>

#include <functional>
#include <vector>

// A replacement template in the regular-expression engine's syntax:
//  - "$" followed by digits stands for a capture group (group 0 is the whole
//    match). The longest run of those digits that names an existing group is
//    taken; the digits after it are literal ("$12" with one group is group 1
//    followed by "2").
//  - A "$" that names no existing group ("$", "$x", "$9" with two groups) is
//    literal text.
//  - "\" makes the next character literal; a "\" at the very end is literal.
// Expansion therefore never fails. A group that took no part in the match
// expands to nothing.
class RegexReplacementTemplate {
public:
    RegexReplacementTemplate(const QString& text, int groupCount);

    QString expand(const IcuMatcher& match) const;

private:
    struct Piece {
        QString literal;
        int group = -1; // -1: literal
    };
    std::vector<Piece> m_pieces;
};

// Replaces every non-overlapping match over the whole text, left to right, in
// one pass. `prepare` may bound the matcher (callback, stack limit) before the
// search starts.
struct RegexReplaceOutcome {
    QString text;          // the text with every match replaced (the input when stopped)
    qsizetype matches = 0; // number of matches, empty ones included
    bool stopped = false;  // the search was stopped (callback, time or stack limit)
};

RegexReplaceOutcome regexReplaceAll(const IcuRegex& regex, const QString& text, const QString& replacementTemplate,
                                    const std::function<void(IcuMatcher&)>& prepare = {});
RegexReplaceOutcome regexReplaceAll(const IcuRegex& regex, const QString& text,
                                    const RegexReplacementTemplate& replacement,
                                    const std::function<void(IcuMatcher&)>& prepare = {});
