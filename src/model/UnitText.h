#pragma once
// Quantities with their units, as the interface language writes them: the
// number with the language's decimal separator, the unit from the text
// tables ("44.1 kHz", "44,1 кГц"; "96 kbps", "96 кбит/с"; "1.2 GB", "1,2 ГБ").

#include <QString>

#include <cstdint>

namespace UnitText {

enum class Unit { bytes, kilobytes, megabytes, gigabytes, kbps, kilohertz };

// The unit's short name in the active language ("kbps", "кбит/с").
QString name(Unit unit);

// `value` with `decimals` digits after the separator, a space and the unit.
QString of(double value, int decimals, Unit unit);

// A size in units of 1000: bytes below 1000, whole KB below 1,000,000, whole
// MB below 1,000,000,000, else GB with one decimal ("999 B", "1000 KB", "1.0 GB").
QString fileSize(std::int64_t bytes);

} // namespace UnitText
