#pragma once

// Strict reading of catalogue answers: a body that is not JSON, a required
// key that is missing or null, or a value of the wrong type fails the whole
// answer with JsonDecodingError. Optional keys that are missing or null are
// absent.

#include "platform/JsonCoding.h"

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <string_view>
#include <vector>

namespace LookupJson {

Json parseBody(const QByteArray& body);
void requireObject(const Json& j);
// The array under `key` of a JSON object (required).
const Json& requireArray(const Json& object, std::string_view key);

// The records under an optional array key, each read with T::fromJson.
template <class T>
std::optional<std::vector<T>> optionalRecords(const Json& object, std::string_view key)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    if (!j->is_array())
        JsonCoding::typeMismatch("Array", *j);
    std::vector<T> out;
    for (const Json& element : *j) {
        if (!element.is_object())
            JsonCoding::typeMismatch("Dictionary", element);
        out.push_back(T::fromJson(element));
    }
    return out;
}

// The record under an optional object key.
template <class T>
std::optional<T> optionalRecord(const Json& object, std::string_view key)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    requireObject(*j);
    return T::fromJson(*j);
}

// A valid, non-empty address read strictly, else nothing.
std::optional<QUrl> urlFrom(const QString& text);

} // namespace LookupJson
