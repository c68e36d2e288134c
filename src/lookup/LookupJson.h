#pragma once

// Reading catalogue answers: a body that is not JSON, or a record's identity
// (its id) missing or of the wrong type, fails the whole answer (or record)
// with JsonDecodingError. Every other key is read on its own: an optional one
// that is missing or null is absent, and one whose value cannot be read (a
// wrong type, a number out of range) is dropped alone, noted in the log by
// its key, while the record keeps its other fields. In a list of records, a
// record that cannot be read is dropped alone in the same way.

#include "import/tags/MetadataSanitizer.h"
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

// The value under a key the record needs: a missing or null key fails the
// record; a value of another type is dropped alone (noted in the log) and
// gives `fallback`, so the record keeps its other fields.
template <class T>
T requiredField(const Json& object, std::string_view key, T fallback = {})
{
    if (!JsonCoding::find(object, key))
        JsonCoding::keyNotFound(key);
    return field<T>(object, key).value_or(std::move(fallback));
}

// The elements of the array `array`, each read with `read`; an element `read`
// fails on is dropped alone, noted in the log as `key`[its position].
template <class T, class Read>
std::vector<T> elementsDroppingUnreadable(const Json& array, std::string_view key, Read read)
{
    std::vector<T> out;
    out.reserve(array.size());
    std::size_t index = 0;
    for (const Json& element : array) {
        try {
            out.push_back(read(element));
        } catch (const JsonDecodingError& e) {
            noteDroppedField(std::string(key) + '[' + std::to_string(index) + ']', e);
        }
        ++index;
    }
    return out;
}

// The elements under an optional array key, each read with `read`: a value
// that is no array is dropped, and so is, alone, an element `read` fails on.
template <class T, class Read>
std::optional<std::vector<T>> optionalArray(const Json& object, std::string_view key, Read read)
{
    return droppingUnreadable(key, [&]() -> std::optional<std::vector<T>> {
        const Json* j = JsonCoding::find(object, key);
        if (!j)
            return std::nullopt;
        if (!j->is_array())
            JsonCoding::typeMismatch("Array", *j);
        return elementsDroppingUnreadable<T>(*j, key, read);
    });
}

// The records under an optional array key, each read with T::fromJson; an
// element that is no record or lacks a required key is dropped alone.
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

// The head of a text an answer gave that holds all a field of `kind` keeps
// once cleaned (at most maximumLength(kind) characters, each rarely more
// than a few code units); the rest of a longer text is never worked through.
QString textHead(const QString& text, MetadataSanitizer::FieldKind kind);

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
// element that is none is dropped alone.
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
