#pragma once

// The Custom tab of the export window: every export parameter by hand,
// starting from a quick-setup preset, with the source-to-output summary. It
// keeps no settings: every control reads and writes the model's settings and
// reports a hand edit to it. A change of channels or sample rate keeps the
// chosen bit rate inside the offered list; a change made while the model puts
// a preset into force is left alone.

#include "model/ExportSettings.h"
#include "ui/export/settings/ExportPickers.h"

#include <QPointer>
#include <QWidget>

class CombinedIOGroup;
class ExportCodecPicker;
class ExportCoverQualityPicker;
class ExportFormatPicker;
class ExportViewModel;
class QCheckBox;
class QGroupBox;
class QLabel;
class SettingsAutoConfigService;
class SplitSection;

namespace CustomTabTexts {
// The localised name of a preset, as the quick-setup menu shows it.
QString presetDisplayName(ExportSettings::Preset preset);
// The low-bitrate help of the codec and bitrate rows: only when HE-AAC
// sources would be re-encoded to AAC-LC below its minimum (32 mono, 64 otherwise).
std::optional<QString> lowBitrateWarningText(const ExportSettings& settings, const SettingsAutoConfigService& autoConfig);
} // namespace CustomTabTexts

class CustomView : public QWidget {
    Q_OBJECT
public:
    CustomView(ExportViewModel* model, bool reuseForNewBooks, QWidget* parent = nullptr);

    // What the channel row shows (automatic only without source channel counts).
    ChannelSetting effectiveChannelSetting() const;
    QList<ChannelSetting> channelOptions() const;
    QList<AudioCodec> codecOptions() const;
    bool reuseForNewBooks() const { return m_reuseForNewBooks; }
    void setReuseForNewBooks(bool on);

    ExportHelpPicker<ExportSettings::Preset>* quickSetupPicker() const { return m_quickSetup; }
    ExportFormatPicker* formatPicker() const { return m_format; }
    ExportCodecPicker* codecPicker() const { return m_codec; }
    QWidget* codecMismatchBox() const { return m_mismatch; }
    QLabel* codecMismatchText() const { return m_mismatchText; }
    ExportHelpPicker<std::int64_t>* bitratePicker() const { return m_bitrate; }
    ExportHelpPicker<ChannelSetting>* channelPicker() const { return m_channels; }
    ExportHelpPicker<SampleRateOption>* sampleRatePicker() const { return m_sampleRate; }
    ExportCoverQualityPicker* coverPicker() const { return m_cover; }
    QGroupBox* splitGroup() const { return m_splitGroup; }
    SplitSection* splitSection() const { return m_split; }
    QWidget* reuseBlock() const { return m_reuseBlock; }
    QCheckBox* reuseCheckBox() const { return m_reuseCheck; }
    CombinedIOGroup* summary() const { return m_summary; }
    // Why audio that could be copied is encoded (hidden when nothing is to be said).
    QLabel* copyNote() const { return m_copyNote; }

public slots:
    // Reads the model again: rows, options, warnings, sections and summary.
    void refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void onSettingsChanged();
    void edit(const std::function<void()>& steps);
    void chooseChannels(ChannelSetting chosen);
    void adjustBitrateForChannelSwitch(ChannelSetting from, ChannelSetting to, ExportSettings& settings);
    void keepBitrateOffered();
    // What the bitrate row shows: the chosen bitrate, else the highest offered.
    std::int64_t shownBitrate() const;
    void writeSettings(const std::function<void(ExportSettings&)>& change);

    QPointer<ExportViewModel> m_model;
    bool m_reuseForNewBooks;
    int m_editDepth = 0;
    bool m_changedDuringEdit = false;
    ChannelSetting m_seenChannels;
    SampleRateOption m_seenSampleRate;

    ExportHelpPicker<ExportSettings::Preset>* m_quickSetup = nullptr;
    ExportFormatPicker* m_format = nullptr;
    ExportCodecPicker* m_codec = nullptr;
    QWidget* m_mismatch = nullptr;
    QLabel* m_mismatchText = nullptr;
    ExportHelpPicker<std::int64_t>* m_bitrate = nullptr;
    ExportHelpPicker<ChannelSetting>* m_channels = nullptr;
    ExportHelpPicker<SampleRateOption>* m_sampleRate = nullptr;
    ExportCoverQualityPicker* m_cover = nullptr;
    QGroupBox* m_splitGroup = nullptr;
    SplitSection* m_split = nullptr;
    QWidget* m_reuseBlock = nullptr;
    QCheckBox* m_reuseCheck = nullptr;
    CombinedIOGroup* m_summary = nullptr;
    QLabel* m_copyNote = nullptr;
};
