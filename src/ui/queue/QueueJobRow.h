#pragma once

// What one row of the build-queue list shows and offers, derived afresh from
// the job each time: the status line, the settings summary, the failure text
// of the tooltip, the latest build log, the hover button, the context menu
// and the accessible value. The row's two confirmations (stop a running
// build, remove a queued or running job) are window-modal message boxes.

#include "export/queue/QueueController.h"
#include "model/QueueJob.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;
class QMessageBox;

namespace QueueJobRow {

enum class Action { cancel, retry, moveUp, moveDown, reveal, showLog, remove, separator };

struct MenuItem {
    Action action = Action::separator;
    QString text;
    bool operator==(const MenuItem&) const = default;
};

enum class HoverButton { none, cancel, retry };

// "M4B · 64 kbps · Mono"; "MP3 · VBR".
QString settingsSummary(const ExportSettings& settings);
// "Pending · M4B · 64 kbps · Mono", or the status name alone ("Done · Saved as …" for a
// book that went under another name); empty while running (the bar shows instead).
QString statusLine(const QueueJob& job);
// Failed and interrupted: the newest failed attempt's message.
std::optional<QString> failureMessage(const QueueJob& job);
// Completed under another name than the one the job was to take: "Saved as
// “Book 2.m4b”: “Book.m4b” holds another file, which stays as it is."
std::optional<QString> savedAsMessage(const QueueJob& job);
// The row's tooltip: the failure message, or where a completed book went.
std::optional<QString> toolTip(const QueueJob& job);
// Failed and interrupted: the log path of the newest attempt that has one.
std::optional<QString> latestLogPath(const QueueJob& job);
// "Running, 50%", "Failed, <message>", "Done, Saved as …", "Pending".
QString accessibilityValue(const QueueJob& job);
// The percentage text: progress × 100 rounded half away from zero, "%"; "—" for a progress that is not finite.
QString percentText(double progress);
// Width of the bar's fill within `width`: at least 2.
double progressFillWidth(double width, double progress);
HoverButton hoverButton(QueueJobStatus status);
// The context menu; `fileExists` tells whether the latest log is still there.
QList<MenuItem> menuItems(const QueueJob& job, const std::function<bool(const QString&)>& fileExists);
// The named accessibility actions (Cancel or Retry, then Move Up and Move Down for pending jobs).
QStringList accessibilityActions(const QueueJob& job);

// Texts of the confirmations.
QString stopTitle(const QString& displayTitle);
QString stopMessage();
QString stopAction();
QString removeTitle(const QString& displayTitle);
QString removeMessage(QueueJobStatus status);
QString removeAction();

// Runs one action for the job: cancel and remove ask first where the job
// asks for it (the box is window-modal on `parent` and returned; none when
// no box was needed). Reveal and Show Build Log show the file in the file manager.
QMessageBox* perform(Action action, const QueueJob& job, QueueController& queue, QWidget* parent);
// The stop confirmation; "Stop Build" cancels `jobID` (the job as it is then).
QMessageBox* confirmStop(const QString& displayTitle, const QUuid& jobID, QueueController& queue, QWidget* parent);

} // namespace QueueJobRow
