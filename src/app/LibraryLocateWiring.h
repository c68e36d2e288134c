#pragma once

#include <QString>
#include <QUuid>

#include <optional>

class AppController;
class QWidget;

// Locate Missing Files and the library surface around the book editor, over
// the current container's library store, active-book coordinator and queue.
namespace LibraryLocateWiring {

// Starts Locate Missing Files for the book; does nothing without a library.
void locateMissingFiles(QUuid book, std::optional<QString> title);

// The editor inside the library surface, which follows the library once the
// controller's start-up has wired it; the editor itself with the library off.
QWidget* wrapEditor(AppController& controller, QWidget* editor);

} // namespace LibraryLocateWiring
