#pragma once

// Strict reading of catalogue answers: a body that is not JSON, a required
// key that is missing or null, or a value of the wrong type fails the whole
// answer with JsonDecodingError. Optional keys that are missing or null are
// absent.

#include "platform/JsonCoding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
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

// ------------------------------------------------------------ numbers
// A whole number as catalogues send it: a JSON number, or a text that holds
// one ("100"), as some of them document and send numbers. Anything else, or
// a number out of the type's range, fails the record.
template <class T>
T number(const Json& j)
{
    if (j.is_string()) {
        const QString text = JsonCoding::decode<QString>(j).trimmed();
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok, 10);
        if (!ok)
            JsonCoding::typeMismatch("Int", j);
        return JsonCoding::decode<T>(Json(std::int64_t(value)));
    }
    return JsonCoding::decode<T>(j);
}

// Runs `read`; a decoding error it throws names `key`.
template <class F>
auto underKey(std::string_view key, F read) -> decltype(read())
{
    try {
        return read();
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

template <class T>
T requiredNumber(const Json& object, std::string_view key)
{
    return underKey(key, [&] { return number<T>(JsonCoding::require(object, key)); });
}

template <class T>
std::optional<T> optionalNumber(const Json& object, std::string_view key)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    return underKey(key, [&] { return std::optional<T>(number<T>(*j)); });
}

// An optional array of whole numbers, each read as number() reads it.
std::optional<std::vector<int>> optionalNumbers(const Json& object, std::string_view key);

// ------------------------------------------------------------ artwork
// `address` with "http://" made "https://" when its host is one of
// `hostDomains` or lies under one of them ("mzstatic.com" covers
// "a1.mzstatic.com"), as catalogues still name their own image hosts in
// plain http; every other address as given.
QString upgradedToHttps(const QString& address, const QStringList& hostDomains);

// ------------------------------------------------------------ languages
// The name of a catalogue's language in the interface language: a code of
// two or three letters, with or without a region ("ja", "eng", "pt-BR"),
// a catalogue's own code ("cn" for Cantonese) or a name as some catalogues
// write it ("english", "norwegian_bokmål"). A code that names no language
// stays as given; a name no table knows comes back with spaces for its
// underscores ("mandarin chinese").
QString languageName(const QString& value);

} // namespace LookupJson
