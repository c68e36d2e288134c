#pragma once

// The record of every choice that shapes a build, with the rules that keep a
// combination valid, and its option enumerations (each stored as its case name).

#include "model/RawValue.h"

#include <cstdint>
#include <optional>

enum class OutputFormat { m4b, mp3, m4a };
enum class AudioCodec { aacLC, heAAC };
enum class ChannelSetting { automatic, mono, stereo };
enum class SampleRateOption { automatic, hz22050, hz32000, hz44100, hz48000 };
enum class BitrateMode { cbr };
enum class PassthroughPolicy { automatic, force, disabled };
enum class SplitMode { off, byDuration, bySize };
enum class CoverSize { original, px1000, px600 };
enum class CoverQuality { original, q90, q80, q70, q60 };

template <> const JsonCoding::EnumTable<OutputFormat>& rawValueTable<OutputFormat>();
template <> const JsonCoding::EnumTable<AudioCodec>& rawValueTable<AudioCodec>();
template <> const JsonCoding::EnumTable<ChannelSetting>& rawValueTable<ChannelSetting>();
template <> const JsonCoding::EnumTable<SampleRateOption>& rawValueTable<SampleRateOption>();
template <> const JsonCoding::EnumTable<BitrateMode>& rawValueTable<BitrateMode>();
template <> const JsonCoding::EnumTable<PassthroughPolicy>& rawValueTable<PassthroughPolicy>();
template <> const JsonCoding::EnumTable<SplitMode>& rawValueTable<SplitMode>();
template <> const JsonCoding::EnumTable<CoverSize>& rawValueTable<CoverSize>();
template <> const JsonCoding::EnumTable<CoverQuality>& rawValueTable<CoverQuality>();

// Sample rate in Hz of a fixed option; none for `automatic`.
std::optional<int> sampleRateHz(SampleRateOption option);
// Largest cover dimension in pixels; none for `original`.
std::optional<int> coverMaxDimension(CoverSize size);
// JPEG quality from 0.6 to 1.0 (`original` is 1.0).
double coverQualityFactor(CoverQuality quality);

struct ExportSettings {
    enum class Preset { custom, highDetail, balanced, spaceSaver, iPodCompatibility };

    OutputFormat outputFormat = OutputFormat::m4b;
    AudioCodec codec = AudioCodec::aacLC;
    ChannelSetting channels = ChannelSetting::automatic;
    SampleRateOption sampleRate = SampleRateOption::automatic;
    BitrateMode bitrateMode = BitrateMode::cbr;
    PassthroughPolicy passthroughPolicy = PassthroughPolicy::automatic;
    std::optional<std::int64_t> cbrBitrateKbps;
    SplitMode splitMode = SplitMode::off;
    std::int64_t splitHours = 0;
    std::int64_t splitSizeMB = 500;
    bool snapToChapters = false;
    CoverSize coverSize = CoverSize::original;
    CoverQuality coverQuality = CoverQuality::original;

    // The standard value (m4b, AAC-LC 128 kbit/s, cover at most 1000 px),
    // made once on first use. A default-constructed value is what an empty
    // stored record decodes to.
    static const ExportSettings& defaults();

    // Turns the value into a valid combination (channels at 22 050 Hz, the
    // bit rate filled in and fitted to the codec).
    void normalize();
    // The bit rate the encoders use: the set one, else the one normalize()
    // fills in. The export normalises its settings once before any strategy
    // runs; readers after that take the rate from here and make up none.
    std::int64_t bitrateKbps() const;
    // After a codec change: a bit rate that suits the new codec, then normalize().
    void applyCodecBitrateDefaults();
    // Replaces `automatic` sample rate and channels by the source's; true when
    // anything was resolved (and the value normalised).
    bool resolveAutoValues(std::optional<int> sourceSampleRate, std::optional<int> sourceChannels);
    // Target length of one part in seconds (0 when not splitting).
    double splitSegmentDuration() const;

    static ExportSettings forPreset(Preset preset);
    // Suggested part length in whole hours for a book of `duration` seconds; 0: no split.
    static int suggestedSplitHours(double duration);
    // The HE-AAC rate allowed for `channels` nearest to `kbps` (a tie keeps the lower).
    static std::int64_t nearestAllowedBitrate(ChannelSetting channels, std::int64_t kbps);

    // Coded form: the thirteen keys in field order; "cbrBitrateKbps" only when set.
    Json toJson() const;
    // Lenient: every missing, null or malformed field takes its default; fails
    // only when `j` is not an object. The result is not normalised.
    static ExportSettings fromJson(const Json& j);

    bool operator==(const ExportSettings& other) const;
};

template <> const JsonCoding::EnumTable<ExportSettings::Preset>& rawValueTable<ExportSettings::Preset>();
