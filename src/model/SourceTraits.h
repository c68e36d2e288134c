#pragma once

// What automatic export choices and the re-encode decision need to know of
// the book's sources (made by ZedudizokSourceInfo::sourceTraits).

#include "model/ExportSettings.h"

#include <cstdint>
#include <optional>

struct SourceTraits {
    double duration = 0;
    std::optional<AudioCodec> codec; // heAAC, else aacLC for plain AAC, else none
    std::int64_t channels = 2;       // the highest channel count; 2 when unknown
    std::int64_t sampleRate = 44100; // the highest sample rate; 44100 when unknown
    std::optional<std::int64_t> bitrateKbps;
    bool isXHEAAC = false;
};
