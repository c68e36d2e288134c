#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Text helpers shared by the chapter-title operations. A "character" here is
// a user-perceived character (an extended grapheme cluster); case mapping is
// the Unicode default, independent of the user's locale.
namespace TitleText {

// The characters of `text`, in order; joined they give `text` back.
QStringList characters(const QString& text);
qsizetype characterCount(const QString& text);
// The first `count` characters.
QString leftCharacters(const QString& text, qsizetype count);
// Whether UTF-16 index `position` lies between two characters (0 and size() do).
bool isCharacterBoundary(const QString& text, qsizetype position);
// Prefix and suffix tests that only succeed on whole characters.
bool startsWithCharacters(const QString& text, const QString& prefix);
bool endsWithCharacters(const QString& text, const QString& suffix);

// Removes spaces and tabs (the space separators and U+0009) at both ends.
QString trimSpaces(const QString& text);
// Removes white space and line breaks (the White_Space property) at both ends.
QString trimWhitespace(const QString& text);

// Full, locale-free case mapping (ß upper-cases to SS).
QString upper(const QString& text);
QString lower(const QString& text);
// The first character upper-cased, the rest lower-cased.
QString capitalized(const QString& text);

// The same by the rules of a language (an ISO 639 code: "tr" and "az" map
// i to İ and I to ı, "lt" keeps its dots, "el" drops the accents of
// capitals, "nl" capitalises ij as IJ); an empty code: the Unicode default.
// The capitalised form takes the first character's title-case form.
QString upper(const QString& text, const QString& language);
QString lower(const QString& text, const QString& language);
QString capitalized(const QString& text, const QString& language);

// The language whose case rules a book's titles follow: the book's own
// language (a code or a name, as stored); empty (the Unicode default) for a
// book without one or with one that is not known.
QString caseLanguage(const std::optional<QString>& bookLanguage);

// A localised format with one "%@" placeholder, filled.
QString fill(QString format, const QString& value);

} // namespace TitleText
