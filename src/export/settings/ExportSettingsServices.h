#pragma once

// Small services that fit export settings to the book's sources: capping of
// the sample rate (and the iPod preset's split), the sample-rate choices of
// the Custom tab, and complete settings for an output format.

#include "model/ExportSettings.h"
#include "model/ZedudizokSourceInfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace SourceSummary {
// Highest sample rate and channel count of the sources; none when unknown.
std::optional<std::int64_t> highestSampleRate(const std::optional<ZedudizokSourceInfo>& info);
std::optional<std::int64_t> highestChannels(const std::optional<ZedudizokSourceInfo>& info);
} // namespace SourceSummary

struct ExportSettingsCapService {
    std::optional<ZedudizokSourceInfo> sourceInfo;

    // Lowers a fixed sample rate to what the sources hold (auto when they hold less than 22.05 kHz).
    void capSampleRate(ExportSettings& settings, ExportSettings::Preset preset) const;
    // iPod preset: long books are split by duration at chapter boundaries.
    void applyIPodSplit(ExportSettings& settings, ExportSettings::Preset preset) const;
};

struct ExportSettingsValidator {
    std::optional<ZedudizokSourceInfo> sourceInfo;
};

struct SampleRateOptionsService {
    std::optional<ZedudizokSourceInfo> sourceInfo;
    std::optional<SampleRateOption> savedCustomRate;

    QList<SampleRateOption> availableOptions() const;
    SampleRateOption sourceMatchedOption() const;
    static QString optionLabel(SampleRateOption option);
};

struct SettingsAutoConfigService {
    std::optional<ZedudizokSourceInfo> sourceInfo;

    // HE-AAC sources would be written as AAC-LC with these settings.
    bool convertsHEAACToLC(const ExportSettings& settings) const;
    // Complete settings for `format`, fitted to the sources. HE-AAC is never
    // chosen (no HE-AAC encoder here): low-rate sources get the lowest AAC-LC
    // rate that holds them.
    ExportSettings autoConfiguredSettings(OutputFormat format) const;
};
