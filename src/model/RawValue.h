#pragma once

// Enumerations stored as text: each type registers one table of its cases and
// their raw texts (in case order); the helpers below give the raw text, make a
// value from text (exact, case-sensitive match), list all cases and code the
// value as a single JSON text.

#include "model/RecordCoding.h"

#include <QString>
#include <optional>
#include <vector>

template <class E>
const JsonCoding::EnumTable<E>& rawValueTable(); // specialised next to each enumeration

template <class E>
QString rawValue(E value)
{
    return QString::fromUtf8(rawValueTable<E>().name(value));
}

template <class E>
std::optional<E> fromRawValue(const QString& text)
{
    return rawValueTable<E>().parse(text.toStdString());
}

template <class E>
std::vector<E> allCases()
{
    std::vector<E> out;
    for (const auto& entry : rawValueTable<E>().cases)
        out.push_back(entry.first);
    return out;
}

template <class E>
Json encodeRawValue(E value)
{
    return rawValueTable<E>().encode(value);
}

// Fails with JsonDecodingError when `j` is not a text or not one of the raw texts.
template <class E>
E decodeRawValue(const Json& j)
{
    return rawValueTable<E>().decode(j);
}

template <class E>
E requiredRawValue(const Json& object, std::string_view key)
{
    return ModelCoding::readKey(key, [&] { return decodeRawValue<E>(JsonCoding::require(object, key)); });
}

template <class E>
std::optional<E> optionalRawValue(const Json& object, std::string_view key)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    return ModelCoding::readKey(key, [&] { return decodeRawValue<E>(*j); });
}
