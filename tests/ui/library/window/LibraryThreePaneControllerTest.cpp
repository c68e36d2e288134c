#include "LibraryWindowTestSupport.h"
#include "ProcessBounds.h"
#include "library/LibraryBus.h"
#include "library/LibraryPreferences.h"
#include "ui/library/window/LibraryToolbarHead.h"
#include "ui/outline/LibraryFocusNotices.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using LibraryWindowTest::Window;

namespace three_pane_test {

void expectLayout(Window& w, int sources, int books)
{
    EXPECT_EQ(w.controller->sourcesPane()->width(), sources);
    EXPECT_EQ(w.controller->booksPane()->width(), books);
    EXPECT_GE(w.controller->editorPane()->width(), 495);
}

} // namespace three_pane_test

using three_pane_test::expectLayout;

TEST(LibraryThreePane, TheLibraryOpensAt220And280BesideAnEditorOfAtLeast495)
{
    Window w;
    w.build();
    w.show();
    ASSERT_TRUE(w.controller->columnsVisible());
    expectLayout(w, 220, 280);
    EXPECT_EQ(w.dividers(), std::make_pair(220, 501));
    // The window grew from 495 to the 997 the three panes need, left edge kept.
    EXPECT_EQ(w.main->geometry().x(), 100);
    EXPECT_EQ(w.main->width(), 997);
    EXPECT_GE(w.controller->height(), 513);
    EXPECT_FALSE(w.controller->isWidthPersistSuppressed());
    EXPECT_FALSE(LibraryWindowTest::grabToPng(w.main.get(), QStringLiteral("library-three-panes")).isEmpty());
}

TEST(LibraryThreePane, StoredWidthsArePlacedAndOutOfRangeOnesClamped)
{
    struct Case {
        QVariant sources, books;
        int expectedSources, expectedBooks;
    };
    const Case cases[] = {
        {250, 360, 250, 360},
        {300, 200, 280, 280},
        {QVariant(), QVariant(), 220, 280},
    };
    for (const Case& c : cases) {
        Window w;
        if (c.sources.isValid())
            w.settings->setValue(QStringLiteral("library.sourcesWidth"), c.sources);
        if (c.books.isValid())
            w.settings->setValue(QStringLiteral("library.sidebarWidth"), c.books);
        w.build();
        w.show();
        SCOPED_TRACE(c.sources.toString().toStdString());
        expectLayout(w, c.expectedSources, c.expectedBooks);
        EXPECT_EQ(w.main->width(), c.expectedSources + c.expectedBooks + 495 + 2);
    }
}

TEST(LibraryThreePane, TheToggleAndEscHideBothColumnsAndNarrowTheWindowFromTheRight)
{
    Window w;
    w.build();
    w.show();
    w.main->setGeometry(300, 100, 1200, 600);
    Window::settle();
    const int editor = w.controller->editorPane()->width();
    ASSERT_GT(editor, 495);

    w.controller->toolbarHead()->action(QLatin1String(LibraryToolbarHead::togglePanelsID))->trigger();
    Window::settle();
    EXPECT_FALSE(w.controller->columnsVisible());
    EXPECT_TRUE(w.controller->sourcesPane()->isHidden());
    EXPECT_TRUE(w.controller->booksPane()->isHidden());
    EXPECT_EQ(w.main->geometry(), QRect(300, 100, editor, 600));
    EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("classic"));
    EXPECT_FALSE(w.settings->value(QLatin1String(LibraryPreferences::sidebarVisibleKey)).toBool());
    EXPECT_FALSE(LibraryWindowTest::grabToPng(w.main.get(), QStringLiteral("library-columns-hidden")).isEmpty());

    // Esc with the columns hidden goes on to the next receiver.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w.controller, &esc);
    EXPECT_FALSE(esc.isAccepted());

    // The View menu's toggle shows them again, the window growing by 220 + 280.
    LibraryBus::shared().postToggleSidebar();
    Window::settle();
    EXPECT_TRUE(w.controller->columnsVisible());
    EXPECT_EQ(w.main->geometry(), QRect(300, 100, editor + 500, 600));
    expectLayout(w, 220, 280);
    EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("booksAndSources"));

    // Esc in the editor pane (the chapter list) leaves the columns shown.
    w.editorList->setFocus();
    QTest::keyClick(w.editorList, Qt::Key_Escape);
    Window::settle();
    EXPECT_TRUE(w.controller->columnsVisible());

    // Esc from inside either column hides them, and so do the toggle's
    // click and the View menu's key; the focus goes to the book (the
    // chapters), not to the next control left (a toolbar button).
    struct Hide {
        const char* name;
        std::function<void(QListView*)> hide;
    };
    const Hide hides[] = {
        {"Esc", [](QListView* column) { QTest::keyClick(column, Qt::Key_Escape); }},
        {"the toggle's click",
         [&w](QListView*) {
             w.controller->toolbarHead()->action(QLatin1String(LibraryToolbarHead::togglePanelsID))->trigger();
         }},
        {"the View menu's key", [](QListView*) { LibraryBus::shared().postToggleSidebar(); }},
    };
    for (const Hide& way : hides)
    for (QListView* column : {w.booksList, w.sourcesList}) {
        SCOPED_TRACE(std::string(way.name) + (column == w.booksList ? " in the books" : " in the sources"));
        if (!w.controller->columnsVisible()) {
            w.controller->toggleColumns();
            Window::settle();
        }
        ASSERT_TRUE(w.controller->columnsVisible());
        // As in the application, whose columns are made after the editor and
        // its toolbar: a toolbar button that takes the focus comes next.
        QWidget* toolbarButton = w.toolbar->widgetForAction(w.editorFirst);
        ASSERT_TRUE(toolbarButton);
        toolbarButton->setFocusPolicy(Qt::StrongFocus);
        QWidget::setTabOrder(column, toolbarButton);
        column->setFocus();
        way.hide(column);
        Window::settle();
        EXPECT_FALSE(w.controller->columnsVisible());
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w.editorList))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    }
}

TEST(LibraryThreePane, ShownNearTheScreensRightEdgeTheWindowStaysInsideAtItsLeastWidth)
{
    // The two dividers, and an editor whose content runs longer (as in
    // German), widen the window beyond the two stored widths.
    struct Case {
        int editorContent, width;
    };
    for (const Case c : {Case{0, 997}, Case{560, 1062}}) {
        SCOPED_TRACE(c.editorContent);
        Window w;
        w.settings->setValue(QStringLiteral("library.panelsState"), QStringLiteral("classic"));
        w.screen = QRect(0, 0, 1366, 768);
        w.build();
        w.editorList->setMinimumWidth(c.editorContent);
        w.show();
        w.main->move(800, 100);
        Window::settle();
        ASSERT_FALSE(w.controller->columnsVisible());
        LibraryBus::shared().postToggleSidebar();
        Window::settle();
        ASSERT_TRUE(w.controller->columnsVisible());
        EXPECT_EQ(w.main->width(), c.width);
        EXPECT_EQ(w.main->frameGeometry().right(), 1365)
            << "past the screen's right edge by " << w.main->frameGeometry().right() - 1365;
    }
}

TEST(LibraryThreePane, TheViewMenuToggleIsIgnoredWhileTheWindowIsHidden)
{
    Window w;
    w.build();
    w.show();
    w.main->hide();
    LibraryBus::shared().postToggleSidebar();
    Window::settle();
    EXPECT_TRUE(w.controller->columnsVisible());
    // The toolbar's own button still works.
    w.controller->toggleColumns();
    EXPECT_FALSE(w.controller->columnsVisible());
    EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("classic"));
}

// A screen without room for the three panes side by side (960 points wide,
// 1920x1080 at 2x) starts with the editor; showing the library there puts
// the columns in the editor's place, never only beeps, and each way back
// gives the editor back.
TEST(LibraryThreePane, ANarrowScreenShowsTheColumnsInTheEditorsPlace)
{
    Window w;
    w.screen = QRect(0, 0, 960, 540);
    w.build();
    w.show();
    EXPECT_FALSE(w.controller->columnsVisible());
    EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("classic"));
    EXPECT_EQ(w.main->width(), 495);
    EXPECT_FALSE(LibraryWindowTest::grabToPng(w.main.get(), QStringLiteral("library-narrow-screen")).isEmpty());

    const auto clickBook = [&](int row) {
        const QRect place = w.booksList->visualRect(w.booksList->model()->index(row, 0));
        QTest::mouseClick(w.booksList->viewport(), Qt::LeftButton, {}, place.center());
    };
    struct Way {
        const char* name;
        std::function<void()> back;
    };
    const Way ways[] = {
        {"the toggle", [&] { w.controller->toggleColumns(); }},
        {"Esc in the books", [&] { QTest::keyClick(w.booksList, Qt::Key_Escape); }},
        {"Return on a book", [&] { QTest::keyClick(w.booksList, Qt::Key_Return); }},
        {"a click on a book", [&] { clickBook(2); }},
        {"Right to the chapters", [] { LibraryFocusNotices::shared().postFocusChapters(); }},
    };
    // Where the toggle is, in the window: it does not move under the pointer
    // as the columns come and go.
    const auto toggleAt = [&] {
        Window::settle();
        QWidget* button = w.toolbar->widgetForAction(
            w.controller->toolbarHead()->action(QLatin1String(LibraryToolbarHead::togglePanelsID)));
        return button ? button->mapTo(w.main.get(), QPoint(0, 0)) : QPoint(-1, -1);
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QPoint toggle = toggleAt();
        w.controller->toggleColumns();
        Window::settle();
        EXPECT_EQ(toggleAt(), toggle) << "the toggle moved as the columns came";
        EXPECT_EQ(w.beeps, 0);
        ASSERT_TRUE(w.controller->columnsVisible());
        EXPECT_TRUE(w.controller->columnsInsteadOfEditor());
        EXPECT_TRUE(w.sourcesList->isVisible());
        EXPECT_TRUE(w.booksList->isVisible());
        EXPECT_FALSE(w.editorList->isVisible());
        EXPECT_LE(w.main->width(), 960);
        EXPECT_GE(w.controller->booksPane()->width(), 280);
        EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("booksAndSources"));
        EXPECT_EQ(w.controller->toolbarHead()->installedIdentifiers(), LibraryToolbarHead::headIdentifiers(true));
        // With no editor beside the books, separator 1 follows no divider:
        // the toolbar's other items stay in it, not behind an overflow arrow.
        auto* separator = qobject_cast<QWidgetAction*>(
            w.controller->toolbarHead()->action(QLatin1String(LibraryToolbarHead::separator1ID)));
        ASSERT_NE(separator, nullptr);
        EXPECT_EQ(separator->defaultWidget()->width(), LibraryToolbarHead::fixedSpaceWidth);
        if (way.name == std::string("the toggle")) {
            EXPECT_FALSE(LibraryWindowTest::grabToPng(w.main.get(), QStringLiteral("library-narrow-columns")).isEmpty());
        }
        w.booksList->setFocus();
        way.back();
        Window::settle();
        EXPECT_FALSE(w.controller->columnsVisible());
        EXPECT_FALSE(w.controller->columnsInsteadOfEditor());
        EXPECT_TRUE(w.editorList->isVisible());
        EXPECT_LE(w.main->width(), 960);
        EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("classic"));
        EXPECT_EQ(toggleAt(), toggle) << "the toggle moved as the columns went";
        // Whichever way the columns went, the chapters have the focus.
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w.editorList));
    }
    // The click chose the book it fell on.
    EXPECT_TRUE(w.booksList->selectionModel()->isRowSelected(2, QModelIndex()));
}

// An editor whose texts need more than its usual width (a longer language)
// counts too: a screen with room for the usual three panes but not for these
// starts with the editor alone, inside the screen.
TEST(LibraryThreePane, AWiderEditorThatLeavesNoRoomForTheColumnsStartsWithTheEditorInsideTheScreen)
{
    Window w;
    w.screen = QRect(0, 0, 1067, 667);
    w.build();
    w.editorList->setMinimumWidth(620);
    w.show();
    EXPECT_FALSE(w.controller->columnsVisible());
    EXPECT_LE(w.main->width(), 1067);
    w.controller->toggleColumns();
    Window::settle();
    EXPECT_TRUE(w.controller->columnsInsteadOfEditor());
    EXPECT_LE(w.main->width(), 1067);
}

// A start shows the editor before its book (an empty book's header, wider
// in some languages than a book's): where the three panes have no room beside
// that first editor, the columns wait and come back once the editor needs
// less, as the user had them. A toggle meanwhile is the user's own choice.
TEST(LibraryThreePane, AStartRestoresTheColumnsOnceTheEditorLeavesThemRoom)
{
    for (const bool toggledMeanwhile : {false, true}) {
        SCOPED_TRACE(toggledMeanwhile ? "toggled meanwhile" : "left alone");
        Window w;
        w.screen = QRect(0, 0, 1066, 666);
        w.build();
        w.editorList->setMinimumWidth(611);
        w.show();
        EXPECT_FALSE(w.controller->columnsVisible());
        if (toggledMeanwhile) {
            w.controller->toggleColumns();
            Window::settle();
            ASSERT_TRUE(w.controller->columnsInsteadOfEditor());
            w.controller->toggleColumns();
            Window::settle();
            ASSERT_FALSE(w.controller->columnsVisible());
        }
        // The book shows: its header needs less.
        w.editorList->setMinimumWidth(375);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.controller->editorPane()->minimumWidth() == 495; }, workBoundMs));
        Window::settle();
        EXPECT_EQ(w.controller->columnsVisible(), !toggledMeanwhile);
        EXPECT_FALSE(w.controller->columnsInsteadOfEditor());
        EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey),
                  toggledMeanwhile ? QStringLiteral("classic") : QStringLiteral("booksAndSources"));
        EXPECT_LE(w.main->frameGeometry().right(), 1065);
        if (!toggledMeanwhile) {
            expectLayout(w, 220, 280);
            EXPECT_TRUE(w.editorList->isVisible());
        }
    }
}

// Texts that grow while the three panes show (a live switch to a longer
// language) and leave no room for them on the screen: the columns come in
// the editor's place, as a start with those texts has them, and the window
// stays inside the screen.
TEST(LibraryThreePane, AnEditorThatGrowsPastTheScreenGivesTheColumnsItsPlace)
{
    Window w;
    w.screen = QRect(0, 0, 1067, 667);
    w.build();
    w.show();
    ASSERT_TRUE(w.controller->columnsVisible());
    ASSERT_FALSE(w.controller->columnsInsteadOfEditor());
    w.editorList->setMinimumWidth(620);
    Window::settle();
    EXPECT_TRUE(w.controller->columnsVisible());
    EXPECT_TRUE(w.controller->columnsInsteadOfEditor());
    EXPECT_FALSE(w.editorList->isVisible());
    EXPECT_LE(w.main->frameGeometry().right(), 1066);
    EXPECT_EQ(w.controller->toolbarHead()->installedIdentifiers(), LibraryToolbarHead::headIdentifiers(true));
    // No book is chosen for the user by it.
    EXPECT_FALSE(w.booksList->selectionModel() && w.booksList->selectionModel()->hasSelection());
}

TEST(LibraryThreePane, A1000WideScreenTakesTheWindowToItsFullWidth)
{
    Window w;
    w.screen = QRect(0, 0, 1000, 700);
    w.build();
    w.main->setGeometry(400, 50, 495, 600);
    w.show();
    EXPECT_TRUE(w.controller->columnsVisible());
    EXPECT_EQ(w.main->geometry().size(), QSize(997, 600));
    EXPECT_EQ(w.main->geometry().top(), 50);
    // Against the right edge, the frame's left side on the screen.
    EXPECT_TRUE(w.screen->contains(w.main->geometry()));
    EXPECT_GE(w.main->frameGeometry().left(), w.screen->left());
    EXPECT_GE(w.main->geometry().right(), w.screen->right() - 2);
}

TEST(LibraryThreePane, StoredPanelStatesReadAsShownOrHidden)
{
    struct Case {
        QVariant state;
        QVariant sidebarVisible;
        bool shown;
    };
    const Case cases[] = {
        {QStringLiteral("books"), QVariant(), true},
        {QStringLiteral("booksAndSources"), QVariant(), true},
        {QStringLiteral("classic"), true, false},
        {QVariant(), false, false},
        {QVariant(), true, true},
        // Nothing stored: a new user starts with the columns hidden.
        {QVariant(), QVariant(), false},
    };
    for (const Case& c : cases) {
        Window w;
        w.settings->clear();
        if (c.state.isValid())
            w.settings->setValue(QLatin1String(LibraryPreferences::panelsStateKey), c.state);
        if (c.sidebarVisible.isValid())
            w.settings->setValue(QLatin1String(LibraryPreferences::sidebarVisibleKey), c.sidebarVisible);
        w.build();
        EXPECT_EQ(w.controller->columnsVisible(), c.shown) << c.state.toString().toStdString();
    }
}

TEST(LibraryThreePane, DraggedWidthsSurviveARestart)
{
    Window w;
    w.build();
    w.show();
    w.main->setGeometry(100, 100, 1300, 600);
    Window::settle();
    // Drag divider 1 (books | editor) 60 to the right, then divider 0 by 30.
    auto drag = [&](int index, int dx) {
        QSplitterHandle* handle = w.controller->splitter()->handle(index);
        const QPoint start(handle->width() / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(handle, start + QPoint(dx / 2, 0));
        QTest::mouseMove(handle, start + QPoint(dx, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0));
        Window::settle();
    };
    drag(2, 60);
    drag(1, 30);
    const double sources = w.settings->value(QLatin1String(LibraryPreferences::sourcesWidthKey)).toDouble();
    const double books = w.settings->value(QLatin1String(LibraryPreferences::sidebarWidthKey)).toDouble();
    EXPECT_EQ(sources, double(w.controller->sourcesPane()->width()));
    EXPECT_EQ(books, double(w.controller->booksPane()->width()));
    EXPECT_GT(sources, 220.0);
    EXPECT_GT(books, 280.0);

    w.build();
    w.show();
    expectLayout(w, int(sources), int(books));
    EXPECT_FALSE(LibraryWindowTest::grabToPng(w.main.get(), QStringLiteral("library-restarted-widths")).isEmpty());
}

TEST(LibraryThreePane, AnimatedToggleIgnoresASecondRequestAndEndsAtTheStoredWidths)
{
    Window w;
    w.reduceMotion = false;
    w.build();
    w.show();
    w.controller->toggleColumns();
    EXPECT_TRUE(w.controller->isTogglingPanels());
    // A second request during the animation is ignored.
    w.controller->toggleColumns();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isTogglingPanels(); }, workBoundMs));
    EXPECT_FALSE(w.controller->columnsVisible());
    EXPECT_EQ(w.main->width(), 997 - 502);
    EXPECT_EQ(w.main->minimumWidth(), 495);

    QSignalSpy finished(w.controller, &LibraryThreePaneController::panelToggleFinished);
    w.controller->toggleColumns();
    ASSERT_TRUE(finished.wait(workBoundMs));
    EXPECT_EQ(finished.first().first().toBool(), true);
    // The window grows by the two stored widths (995), then to the 997 the
    // three panes and two dividers need at least.
    EXPECT_EQ(w.main->width(), 997);
    EXPECT_EQ(w.main->minimumWidth(), 997);
    EXPECT_EQ(w.controller->sourcesPane()->width(), 220);
    EXPECT_EQ(w.controller->booksPane()->width(), 280);
}

TEST(LibraryThreePane, AFocusRequestSelectsTheFirstBookOnlyWhenNoneIsOpen)
{
    for (const bool active : {false, true}) {
        Window w;
        w.activeBook = active;
        w.build();
        w.show();
        QApplication::setActiveWindow(w.main.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.main->isActiveWindow(); }, workBoundMs));
        w.editorList->setFocus();
        LibraryFocusNotices::shared().postFocusSidebar();
        EXPECT_EQ(w.booksList->selectionModel()->hasSelection(), !active) << active;
        if (!active) {
            EXPECT_EQ(w.booksList->selectionModel()->selectedRows().value(0).row(), 0);
        }
        EXPECT_TRUE(w.booksList->hasFocus()) << active;
    }
}

TEST(LibraryThreePane, AFocusRequestKeepsAnExistingSelectionAndIsIgnoredWithColumnsHidden)
{
    Window w;
    w.build();
    w.show();
    QApplication::setActiveWindow(w.main.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.main->isActiveWindow(); }, workBoundMs));
    w.booksList->setCurrentIndex(w.booksList->model()->index(4, 0));
    w.editorList->setFocus();
    LibraryFocusNotices::shared().postFocusSidebar();
    EXPECT_EQ(w.booksList->selectionModel()->selectedRows().value(0).row(), 4);
    EXPECT_TRUE(w.booksList->hasFocus());

    w.controller->setPanelsVisible(false, false);
    w.editorList->setFocus();
    LibraryFocusNotices::shared().postFocusSidebar();
    EXPECT_TRUE(w.editorList->hasFocus());
}

TEST(LibraryThreePane, AMaximisedWindowTooNarrowForThreePanesShowsTheColumnsInTheEditorsPlaceAndKeepsItsFrame)
{
    Window w;
    w.settings->setValue(QLatin1String(LibraryPreferences::panelsStateKey), QStringLiteral("classic"));
    w.build();
    w.show();
    w.main->showMaximized();
    Window::settle();
    ASSERT_TRUE(w.main->isMaximized());
    const QRect frame = w.main->geometry();
    if (frame.width() >= 997)
        GTEST_SKIP() << "the platform's screen has room for three panes";
    w.controller->toggleColumns();
    Window::settle();
    EXPECT_EQ(w.beeps, 0);
    EXPECT_TRUE(w.controller->columnsVisible());
    EXPECT_TRUE(w.controller->columnsInsteadOfEditor());
    EXPECT_FALSE(w.editorList->isVisible());
    EXPECT_EQ(w.main->geometry(), frame);
    EXPECT_EQ(w.stored(LibraryPreferences::panelsStateKey), QStringLiteral("booksAndSources"));
}
