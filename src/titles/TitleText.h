#pragma once

#include <QString>
#include <QStringList>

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

// A localised format with one "%@" placeholder, filled.
QString fill(QString format, const QString& value);

} // namespace TitleText
