#pragma once

// The folder panel of the build queue's destination: one folder, starting in
// Documents, confirmed with "Choose", with a short title and the message
// inside the panel. None when the user cancels.

#include <QUrl>

#include <optional>

class QWidget;

namespace QueueDestinationPanel {

QString prompt();
QString title();
QString message();
std::optional<QUrl> choose(QWidget* parent = nullptr);

} // namespace QueueDestinationPanel
