#pragma once
// Shows files in the desktop's file manager: through the freedesktop
// FileManager1 D-Bus service when one answers, else by opening the folder of
// the first file with the desktop's default handler. When neither works, a
// window-modal alert gives the path with a Copy button. The paths go as D-Bus
// arguments or as a URL, never through a shell.

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace RevealInFileManager {

// Asks the session bus's file manager to show `uris`; true when it answered.
using ShowItems = std::function<bool(const QStringList& uris)>;

// The bus call by default; tests put their own in its place.
void setShowItems(ShowItems showItems);
void resetShowItems();

} // namespace RevealInFileManager

// `parent` is the window the alert belongs to (none: the active window).
// Returns the alert when one shows, else nullptr.
QMessageBox* revealInFileManager(const QList<QUrl>& files, QWidget* parent = nullptr);
