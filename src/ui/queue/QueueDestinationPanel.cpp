/*
 * Runs a modal folder dialog and returns the chosen URL, or nothing. choose sets the dialog up
 * completely, with the texts from the three functions above it, before exec blocks the caller
 * until the user answers.
 */
#include "ui/queue/QueueDestinationPanel.h"

#include "platform/Localization.h"
#include "ui/components/FileChooserMessage.h"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

QString QueueDestinationPanel::prompt()
{
    return Localization::text("queue.destination.panel.prompt", "Choose", "Queue destination folder panel confirm button");
}

QString QueueDestinationPanel::title()
{
    return Localization::text("queue.destination.panel.title", "Build Queue Folder",
                              "Title of the queue destination folder panel");
}

QString QueueDestinationPanel::message()
{
    return Localization::text("queue.destination.panel.message",
                              "Choose where the build queue saves finished zedudizoks. You can change this later.",
                              "Queue destination folder panel message");
}

std::optional<QUrl> QueueDestinationPanel::choose(QWidget* parent)
{
    QFileDialog dialog(parent ? parent : QApplication::activeWindow(), title());
    dialog.setObjectName(QStringLiteral("queue.destination.panel"));
    FileChooserMessage::show(&dialog, message());
    dialog.setFileMode(QFileDialog::Directory);
    // Takes effect only in Directory mode, which is set just before.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, prompt());
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    // Without a Documents location the dialog keeps its own starting folder.
    if (!documents.isEmpty())
        dialog.setDirectory(documents.first());
    // The parent may be null when no window of the application is active.
    if (QWidget* w = dialog.parentWidget())
        w->activateWindow();
    // exec runs its own event loop, so timers and other events are still handled while it waits.
    // An accepted dialog without a selection counts as cancelled, which keeps first() below from
    // meeting an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}
