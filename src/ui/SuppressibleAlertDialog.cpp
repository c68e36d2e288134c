/*
 * Runs a message box modally with the shared checkbox and reports its outcome to the alert's
 * stored state. A suppressed alert returns early, before the box is touched.
 */
#include "ui/SuppressibleAlertDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QSettings>

QCheckBox* addSuppressionCheckbox(QMessageBox& alert)
{
    auto* checkbox = new QCheckBox(SuppressibleAlert::checkboxTitle());
    checkbox->setChecked(false);
    alert.setCheckBox(checkbox);
    return checkbox;
}

bool confirmSuppressibleAlert(SuppressibleAlert alert, QMessageBox& box, QAbstractButton* confirmButton,
                              QSettings& store)
{
    if (alert.isSuppressed(store))
        return true;
    QCheckBox* checkbox = addSuppressionCheckbox(box);
    box.exec();
    // A null confirmButton, or a box closed in another way, counts as not confirmed.
    const bool confirmed = confirmButton && box.clickedButton() == confirmButton;
    alert.recordClose(store, checkbox->isChecked(), confirmed);
    return confirmed;
}

void showSuppressibleNotice(SuppressibleAlert alert, QMessageBox& box, QSettings& store)
{
    if (alert.isSuppressed(store))
        return;
    QCheckBox* checkbox = addSuppressionCheckbox(box);
    box.exec();
    // A notice has no action to confirm, so false is passed.
    alert.recordClose(store, checkbox->isChecked(), false);
}
