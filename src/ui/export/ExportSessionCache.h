#pragma once

// The settings of the last export window closed in this run of the
// application, keyed by the size and chapter count of the book's sources, so
// that reopening the window for the same book brings them back. Kept in
// memory only, used on the main thread.

#include "model/ExportSettings.h"

#include <cstdint>
#include <optional>

struct ExportSessionCacheEntry {
    ExportSettings settings;
    ExportSettings::Preset preset = ExportSettings::Preset::highDetail;
    bool customised = false;
    std::uint64_t sourceTotalSize = 0;
    std::int64_t sourceChapterCount = 0;
};

namespace ExportSessionCache {

const std::optional<ExportSessionCacheEntry>& current();
void store(const ExportSessionCacheEntry& entry);
void clear();

} // namespace ExportSessionCache
