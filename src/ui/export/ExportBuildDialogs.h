#pragma once

// The standard panels and alerts of the build road: file and folder dialogs
// opening in the given folder, and message boxes whose texts follow a change
// of the interface language while they are open.

#include "ui/export/ExportBuildEnvironment.h"

#include <functional>
#include <memory>

class QWidget;

// `window`: the window the build runs in, which the panels and alerts
// belong to while it is shown (else the window the user works in).
std::shared_ptr<ExportBuildDialogs> makeStandardExportBuildDialogs(std::function<QWidget*()> window = {});

// The texts of the alert that tells of a name of the book's last build that
// holds a file changed outside Tolvane since: that file stays as it is, and
// the new book is built beside it. The export window and the queue say it
// alike.
namespace ChangedOutsideTexts {
QString title();
QString message();
// One name: "<name>" in "<folder>" and the new book's name.
QString item(const QString& name, const QString& newName, const QString& folderName);
// The name a retried build meant to write holds a file that is not this
// book's build: the same list, under these words.
QString nameTakenTitle();
QString nameTakenMessage();
} // namespace ChangedOutsideTexts
