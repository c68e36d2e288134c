/*
 * Builds the Custom tab and keeps its controls in step with the export model, which owns the
 * settings. Pickers read the model through bindings and write a changed copy back. The model's
 * change signal then leads to onSettingsChanged() and on to refresh(), which recomputes option
 * lists, visibility and texts. edit() groups several writes so that they are handled as one change
 * when the outermost edit ends. A change of channels or sample rate that no preset made also
 * passes through keepBitrateOffered(), which keeps the bitrate within the offered list.
 */
#include "ui/export/settings/CustomView.h"

#include "export/settings/ExportPresets.h"
#include "export/settings/ExportSettingsServices.h"
#include "model/UnitText.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/settings/BitrateOptions.h"
#include "ui/export/settings/CombinedIOGroup.h"
#include "ui/export/settings/OutputPickers.h"
#include "ui/export/settings/SplitSection.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace CustomTabTexts {

// The switch has no default case, so a compiler can point out an enumerator that was added without
// a name. The return after it covers a value outside the enum.
QString presetDisplayName(ExportSettings::Preset preset)
{
    using P = ExportSettings::Preset;
    switch (preset) {
    case P::custom: return tr_text("export.custom.preset.custom.name", "Custom", "Custom preset name");
    case P::highDetail: return tr_text("export.custom.preset.highdetail", "High Detail", "High Detail preset name");
    case P::balanced: return tr_text("export.custom.preset.balanced", "Balanced", "Balanced preset name");
    case P::spaceSaver: return tr_text("export.custom.preset.spacesaver", "Space Saver", "Space Saver preset name");
    case P::iPodCompatibility:
        return tr_text("export.custom.preset.ipod", "Vintage Devices (iPod)", "iPod compatibility preset name");
    }
    return {};
}

// A warning needs both an HE-AAC source that will be converted to AAC-LC and a bitrate that is
// unset or under the minimum. With stereo, 56 warns and 64 does not; with mono, 40 is already
// enough.
std::optional<QString> lowBitrateWarningText(const ExportSettings& settings, const SettingsAutoConfigService& autoConfig)
{
    if (!autoConfig.convertsHEAACToLC(settings))
        return std::nullopt;
    // Only an explicit mono setting gets the lower limit; automatic is held to 64 like stereo,
    // whatever the source has.
    const std::int64_t minimum = settings.channels == ChannelSetting::mono ? 32 : 64;
    if (settings.cbrBitrateKbps && *settings.cbrBitrateKbps >= minimum)
        return std::nullopt;
    return tr_text("export.help.lowbitratewarning",
                   "**Low-Bitrate Stereo Source**\n"
                   "AAC-LC stereo needs at least 64 kbps. To use AAC-LC, set the bitrate to 64 kbps or higher.",
                   "Low-bitrate stereo source warning help text");
}

} // namespace CustomTabTexts

namespace {

QGroupBox* customGroup(QWidget* parent, int rowSpacing = 14)
{
    auto* box = new QGroupBox(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(rowSpacing);
    return box;
}

QString channelLabel(const ChannelSetting& channels)
{
    switch (channels) {
    case ChannelSetting::automatic: return tr_text("export.custom.channels.auto", "Auto", "Auto channels option");
    case ChannelSetting::mono: return tr_text("export.custom.channels.mono", "Mono", "Mono channels option");
    case ChannelSetting::stereo: return tr_text("export.custom.channels.stereo", "Stereo", "Stereo channels option");
    }
    return {};
}

// No value means that the channel count is unknown, either without a summary or with an empty set.
// Callers treat this apart from a count of 1.
std::optional<std::int64_t> highestChannelCount(const std::optional<ZedudizokSourceInfo>& info)
{
    if (!info || info->channels.isEmpty())
        return std::nullopt;
    return *std::max_element(info->channels.begin(), info->channels.end());
}

// A wrapping caption: two points smaller than the window's text, in the
// secondary colour.
QLabel* captionLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    QFont caption = label->font();
    // The floor keeps the caption legible. It also covers a font sized in pixels, whose point size
    // reads as -1.
    caption.setPointSizeF(std::max(6.0, caption.pointSizeF() - 2));
    label->setFont(caption);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Symbols::secondary(parent->palette()));
    label->setPalette(p);
    return label;
}

// The orange box under the codec row, with its triangle.
class CodecMismatchBox : public QFrame {
public:
    explicit CodecMismatchBox(QWidget* parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("export.codec.mismatch"));
        auto* row = new QHBoxLayout(this);
        // The left margin adds up to 32: 10 up to the triangle, 14 for its width and 8 of gap. It
        // must change together with the rectangle in paintEvent(), or the text runs into the
        // triangle.
        row->setContentsMargins(10 + 14 + 8, 6, 10, 6);
        text = captionLabel(QStringLiteral("export.codec.mismatch.text"), this);
        row->addWidget(text, 1);
    }
    // Public so that the view can keep the label and change its words in refresh().
    QLabel* text = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor orange(255, 149, 0);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, Symbols::withOpacity(orange, 0.10));
        // The triangle has a fixed top, so it stays beside the first line when the text wraps and
        // the box grows.
        Symbols::paint(painter, Symbols::Symbol::WarningTriangleFill, QRectF(10, 7, 14, 14), orange);
    }
};

} // namespace

// The seen channels and sample rate start from the model's present settings. Otherwise the first
// change signal, whatever it was about, could look like a channel or rate edit and move the
// bitrate.
CustomView::CustomView(ExportViewModel* model, bool reuseForNewBooks, QWidget* parent)
    : QWidget(parent), m_model(model), m_reuseForNewBooks(reuseForNewBooks),
      m_seenChannels(model->settings().channels), m_seenSampleRate(model->settings().sampleRate)
{
    using P = ExportSettings::Preset;
    setObjectName(QStringLiteral("export.custom"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // Handed to the codec and cover pickers, so that steps they run through it count as one edit
    // of this view.
    const SettingsEditScope scope = [this](const std::function<void()>& steps) { edit(steps); };

    // Quick setup.
    QGroupBox* quick = customGroup(this);
    // Both sides of the binding check the model pointer, and the picker falls back to Custom once
    // the model is gone.
    m_quickSetup = new ExportHelpPicker<P>(
        tr_text("export.custom.quicksetup.label", "Presets", "Presets picker label"),
        Binding<P>{[this] { return m_model ? m_model->customTabQuickSetup() : P::custom; },
                   [this](const P& preset) {
                       if (m_model)
                           m_model->applyCustomQuickSetup(preset);
                   }},
        {P::custom, P::highDetail, P::balanced, P::spaceSaver, P::iPodCompatibility}, CustomTabTexts::presetDisplayName,
        tr_text("export.help.quicksetup",
                "**Presets**\n"
                "Pick a starting preset. You can still tweak any control below.\n"
                "\n"
                "**Vintage Devices (iPod)**\n"
                "This profile targets older click-wheel iPods and legacy players, ensuring smooth playback even for "
                "long books over 12 hours.",
                "Presets help text"),
        std::nullopt, {}, {0, 3}, quick);
    m_quickSetup->setObjectName(QStringLiteral("export.custom.quicksetup"));
    m_quickSetup->infoButton()->setAccessibilityLabel(tr_text(
        "export.custom.quicksetup.info.a11y", "Presets information", "Presets info button accessibility label"));
    quick->layout()->addWidget(m_quickSetup);
    column->addWidget(quick);

    // Audio.
    QGroupBox* audio = customGroup(this);
    audio->setObjectName(QStringLiteral("export.custom.audio"));
    // A new format is an applied configuration: its writes are left to the model's flag.
    m_format = new ExportFormatPicker(model, {}, false, {}, audio);
    audio->layout()->addWidget(m_format);
    m_codec = new ExportCodecPicker(model, {}, false, std::nullopt, scope, audio);
    audio->layout()->addWidget(m_codec);
    auto* mismatch = new CodecMismatchBox(audio);
    // refresh() shows or hides the box and swaps its text through these two pointers.
    m_mismatch = mismatch;
    m_mismatchText = mismatch->text;
    audio->layout()->addWidget(m_mismatch);

    // The option list is empty here and is filled by the refresh() that ends the constructor. The
    // value shown comes from shownBitrate(), so an unset bitrate still displays a number.
    m_bitrate = new ExportHelpPicker<std::int64_t>(
        tr_text("export.custom.bitrate.label", "Bitrate", "Bitrate picker label"),
        Binding<std::int64_t>{[this] { return shownBitrate(); },
                              [this](const std::int64_t& kbps) {
                                  // The new value and the notice to the model run inside one edit,
                                  // so onSettingsChanged() sees the state after both.
                                  edit([this, kbps] {
                                      writeSettings([kbps](ExportSettings& s) { s.cbrBitrateKbps = kbps; });
                                      m_model->customSettingDidChange();
                                  });
                              }},
        {}, [](const std::int64_t& kbps) { return UnitText::of(double(kbps), 0, UnitText::Unit::kbps); },
        tr_text("export.help.targetbitrate",
                "**Target Bitrate**\n"
                "Defines your book's final size and clarity. Tolvane lists only bitrates that make sense for your "
                "source \u2014 higher ones are skipped when the input itself doesn't contain enough detail to benefit "
                "from them.\n"
                "\n"
                "\u26A0\uFE0F In stereo, total bitrate is split per channel (e.g., 128 kbps stereo \u2248 64 kbps mono).",
                "Target bitrate help text"),
        std::nullopt, {}, {}, audio);
    m_bitrate->setObjectName(QStringLiteral("export.custom.bitrate"));
    m_bitrate->infoButton()->setAccessibilityLabel(
        tr_text("export.custom.bitrate.info.a11y", "Bitrate information", "Bitrate info button accessibility label"));
    audio->layout()->addWidget(m_bitrate);

    // The getter turns automatic into the layout of the source where that is known. The setter
    // goes through chooseChannels() rather than a plain write, because a channel switch may have
    // to change the bitrate as well.
    m_channels = new ExportHelpPicker<ChannelSetting>(
        tr_text("export.custom.channels.label", "Sound Channels", "Sound channels picker label"),
        Binding<ChannelSetting>{[this] { return effectiveChannelSetting(); },
                                [this](const ChannelSetting& chosen) { chooseChannels(chosen); }},
        {}, channelLabel,
        tr_text("export.help.channels",
                "**Stereo**\n"
                "Two audio tracks for left and right channels. Preserves ambience and spatial effects, but doubles the "
                "required bitrate and file size.\n"
                "\n"
                "**Mono**\n"
                "Single audio track \u2014 ideal for voice and smaller files. Compact and efficient, though converting "
                "from stereo may slightly reduce clarity.",
                "Channels help text"),
        std::nullopt, {}, {}, audio);
    m_channels->setObjectName(QStringLiteral("export.custom.channels"));
    m_channels->infoButton()->setAccessibilityLabel(tr_text("export.custom.channels.info.a11y",
                                                            "Sound channels information",
                                                            "Sound channels info button accessibility label"));
    audio->layout()->addWidget(m_channels);

    m_sampleRate = new ExportHelpPicker<SampleRateOption>(
        tr_text("export.custom.samplerate.label", "Sample Rate", "Sample rate picker label"),
        Binding<SampleRateOption>{[this] {
                                      // Automatic is displayed as the option that matches the
                                      // source, while the setting itself stays automatic until the
                                      // user picks a rate.
                                      const SampleRateOption rate = m_model->settings().sampleRate;
                                      return rate == SampleRateOption::automatic
                                          ? m_model->sampleRateOptionsService().sourceMatchedOption()
                                          : rate;
                                  },
                                  [this](const SampleRateOption& rate) {
                                      // This write stands outside edit() and does not notify the
                                      // model itself. The change of rate is noticed in
                                      // onSettingsChanged(), where keepBitrateOffered() corrects
                                      // the bitrate and then reports the custom change.
                                      writeSettings([rate](ExportSettings& s) { s.sampleRate = rate; });
                                  }},
        {}, SampleRateOptionsService::optionLabel,
        tr_text("export.help.samplerate",
                "**Sample Rate**\n"
                "Defines how finely audio frequencies are captured. For voice, it barely affects quality or size "
                "\u2014 higher values are a safe default.\n"
                "\n"
                "Lowering it makes sense only for vintage players. Using 22 kHz helps old iPods handle books longer "
                "than 12 hours.",
                "Sample rate help text"),
        std::nullopt, {}, {}, audio);
    m_sampleRate->setObjectName(QStringLiteral("export.custom.samplerate"));
    m_sampleRate->infoButton()->setAccessibilityLabel(tr_text("export.custom.samplerate.info.a11y",
                                                              "Sample rate information",
                                                              "Sample rate info button accessibility label"));
    audio->layout()->addWidget(m_sampleRate);
    column->addWidget(audio);

    // Cover.
    QGroupBox* cover = customGroup(this);
    m_cover = new ExportCoverQualityPicker(model, scope, cover);
    cover->layout()->addWidget(m_cover);
    column->addWidget(cover);

    // Split into parts.
    m_splitGroup = new QGroupBox(this);
    m_splitGroup->setObjectName(QStringLiteral("export.custom.split"));
    auto* splitLayout = new QVBoxLayout(m_splitGroup);
    splitLayout->setContentsMargins(0, 0, 0, 0);
    m_split = new SplitSection(model, m_splitGroup);
    splitLayout->addWidget(m_split);
    column->addWidget(m_splitGroup);

    // Reuse for new books (library mode).
    m_reuseBlock = new QWidget(this);
    m_reuseBlock->setObjectName(QStringLiteral("export.custom.reuse"));
    auto* reuse = new QVBoxLayout(m_reuseBlock);
    reuse->setContentsMargins(0, 0, 0, 0);
    reuse->setSpacing(4);
    m_reuseCheck = new QCheckBox(tr_text("export.custom.reuseForNewBooks", "Use these settings for new books",
                                         "Export Custom tab: opt-in checkbox making the current settings the starting "
                                         "point for books that have none yet"),
                                 m_reuseBlock);
    m_reuseCheck->setObjectName(QStringLiteral("export.custom.reuse.check"));
    // The box gets its state before the signal is connected; in the other order, opening the tab
    // with it ticked would already store new defaults.
    m_reuseCheck->setChecked(m_reuseForNewBooks);
    connect(m_reuseCheck, &QCheckBox::toggled, this, &CustomView::setReuseForNewBooks);
    auto* note = new QLabel(tr_text("export.custom.reuseForNewBooks.perBookNote", "Settings are saved with this book.",
                                    "Export Custom tab: caption clarifying that each book already remembers its own "
                                    "settings"),
                            m_reuseBlock);
    QFont small = note->font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    note->setFont(small);
    QPalette notePalette = note->palette();
    notePalette.setColor(QPalette::WindowText, Symbols::secondary(palette()));
    note->setPalette(notePalette);
    reuse->addWidget(m_reuseCheck);
    reuse->addWidget(note);
    column->addWidget(m_reuseBlock);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_summary = new CombinedIOGroup(this);
    column->addWidget(m_summary);
    m_copyNote = captionLabel(QStringLiteral("export.custom.copy.note"), this);
    // Hidden until refresh() finds a note to show, so that an empty label takes no room.
    m_copyNote->setVisible(false);
    column->addWidget(m_copyNote);

    // A settings change goes through onSettingsChanged(), which can postpone it during an edit and
    // check the bitrate. The three other signals go straight to refresh(), since they only call
    // for a redraw of what is shown.
    connect(model, &ExportViewModel::settingsChanged, this, &CustomView::onSettingsChanged);
    connect(model, &ExportViewModel::customTabQuickSetupChanged, this, &CustomView::refresh);
    connect(model, &ExportViewModel::displayTickChanged, this, &CustomView::refresh);
    connect(model, &ExportViewModel::passthroughAnswersChanged, this, &CustomView::refresh);
    // Fills the pickers that were created with empty option lists and sets the first visibility of
    // the optional blocks.
    refresh();
}

// An explicit choice wins. Automatic follows the highest channel count of the source, so a summary
// with counts 1 and 2 reads as stereo, and it stays automatic while the count is unknown.
ChannelSetting CustomView::effectiveChannelSetting() const
{
    const ChannelSetting channels = m_model->settings().channels;
    if (channels != ChannelSetting::automatic)
        return channels;
    const std::optional<std::int64_t> highest = highestChannelCount(m_model->cachedSourceInfo());
    if (!highest)
        return ChannelSetting::automatic;
    return *highest == 1 ? ChannelSetting::mono : ChannelSetting::stereo;
}

// A mono source is not offered stereo. A source with more channels lists stereo first, and an
// unknown one lists both with mono first.
QList<ChannelSetting> CustomView::channelOptions() const
{
    const std::optional<std::int64_t> highest = highestChannelCount(m_model->cachedSourceInfo());
    if (!highest)
        return {ChannelSetting::mono, ChannelSetting::stereo};
    if (*highest == 1)
        return {ChannelSetting::mono};
    return {ChannelSetting::stereo, ChannelSetting::mono};
}

QList<AudioCodec> CustomView::codecOptions() const
{
    // HE-AAC is always listed (greyed) outside the iPod setup: there is no
    // HE-AAC encoder here, so a low-rate source is offered AAC-LC too.
    if (m_model->customTabQuickSetup() == ExportSettings::Preset::iPodCompatibility)
        return {AudioCodec::aacLC};
    return {AudioCodec::aacLC, AudioCodec::heAAC};
}

// The change is made on a copy and handed over in one call, so the model never sees a half-changed
// set when `change` touches several fields.
void CustomView::writeSettings(const std::function<void(ExportSettings&)>& change)
{
    ExportSettings s = m_model->settings();
    change(s);
    m_model->setSettings(s);
}

// The depth counter lets edits nest: change signals that arrive inside are only noted, and the
// outermost edit handles them once at its end. An edit without any change signal does no extra
// work.
void CustomView::edit(const std::function<void()>& steps)
{
    ++m_editDepth;
    steps();
    --m_editDepth;
    if (m_editDepth == 0 && m_changedDuringEdit) {
        // Cleared before the handler runs, as the handler may itself write settings. A flag left
        // standing would make a later edit run the handler although nothing had changed.
        m_changedDuringEdit = false;
        onSettingsChanged();
    }
}

void CustomView::onSettingsChanged()
{
    if (!m_model)
        return;
    // The steps of an edit may still be half done here, so the signal is noted and edit() calls
    // back later.
    if (m_editDepth > 0) {
        m_changedDuringEdit = true;
        return;
    }
    const ExportSettings& s = m_model->settings();
    const bool channelsChanged = s.channels != m_seenChannels;
    const bool rateChanged = s.sampleRate != m_seenSampleRate;
    // Stored before keepBitrateOffered() is called, because that method writes settings and can
    // bring the change signal back into this one. The inner pass then finds channels and rate
    // unchanged and does not correct again. They are stored for presets too, so a preset's change
    // is not taken for an edit afterwards.
    m_seenChannels = s.channels;
    m_seenSampleRate = s.sampleRate;
    // A preset, quick setup or new format put into force is not an edit.
    if (!m_model->isApplyingPreset() && (channelsChanged || rateChanged))
        keepBitrateOffered();
    refresh();
}

// Gives the bitrate of the settings or, if none is set, the highest one offered, without writing
// it back. For stereo AAC-LC at 44.1 kHz from a 100 kbps source the list ends at 112, so 112 is
// shown. The 96 covers an empty list.
std::int64_t CustomView::shownBitrate() const
{
    const ExportSettings& s = m_model->settings();
    if (s.cbrBitrateKbps)
        return *s.cbrBitrateKbps;
    const QList<std::int64_t> offered = BitrateOptions::offeredBitrates(s, m_model->cachedSourceInfo());
    return offered.isEmpty() ? 96 : offered.last();
}

// Keeps a bitrate that is still on the list and replaces an unset or unlisted one with the highest
// offered, not the nearest. For example, 192 for stereo AAC-LC becomes 128 when the rate changes
// to 22.05 kHz and no source summary is known, since that list ends at 128.
void CustomView::keepBitrateOffered()
{
    const QList<std::int64_t> offered = BitrateOptions::offeredBitrates(m_model->settings(), m_model->cachedSourceInfo());
    const std::optional<std::int64_t> current = m_model->settings().cbrBitrateKbps;
    if (!current || !offered.contains(*current)) {
        writeSettings([&offered](ExportSettings& s) {
            s.cbrBitrateKbps = offered.isEmpty() ? std::nullopt : std::optional<std::int64_t>(offered.last());
        });
    }
    // Reported even when the bitrate stays, because the change of channels or rate that led here
    // is itself a custom change.
    m_model->customSettingDidChange();
}

void CustomView::chooseChannels(ChannelSetting chosen)
{
    const ChannelSetting previous = effectiveChannelSetting();
    // The comparison is with the layout shown, so picking the entry that automatic already
    // displays leaves the setting automatic.
    if (chosen == previous)
        return;
    edit([this, chosen, previous] {
        ExportSettings s = m_model->settings();
        s.channels = chosen;
        // Works on the copy that already has the new channels, so that channels and bitrate reach
        // the model in one write. When the edit ends, keepBitrateOffered() checks the result
        // against the list for the new layout.
        adjustBitrateForChannelSwitch(previous, chosen, s);
        m_model->setSettings(s);
        m_model->customSettingDidChange();
    });
}

// Going to mono lowers the bitrate to fit half of the source's, and going back to stereo restores
// the earlier one. Other switches, such as from an unresolved automatic, change nothing here.
void CustomView::adjustBitrateForChannelSwitch(ChannelSetting from, ChannelSetting to, ExportSettings& settings)
{
    const std::optional<ZedudizokSourceInfo>& info = m_model->cachedSourceInfo();
    if (from == ChannelSetting::stereo && to == ChannelSetting::mono) {
        const std::optional<std::int64_t> sourceKbps = info ? info->sourceBitrateKbps() : std::nullopt;
        // Halving makes sense only for a known bitrate spread over exactly two channels; otherwise
        // the value is left for keepBitrateOffered() to judge.
        if (!sourceKbps || highestChannelCount(info) != 2)
            return;
        // Remembered before the value below is overwritten, so that the way back to stereo can
        // restore it.
        m_model->setBitrateBeforeMonoSwitch(settings.cbrBitrateKbps);
        const std::int64_t half = *sourceKbps / 2;
        if (settings.cbrBitrateKbps && *settings.cbrBitrateKbps > half) {
            static const QList<std::int64_t> steps{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320};
            // The steps ascend, so the last one that fits is the largest. A 100 kbps source has a
            // half of 50, and a setting of 96 becomes 48.
            std::optional<std::int64_t> best;
            for (std::int64_t step : steps)
                if (step <= half)
                    best = step;
            settings.cbrBitrateKbps = best.value_or(64);
        }
    } else if (from == ChannelSetting::mono && to == ChannelSetting::stereo) {
        if (const std::optional<std::int64_t> before = m_model->bitrateBeforeMonoSwitch()) {
            settings.cbrBitrateKbps = *before;
            // The remembered value is used once; if kept, it could overwrite a bitrate chosen
            // later on a further switch to stereo.
            m_model->setBitrateBeforeMonoSwitch(std::nullopt);
        }
    }
}

void CustomView::setReuseForNewBooks(bool on)
{
    m_reuseForNewBooks = on;
    // Brings the box in line when the call comes from code. setChecked() then emits toggled and
    // enters this method again, but the box agrees by that time, so it ends there.
    if (m_reuseCheck->isChecked() != on)
        m_reuseCheck->setChecked(on);
    if (!m_model)
        return;
    if (on)
        PresetManager::saveNewBookDefaults(m_model->settings(), m_model->preferences());
    else
        m_model->preferences().remove(QStringLiteral("export.newBookDefaultSettings"));
}

// Brings the controls in line with the model. It runs after setting changes, on the model's other
// signals and once at construction, so each step sets its state outright instead of relying on
// what was shown before.
void CustomView::refresh()
{
    if (!m_model)
        return;
    using P = ExportSettings::Preset;
    const ExportSettings& s = m_model->settings();
    const std::optional<ZedudizokSourceInfo>& info = m_model->cachedSourceInfo();
    const bool iPod = m_model->customTabQuickSetup() == P::iPodCompatibility;
    // Worked out once and given to both the codec and the bitrate picker, so the two agree on
    // whether to warn.
    const std::optional<QString> lowBitrate
        = CustomTabTexts::lowBitrateWarningText(s, m_model->settingsAutoConfigService());

    m_quickSetup->refresh();
    m_format->setFormatOptions(iPod ? QList<OutputFormat>{OutputFormat::m4b}
                                    : QList<OutputFormat>{OutputFormat::m4b, OutputFormat::m4a, OutputFormat::mp3},
                               iPod);

    const bool mp3 = s.outputFormat == OutputFormat::mp3;
    // MP3 output has no AAC codec to choose, so the row is hidden and its options are left alone
    // until another format returns. The codec in the settings is not touched.
    m_codec->setVisible(!mp3);
    if (!mp3)
        m_codec->setCodecOptions(codecOptions(), iPod, lowBitrate);
    // The format is tested first, so the box cannot appear under a hidden codec row.
    const bool mismatch = !mp3 && m_model->settingsAutoConfigService().convertsHEAACToLC(s);
    m_mismatch->setVisible(mismatch);
    if (mismatch)
        m_mismatchText->setText(
            iPod ? tr_text("export.custom.codec.mismatch.ipod",
                           "iPod compatibility requires AAC-LC. Source will be re-encoded from HE-AAC.",
                           "iPod codec mismatch message")
                 : tr_text("export.custom.codec.mismatch.warning",
                           "Source uses HE-AAC. Re-encoding to AAC-LC may reduce quality.", "Codec mismatch warning"));

    // A bitrate that a preset or an earlier source put in force stays what
    // the build uses; the list holds it beside the offered steps, so the box
    // never shows a value its list lacks.
    QList<std::int64_t> bitrates = BitrateOptions::offeredBitrates(s, info);
    // Inserting at the lower bound keeps the list ascending: 100 goes between 96 and 112 in 64,
    // 80, 96, 112. This affects only the picker, as keepBitrateOffered() works from the list
    // without the extra entry.
    const std::int64_t shown = shownBitrate();
    if (!bitrates.contains(shown))
        bitrates.insert(std::lower_bound(bitrates.begin(), bitrates.end(), shown), shown);
    m_bitrate->setOptions(bitrates);
    m_bitrate->setWarningHelpText(lowBitrate);
    m_channels->setOptions(channelOptions());
    m_sampleRate->setVisible(s.codec != AudioCodec::heAAC);
    m_sampleRate->setOptions(m_model->availableSampleRateOptions());
    m_cover->refresh();

    // The split block needs both M4B output and the model's consent; for other formats it
    // disappears even when splitting is available.
    m_splitGroup->setVisible(s.outputFormat == OutputFormat::m4b && m_model->splitAvailable());
    m_split->refresh();
    // A preference that was never stored counts as false, so the block stays hidden until library
    // mode is on.
    m_reuseBlock->setVisible(m_model->preferences().value(QStringLiteral("library.enabled"), false).toBool());

    const FormatStringService& strings = m_model->formatStringService();
    CombinedIOGroup::Texts texts;
    // The format depends on the string service's own source info and the size on the cached
    // summary, so each has its own dash for an absent source.
    texts.inputFormat = strings.sourceInfo ? strings.sourceInfo->formatLabel() : QStringLiteral("\u2014");
    texts.inputBitrate = strings.sourceBitrateText();
    texts.inputSampleRate = strings.sourceSampleRateText();
    texts.inputChannels = strings.sourceChannelsText();
    texts.inputSize = info ? ExportViewModel::formatFileSize(std::int64_t(info->totalSize)) : QStringLiteral("\u2014");
    texts.outputFormat = FormatStringService::outputFormatLabel(s);
    // Bitrate and size come from a single call, so the two shown figures belong to the same
    // answer.
    const ExportViewModel::ShownOutputTexts output = m_model->shownOutputTexts();
    texts.outputBitrate = output.bitrate;
    texts.outputSampleRate = strings.outputSampleRateText(s);
    texts.outputChannels = strings.outputChannelsText(s);
    texts.outputSize = output.size;
    m_summary->setTexts(texts);
    // Several notes become one paragraph, and without any the label is hidden so that it leaves no
    // gap under the summary.
    const QString note = m_model->copyNoteTexts().join(QLatin1Char(' '));
    m_copyNote->setText(note);
    m_copyNote->setVisible(!note.isEmpty());
}

// Only focus inside this tab is cleared; a field elsewhere in the window keeps it. The event is
// then passed on for the default handling.
void CustomView::mousePressEvent(QMouseEvent* event)
{
    // A click on the empty background ends text editing.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}
