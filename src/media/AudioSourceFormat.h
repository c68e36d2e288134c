#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// One source's audio as an inspection reports it, with the predicates of the
// copy-or-transcode decision and a fallback built from the file name.
struct AudioSourceFormat {
    QString codec;                        // "aac-lc", "he-aac", "he-aacv2", "xhe-aac", "mp3", ...
    QString codecLongName;
    std::optional<std::int64_t> bitrate;  // bits per second
    std::int64_t sampleRate = 44100;
    std::int64_t channels = 2;
    double duration = 0;                  // seconds; 0 when unknown
    std::optional<QString> format;        // container name
    // The stream itself told its AAC profile (its decoder configuration or
    // the decoder); no rule of thumb may then overrule it.
    bool profileDeclared = false;

    bool operator==(const AudioSourceFormat&) const = default;

    // "aac", "aac-lc", "he-aac" or "he-aacv2" (any case).
    bool isAAC() const;

    // True when the target bit rate (96 kb/s when unset) exceeds 110 % of the source's.
    bool isBelowTargetBitrateKbps(std::optional<std::int64_t> targetKbps) const;
    template <class Settings>
    bool isBelowTargetBitrate(const Settings& settings) const
    {
        return isBelowTargetBitrateKbps(settings.cbrBitrateKbps);
    }

    // AAC, and the wanted channel count and sample rate (absent: automatic) match the source.
    bool matchesTargetLayoutValues(std::optional<int> wantedChannels, std::optional<int> wantedSampleRate) const;
    template <class Settings>
    bool matchesTargetLayout(const Settings& settings) const
    {
        using Channels = decltype(settings.channels);
        std::optional<int> channels;
        if (settings.channels == Channels::mono)
            channels = 1;
        else if (settings.channels == Channels::stereo)
            channels = 2;
        return matchesTargetLayoutValues(channels, sampleRateHz(settings.sampleRate));
    }

    // A substitute when an inspection failed: codec and container from the extension.
    static AudioSourceFormat fromFileExtension(const QString& path, double duration);
};
