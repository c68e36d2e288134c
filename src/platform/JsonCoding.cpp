/*
 * Holds the non-template half of the JSON helpers: raising decoding errors, converting UUIDs and
 * strings, keyed lookup, tagged unions, and turning bytes into a document and back. Failures while
 * reading surface as JsonDecodingError, which required() and optional() in the header catch to
 * append the key's name. The lookups under those two, require() and find(), give access into the
 * caller's document rather than a copy.
 */
#include "platform/JsonCoding.h"

namespace JsonCoding {

namespace {
const char* typeName(const Json& j)
{
    if (j.is_null())
        return "null";
    if (j.is_boolean())
        return "a boolean";
    if (j.is_number())
        return "a number";
    if (j.is_string())
        return "a string";
    if (j.is_array())
        return "an array";
    return "a dictionary";
}
}

void typeMismatch(const char* expected, const Json& found)
{
    throw JsonDecodingError(std::string("Expected to decode ") + expected + " but found " + typeName(found) + " instead.");
}

void keyNotFound(std::string_view key)
{
    throw JsonDecodingError("No value associated with key \"" + std::string(key) + "\".");
}

void dataCorrupted(const std::string& description)
{
    throw JsonDecodingError(description);
}

QString uuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QUuid parseUuid(const Json& j)
{
    if (!j.is_string())
        typeMismatch("String", j);
    const QString text = fromStd(j.get<std::string>());
    // Canonical 8-4-4-4-12 form only, either case.
    if (text.size() != 36)
        dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    const QUuid id = QUuid::fromString(text);
    // fromString gives a null QUuid both for unreadable text and for the all-zero UUID, so only
    // the text itself tells a failure from a genuine null value.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    return id;
}

std::string toStd(const QString& s)
{
    return s.toStdString();
}

QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

const Json& require(const Json& object, std::string_view key)
{
    if (!object.is_object())
        typeMismatch("Dictionary", object);
    auto it = object.find(std::string(key));
    if (it == object.end())
        keyNotFound(key);
    if (it->is_null())
        throw JsonDecodingError("Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    return *it;
}

const Json* find(const Json& object, std::string_view key)
{
    // A non-object still throws here, and since lenient() calls find() outside its try block, its
    // fallback does not cover that case.
    if (!object.is_object())
        typeMismatch("Dictionary", object);
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

Json tagged(std::string_view caseName, Json payload)
{
    Json j = Json::object();
    j[std::string(caseName)] = std::move(payload);
    return j;
}

std::pair<std::string, const Json*> untag(const Json& j)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    if (j.size() != 1)
        throw JsonDecodingError("Invalid number of keys found, expected one.");
    auto it = j.begin();
    if (!it.value().is_object())
        typeMismatch("Dictionary", it.value());
    // The payload pointer points into j, so j must outlive the returned pair.
    return {it.key(), &it.value()};
}

Json parse(const QByteArray& data)
{
    try {
        return Json::parse(data.constBegin(), data.constEnd());
    } catch (const nlohmann::json::parse_error& e) {
        throw JsonDecodingError(std::string("The data couldn't be read because it isn't in the correct format. ") + e.what());
    }
}

QByteArray serialize(const Json& j, bool pretty)
{
    // An indent of -1 writes everything on one line. The replace handler writes U+FFFD for invalid
    // UTF-8, where the default handler would throw.
    return QByteArray::fromStdString(j.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace));
}

} // namespace JsonCoding
