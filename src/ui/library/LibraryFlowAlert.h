#pragma once

#include <QString>

#include <functional>

// The modal alert of the library's flows: the main window is raised and
// activated first, the box is application-modal with one OK button, and its
// texts are set again on every change of the interface language while it is
// open.
namespace LibraryFlowAlert {

struct Texts {
    bool warning = false;
    QString message;
    QString informative;
    bool operator==(const Texts&) const = default;
};

void show(const std::function<Texts()>& texts);
// Raises and activates the application's main window (the first visible
// top-level window that has no parent).
void bringApplicationForward();
QString okTitle();
QString cancelTitle();

} // namespace LibraryFlowAlert
