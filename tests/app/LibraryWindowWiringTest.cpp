#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "TestMedia.h"
#include "XvfbRerun.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "book/ChapterViewModel.h"
#include "library/LibraryPreferences.h"
#include "library/LibraryStore.h"
#include "model/BookStateDTO.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/flows/LibraryQueueSurface.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryToolbarHead.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainToolbar.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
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

// The offscreen screen is 800 wide: too narrow for three panes (997), so
// stored columns start hidden and "classic" is stored; the wide-screen
// layout is covered with a screen of the test's choosing in the ui tests.
TEST_F(LibraryWindowWiring, WithTheLibraryOnTheEditorSitsInTheThreePaneWindowUnderOneToolbar)
{
    prefs.store->setValue(QStringLiteral("library.enabled"), true);
    prefs.store->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
    start();
    auto* container = qobject_cast<LibraryThreePaneContainer*>(window->centralWidget());
    ASSERT_TRUE(container);
    // The editor sits inside the library surface with its banners.
    auto* surface = qobject_cast<LibraryQueueSurface*>(container->editorContent());
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->content(), window->content());
    EXPECT_TRUE(surface->isWrapping());
    EXPECT_EQ(container->booksHost()->objectName(), QStringLiteral("tolvane.library.sidebarHost"));
    EXPECT_GE(container->height(), 513);
    LibraryThreePaneController* panes = container->controller();
    ASSERT_TRUE(window->screen());
    QToolBar* toolbar = window->content()->toolbar();
    if (window->screen()->availableGeometry().width() >= 997) {
        // A screen with room (an offscreen platform configured wider).
        EXPECT_TRUE(panes->columnsVisible());
        EXPECT_EQ(panes->sourcesPane()->width(), 220);
        EXPECT_EQ(panes->booksPane()->width(), 280);
        EXPECT_GE(panes->editorPane()->width(), 495);
        ASSERT_GE(toolbar->actions().size(), 8);
        EXPECT_EQ(toolbar->actions().at(1)->objectName(), QLatin1String(LibraryToolbarHead::togglePanelsID));
        EXPECT_EQ(toolbar->actions().at(3)->objectName(), QLatin1String(LibraryToolbarHead::searchID));
        grab(QStringLiteral("app-library-window-three-panes"));
        return;
    }
    EXPECT_FALSE(panes->columnsVisible());
    EXPECT_EQ(prefs.store->value(QLatin1String(LibraryPreferences::panelsStateKey)).toString(),
              QStringLiteral("classic"));
    EXPECT_FALSE(prefs.store->value(QLatin1String(LibraryPreferences::sidebarVisibleKey)).toBool());
    EXPECT_GE(panes->editorPane()->width(), 495);
    // The library's head (toggle and space) leads the editor's own toolbar.
    ASSERT_GE(toolbar->actions().size(), 3);
    EXPECT_EQ(toolbar->actions().at(0)->objectName(), QLatin1String(LibraryToolbarHead::togglePanelsID));
    EXPECT_EQ(toolbar->actions().at(1)->objectName(), QLatin1String(LibraryToolbarHead::spaceID));
    EXPECT_FALSE(toolbar->actions().at(2)->objectName().startsWith(QStringLiteral("library.toolbar.")));
    grab(QStringLiteral("app-library-window-narrow-screen"));

    // The View menu's Show Library finds no room beside the editor: the
    // columns come in its place, and Hide Library gives it back.
    QAction* toggle = window->menus()->action(QStringLiteral("library.command.toggle"));
    ASSERT_TRUE(toggle);
    window->menus()->refreshEnabledStates();
    EXPECT_EQ(toggle->text().remove(QLatin1Char('&')), QStringLiteral("Show Library"));
    toggle->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panes->columnsVisible());
    EXPECT_TRUE(panes->columnsInsteadOfEditor());
    EXPECT_FALSE(panes->editorPane()->isVisible());
    EXPECT_FALSE(panes->isTogglingPanels());
    toggle->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panes->columnsVisible());
    EXPECT_TRUE(panes->editorPane()->isVisible());
}

TEST_F(LibraryWindowWiring, WithTheLibraryOffTheMainWindowShowsThePlainEditor)
{
    start();
    EXPECT_EQ(window->centralWidget(), window->content());
    for (QAction* a : window->content()->toolbar()->actions())
        EXPECT_FALSE(a->objectName().startsWith(QStringLiteral("library.toolbar."))) << a->objectName().toStdString();
    grab(QStringLiteral("app-plain-editor"));
}

// A screen too narrow for three panes (the offscreen one, 800 wide, as a
// 960-point one): with the columns in the editor's place, a click on a book
// opens it and gives the editor back, its chapters focused, and the toggle
// under the pointer stays where it was all along.
TEST_F(LibraryWindowWiring, OnANarrowScreenAClickOnABookOpensIt)
{
    if (QGuiApplication::primaryScreen()->availableGeometry().width() >= 997)
        GTEST_SKIP() << "the screen has room for three panes";
    prefs.store->setValue(QStringLiteral("library.enabled"), true);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->libraryStore() != nullptr; }, 20000));
    QList<Bookmark> chapters;
    for (const char* title : {"Morning", "Evening"}) {
        Bookmark b;
        b.title = QString::fromLatin1(title);
        b.duration = 60;
        b.tracks = {Track(TrackFields {.id = QUuid::createUuid(),
                                       .url = QUrl::fromLocalFile(data.filePath(QString::fromLatin1(title))),
                                       .duration = 60})};
        chapters << b;
    }
    BookSnapshot metadata;
    metadata.title = QStringLiteral("Library Book");
    const BookStateDTO state = BookStateDTO::makeNew(chapters, metadata);
    const auto made = controller->libraryStore()->createBook(state, {});
    ASSERT_TRUE(QTest::qWaitFor([&made] { return made.isDone(); }, 20000));
    ASSERT_TRUE(made.result().ok());
    controller->libraryStore()->setActiveBookID(std::nullopt);
    auto* container = qobject_cast<LibraryThreePaneContainer*>(window->centralWidget());
    ASSERT_TRUE(container);
    LibraryThreePaneController* panes = container->controller();
    QToolBar* toolbar = window->content()->toolbar();
    const auto toggleAt = [&] {
        QCoreApplication::processEvents();
        QWidget* button =
            toolbar->widgetForAction(panes->toolbarHead()->action(QLatin1String(LibraryToolbarHead::togglePanelsID)));
        return button ? button->mapTo(window, QPoint(0, 0)) : QPoint(-1, -1);
    };
    const QPoint toggle = toggleAt();
    panes->toggleColumns();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panes->columnsInsteadOfEditor(); }));
    EXPECT_EQ(toggleAt(), toggle) << "the toggle moved as the columns came";
    auto* books = window->findChild<QAbstractItemView*>(QStringLiteral("library.booksList"));
    ASSERT_TRUE(books);
    ASSERT_TRUE(QTest::qWaitFor([&] { return books->isVisible() && books->model()->rowCount() == 1; }));
    QTest::mouseClick(books->viewport(), Qt::LeftButton, {}, books->visualRect(books->model()->index(0, 0)).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panes->columnsVisible() && panes->editorPane()->isVisible(); }))
        << "the click left the columns in the editor's place";
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->libraryStore()->activeBookID() == state.id; }));
    EXPECT_EQ(toggleAt(), toggle) << "the toggle moved as the columns went";
}

// The user had the library's columns shown and quits; the next start, in a
// language whose empty book header is wide (Spanish), first shows the editor
// without its book, then the book: where the three panes fit beside the book
// (1600x1000 at 1.5x) they are shown again, not hidden for good by the first
// look at the empty header. (Needs a screen with room for three panes: the
// X server run below has one.)
TEST_F(LibraryWindowWiring, AStartInSpanishRestoresTheThreePanesThatFitBesideTheBook)
{
    if (QGuiApplication::primaryScreen()->availableGeometry().width() < 1000)
        GTEST_SKIP() << "the screen has no room for three panes; the X server run below has";
    QTemporaryDir media;
    const QString tone = media.filePath(QStringLiteral("Chapter 1.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(tone, 0.5));
    prefs.store->setValue(QStringLiteral("library.enabled"), true);
    prefs.store->setValue(QStringLiteral("library.startWithLastBook"), true);
    prefs.store->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
    start();
    Dependencies::shared().startImport({QUrl::fromLocalFile(tone)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->chapters()->tracks().size() == 1; }, 60000));
    ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->activeBook()->currentBookID().has_value(); }, 20000));
    auto panes = [this] {
        auto* container = qobject_cast<LibraryThreePaneContainer*>(window->centralWidget());
        return container ? container->controller() : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return panes() && panes()->columnsVisible() && !panes()->isTogglingPanels(); }));
    ASSERT_FALSE(panes()->columnsInsteadOfEditor());
    EXPECT_TRUE(controller->requestQuit());
    controller->importCoordinator()->waitForIdle(30000);
    controller.reset();
    Dependencies::replaceShared(Dependencies::makeDefault());

    LocalizationManager::shared().setLanguage(QStringLiteral("es"));
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bookmarks()->bookmarks().size() == 1; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panes() && panes()->columnsVisible() && !panes()->isTogglingPanels(); },
                                workBoundMs))
        << "the columns stayed hidden";
    EXPECT_FALSE(panes()->columnsInsteadOfEditor());
    EXPECT_TRUE(panes()->editorPane()->isVisible());
    EXPECT_EQ(prefs.store->value(QLatin1String(LibraryPreferences::panelsStateKey)).toString(),
              QStringLiteral("booksAndSources"));
    grab(QStringLiteral("app-library-window-spanish-start"));
    LocalizationManager::shared().setLanguage(std::nullopt);
}

TEST(LibraryWindowWiringOnX, AStartInSpanishAt1Point5RestoresTheThreePanes)
{
    XvfbRerun::runOn(QStringLiteral("1600x1000x24"), QStringLiteral("1.5"),
                     QStringLiteral("LibraryWindowWiring.AStartInSpanishRestoresTheThreePanesThatFitBesideTheBook"),
                     QStringLiteral("the start in Spanish at 1.5x"), 600000);
}
