#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

// Text helpers shared by the chapter-file readers: line splitting, trimming,
// strict number reading and file-name pieces.
namespace SidecarText {

// Newline characters: U+000A..U+000D, U+0085, U+2028, U+2029.
bool isNewline(QChar c);
// Space separators (Unicode Zs) and tab.
bool isBlank(QChar c);

// Splits at every newline character; each ends a line by itself, so a CR LF
// pair leaves an empty line between. A text of n newlines gives n + 1 lines.
QList<QStringView> splitLines(QStringView text);
// Same, at most `limit` lines (the rest is not looked at).
QList<QStringView> splitLines(QStringView text, qsizetype limit);

// Trims blanks (spaces and tab) at both ends.
QStringView trimmed(QStringView text);
// Trims blanks and newline characters at both ends.
QStringView trimmedWithNewlines(QStringView text);

// An optional "+" or "-", then ASCII digits only; none on anything else or overflow.
std::optional<std::int64_t> parseInt64(QStringView text);
std::optional<int> parseInt(QStringView text);
// A C-locale strtod number covering the whole field; a leading blank or any
// leftover refuses it.
std::optional<double> parseDouble(QStringView text);

// The text after the last dot of the last path component ("" when none), as written.
QString pathExtension(const QUrl& url);
// The last path component.
QString lastPathComponent(const QUrl& url);
// The last path component without its final extension.
QString baseName(const QUrl& url);
// The path of the URL without its last component.
QString folderPath(const QUrl& url);

// Truncating conversion of a double to milliseconds, none when not finite or out of range.
std::optional<std::int64_t> truncatedInt64(double value);

}
