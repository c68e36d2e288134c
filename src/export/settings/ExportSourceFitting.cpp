/*
 * Computes how far bit rate, sample rate, cover size and splitting can go for a given book. The
 * functions keep no state: settings are either edited through a reference or taken by value and
 * returned changed, and a missing summary means no change, zero or no split. Bit rates follow one
 * path, in which the source rate is taken in kbps, halved where stereo becomes mono, compared with
 * the requested rate and raised to a step of the encoder's ladder. Split limits depend on the
 * estimated size, so the bit rate has to be settled before they are restored.
 */
#include "export/settings/ExportSourceFitting.h"

#include "export/settings/ExportSettingsServices.h"
#include "model/AACEncoderLimits.h"
#include "model/UnitText.h"

#include <QMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace ExportSourceFitting {

namespace {

constexpr std::array<std::int64_t, 16> mp3BitrateLadder{16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

bool anyCodecContainsAAC(const ZedudizokSourceInfo& info)
{
    // A substring test in lower case, so "aac-lc" and "HE-AAC" both count.
    return std::any_of(info.codecs.begin(), info.codecs.end(),
                       [](const QString& codec) { return codec.toLower().contains(QStringLiteral("aac")); });
}

std::int64_t sourceKbpsForOutput(std::int64_t bitsPerSecond, bool mono, bool stereoSource)
{
    // Rounded to the nearest kbps before halving, and the halving drops the remainder: 127999
    // bit/s becomes 128, then 64 for a mono build of a stereo source, while 125 becomes 62.
    std::int64_t kbps = std::llround(double(bitsPerSecond) / 1000.0);
    if (mono && stereoSource)
        kbps /= 2;
    return kbps;
}

// The choice kept when allowed, else the last allowed one not above it,
// else the last allowed one; `fallback` when nothing is allowed.
std::int64_t fittedChoice(const QList<std::int64_t>& choices, double below, std::int64_t stored, std::int64_t fallback)
{
    // The bound is exclusive: a choice equal to the book's own length or size would yield a single
    // part. For a 7.5-hour book the hour choices 1 to 6 remain.
    QList<std::int64_t> allowed;
    for (std::int64_t c : choices)
        if (double(c) < below)
            allowed.append(c);
    if (allowed.isEmpty())
        return fallback;
    if (allowed.contains(stored))
        return stored;
    std::optional<std::int64_t> notAbove;
    // Relies on ascending choices, so the last match is the largest one not above the stored
    // value. With 1 to 6 allowed, a stored 8 becomes 6.
    for (std::int64_t c : allowed)
        if (c <= stored)
            notAbove = c;
    // A stored value below the smallest choice has no match and gets the largest allowed one.
    return notAbove ? *notAbove : allowed.last();
}

} // namespace

QString formatFileSize(std::int64_t bytes)
{
    return UnitText::fileSize(bytes);
}

std::int64_t representativeBitrate(const QList<std::int64_t>& kbps)
{
    if (kbps.isEmpty())
        return 0;
    QMap<std::int64_t, qsizetype> counts;
    for (std::int64_t v : kbps)
        ++counts[v];
    // QMap iterates by ascending value, so the first value with the highest
    // count is the lower one of equal counts.
    std::int64_t best = counts.firstKey();
    // Starts at zero so that the first entry is taken, and the strict comparison below then keeps
    // the lower of two equally frequent rates.
    qsizetype bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    // Exactly half is enough: 64 and 128 give 64. For 64, 96 and 128 no value reaches half, so the
    // mean, 96, is returned.
    if (double(bestCount) / double(kbps.size()) >= 0.5)
        return best;
    std::int64_t sum = 0;
    for (std::int64_t v : kbps)
        sum += v;
    return sum / std::int64_t(kbps.size());
}

QList<std::int64_t> outputBitratesAACLC(const QSet<std::int64_t>& bitratesBps, bool mono, bool stereoSource,
                                        std::int64_t requestedKbps)
{
    QList<std::int64_t> out;
    const std::int64_t floor = AACEncoderLimits::minimumBitrate(mono);
    // A QSet has no defined order, so the results come in no particular order. Two source rates
    // may land on the same step, and such duplicates are kept because there is one result per
    // source rate.
    for (std::int64_t bps : bitratesBps) {
        // The floor is applied after the request, so it wins when the requested rate lies below
        // what AAC-LC allows.
        const std::int64_t target
            = std::max(std::min(sourceKbpsForOutput(bps, mono, stereoSource), requestedKbps), floor);
        out.append(AACEncoderLimits::bitrateAtLeast(target, mono));
    }
    return out;
}

QList<std::int64_t> outputBitratesHEAAC(const QSet<std::int64_t>& bitratesBps, bool mono, bool stereoSource,
                                        std::int64_t requestedKbps)
{
    QList<std::int64_t> out;
    for (std::int64_t bps : bitratesBps) {
        const std::int64_t target = std::min(sourceKbpsForOutput(bps, mono, stereoSource), requestedKbps);
        // Raising to a ladder step can overshoot the request, hence the second minimum.
        out.append(std::min(AACEncoderLimits::heAACBitrateAtLeast(target, mono), requestedKbps));
    }
    return out;
}

void capBitrateToSource(ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info)
{
    if (!settings.cbrBitrateKbps || !info)
        return;
    const auto source = info->sourceBitrateKbps();
    if (!source)
        return;
    const std::int64_t current = *settings.cbrBitrateKbps;
    // Ten percent of headroom, truncated: a 64 kbps source gives 70. A mono build of stereo
    // sources halves that to 35.
    auto cap = std::int64_t(double(*source) * 1.1);
    const auto highestChannels = SourceSummary::highestChannels(info);
    if (settings.channels == ChannelSetting::mono && highestChannels == 2)
        cap /= 2;
    const bool mp3 = settings.outputFormat == OutputFormat::mp3;
    // An MP3 gets more room than its AAC source. The HE-AAC factor is tested first and excludes
    // the other: a cap of 70 becomes 210 for HE-AAC sources and 105 for other AAC.
    if (mp3) {
        if (info->hasHEAAC())
            cap *= 3;
        else if (anyCodecContainsAAC(*info))
            cap = std::int64_t(double(cap) * 1.5);
    }
    // Automatic channels resolve to mono when the highest source count is 1. The result selects
    // both the floor and the ladder below.
    bool monoTarget = false;
    if (settings.channels == ChannelSetting::mono)
        monoTarget = true;
    else if (settings.channels == ChannelSetting::automatic)
        monoTarget = highestChannels == 1;

    // The floor is applied before the cap is compared, so a rate raised here may still exceed the
    // cap and be replaced by the ladder step for the cap.
    if (settings.codec == AudioCodec::aacLC && !mp3) {
        if (monoTarget && current < 32)
            settings.cbrBitrateKbps = 32;
        else if (!monoTarget && current < 64)
            settings.cbrBitrateKbps = 64;
    }
    // Reads the setting again instead of `current`, because the floor may just have changed it.
    if (*settings.cbrBitrateKbps <= cap)
        return;
    if (mp3)
        settings.cbrBitrateKbps = AACEncoderLimits::atLeast(std::span<const std::int64_t>(mp3BitrateLadder), cap);
    else if (settings.codec == AudioCodec::aacLC)
        settings.cbrBitrateKbps = AACEncoderLimits::bitrateAtLeast(cap, monoTarget);
    else
        settings.cbrBitrateKbps = AACEncoderLimits::heAACBitrateAtLeast(cap, monoTarget);
}

ExportSettings adaptSettingsToSource(ExportSettings settings, const std::optional<ZedudizokSourceInfo>& info)
{
    if (!info)
        return settings;
    if (const auto highest = SourceSummary::highestSampleRate(info)) {
        const auto chosen = sampleRateHz(settings.sampleRate);
        // A chosen rate the sources reach is kept. Otherwise the first fitting entry of the
        // descending table wins: 48000 chosen with sources at 44100 gives 44100, and sources at
        // 16000 fit no entry and give automatic.
        if (chosen && *chosen > *highest) {
            static constexpr std::array<std::pair<int, SampleRateOption>, 4> lower{{{48000, SampleRateOption::hz48000},
                                                                                    {44100, SampleRateOption::hz44100},
                                                                                    {32000, SampleRateOption::hz32000},
                                                                                    {22050, SampleRateOption::hz22050}}};
            SampleRateOption fitted = SampleRateOption::automatic;
            for (const auto& [hertz, option] : lower) {
                if (hertz < *chosen && hertz <= *highest) {
                    fitted = option;
                    break;
                }
            }
            settings.sampleRate = fitted;
        }
    }
    // With xHE-AAC sources the set bit rate is kept even when the source rate is lower.
    if (settings.codec == AudioCodec::aacLC && !info->hasXHEAAC()) {
        const auto source = info->sourceBitrateKbps();
        if (source && settings.cbrBitrateKbps && *source < *settings.cbrBitrateKbps)
            settings.cbrBitrateKbps
                = AACEncoderLimits::bitrateAtLeast(*source, settings.channels == ChannelSetting::mono);
    }
    return settings;
}

ExportSettings settingsForSizeEstimate(ExportSettings settings, const ZedudizokSourceInfo& info)
{
    const auto source = info.sourceBitrateKbps();
    if (!settings.cbrBitrateKbps || info.hasXHEAAC() || !source)
        return settings;
    const bool mono = settings.channels == ChannelSetting::mono;
    std::int64_t k = *source;
    // A down-mix needs about half the source rate: 128 kbps stereo counts as 64, so a set rate of
    // 96 is lowered to the step holding 64.
    if (mono && SourceSummary::highestChannels(info) == 2)
        k /= 2;
    if (k < *settings.cbrBitrateKbps)
        settings.cbrBitrateKbps = AACEncoderLimits::bitrateAtLeast(k, mono);
    return settings;
}

QList<CoverSize> allCoverSizes()
{
    return {CoverSize::original, CoverSize::px1000, CoverSize::px600};
}

QList<CoverSize> coverSizeChoices(std::int64_t maxDimension)
{
    if (maxDimension > 1000)
        return allCoverSizes();
    if (maxDimension > 600)
        return {CoverSize::original, CoverSize::px600};
    return {CoverSize::original};
}

bool splitAvailable(const std::optional<ZedudizokSourceInfo>& info, const ExportSettings& settings)
{
    if (!info)
        return false;
    const double t = info->totalDuration;
    // Written as a negation so that a NaN duration is also refused.
    if (!(t > 3900))
        return false;
    // Seconds times kbps, turned into bytes and then decimal megabytes: 7200 s at 128 kbps gives
    // 115.2 MB.
    const double estimatedMB = t * double(settings.bitrateKbps()) * 1000.0 * 0.125 / 1'000'000.0;
    const double sourceMB = double(info->totalSize) / 1'000'000.0;
    // The fraction is cut off before comparing, so 99.9 MB is still too small and 100 MB is the
    // first size that qualifies.
    return std::int64_t(std::max(estimatedMB, sourceMB)) > 99;
}

std::int64_t estimatedPartCount(const ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info)
{
    const double d = settings.splitSegmentDuration();
    if (!(d > 0) || !info)
        return 0;
    // A remainder needs a part of its own: 10 hours in 4-hour segments make 3 parts. A duration of
    // zero still counts as one part.
    const auto n = std::max<std::int64_t>(1, std::int64_t(std::ceil(info->totalDuration / d)));
    // Cuts fall on chapter boundaries, so there cannot be more parts than chapters. A count of
    // zero means no boundaries to follow and leaves the computed number.
    if (settings.snapToChapters && info->chapterCount >= 1 && info->chapterCount < n)
        return info->chapterCount;
    return n;
}

const QList<std::int64_t>& splitHourChoices()
{
    // Keep this ascending, as fittedChoice depends on the order. The size list below has the same
    // requirement.
    static const QList<std::int64_t> hours{1, 2, 3, 4, 5, 6, 8, 10, 12};
    return hours;
}

const QList<std::int64_t>& splitSizeChoices()
{
    static const QList<std::int64_t> sizes{100, 150, 200, 250, 300, 400, 500, 750, 1000, 1500, 2000};
    return sizes;
}

void restoreSplitLimits(ExportSettings& settings, const CustomPresetPersistence::SplitSettings& stored,
                        const std::optional<ZedudizokSourceInfo>& info)
{
    // Set before the early return, so splitting is off even for books too short to adjust.
    settings.splitMode = SplitMode::off;
    const double d = info ? info->totalDuration : 0;
    const double estimatedMB = d * double(settings.bitrateKbps()) * 1000.0 * 0.125 / 1'000'000.0;
    const double sourceMB = info ? double(info->totalSize) / 1'000'000.0 : 0;
    const auto larger = std::int64_t(std::max(estimatedMB, sourceMB));
    if (d < 3600 || larger < 100)
        return;
    // For a 3-hour book and a stored 4, the choices below 3 are 1 and 2, so 2 is set. At exactly
    // one hour no choice is below the length, and the fallback of 1 applies.
    settings.splitHours = fittedChoice(splitHourChoices(), d / 3600.0, stored.hours, 1);
    // A 450 MB book with a stored 1000 gets 400, the largest choice below its size.
    settings.splitSizeMB = fittedChoice(splitSizeChoices(), double(larger), stored.megabytes, 250);
}

bool sourceSummaryUnchanged(const ZedudizokSourceInfo& previous, const ZedudizokSourceInfo& current)
{
    if (previous.hasHEAAC() != current.hasHEAAC())
        return false;
    if (previous.channels != current.channels || previous.sampleRates != current.sampleRates)
        return false;
    const std::int64_t a = previous.avgBitrateKbpsFallback.value_or(0);
    const std::int64_t b = current.avgBitrateKbpsFallback.value_or(0);
    // 128 against 140 kbps has a tolerance of 14 and counts as unchanged. 64 against 75 falls back
    // to the minimum of 10 and counts as changed. A missing average is compared as 0.
    const auto bitrateTolerance = std::max<std::int64_t>(std::int64_t(0.1 * double(std::max(a, b))), 10);
    if (std::llabs(a - b) > bitrateTolerance)
        return false;
    // Measured from the previous length, so swapping the two arguments can change the answer near
    // the limit.
    const double durationTolerance = std::max(0.01 * previous.totalDuration, 1.0);
    return std::abs(current.totalDuration - previous.totalDuration) <= durationTolerance;
}

} // namespace ExportSourceFitting
