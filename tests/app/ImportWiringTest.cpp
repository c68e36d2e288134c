/*
 * Runs a complete application controller through its import entry points, the two File menu
 * commands and openFiles, and checks which tracks arrive in the chapter list and in what order.
 * The fixture writes two short tones to a temporary folder and starts the controller on isolated
 * settings. A menu test first arms a helper that will answer the file panel, then triggers the
 * command. waitForTracks holds each import test until the list is filled and the coordinator is
 * idle, so the comparisons after it read a finished import.
 */
#include "AppTestSupport.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "book/BookmarksStore.h"
#include "book/ChapterViewModel.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "app/MainWindow.h"
#include "ui/import/ImportCoordinator.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Keeps the order of the list, so a comparison with the result checks the sorting as well as the
// content.
QStringList trackNames(const AppController& controller)
{
    QStringList out;
    for (const Track& t : controller.chapters()->tracks())
        out << t.url().fileName();
    return out;
}

// Answers the next open panel with `paths` (or cancels it when empty).
void answerNextOpenPanel(const QStringList& paths)
{
    // Call this before triggering the command: a modal panel can hold trigger() until it is
    // answered. The cast gives null while no file dialog is the active modal widget.
    whenShown<QFileDialog>(
        [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
        [paths](QFileDialog* dialog) {
            if (paths.isEmpty()) {
                dialog->reject();
                return;
            }
            // Only the first path sets the directory and the names below are bare, so all the
            // paths must lie in one folder.
            dialog->setDirectory(QFileInfo(paths.first()).absolutePath());
            // Quotes keep names with spaces apart: two files become "Chapter 10.mp3" "Chapter
            // 2.mp3" in one line.
            QStringList quoted;
            for (const QString& p : paths)
                quoted << QLatin1Char('"') + QFileInfo(p).fileName() + QLatin1Char('"');
            // A single name goes in unquoted. For a folder this selects its own name inside its
            // parent directory.
            dialog->selectFile(paths.size() == 1 ? QFileInfo(paths.first()).fileName() : quoted.join(QLatin1Char(' ')));
            // accept() is protected in QFileDialog and public in QDialog, hence the cast; the call
            // is virtual.
            static_cast<QDialog*>(dialog)->accept(); // runs the file dialog's own accept
        },
        200);
}

} // namespace

class ImportWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = startQuietController(prefs.store);
        ASSERT_NE(controller->mainWindow(), nullptr);
        menus = controller->mainWindow()->menus();
        ASSERT_TRUE(media.isValid());
        // Sorted as plain text, "Chapter 10" would come before "Chapter 2"; the tests expect 2
        // first, so this pair shows a numeric order.
        ASSERT_TRUE(TestMedia::makeTone(media.filePath(QStringLiteral("Chapter 10.mp3")), 0.5));
        ASSERT_TRUE(TestMedia::makeTone(media.filePath(QStringLiteral("Chapter 2.mp3")), 0.5));
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, so the controller may be null here. Waiting
        // first keeps an import from running into the controller's destruction.
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    // Needs exactly `count` tracks and an idle coordinator; the list can be full while the
    // coordinator is still busy.
    bool waitForTracks(int count)
    {
        const bool loaded = QTest::qWaitFor([&] { return controller->chapters()->tracks().size() == count; }, 60000);
        const bool idle = controller->importCoordinator()->waitForIdle(60000);
        EXPECT_TRUE(loaded) << "tracks: " << controller->chapters()->tracks().size();
        EXPECT_TRUE(idle);
        return loaded && idle;
    }

    IsolatedSettings prefs;
    QTemporaryDir media;
    std::unique_ptr<AppController> controller;
    // Belongs to the main window, so it must not be used once the controller is reset.
    AppMenus* menus = nullptr;
};

TEST_F(ImportWiring, TheContainerImportsThroughTheCoordinator)
{
    const Dependencies d = Dependencies::shared();
    ASSERT_TRUE(d.startImport);
    ASSERT_TRUE(d.isImporting);
    EXPECT_FALSE(d.isImporting());
    ASSERT_NE(controller->importCoordinator(), nullptr);
    QAction* add = menus->action(QStringLiteral("command.add.files"));
    QAction* folder = menus->action(QStringLiteral("command.add.folder"));
    ASSERT_NE(add, nullptr);
    ASSERT_NE(folder, nullptr);
    menus->refreshEnabledStates();
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(folder->isEnabled());
    // One ellipsis character; "&F" is the mnemonic, the first letter free after "Add Files…".
    EXPECT_EQ(folder->text(), QStringLiteral("Add &Folder…"));
}

TEST_F(ImportWiring, AddFilesFromTheFileMenuImportsTheChosenFiles)
{
    answerNextOpenPanel({});
    menus->action(QStringLiteral("command.add.files"))->trigger();
    // A cancel gives no signal to wait for, so a fixed pause gives a wrongly started import time
    // to show.
    QTest::qWait(100);
    EXPECT_TRUE(controller->chapters()->tracks().isEmpty()) << "cancel imports nothing";

    // Chosen with 10 before 2, so the order expected below cannot be the order of selection.
    answerNextOpenPanel({media.filePath(QStringLiteral("Chapter 10.mp3")), media.filePath(QStringLiteral("Chapter 2.mp3"))});
    menus->action(QStringLiteral("command.add.files"))->trigger();
    ASSERT_TRUE(waitForTracks(2));
    EXPECT_EQ(trackNames(*controller), (QStringList{"Chapter 2.mp3", "Chapter 10.mp3"}));
    EXPECT_EQ(controller->bookmarks()->bookmarks().size(), 2);
}

TEST_F(ImportWiring, AddFolderFromTheFileMenuImportsTheFolder)
{
    answerNextOpenPanel({media.path()});
    menus->action(QStringLiteral("command.add.folder"))->trigger();
    ASSERT_TRUE(waitForTracks(2));
    EXPECT_EQ(trackNames(*controller), (QStringList{"Chapter 2.mp3", "Chapter 10.mp3"}));
}

TEST_F(ImportWiring, FilesOpenedFromOutsideAreImported)
{
    // The command line and a second start both arrive through openFiles.
    controller->openFiles({QUrl::fromLocalFile(media.path()), QUrl::fromLocalFile(media.filePath("notes.txt"))});
    // Both tracks come from the folder; notes.txt, which is never created here, adds none.
    ASSERT_TRUE(waitForTracks(2));
    EXPECT_EQ(trackNames(*controller), (QStringList{"Chapter 2.mp3", "Chapter 10.mp3"}));
    EXPECT_EQ(controller->bookmarks()->bookmarks().size(), 2);
}
