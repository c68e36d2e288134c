#pragma once

#include "platform/JsonCoding.h"

#include <QByteArray>
#include <QDateTime>

#include <stdexcept>

// A library record that cannot be written (a value JSON cannot hold).
class LibraryEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The coded form of the library's own files ("index.json", "book.json"):
// compact UTF-8 JSON with the keys of every object in ascending code-point
// order, every "/" inside text written as "\/", dates as whole-second UTC text
// ("2025-01-31T09:15:00Z").
namespace LibraryJson {

// Throws LibraryEncodingError for a non-finite number.
QByteArray serialize(const Json& value);
// Throws JsonDecodingError.
Json parse(const QByteArray& bytes);

Json encodeDate(const QDateTime& date);
// Accepts exactly "yyyy-MM-ddTHH:mm:ssZ"; throws JsonDecodingError otherwise.
QDateTime decodeDate(const Json& value);
std::optional<QDateTime> parseDateText(const QString& text);

// The current time in UTC, truncated to whole seconds (what a stored date reads back as).
QDateTime now();

} // namespace LibraryJson
