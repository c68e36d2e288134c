/*
 * Stores export choices in QSettings and turns a preset into concrete settings for a given source.
 * The loaders treat stored values as untrusted input: a missing, mistyped or unknown value becomes
 * a default or an empty optional. Applying a preset runs in a fixed order: source-driven codec
 * adjustment, channel choice, bitrate defaults, normalisation, and last the iPod overrides, which
 * replace earlier results. New-book defaults are kept as one JSON text under a single key.
 */
#include "export/settings/ExportPresets.h"

#include "model/AACEncoderLimits.h"
#include "export/settings/ExportSettingsServices.h"

#include <QJsonDocument>

#include <algorithm>

namespace presets_detail {

std::optional<ExportSettings::Preset> presetFromText(const QVariant& value)
{
    // The type is checked because QVariant would otherwise convert a number to text.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return fromRawValue<ExportSettings::Preset>(value.toString());
}

} // namespace presets_detail

namespace CustomPresetPersistence {

void migrateIfNeeded(QSettings& settings)
{
    if (settings.value(QStringLiteral("CustomPresetPersistence_v2_migrated"), false).toBool())
        return;
    // The flag is written after the removals, so a run cut short before it just repeats them. Once
    // it is set, these keys are left alone.
    settings.remove(QStringLiteral("CustomExportSettings"));
    settings.remove(QStringLiteral("LowBitrateOverrideFingerprint"));
    settings.setValue(QStringLiteral("CustomPresetPersistence_v2_migrated"), true);
}

ExportSettings::Preset loadPresetsTabSelection(QSettings& settings)
{
    using P = ExportSettings::Preset;
    const auto preset = presets_detail::presetFromText(settings.value(QStringLiteral("PresetsTabSelection")));
    // Only these three presets are accepted here; any other stored preset, such as custom, loads
    // as highDetail. The quick setup below takes every preset it can recognise.
    if (preset && (*preset == P::highDetail || *preset == P::balanced || *preset == P::spaceSaver))
        return *preset;
    return P::highDetail;
}

void savePresetsTabSelection(QSettings& settings, ExportSettings::Preset preset)
{
    settings.setValue(QStringLiteral("PresetsTabSelection"), rawValue(preset));
}

ExportSettings::Preset loadCustomTabQuickSetup(QSettings& settings)
{
    return presets_detail::presetFromText(settings.value(QStringLiteral("CustomTabQuickSetup")))
        .value_or(ExportSettings::Preset::highDetail);
}

void saveCustomTabQuickSetup(QSettings& settings, ExportSettings::Preset preset)
{
    settings.setValue(QStringLiteral("CustomTabQuickSetup"), rawValue(preset));
}

OutputFormat loadCustomOutputFormat(QSettings& settings)
{
    const QVariant value = settings.value(QStringLiteral("CustomOutputFormat"));
    // A missing key gives an invalid QVariant, which fails this test too.
    if (value.typeId() != QMetaType::QString)
        return OutputFormat::m4b;
    return fromRawValue<OutputFormat>(value.toString()).value_or(OutputFormat::m4b);
}

void saveCustomOutputFormat(QSettings& settings, OutputFormat format)
{
    settings.setValue(QStringLiteral("CustomOutputFormat"), rawValue(format));
}

std::optional<SplitSettings> loadSplitSettings(QSettings& settings)
{
    const QVariant mode = settings.value(QStringLiteral("SplitMode"));
    // SplitMode alone decides whether anything was saved; without it the other split keys are not
    // read.
    if (!mode.isValid() || mode.isNull())
        return std::nullopt;
    SplitSettings out;
    const QString text = mode.typeId() == QMetaType::QString ? mode.toString() : QString();
    // Any text other than the two named here, and any value that is not text, means bySize.
    out.mode = text == QLatin1String("off")          ? SplitMode::off
        : text == QLatin1String("byDuration")        ? SplitMode::byDuration
                                                     : SplitMode::bySize;
    out.enabled = settings.value(QStringLiteral("SplitEnabled"), false).toBool();
    const qint64 hours = settings.value(QStringLiteral("SplitHours"), 0).toLongLong();
    const qint64 megabytes = settings.value(QStringLiteral("SplitSizeMB"), 0).toLongLong();
    // Missing or unparsable numbers read as 0 and so take the same defaults as negative ones: 4
    // hours and 1000 MB.
    out.hours = hours < 1 ? 4 : hours;
    out.megabytes = megabytes < 1 ? 1000 : megabytes;
    return out;
}

} // namespace CustomPresetPersistence

ExportSettings PresetManager::customDefaults()
{
    return ExportSettings::defaults();
}

ChannelSetting PresetManager::sourceChannelSetting(const std::optional<ZedudizokSourceInfo>& info)
{
    // Mono needs a known highest channel count of 1; an unknown source counts as stereo.
    const auto channels = SourceSummary::highestChannels(info);
    return channels && *channels == 1 ? ChannelSetting::mono : ChannelSetting::stereo;
}

PresetManager::PresetApplication PresetManager::apply(ExportSettings::Preset preset) const
{
    using P = ExportSettings::Preset;
    PresetApplication result;
    if (preset == P::custom) {
        result.settings = customDefaults();
        return result;
    }
    ExportSettings s = ExportSettings::forPreset(preset);
    const std::int64_t k = s.bitrateKbps();

    if (sourceInfo) {
        // HE-AAC in the source is enough by itself. A low bitrate counts only when the source has
        // no AAC at all.
        if (sourceInfo->hasHEAAC())
            result.codecAdjustmentReason = QStringLiteral("Source contains HE-AAC audio");
        else if (!sourceInfo->meetsAACLCMinimumBitrate() && !sourceInfo->hasAAC())
            result.codecAdjustmentReason = QStringLiteral("Source bitrate below AAC-LC minimum");
    }
    if (result.codecAdjustmentReason) {
        // The low-rate ladder would pick HE-AAC; without an HE-AAC encoder the
        // codec stays AAC-LC at the lowest AAC-LC rate that holds that rate.
        s.channels = sourceChannelSetting(sourceInfo);
        const bool mono = s.channels == ChannelSetting::mono;
        // The preset's own rate k picks the step: 96 kbps falls in the 80 to 111 range and gives
        // 24 for mono or 48 for stereo, which bitrateAtLeast then maps to an allowed AAC-LC rate.
        const std::int64_t heRate = k >= 112 ? (mono ? 32 : 64) : k >= 80 ? (mono ? 24 : 48) : (mono ? 16 : 32);
        s.codec = AudioCodec::aacLC;
        s.cbrBitrateKbps = AACEncoderLimits::bitrateAtLeast(heRate, mono);
        result.wasCodecAdjusted = true;
    }
    if (s.channels == ChannelSetting::automatic)
        s.channels = sourceChannelSetting(sourceInfo);
    // An adjusted preset already has its codec and bitrate from the branch above.
    if (!result.wasCodecAdjusted)
        s.applyCodecBitrateDefaults();
    s.normalize();

    // Placed after normalize() so that the codec, sample rate and bitrate set here are the final
    // ones.
    if (preset == P::iPodCompatibility) {
        s.codec = AudioCodec::aacLC;
        if (sourceInfo && !sourceInfo->sampleRates.isEmpty()) {
            const auto m = SourceSummary::highestSampleRate(sourceInfo);
            // A 48000 Hz source is brought down to 44100, while one at 44100 or below, or of
            // unknown rate, stays automatic.
            s.sampleRate = m && *m > 44100 ? SampleRateOption::hz44100 : SampleRateOption::automatic;
        }
        if (!sourceInfo) {
            s.cbrBitrateKbps = 64;
        } else {
            std::optional<std::int64_t> rate;
            const auto rates = ZedudizokSourceInfo::bitratesKbps(sourceInfo->bitratesBps);
            if (!rates.isEmpty())
                rate = *std::max_element(rates.begin(), rates.end());
            else
                rate = sourceInfo->avgBitrateKbpsFallback;
            // The highest listed bitrate wins, then the average, then 64. A 320 kbps source is
            // held to 128 before the nearest allowed rate for the channel count is looked up.
            s.cbrBitrateKbps = rate ? AACEncoderLimits::nearestBitrate(std::min<std::int64_t>(*rate, 128),
                                                                       s.channels == ChannelSetting::mono)
                                    : 64;
        }
        result.wasCodecAdjusted = false;
    }
    result.settings = s;
    return result;
}

std::optional<ExportSettings> PresetManager::loadNewBookDefaults(QSettings& settings)
{
    const QVariant value = settings.value(QStringLiteral("export.newBookDefaultSettings"));
    if (!value.isValid())
        return std::nullopt;
    const QByteArray data = value.toByteArray();
    // With exceptions off, malformed text yields a discarded value; the try below covers valid
    // JSON that fromJson refuses.
    const Json j = Json::parse(data.toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    try {
        return ExportSettings::fromJson(j);
    } catch (...) {
        return std::nullopt;
    }
}

bool PresetManager::hasNewBookDefaults(QSettings& settings)
{
    // Parses the stored text in full, so unreadable defaults count as none.
    return loadNewBookDefaults(settings).has_value();
}

void PresetManager::saveNewBookDefaults(const ExportSettings& exportSettings, QSettings& settings)
{
    try {
        // The text is complete before the store is touched, so an exception while building it
        // leaves the earlier defaults in place.
        const std::string text = exportSettings.toJson().dump();
        settings.setValue(QStringLiteral("export.newBookDefaultSettings"), QByteArray::fromStdString(text));
    } catch (...) {
    }
}
