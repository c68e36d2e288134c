// The application's main window around its content: a folder opened from
// outside, a drop and the menus all reach the same import; a chapter file
// is applied and taken back with Ctrl+Z; New Book from the File menu.

#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "model/AppSettingsService.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/ChapterBlock.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

namespace main_window_content_test {

// Presses the button with `role` of the next message box that shows.
void answerNextMessageBox(QMessageBox::ButtonRole role, QStringList* seenTexts)
{
    // Tests call this before the step that opens the box, since a modal box would hold them until
    // it is answered. The list behind seenTexts must live until then.
    whenShown<QMessageBox>(
        [] {
            QMessageBox* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* candidate = qobject_cast<QMessageBox*>(w); candidate && candidate->isVisible())
                    box = candidate;
            return box;
        },
        [role, seenTexts](QMessageBox* box) {
            // Each box adds two entries, so the first box's title text is at index 0 and its
            // informative text at index 1.
            if (seenTexts)
                *seenTexts << box->text() << box->informativeText();
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == role) {
                    // One press is enough, and the loop must not go on over the buttons of a box
                    // that the click may have closed. If no button has the role, the box stays
                    // open.
                    b->click();
                    return;
                }
        });
}

} // namespace main_window_content_test

using main_window_content_test::answerNextMessageBox;

// Runs a whole controller with its real window on isolated settings and a temporary folder of
// three tones, so each test goes from user input to the resulting chapters.
class MainWindowContent : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = startQuietController(prefs.store);
        window = controller->mainWindow();
        ASSERT_NE(window, nullptr);
        content = window->content();
        ASSERT_NE(content, nullptr);
        window->activateWindow();
        // The tests send shortcuts to this window, and Qt matches those against the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(media.isValid());
        // The files are made out of order, so the expected chapter order cannot come from the
        // order of creation.
        for (const char* name : {"Part 10.mp3", "Part 2.mp3", "Part 1.mp3"})
            ASSERT_TRUE(TestMedia::makeTone(media.filePath(QString::fromLatin1(name)), 2.0));
    }
    void TearDown() override
    {
        // This also runs when an assertion stopped SetUp early, hence the null checks. Waiting
        // keeps an import from still reading the media folder when it is deleted.
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        // The controller goes first, so it is not left running while the shared dependencies are
        // swapped under it.
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    bool waitForChapters(int count)
    {
        // The chapter count can be right before the import has finished, so both are awaited, and
        // the short wait afterwards lets queued events run. A wrong count is reported here with
        // its value, while an import that stays busy shows only in the returned false.
        const bool loaded =
            QTest::qWaitFor([&] { return controller->bookmarks()->bookmarks().size() == count; }, 60000);
        const bool idle = controller->importCoordinator()->waitForIdle(60000);
        QTest::qWait(50);
        EXPECT_TRUE(loaded) << "chapters: " << controller->bookmarks()->bookmarks().size();
        return loaded && idle;
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Bookmark& b : controller->bookmarks()->bookmarks())
            out << b.title;
        return out;
    }
    // Sends the enter event and then the drop, the order a real drag has. sendEvent returns only
    // after delivery, so the mime data can live on the stack.
    static void dropOn(QWidget* target, const QList<QUrl>& urls)
    {
        const QPoint pos = target->rect().center();
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
    }

    // Members are destroyed in reverse order, so the controller would go before the media folder
    // and the settings even without TearDown.
    IsolatedSettings prefs;
    QTemporaryDir media;
    std::unique_ptr<AppController> controller;
    // Both pointers are borrowed from the controller and must not be used once it is reset.
    MainWindow* window = nullptr;
    ContentView* content = nullptr;
};

TEST_F(MainWindowContent, AFolderOpenedFromOutsideBecomesAChapteredBook)
{
    EXPECT_TRUE(content->chapterBlock()->isVisible());
    QToolBar* toolbar = content->toolbar();
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_FALSE(toolbar->toggleViewAction()->isVisible());
    EXPECT_EQ(window->createPopupMenu(), nullptr);

    controller->openFiles({QUrl::fromLocalFile(media.path())});
    ASSERT_TRUE(waitForChapters(3));
    // Numbers in the names count as numbers: plain text order would put "Part 10" before "Part 2".
    EXPECT_EQ(titles(), (QStringList{"Part 1", "Part 2", "Part 10"}));
    ASSERT_NE(content->outline(), nullptr);
    EXPECT_TRUE(content->outline()->isVisible());
    EXPECT_EQ(content->outline()->visibleRows().size(), 3);
    // Build is on; Ctrl+E opens the one export window.
    EXPECT_TRUE(content->toolbar()->button("toolbar.build")->isEnabled());
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    QWidget* exportWindow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The export window is a top-level widget of its own, so it is looked up by object
            // name among all of them.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("export.window") && w->isVisible())
                    exportWindow = w;
            return exportWindow != nullptr;
        },
        workBoundMs));
    exportWindow->close();
    window->activateWindow();
    // With the variable set, the picture goes to the system's temporary folder and survives the
    // run; otherwise it is deleted with the media folder.
    const QString folder = qEnvironmentVariableIsSet("TOLVANE_KEEP_TEST_OUTPUT")
                               ? QDir::temp().filePath(QStringLiteral("tolvane-grabs"))
                               : media.filePath(QStringLiteral("grabs"));
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("app-folder-opened.png"))));
}

TEST_F(MainWindowContent, AFolderDroppedOnTheWindowImportsTheSameWay)
{
    dropOn(content->chapterBlock(), {QUrl::fromLocalFile(media.path())});
    ASSERT_TRUE(waitForChapters(3));
    EXPECT_EQ(titles(), (QStringList{"Part 1", "Part 2", "Part 10"}));
}

TEST_F(MainWindowContent, ACueDroppedOnTheBookIsAppliedAndCtrlZTakesItBack)
{
    controller->openFiles({QUrl::fromLocalFile(media.filePath("Part 1.mp3"))});
    ASSERT_TRUE(waitForChapters(1));
    QFile cue(media.filePath("book.cue"));
    ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
    // Cue times are minutes, seconds and frames, so the second track starts one second into the
    // file and splits the single chapter in two.
    cue.write("FILE \"Part 1.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"Start\"\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    TITLE \"Finish\"\n    INDEX 01 00:01:00\n");
    // Closing flushes the text to disk before the drop makes the application read it.
    cue.close();
    QStringList seen;
    answerNextMessageBox(QMessageBox::AcceptRole, &seen);
    dropOn(content->outlineArea(), {QUrl::fromLocalFile(cue.fileName())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles() == QStringList{"Start", "Finish"}; }, 20000)) << titles().join(',').toStdString();
    // Stops here if no box was answered, because the indexing below needs both entries.
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[0], "Apply External Chapters?");
    EXPECT_TRUE(seen[1].contains("2 chapters from \"book.cue\"")) << seen[1].toStdString();
    // The message box may have taken activation, and Ctrl+Z has to reach the main window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    // A single undo takes back the whole cue: two chapters become the one imported before.
    EXPECT_TRUE(QTest::qWaitFor([&] { return titles() == QStringList {"Part 1"}; }, workBoundMs))
        << titles().join(',').toStdString();
}

TEST_F(MainWindowContent, NewBookFromTheFileMenuEmptiesTheBook)
{
    controller->openFiles({QUrl::fromLocalFile(media.path())});
    ASSERT_TRUE(waitForChapters(3));
    QStringList seen;
    answerNextMessageBox(QMessageBox::AcceptRole, &seen);
    // The menu is never opened here, so its enabled states are brought up to date by hand before
    // they are read.
    window->menus()->refreshEnabledStates();
    QAction* newBook = window->menus()->action(QStringLiteral("command.new.book"));
    ASSERT_TRUE(newBook->isEnabled());
    newBook->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bookmarks()->bookmarks().isEmpty(); }, workBoundMs));
    // value(0) gives an empty string if no box appeared, so the check fails instead of reading
    // past the end.
    EXPECT_EQ(seen.value(0), "Create New Book");
    EXPECT_TRUE(controller->chapters()->tracks().isEmpty());
    // The undo history is emptied too, so Ctrl+Z cannot bring chapters of the old book into the
    // new one.
    EXPECT_FALSE(controller->undoManager()->canUndo());
    EXPECT_TRUE(content->chapterBlock()->isVisible());
}
