/*
 * Maps the export options to their stored texts and numbers, and keeps the bit rate, channels and
 * sample rate of a settings record consistent. Most changes end in normalize(), which settles the
 * channels first and then fits the rate to the codec; presets, codec changes and resolved source
 * values pass through it. Decoding does not: fromJson() replaces unusable fields one by one and
 * leaves numbers as stored, so a decoded record needs normalize() before its rate can be relied
 * on. The tables behind rawValueTable() serve both directions, toJson() and fromJson().
 */
#include "model/ExportSettings.h"

#include <array>
#include <cmath>
#include <limits>

using JsonCoding::EnumTable;

// The texts are the stored form and independent of the enumerator names. If "mp3" were changed
// here, records already holding it would decode to the default m4b.
template <> const EnumTable<OutputFormat>& rawValueTable<OutputFormat>()
{
    static const EnumTable<OutputFormat> t{{{OutputFormat::m4b, "m4b"}, {OutputFormat::mp3, "mp3"}, {OutputFormat::m4a, "m4a"}}};
    return t;
}

template <> const EnumTable<AudioCodec>& rawValueTable<AudioCodec>()
{
    static const EnumTable<AudioCodec> t{{{AudioCodec::aacLC, "aacLC"}, {AudioCodec::heAAC, "heAAC"}}};
    return t;
}

template <> const EnumTable<ChannelSetting>& rawValueTable<ChannelSetting>()
{
    // The automatic case is stored as "auto", as it also is for the sample rate and the
    // passthrough policy.
    static const EnumTable<ChannelSetting> t{
        {{ChannelSetting::automatic, "auto"}, {ChannelSetting::mono, "mono"}, {ChannelSetting::stereo, "stereo"}}};
    return t;
}

template <> const EnumTable<SampleRateOption>& rawValueTable<SampleRateOption>()
{
    static const EnumTable<SampleRateOption> t{{{SampleRateOption::automatic, "auto"},
                                                {SampleRateOption::hz22050, "hz22050"},
                                                {SampleRateOption::hz32000, "hz32000"},
                                                {SampleRateOption::hz44100, "hz44100"},
                                                {SampleRateOption::hz48000, "hz48000"}}};
    return t;
}

template <> const EnumTable<BitrateMode>& rawValueTable<BitrateMode>()
{
    static const EnumTable<BitrateMode> t{{{BitrateMode::cbr, "cbr"}}};
    return t;
}

template <> const EnumTable<PassthroughPolicy>& rawValueTable<PassthroughPolicy>()
{
    static const EnumTable<PassthroughPolicy> t{{{PassthroughPolicy::automatic, "auto"},
                                                 {PassthroughPolicy::force, "force"},
                                                 {PassthroughPolicy::disabled, "disabled"}}};
    return t;
}

template <> const EnumTable<SplitMode>& rawValueTable<SplitMode>()
{
    static const EnumTable<SplitMode> t{
        {{SplitMode::off, "off"}, {SplitMode::byDuration, "byDuration"}, {SplitMode::bySize, "bySize"}}};
    return t;
}

template <> const EnumTable<CoverSize>& rawValueTable<CoverSize>()
{
    static const EnumTable<CoverSize> t{
        {{CoverSize::original, "original"}, {CoverSize::px1000, "px1000"}, {CoverSize::px600, "px600"}}};
    return t;
}

template <> const EnumTable<CoverQuality>& rawValueTable<CoverQuality>()
{
    static const EnumTable<CoverQuality> t{{{CoverQuality::original, "original"},
                                            {CoverQuality::q90, "q90"},
                                            {CoverQuality::q80, "q80"},
                                            {CoverQuality::q70, "q70"},
                                            {CoverQuality::q60, "q60"}}};
    return t;
}

template <> const EnumTable<ExportSettings::Preset>& rawValueTable<ExportSettings::Preset>()
{
    using P = ExportSettings::Preset;
    static const EnumTable<P> t{{{P::custom, "custom"},
                                 {P::highDetail, "highDetail"},
                                 {P::balanced, "balanced"},
                                 {P::spaceSaver, "spaceSaver"},
                                 {P::iPodCompatibility, "iPodCompatibility"}}};
    return t;
}

std::optional<int> sampleRateHz(SampleRateOption option)
{
    switch (option) {
    case SampleRateOption::automatic: return std::nullopt;
    case SampleRateOption::hz22050: return 22050;
    case SampleRateOption::hz32000: return 32000;
    case SampleRateOption::hz44100: return 44100;
    case SampleRateOption::hz48000: return 48000;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new option lacks a case.
    return std::nullopt;
}

std::optional<int> coverMaxDimension(CoverSize size)
{
    switch (size) {
    case CoverSize::original: return std::nullopt;
    case CoverSize::px1000: return 1000;
    case CoverSize::px600: return 600;
    }
    return std::nullopt;
}

double coverQualityFactor(CoverQuality quality)
{
    switch (quality) {
    case CoverQuality::original: return 1.0;
    case CoverQuality::q90: return 0.9;
    case CoverQuality::q80: return 0.8;
    case CoverQuality::q70: return 0.7;
    case CoverQuality::q60: return 0.6;
    }
    return 1.0;
}

namespace {

// In kbit/s and ascending; nearestAllowedBitrate() relies on the order to settle ties downwards.
constexpr std::array<std::int64_t, 5> heAACMonoRates{16, 20, 24, 32, 40};
constexpr std::array<std::int64_t, 5> heAACStereoRates{32, 40, 48, 56, 64};
// The union of the mono and stereo lists, to be extended together with them. It tells whether a
// rate can be an HE-AAC rate at all, whatever the channels.
constexpr std::array<std::int64_t, 8> heAACAnyRates{16, 20, 24, 32, 40, 48, 56, 64};

const std::array<std::int64_t, 5>& heAACRates(ChannelSetting channels)
{
    // `automatic` counts as stereo here, so a rate fitted before the channels are known comes from
    // the higher list.
    return channels == ChannelSetting::mono ? heAACMonoRates : heAACStereoRates;
}

template <class Range>
bool contains(const Range& range, std::int64_t value)
{
    return std::find(range.begin(), range.end(), value) != range.end();
}

// |a - b| without signed overflow; saturates at the largest value.
std::uint64_t distance(std::int64_t a, std::int64_t b)
{
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

} // namespace

const ExportSettings& ExportSettings::defaults()
{
    static const ExportSettings value = [] {
        ExportSettings s;
        s.cbrBitrateKbps = 128;
        s.coverSize = CoverSize::px1000;
        // Leaves these values as they are, since 128 lies within the AAC-LC range and the
        // automatic sample rate does not force mono.
        s.normalize();
        return s;
    }();
    return value;
}

std::int64_t ExportSettings::nearestAllowedBitrate(ChannelSetting channels, std::int64_t kbps)
{
    const auto& rates = heAACRates(channels);
    std::int64_t best = rates.front();
    for (std::int64_t rate : rates) {
        // The strict comparison keeps the earlier, lower rate on a tie: for mono, 28 is 4 away
        // from both 24 and 32 and gives 24. Values beyond the list end at its edge, so 128 for
        // stereo gives 64.
        if (distance(rate, kbps) < distance(best, kbps))
            best = rate;
    }
    return best;
}

void ExportSettings::normalize()
{
    // Must come before the rate is chosen, because both the defaults and the HE-AAC list depend on
    // the channels. Explicit stereo at 22 050 Hz is kept.
    if (sampleRate == SampleRateOption::hz22050 && channels == ChannelSetting::automatic)
        channels = ChannelSetting::mono;

    const bool mono = channels == ChannelSetting::mono;
    // HE-AAC takes only listed rates, so a set rate moves to the nearest one; AAC-LC takes any
    // whole rate from 16 to 320. Either way a second call changes nothing more.
    if (codec == AudioCodec::heAAC) {
        if (!cbrBitrateKbps)
            cbrBitrateKbps = mono ? 24 : 48;
        else if (!contains(heAACRates(channels), *cbrBitrateKbps))
            cbrBitrateKbps = nearestAllowedBitrate(channels, *cbrBitrateKbps);
    } else {
        if (!cbrBitrateKbps)
            cbrBitrateKbps = mono ? (sampleRate == SampleRateOption::hz22050 ? 64 : 96) : 128;
        else
            cbrBitrateKbps = std::clamp<std::int64_t>(*cbrBitrateKbps, 16, 320);
    }
}

std::int64_t ExportSettings::bitrateKbps() const
{
    // A set rate is returned unchecked, even one that normalize() would alter.
    if (cbrBitrateKbps)
        return *cbrBitrateKbps;
    // Works on a copy, so asking for the rate neither fills it in nor changes the channels of this
    // value.
    ExportSettings normalized = *this;
    normalized.normalize();
    return *normalized.cbrBitrateKbps;
}

void ExportSettings::applyCodecBitrateDefaults()
{
    if (codec == AudioCodec::heAAC) {
        if (!cbrBitrateKbps) {
            // The same defaults as in normalize(), but chosen from the channels as they stand
            // before it may turn `automatic` into mono.
            cbrBitrateKbps = channels == ChannelSetting::mono ? 24 : 48;
        } else if (!contains(heAACAnyRates, *cbrBitrateKbps)) {
            // Taken as an AAC-LC rate: map its band onto HE-AAC.
            const std::int64_t lc = *cbrBitrateKbps;
            // Bands are below 80, 80 to 111, and 112 upwards. For stereo, 128 falls in band 2 and
            // becomes 64, while 96 falls in band 1 and becomes 48; taking the nearest allowed rate
            // instead would give 64 for both.
            const int band = lc < 80 ? 0 : (lc < 112 ? 1 : 2);
            static constexpr std::int64_t stereoRates[] = {32, 48, 64};
            static constexpr std::int64_t otherRates[] = {16, 24, 32};
            cbrBitrateKbps = channels == ChannelSetting::stereo ? stereoRates[band] : otherRates[band];
        }
    } else if (!cbrBitrateKbps) {
        // Set before normalize() runs, which would otherwise fill in its own default, 128 unless
        // the channels are mono.
        cbrBitrateKbps = 96;
    }
    // Still needed after the mapping, since a rate from the combined list may not suit the
    // channels: 16 with stereo passes the check above and is moved to 32 here.
    normalize();
}

// Fixed choices are never overwritten, and an absent source value leaves its `automatic` in place.
// When nothing can be resolved, the value stays untouched and is not normalised.
bool ExportSettings::resolveAutoValues(std::optional<int> sourceSampleRate, std::optional<int> sourceChannels)
{
    auto resolveChannels = [&] {
        if (channels == ChannelSetting::automatic && sourceChannels)
            channels = *sourceChannels == 1 ? ChannelSetting::mono : ChannelSetting::stereo;
    };
    if (sampleRate == SampleRateOption::automatic && sourceSampleRate) {
        const int rate = *sourceSampleRate;
        // Rates between the options go up to the next one, so 24000 becomes 32000, except that
        // everything above 32000 and below 48000 becomes 44100. Higher sources such as 96000 are
        // capped at 48000.
        if (rate <= 22050)
            sampleRate = SampleRateOption::hz22050;
        else if (rate <= 32000)
            sampleRate = SampleRateOption::hz32000;
        else if (rate < 48000)
            sampleRate = SampleRateOption::hz44100;
        else
            sampleRate = SampleRateOption::hz48000;
        // Has to precede normalize(): with a 22 050 Hz stereo source, normalize() would see
        // automatic channels and force mono before the source's stereo was taken.
        resolveChannels();
        normalize();
        return true;
    }
    if (channels == ChannelSetting::automatic && sourceChannels) {
        resolveChannels();
        normalize();
        return true;
    }
    return false;
}

double ExportSettings::splitSegmentDuration() const
{
    switch (splitMode) {
    case SplitMode::off:
        return 0;
    case SplitMode::byDuration:
        return static_cast<double>(splitHours) * 3600.0;
    case SplitMode::bySize: {
        // The cap bounds the result for huge stored sizes; zero or negative sizes are caught by
        // the one-hour minimum below.
        const double sizeMB = static_cast<double>(std::min<std::int64_t>(splitSizeMB, 100000));
        // An unset rate counts as 96 here, not as the default of normalize(). A decoded record may
        // hold zero or a negative rate, hence the guard before the division.
        double rate = cbrBitrateKbps ? static_cast<double>(*cbrBitrateKbps) : 96.0;
        if (rate <= 0)
            rate = 1;
        // Megabytes are 1,000,000 bytes and kilobits 1,000 bits: 500 MB at 128 kbit/s is
        // 4,000,000,000 / 128,000 = 31,250 seconds. No part is shorter than an hour, so 10 MB at
        // the same rate, 625 seconds, becomes 3,600.
        return std::max(sizeMB * 1000000.0 * 8.0 / (rate * 1000.0), 3600.0);
    }
    }
    return 0;
}

ExportSettings ExportSettings::forPreset(Preset preset)
{
    // Starts from the same rate and cover size as defaults(); each case overrides only what
    // differs, so custom and highDetail both equal that standard value.
    ExportSettings s;
    s.cbrBitrateKbps = 128;
    s.coverSize = CoverSize::px1000;
    switch (preset) {
    case Preset::custom:
    case Preset::highDetail:
        break;
    case Preset::balanced:
        s.cbrBitrateKbps = 96;
        break;
    case Preset::spaceSaver:
        s.channels = ChannelSetting::mono;
        s.cbrBitrateKbps = 64;
        s.coverSize = CoverSize::px600;
        s.coverQuality = CoverQuality::q80;
        break;
    case Preset::iPodCompatibility:
        s.cbrBitrateKbps = 64;
        s.snapToChapters = true;
        s.coverSize = CoverSize::px600;
        s.coverQuality = CoverQuality::q80;
        break;
    }
    s.normalize();
    return s;
}

int ExportSettings::suggestedSplitHours(double duration)
{
    // Infinity and NaN must leave here, as no count of parts could be found for them.
    if (!std::isfinite(duration))
        return 0;
    const double hours = duration / 3600.0;
    if (hours < 12)
        return 0;
    // Keeps the loops below to numbers where adding 1 still changes a double; far above this the
    // count could stop moving and the search never end.
    if (hours > 1e12)
        return 11; // h / n then lies just below 11.9
    // The first n from 2 on with h / n below 11.9, found without counting up from 2.
    double n = std::max(2.0, std::floor(hours / 11.9));
    // Steps back if rounding made the estimate too high, while the next loop steps forward if it
    // is too low. For 30 hours the estimate is 2, giving 15 hours a part, so n becomes 3 and the
    // result is 10.
    while (n > 2 && hours / (n - 1) < 11.9)
        n -= 1;
    while (!(hours / n < 11.9))
        n += 1;
    return static_cast<int>(std::min(std::trunc(hours / n), 11.0));
}

Json ExportSettings::toJson() const
{
    Json j = Json::object();
    j["outputFormat"] = encodeRawValue(outputFormat);
    j["codec"] = encodeRawValue(codec);
    j["channels"] = encodeRawValue(channels);
    j["sampleRate"] = encodeRawValue(sampleRate);
    j["bitrateMode"] = encodeRawValue(bitrateMode);
    j["passthroughPolicy"] = encodeRawValue(passthroughPolicy);
    JsonCoding::putOptional(j, "cbrBitrateKbps", cbrBitrateKbps);
    j["splitMode"] = encodeRawValue(splitMode);
    JsonCoding::put(j, "splitHours", splitHours);
    JsonCoding::put(j, "splitSizeMB", splitSizeMB);
    JsonCoding::put(j, "snapToChapters", snapToChapters);
    j["coverSize"] = encodeRawValue(coverSize);
    j["coverQuality"] = encodeRawValue(coverQuality);
    return j;
}

namespace {

// The stored enumeration under `key`, or `fallback` when it is missing, null or no raw value.
template <class E>
E lenientRawValue(const Json& object, std::string_view key, E fallback)
{
    // The type is checked before reading, so a number or null under the key gives the fallback
    // instead of an exception.
    const Json* j = JsonCoding::find(object, key);
    if (!j || !j->is_string())
        return fallback;
    return rawValueTable<E>().parse(j->get<std::string>()).value_or(fallback);
}

std::optional<std::int64_t> lenientInteger(const Json& object, std::string_view key)
{
    const Json* j = JsonCoding::find(object, key);
    if (!j)
        return std::nullopt;
    // A larger unsigned number has no int64 value, so it counts as absent.
    if (j->is_number_unsigned() && j->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    // A value that cannot be decoded also counts as absent, which keeps one bad field from failing
    // the whole record.
    try {
        return JsonCoding::decode<std::int64_t>(*j);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

ExportSettings ExportSettings::fromJson(const Json& j)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    // Fallbacks come from the member initialisers, not from defaults(): an empty record gets no
    // bit rate and the original cover size, where defaults() has 128 and px1000.
    const ExportSettings d;
    ExportSettings s;
    s.outputFormat = lenientRawValue(j, "outputFormat", d.outputFormat);
    s.codec = lenientRawValue(j, "codec", d.codec);
    s.channels = lenientRawValue(j, "channels", d.channels);
    s.sampleRate = lenientRawValue(j, "sampleRate", d.sampleRate);
    s.bitrateMode = BitrateMode::cbr; // read and ignored: its only value
    s.passthroughPolicy = lenientRawValue(j, "passthroughPolicy", d.passthroughPolicy);
    // Stays unset when unusable, leaving the choice to normalize(), which knows the codec and
    // channels.
    s.cbrBitrateKbps = lenientInteger(j, "cbrBitrateKbps");
    s.splitMode = lenientRawValue(j, "splitMode", d.splitMode);
    s.splitHours = lenientInteger(j, "splitHours").value_or(d.splitHours);
    s.splitSizeMB = lenientInteger(j, "splitSizeMB").value_or(d.splitSizeMB);
    s.snapToChapters = JsonCoding::lenient(j, "snapToChapters", d.snapToChapters);
    s.coverSize = lenientRawValue(j, "coverSize", d.coverSize);
    s.coverQuality = lenientRawValue(j, "coverQuality", d.coverQuality);
    return s;
}

bool ExportSettings::operator==(const ExportSettings& o) const
{
    // bitrateMode is left out because it has a single value; a second mode would have to be added
    // here and in fromJson(). Rates compare as stored, so an unset rate differs from 128 even
    // where bitrateKbps() gives 128 for both.
    return outputFormat == o.outputFormat && codec == o.codec && channels == o.channels && sampleRate == o.sampleRate
        && passthroughPolicy == o.passthroughPolicy && cbrBitrateKbps == o.cbrBitrateKbps && splitMode == o.splitMode
        && splitHours == o.splitHours && splitSizeMB == o.splitSizeMB && snapToChapters == o.snapToChapters
        && coverSize == o.coverSize && coverQuality == o.coverQuality;
}
