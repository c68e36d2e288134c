#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Pure text operations that turn raw tag and catalogue texts into clean
// values: HTML to text, numeric character references, credits in titles,
// person names, volume numbers, file-name words and four-digit years.
namespace MetaParsing {

// "&#(?:x([0-9a-fA-F]+)|([0-9]+));", compiled once.
const QRegularExpression& numericEntityPattern();
// "\b\d{4}\b", compiled once; its first match in a text is that text's year.
const QRegularExpression& yearPattern();
// Lower-case names of publishers, platforms and formats that are never a person's name
// (also the album values that carry no title).
const QSet<QString>& nonPersonNameWords();
// The two volume expressions, as texts (compiled on each use).
const QStringList& volumePatterns();

// Numeric character references replaced by their characters. Control characters
// (other than tab, line feed and carriage return) produced by a reference are dropped.
QString decodingHTMLEntities(const QString& text);

// HTML to plain text with paragraph breaks, trimmed: list items and table
// cells each on a line of their own, every named and numeric character
// reference decoded.
QString strippingHTML(const QString& text);

// The title without credits of the given names; nothing when nothing is left.
std::optional<QString> removingNameCredits(const QString& title, const std::optional<QString>& firstName,
                                           const std::optional<QString>& secondName);

// Whether a text looks like a person's name ("Jane Doe").
bool looksLikePersonName(const QString& text);

struct VolumeNumber {
    std::optional<QString> keyword;
    qint64 number = 0;
    bool operator==(const VolumeNumber&) const = default;
};
// A volume number with its keyword ("Book 3"), or a number before "of" ("3 of 12").
std::optional<VolumeNumber> parseVolumeNumber(const QString& text);

// The significant words of a file name without its extension.
QStringList fileNameWords(const QString& fileName);

// The first four-digit year in `text`, or nothing.
std::optional<QString> firstYear(const QString& text);

// A series mention in a text: the volume number. The keyword ("Book", "Part")
// names no series, so no name is given.
struct SeriesMention {
    std::optional<QString> name;
    std::optional<qint64> number;
};
std::optional<SeriesMention> seriesMention(const QString& text);

} // namespace MetaParsing
