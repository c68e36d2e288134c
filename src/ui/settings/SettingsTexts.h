#pragma once

#include <QHash>
#include <QString>

// The settings window's texts built into the application for German.
namespace SettingsTexts {

QHash<QString, QString> german();

} // namespace SettingsTexts
