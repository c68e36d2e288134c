#pragma once

// What the export window shows while nothing builds: the active tab's
// settings (preset cards or the Custom tab) in a scroll area without visible
// scroll bars, and a bottom bar with Update Metadata, Cancel and Build, or in
// library mode Add to Queue and Build Now with the queue's destination hint.
// It keeps no settings; it puts the active tab into force when shown and
// whenever the tab changes, and reports the natural size of its settings
// content so the window can fit itself to it.
//
// Build runs the model's startBuild. Cancel and Update Metadata are signals
// for the window (the window closes; the in-place update starts); Return
// presses the primary button and Escape presses Cancel.

#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AppSettingsService;
class ContentSizeReporter;
class ExportViewModel;
class QPushButton;
class QScrollArea;
class QueueBuildActions;
class QueueDestinationHint;
class UpdateMetadataGroup;

class ExportIdleView : public QWidget {
    Q_OBJECT
public:
    explicit ExportIdleView(ExportViewModel* model, QWidget* parent = nullptr);

    // The Build (and Build Now) action; by default the model's startBuild.
    void setStartExportAction(std::function<void()> action);
    // Whether the Update Metadata group is offered (it is by default).
    void setUpdateMetadataAvailable(bool available);
    // The model's explanation of why an update is or is not possible, shown
    // as the Update Metadata tooltip while the button is disabled.
    void setUpdateMetadataTooltipSource(std::function<QString()> tooltip);
    // Where the queue's folders are read and remembered; by default the shared service.
    void setSettingsService(AppSettingsService* settings);
    void setDestinationChooser(std::function<std::optional<QUrl>()> chooser);

    // Library mode: "library.enabled" and a build queue wired into the model's environment.
    bool isLibraryMode() const;
    // The settings content's natural size (full width, its own height).
    QSizeF contentSize() const;

    QWidget* tabContent() const { return m_tab; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* buildButton() const { return m_build; }
    UpdateMetadataGroup* updateMetadataGroup() const { return m_update; }
    QueueBuildActions* queueActions() const { return m_queueActions; }
    QueueDestinationHint* destinationHint() const { return m_hint; }

public slots:
    // Reads the queue, the library switch and the Update Metadata state again.
    void refreshBar();

signals:
    void cancelRequested();
    void updateMetadataRequested();
    void contentSizeChanged(const QSizeF& size);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void activateCurrentTab();
    void showTab();
    void startExport();
    void pressPrimary();
    void reportContentSize();
    void rebuildQueueWidgets();

    QPointer<ExportViewModel> m_model;
    std::function<void()> m_startExport;
    bool m_updateAvailable = true;
    std::function<QString()> m_updateTooltip;
    AppSettingsService* m_settings = nullptr;
    std::function<std::optional<QUrl>()> m_chooser;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_tab = nullptr;
    UpdateMetadataGroup* m_update = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_build = nullptr;
    QWidget* m_queueSlot = nullptr;
    QueueBuildActions* m_queueActions = nullptr;
    QueueDestinationHint* m_hint = nullptr;
    ContentSizeReporter* m_sizeReporter = nullptr;
    bool m_shownTab = false;
    int m_shownTabKind = -1;
};
