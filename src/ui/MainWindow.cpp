/*
 * Builds the main window from a title, an initial size of 900 by 640 and a centred, localized
 * label asking for audio files; the window owns the label.
 */
#include "ui/MainWindow.h"

#include "platform/Localization.h"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tolvane"));
    auto* placeholder = new QLabel(Localization::text("main.dropzone.title", "Drop audio files here",
                                                      "Placeholder of the empty main window"),
                                   this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(900, 640);
}
