/*
 * Converts dates between QDateTime and the two JSON forms, with UTC as the common ground. encode()
 * and decode() pick the form from the DateCoding argument; required() and optional() look a key up
 * in an object and hand its value to decode().
 */
#include "model/RecordDates.h"
#include "model/RecordCoding.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace RecordDates {

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

Json encode(const QDateTime& date, DateCoding coding)
{
    // Converted first because the Z below is literal text: 10:15 at offset +01:00 has to be
    // written as 09:15:00Z.
    const QDateTime utc = date.toUTC();
    if (coding == DateCoding::iso8601)
        return JsonCoding::toStd(utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z'));
    const qint64 ms = referenceDate().msecsTo(utc);
    return static_cast<double>(ms) / 1000.0;
}

QDateTime decode(const Json& j, DateCoding coding)
{
    if (coding == DateCoding::referenceSeconds) {
        if (!j.is_number())
            JsonCoding::typeMismatch("Double", j);
        const double seconds = j.get<double>();
        // The bound keeps the product with 1000 at or below 1e15, well inside qint64, before it is
        // rounded and converted.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12)
            JsonCoding::dataCorrupted("Date value out of range.");
        return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
    }
    if (!j.is_string())
        JsonCoding::typeMismatch("String", j);
    const QString text = JsonCoding::fromStd(j.get<std::string>());
    // Internet date-time with whole seconds and a zone: "Z" or an offset.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:?\\d{2})$"));
    // The pattern checks the shape only, so 2025-02-30T00:00:00Z matches and is then refused by
    // isValid().
    const QDateTime date = form.match(text).hasMatch() ? QDateTime::fromString(text, Qt::ISODate) : QDateTime();
    if (!date.isValid())
        JsonCoding::dataCorrupted("Expected date string to be ISO8601-formatted.");
    return date.toUTC();
}

QDateTime required(const Json& object, std::string_view key, DateCoding coding)
{
    return RecordCoding::atKey(key, [&] { return decode(JsonCoding::require(object, key), coding); });
}

std::optional<QDateTime> optional(const Json& object, std::string_view key, DateCoding coding)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    // A value that is present but unreadable still fails; it is not treated as absent.
    return RecordCoding::atKey(key, [&] { return decode(*j, coding); });
}

} // namespace RecordDates
