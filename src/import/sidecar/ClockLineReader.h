#pragma once

#include "platform/IcuRegex.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// Reading "time, then title" lines, shared by the mp4chaps and timestamp-text
// parsers: strip leading decorations, read a clock form, drop a separator in
// front of the title.
namespace ClockLineReader {

using Reading = std::pair<std::int64_t, std::optional<QString>>;

// One clock form: a pattern whose groups are hours (when hasHours),
// minutes, seconds, the fraction (when hasFraction; absent counts as 0 ms)
// and the title.
struct Form {
    IcuRegex pattern;
    bool hasHours;
    bool hasFraction;
};

// Decorations "[", "(", "-•*" bullets and "12." list numbers, in this order.
const QList<IcuRegex>& decorationPatterns();
// "^[-–—|:•*>»\]\)]\s*".
const IcuRegex& titleSeparatorPattern();

// Applies each decoration once, in order; `stripped` tells whether any matched.
QString stripDecorations(const QString& line, bool* stripped);
// Drops one leading separator and trims again.
QString dropTitleSeparator(const QString& title);

// Reads a line with one form: none when the pattern does not match entirely
// or a number does not read (ASCII digits only) or the time is out of range.
// `matched` tells whether the pattern matched.
std::optional<Reading> readForm(const Form& form, const QString& line, bool* matched = nullptr);

// How many of the first `lineLimit` lines of `text` (trimmed, blank lines
// skipped) match one of `patterns` somewhere: the detection score's evidence.
int countLinesMatchingAny(const QString& text, qsizetype lineLimit, const QList<IcuRegex>& patterns);

// Every clock form needs a colon: a line without one holds no time.
inline bool mayHoldTime(const QString& line) { return line.contains(QLatin1Char(':')); }

// A fraction of one to three digits as milliseconds ("5" is 500).
std::optional<std::int64_t> fractionMs(const QString& digits);

}
