/*
 * Converts dates, bytes and URLs between Qt types and JSON in the form the options select. The
 * member functions code a bare value; the ModelCoding helpers add the key handling and call them.
 * The numeric date forms all pass through milliseconds since 1970. Nothing written here names the
 * chosen form, so a document has to be read with the options it was written with.
 */
#include "model/CodingOptions.h"

#include <QTimeZone>

#include <cmath>

namespace {
constexpr double kReferenceDateUnixSeconds = 978307200.0; // 2001-01-01T00:00:00Z

QDateTime fromUnixMilliseconds(double ms)
{
    // The isfinite test is needed because NaN would pass the comparison, and llround has no
    // defined result for a value that doesn't fit. The limit lies below 2^53, so whole
    // milliseconds up to it are exact in a double.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        JsonCoding::dataCorrupted("Date value is out of range.");
    // Rounds rather than truncates, since scaling seconds by 1000 can land just under the intended
    // millisecond.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), QTimeZone::utc());
}
}

Json CodingOptions::encodeDate(const QDateTime& date) const
{
    const qint64 ms = date.toMSecsSinceEpoch();
    switch (dates) {
    case DateForm::secondsSinceReferenceDate:
        // Half a second past the reference date, ms is 978307200500, which gives 978307200.5 -
        // 978307200 = 0.5. Earlier dates come out negative.
        return static_cast<double>(ms) / 1000.0 - kReferenceDateUnixSeconds;
    case DateForm::secondsSince1970:
        return static_cast<double>(ms) / 1000.0;
    case DateForm::millisecondsSince1970:
        return static_cast<double>(ms);
    case DateForm::iso8601:
        // Moved to UTC first, so the text ends in "Z" whatever zone the date was held in.
        return JsonCoding::toStd(date.toUTC().toString(Qt::ISODateWithMs));
    }
    return nullptr;
}

QDateTime CodingOptions::decodeDate(const Json& j) const
{
    switch (dates) {
    case DateForm::secondsSinceReferenceDate:
        return fromUnixMilliseconds((JsonCoding::decode<double>(j) + kReferenceDateUnixSeconds) * 1000.0);
    case DateForm::secondsSince1970:
        return fromUnixMilliseconds(JsonCoding::decode<double>(j) * 1000.0);
    case DateForm::millisecondsSince1970:
        return fromUnixMilliseconds(JsonCoding::decode<double>(j));
    case DateForm::iso8601: {
        const QString text = JsonCoding::decode<QString>(j);
        QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!date.isValid())
            JsonCoding::dataCorrupted("Expected date string to be ISO8601-formatted.");
        // Keeps the instant and changes the zone: 02:00 at +02:00 becomes 00:00 UTC. Qt takes a
        // text without an offset as local time.
        return date.toUTC();
    }
    }
    JsonCoding::dataCorrupted("Unknown date form.");
}

Json CodingOptions::encodeData(const QByteArray& bytes) const
{
    if (data == DataForm::byteArray) {
        Json arr = Json::array();
        // The cast matters where char is signed: byte 0xFF must be written as 255, not as -1,
        // which decodeData rejects.
        for (char c : bytes)
            arr.push_back(static_cast<unsigned char>(c));
        return arr;
    }
    return std::string(bytes.toBase64().constData());
}

QByteArray CodingOptions::decodeData(const Json& j) const
{
    if (data == DataForm::byteArray) {
        if (!j.is_array())
            JsonCoding::typeMismatch("Array", j);
        QByteArray out;
        out.reserve(static_cast<qsizetype>(j.size()));
        for (const Json& e : j) {
            const auto v = JsonCoding::decode<std::int64_t>(e);
            // Checked before the narrowing cast, which would otherwise turn 256 into 0 unnoticed.
            if (v < 0 || v > 255)
                JsonCoding::dataCorrupted("Parsed JSON number does not fit a byte.");
            out.append(static_cast<char>(v));
        }
        return out;
    }
    return JsonCoding::decode<QByteArray>(j);
}

Json CodingOptions::encodeURL(const QUrl& url) const
{
    return JsonCoding::encode(url);
}

QUrl CodingOptions::decodeURL(const Json& j) const
{
    return JsonCoding::decode<QUrl>(j);
}

namespace ModelCoding {

QDateTime requiredDate(const Json& object, std::string_view key, const CodingOptions& options)
{
    // The lookup sits inside the lambda, so a missing key and a bad value both come up within
    // readKey for this key.
    return readKey(key, [&] { return options.decodeDate(JsonCoding::require(object, key)); });
}

std::optional<QDateTime> optionalDate(const Json& object, std::string_view key, const CodingOptions& options)
{
    const Json* j = JsonCoding::find(object, key);
    // Only absence gives nullopt; a value that is found still has to pass decodeDate.
    if (!j)
        return std::nullopt;
    return readKey(key, [&] { return options.decodeDate(*j); });
}

QByteArray requiredData(const Json& object, std::string_view key, const CodingOptions& options)
{
    return readKey(key, [&] { return options.decodeData(JsonCoding::require(object, key)); });
}

std::optional<QByteArray> optionalData(const Json& object, std::string_view key, const CodingOptions& options)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    return readKey(key, [&] { return options.decodeData(*j); });
}

QUrl requiredURL(const Json& object, std::string_view key, const CodingOptions& options)
{
    return readKey(key, [&] { return options.decodeURL(JsonCoding::require(object, key)); });
}

std::optional<QUrl> optionalURL(const Json& object, std::string_view key, const CodingOptions& options)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    return readKey(key, [&] { return options.decodeURL(*j); });
}

void putOptionalDate(Json& object, std::string_view key, const std::optional<QDateTime>& value,
                     const CodingOptions& options)
{
    if (value)
        object[std::string(key)] = options.encodeDate(*value);
}

void putOptionalData(Json& object, std::string_view key, const std::optional<QByteArray>& value,
                     const CodingOptions& options)
{
    // Present but empty bytes are still written, as an empty string or array, which keeps them
    // distinct from absent ones.
    if (value)
        object[std::string(key)] = options.encodeData(*value);
}

void putURL(Json& object, std::string_view key, const QUrl& value, const CodingOptions& options)
{
    object[std::string(key)] = options.encodeURL(value);
}

void putOptionalURL(Json& object, std::string_view key, const std::optional<QUrl>& value,
                    const CodingOptions& options)
{
    if (value)
        putURL(object, key, *value, options);
}

} // namespace ModelCoding
