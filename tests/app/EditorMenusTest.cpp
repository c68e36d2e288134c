/*
 * Takes the metadata editor through the ways a user reaches it: the fetch command, the book
 * header's button, the undo item and the clearing of a book after an export. Each test runs a real
 * controller with its main window, while lookups get providers that find nothing. Most tests first
 * add a chapter and a book title, then open the editor and follow its current window, view and
 * undo stack through static accessors. The lookup sheet and the export window come up over several
 * turns of the event loop, so they are waited for.
 */
#include "AppTestSupport.h"
#include "Eventually.h"
#include "MenuText.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "lookup/MetadataLookupResult.h"
#include "platform/Localization.h"
#include "ui/editor/BookMetadataEditorView.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/lookup/LookupProviderFactory.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/sheet/MetadataLookupView.h"
#include "ui/mainwindow/ContentView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class EditorMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<AppController>(prefs.store);
        controller->start();
        menus = controller->mainWindow() ? controller->mainWindow()->menus() : nullptr;
        // Lookups answer empty lists at once: no test reaches the network.
        Dependencies d = Dependencies::shared();
        // Works on a copy of the dependencies with a fresh environment in it, then puts the copy
        // in place as a whole; the rest of what the controller set up stays as it was.
        d.lookupEnvironment = std::make_shared<MetadataLookupEnvironment>();
        d.lookupEnvironment->makeProviders = [](LookupRequestScope&, AudibleMarketplace) {
            LookupProviderList list;
            // One provider for each source, so that whichever sources a search asks, each has an
            // answer and none is missing.
            for (MetadataSource s : MetadataSources::allCases())
                list << std::make_shared<EmptyLookupProvider>(s);
            return list;
        };
        Dependencies::replaceShared(d);
    }
    void TearDown() override
    {
        // The editor is closed and pending events are run while the controller still exists.
        // Language and dependencies are shared by the process, so they are put back for the next
        // test.
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
        controller.reset();
        Localization::shared().setLanguage(QStringLiteral("en"));
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    QAction* item(const char* key) const { return menus->action(QString::fromLatin1(key)); }
    // Gives the book one chapter, which enables the fetch command, and the title "Bones", which
    // the tests later look for in the editor's draft and the search field. The states are
    // refreshed here so that callers can use the menu items at once.
    void addChapter()
    {
        Bookmark chapter;
        chapter.title = QStringLiteral("One");
        controller->bookmarks()->setBookmarks({chapter});
        controller->book()->update([](BookMetadataFields& f) { f.title = QStringLiteral("Bones"); });
        menus->refreshEnabledStates();
    }

    // Stands before the controller so that it is destroyed after it; the controller is built on
    // this store.
    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller;
    AppMenus* menus = nullptr;
};

} // namespace

TEST_F(EditorMenus, FetchMetadataOpensTheEditorAndAsksForTheLookup)
{
    ASSERT_NE(menus, nullptr);
    EXPECT_FALSE(item("command.fetch.metadata")->isEnabled());
    addChapter();
    ASSERT_TRUE(item("command.fetch.metadata")->isEnabled());
    // Listens before the command is triggered, as a spy records only what is sent after it was
    // made.
    QSignalSpy lookup(&BookMetadataEditorWindow::Notifications::shared(),
                      &BookMetadataEditorWindow::Notifications::showFetchMetadata);
    item("command.fetch.metadata")->trigger();
    QWidget* editor = BookMetadataEditorWindow::currentWindow();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->objectName(), QStringLiteral("metadata.editor.window"));
    EXPECT_EQ(BookMetadataEditorWindow::currentView()->drafts().title, QStringLiteral("Bones"));
    ASSERT_EVENTUALLY_EQ(lookup.count(), 1);
    // The announcement opens the lookup sheet over the editor.
    ASSERT_EVENTUALLY(BookMetadataEditorWindow::currentView()->lookupSheet() != nullptr);
    MetadataLookupView* sheet = BookMetadataEditorWindow::currentView()->lookupSheet();
    EXPECT_EQ(sheet->objectName(), QStringLiteral("metadata.lookup.window"));
    EXPECT_EQ(sheet->parentWidget(), editor);
    // The search starts from the book's own title, which shows that the draft reached the sheet.
    EXPECT_EQ(sheet->viewModel()->searchQuery(), QStringLiteral("Bones"));
    EXPECT_TRUE(editor->findChild<QPushButton*>(QStringLiteral("editor.fetch"))->isEnabled());
    // The sheet has to be gone before the command is given again, so the second trigger starts
    // from the plain editor.
    sheet->cancelLookup();
    ASSERT_EVENTUALLY(BookMetadataEditorWindow::currentView()->lookupSheet() == nullptr);

    // Again: still the one window.
    item("command.fetch.metadata")->trigger();
    EXPECT_EQ(BookMetadataEditorWindow::currentWindow(), editor);
}

TEST_F(EditorMenus, TheBookHeaderOpensTheEditor)
{
    addChapter();
    ContentView* content = controller->mainWindow()->findChild<ContentView*>();
    ASSERT_NE(content, nullptr);
    auto* edit = controller->mainWindow()->findChild<QPushButton*>(QStringLiteral("cover.edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isEnabled());
    edit->click();
    ASSERT_NE(BookMetadataEditorWindow::currentWindow(), nullptr);
}

// Undo has two sources here: the typing in the focused field comes first, then the editor's own
// stack. The title goes from "Bones" to "Bones!" and back with the first undo; the second takes
// the looked-up author away again.
TEST_F(EditorMenus, UndoNamesTheLookupOnceTheFieldIsDone)
{
    addChapter();
    item("command.fetch.metadata")->trigger();
    QWidget* editor = BookMetadataEditorWindow::currentWindow();
    ASSERT_NE(editor, nullptr);
    // The lookup sheet opens over the editor a moment later and takes the
    // activation; it is closed before the editor's own menus are looked at.
    ASSERT_EVENTUALLY(BookMetadataEditorWindow::currentView()->lookupSheet() != nullptr);
    BookMetadataEditorWindow::currentView()->lookupSheet()->cancelLookup();
    ASSERT_EVENTUALLY(BookMetadataEditorWindow::currentView()->lookupSheet() == nullptr);
    // The result is handed to the editor directly, with no search behind it. It fills in only an
    // author, so the title field keeps "Bones" for the typing that follows.
    MetadataLookupResult result;
    result.patch.author = QStringLiteral("M.E. Talbridge");
    BookMetadataEditorWindow::currentView()->applyLookupResult(result);

    // The focused field has typing to undo: the item names no action.
    auto* title = editor->findChild<QLineEdit*>(QStringLiteral("editor.title"));
    QApplication::setActiveWindow(editor);
    title->setFocus();
    // The undo item follows the focused field, so typing begins only when the window is active and
    // the title really has the focus.
    ASSERT_EVENTUALLY(QApplication::activeWindow() == editor && QApplication::focusWidget() == title);
    QTest::keyClicks(title, QStringLiteral("!"));
    // Both calls are made before each look at the item, so that its wording and its enabled state
    // match the present focus and history.
    menus->retranslate();
    menus->refreshEnabledStates();
    EXPECT_EQ(withoutMnemonic(item("undo")->text()), QStringLiteral("Undo"));
    item("undo")->trigger();
    EXPECT_EQ(title->text(), QStringLiteral("Bones"));

    // Nothing left in the field: the lookup is next, by name.
    menus->retranslate();
    menus->refreshEnabledStates();
    EXPECT_TRUE(item("undo")->isEnabled());
    EXPECT_EQ(withoutMnemonic(item("undo")->text()), QStringLiteral("Undo Fetch Metadata"));
    item("undo")->trigger();
    // The author was empty before the lookup, so an empty field shows that the whole patch was
    // taken back.
    auto* author = editor->findChild<QLineEdit*>(QStringLiteral("editor.author"));
    EXPECT_EQ(author->text(), QString());
    menus->retranslate();
    menus->refreshEnabledStates();
    EXPECT_EQ(withoutMnemonic(item("undo")->text()), QStringLiteral("Undo"));
    // Redo is the field's own again (its undone typing); the lookup cannot be redone.
    EXPECT_EQ(withoutMnemonic(item("redo")->text()), QStringLiteral("Redo"));
    EXPECT_FALSE(BookMetadataEditorWindow::currentUndoStack()->canRedo());
}

// OK on the export window's completed screen with "clearBookAfterExport" on
// (library off): the editor is closed before the chapters and the metadata
// are emptied, and its unsaved draft goes nowhere.
TEST_F(EditorMenus, ClearingTheBookAfterABuildClosesTheEditorFirst)
{
    addChapter();
    controller->mainWindow()->findChild<QPushButton*>(QStringLiteral("cover.edit"))->click();
    QWidget* editor = BookMetadataEditorWindow::currentWindow();
    ASSERT_NE(editor, nullptr);
    auto* title = editor->findChild<QLineEdit*>(QStringLiteral("editor.title"));
    title->setFocus();
    // Leaves an unsaved change in the editor. Had closing it written the draft back after the
    // clearing, the title checked at the end would not be empty.
    QTest::keyClicks(title, QStringLiteral(" (draft)"));

    // The start value -1 stands for a signal that never came, 1 for an open editor and 0 for a
    // closed one. Expecting 0 therefore proves both that the store was changed and that the editor
    // had gone by then.
    int openAtChapterClear = -1;
    int openAtMetadataClear = -1;
    // These signals come ahead of the change itself, which makes them the right moment to see
    // whether the editor is still there.
    QObject::connect(controller->bookmarks().get(), &BookmarksStore::bookmarksWillChange, controller.get(),
                     [&] { openAtChapterClear = BookMetadataEditorWindow::currentWindow() ? 1 : 0; });
    QObject::connect(controller->book().get(), &BookMetadataStore::willChange, controller.get(),
                     [&] { openAtMetadataClear = BookMetadataEditorWindow::currentWindow() ? 1 : 0; });

    // Set before the sheet is closed, since that is the step that has to clear the book.
    prefs.store->setValue(QStringLiteral("clearBookAfterExport"), true);
    ASSERT_TRUE(Dependencies::shared().openExportWindow);
    Dependencies::shared().openExportWindow(false);
    ExportSheet* sheet = nullptr;
    // The sheet is a child inside its window, so each top-level widget is searched for it. The
    // lambda is called on the spot to give the macro a plain true or false.
    ASSERT_EVENTUALLY([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<ExportSheet*>())
                sheet = found;
        return sheet != nullptr;
    }());
    // Puts the sheet straight on its completed screen, so no build runs and the named file need
    // not exist.
    sheet->viewModel()->setState(
        ExportState::Completed {QUrl::fromLocalFile(QStringLiteral("/b/Bones.m4b")), OutputFormat::m4b, 1.0});
    sheet->closeAfterBuild();

    EXPECT_EQ(BookMetadataEditorWindow::currentWindow(), nullptr);
    EXPECT_EQ(openAtChapterClear, 0);
    EXPECT_EQ(openAtMetadataClear, 0);
    EXPECT_TRUE(controller->bookmarks()->bookmarks().isEmpty());
    EXPECT_EQ(controller->book()->fields().title, QString());
}
