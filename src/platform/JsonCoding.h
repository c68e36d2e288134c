#pragma once

// Coding helpers for stored records (nlohmann::ordered_json keeps the field
// order in which a record writes its keys).
//
// Conventions:
//  - a record writes its fields in declaration order; an optional field only
//    when it has a value;
//  - a missing or null optional key reads as absent; a missing required key or
//    a value of the wrong type fails the whole record with JsonDecodingError;
//  - unknown keys are ignored;
//  - enumerations without payload are the case name as text; tagged unions are
//    an object with exactly one key (the case name) whose value holds the
//    payload ("_0" for an unlabelled one, {} for none);
//  - UUIDs are canonical upper-case 8-4-4-4-12 text.
//
// A record type T takes part by offering `Json toJson() const` and
// `static T fromJson(const Json&)`.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <concepts>
#include <limits>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Json = nlohmann::ordered_json;

class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};

namespace JsonCoding {

template <class T>
concept Record = requires(const T& t, const Json& j) {
    { t.toJson() } -> std::convertible_to<Json>;
    { T::fromJson(j) } -> std::same_as<T>;
};

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using Element = T; };
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using Element = T; };

[[noreturn]] void typeMismatch(const char* expected, const Json& found);
[[noreturn]] void keyNotFound(std::string_view key);
[[noreturn]] void dataCorrupted(const std::string& description);

QString uuidString(const QUuid& id);
QUuid parseUuid(const Json& j);
std::string toStd(const QString& s);
QString fromStd(const std::string& s);

// ------------------------------------------------------------ values
template <class T> Json encode(const T& value);
template <class T> T decode(const Json& j);

template <class T>
Json encode(const T& value)
{
    if constexpr (std::is_same_v<T, QString>) {
        return toStd(value);
    } else if constexpr (std::is_same_v<T, QUuid>) {
        return toStd(uuidString(value));
    } else if constexpr (std::is_same_v<T, QUrl>) {
        return toStd(value.toString(QUrl::FullyEncoded));
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        return std::string(value.toBase64().constData());
    } else if constexpr (IsVector<T>::value) {
        Json arr = Json::array();
        for (const auto& e : value)
            arr.push_back(encode(e));
        return arr;
    } else if constexpr (Record<T>) {
        return value.toJson();
    } else {
        return Json(value);
    }
}

template <class T>
T decode(const Json& j)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean())
            typeMismatch("Bool", j);
        return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (j.is_number_integer()) { // true for unsigned numbers too
            if (j.is_number_unsigned()) {
                if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    dataCorrupted("Parsed JSON number does not fit an integer.");
            } else {
                const std::int64_t v = j.get<std::int64_t>();
                if constexpr (std::is_unsigned_v<T>) {
                    if (v < 0)
                        dataCorrupted("Number does not fit an unsigned integer.");
                } else if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())
                           || v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                    dataCorrupted("Parsed JSON number does not fit an integer.");
                }
            }
            return j.get<T>();
        }
        if (j.is_number_float()) {
            const double d = j.get<double>();
            if (d == static_cast<double>(static_cast<T>(d)))
                return static_cast<T>(d);
            dataCorrupted("Parsed JSON number does not fit an integer.");
        }
        typeMismatch("Int", j);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number())
            typeMismatch("Double", j);
        return j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string())
            typeMismatch("String", j);
        return j.get<std::string>();
    } else if constexpr (std::is_same_v<T, QString>) {
        if (!j.is_string())
            typeMismatch("String", j);
        return fromStd(j.get<std::string>());
    } else if constexpr (std::is_same_v<T, QUuid>) {
        return parseUuid(j);
    } else if constexpr (std::is_same_v<T, QUrl>) {
        if (!j.is_string())
            typeMismatch("String", j);
        QUrl url(fromStd(j.get<std::string>()), QUrl::StrictMode);
        if (!url.isValid())
            dataCorrupted("Invalid URL string.");
        return url;
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        if (!j.is_string())
            typeMismatch("Data", j);
        auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(j.get<std::string>()),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            dataCorrupted("Encountered Data is not valid Base64.");
        return *result;
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array())
            typeMismatch("Array", j);
        T out;
        out.reserve(j.size());
        for (const auto& e : j)
            out.push_back(decode<typename IsVector<T>::Element>(e));
        return out;
    } else if constexpr (Record<T>) {
        if (!j.is_object())
            typeMismatch("Dictionary", j);
        return T::fromJson(j);
    } else {
        static_assert(sizeof(T) == 0, "no decoder for this type");
    }
}

// ------------------------------------------------------------ keyed access
const Json& require(const Json& object, std::string_view key);
const Json* find(const Json& object, std::string_view key); // nullptr when missing or null

template <class T>
T required(const Json& object, std::string_view key)
{
    try {
        return decode<T>(require(object, key));
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key)
{
    const Json* j = find(object, key);
    if (!j)
        return std::nullopt;
    try {
        return decode<T>(*j);
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

// The value, or `fallback` when the key is missing, null or of the wrong type
// (for lenient records).
template <class T>
T lenient(const Json& object, std::string_view key, T fallback)
{
    const Json* j = find(object, key);
    if (!j)
        return fallback;
    try {
        return decode<T>(*j);
    } catch (const std::exception&) {
        return fallback;
    }
}

template <class T>
void put(Json& object, std::string_view key, const T& value)
{
    object[std::string(key)] = encode(value);
}

template <class T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value)
{
    if (value)
        object[std::string(key)] = encode(*value);
}

// ------------------------------------------------------------ enumerations
// A table of case <-> name for an enumeration stored as text.
template <class E>
struct EnumTable {
    std::vector<std::pair<E, const char*>> cases;

    const char* name(E value) const
    {
        for (const auto& [v, n] : cases)
            if (v == value)
                return n;
        return "";
    }
    std::optional<E> parse(std::string_view text) const
    {
        for (const auto& [v, n] : cases)
            if (text == n)
                return v;
        return std::nullopt;
    }
    Json encode(E value) const { return name(value); }
    E decode(const Json& j) const
    {
        if (!j.is_string())
            typeMismatch("String", j);
        const auto s = j.get<std::string>();
        if (auto v = parse(s))
            return *v;
        dataCorrupted("Cannot initialize from invalid String value " + s);
    }
};

// ------------------------------------------------------------ tagged unions
Json tagged(std::string_view caseName, Json payload = Json::object());
// The case name and its payload object; throws "Invalid number of keys found, expected one.".
std::pair<std::string, const Json*> untag(const Json& j);

// ------------------------------------------------------------ documents
Json parse(const QByteArray& data); // throws JsonDecodingError on malformed text
QByteArray serialize(const Json& j, bool pretty = false);

} // namespace JsonCoding
