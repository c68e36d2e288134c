#pragma once

// Dates inside stored records are coded the way the file that holds them
// says: the library's files use ISO-8601 text in UTC with whole seconds
// ("2025-01-31T09:15:00Z"); the queue file uses a number of seconds (with
// fraction) since 2001-01-01 00:00:00 UTC.

#include "platform/JsonCoding.h"

#include <QDateTime>
#include <optional>
#include <string_view>

enum class DateCoding {
    iso8601,
    referenceSeconds,
};

namespace RecordDates {

// 2001-01-01T00:00:00Z.
QDateTime referenceDate();

Json encode(const QDateTime& date, DateCoding coding);
// Fails with JsonDecodingError on a value of the wrong type or an unreadable date
// (ISO-8601 text with a fraction of a second is refused).
QDateTime decode(const Json& j, DateCoding coding);

QDateTime required(const Json& object, std::string_view key, DateCoding coding);
std::optional<QDateTime> optional(const Json& object, std::string_view key, DateCoding coding);

} // namespace RecordDates
