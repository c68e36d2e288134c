#pragma once

#include <QLoggingCategory>
#include <QString>

// One line per event. Areas of the unified log ("Startup", "AppSettings",
// "Localization", ...) become logging categories "com.merrowin.Tolvane.<area>";
// component lines carry a bracketed tag ("[Export] ...").
namespace Log {

inline constexpr const char* subsystem = "com.merrowin.Tolvane";

// The logging category of an area; created once per area name.
const QLoggingCategory& category(const QString& area);

void info(const QString& area, const QString& message);
void warning(const QString& area, const QString& message);
void error(const QString& area, const QString& message);

// "[Tag] message" as one line.
QString tagged(const QString& tag, const QString& message);
// Writes a tagged line ("[Export] ...") to the log at info level.
void line(const QString& tag, const QString& message);

} // namespace Log
