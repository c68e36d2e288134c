#pragma once

// The bit rates and sample rates the AAC encoder accepts, and the snapping
// rules every place that picks an AAC bit rate or sample rate goes through.
// Bit rates are in kbps, sample rates in hertz.

#include <array>
#include <cstdint>
#include <span>

namespace AACEncoderLimits {

inline constexpr std::array<std::int64_t, 9> aacLCStereoBitrates{64, 80, 96, 112, 128, 160, 192, 256, 320};
inline constexpr std::array<std::int64_t, 8> aacLCMonoBitrates{32, 40, 48, 56, 64, 80, 96, 128};
inline constexpr std::array<std::int64_t, 5> heAACStereoBitrates{32, 40, 48, 56, 64};
inline constexpr std::array<std::int64_t, 5> heAACMonoBitrates{16, 20, 24, 32, 40};
inline constexpr std::array<std::int64_t, 8> heAACSourceBitrates{16, 20, 24, 32, 40, 48, 56, 64};
inline constexpr std::array<std::int64_t, 9> supportedSampleRates{8000,  11025, 12000, 16000, 22050,
                                                                   24000, 32000, 44100, 48000};

// The lowest AAC-LC rate: the first entry of the mono or stereo ladder.
constexpr std::int64_t minimumBitrate(bool mono)
{
    return mono ? aacLCMonoBitrates.front() : aacLCStereoBitrates.front();
}

// The first entry of the ladder not below `kbps`; the last entry when all are below.
std::int64_t atLeast(std::span<const std::int64_t> ladder, std::int64_t kbps);
// The entry nearest to `kbps`; a tie keeps the lower entry.
std::int64_t nearest(std::span<const std::int64_t> ladder, std::int64_t kbps);

// AAC-LC ladder (stereo or mono) entry at least `kbps`.
std::int64_t bitrateAtLeast(std::int64_t kbps, bool mono);
// AAC-LC ladder entry nearest to `kbps`.
std::int64_t nearestBitrate(std::int64_t kbps, bool mono);
// HE-AAC ladder entry at least `kbps`.
std::int64_t heAACBitrateAtLeast(std::int64_t kbps, bool mono);
// HE-AAC source ladder (16 ... 64) entry nearest to `kbps`.
std::int64_t nearestHEAACSourceBitrate(std::int64_t kbps);
// The rate itself when supported; 48000 for 96000; 44100 otherwise.
std::int64_t supportedSampleRate(std::int64_t hertz);
bool isUnsupportedSampleRate(std::int64_t hertz);

} // namespace AACEncoderLimits
