#pragma once

// The "Split into Parts" section of the Custom tab: a header with the book's
// length, the parts estimate, a switch and help; while splitting is on, a row
// that picks the mode and the limit per part (hours or megabytes). It keeps
// nothing: it reads and writes the split fields of the model's settings and
// remembers a picked mode or limit through the model.

#include "export/settings/ExportPresets.h"
#include "model/ExportSettings.h"
#include "model/ZedudizokSourceInfo.h"
#include "ui/export/settings/ExportPickers.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class ExportViewModel;
class QLabel;
class ToggleSwitch;

namespace SplitOptions {
// "12 h 34 m" / "59 m", value and unit joined by narrow no-break spaces; seconds dropped.
QString bookLengthText(double seconds);
// The parts the current choice gives, when the header shows an estimate (2 or more).
std::optional<std::int64_t> partsEstimate(const ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info,
                                          ExportSettings::Preset quickSetup);
// Hour candidates strictly shorter than the book; {1} when none is.
QList<std::int64_t> durationOptions(const std::optional<ZedudizokSourceInfo>& info);
// Megabyte candidates strictly below the larger of the source size and the
// size at the chosen bit rate; {250} when none is (or without a summary).
QList<std::int64_t> sizeOptions(const ExportSettings& settings, const std::optional<ZedudizokSourceInfo>& info);
// "750 MB", "1.0 GB", "1.5 GB".
QString sizeLabel(std::int64_t megabytes);
QString modeLabel(SplitMode mode);
// The settings after the switch is turned on: the stored choice (cleaned
// against the book's options) or by size at the largest size, snapped to chapters.
ExportSettings turnedOn(ExportSettings settings, const std::optional<CustomPresetPersistence::SplitSettings>& stored,
                        const std::optional<ZedudizokSourceInfo>& info);
} // namespace SplitOptions

class SplitSection : public QWidget {
    Q_OBJECT
public:
    explicit SplitSection(ExportViewModel* model, QWidget* parent = nullptr);

    // Reads the model again: texts, switch, controls row, options.
    void refresh();

    ToggleSwitch* splitSwitch() const { return m_switch; }
    QLabel* lengthLabel() const { return m_length; }
    QLabel* estimateLabel() const { return m_estimate; }
    QWidget* controlsRow() const { return m_controls; }
    InlineMenuPicker<SplitMode>* modePicker() const { return m_mode; }
    InlineMenuPicker<std::int64_t>* durationPicker() const { return m_duration; }
    InlineMenuPicker<std::int64_t>* sizePicker() const { return m_size; }

private:
    void setSplitOn(bool on);
    void write(const std::function<void(ExportSettings&)>& change, bool save);

    QPointer<ExportViewModel> m_model;
    QLabel* m_title = nullptr;
    QLabel* m_length = nullptr;
    QLabel* m_estimate = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QWidget* m_controls = nullptr;
    InlineMenuPicker<SplitMode>* m_mode = nullptr;
    InlineMenuPicker<std::int64_t>* m_duration = nullptr;
    InlineMenuPicker<std::int64_t>* m_size = nullptr;
};
