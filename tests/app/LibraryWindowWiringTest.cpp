#include "AppTestSupport.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "library/LibraryPreferences.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryToolbarHead.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainToolbar.h"

#include <QDir>
#include <QPixmap>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

// The main window as a user starts it, with and without the library.
class LibraryWindowWiring : public ::testing::Test {
protected:
    void TearDown() override
    {
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    void start()
    {
        controller = startQuietController(prefs.store, [this](AppController& c) {
            c.setLibraryFolder(data.filePath(QStringLiteral("Library")));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
        window = controller->mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    void grab(const QString& name)
    {
        QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
        if (folder.isEmpty())
            folder = QDir::tempPath() + QStringLiteral("/tolvane-library-window");
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"));
    }

    IsolatedSettings prefs;
    QTemporaryDir data;
    std::unique_ptr<AppController> controller;
    MainWindow* window = nullptr;
};

TEST_F(LibraryWindowWiring, WithTheLibraryOnTheMainWindowShowsThreePanesUnderOneToolbar)
{
    prefs.store->setValue(QStringLiteral("library.enabled"), true);
    start();
    auto* container = qobject_cast<LibraryThreePaneContainer*>(window->centralWidget());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->editorContent(), window->content());
    EXPECT_EQ(container->booksHost()->objectName(), QStringLiteral("tolvane.library.sidebarHost"));
    LibraryThreePaneController* panes = container->controller();
    EXPECT_TRUE(panes->columnsVisible());
    EXPECT_GE(container->height(), 513);
    EXPECT_EQ(panes->sourcesPane()->width(), 220);
    EXPECT_EQ(panes->booksPane()->width(), 280);
    EXPECT_GE(panes->editorPane()->width(), 495);
    // The library's head leads the editor's own toolbar.
    QToolBar* toolbar = window->content()->toolbar();
    ASSERT_GE(toolbar->actions().size(), 8);
    EXPECT_EQ(toolbar->actions().at(1)->objectName(), QLatin1String(LibraryToolbarHead::togglePanelsID));
    EXPECT_EQ(toolbar->actions().at(3)->objectName(), QLatin1String(LibraryToolbarHead::searchID));
    grab(QStringLiteral("app-library-window"));

    // The View menu's toggle hides both columns.
    QAction* toggle = window->menus()->action(QStringLiteral("library.command.toggle"));
    ASSERT_TRUE(toggle);
    window->menus()->refreshEnabledStates();
    toggle->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panes->columnsVisible() && !panes->isTogglingPanels(); }, 5000));
    EXPECT_EQ(prefs.store->value(QLatin1String(LibraryPreferences::panelsStateKey)).toString(),
              QStringLiteral("classic"));
    EXPECT_EQ(toolbar->actions().at(0)->objectName(), QLatin1String(LibraryToolbarHead::togglePanelsID));
    grab(QStringLiteral("app-library-window-hidden"));
}

TEST_F(LibraryWindowWiring, WithTheLibraryOffTheMainWindowShowsThePlainEditor)
{
    start();
    EXPECT_EQ(window->centralWidget(), window->content());
    for (QAction* a : window->content()->toolbar()->actions())
        EXPECT_FALSE(a->objectName().startsWith(QStringLiteral("library.toolbar."))) << a->objectName().toStdString();
    grab(QStringLiteral("app-plain-editor"));
}
