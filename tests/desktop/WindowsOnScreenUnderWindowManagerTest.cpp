// The on-screen tests of the windows (the build window's pages, Components
// and every Settings tab in every language, tests/ui/WindowsOnScreenTest.cpp)
// run again on this tier's X server with its window manager, at the tier's
// screen and scale: there the title bar and the borders count, as a user's
// desktop has them.

#include "DesktopSession.h"
#include "FrameOnScreen.h"
#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "library/LibraryStore.h"
#include "model/BookStateDTO.h"
#include "ui/components/ScreenFit.h"
#include "ui/editor/CoverSection.h"
#include "ui/editor/covers/ChapterArtworkListView.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryThreePaneController.h"
#include "ui/library/window/LibraryWindowAttachment.h"
#include "ui/queue/QueueWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

LibraryThreePaneController* threePanes(MainWindow* main)
{
    const LibraryWindowAttachment* library = LibraryWindowAttachment::of(main->centralWidget());
    return library && library->container() ? library->container()->controller() : nullptr;
}

// Where `window`, framed and standing still, stands apart from centred over
// `owner`'s frame (moved in where the screen ends); empty when it is there
// to a few points.
QString offCentre(QWidget* window, const QWidget* owner)
{
    if (!DesktopSession::waitUntil([window] { return FrameOnScreen::framed(window); }))
        return QStringLiteral("no frame from a window manager");
    FrameOnScreen::standStill(window);
    const QRect frame = FrameOnScreen::frame(window);
    QRect expected(QPoint(), frame.size());
    expected.moveCenter(FrameOnScreen::frame(owner).center());
    expected = ScreenFit::fitted(expected, expected.size(), ScreenFit::area(owner));
    if ((frame.topLeft() - expected.topLeft()).manhattanLength() <= 4)
        return {};
    return QStringLiteral("at %1,%2, over its window at %3,%4")
        .arg(frame.x())
        .arg(frame.y())
        .arg(expected.x())
        .arg(expected.y());
}

// What a user misses of the main window with the library as it stands: its
// frame off the screen, the toolbar's items behind an overflow arrow, an
// editor pane narrower than its content needs.
QStringList libraryFaults(MainWindow* main)
{
    QStringList faults;
    if (const QString out = FrameOnScreen::outside(main); !out.isEmpty())
        faults << QStringLiteral("frame ") + out;
    for (QToolBar* bar : main->findChildren<QToolBar*>())
        if (auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")); more && more->isVisible())
            faults << QStringLiteral("the toolbar of %1 shows an overflow arrow").arg(bar->width());
    const LibraryThreePaneController* panes = threePanes(main);
    if (panes && panes->editorPane()->isVisible()
        && panes->editorPane()->width() < panes->editorPane()->minimumSizeHint().width())
        faults << QStringLiteral("the editor is %1 wide, its content needs %2")
                      .arg(panes->editorPane()->width())
                      .arg(panes->editorPane()->minimumSizeHint().width());
    return faults;
}

} // namespace

TEST(WindowsOnScreenUnderAWindowManager, TheWindowsAndPagesOfTheUiTier)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(TOLVANE_UI_TESTS), {QStringLiteral("--gtest_filter=WindowsOnScreen.*")});
    ASSERT_TRUE(child.waitForStarted(30000)) << TOLVANE_UI_TESTS;
    // Every language of three windows and their pages; a sanitizer build on
    // a busy machine takes minutes.
    ASSERT_TRUE(child.waitForFinished(600000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
}

// The main window with the library, its panes shown and hidden by keys at the
// screen's right edge and in every language: its frame stays on the screen,
// to the pixel.
TEST(WindowsOnScreenUnderAWindowManager, TheMainWindowWithTheLibrary)
{
    DesktopSession::controller();
    DesktopSession::reset();
    MainWindow* main = DesktopSession::mainWindow();
    const QRect area = ScreenFit::area(main);
    ASSERT_TRUE(DesktopSession::waitUntil([main] { return FrameOnScreen::framed(main); }));
    const auto panes = [main] { return threePanes(main); };
    ASSERT_NE(panes(), nullptr);
    const auto inside = [&](const char* when) {
        // The window settles (an animated toggle, the frame's last move).
        QRect last;
        DesktopSession::waitUntil(
            [&] {
                const QRect now = FrameOnScreen::frame(main);
                const bool still = now == last;
                last = now;
                return still;
            },
            3000);
        QTest::qWait(400);
        DesktopSession::waitUntil([&] { return FrameOnScreen::frame(main) == last; }, 2000);
        const QString out = FrameOnScreen::outside(main);
        EXPECT_TRUE(out.isEmpty()) << when << ": " << out.toStdString();
    };
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja"),
                                    QStringLiteral("en")}) {
        SCOPED_TRACE(language.toStdString());
        DesktopSession::setLanguage(language);
        // At the right edge, 40 points below the top where the screen has
        // room for that (a window as tall as a 960x540 screen has none).
        const QRect frame = FrameOnScreen::frame(main);
        main->move(area.right() - frame.width() + 1,
                   std::max(area.top(), std::min(area.top() + 40, area.bottom() - frame.height() + 1)));
        inside("moved to the right edge");
        for (int toggle = 0; toggle < 2; ++toggle) {
            DesktopSession::reset();
            // Where the screen has no room for the panes beside the chapters
            // (960 points), they come in the chapters' place.
            const bool shown = panes()->columnsVisible();
            XKeys::tap(QStringLiteral("ctrl+alt+s"));
            inside(toggle == 0 ? "its panes toggled" : "its panes toggled back");
            EXPECT_NE(panes()->columnsVisible(), shown) << "the panes did not toggle";
        }
    }
}

// On every screen of the tier, 960x540 points included: a book of the library
// shows in its books column and opens by keys (Show Library, the first row,
// Return), its chapters then shown, the window inside the screen.
TEST(WindowsOnScreenUnderAWindowManager, TheLibrarysBookOpensByKeys)
{
    AppController& app = DesktopSession::controller();
    DesktopSession::reset();
    MainWindow* main = DesktopSession::mainWindow();
    LibraryThreePaneController* panes = threePanes(main);
    ASSERT_NE(panes, nullptr);
    ASSERT_TRUE(DesktopSession::waitUntil([&app] { return app.libraryStore() != nullptr; }));
    LibraryStore* store = app.libraryStore();
    QList<Bookmark> chapters;
    for (const char* title : {"Morning", "Evening"}) {
        Bookmark b;
        b.title = QString::fromLatin1(title);
        b.duration = 60;
        b.tracks = {Track(TrackFields{.id = QUuid::createUuid(),
                                      .url = QUrl::fromLocalFile(QDir::temp().filePath(QString::fromLatin1(title))),
                                      .title = QString::fromLatin1(title),
                                      .duration = 60})};
        chapters << b;
    }
    BookSnapshot metadata;
    metadata.title = QStringLiteral("Library Book");
    const BookStateDTO state = BookStateDTO::makeNew(chapters, metadata);
    const auto made = store->createBook(state, {});
    ASSERT_TRUE(DesktopSession::waitUntil([&made] { return made.isDone(); }));
    ASSERT_TRUE(made.result().ok());
    store->setActiveBookID(std::nullopt);
    // From the chapters, with the library's columns hidden.
    if (panes->columnsVisible()) {
        XKeys::tap(QStringLiteral("ctrl+alt+s"));
        ASSERT_TRUE(DesktopSession::waitUntil([panes] { return !panes->columnsVisible() && !panes->isTogglingPanels(); }));
    }
    DesktopSession::reset();
    XKeys::tap(QStringLiteral("ctrl+alt+s"));
    ASSERT_TRUE(DesktopSession::waitUntil([panes] { return panes->columnsVisible() && !panes->isTogglingPanels(); }))
        << "Show Library did not show the library";
    auto* books = main->findChild<QAbstractItemView*>(QStringLiteral("library.booksList"));
    ASSERT_NE(books, nullptr);
    ASSERT_TRUE(DesktopSession::waitUntil([books] { return books->isVisible() && books->model()->rowCount() > 0; }));
    const QRect row = books->visualRect(books->model()->index(0, 0));
    EXPECT_TRUE(books->viewport()->rect().intersects(row)) << "no book row shows";
    // Beside the chapters the focus stays there; Left goes over to the books.
    if (!books->hasFocus() && !panes->columnsInsteadOfEditor())
        XKeys::tap(QStringLiteral("Left"));
    ASSERT_TRUE(DesktopSession::waitUntil([books] { return books->hasFocus(); })) << "the books are not focused";
    // The first row, chosen by keys, then Return.
    if (!store->activeBookID())
        XKeys::tap(QStringLiteral("Down"));
    ASSERT_TRUE(DesktopSession::waitUntil([store, &state] { return store->activeBookID() == state.id; }))
        << "the book did not open";
    XKeys::tap(QStringLiteral("Return"));
    QAbstractItemView* outline = DesktopSession::chapterOutline();
    ASSERT_TRUE(DesktopSession::waitUntil([outline] {
        return outline->isVisible() && outline->model()->rowCount() == 2
               && outline->model()->index(0, 0).data().toString() == QLatin1String("Morning");
    })) << "its chapters do not show";
    const QString out = FrameOnScreen::outside(main);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
}

// A window opened from another, with no place of its own yet, stands centred
// over it (moved in where the screen ends): Fetch Metadata over the editor
// it is opened from, not at the screen's corner.
TEST(WindowsOnScreenUnderAWindowManager, FetchMetadataOpensOverTheEditor)
{
    DesktopSession::controller();
    DesktopSession::reset();
    QWidget* lookup = DesktopSession::openWindow(QStringLiteral("lookup"));
    ASSERT_NE(lookup, nullptr);
    QWidget* editor = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("metadata.editor.window") && w->isVisible())
            editor = w;
    ASSERT_NE(editor, nullptr);
    const QString off = offCentre(lookup, editor);
    EXPECT_TRUE(off.isEmpty()) << off.toStdString();
    DesktopSession::reset();
}

// The build queue (with no place remembered) and the diagnostic log, opened
// from the main window away from the screen's centre, stand centred over it
// when they first show, not at the screen's corner.
TEST(WindowsOnScreenUnderAWindowManager, TheQueueAndTheLogOpenOverTheMainWindow)
{
    DesktopSession::controller();
    for (const char* which : {"queue", "diaglog"}) {
        SCOPED_TRACE(which);
        DesktopSession::reset();
        // Made anew, as at a first start.
        QueueWindow::resetForTests();
        QSettings().remove(QStringLiteral("QueueWindow"));
        MainWindow* main = DesktopSession::mainWindow();
        const QRect area = ScreenFit::area(main);
        const QRect frame = FrameOnScreen::frame(main);
        main->move(area.right() - frame.width() + 1, area.bottom() - frame.height() + 1);
        FrameOnScreen::standStill(main);
        QWidget* window = DesktopSession::openWindow(QString::fromLatin1(which));
        ASSERT_NE(window, nullptr);
        const QString off = offCentre(window, main);
        EXPECT_TRUE(off.isEmpty()) << off.toStdString();
    }
    DesktopSession::reset();
}

// After each cover chosen from the covers popover (its book cover's Add or
// Change, the chooser's Open), the popover comes back with its new list
// inside the screen: its book card, its chapter list and its note where a
// user reaches them.
TEST(WindowsOnScreenUnderAWindowManager, TheCoversPopoverComesBackInsideTheScreen)
{
    DesktopSession::controller();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QWidget* editor = DesktopSession::openWindow(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    FrameOnScreen::standStill(editor);
    auto* pane = editor->findChild<CoverPreviewSection*>();
    ASSERT_NE(pane, nullptr);
    pane->coversButton()->click();
    ASSERT_TRUE(DesktopSession::waitUntil([pane] { return pane->coversPopover() && pane->coversPopover()->isVisible(); }))
        << "the covers popover did not open";
    const QList<std::pair<const char*, QColor>> choices {{"first.png", Qt::red}, {"second.jpg", Qt::blue}};
    for (const auto& [name, colour] : choices) {
        SCOPED_TRACE(name);
        const QString path = folder.filePath(QString::fromLatin1(name));
        QImage picture(120, 120, QImage::Format_RGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(path));
        const QList<CoverActionsHost::Action> actions = pane->coversList()->card()->coverActions();
        ASSERT_FALSE(actions.isEmpty());
        actions.first().run();
        QFileDialog* chooser = nullptr;
        ASSERT_TRUE(DesktopSession::waitUntil([&chooser] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    chooser = d;
            return chooser != nullptr;
        })) << "no chooser opened";
        chooser->selectFile(path);
        QMetaObject::invokeMethod(chooser, "accept");
        // Back, with the cover just chosen, and placed for its new size.
        ASSERT_TRUE(DesktopSession::waitUntil([pane] {
            QFrame* popover = pane->coversPopover();
            return popover && popover->isVisible() && pane->coversList() && pane->coversList()->card()->hasCover();
        })) << "the popover did not come back with the cover";
        QFrame* popover = pane->coversPopover();
        ASSERT_TRUE(DesktopSession::settle());
        ChapterArtworkListView* list = pane->coversList();
        const auto global = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint()), w->size()); };
        QScreen* screen = editor->screen();
        for (const auto& [part, rect] : {std::pair{"the popover", popover->geometry()},
                                         std::pair{"its book card", global(list->card())},
                                         std::pair{"its chapter list", global(list->chapterList()->viewport())},
                                         std::pair{"its note", global(list->playerNote())}}) {
            const QString out = FrameOnScreen::outsideArea(rect, screen);
            EXPECT_TRUE(out.isEmpty()) << part << ": " << out.toStdString();
        }
        EXPECT_FALSE(list->rows().isEmpty());
        EXPECT_TRUE(list->playerNote()->isVisible());
    }
    DesktopSession::reset();
}

// The library shown by keys, in English and in German: its columns beside
// the editor or, where the screen has no room for that (960 points), in the
// editor's place, the toolbar shows all its items, none behind an arrow.
TEST(WindowsOnScreenUnderAWindowManager, TheToolbarFitsWithTheLibraryShown)
{
    DesktopSession::controller();
    DesktopSession::reset();
    MainWindow* main = DesktopSession::mainWindow();
    LibraryThreePaneController* panes = threePanes(main);
    ASSERT_NE(panes, nullptr);
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(language.toStdString());
        DesktopSession::setLanguage(language);
        for (int toggle = 0; toggle < 2; ++toggle) {
            DesktopSession::reset();
            XKeys::tap(QStringLiteral("ctrl+alt+s"));
            ASSERT_TRUE(DesktopSession::waitUntil([panes] { return !panes->isTogglingPanels(); }));
            ASSERT_TRUE(DesktopSession::settle());
            if (!panes->columnsVisible())
                continue;
            const QStringList faults = libraryFaults(main);
            EXPECT_TRUE(faults.isEmpty()) << (panes->columnsInsteadOfEditor() ? "in the editor's place: " : "beside it: ")
                                          << faults.join(QStringLiteral("; ")).toStdString();
        }
    }
    DesktopSession::setLanguage(QStringLiteral("en"));
    DesktopSession::reset();
}

// The library shown in English, then the language switched live to one with
// longer texts: where the three panes no longer fit, the columns come in the
// editor's place (as a start in that language has them), the window inside
// the screen and nothing of it squeezed.
TEST(WindowsOnScreenUnderAWindowManager, ALiveSwitchThatLeavesNoRoomForThreePanesGivesTheColumnsTheEditorsPlace)
{
    DesktopSession::controller();
    MainWindow* main = DesktopSession::mainWindow();
    LibraryThreePaneController* panes = threePanes(main);
    ASSERT_NE(panes, nullptr);
    // No book open, as at a start: the editor shows its drop zone, whose
    // texts run longest.
    BookmarksStore* book = Dependencies::shared().bookmarksStore.get();
    ASSERT_NE(book, nullptr);
    const QList<Bookmark> chapters = book->bookmarks();
    book->setBookmarks({});
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("es"), QStringLiteral("pt")}) {
        SCOPED_TRACE(language.toStdString());
        DesktopSession::setLanguage(QStringLiteral("en"));
        DesktopSession::reset();
        // The library shown, beside the editor where the screen has room
        // for that: the editor given back first where the columns stand in
        // its place.
        const auto toggle = [panes] {
            XKeys::tap(QStringLiteral("ctrl+alt+s"));
            return DesktopSession::waitUntil([panes] { return !panes->isTogglingPanels(); });
        };
        if (panes->columnsInsteadOfEditor()) {
            ASSERT_TRUE(toggle());
        }
        if (!panes->columnsVisible()) {
            ASSERT_TRUE(toggle());
        }
        ASSERT_TRUE(panes->columnsVisible());
        DesktopSession::setLanguage(language);
        ASSERT_TRUE(DesktopSession::settle(6));
        EXPECT_TRUE(panes->columnsVisible());
        const QStringList faults = libraryFaults(main);
        EXPECT_TRUE(faults.isEmpty()) << (panes->columnsInsteadOfEditor() ? "in the editor's place: " : "beside it: ")
                                      << faults.join(QStringLiteral("; ")).toStdString();
    }
    DesktopSession::setLanguage(QStringLiteral("en"));
    book->setBookmarks(chapters);
    DesktopSession::reset();
}
