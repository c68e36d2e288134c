// Every window of the application and every page of it, opened as a user
// opens it, read through its accessibility tree as a screen reader reads it:
// no control the keyboard reaches is silent, a page tab says it is one, and
// lists, trees, their headers and cells read their own words. In English and
// in German.

#include "AccessibilityWalk.h"
#include "AppTestSupport.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/DiagnosticLogWindow.h"
#include "library/LibraryStore.h"
#include "model/BookStateDTO.h"
#include "ui/editor/SegmentedTabsControl.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryThreePaneController.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/settings/SettingsTab.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace accessibility_tree_test {

// Polls the top-level widgets for a visible one with this object name, for up to 20 seconds. The
// wait runs events between tries, so a window that opens a little after its trigger is still
// found, and a hidden one of the same name is passed over. Returns null on timeout: callers either
// assert on it or hand it to walk(), which reports the page as not opened.
QWidget* shownWindow(const QString& name)
{
    QWidget* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == name && w->isVisible()) {
                    found = w;
                    return true;
                }
            return false;
        },
        20000);
    return shown ? found : nullptr;
}

void settle()
{
    // Several passes, since handling one event can post others, such as a new layout after a text
    // change. Deferred deletions are not among what these passes deliver here, hence the explicit
    // send after them.
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
    // Closed windows go, as they do once the application's loop runs again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace accessibility_tree_test

// Starts the whole application on temporary settings and a temporary folder, and gives it three
// chapters to show. Tests bring up a page and pass its window to walk(), which holds the checks. A
// variant overrides withLibrary() alone; this works because the framework calls SetUp() after
// construction, when the virtual call reaches the override.
class AccessibilityTree : public ::testing::Test {
protected:
    // The main window with the library (its columns and the book) or
    // without it (the book alone, as a first start shows it).
    virtual bool withLibrary() const { return true; }

    void SetUp() override
    {
        // Both settings are stored before the controller is created, so the start-up already finds
        // them.
        prefs.store->setValue(QStringLiteral("library.enabled"), withLibrary());
        prefs.store->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
        controller = startQuietController(
            prefs.store, [this](AppController& c) { c.setLibraryFolder(data.filePath(QStringLiteral("Library"))); });
        // A fatal failure in the set-up skips the test body but still runs TearDown(), which
        // therefore has to cope with a main window that was not reached.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
        main = controller->mainWindow();
        ASSERT_TRUE(main && QTest::qWaitForWindowExposed(main));
        // A book in the library's list, and an open book of three chapters.
        QList<Bookmark> chapters;
        // The last round, i = 2, makes "Chapter 3" with the one track c2.mp3. Chapter and track
        // both last 60, so the two durations agree. The address is only put together here; no
        // audio is written to it.
        for (int i = 0; i < 3; ++i) {
            Bookmark b;
            b.title = QStringLiteral("Chapter %1").arg(i + 1);
            b.duration = 60;
            b.tracks = {Track(TrackFields {.id = QUuid::createUuid(),
                                           .url = QUrl::fromLocalFile(data.filePath(QStringLiteral("c%1.mp3").arg(i))),
                                           .duration = 60})};
            chapters << b;
        }
        if (withLibrary()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller->libraryStore() != nullptr; }, 20000));
            BookSnapshot metadata;
            metadata.title = QStringLiteral("Library Book");
            // The creation finishes later, so its result is read after isDone() holds; the wait
            // runs the events in the meantime.
            const auto made = controller->libraryStore()->createBook(BookStateDTO::makeNew(chapters, metadata), {});
            ASSERT_TRUE(QTest::qWaitFor([&made] { return made.isDone(); }, 20000));
            ASSERT_TRUE(made.result().ok());
            // Cleared before the chapters are set below, so they go in while no library book is
            // active.
            controller->libraryStore()->setActiveBookID(std::nullopt);
        }
        controller->bookmarks()->setBookmarks(chapters);
        // The tests need the rows on screen, not just in the model: the Batch Rename row later
        // counts on exactly three.
        ASSERT_TRUE(waitForChapterRows(main, 3));
    }
    void TearDown() override
    {
        // The language is process-wide and the loops end in German, so English is restored for
        // whichever test runs next.
        LocalizationManager::shared().setLanguage(QStringLiteral("en"));
        // Windows are still open here when a fatal assertion left a row before its close(). They
        // are closed while the controller is alive; the main window is left out.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main && w->isVisible() && w->isWindow())
                w->close();
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    LibraryThreePaneController* panes() const
    {
        // Null when the central widget is not the library container, which the calling row asserts
        // on.
        auto* container = qobject_cast<LibraryThreePaneContainer*>(main->centralWidget());
        return container ? container->controller() : nullptr;
    }
    QAction* action(const char* key) const { return main->menus()->action(QString::fromLatin1(key)); }
    // The book's editor, opened by the header's Edit button.
    QWidget* openEditor()
    {
        // A disabled button ignores click(), and the search for the window would then use up its
        // full 20 seconds, so this gives up at once.
        auto* edit = main->findChild<QPushButton*>(QStringLiteral("cover.edit"));
        if (!edit || !edit->isEnabled())
            return nullptr;
        edit->click();
        return accessibility_tree_test::shownWindow(QStringLiteral("metadata.editor.window"));
    }

    // Walks `window` as it shows now, as `page`: what each object reads,
    // where it lies, and the order the tree gives the controls in, which
    // is the screen's: of every two controls at least nine pairs in ten
    // (overlaid and oddly placed controls aside) come in the order the eye
    // reads them.
    void walk(QWidget* window, const QString& page)
    {
        // A fatal assertion leaves walk() alone and not its caller. Callers that pass a window
        // unchecked therefore test it again before closing it.
        ASSERT_TRUE(window) << page.toStdString() << " did not open";
        // Pending layouts, translations and deletions are worked off first, so the tree is read in
        // the state it comes to rest in.
        accessibility_tree_test::settle();
        // The faults are gathered and joined, and the check is not fatal, so one run lists them
        // all and still goes on to the order.
        const QStringList faults = AccessibilityWalk::faults(window);
        EXPECT_TRUE(faults.isEmpty()) << page.toStdString() << ":\n  "
                                      << faults.join(QStringLiteral("\n  ")).toStdString();
        const QList<QWidget*> order = AccessibilityWalk::treeOrder(window);
        const QStringList reversed = AccessibilityWalk::orderFaults(order);
        // Counts each unordered pair once: 20 controls make 190 pairs, so 19 reversed ones pass
        // (190 <= 190) and 20 fail. Short pages are held more strictly: four controls make 6
        // pairs, and a single reversal, 10 against 6, already fails. With no control or one there
        // are 0 pairs, and no reversal is allowed.
        const qsizetype pairs = order.size() * (order.size() - 1) / 2;
        EXPECT_LE(reversed.size() * 10, pairs)
            << page.toStdString() << ": " << reversed.size() << " of " << pairs
            << " pairs out of the screen's order:\n  " << reversed.join(QStringLiteral("\n  ")).toStdString();
    }

    // The settings and the folder come before the controller and so are destroyed after it.
    IsolatedSettings prefs;
    QTemporaryDir data;
    std::unique_ptr<AppController> controller;
    MainWindow* main = nullptr;
};

// Each row opens its window, walks its pages and closes it again, so the next row starts from the
// main window. A fatal assertion inside a row ends that row's function only, and the loop goes on
// with the others. All rows share one started application, in both languages.
TEST_F(AccessibilityTree, EveryWindowAndPageReadsWhole)
{
    struct Row {
        const char* name;
        std::function<void(const QString& language)> walkIt;
    };
    const Row rows[] = {
        {"the main window with the library",
         [&](const QString& language) {
             LibraryThreePaneController* library = panes();
             ASSERT_TRUE(library);
             // The library's columns, beside the editor or in its place.
             library->setPanelsVisible(true, false);
             // Waits for the end of the toggling as well as for the visibility, since positions
             // read halfway through would not be those the page settles on.
             ASSERT_TRUE(QTest::qWaitFor([&] { return library->columnsVisible() && !library->isTogglingPanels(); }));
             walk(main, language + QStringLiteral(", the library's columns"));
             // The row ends with the columns hidden, so the rows after it work on the book view.
             library->setPanelsVisible(false, false);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !library->columnsVisible() && !library->isTogglingPanels(); }));
             walk(main, language + QStringLiteral(", the book"));
         }},
        {"the book editor",
         [&](const QString& language) {
             QWidget* editor = openEditor();
             ASSERT_TRUE(editor);
             auto* tabs = editor->findChild<SegmentedTabsControl*>();
             ASSERT_TRUE(tabs);
             for (int i = 0; i < 2; ++i) {
                 tabs->segment(i)->click();
                 walk(editor, language + QStringLiteral(", page %1").arg(i));
             }
             editor->close();
         }},
        {"Fetch Metadata",
         [&](const QString& language) {
             QWidget* editor = openEditor();
             ASSERT_TRUE(editor);
             auto* fetch = editor->findChild<QPushButton*>(QStringLiteral("editor.fetch"));
             ASSERT_TRUE(fetch);
             fetch->click();
             QWidget* lookup = accessibility_tree_test::shownWindow(QStringLiteral("metadata.lookup.window"));
             walk(lookup, language);
             // A missing lookup window is not asserted here: walk() reports it, and the editor
             // below is closed all the same.
             if (lookup)
                 lookup->close();
             editor->close();
         }},
        {"Settings",
         [&](const QString& language) {
             action("menu.settings")->trigger();
             // The cast gives null for a null window too, so the one assertion covers both a
             // missing window and one of another class.
             auto* settings = qobject_cast<SettingsWindowWidget*>(
                 accessibility_tree_test::shownWindow(QStringLiteral("SettingsWindow")));
             ASSERT_TRUE(settings);
             // The tabs come from the application's own list, so a tab added there is walked
             // without a change here.
             for (SettingsTab tab : SettingsTabs::all()) {
                 settings->tabState().setSelectedTab(tab);
                 walk(settings, language + QStringLiteral(", tab %1").arg(SettingsTabs::rawValue(tab)));
             }
             settings->close();
         }},
        {"the Build window",
         [&](const QString& language) {
             action("command.build.zedudizok")->trigger();
             QWidget* build = accessibility_tree_test::shownWindow(QStringLiteral("export.window"));
             ASSERT_TRUE(build);
             auto* tabs = build->findChild<ExportTabsControl*>();
             ASSERT_TRUE(tabs);
             for (int i = 0; i < 2; ++i) {
                 tabs->segment(i)->click();
                 walk(build, language + QStringLiteral(", page %1").arg(i));
             }
             build->close();
         }},
        {"Batch Rename",
         [&](const QString& language) {
             // Every chapter selected: Rename becomes Batch Rename.
             QAbstractItemView* outline = nullptr;
             // Matched by class name through the meta-object, so the view's header is not needed.
             // Should several match, the last one is used.
             for (QAbstractItemView* view : main->findChildren<QAbstractItemView*>())
                 if (view->inherits("ChapterOutlineView"))
                     outline = view;
             ASSERT_TRUE(outline);
             // Keyboard focus takes effect in the active window, and the earlier rows opened
             // others, so the main window is activated first.
             QApplication::setActiveWindow(main);
             outline->setFocus(Qt::OtherFocusReason);
             QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
             ASSERT_TRUE(QTest::qWaitFor([&] { return outline->selectionModel()->selectedRows().size() == 3; }));
             // Triggering a disabled action does nothing, so the menu states are brought up to
             // date with the new selection before the trigger.
             main->menus()->refreshEnabledStates();
             action("command.rename")->trigger();
             QWidget* rename = accessibility_tree_test::shownWindow(QStringLiteral("BatchRenameWindow"));
             ASSERT_TRUE(rename);
             auto* tabs = rename->findChild<BatchRenameTabsControl*>();
             ASSERT_TRUE(tabs);
             // Walks however many tabs the control holds, and names the page by the tab's object
             // name instead of its displayed text.
             for (QAbstractButton* tab : tabs->findChildren<QAbstractButton*>()) {
                 tab->click();
                 walk(rename, language + QStringLiteral(", ") + tab->objectName());
             }
             rename->close();
         }},
        {"the Build Queue",
         [&](const QString& language) {
             action("menu.window.buildQueue")->trigger();
             QWidget* queue = accessibility_tree_test::shownWindow(QStringLiteral("queue.window"));
             walk(queue, language);
             if (queue)
                 queue->close();
         }},
        {"About",
         [&](const QString& language) {
             action("app.about")->trigger();
             QWidget* about = accessibility_tree_test::shownWindow(QStringLiteral("about.panel"));
             walk(about, language);
             if (about)
                 about->close();
         }},
        {"Third-Party Components",
         [&](const QString& language) {
             action("app.about.audioengine")->trigger();
             QWidget* components = accessibility_tree_test::shownWindow(QStringLiteral("AudioEngineSettingsWindow"));
             walk(components, language);
             if (components)
                 components->close();
         }},
        {"What's New",
         [&](const QString& language) {
             action("help.whatsnew")->trigger();
             QWidget* notes = accessibility_tree_test::shownWindow(QStringLiteral("WhatsNewWindow"));
             walk(notes, language);
             if (notes)
                 notes->close();
         }},
        {"the diagnostic log",
         [&](const QString& language) {
             // No menu item is used here: the session is started and one line logged, then the
             // window is awaited. It is found by its class, not by an object name, and the session
             // is ended after the walk, so the German round starts one of its own.
             ExportDiagnosticLogger::shared().startSession();
             ExportDiagnosticLogger::shared().log(QStringLiteral("A line of the build"));
             DiagnosticLogWindow* log = nullptr;
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 for (QWidget* w : QApplication::topLevelWidgets())
                     if (auto* found = qobject_cast<DiagnosticLogWindow*>(w); found && found->isVisible())
                         log = found;
                 return log != nullptr;
             }, 20000));
             walk(log, language);
             log->close();
             ExportDiagnosticLogger::shared().endSession();
         }},
    };
    // The language is the outer loop: the main window stays open and changes language in place,
    // while the other windows are opened afresh in each.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        LocalizationManager::shared().setLanguage(language);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            row.walkIt(language);
            // Delivers the deletion of the window just closed, so the next row does not meet it
            // among the top-level widgets.
            accessibility_tree_test::settle();
        }
    }
}

// Reuses the set-up with the library switched off: no library book is created, and the three
// chapters are set as the open book alone.
class AccessibilityTreeWithoutLibrary : public AccessibilityTree {
protected:
    bool withLibrary() const override { return false; }
};

// Without the library the main window is the toolbar over the book: read
// toolbar first, then the book's header and its chapters.
TEST_F(AccessibilityTreeWithoutLibrary, TheMainWindowReadsInTheScreensOrder)
{
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        LocalizationManager::shared().setLanguage(language);
        // No wait is needed after the change of language, because walk() settles the window before
        // reading it.
        walk(main, language + QStringLiteral(", the book without the library"));
    }
}
