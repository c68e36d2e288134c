#pragma once

// The library-mode actions of the idle screen's bottom bar: Add to Queue
// (the open book at the end of the build queue, not started) and Build Now
// (this one book at once, blocked while the queue builds another), and the
// hint that says where queued builds are saved, with a menu to change it.

#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AppSettingsService;
class ExportViewModel;
class QPushButton;

class QueueBuildActions : public QWidget {
    Q_OBJECT
public:
    // `isProcessing` reads whether a queue run is building.
    QueueBuildActions(ExportViewModel* model, std::function<bool()> isProcessing, std::function<void()> onStartExport,
                      std::function<void()> onCancel, QWidget* parent = nullptr);

    QPushButton* addToQueueButton() const { return m_add; }
    QPushButton* buildNowButton() const { return m_buildNow; }
    // The wait between an accepted Add to Queue and the window's closing.
    void setCloseDelayMs(int ms) { m_closeDelayMs = ms; }

public slots:
    // Reads the queue and the confirmation again.
    void refresh();

private:
    void onConfirmedChanged();

    QPointer<ExportViewModel> m_model;
    std::function<bool()> m_isProcessing;
    std::function<void()> m_onStartExport;
    std::function<void()> m_onCancel;
    QPushButton* m_add;
    QPushButton* m_buildNow;
    bool m_lastConfirmed = false;
    int m_closeDelayMs = 900;
};

class QueueDestinationHint : public QToolButton {
    Q_OBJECT
public:
    using FolderChooser = std::function<std::optional<QUrl>()>;

    QueueDestinationHint(std::function<bool()> isProcessing, AppSettingsService* settings,
                         FolderChooser chooser = {}, QWidget* parent = nullptr);

    int refreshTick() const { return m_refreshTick; }
    // The folder panel of the queue destination ("Choose"); none when cancelled.
    static std::optional<QUrl> chooseDestinationFolder();

public slots:
    void refresh();

private:
    void rebuildMenu();
    void changeFolder();

    std::function<bool()> m_isProcessing;
    AppSettingsService* m_settings;
    FolderChooser m_chooser;
    int m_refreshTick = 0;
};
