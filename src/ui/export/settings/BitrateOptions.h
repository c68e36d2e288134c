#pragma once

// The constant bit rates (kbps) the Custom tab offers for the current output
// format, codec, channels and sample rate: a fixed ladder per format, codec
// and channel layout, trimmed for 22.05 kHz output and cut off a step above
// what the book's sources carry. Pure functions; every list is ascending.

#include "model/ExportSettings.h"
#include "model/ZedudizokSourceInfo.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace BitrateOptions {

using Source = std::optional<ZedudizokSourceInfo>;

// The layout to plan for, never automatic: automatic is mono only for a
// summary whose highest channel count is exactly 1.
ChannelSetting resolvedChannelCount(ChannelSetting channels, const Source& source);

// The ladder of a format, codec and resolved layout (MP3 has one ladder).
QList<std::int64_t> baseLadder(AudioCodec codec, ChannelSetting resolvedChannels, OutputFormat format);

// The ladder trimmed for 22.05 kHz output; `channels` is the chosen setting,
// so automatic never counts as mono here.
QList<std::int64_t> restrictForCodec(const QList<std::int64_t>& ladder, AudioCodec codec, bool is22kHz,
                                     ChannelSetting channels, OutputFormat format);

// How many kbps of output one kbps of source is worth.
double sourceCapFactor(const Source& source, OutputFormat format);

// The ladder up to and including its first step at or above the source's
// cap (all of it when no step reaches the cap).
QList<std::int64_t> capToSource(const QList<std::int64_t>& ladder, ChannelSetting resolvedChannels,
                                const Source& source, OutputFormat format);

// The list the bit-rate picker offers for `settings`.
QList<std::int64_t> offeredBitrates(const ExportSettings& settings, const Source& source);

} // namespace BitrateOptions
