#include "app/MainWindow.h"
#include "ui/components/ScreenFit.h"

#include "ui/components/FocusChain.h"

#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/ContentWiring.h"
#include "app/LibraryWindowWiring.h"
#include "library/LibraryBus.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryThreePaneController.h"
#include "ui/library/window/LibraryPaneGeometry.h"
#include "ui/components/LayoutRequests.h"
#include "ui/library/window/LibraryWindowAttachment.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/DropZoneView.h"
#include "ui/mainwindow/ToolbarIconOnlyModifier.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QToolBar>
#include <QTimer>

#include <algorithm>

namespace {

// The narrowest the main window gets: the editor's width (495), or wider
// when the menu bar's titles in the chosen language need more room, so no
// menu is pushed into the menu bar's overflow, or the content's texts do (a
// longer header line in some languages).
constexpr int editorMinimumWidth = 495;
// The lowest the main window gets: the editor's height (506), or the
// library's (its panes at least 513 under the menu bar and the toolbar) —
// but never taller than the screen leaves, down to a content of 300 that
// still shows the header and a few chapter rows (the chapters scroll).
constexpr int editorMinimumHeight = 506;
constexpr int libraryMinimumHeight = 484;
constexpr int lowestContentHeight = 300;

} // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindow(nullptr, parent) {}

MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tolvane"));
    setContextMenuPolicy(Qt::NoContextMenu);
    ScreenFit::keep(this, [this] { fitMinimumHeight(); });
    const bool library = controller && controller->libraryEnabled();
    setMinimumSize(editorMinimumWidth, library ? libraryMinimumHeight : editorMinimumHeight);
    resize(editorMinimumWidth, editorMinimumHeight);
    if (controller)
        m_menus = new AppMenus(this, controller);
    if (controller && controller->importCoordinator()) {
        m_content = new ContentView(ContentWiring::servicesFrom(*controller), this);
        setCentralWidget(LibraryWindowWiring::attach(*controller, m_content, this));
        MainToolbar* toolbar = m_content->toolbar();
        addToolBar(Qt::TopToolBarArea, toolbar);
        if (library) {
            // The library window is never lower than its panes need.
            fitMinimumHeight();
            resize(width(), std::max(height(), minimumHeight()));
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
    // Menu titles and the content's texts change with the language: the
    // minimum width follows them.
    menuBar()->installEventFilter(this);
    LayoutRequests::follow(centralWidget(), this, [this] { fitMinimumWidth(); });
    fitMinimumWidth();
}

void MainWindow::fitMinimumWidth()
{
    // With the library, its panes set the window's minimum, menu bar included.
    if (const LibraryWindowAttachment* library = LibraryWindowAttachment::of(centralWidget());
        library && library->container() && library->container()->controller()) {
        library->container()->controller()->updateWindowMinimumWidth();
        return;
    }
    int least = std::max(editorMinimumWidth, menuBar()->sizeHint().width());
    if (centralWidget())
        least = std::max(least, centralWidget()->minimumSizeHint().width());
    setMinimumWidth(least);
}

int MainWindow::chromeHeight() const
{
    int chrome = 0;
    if (QMenuBar* bar = menuBar(); bar && bar->isVisibleTo(this) && !bar->isNativeMenuBar())
        chrome += bar->sizeHint().height();
    for (const QToolBar* toolbar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (toolbar->isVisibleTo(this) && !toolbar->isFloating() && toolBarArea(const_cast<QToolBar*>(toolbar)) == Qt::TopToolBarArea)
            chrome += toolbar->sizeHint().height();
    return chrome;
}

void MainWindow::fitMinimumHeight()
{
    // On a low screen (1920x1080 at 2x leaves 540 points) the minimum gives
    // way, so the whole window, title bar and bottom bar included, stays on it.
    const int chrome = chromeHeight();
    const auto within = [this](int wanted, int lowest) {
        return ScreenFit::minimumWithin(this, {minimumWidth(), wanted}, {minimumWidth(), lowest}).height();
    };
    const LibraryWindowAttachment* library = LibraryWindowAttachment::of(centralWidget());
    if (library && library->container()) {
        const int panes = LibraryPaneGeometry::windowMinHeight;
        library->container()->setMinimumHeight(within(panes + chrome, lowestContentHeight + chrome) - chrome);
        const int wanted = std::max({libraryMinimumHeight, library->container()->minimumHeight() + chrome,
                                     minimumSizeHint().height()});
        setMinimumHeight(within(wanted, lowestContentHeight + chrome));
        return;
    }
    setMinimumHeight(within(editorMinimumHeight, lowestContentHeight + chrome));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == menuBar()
        && (event->type() == QEvent::ActionChanged || event->type() == QEvent::ActionAdded
            || event->type() == QEvent::ActionRemoved || event->type() == QEvent::FontChange)
        && !m_minimumWidthFitPending) {
        // Many titles change at once: fit once, after the last. A language
        // with taller letters makes the menu bar taller, and the content
        // below it needs its height still.
        m_minimumWidthFitPending = true;
        QTimer::singleShot(0, this, [this] {
            m_minimumWidthFitPending = false;
            fitMinimumWidth();
            fitMinimumHeight();
        });
    }
    return QMainWindow::eventFilter(watched, event);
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
