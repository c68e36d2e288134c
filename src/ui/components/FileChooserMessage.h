#pragma once
// The instruction of a file chooser, shown inside the chooser above its
// folders. A window title holds only a few words before the window manager
// cuts it; the title says what is chosen, the label how and why.

#include <QString>

class QFileDialog;
class QLabel;

namespace FileChooserMessage {

// Shows `message` word-wrapped at the top of `dialog` and gives back its
// label ("fileChooser.message"). The dialog becomes Qt's own: a native one
// has no room for the label.
QLabel* show(QFileDialog* dialog, const QString& message);

} // namespace FileChooserMessage
