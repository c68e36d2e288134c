#include "app/MainWindow.h"

#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/LocalizationManager.h"
#include "platform/Localization.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : MainWindow(nullptr, parent) {}

MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tolvane"));
    m_placeholder = new QLabel(this);
    m_placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(m_placeholder);
    const bool library = controller && controller->libraryEnabled();
    setMinimumSize(495, library ? 484 : 506);
    resize(495, 506);
    if (controller)
        m_menus = new AppMenus(this, controller);
    retranslate();
    connect(&LocalizationManager::shared(), &LocalizationManager::languageDidChange, this, &MainWindow::retranslate);
}

MainWindow::~MainWindow() = default;

void MainWindow::retranslate()
{
    m_placeholder->setText(
        Localization::text("main.dropzone.title", "Drop audio files here", "Placeholder of the empty main window"));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_controller || m_controller->isQuitting()) {
        event->accept();
        return;
    }
    // Closing the main window quits; the quit path decides (and may refuse).
    event->ignore();
    QTimer::singleShot(0, m_controller, [c = m_controller] { c->requestQuit(); });
}
