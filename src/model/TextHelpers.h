#pragma once

// Shared text, file-name and image helpers. None of them fails loudly: where
// they cannot do their work they give a fixed fallback or none.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// One safe path component from any text (a title or a rendered file-name
// pattern): percent escapes decoded, reserved characters replaced by "_",
// leading dots and dashes removed, at most 200 UTF-8 bytes; "Untitled" when
// nothing usable is left.
QString sanitizeFileName(const QString& text);

// `text` less whole user-perceived characters from its end until its UTF-8
// form has at most `maxBytes` bytes: never half a surrogate pair or a letter
// without its combining marks.
QString truncatedToUtf8Bytes(QString text, qsizetype maxBytes);

// The sort title of a title tag: line breaks and tabs made spaces, one
// leading English article ("The ", "A ", "An ") dropped.
QString makeSortTitle(const QString& title);

// The sort form of a person's name, last word first ("Tolkien, J. R. R.");
// a name that already holds a comma is kept; none for none or empty.
std::optional<QString> makeSortAuthor(const std::optional<QString>& name);

// Cleans a tag value that is handed to ffmpeg as one "-metadata" argument.
// ffmpeg stores such an argument exactly as given, so nothing is escaped:
// NUL characters are removed and, unless `keepLineBreaks` is set, every line
// break (CR LF, LF or CR) becomes one space.
QString escapeFFmpegMetadata(const QString& value, bool keepLineBreaks = false);

// The text trimmed of white space and line breaks; none when nothing is left.
std::optional<QString> trimmedOrNil(const QString& text);

// The text trimmed of the Unicode space separators and the tab at both ends;
// line breaks stay.
QString trimHorizontalWhitespace(const QString& text);

// The first image in the bytes; none for none, empty or undecodable data.
std::optional<QImage> decodeImage(const std::optional<QByteArray>& data);

// The usual file extension of the image type the bytes hold ("jpeg", "png");
// only the bytes count. None when they are no known image.
std::optional<QString> imageFileExtension(const QByteArray& data);
