#pragma once

// Short texts for lengths of time: clock style, clock style with
// milliseconds, hours and minutes with short units, and spelled out. Seconds
// are truncated toward zero, never rounded up.

#include <QString>

#include <cstdint>

namespace DurationFormatter {

// "4:05" below an hour, "1:02:03" from an hour on.
QString format(double seconds);
// As format, or always with hours ("0:04:05") when `alwaysShowHours` is set.
QString format(double seconds, bool alwaysShowHours);
// "00:04:05": every field at least two digits.
QString formatPadded(double seconds);
// Clock style with ".250" milliseconds when the time is not a whole second.
QString formatWithFraction(std::int64_t milliseconds);
// "1 h 1 m" / "59 m" with localised short units and U+202F before each unit.
QString formatHoursMinutes(double seconds);
// "1 hour, 2 minutes, 3 seconds": hours, minutes and seconds spelled out, zero units left out.
QString formatSpelledOut(double seconds);

// Hours-and-minutes text with the given unit texts: "<m> <minuteUnit>" below
// an hour, "<h> <hourUnit> <m> <minuteUnit>" from an hour on, U+202F between
// each number and its unit.
QString hoursMinutes(double seconds, const QString& hourUnit, const QString& minuteUnit);

// The seconds truncated toward zero to a whole number (0 for not-a-number,
// clamped at the 64-bit range).
std::int64_t wholeSeconds(double seconds);

} // namespace DurationFormatter
