#pragma once

// "Don't show this again" for message boxes: the shared checkbox and the
// protocol every suppressible confirmation or notice follows.

#include "model/SuppressibleAlert.h"

class QAbstractButton;
class QCheckBox;
class QMessageBox;
class QSettings;

// Creates the shared, unchecked "Don't show this again" checkbox, puts it on
// `alert` and returns it so that its state can be read after the box closed.
QCheckBox* addSuppressionCheckbox(QMessageBox& alert);

// A confirmation: true when the action goes ahead. A switched-off alert is not
// shown and counts as confirmed; otherwise the box is shown with the checkbox,
// and closing it with `confirmButton` and the checkbox on switches it off.
bool confirmSuppressibleAlert(SuppressibleAlert alert, QMessageBox& box, QAbstractButton* confirmButton,
                              QSettings& store);

// A notice: shown unless switched off; closing it with the checkbox on switches it off.
void showSuppressibleNotice(SuppressibleAlert alert, QMessageBox& box, QSettings& store);
