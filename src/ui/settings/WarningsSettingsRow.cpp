/*
 * Offers one button that clears the suppressed alerts and the stored benchmark report, both kept
 * in the same QSettings. The button's enabled state and m_canReset change together in
 * setCanReset(), fed by computeCanReset() at construction, on an alert change and whenever the row
 * is shown.
 */
#include "ui/settings/WarningsSettingsRow.h"

#include "export/speedtest/PerformanceBenchmarkViewModel.h"
#include "model/SuppressibleAlert.h"
#include "platform/Localization.h"

#include <QPushButton>

WarningsSettingsRow::WarningsSettingsRow(QSettings& store, QWidget* parent)
    : SettingsBlockWithToggle(
        tr_text("settings.warnings.label", "Reset Warnings"),
        tr_text("settings.warnings.subtitle", "Restore all previously dismissed confirmation dialogs"),
        LineLimitedLabel::Truncation::tail, nullptr, parent),
      m_store(store)
{
    setObjectName(QStringLiteral("settings.row.warnings"));
    m_button = new QPushButton(tr_text("settings.warnings.reset", "Reset"), this);
    m_button->setObjectName(QStringLiteral("settings.warnings.reset"));
    m_button->setAutoDefault(false);
    m_button->setAccessibleDescription(
        tr_text("settings.warnings.reset.a11y.hint", "Restores all previously dismissed confirmation dialogs."));
    connect(m_button, &QPushButton::clicked, this, &WarningsSettingsRow::resetWarnings);
    connect(&SuppressibleAlert::notifier(), &SuppressibleAlertNotifier::suppressibleAlertDidChange, this,
            &WarningsSettingsRow::refresh);
    setControl(m_button);
    // Needs m_button, which setCanReset() dereferences.
    setCanReset(computeCanReset(m_store));
}

bool WarningsSettingsRow::computeCanReset(QSettings& store)
{
    if (SuppressibleAlert::anySuppressed(store))
        return true;
    return PerformanceBenchmarkViewModel::hasStoredReport(store);
}

void WarningsSettingsRow::refresh()
{
    setCanReset(computeCanReset(m_store));
}

void WarningsSettingsRow::resetWarnings()
{
    SuppressibleAlert::resetAll(m_store);
    // The report goes before the notice is posted, so a listener that reads the store in response
    // no longer finds it.
    m_store.remove(QStringLiteral("export.benchmarkReport"));
    PerformanceBenchmarkNotifier::instance().postDidReset();
    setCanReset(false);
}

void WarningsSettingsRow::showEvent(QShowEvent* event)
{
    SettingsBlockWithToggle::showEvent(event);
    // The row listens for alert changes but not for new benchmark reports; a report stored while
    // it was hidden is picked up here.
    refresh();
}

void WarningsSettingsRow::setCanReset(bool on)
{
    m_canReset = on;
    m_button->setEnabled(on);
}
