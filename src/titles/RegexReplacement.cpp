/*
 * Parses a replacement text once into literal and group pieces, then uses the pieces for each
 * match found. The constructor settles which groups a "$" can mean, so expansion only joins pieces
 * with the matcher's current captures. The replace loop copies the text between matches, adds the
 * expansions and finally the tail, or gives back the input when the search broke off.
 */
#include "titles/RegexReplacement.h"

RegexReplacementTemplate::RegexReplacementTemplate(const QString& text, int groupCount)
{
    QString literal;
    // Has to run before a group piece is pushed, or the text collected so far would land after the
    // group.
    auto flushLiteral = [&] {
        if (!literal.isEmpty()) {
            m_pieces.push_back(Piece{literal, -1});
            literal.clear();
        }
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= n) {
                literal += c; // a trailing backslash stands for itself
                ++i;
                continue;
            }
            // The next character (a whole surrogate pair when it is one) is literal.
            qsizetype width = 1;
            if (text.at(i + 1).isHighSurrogate() && i + 2 < n && text.at(i + 2).isLowSurrogate())
                width = 2;
            literal += text.mid(i + 1, width);
            i += 1 + width;
            continue;
        }
        if (c == QLatin1Char('$')) {
            qsizetype digitsEnd = i + 1;
            while (digitsEnd < n && text.at(digitsEnd) >= QLatin1Char('0') && text.at(digitsEnd) <= QLatin1Char('9'))
                ++digitsEnd;
            // Longest run of digits whose value names an existing group.
            qsizetype best = 0;
            int bestGroup = -1;
            qint64 value = 0;
            // With one group, "$012" reads 0, then 1, then 12, which is too big: group 1 is taken
            // with two digits and "2" stays literal. Stopping there loses nothing, since further
            // digits can't make the value smaller, and it keeps a long run of digits from
            // overflowing.
            for (qsizetype k = i + 1; k < digitsEnd; ++k) {
                value = value * 10 + (text.at(k).unicode() - u'0');
                if (value > groupCount)
                    break;
                best = k - i;
                bestGroup = static_cast<int>(value);
            }
            if (bestGroup >= 0) {
                flushLiteral();
                m_pieces.push_back(Piece{{}, bestGroup});
                i += 1 + best;
                continue;
            }
            literal += c;
            ++i;
            continue;
        }
        literal += c;
        ++i;
    }
    flushLiteral();
}

// Reads the captures of the match the matcher stands on, so it must be called before the next
// findNext.
QString RegexReplacementTemplate::expand(const IcuMatcher& match) const
{
    QString out;
    for (const auto& piece : m_pieces) {
        if (piece.group < 0)
            out += piece.literal;
        else
            out += match.captured(piece.group);
    }
    return out;
}

RegexReplaceOutcome regexReplaceAll(const IcuRegex& regex, const QString& text, const QString& replacementTemplate,
                                    const std::function<void(IcuMatcher&)>& prepare)
{
    return regexReplaceAll(regex, text, RegexReplacementTemplate(replacementTemplate, regex.groupCount()), prepare);
}

RegexReplaceOutcome regexReplaceAll(const IcuRegex& regex, const QString& text,
                                    const RegexReplacementTemplate& replacement,
                                    const std::function<void(IcuMatcher&)>& prepare)
{
    RegexReplaceOutcome outcome;
    IcuMatcher matcher = regex.matcher(text);
    if (prepare)
        prepare(matcher);
    QString out;
    qsizetype last = 0;
    // For "a1b22" with \d+ replaced by "#", the first match copies "a" and sets last to 2, the
    // second copies "b" and sets it to 5: the result is "a#b#". An empty match removes nothing and
    // only inserts its expansion.
    while (matcher.findNext()) {
        const int start = matcher.start(0);
        const int end = matcher.end(0);
        out += QStringView(text).mid(last, start - last);
        out += replacement.expand(matcher);
        last = end;
        ++outcome.matches;
    }
    // The loop ends both when no match is left and when the search is cut short, so the two are
    // told apart here. The partial output and its count are discarded.
    if (matcher.stopped() || !matcher.failure().isEmpty()) {
        outcome.stopped = true;
        outcome.text = text;
        outcome.matches = 0;
        return outcome;
    }
    if (outcome.matches == 0) {
        outcome.text = text;
        return outcome;
    }
    out += QStringView(text).mid(last);
    outcome.text = out;
    return outcome;
}
