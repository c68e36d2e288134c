#pragma once

// How a stored file spells dates, byte data and URLs. The records of the book
// model write their keys themselves; the writer of the enclosing file (the
// library, the queue, the autosave) picks these forms and hands them down.

#include "platform/JsonCoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <optional>
#include <string_view>

struct CodingOptions {
    enum class DateForm {
        secondsSinceReferenceDate, // number of seconds since 2001-01-01T00:00:00Z (the default)
        secondsSince1970,          // number of seconds since the Unix epoch
        millisecondsSince1970,     // number of milliseconds since the Unix epoch
        iso8601,                   // text such as "2024-05-01T12:00:00Z"
    };
    enum class DataForm {
        base64,    // text in standard Base64 (the default)
        byteArray, // array of numbers 0...255
    };

    DateForm dates = DateForm::secondsSinceReferenceDate;
    DataForm data = DataForm::base64;

    Json encodeDate(const QDateTime& date) const;
    QDateTime decodeDate(const Json& j) const;
    Json encodeData(const QByteArray& bytes) const;
    QByteArray decodeData(const Json& j) const;
    // URLs are written as their full text ("file:///path/to/file.mp3").
    Json encodeURL(const QUrl& url) const;
    QUrl decodeURL(const Json& j) const;
};

namespace ModelCoding {

// Runs `read` on the value under `key` and names the key in any error it throws.
template <class F>
auto readKey(std::string_view key, F&& read) -> decltype(read())
{
    try {
        return read();
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

QDateTime requiredDate(const Json& object, std::string_view key, const CodingOptions& options);
std::optional<QDateTime> optionalDate(const Json& object, std::string_view key, const CodingOptions& options);
QByteArray requiredData(const Json& object, std::string_view key, const CodingOptions& options);
std::optional<QByteArray> optionalData(const Json& object, std::string_view key, const CodingOptions& options);
QUrl requiredURL(const Json& object, std::string_view key, const CodingOptions& options);
std::optional<QUrl> optionalURL(const Json& object, std::string_view key, const CodingOptions& options);

void putOptionalDate(Json& object, std::string_view key, const std::optional<QDateTime>& value,
                     const CodingOptions& options);
void putOptionalData(Json& object, std::string_view key, const std::optional<QByteArray>& value,
                     const CodingOptions& options);
void putURL(Json& object, std::string_view key, const QUrl& value, const CodingOptions& options);
void putOptionalURL(Json& object, std::string_view key, const std::optional<QUrl>& value,
                    const CodingOptions& options);

} // namespace ModelCoding
