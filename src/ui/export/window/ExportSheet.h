#pragma once

// The content of the export window: exactly one screen for the model's state
// (settings, waiting for the save dialog, build progress, completed, failed,
// metadata progress, metadata updated), each given its data and callbacks
// here, and the state's toolbar items ("Log" while work runs, "Open in …"
// when done). The callbacks carry what follows a build: closing the window,
// returning to the settings, clearing the book when the user asked for it,
// switching a library book to its built file, opening the result.

#include "model/ExportSettings.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/window/AssociatedApp.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

class ExportSheet : public QWidget {
    Q_OBJECT
public:
    using Tab = ExportViewModel::ExportTab;
    ExportSheet(ExportViewModel* model, std::function<void(QSize)> onSizeChange,
                std::function<void(Tab)> onSegmentedControlSync, Tab tabBeforeExport, QWidget* parent = nullptr);

    ExportViewModel* viewModel() const { return m_vm; }
    QWidget* currentScreen() const { return m_screen; }
    // The toolbar items the sheet declares; the window places them.
    QList<QWidget*> toolbarItems() const;
    QPushButton* engineRoomButton() const { return m_log; }
    QPushButton* openInButton() const { return m_openIn; }
    bool canSwitchToBuiltFile() const { return m_canSwitchToBuiltFile; }
    bool didSwitchToBuiltFile() const { return m_didSwitchToBuiltFile; }

    // How the sheet closes its own window (set by the window; plain close() otherwise).
    void setCloseWindow(std::function<void()> close) { m_closeWindow = std::move(close); }

    // Replaces the Save Log dialog: the chosen path, empty for a cancel.
    using SavePathChooser = std::function<QString(QWidget* parent, const QString& proposedName)>;
    static void setSavePathChooser(SavePathChooser chooser);

    void closeWindow();
    void resetToIdle();
    // The model goes back to its settings as the window closes: no settings
    // screen is made for a window about to go (it would set up its tab, and
    // a long book's source checks with it, for nothing).
    void resetToIdleAndClose();
    // Its window is closing: later states make no screen.
    void markClosing() { m_closing = true; }
    void closeAfterBuild();
    void closeAfterMetadataUpdate();
    void closeAfterFailure();
    void startOver();
    void clearBook();
    void refreshBuiltFileSwitch();
    void switchToBuiltFile();
    std::optional<AssociatedApp> associatedAppForState() const;
    void openInAssociatedApp();
    void saveErrorLog();
    void emailErrorReport();

signals:
    // A new screen replaced the previous one.
    void screenChanged();

private:
    void onStateChanged();
    void rebuildScreen();
    void updateToolbarItems();
    void reveal(const QList<QUrl>& files) const;
    QWidget* makeScreen();
    QWidget* makeSavePanelScreen();
    QWidget* makeIdleScreen(std::function<void()> onCancel, std::function<void()> onStartExport,
                            std::function<void()> onUpdateMetadata);

    QPointer<ExportViewModel> m_vm;
    bool m_closing = false;
    ExportModelActions m_actions;
    std::function<void(QSize)> m_onSizeChange;
    std::function<void(Tab)> m_onSegmentedControlSync;
    Tab m_tabBeforeExport;
    bool m_canSwitchToBuiltFile = false;
    bool m_didSwitchToBuiltFile = false;
    std::function<void()> m_closeWindow;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_screen;
    QString m_shownCase;
    QPushButton* m_log = nullptr;
    QPushButton* m_openIn = nullptr;
    int m_switchGeneration = 0;
};
