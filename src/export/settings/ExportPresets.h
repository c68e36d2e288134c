#pragma once

// What the export window's Presets and Custom tabs keep between launches, the
// rule that turns a named preset into settings fitted to the book's sources,
// and the stored settings a new library book starts with.

#include "model/ExportSettings.h"
#include "model/ZedudizokSourceInfo.h"

#include <QSettings>
#include <QString>

#include <optional>

namespace CustomPresetPersistence {

struct SplitSettings {
    bool enabled = false;
    SplitMode mode = SplitMode::off;
    std::int64_t hours = 4;
    std::int64_t megabytes = 1000;
    bool operator==(const SplitSettings&) const = default;
};

// Once per installation: removes the keys of the older stored format.
void migrateIfNeeded(QSettings& settings);
ExportSettings::Preset loadPresetsTabSelection(QSettings& settings);
void savePresetsTabSelection(QSettings& settings, ExportSettings::Preset preset);
ExportSettings::Preset loadCustomTabQuickSetup(QSettings& settings);
void saveCustomTabQuickSetup(QSettings& settings, ExportSettings::Preset preset);
OutputFormat loadCustomOutputFormat(QSettings& settings);
void saveCustomOutputFormat(QSettings& settings, OutputFormat format);
// None when "SplitMode" holds no value.
std::optional<SplitSettings> loadSplitSettings(QSettings& settings);

} // namespace CustomPresetPersistence

struct PresetManager {
    struct PresetApplication {
        ExportSettings settings;
        // The preset's codec choice was changed because of low-rate or HE-AAC sources.
        bool wasCodecAdjusted = false;
        std::optional<QString> codecAdjustmentReason;
    };

    std::optional<ZedudizokSourceInfo> sourceInfo;

    PresetApplication apply(ExportSettings::Preset preset) const;

    static std::optional<ExportSettings> loadNewBookDefaults(QSettings& settings);
    static bool hasNewBookDefaults(QSettings& settings);
    static void saveNewBookDefaults(const ExportSettings& exportSettings, QSettings& settings);

    // The settings of the Custom tab before any choice: m4b, AAC-LC 128 kbps,
    // everything automatic, no split, cover 1000 px at original quality.
    static ExportSettings customDefaults();
    // Mono when the highest source channel count is 1, stereo otherwise.
    static ChannelSetting sourceChannelSetting(const std::optional<ZedudizokSourceInfo>& info);
};
