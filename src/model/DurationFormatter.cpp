/*
 * Cuts a length of time into hours, minutes and seconds by division and remainder and lays them
 * out as text. The functions that take seconds go through wholeSeconds first, so they agree on the
 * second shown, while formatWithFraction works on integer milliseconds. Nothing is kept between
 * calls; unit words come from Localization or from the caller.
 */
#include "model/DurationFormatter.h"

#include "platform/Localization.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace DurationFormatter {

namespace {
constexpr QChar narrowNoBreakSpace(0x202F);

struct Clock {
    int h, m, s;
};

// For 3725.9 the whole part is 3725, which gives 1 h, 2 m, 5 s.
Clock clock(double seconds)
{
    const std::int64_t t = wholeSeconds(seconds);
    return {static_cast<int>(t / 3600), static_cast<int>((t % 3600) / 60), static_cast<int>(t % 60)};
}
}

std::int64_t wholeSeconds(double seconds)
{
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(seconds))
        return 0;
    // The bound lies just under the 64-bit limit of about 9.223e18, because casting a double
    // beyond that limit is undefined. Infinities end in these two branches too.
    if (seconds >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(seconds));
}

QString format(double seconds)
{
    return format(seconds, false);
}

QString format(double seconds, bool alwaysShowHours)
{
    const Clock c = clock(seconds);
    // The truncated value decides, so 3599.9 stays "59:59" and 3600 becomes "1:00:00".
    if (!alwaysShowHours && wholeSeconds(seconds) < 3600)
        return QString::asprintf("%d:%02d", c.m, c.s);
    return QString::asprintf("%d:%02d:%02d", c.h, c.m, c.s);
}

QString formatPadded(double seconds)
{
    const Clock c = clock(seconds);
    return QString::asprintf("%02d:%02d:%02d", c.h, c.m, c.s);
}

QString formatWithFraction(std::int64_t ms)
{
    // 3725250 ms splits into 1, 2, 5 and 250, shown as "1:02:05.250".
    const int h = static_cast<int>(ms / 3600000);
    const int m = static_cast<int>((ms % 3600000) / 60000);
    const int s = static_cast<int>((ms % 60000) / 1000);
    const int f = static_cast<int>(ms % 1000);
    if (ms < 3600000)
        return f < 1 ? QString::asprintf("%d:%02d", m, s) : QString::asprintf("%d:%02d.%03d", m, s, f);
    return f < 1 ? QString::asprintf("%d:%02d:%02d", h, m, s) : QString::asprintf("%d:%02d:%02d.%03d", h, m, s, f);
}

QString hoursMinutes(double seconds, const QString& hourUnit, const QString& minuteUnit)
{
    const std::int64_t t = wholeSeconds(seconds);
    const std::int64_t minutes = (t % 3600) / 60;
    if (t < 3600)
        return QString::number(minutes) + narrowNoBreakSpace + minuteUnit;
    // Zero minutes are still written after the hours, so 3600 gives both numbers, 1 and 0.
    return QString::number(t / 3600) + narrowNoBreakSpace + hourUnit + u' ' + QString::number(minutes)
        + narrowNoBreakSpace + minuteUnit;
}

QString formatHoursMinutes(double seconds)
{
    return hoursMinutes(seconds, Localization::text("duration.unit.hour.short", "h", "Hour unit (short)"),
                        Localization::text("duration.unit.minute.short", "m", "Minute unit (short)"));
}

QString formatSpelledOut(double seconds)
{
    const std::int64_t t = wholeSeconds(seconds);
    const std::int64_t h = t / 3600, m = (t % 3600) / 60, s = t % 60;
    QStringList parts;
    auto add = [&parts](std::int64_t value, const QString& pattern) {
        // A zero unit adds no part: 3605 gives hours and seconds without minutes.
        if (value != 0)
            parts.append(QString(pattern).replace(QStringLiteral("%lld"), Localization::number(value)));
    };
    add(h, Localization::plural("duration.spelled.hour", h, "%lld hour", "%lld hours", "Spelled-out duration unit"));
    add(m,
        Localization::plural("duration.spelled.minute", m, "%lld minute", "%lld minutes", "Spelled-out duration unit"));
    add(s,
        Localization::plural("duration.spelled.second", s, "%lld second", "%lld seconds", "Spelled-out duration unit"));
    if (parts.isEmpty())
        return Localization::text("duration.zero.seconds", "0 seconds", "Zero seconds duration");
    return parts.join(QStringLiteral(", "));
}

} // namespace DurationFormatter
