#pragma once

// The Update Metadata group at the leading end of the idle screen's bottom
// bar: the button that writes the edited tags, chapter titles and artwork
// back into the book's own files, and, when the chapter structure changed
// since import, a warning button whose popover says why that is impossible.
// Whether an update is possible and why not come from the export model.

#include <QPointer>
#include <QWidget>

#include <functional>

class ExportViewModel;
class QAbstractButton;
class QPushButton;
class SettingsPopover;

class UpdateMetadataGroup : public QWidget {
    Q_OBJECT
public:
    // `tooltip` gives the model's explanation of why an update is or is not possible.
    UpdateMetadataGroup(ExportViewModel* model, std::function<QString()> tooltip, QWidget* parent = nullptr);

    void setTooltipSource(std::function<QString()> tooltip);
    QPushButton* button() const { return m_button; }
    QAbstractButton* warningButton() const { return m_warning; }
    bool isWarningPopoverShown() const;
    SettingsPopover* warningPopover() const { return m_popover; }

public slots:
    // Reads the model again: enabled state, texts, warning button.
    void refresh();
    // Sets the fixed texts again in the current language.
    void retranslate();

signals:
    void updateRequested();

private:
    void toggleWarningPopover();
    QString tooltipText() const;

    QPointer<ExportViewModel> m_model;
    std::function<QString()> m_tooltip;
    QPushButton* m_button;
    QAbstractButton* m_warning;
    QPointer<SettingsPopover> m_popover;
};
