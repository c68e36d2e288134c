#pragma once

// The What's New window: at most one, 500 wide and 560 to 1000 high, closed
// by its Close button, its title bar or Escape while it is the active window,
// and forgotten when closed. Retitled when the interface language changes.

#include "ui/whatsnew/ReleaseNotes.h"

#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace WhatsNewWindow {

// Opens the window for `releases`, or brings the open one to the front with
// its content as it was. Nothing opens for an empty list.
void open(const QList<Release>& releases);
// The open window; none when none is open.
QWidget* current();
// Closes the open window, if any, and forgets it.
void close();
// Sets the open window's title in the current interface language.
void updateTitle();

// What the window's buttons reach beyond it: the support mail draft
// (subject suffix, body) and the opening of an address. The application sets
// them at start; without a composer "Request a Feature" does nothing. Without
// an opener the desktop's mail program is asked, and when none answers the
// support address is shown with Copy.
struct Actions {
    std::function<std::optional<QUrl>(const QString& subjectSuffix, const QString& body)> composeSupportMail;
    std::function<void(const QUrl&)> openUrl;
};
void setActions(Actions actions);
const Actions& actions();

} // namespace WhatsNewWindow
