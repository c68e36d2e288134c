/*
 * Snaps a requested bit rate or sample rate to a value from the fixed tables. Two generic
 * searches, upward and nearest, do the work for bit rates, and the named functions pick the table
 * for them. Both searches need a ladder with at least one entry, and the upward one also needs it
 * in ascending order.
 */
#include "model/AACEncoderLimits.h"

#include <algorithm>

namespace AACEncoderLimits {

namespace {
std::int64_t distance(std::int64_t a, std::int64_t b)
{
    // Widened so that extreme inputs cannot overflow.
    const __int128 d = static_cast<__int128>(a) - static_cast<__int128>(b);
    const __int128 m = d < 0 ? -d : d;
    // The 128-bit magnitude is capped on the way back to 64 bits.
    return m > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(m);
}
}

std::int64_t atLeast(std::span<const std::int64_t> ladder, std::int64_t kbps)
{
    // On the stereo AAC-LC ladder 100 gives 112, and 400 runs past the end and gives 320.
    for (std::int64_t entry : ladder)
        if (entry >= kbps)
            return entry;
    return ladder.back();
}

std::int64_t nearest(std::span<const std::int64_t> ladder, std::int64_t kbps)
{
    std::int64_t best = ladder.front();
    // The strict comparison keeps the earlier entry on a tie: 72 is 8 away from both 64 and 80,
    // and stays at 64.
    for (std::int64_t entry : ladder.subspan(1))
        if (distance(entry, kbps) < distance(best, kbps))
            best = entry;
    return best;
}

std::int64_t bitrateAtLeast(std::int64_t kbps, bool mono)
{
    return mono ? atLeast(aacLCMonoBitrates, kbps) : atLeast(aacLCStereoBitrates, kbps);
}

std::int64_t nearestBitrate(std::int64_t kbps, bool mono)
{
    return mono ? nearest(aacLCMonoBitrates, kbps) : nearest(aacLCStereoBitrates, kbps);
}

std::int64_t heAACBitrateAtLeast(std::int64_t kbps, bool mono)
{
    return mono ? atLeast(heAACMonoBitrates, kbps) : atLeast(heAACStereoBitrates, kbps);
}

std::int64_t nearestHEAACSourceBitrate(std::int64_t kbps)
{
    return nearest(heAACSourceBitrates, kbps);
}

bool isUnsupportedSampleRate(std::int64_t hertz)
{
    return std::find(supportedSampleRates.begin(), supportedSampleRates.end(), hertz) == supportedSampleRates.end();
}

std::int64_t supportedSampleRate(std::int64_t hertz)
{
    if (!isUnsupportedSampleRate(hertz))
        return hertz;
    // For example, 22050 is returned above unchanged, while 88200 becomes 44100.
    return hertz == 96000 ? 48000 : 44100;
}

} // namespace AACEncoderLimits
