/*
 * Derives everything a queue row shows or offers from the job passed in, keeping no state of its
 * own. The job's status drives it: hoverButton maps it to a button that menuItems repeats as an
 * entry, while failureMessage and savedAsMessage feed the tooltip, which the accessible value
 * reuses. A chosen action goes to perform, which either calls the queue controller at once or
 * opens a box whose callback calls it later. Such callbacks hold the job's id and a guarded
 * controller pointer, because list and controller can change while the box is open.
 */
#include "ui/queue/QueueJobRow.h"

#include "model/UnitText.h"
#include "platform/Localization.h"
#include "ui/export/window/ResultScreens.h"
#include "ui/outline/RevealInFileManager.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <cmath>

namespace {

// Joins the settings pieces and the "saved as" text; the pending line has its own dot inside its
// translatable format.
const QString dot = QStringLiteral(" \u00B7 ");

QString formatName(OutputFormat format)
{
    // There is no default case, so a compiler can warn about a format added later; a value outside
    // the cases gives an empty name.
    switch (format) {
    case OutputFormat::m4b:
        return QStringLiteral("M4B");
    case OutputFormat::mp3:
        return QStringLiteral("MP3");
    case OutputFormat::m4a:
        return QStringLiteral("M4A");
    }
    return {};
}

// Gates both the failure text and the log path, so a job in another status, cancelled included,
// shows neither, even if its attempts still hold them.
bool failedOrInterrupted(QueueJobStatus status)
{
    return status == QueueJobStatus::failed || status == QueueJobStatus::interrupted;
}

QString text(const char* key, const char* english)
{
    return Localization::text(key, english);
}

} // namespace

QString QueueJobRow::settingsSummary(const ExportSettings& settings)
{
    QStringList pieces{formatName(settings.outputFormat)};
    // A job without a constant bitrate counts as VBR; 64 gives the number without decimals.
    pieces << (settings.cbrBitrateKbps ? UnitText::of(double(*settings.cbrBitrateKbps), 0, UnitText::Unit::kbps)
                                       : QStringLiteral("VBR"));
    // Any other channel setting adds no piece, which leaves just format and bitrate.
    if (settings.channels == ChannelSetting::mono)
        pieces << text("library.queue.row.channels.mono", "Mono");
    else if (settings.channels == ChannelSetting::stereo)
        pieces << text("library.queue.row.channels.stereo", "Stereo");
    return pieces.join(dot);
}

QString QueueJobRow::statusLine(const QueueJob& job)
{
    if (job.status == QueueJobStatus::running)
        return {};
    // The numbered placeholders let a translation swap the two parts. The settings go in last, so
    // their text is not searched for placeholders again.
    if (job.status == QueueJobStatus::pending)
        return Localization::text("library.queue.row.pending.format", "%1$@ · %2$@")
            .replace(QStringLiteral("%1$@"), job.status.localizedName())
            .replace(QStringLiteral("%2$@"), settingsSummary(job.settings));
    // Has a value for completed jobs alone, so the remaining statuses fall through to the bare
    // name.
    if (const auto savedAs = savedAsMessage(job))
        return job.status.localizedName() + dot + *savedAs;
    return job.status.localizedName();
}

std::optional<QString> QueueJobRow::savedAsMessage(const QueueJob& job)
{
    if (job.status != QueueJobStatus::completed)
        return std::nullopt;
    // Without a URL the job was moved from, there is no second name to report.
    const std::optional<QUrl> requested = job.movedFromURL();
    if (!requested)
        return std::nullopt;
    return ExportCompletedView::savedAsText(job.outputURL, *requested);
}

std::optional<QString> QueueJobRow::toolTip(const QueueJob& job)
{
    // The two messages need different statuses and so exclude each other; their order here decides
    // nothing.
    if (auto failure = failureMessage(job))
        return failure;
    return savedAsMessage(job);
}

std::optional<QString> QueueJobRow::failureMessage(const QueueJob& job)
{
    if (!failedOrInterrupted(job.status))
        return std::nullopt;
    // Walks from the end of the list, where the newest attempt stands, and passes over attempts
    // whose outcome is no failure. With failures A and B followed by an attempt without one, the
    // result is B's message.
    for (auto it = job.attempts.rbegin(); it != job.attempts.rend(); ++it)
        if (const auto* failure = it->outcome.get<JobAttempt::Outcome::Failure>())
            return failure->message;
    return std::nullopt;
}

std::optional<QString> QueueJobRow::latestLogPath(const QueueJob& job)
{
    if (!failedOrInterrupted(job.status))
        return std::nullopt;
    // Searches separately from failureMessage, so the log and the message can come from different
    // attempts.
    for (auto it = job.attempts.rbegin(); it != job.attempts.rend(); ++it)
        if (it->logPath)
            return it->logPath;
    return std::nullopt;
}

QString QueueJobRow::percentText(double progress)
{
    // Must come before the rounding, since llround has no defined result for NaN or infinity.
    if (!std::isfinite(progress))
        return QStringLiteral("—");
    // Finite values are not clamped: 0.456 gives 46%, and 1.2 would give 120%, although the bar
    // stops at its full width.
    return QString::number(std::llround(progress * 100.0)) + QLatin1Char('%');
}

QString QueueJobRow::accessibilityValue(const QueueJob& job)
{
    QString value = job.status.localizedName();
    if (job.status == QueueJobStatus::running)
        value += QStringLiteral(", ") + percentText(job.progress);
    // A running job has neither a failure nor a "saved as" message, so at most one part follows
    // the status name.
    if (const auto message = toolTip(job))
        value += QStringLiteral(", ") + *message;
    return value;
}

double QueueJobRow::progressFillWidth(double width, double progress)
{
    // NaN fails both comparisons below and would get through the clamp, so it is caught first and
    // leaves the bar full. Infinities are clamped like other values out of range.
    double f = 1.0;
    if (!std::isnan(progress))
        f = progress < 0 ? 0.0 : (progress >= 1.0 ? 1.0 : progress);
    // For a width of 200, progress 0.5 gives 100 and progress 0 gives 2. The minimum also holds
    // when the width itself is smaller than 2.
    return std::max(2.0, width * f);
}

QueueJobRow::HoverButton QueueJobRow::hoverButton(QueueJobStatus status)
{
    switch (status) {
    case QueueJobStatus::pending:
    case QueueJobStatus::running:
        return HoverButton::cancel;
    case QueueJobStatus::failed:
    case QueueJobStatus::cancelled:
    case QueueJobStatus::interrupted:
        return HoverButton::retry;
    // Completed jobs end up here: there is nothing left to cancel or to try again.
    default:
        return HoverButton::none;
    }
}

QList<QueueJobRow::MenuItem> QueueJobRow::menuItems(const QueueJob& job,
                                                    const std::function<bool(const QString&)>& fileExists)
{
    const auto separator = MenuItem{Action::separator, {}};
    QList<MenuItem> items;
    // Taking the first entry from hoverButton keeps the menu and the row's button offering the
    // same action.
    switch (hoverButton(job.status)) {
    case HoverButton::cancel:
        items << MenuItem{Action::cancel, text("library.queue.row.cancel", "Cancel")};
        break;
    case HoverButton::retry:
        items << MenuItem{Action::retry, text("library.queue.row.retry", "Retry")};
        break;
    case HoverButton::none:
        break;
    }
    if (job.status == QueueJobStatus::pending)
        items << separator << MenuItem{Action::moveUp, text("library.queue.row.moveUp", "Move Up")}
              << MenuItem{Action::moveDown, text("library.queue.row.moveDown", "Move Down")};
    // Completed jobs have no entry before this separator; QMenu by default hides a separator at
    // the start of a menu.
    if (job.status == QueueJobStatus::completed)
        items << separator << MenuItem {Action::reveal, text("library.queue.row.reveal", "Show in File Manager")};
    // The test for an empty function comes before the call, because calling an empty std::function
    // throws. Callers that pass none simply get no log entry.
    if (const auto log = latestLogPath(job); log && fileExists && fileExists(*log))
        items << separator << MenuItem{Action::showLog, text("library.queue.row.showLog", "Show Build Log")};
    items << separator << MenuItem{Action::remove, text("library.queue.row.remove", "Remove from Queue")};
    return items;
}

QStringList QueueJobRow::accessibilityActions(const QueueJob& job)
{
    QStringList names;
    // Passing no file check avoids a disk lookup for an entry that the filter below would drop
    // anyway.
    for (const MenuItem& item : menuItems(job, {}))
        if (item.action == Action::cancel || item.action == Action::retry || item.action == Action::moveUp
            || item.action == Action::moveDown)
            names << item.text;
    return names;
}

QString QueueJobRow::stopTitle(const QString& displayTitle)
{
    // The title is put in by plain replacement, so percent signs in a book's title are not read as
    // placeholders.
    return text("library.queue.confirm.stop.title.format", "Stop building “%@”?").replace(QStringLiteral("%@"), displayTitle);
}

QString QueueJobRow::stopMessage()
{
    return text("library.queue.confirm.stop.message",
                "Progress on this book will be lost. The job stays in the queue for Retry.");
}

QString QueueJobRow::stopAction()
{
    return text("library.queue.confirm.stop.action", "Stop Build");
}

QString QueueJobRow::removeTitle(const QString& displayTitle)
{
    return text("library.queue.confirm.remove.title.format", "Remove “%@” from the queue?")
        .replace(QStringLiteral("%@"), displayTitle);
}

QString QueueJobRow::removeMessage(QueueJobStatus status)
{
    if (status == QueueJobStatus::running)
        return text("library.queue.confirm.remove.message.running", "The current build stops and the job is deleted.");
    // Serves every status but running; perform asks before removal just for pending and running
    // jobs.
    return text("library.queue.confirm.remove.message.pending",
                "The job is deleted from the queue. The book itself is not affected.");
}

QString QueueJobRow::removeAction()
{
    return text("library.queue.confirm.remove.action", "Remove");
}

namespace {

// A window-modal box with one destructive button and a cancel button; `confirmed` runs on the first.
QMessageBox* confirmation(const QString& title, const QString& message, const QString& action, QWidget* parent,
                          const QString& objectName, std::function<void()> confirmed)
{
    // The box deletes itself when closed, so the returned pointer is valid only until then.
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setIcon(QMessageBox::Warning);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowTitle(title);
    QAbstractButton* act = box->addButton(action, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Return therefore picks Cancel, and the destructive button has to be chosen deliberately.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Compares the button itself, so Cancel and Escape close the box without running the callback.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [act, confirmed](QAbstractButton* clicked) {
        if (clicked == act)
            confirmed();
    });
    // Returns without waiting for an answer; the callback runs later from the event loop, after
    // the caller has moved on.
    box->open();
    return box;
}

} // namespace

QMessageBox* QueueJobRow::confirmStop(const QString& displayTitle, const QUuid& jobID, QueueController& queue,
                                      QWidget* parent)
{
    // The controller may be gone by the time the user answers; the guarded pointer is then null
    // and the callback does nothing. The id is captured by value for the same reason.
    QPointer<QueueController> controller(&queue);
    return confirmation(stopTitle(displayTitle), stopMessage(), stopAction(), parent,
                        QStringLiteral("queue.confirm.stop"), [controller, jobID] {
                            if (controller)
                                controller->cancelJob(jobID);
                        });
}

QMessageBox* QueueJobRow::perform(Action action, const QueueJob& job, QueueController& queue, QWidget* parent)
{
    const QUuid id = job.id;
    QPointer<QueueController> controller(&queue);
    switch (action) {
    case Action::cancel:
        // A running build has progress to lose and so asks first; a pending job is cancelled
        // directly.
        if (job.status == QueueJobStatus::running)
            return confirmStop(job.displayTitle, id, queue, parent);
        queue.cancelJob(id);
        return nullptr;
    case Action::retry:
        queue.retryJob(id);
        return nullptr;
    case Action::moveUp:
        // The flag gives the direction: true moves up, false moves down.
        queue.moveJob(id, true);
        return nullptr;
    case Action::moveDown:
        queue.moveJob(id, false);
        return nullptr;
    case Action::reveal:
        revealInFileManager({job.outputURL});
        return nullptr;
    case Action::showLog:
        // The path is looked up again from the job, and without one nothing is shown.
        if (const auto log = latestLogPath(job))
            revealInFileManager({QUrl::fromLocalFile(*log)});
        return nullptr;
    case Action::remove:
        // Jobs that are neither waiting nor building are removed without a question.
        if (job.status == QueueJobStatus::pending || job.status == QueueJobStatus::running)
            return confirmation(removeTitle(job.displayTitle), removeMessage(job.status), removeAction(), parent,
                                QStringLiteral("queue.confirm.remove"), [controller, id] {
                                    if (controller)
                                        controller->removeJob(id);
                                });
        queue.removeJob(id);
        return nullptr;
    case Action::separator:
        return nullptr;
    }
    return nullptr;
}
