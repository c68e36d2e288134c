#pragma once

#include "mp4/Mp4BoxTree.h"

#include <optional>

// The MPEG-4 audio object type of a movie's first audio track (2: AAC-LC,
// 5: HE-AAC, 29: HE-AACv2, 42: USAC/xHE-AAC), read from its sample
// description (`mp4a` → `esds` → decoder-specific info) without a media
// library. Nothing when the first audio track is not MPEG-4 audio or its
// description cannot be read.
namespace Mp4AudioConfig {

std::optional<int> objectType(const Mp4Box& moov);

} // namespace Mp4AudioConfig
