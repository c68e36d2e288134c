// The main window's menu bar by keyboard: Alt and a menu's underlined letter
// open that menu, again and again, whichever control has the focus.

#include "AppTestSupport.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "app/Dependencies.h"
#include "book/BookmarksStore.h"
#include "KeyboardWalk.h"
#include "XvfbRerun.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

class KeyboardMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = startQuietController(prefs.store);
        window = controller->mainWindow();
        ASSERT_NE(window, nullptr);
        // Key events and focusWidget() depend on an active window, so no test starts before the
        // window has become active.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override
    {
        // A test that fails halfway can leave a menu open; it is closed while the window it
        // belongs to still exists.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    // The menu bar's underlined letter of the menu `key`.
    QChar mnemonicOf(const QString& key) const
    {
        // A title like "Fi&le" gives 'L'. A missing menu, a title without '&' or one ending in it
        // gives a null QChar, which the caller has to check. The letter is made upper case because
        // Qt's key codes for Latin letters are those of the capitals.
        const QMenu* menu = window->menus()->menu(key);
        const QString title = menu ? menu->title() : QString();
        const qsizetype at = title.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < title.size() ? title.at(at + 1).toUpper() : QChar();
    }
    // Sends Alt+letter to whatever has the focus, as the keyboard does.
    QWidget* pressAlt(QChar letter)
    {
        // With no focused widget the key goes to the window itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, static_cast<Qt::Key>(letter.unicode()), Qt::AltModifier);
        (void)QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 10000);
        QTest::qWait(50); // the menu bar finishes opening before the next key
        // Read again after the pause. The result of the wait is dropped because a null return
        // already tells the caller that no menu opened.
        return QApplication::activePopupWidget();
    }
    void closePopup()
    {
        // The first Escape goes to the popup, the second to the focused widget once the popup has
        // had time to close.
        if (QWidget* popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, Qt::Key_Escape);
        QTest::qWait(30);
        // Leaves the menu bar's own keyboard mode, as a second Escape does.
        if (QApplication::focusWidget())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::qWait(30);
    }

    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller;
    MainWindow* window = nullptr;
};

TEST_F(KeyboardMenus, AltAndTheUnderlinedLetterOpenEachMenuEveryTime)
{
    // The file menu stands first and last, so it is opened again after other menus, and once more
    // straight after itself when the second round begins.
    const QStringList keys{QStringLiteral("menu.file"), QStringLiteral("menu.edit"), QStringLiteral("menu.help"),
                           QStringLiteral("command.menu.playback"), QStringLiteral("menu.file")};
    for (int round = 0; round < 2; ++round) {
        for (const QString& key : keys) {
            SCOPED_TRACE(key.toStdString() + " round " + std::to_string(round));
            const QChar letter = mnemonicOf(key);
            ASSERT_FALSE(letter.isNull());
            QWidget* opened = pressAlt(letter);
            // Compares the widgets themselves, so another menu opening in its place fails as
            // surely as none opening.
            EXPECT_EQ(opened, window->menus()->menu(key));
            closePopup();
            // A popup still open here would satisfy the wait in the next pressAlt at once and be
            // taken for the next menu.
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        }
    }
}


TEST_F(KeyboardMenus, TabWalksTheMainWindowInReadingOrderToolbarIncluded)
{
    // The empty window has to come first: the book set in the second pass stays in the store.
    for (bool withBook : {false, true}) {
        SCOPED_TRACE(withBook ? "with a book" : "empty");
        if (withBook) {
            QList<Bookmark> chapters;
            // Builds three chapters of one track each, from "Chapter 1" with c0.mp3 to "Chapter 3"
            // with c2.mp3. The files are only named, not written.
            for (int i = 0; i < 3; ++i) {
                TrackFields f;
                f.id = QUuid::createUuid();
                f.url = QUrl::fromLocalFile(prefs.dir.filePath(QStringLiteral("c%1.mp3").arg(i)));
                f.duration = 60;
                Bookmark b;
                b.title = QStringLiteral("Chapter %1").arg(i + 1);
                // The fields are moved into the track, so each turn of the loop starts with a
                // fresh TrackFields.
                b.tracks = {Track(std::move(f))};
                chapters << b;
            }
            Dependencies::shared().bookmarksStore->setBookmarks(chapters);
            // The rows have to exist before the tab stops are collected, or the walk would
            // describe the window without its book.
            ASSERT_TRUE(waitForChapterRows(window, 3));
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        const QList<QWidget*> stops = KeyboardWalk::tabStops(window);
        // The names serve only the failure messages, which then show the whole path walked.
        QStringList names;
        for (QWidget* s : stops)
            names << KeyboardWalk::nameOf(s);
        // With fewer than two stops there would be no order to judge, and the check of the reading
        // order would say little.
        EXPECT_GE(stops.size(), 2) << names.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(KeyboardWalk::readingOrderFaults(stops).isEmpty())
            << KeyboardWalk::readingOrderFaults(stops).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(KeyboardWalk::unreached(window, stops).isEmpty())
            << KeyboardWalk::unreached(window, stops).join(QLatin1Char('|')).toStdString();
        // One stop directly inside a toolbar is enough; the widget's immediate parent is tested,
        // not its further ancestors.
        const bool toolbarReached = std::any_of(stops.cbegin(), stops.cend(), [](QWidget* w) {
            return qobject_cast<QToolBar*>(w->parentWidget()) != nullptr;
        });
        EXPECT_TRUE(toolbarReached) << names.join(QLatin1Char('|')).toStdString();
    }
}

// The application's own commands answer from any of its windows, not only
// from the main window that holds the menu bar; the main window's own keys
// (the chapter commands) stay with it.
TEST_F(KeyboardMenus, ApplicationShortcutsWorkFromEveryWindow)
{
    // A separate top-level window without a parent, so a key typed in it does not reach the main
    // window as a parent widget.
    QWidget other;
    other.setObjectName(QStringLiteral("other.window"));
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    struct Case {
        const char* action;
        QKeySequence keys;
        bool answers;
    };
    const Case cases[] = {
        {"menu.settings", QKeySequence(Qt::CTRL | Qt::Key_Comma), true},
        {"command.close.window", QKeySequence(Qt::CTRL | Qt::Key_W), true},
        {"window.main", QKeySequence(Qt::CTRL | Qt::Key_0), true},
        {"app.quit", QKeySequence::Quit, true},
        {"command.join.split", QKeySequence(Qt::CTRL | Qt::Key_G), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* action = window->menus()->action(QString::fromLatin1(c.action));
        ASSERT_NE(action, nullptr);
        // Checks both directions: the chapter command fails the test if it has application-wide
        // context, just as the other commands fail without it.
        EXPECT_EQ(action->shortcutContext() == Qt::ApplicationShortcut, c.answers);
    }
    // Ctrl+, typed in the other window opens the settings.
    QTest::keyClick(&other, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = nullptr;
    // Polls up to 200 times with 20 ms between, about four seconds in all. The list of top-level
    // widgets is fetched anew each time because the window may be created late, and a hidden one
    // does not count.
    for (int i = 0; i < 200 && !settings; ++i) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("SettingsWindow") && w->isVisible())
                settings = w;
        QTest::qWait(20);
    }
    ASSERT_NE(settings, nullptr);
    // Nothing in the fixture closes this window, so the test does it itself.
    settings->close();
}

// The keyboard tests of the main window again on a real X server.
TEST(KeyboardOnXcb, MenusTabAndPlaybackKeysRunUnderXvfbWhereInstalled)
{
    // The colon joins two gtest filter patterns. This test's own suite, KeyboardOnXcb, matches
    // neither, so the rerun does not start another one.
    XvfbRerun::run(QStringLiteral("KeyboardMenus.*:PlaybackKeys.*"));
}
