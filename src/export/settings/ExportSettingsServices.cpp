/*
 * Fits sample rate, split and bit rate to a summary of the book's sources. Each service holds its
 * own optional copy of that summary, and a missing one leads to untouched settings, defaults or
 * fixed choices, not to an error. The SourceSummary helpers reduce the summary's lists to their
 * highest value, and the rate and mono/stereo decisions start from there. The cap service edits
 * the caller's settings in place, while autoConfiguredSettings builds a fresh set from the
 * defaults.
 */
#include "export/settings/ExportSettingsServices.h"

#include "model/AACEncoderLimits.h"
#include "model/UnitText.h"
#include "platform/Localization.h"

#include <algorithm>
#include <array>

namespace SourceSummary {

std::optional<std::int64_t> highestSampleRate(const std::optional<ZedudizokSourceInfo>& info)
{
    // The empty check must come first: max_element on an empty list returns end(), which may not
    // be dereferenced.
    if (!info || info->sampleRates.isEmpty())
        return std::nullopt;
    return *std::max_element(info->sampleRates.begin(), info->sampleRates.end());
}

std::optional<std::int64_t> highestChannels(const std::optional<ZedudizokSourceInfo>& info)
{
    if (!info || info->channels.isEmpty())
        return std::nullopt;
    return *std::max_element(info->channels.begin(), info->channels.end());
}

} // namespace SourceSummary

void ExportSettingsCapService::capSampleRate(ExportSettings& settings, ExportSettings::Preset preset) const
{
    const auto m = SourceSummary::highestSampleRate(sourceInfo);
    if (!m)
        return;
    // For the iPod preset, automatic would let a source above 44.1 kHz through, so it is pinned to
    // 44.1 kHz before the general cap runs. A 48000 Hz source ends at 44100, a 32000 Hz source
    // stays automatic.
    if (preset == ExportSettings::Preset::iPodCompatibility && settings.sampleRate == SampleRateOption::automatic
        && *m >= 44101)
        settings.sampleRate = SampleRateOption::hz44100;
    // A setting without a fixed rate has nothing to lower and is left as it is.
    const auto chosen = sampleRateHz(settings.sampleRate);
    if (!chosen)
        return;
    // Must stay in descending order, because the loop takes the first entry that fits. With 44100
    // chosen and sources at 32000, the first two entries are too high and 32000 is taken.
    static constexpr std::array<std::pair<int, SampleRateOption>, 4> rates{{{48000, SampleRateOption::hz48000},
                                                                            {44100, SampleRateOption::hz44100},
                                                                            {32000, SampleRateOption::hz32000},
                                                                            {22050, SampleRateOption::hz22050}}};
    for (const auto& [hz, option] : rates) {
        if (hz <= *chosen && hz <= *m) {
            settings.sampleRate = option;
            return;
        }
    }
    // Reached when the sources lie below 22050 Hz, for example at 16000, where each fixed rate
    // would be higher than the source.
    settings.sampleRate = SampleRateOption::automatic;
}

void ExportSettingsCapService::applyIPodSplit(ExportSettings& settings, ExportSettings::Preset preset) const
{
    if (preset != ExportSettings::Preset::iPodCompatibility || !sourceInfo)
        return;
    const int hours = ExportSettings::suggestedSplitHours(sourceInfo->totalDuration);
    // Less than one suggested hour means the book needs no split. A split left over from earlier
    // settings is cleared here.
    if (hours < 1) {
        settings.splitMode = SplitMode::off;
        settings.splitHours = 0;
        return;
    }
    settings.splitMode = SplitMode::byDuration;
    settings.splitHours = hours;
    settings.snapToChapters = true;
}

QList<SampleRateOption> SampleRateOptionsService::availableOptions() const
{
    const auto m = SourceSummary::highestSampleRate(sourceInfo);
    if (!m)
        return {SampleRateOption::hz22050, SampleRateOption::hz44100};
    QList<SampleRateOption> out;
    if (*m >= 22050)
        out << SampleRateOption::hz22050;
    // 32 kHz is offered when it is exactly the highest source rate, or when it was saved before
    // and the sources reach it. A 48000 Hz book thus lists 22.05, 44.1 and 48, and gains 32 if
    // that was the saved choice.
    if (*m == 32000 || (savedCustomRate == SampleRateOption::hz32000 && *m >= 32000))
        out << SampleRateOption::hz32000;
    if (*m >= 44100)
        out << SampleRateOption::hz44100;
    if (*m >= 48000)
        out << SampleRateOption::hz48000;
    // Empty when the highest source rate is below 22050 Hz, so callers must cope with a list
    // without entries.
    return out;
}

SampleRateOption SampleRateOptionsService::sourceMatchedOption() const
{
    const auto m = SourceSummary::highestSampleRate(sourceInfo);
    if (!m)
        return SampleRateOption::hz44100;
    // The source rate is first mapped to one the encoder supports. Supported rates that have no
    // option of their own fall to automatic.
    switch (AACEncoderLimits::supportedSampleRate(*m)) {
    case 22050: return SampleRateOption::hz22050;
    case 32000: return SampleRateOption::hz32000;
    case 44100: return SampleRateOption::hz44100;
    case 48000: return SampleRateOption::hz48000;
    default: return SampleRateOption::automatic;
    }
}

QString SampleRateOptionsService::optionLabel(SampleRateOption option)
{
    using UnitText::Unit;
    switch (option) {
    case SampleRateOption::automatic:
        return Localization::text("export.samplerate.auto", "Auto", "Auto sample rate option");
    case SampleRateOption::hz22050: return UnitText::of(22.05, 2, Unit::kilohertz);
    case SampleRateOption::hz32000: return UnitText::of(32, 0, Unit::kilohertz);
    case SampleRateOption::hz44100: return UnitText::of(44.1, 1, Unit::kilohertz);
    case SampleRateOption::hz48000: return UnitText::of(48, 0, Unit::kilohertz);
    }
    return {};
}

bool SettingsAutoConfigService::convertsHEAACToLC(const ExportSettings& settings) const
{
    return sourceInfo && settings.outputFormat != OutputFormat::mp3 && sourceInfo->hasHEAAC()
        && settings.codec == AudioCodec::aacLC;
}

ExportSettings SettingsAutoConfigService::autoConfiguredSettings(OutputFormat format) const
{
    ExportSettings s = ExportSettings::defaults();
    s.outputFormat = format;
    if (!sourceInfo)
        return s;

    const auto a = sourceInfo->avgBitrateKbpsFallback;
    const auto c = SourceSummary::highestChannels(sourceInfo);
    // An unknown channel count is treated as stereo.
    const bool mono = c && *c == 1;
    const std::int64_t minimum = AACEncoderLimits::minimumBitrate(mono);
    s.channels = ChannelSetting::automatic;
    s.sampleRate = SampleRateOption::automatic;

    if (format == OutputFormat::mp3) {
        s.channels = mono ? ChannelSetting::mono : ChannelSetting::stereo;
        const std::int64_t k = a.value_or(mono ? 32 : 96);
        static constexpr std::array<std::int64_t, 16> mp3Rates{16,  24,  32,  40,  48,  56,  64,  80,
                                                               96, 112, 128, 160, 192, 224, 256, 320};
        // The ladder ascends, so the last rate not above k wins: an average of 100 kbps gives 96.
        // This rounds down, whereas the AAC branches below round up.
        std::int64_t rate = 32;
        for (std::int64_t r : mp3Rates)
            if (r <= k)
                rate = r;
        s.cbrBitrateKbps = rate;
    } else if (sourceInfo->hasHEAAC() || (a && *a < minimum)) {
        // These sources ask for HE-AAC, which cannot be encoded here: AAC-LC at
        // the lowest rate of its ladder that holds the source rate.
        s.codec = AudioCodec::aacLC;
        s.channels = mono ? ChannelSetting::mono : ChannelSetting::stereo;
        const std::int64_t k = a.value_or(mono ? 32 : 48);
        s.cbrBitrateKbps = AACEncoderLimits::bitrateAtLeast(k, mono);
    } else {
        s.codec = AudioCodec::aacLC;
        // Without a known average the default bit rate stays. Channels remain automatic here,
        // unlike in the two branches above.
        if (a)
            s.cbrBitrateKbps = AACEncoderLimits::bitrateAtLeast(*a, mono);
    }
    s.coverSize = CoverSize::original;
    s.coverQuality = CoverQuality::original;
    s.passthroughPolicy = PassthroughPolicy::automatic;
    // Runs last so that it sees the final combination of format, codec, channels and rate.
    s.normalize();
    return s;
}
