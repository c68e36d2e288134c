#pragma once

// The output-format, codec and cover rows of the Custom tab. They read and
// write the export model's settings directly; a format choice replaces the
// settings by the automatic configuration of that format (an applied
// configuration, not an edit), a codec choice re-derives the dependent
// values, a cover choice changes one field.

#include "model/ExportSettings.h"
#include "ui/export/settings/ExportPickers.h"

#include <QPointer>

class ExportViewModel;

namespace OutputPickerTexts {
QString formatLabel(OutputFormat format);
QString codecLabel(AudioCodec codec);
QString coverSizeLabel(CoverSize size, const ExportViewModel& model);
QString coverQualityLabel(CoverQuality quality);
// Why HE-AAC is listed but cannot be chosen.
QString heAACUnavailableToolTip();
} // namespace OutputPickerTexts

class ExportFormatPicker : public ExportSettingRow {
public:
    ExportFormatPicker(ExportViewModel* model, QList<OutputFormat> formatOptions, bool isDisabled,
                       SettingsEditScope scope = {}, QWidget* parent = nullptr);

    void setFormatOptions(QList<OutputFormat> options, bool isDisabled);
    void refresh();
    ExportMenuDropdown<OutputFormat>* menu() const { return m_menu; }
    void selectFormat(OutputFormat format);

private:
    QPointer<ExportViewModel> m_model;
    bool m_isDisabled;
    SettingsEditScope m_scope;
    ExportMenuDropdown<OutputFormat>* m_menu;
};

class ExportCodecPicker : public ExportSettingRow {
public:
    ExportCodecPicker(ExportViewModel* model, QList<AudioCodec> codecOptions, bool isDisabled,
                      std::optional<QString> warningHelpText, SettingsEditScope scope = {}, QWidget* parent = nullptr);

    void setCodecOptions(QList<AudioCodec> options, bool isDisabled, std::optional<QString> warningHelpText);
    void refresh();
    ExportMenuDropdown<AudioCodec>* menu() const { return m_menu; }
    void selectCodec(AudioCodec codec);

private:
    QPointer<ExportViewModel> m_model;
    bool m_isDisabled;
    SettingsEditScope m_scope;
    ExportMenuDropdown<AudioCodec>* m_menu;
};

class ExportCoverQualityPicker : public ExportSettingRow {
public:
    explicit ExportCoverQualityPicker(ExportViewModel* model, SettingsEditScope scope = {}, QWidget* parent = nullptr);

    void refresh();
    ExportMenuDropdown<CoverSize>* sizeMenu() const { return m_sizeMenu; }
    ExportMenuDropdown<CoverQuality>* qualityMenu() const { return m_qualityMenu; }
    void selectSize(CoverSize size);
    void selectQuality(CoverQuality quality);

private:
    QPointer<ExportViewModel> m_model;
    SettingsEditScope m_scope;
    ExportMenuDropdown<CoverSize>* m_sizeMenu;
    ExportMenuDropdown<CoverQuality>* m_qualityMenu;
};
