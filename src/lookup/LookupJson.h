#pragma once

// Reading catalogue answers: a body that is not JSON, or a required key that
// is missing, null or of the wrong type, fails the whole answer (or record)
// with JsonDecodingError. Every optional key is read on its own: one that is
// missing or null is absent, and one whose value cannot be read (a wrong
// type, a number out of range) is dropped alone, noted in the log by its
// key, while the record keeps its other fields.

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

// Notes in the log that the optional key `key` of a catalogue record was
// dropped because its value could not be read.
void noteDroppedField(std::string_view key, const JsonDecodingError& error);

// Runs `read` for the optional key `key`; a value it cannot read drops the
// key alone (noted in the log) and gives nothing.
template <class F>
auto droppingUnreadable(std::string_view key, F read) -> decltype(read())
{
    try {
        return read();
    } catch (const JsonDecodingError& e) {
        noteDroppedField(key, e);
        return std::nullopt;
    }
}

// The value under an optional key, as JsonCoding::optional reads it; a value
// of the wrong type is dropped.
template <class T>
std::optional<T> field(const Json& object, std::string_view key)
{
    return droppingUnreadable(key, [&] { return JsonCoding::optional<T>(object, key); });
}

// The elements under an optional array key, each read with `read`; an array
// that cannot be read as a whole (not an array, an element `read` fails on)
// is dropped.
template <class T, class Read>
std::optional<std::vector<T>> optionalArray(const Json& object, std::string_view key, Read read)
{
    return droppingUnreadable(key, [&]() -> std::optional<std::vector<T>> {
        const Json* j = JsonCoding::find(object, key);
        if (!j)
            return std::nullopt;
        if (!j->is_array())
            JsonCoding::typeMismatch("Array", *j);
        std::vector<T> out;
        out.reserve(j->size());
        for (const Json& element : *j)
            out.push_back(read(element));
        return out;
    });
}

// The records under an optional array key, each read with T::fromJson; an
// array with an element that is no record or lacks a required key is dropped.
template <class T>
std::optional<std::vector<T>> optionalRecords(const Json& object, std::string_view key)
{
    return optionalArray<T>(object, key, [](const Json& element) {
        requireObject(element);
        return T::fromJson(element);
    });
}

// The record under an optional object key; one that cannot be read is dropped.
template <class T>
std::optional<T> optionalRecord(const Json& object, std::string_view key)
{
    return droppingUnreadable(key, [&]() -> std::optional<T> {
        const Json* j = JsonCoding::find(object, key);
        if (!j)
            return std::nullopt;
        requireObject(*j);
        return T::fromJson(*j);
    });
}

// A valid, non-empty address read strictly, else nothing.
std::optional<QUrl> urlFrom(const QString& text);

// ------------------------------------------------------------ numbers
// A whole number as catalogues send it: a JSON number, or a text that holds
// one ("100"), as some of them document and send numbers. Anything else, or
// a number out of the type's range, throws JsonDecodingError.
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

// A number under an optional key; one that cannot be read is dropped.
template <class T>
std::optional<T> optionalNumber(const Json& object, std::string_view key)
{
    return droppingUnreadable(key, [&]() -> std::optional<T> {
        const Json* j = JsonCoding::find(object, key);
        if (!j)
            return std::nullopt;
        return number<T>(*j);
    });
}

// An optional array of whole numbers, each read as number() reads it; an
// array with an element that is none is dropped.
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
