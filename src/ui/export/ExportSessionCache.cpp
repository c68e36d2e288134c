/*
 * Holds one optional entry in a function-local static, built on first use; storing replaces it,
 * and clearing leaves current() returning an empty optional.
 */
#include "ui/export/ExportSessionCache.h"

namespace ExportSessionCache {

namespace {
std::optional<ExportSessionCacheEntry>& slot()
{
    static std::optional<ExportSessionCacheEntry> entry;
    return entry;
}
} // namespace

const std::optional<ExportSessionCacheEntry>& current()
{
    return slot();
}

void store(const ExportSessionCacheEntry& entry)
{
    slot() = entry;
}

void clear()
{
    slot().reset();
}

} // namespace ExportSessionCache
