#pragma once

// "Reset Warnings": brings back every confirmation silenced with "Don't show
// this again" and forgets the stored speed-test report. Enabled only while
// there is something to reset.

#include "ui/settings/SettingsLayout.h"

#include <QSettings>

class QPushButton;

class WarningsSettingsRow : public SettingsBlockWithToggle {
    Q_OBJECT
public:
    explicit WarningsSettingsRow(QSettings& store, QWidget* parent = nullptr);

    bool canReset() const { return m_canReset; }
    QPushButton* resetButton() const { return m_button; }

    // Any silenced confirmation, else a stored speed-test report.
    static bool computeCanReset(QSettings& store);

    void refresh();
    void resetWarnings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setCanReset(bool on);

    QSettings& m_store;
    bool m_canReset = false;
    QPushButton* m_button = nullptr;
};
