/*
 * Supplies the texts and behaviour of three settings rows whose menus show and change the export
 * model's output format, codec, cover size and cover quality. Each menu reads its current value
 * from the model through a binding, and a chosen row comes back through that binding to the
 * matching select method. That method drops a choice that changes nothing, then hands its writes
 * to runSettingsEdit so that a caller's scope can treat them as one edit. The rows keep no copy of
 * the chosen value, so refresh must run after the model changes elsewhere for the menu faces to
 * follow. A model that has been destroyed reads as a fixed fallback value, and choices are then
 * ignored.
 */
#include "ui/export/settings/OutputPickers.h"

#include "export/settings/ExportPresets.h"
#include "platform/Localization.h"
#include "ui/export/ExportViewModel.h"

#include <algorithm>

namespace OutputPickerTexts {

// The switch has no default, so a compiler can warn when a new format lacks a label. The return
// after it is reached only by a value outside the listed cases and gives an empty text.
QString formatLabel(OutputFormat format)
{
    switch (format) {
    case OutputFormat::m4b: return tr_text("export.format.m4b", "M4B (Zedudizok)", "M4B format label");
    case OutputFormat::m4a: return tr_text("export.format.m4a", "M4A (Tracks)", "M4A format label");
    case OutputFormat::mp3: return tr_text("export.format.mp3", "MP3 (Tracks)", "MP3 format label");
    }
    return {};
}

// Only HE-AAC is tested for; whatever else is passed gets the AAC-LC name, so a third codec would
// need its own branch here.
QString codecLabel(AudioCodec codec)
{
    if (codec == AudioCodec::heAAC)
        return tr_text("export.custom.codec.heaac", "HE-AAC", "HE-AAC codec name");
    return tr_text("export.custom.codec.aaclc", "AAC-LC", "AAC-LC codec name");
}

// Needs the model only for the original size, whose label carries the cover's real pixel size when
// the model knows it. The other sizes are fixed texts.
QString coverSizeLabel(CoverSize size, const ExportViewModel& model)
{
    switch (size) {
    case CoverSize::original:
        if (const std::optional<QSizeF> pixels = model.coverPixelSize()) {
            // The longer side stands for the whole cover, as in the help text: 1400 x 2100 gives
            // "Original (2100 px)". The cast cuts off fractions, so 999.6 shows as 999.
            const int longer = int(std::max(pixels->width(), pixels->height()));
            // The number goes in after the translation lookup, so the lookup key and default text
            // stay the same for every cover. A translation has to keep the literal %d, or no
            // number appears.
            return tr_text("export.custom.cover.size.original.pixels", "Original (%d px)",
                           "Original cover size with pixels")
                .replace(QStringLiteral("%d"), QString::number(longer));
        }
        return tr_text("export.custom.cover.size.original", "Original", "Original cover size");
    case CoverSize::px1000: return tr_text("export.custom.cover.size.1000", "1000 px", "1000 px cover size");
    case CoverSize::px600: return tr_text("export.custom.cover.size.600", "600 px", "600 px cover size");
    }
    return {};
}

// The original quality is worded as 100%, so the menu reads as one percentage scale.
QString coverQualityLabel(CoverQuality quality)
{
    switch (quality) {
    case CoverQuality::original: return tr_text("export.custom.cover.quality.100", "100%", "100% cover quality");
    case CoverQuality::q90: return tr_text("export.custom.cover.quality.90", "90%", "90% cover quality");
    case CoverQuality::q80: return tr_text("export.custom.cover.quality.80", "80%", "80% cover quality");
    case CoverQuality::q70: return tr_text("export.custom.cover.quality.70", "70%", "70% cover quality");
    case CoverQuality::q60: return tr_text("export.custom.cover.quality.60", "60%", "60% cover quality");
    }
    return {};
}

// Shown by the codec menu as the tooltip of its HE-AAC row, which is listed but disabled.
QString heAACUnavailableToolTip()
{
    return tr_text("export.custom.codec.heaac.unavailable",
                   "HE-AAC is not available: this system's AAC encoder writes AAC-LC only.",
                   "Tooltip of the disabled HE-AAC codec option");
}

} // namespace OutputPickerTexts

namespace {

QString outputFormatHelp()
{
    return tr_text("export.help.outputformat",
                   "**M4B (Zedudizok)**\n"
                   "Single file with embedded chapters. Best for Apple Books and Apple devices. Supports chapter "
                   "navigation, remembers playback position, and provides the best support for zedudizok metadata.\n"
                   "\n"
                   "**M4A (Tracks)**\n"
                   "Exports a folder with one M4A file per chapter. Same audio quality as M4B, but split into separate "
                   "files \u2014 without playback position memory or in-file chapter navigation.\n"
                   "\n"
                   "**MP3 (Tracks)**\n"
                   "Exports a folder with one MP3 file per chapter. Most compatible format for older non-Apple "
                   "players, but no in-file chapter navigation or zedudizok-style resume.",
                   "Output format help text");
}

QString codecHelp()
{
    return tr_text("export.help.codec",
                   "**AAC-LC**\n"
                   "The way to go for most users. Best balance of quality and size \u2014 sounds clear at 64 kbps per "
                   "channel and above, works on every device.\n"
                   "\n"
                   "**HE-AAC**\n"
                   "More efficient at low bitrates. Sounds softer on music and requires a modern player. Ideal below "
                   "64 kbps when smaller file size matters more than fidelity.",
                   "Codec help text");
}

// One info button serves both cover menus, so two separately translated texts are joined into one.
// The blank line between them keeps the second bold heading in a paragraph of its own.
QString coverHelp()
{
    const QString size = tr_text(
        "export.help.coversize",
        "**Cover Size**\n"
        "Controls how large your cover appears on devices. Values refer to the longest side in pixels. Keeping up to "
        "**1000 px** is a safe choice for modern players, while **600 px** fits older ones with limited display "
        "memory.\n"
        "\n"
        "All covers are automatically converted to **JPEG**.\n"
        "\n"
        "Options like **1000 px** or **600 px** will be hidden if your image is smaller than **600 px**.",
        "Cover size help text");
    const QString quality = tr_text("export.help.coverquality",
                                    "**Cover Quality**\n"
                                    "Safe to leave unchanged. Controls JPEG compression for the embedded cover. "
                                    "Adjusting it rarely affects total book size \u2014 covers are tiny compared to "
                                    "audio.\n"
                                    "\n"
                                    "A value around **80\u201390%** looks identical to the original.",
                                    "Cover quality help text");
    return size + QStringLiteral("\n\n") + quality;
}

} // namespace

// ------------------------------------------------------------ format

ExportFormatPicker::ExportFormatPicker(ExportViewModel* model, QList<OutputFormat> formatOptions, bool isDisabled,
                                       SettingsEditScope scope, QWidget* parent)
    : ExportSettingRow(tr_text("export.custom.format.label", "Output Format", "Output format picker label"),
                       outputFormatHelp(), parent),
      m_model(model), m_isDisabled(isDisabled), m_scope(std::move(scope))
{
    setObjectName(QStringLiteral("export.format.row"));
    infoButton()->setAccessibilityLabel(tr_text("export.custom.format.info.a11y", "Output format information",
                                                "Output format info button accessibility label"));
    // Reading falls back to M4B once the model is gone, since the menu may still ask for its face
    // text. Writing goes through selectFormat, so a menu click and a direct call pass the same
    // checks.
    Binding<OutputFormat> binding{
        [this] { return m_model ? m_model->settings().outputFormat : OutputFormat::m4b; },
        [this](const OutputFormat& format) { selectFormat(format); }};
    m_menu = new ExportMenuDropdown<OutputFormat>(
        binding, std::move(formatOptions), OutputPickerTexts::formatLabel,
        tr_text("export.custom.format.a11y", "Output format", "Output format picker accessibility label"),
        tr_text("export.custom.format.a11y.hint", "Click or press Space to show the format options",
                "Output format picker accessibility hint"),
        this);
    m_menu->setObjectName(QStringLiteral("export.format.picker"));
    addMenu(m_menu);
    // The menu has already drawn its face while being built; this call is what applies the initial
    // disabled flag to it.
    refresh();
}

// The flag is stored before refresh, which copies it to the menu. Options and flag change together
// here, so a caller cannot update one and forget the other.
void ExportFormatPicker::setFormatOptions(QList<OutputFormat> options, bool isDisabled)
{
    m_isDisabled = isDisabled;
    m_menu->setOptions(std::move(options));
    refresh();
}

void ExportFormatPicker::refresh()
{
    m_menu->setEnabled(!m_isDisabled);
    m_menu->refresh();
}

// Choosing the format already in force does nothing, which matters because the steps below replace
// the whole settings object: without that test, picking M4B again would discard values set by
// hand. The disabled flag is tested here too because direct callers do not pass through the greyed
// menu.
void ExportFormatPicker::selectFormat(OutputFormat format)
{
    if (m_isDisabled || !m_model || format == m_model->settings().outputFormat)
        return;
    // The edit captures the model and the format by value, not the row, so its steps use no member
    // of this widget. The model has to stay alive until the edit has run.
    ExportViewModel* model = m_model;
    runSettingsEdit(m_scope, [model, format] {
        // The flag spans both the replacement and the reconciling, so the model can tell them from
        // a change by hand; for the same reason customSettingDidChange is not called here, unlike
        // in the codec and cover edits. An early return added between the two flag calls would
        // have to clear it.
        model->setIsApplyingPreset(true);
        CustomPresetPersistence::saveCustomOutputFormat(model->preferences(), format);
        // Starts from the service's settings for the new format, not from the current ones, so
        // nothing of the old settings is merged in by this line. Reconciling comes after it
        // because it has to work on the new values.
        model->setSettings(model->settingsAutoConfigService().autoConfiguredSettings(format));
        model->reconcileSettings();
        model->setIsApplyingPreset(false);
    });
}

// ------------------------------------------------------------ codec

ExportCodecPicker::ExportCodecPicker(ExportViewModel* model, QList<AudioCodec> codecOptions, bool isDisabled,
                                     std::optional<QString> warningHelpText, SettingsEditScope scope, QWidget* parent)
    : ExportSettingRow(tr_text("export.custom.codec.label", "Codec", "Codec picker label"), codecHelp(), parent),
      m_model(model), m_isDisabled(isDisabled), m_scope(std::move(scope))
{
    setObjectName(QStringLiteral("export.codec.row"));
    infoButton()->setAccessibilityLabel(
        tr_text("export.custom.codec.info.a11y", "Codec information", "Codec info button accessibility label"));
    // With no model the menu shows AAC-LC, the codec that is not disabled in this row.
    Binding<AudioCodec> binding{[this] { return m_model ? m_model->settings().codec : AudioCodec::aacLC; },
                                [this](const AudioCodec& codec) { selectCodec(codec); }};
    // Starts with no options; setCodecOptions at the end of the constructor fills them in, once
    // the disabled codec and the tooltips are in place.
    m_menu = new ExportMenuDropdown<AudioCodec>(
        binding, {}, OutputPickerTexts::codecLabel,
        tr_text("export.custom.codec.a11y", "Codec", "Codec picker accessibility label"),
        tr_text("export.custom.codec.a11y.hint", "Click or press Space to show the codec options", "Codec picker accessibility hint"),
        this);
    m_menu->setObjectName(QStringLiteral("export.codec.picker"));
    // No HE-AAC encoder here: the option is listed, greyed, with the reason.
    m_menu->setDisabledOptions({AudioCodec::heAAC});
    // Called for each row as the menu is about to open. AAC-LC gets an empty text because it has
    // nothing to explain.
    m_menu->setRowToolTip([](const AudioCodec& codec) {
        return codec == AudioCodec::heAAC ? OutputPickerTexts::heAACUnavailableToolTip() : QString();
    });
    addMenu(m_menu);
    setCodecOptions(std::move(codecOptions), isDisabled, std::move(warningHelpText));
}

// Replaces options, disabled flag and warning in one go. Passing no warning text hides the warning
// button, while an empty text still shows it.
void ExportCodecPicker::setCodecOptions(QList<AudioCodec> options, bool isDisabled,
                                        std::optional<QString> warningHelpText)
{
    m_isDisabled = isDisabled;
    m_menu->setOptions(std::move(options));
    setWarningHelpText(warningHelpText);
    refresh();
}

void ExportCodecPicker::refresh()
{
    m_menu->setEnabled(!m_isDisabled);
    m_menu->refresh();
}

// Sets the codec and then resets the values that depend on it, so an earlier sample rate, channel
// or bitrate choice does not carry over. Choosing the current codec returns early and leaves those
// values alone. Disabled codecs are filtered by the menu before the binding is called; this method
// tests only the flag of the whole row.
void ExportCodecPicker::selectCodec(AudioCodec codec)
{
    if (m_isDisabled || !m_model || codec == m_model->settings().codec)
        return;
    ExportViewModel* model = m_model;
    runSettingsEdit(m_scope, [model, codec] {
        // Reads the settings afresh, changes one thing and writes them back, so each step builds
        // on what the model holds after the step before it. Every call is a separate setSettings;
        // only the scope, if there is one, joins them.
        auto write = [model](const std::function<void(ExportSettings&)>& change) {
            ExportSettings s = model->settings();
            change(s);
            model->setSettings(s);
        };
        write([codec](ExportSettings& s) { s.codec = codec; });
        write([](ExportSettings& s) { s.sampleRate = SampleRateOption::hz44100; });
        write([](ExportSettings& s) { s.channels = ChannelSetting::stereo; });
        // The starting bitrate follows the new codec: 64 for HE-AAC, 320 for AAC-LC.
        write([codec](ExportSettings& s) { s.cbrBitrateKbps = codec == AudioCodec::heAAC ? 64 : 320; });
        // Comes after the other writes so that the defaults are worked out with the new codec, not
        // the old one.
        write([](ExportSettings& s) { s.applyCodecBitrateDefaults(); });
        model->reconcileSettings();
        // Reported last, when the settings are reconciled, so whatever reacts to the change finds
        // the final values.
        model->customSettingDidChange();
    });
}

// ------------------------------------------------------------ cover

ExportCoverQualityPicker::ExportCoverQualityPicker(ExportViewModel* model, SettingsEditScope scope, QWidget* parent)
    : ExportSettingRow(tr_text("export.custom.cover.label", "Cover Quality", "Cover quality label"), coverHelp(), parent),
      m_model(model), m_scope(std::move(scope))
{
    setObjectName(QStringLiteral("export.cover.row"));
    infoButton()->setAccessibilityLabel(tr_text("export.custom.cover.info.a11y", "Cover size and quality information",
                                                "Cover info button accessibility label"));
    Binding<CoverSize> size{[this] { return m_model ? m_model->settings().coverSize : CoverSize::original; },
                            [this](const CoverSize& value) { selectSize(value); }};
    m_sizeMenu = new ExportMenuDropdown<CoverSize>(
        size, {},
        [this](const CoverSize& value) {
            // coverSizeLabel takes the model by reference, so a vanished model has to be caught
            // here; the label is then empty.
            return m_model ? OutputPickerTexts::coverSizeLabel(value, *m_model) : QString();
        },
        tr_text("export.custom.cover.size.a11y", "Cover size", "Cover size picker accessibility label"), std::nullopt,
        this);
    m_sizeMenu->setObjectName(QStringLiteral("export.cover.size.picker"));
    // The sizes on offer depend on the model, so they are asked for each time the menu is built
    // instead of being stored. This source takes precedence over the empty list given to the
    // constructor.
    m_sizeMenu->setOptionsSource([this] { return m_model ? m_model->availableCoverSizes() : QList<CoverSize>(); });

    Binding<CoverQuality> quality{
        [this] { return m_model ? m_model->settings().coverQuality : CoverQuality::original; },
        [this](const CoverQuality& value) { selectQuality(value); }};
    // The qualities are fixed, unlike the sizes, and run upwards from 60% to 100%.
    m_qualityMenu = new ExportMenuDropdown<CoverQuality>(
        quality, {CoverQuality::q60, CoverQuality::q70, CoverQuality::q80, CoverQuality::q90, CoverQuality::original},
        OutputPickerTexts::coverQualityLabel,
        tr_text("export.custom.cover.quality.a11y", "Cover quality", "Cover quality picker accessibility label"),
        std::nullopt, this);
    m_qualityMenu->setObjectName(QStringLiteral("export.cover.quality.picker"));
    addMenu(m_sizeMenu);
    addMenu(m_qualityMenu);
}

// Redraws both menus from the model. This row has no disabled flag, so there is no enabled state
// to apply as in the other two.
void ExportCoverQualityPicker::refresh()
{
    m_sizeMenu->refresh();
    m_qualityMenu->refresh();
}

// Copies the settings, changes the one field and writes the copy back, leaving the other values as
// they were. No reconciling follows, since no other value is derived from the cover size here. The
// change is reported after the write, so a reaction to it reads the new size.
void ExportCoverQualityPicker::selectSize(CoverSize size)
{
    if (!m_model || size == m_model->settings().coverSize)
        return;
    ExportViewModel* model = m_model;
    runSettingsEdit(m_scope, [model, size] {
        ExportSettings s = model->settings();
        s.coverSize = size;
        model->setSettings(s);
        model->customSettingDidChange();
    });
}

// Works like selectSize for the quality field. The equality test keeps a click on the checked row
// from being reported as a change made by hand.
void ExportCoverQualityPicker::selectQuality(CoverQuality quality)
{
    if (!m_model || quality == m_model->settings().coverQuality)
        return;
    ExportViewModel* model = m_model;
    runSettingsEdit(m_scope, [model, quality] {
        ExportSettings s = model->settings();
        s.coverQuality = quality;
        model->setSettings(s);
        model->customSettingDidChange();
    });
}
