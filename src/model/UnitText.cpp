/*
 * Joins a localized number and a localized unit name; fileSize only picks the unit and the divisor
 * and leaves the text to the function of.
 */
#include "model/UnitText.h"

#include "platform/Localization.h"

namespace UnitText {

QString name(Unit unit)
{
    switch (unit) {
    case Unit::bytes: return Localization::text("info.filesize.b", "B", "Bytes unit");
    case Unit::kilobytes: return Localization::text("info.filesize.kb", "KB", "Kilobytes unit");
    case Unit::megabytes: return Localization::text("info.filesize.mb", "MB", "Megabytes unit");
    case Unit::gigabytes: return Localization::text("info.filesize.gb", "GB", "Gigabytes unit");
    case Unit::kbps: return Localization::text("info.bitrate.kbps", "kbps", "Kilobits per second unit");
    case Unit::kilohertz: return Localization::text("info.samplerate.khz", "kHz", "Kilohertz unit");
    }
    return {};
}

QString of(double value, int decimals, Unit unit)
{
    return Localization::decimal(value, decimals) + QLatin1Char(' ') + name(unit);
}

// The raw byte count picks the unit before any rounding, so 999,999 bytes stay in the KB branch as
// 999.999 and show as 1000 KB. A negative count takes the first branch.
QString fileSize(std::int64_t bytes)
{
    const double b = double(bytes);
    if (bytes < 1'000)
        return of(b, 0, Unit::bytes);
    if (bytes < 1'000'000)
        return of(b / 1e3, 0, Unit::kilobytes);
    if (bytes < 1'000'000'000)
        return of(b / 1e6, 0, Unit::megabytes);
    return of(b / 1e9, 1, Unit::gigabytes);
}

} // namespace UnitText
