#include "app/MainWindow.h"

#include "ui/components/FocusChain.h"

#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/ContentWiring.h"
#include "app/LibraryWindowWiring.h"
#include "library/LibraryBus.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/DropZoneView.h"
#include "ui/mainwindow/ToolbarIconOnlyModifier.h"

#include <QCloseEvent>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : MainWindow(nullptr, parent) {}

MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tolvane"));
    setContextMenuPolicy(Qt::NoContextMenu);
    const bool library = controller && controller->libraryEnabled();
    setMinimumSize(495, library ? 484 : 506);
    resize(495, 506);
    if (controller)
        m_menus = new AppMenus(this, controller);
    if (controller && controller->importCoordinator()) {
        m_content = new ContentView(ContentWiring::servicesFrom(*controller), this);
        setCentralWidget(LibraryWindowWiring::attach(*controller, m_content, this));
        MainToolbar* toolbar = m_content->toolbar();
        addToolBar(Qt::TopToolBarArea, toolbar);
        if (library) {
            // The library window is never lower than its panes need.
            setMinimumHeight(std::max(minimumHeight(), minimumSizeHint().height()));
            resize(width(), std::max(height(), minimumSizeHint().height()));
        }
        ToolbarIconOnlyModifier::apply(toolbar);
        // The File menu's Build item carries Ctrl+E.
        toolbar->setBuildShortcutEnabled(false);
        connect(m_menus, &AppMenus::showNewBookAlert, m_content, &ContentView::startNewBook);
        connect(m_menus, &AppMenus::dropZoneWiggle, this, [] { DropZoneView::postWiggle(); });
        connect(m_content, &ContentView::stateChanged, m_menus, &AppMenus::scheduleEnabledStatesRefresh);
        connect(m_content, &ContentView::fetchMetadataRequested, this,
                [] { BookMetadataEditorWindow::postShowFetchMetadata(); });
    }
    if (m_menus)
        connect(m_menus, &AppMenus::toggleLibrarySidebar, this, [] { LibraryBus::shared().postToggleSidebar(); });
}

MainWindow::~MainWindow() = default;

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

bool MainWindow::focusNextPrevChild(bool next)
{
    return FocusChain::moveInReadingOrder(this, next) || QMainWindow::focusNextPrevChild(next);
}
