/*
 * Starts the whole application, often more than once per test, and checks what its library does
 * across import, edit, quit and the next launch, including blocked saves, a full disk, damaged
 * files and a read-only folder. The fixture's settings and library folder outlive the controller,
 * so a second start finds what the first one left. A relaunch has a fixed order: stop or quit, put
 * default Dependencies back, then start again. Imports go in through the shared Dependencies and
 * their results arrive by way of the event loop, so the tests poll with qWaitFor instead of
 * checking at once.
 */
#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "SmallVolume.h"
#include "TestMedia.h"
#include "Unprivileged.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "export/queue/QueueStore.h"
#include "book/BookmarksStore.h"
#include "book/ChapterViewModel.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryPreferences.h"
#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs the event loop until the task is done, for at most 60 seconds. The ASSERT leaves only this
// helper: on a timeout the failure is recorded and the calling test goes on.
template <class T> void await(const AsyncTask<T>& task)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 60000));
}

// Counts instead of answering yes or no, so a test can tell one alert from two. Widgets that exist
// but are hidden do not count.
int visibleAlerts(const QString& name)
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            ++count;
    return count;
}

} // namespace

// The application as a user starts it, with its library in a folder of the test's own.
class LibraryWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(media.isValid());
        // Only the path is set; the folder is not created. The test with the library off depends
        // on that, as it checks that the path still does not exist.
        root = data.filePath(QStringLiteral("Library"));
        tone = media.filePath(QStringLiteral("Chapter 1.mp3"));
        ASSERT_TRUE(TestMedia::makeTone(tone, 0.5));
    }
    void TearDown() override
    {
        // The controller goes first, so that it is not still running when the shared Dependencies
        // are replaced under it.
        stop();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Call this before start(), which wires the library from these settings. The second one lets
    // the next launch reopen the book that was open at the quit.
    void enableLibrary()
    {
        prefs.store->setValue(QStringLiteral("library.enabled"), true);
        prefs.store->setValue(QStringLiteral("library.startWithLastBook"), true);
    }
    void start()
    {
        // The callback reads root while the controller is being started, so a test can point root
        // elsewhere beforehand, as the one with the full disk does.
        controller = startQuietController(prefs.store, [this](AppController& c) { c.setLibraryFolder(root); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
    }
    // Quits as the user does (the library saved, its lock let go).
    void quit()
    {
        // The spy comes before the request because the signal can be emitted inside requestQuit()
        // itself, as happens when there is no save to wait for.
        QSignalSpy terminating(controller.get(), &AppController::willTerminate);
        EXPECT_TRUE(controller->requestQuit());
        EXPECT_TRUE(QTest::qWaitFor([&] { return terminating.count() == 1; }, 20000));
        stop();
    }
    // Can be called repeatedly: once the controller is gone both steps do nothing, so TearDown may
    // follow a test that has already quit.
    void stop()
    {
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
    }

    // Imports the tone; in library mode it becomes a library book.
    QUuid importBook() { return importBook(QUrl::fromLocalFile(tone), 1); }
    // Imports a file or folder of `files` files into no open book: it becomes a library book.
    QUuid importBook(const QUrl& source, int files)
    {
        // The wait compares the editor's total number of tracks with `files`, so it only works
        // when no book is open. With a two-track book open and two more files imported, the total
        // could reach 4 and miss the expected 2.
        Dependencies::shared().startImport({source});
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->chapters()->tracks().size() == files; }, 60000));
        EXPECT_TRUE(controller->importCoordinator()->waitForIdle(60000));
        ActiveBookCoordinator* book = controller->activeBook();
        // An open id alone is not enough; the store must also know a summary for it. If either
        // never comes, the failure is recorded and the result may be a null id, which callers
        // check for.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return book->currentBookID() && controller->libraryStore()->summary(*book->currentBookID()); },
            20000));
        return book->currentBookID().value_or(QUuid());
    }
    // Makes a folder with two short tracks, which is why callers expect 2 tracks or 2 chapter rows
    // from it.
    QString bookFolder(const QString& name)
    {
        const QString folder = media.filePath(name);
        QDir().mkpath(folder);
        EXPECT_TRUE(TestMedia::makeTone(QDir(folder).filePath(QStringLiteral("01.mp3")), 0.4));
        EXPECT_TRUE(TestMedia::makeTone(QDir(folder).filePath(QStringLiteral("02.mp3")), 0.4));
        return folder;
    }

    void renameFirstChapter(const QString& title)
    {
        // Changes a copy of the list and hands the whole list back, since the setter is what tells
        // the application of an edit. Changing the copy alone would have no effect.
        QList<Bookmark> list = controller->bookmarks()->bookmarks();
        ASSERT_FALSE(list.isEmpty());
        list[0].title = title;
        controller->bookmarks()->setBookmarks(list);
    }

    // The controller is declared last and so destroyed first, while the folders and the settings
    // it uses still exist.
    IsolatedSettings prefs;
    QTemporaryDir data;
    QTemporaryDir media;
    QString root;
    QString tone;
    std::unique_ptr<AppController> controller;
};

TEST_F(LibraryWiring, AnImportedBookKeepsItsEditsThroughAQuitAndReopensAtTheNextLaunch)
{
    enableLibrary();
    start();
    ASSERT_NE(controller->libraryStore(), nullptr);
    ASSERT_NE(controller->activeBook(), nullptr);
    EXPECT_NE(controller->reachabilityMonitor(), nullptr);
    {
        // The copy lives in its own block so that the handles it holds on the store and the
        // coordinator are released before the application is stopped further down.
        const Dependencies d = Dependencies::shared();
        EXPECT_EQ(d.libraryStore.get(), controller->libraryStore());
        EXPECT_EQ(d.activeBookCoordinator.get(), controller->activeBook());
        EXPECT_TRUE(d.storeExportSettings);
    }
    AppMenus* menus = controller->mainWindow()->menus();
    QAction* dataFolder = menus->action(QStringLiteral("help.libraryDataFolder"));
    ASSERT_NE(dataFolder, nullptr);
    menus->refreshEnabledStates();
    EXPECT_TRUE(dataFolder->isEnabled());

    const QUuid id = importBook();
    ASSERT_FALSE(id.isNull());
    EXPECT_TRUE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("index.json"))));

    // An edit is counted and waits for its autosave; the quit writes it at once.
    QTest::qWait(600); // the import's own changes settle
    // The revision is read only after the import has settled. Otherwise a late change of the
    // import's own could raise it and be taken for the edit.
    const auto before = controller->activeBook()->currentRevision();
    renameFirstChapter(QStringLiteral("Edited before quitting"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->activeBook()->currentRevision() > before; }, workBoundMs));
    const auto revision = controller->activeBook()->currentRevision();
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_TRUE(controller->requestQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminating.count() == 1; }, 20000));
    // Nothing may be left to save by the time the application says it will terminate. This is
    // asked before stop(), because the store goes away with the controller.
    EXPECT_FALSE(controller->libraryStore()->hasPendingSave(id));
    stop();
    Dependencies::replaceShared(Dependencies::makeDefault());

    // The next launch reopens the book with its edit.
    start();
    ASSERT_NE(controller->activeBook(), nullptr);
    EXPECT_EQ(controller->activeBook()->currentBookID(), std::optional<QUuid>(id));
    ASSERT_EQ(controller->bookmarks()->bookmarks().size(), 1);
    EXPECT_EQ(controller->bookmarks()->bookmarks()[0].title, QStringLiteral("Edited before quitting"));
    // An equal revision shows that neither the saving nor the reopening was counted as a further
    // edit.
    EXPECT_EQ(controller->activeBook()->currentRevision(), revision);
    ASSERT_EQ(controller->chapters()->tracks().size(), 1);
}

// A user who reached the empty column's Browse button by keys finds the focus
// on the imported chapters, not on the next field of the window (the library's
// search field, eight Tabs away).
TEST_F(LibraryWiring, AfterAnImportTheFocusIsOnTheChapters)
{
    // The last pass starts with nothing focused, as a start with files can.
    for (const auto& [library, unfocused] : {std::pair{true, false}, std::pair{false, false}, std::pair{false, true}}) {
        SCOPED_TRACE(library ? "library" : unfocused ? "no library, nothing focused" : "no library");
        // Only the first pass turns the library on. The settings are cleared at the end of each
        // pass, so this does not carry over into the next two.
        if (library)
            enableLibrary();
        start();
        MainWindow* window = controller->mainWindow();
        ASSERT_NE(window, nullptr);
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QPushButton* browse = nullptr;
        // Picks the visible default button that sits directly in the drop zone; other buttons of
        // the window, or of the zone itself, would make a different starting point for the focus.
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->isVisible() && b->parentWidget()->objectName() == QLatin1String("main.dropZone") && b->isDefault())
                browse = b;
        ASSERT_NE(browse, nullptr);
        // The focus is given with the Tab reason, as if the user had reached the button by keys,
        // and is then confirmed, so that the later check starts from a known place.
        browse->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), browse);
        if (unfocused) {
            browse->clearFocus();
            ASSERT_EQ(QApplication::focusWidget(), nullptr);
        }

        Dependencies::shared().startImport({QUrl::fromLocalFile(bookFolder(library ? "Two" : "Plain"))});
        ASSERT_TRUE(waitForChapterRows(window, 2, 60000));
        ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
        // The view is recognised by its class name, so the test needs no header for it. If the
        // wait fails, the message names the widget that had the focus instead.
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return QApplication::focusWidget() && QApplication::focusWidget()->inherits("ChapterOutlineView"); },
            20000))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
        // The controller is stopped before its settings are cleared, so that it does not see them
        // vanish while running.
        stop();
        prefs.store->clear();
    }
}

TEST_F(LibraryWiring, WithTheLibraryOffNothingOfTheLibraryExistsOrIsWritten)
{
    start();
    EXPECT_EQ(controller->libraryStore(), nullptr);
    EXPECT_EQ(controller->activeBook(), nullptr);
    EXPECT_EQ(controller->reachabilityMonitor(), nullptr);
    const Dependencies d = Dependencies::shared();
    EXPECT_EQ(d.libraryStore, nullptr);
    EXPECT_EQ(d.activeBookCoordinator, nullptr);
    EXPECT_FALSE(d.storeExportSettings);
    // The menu entry must be absent, not merely disabled, when there is no library.
    EXPECT_EQ(controller->mainWindow()->menus()->action(QStringLiteral("help.libraryDataFolder")), nullptr);

    // An import stays a plain book; an edit and a quit write no library.
    Dependencies::shared().startImport({QUrl::fromLocalFile(tone)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->chapters()->tracks().size() == 1; }, 60000));
    ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
    renameFirstChapter(QStringLiteral("Plain edit"));
    // Gives an unwanted save time to show up; the checks for missing folders below would mean
    // little straight after the edit.
    QTest::qWait(500);
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_TRUE(controller->requestQuit());
    EXPECT_EQ(terminating.count(), 1); // no save to wait for
    // Two places are checked, because a library created in the default location would go unnoticed
    // if only the test's own folder were looked at.
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(QFileInfo::exists(LibraryPersistence::defaultRootURL()));
}

TEST_F(LibraryWiring, AFailedSaveWarnsOnceAndTheEditIsKept)
{
    enableLibrary();
    start();
    const QUuid id = importBook();
    ASSERT_FALSE(id.isNull());
    // This pointer is borrowed from the running library and is valid only until the controller is
    // stopped. It gives the paths on disk and a counter of book writes.
    LibraryPersistence* persistence = controller->libraryStore()->backend().persistence();
    ASSERT_NE(persistence, nullptr);

    // The book's folder becomes a file: every write of the book fails.
    const QString folder = persistence->bookFolder(id);
    // A file in the folder's place blocks writes whatever rights the user running the test has,
    // which taking away write permission would not do for a privileged user.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // The counter also rises for attempts that fail, so it can show below that a save was tried
    // although nothing reached the disk.
    const auto writes = persistence->writeBookCallCount();
    renameFirstChapter(QStringLiteral("First try"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return visibleAlerts(QStringLiteral("library.saveFailedAlert")) == 1; }, workBoundMs));
    // The save is still owed after the failure. This is what lets the quit at the end of the test
    // write the edit.
    EXPECT_TRUE(controller->libraryStore()->hasPendingSave(id));
    EXPECT_GT(persistence->writeBookCallCount(), writes);

    // A second failure is logged, not shown again.
    const auto afterFirst = persistence->writeBookCallCount();
    renameFirstChapter(QStringLiteral("Second try"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return persistence->writeBookCallCount() > afterFirst; }, workBoundMs));
    // The write counter rises before an alert could be shown, so a little more time is given for a
    // second one. The first alert is still open, hence the expected count of 1 and not 0.
    QTest::qWait(200);
    EXPECT_EQ(visibleAlerts(QStringLiteral("library.saveFailedAlert")), 1);
    EXPECT_TRUE(controller->libraryStore()->hasPendingSave(id));

    // Once the disk works again, the quit writes the kept edit.
    ASSERT_TRUE(QFile::remove(folder));
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_TRUE(controller->requestQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminating.count() == 1; }, 20000));
    EXPECT_FALSE(controller->libraryStore()->hasPendingSave(id));
    // Reads the record from disk instead of asking the store, and looks for the later of the two
    // titles: the kept edit has to be the newest one.
    QFile record(persistence->bookRecordURL(id));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().contains("Second try"));
}

TEST_F(LibraryWiring, AnImportThatCannotBeStoredIsReportedAndStaysInTheEditor)
{
    enableLibrary();
    start();
    LibraryPersistence* persistence = controller->libraryStore()->backend().persistence();
    ASSERT_NE(persistence, nullptr);
    // No book folder can be made under "Books".
    const QString books = persistence->booksURL();
    // This time the parent of all book folders is replaced by a file, so the import fails when the
    // book is first stored, not on a later save.
    ASSERT_TRUE(QDir(books).removeRecursively());
    {
        QFile blocker(books);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Dependencies::shared().startImport({QUrl::fromLocalFile(tone)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleAlerts(QStringLiteral("library.importNotAddedAlert")) == 1; }, 60000));
    // The import is only half undone: no book is open in the library and none is listed, but the
    // imported track is still in the editor.
    EXPECT_FALSE(controller->activeBook()->currentBookID().has_value());
    EXPECT_TRUE(controller->libraryStore()->summaries().empty());
    EXPECT_EQ(controller->chapters()->tracks().size(), 1);
    ASSERT_TRUE(QFile::remove(books));
}

// An import whose disk is full is told in the user's words: which disk, what
// the save needed and what is free, not the record's path and the system's
// error.
TEST_F(LibraryWiring, AnImportOnAFullDiskIsToldWithTheDiskAndTheFigures)
{
    // The directory is declared before the volume mounted on it, so at the end the volume is
    // destroyed first and the directory can then be removed.
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    SmallVolume volume(disk.path(), 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "no small volume can be mounted here (error " << volume.error() << ")";
    // Moves the library onto the small volume. This has to happen before start(), which passes
    // root to the controller.
    root = QDir(disk.path()).filePath(QStringLiteral("Library"));
    enableLibrary();
    start();
    ASSERT_NE(controller->libraryStore(), nullptr);
    // What is left of the disk taken by another file.
    {
        // The disk is filled only after the library has opened, so it is the import that fails and
        // not the start. Each 4096-byte block is flushed, because otherwise QFile could accept it
        // into its buffer without the system having room for it. The loop ends at the first short
        // write or failed flush.
        QFile filler(QDir(disk.path()).filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    Dependencies::shared().startImport({QUrl::fromLocalFile(tone)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleAlerts(QStringLiteral("library.importNotAddedAlert")) == 1; }, 60000));
    QString text;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("library.importNotAddedAlert"))
            text = qobject_cast<QMessageBox*>(w)->informativeText();
    // Only the fixed opening is compared word for word. The figures depend on the volume and the
    // file system, so the end is matched by a pattern.
    const QString opening = QStringLiteral("The disk \u201C") + disk.path()
        + QStringLiteral("\u201D is full, so Tolvane could not save its library there: it needs at least ");
    EXPECT_TRUE(text.startsWith(opening)) << text.toStdString();
    // The pattern accepts a free amount such as "0 B" or "12.5 kB" and is anchored at the end, so
    // nothing may follow the advice to try again.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(" more, and [0-9.,]+ [kMG]?B is free\\. Free up some space on it, then try again\\.$"))))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("book.json"))) << text.toStdString();
    EXPECT_TRUE(controller->libraryStore()->summaries().empty());
    // The disk is let go before its volume.
    stop();
}

// Files that already are a library book open that book, however they come
// from outside: a second start handing over its folder, or the command line
// of the first start. Nothing is added twice; what is no library book still
// becomes a new one.
TEST_F(LibraryWiring, FilesThatAreALibraryBookOpenItInsteadOfBecomingACopy)
{
    enableLibrary();
    const QString harbor = bookFolder(QStringLiteral("Night Harbor"));
    const QString tide = bookFolder(QStringLiteral("Low Tide"));
    const QString fresh = bookFolder(QStringLiteral("New Shelf"));
    start();
    const QUuid a = importBook(QUrl::fromLocalFile(harbor), 2);
    // The first book is closed so that the second import again starts with an empty editor and
    // becomes a book of its own; importBook() also counts on that for its track total.
    await(controller->activeBook()->closeActiveBook());
    const QUuid b = importBook(QUrl::fromLocalFile(tide), 2);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    ASSERT_NE(a, b);

    enum class Road { secondStart, commandLine };
    struct Case {
        const char* how;
        Road road;
        QList<QUrl> files;
        std::optional<QUuid> openBefore; // none: no book open
        std::optional<QUuid> opened;     // none: a new book
    };
    const QUrl harborURL = QUrl::fromLocalFile(harbor);
    // The rows run in order against the same library. The last one adds a book, but the number of
    // books is read afresh for each row, so the expectations are relative: the first five rows
    // keep 2 books and the last goes from 2 to 3.
    const QList<Case> cases = {
        {"its folder, no book open", Road::secondStart, {harborURL}, std::nullopt, a},
        {"its folder while another book is open", Road::secondStart, {harborURL}, b, a},
        {"its folder while it is open", Road::secondStart, {harborURL}, a, a},
        {"one of its files", Road::secondStart, {QUrl::fromLocalFile(QDir(harbor).filePath("02.mp3"))}, b, a},
        {"its folder named on the command line", Road::commandLine, {harborURL}, b, a},
        {"a folder that is no library book", Road::secondStart, {QUrl::fromLocalFile(fresh)}, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::size_t books = controller->libraryStore()->summaries().size();
        if (c.openBefore)
            await(controller->activeBook()->switchTo(*c.openBefore));
        else
            await(controller->activeBook()->closeActiveBook());
        // Confirms the starting point. Without it a failed switch could leave the wanted book open
        // already and make the row pass for the wrong reason.
        ASSERT_EQ(controller->activeBook()->currentBookID(), c.openBefore);

        if (c.road == Road::commandLine) {
            // The next launch reopens the last book and is handed the files
            // while it is still starting, as the application's entry does.
            stop();
            Dependencies::replaceShared(Dependencies::makeDefault());
            controller = startQuietController(prefs.store, [this](AppController& app) { app.setLibraryFolder(root); });
            QSignalSpy handed(controller.get(), &AppController::openedFilesReadyForImport);
            // Called without waiting for start-up to finish, unlike the fixture's start(). The
            // files have to be held until the application is ready, and the spy shows that they
            // are then passed on once.
            controller->openFiles(c.files);
            ASSERT_TRUE(QTest::qWaitFor([&] { return handed.count() == 1; }, 20000));
        } else {
            // A fresh key for each row keeps these instances apart from a running application and
            // from the other rows.
            const QString key = QUuid::createUuid().toString();
            SingleInstance running(key);
            ASSERT_TRUE(running.becomePrimary());
            // The handler is attached before the later start hands anything over, so that its
            // files cannot arrive unheard.
            followLaterStarts(running, *controller);
            QSignalSpy handed(controller.get(), &AppController::openedFilesReadyForImport);
            SingleInstance later(key);
            // Starts at -1 for "no answer yet" and becomes 1 or 0 for accepted or refused. It is
            // atomic because the second thread writes it while this one polls it.
            std::atomic<int> took{-1};
            // The handover runs on its own thread so that this one stays free to run the event
            // loop in which the first instance receives the files.
            std::thread secondStart([&] { took = later.handOver(c.files) ? 1 : 0; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return took != -1 && handed.count() == 1; }, 20000));
            secondStart.join();
            ASSERT_EQ(took, 1);
        }
        ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
        // Fetched here and not before the two branches, because the command line branch replaces
        // the controller and with it the coordinator.
        ActiveBookCoordinator* active = controller->activeBook();
        if (c.opened) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return active->currentBookID() == c.opened; }, 20000));
            EXPECT_EQ(controller->libraryStore()->summaries().size(), books) << "no copy was added";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller->libraryStore()->summaries().size() == books + 1; },
                                        20000));
            // Only the two earlier books are ruled out. Which id the new one gets is not known
            // beforehand.
            EXPECT_FALSE(active->currentBookID() == std::optional<QUuid>(a)
                         || active->currentBookID() == std::optional<QUuid>(b));
        }
        // Two tracks are right for every row. A single file of a book opens the whole book, not
        // one track, and handing over a book that is already open must not raise the total to 4.
        EXPECT_EQ(controller->chapters()->tracks().size(), 2) << "no file was added twice";
    }
}

namespace {

// Looks the alert up afresh on each call and returns a borrowed pointer, or null when none is
// visible. It should not be kept across event processing, during which the alert may close.
QMessageBox* recoveryAlert()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("startup.recoveryAlert") && w->isVisible())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                return box;
    return nullptr;
}

// Gives an empty string when no alert is shown, so a test can poll this for a phrase without
// checking for the alert first.
QString recoveryAlertText()
{
    const QMessageBox* box = recoveryAlert();
    return box ? box->informativeText() : QString();
}

// The alert's title, as its window and its first line give it.
QString recoveryAlertTitle()
{
    const QMessageBox* box = recoveryAlert();
    if (!box)
        return {};
    // The comparison sits in the helper so that it is repeated for each title read, also after a
    // change of language.
    EXPECT_EQ(box->windowTitle(), box->text());
    return box->text();
}

} // namespace

// A start that finds the application's own files damaged tells it in one
// alert, once the window is up: the book whose record came back from its
// earlier copy (with how many chapters it has now), the queue's list that
// could not be read, the settings file cut short, and where each damaged
// copy was kept.
TEST_F(LibraryWiring, DamagedOwnFilesGiveOneAlertAtStartThatNamesWhatCameBack)
{
    enableLibrary();
    start();
    const QUuid id = importBook();
    ASSERT_FALSE(id.isNull());
    // The path is put together by hand from the layout on disk: the folder under Books is the
    // book's id in upper case without braces.
    const QString record = QDir(root).filePath(QStringLiteral("Books/") + id.toString(QUuid::WithoutBraces).toUpper()
                                               + QStringLiteral("/book.json"));
    // The import's own saves settle: the record on disk has the title the
    // library shows, so the copy the edit's save keeps beside it has it too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto summary = controller->libraryStore()->summary(id);
            QFile file(record);
            // An empty title is refused because unreadable JSON also yields an empty title:
            // parsing gives an empty object and each missing value reads as empty. Two empty
            // strings would then count as a match before the record is complete.
            if (!summary || !summary->title || summary->title->isEmpty() || !file.open(QIODevice::ReadOnly))
                return false;
            const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object().value("state").toObject();
            return state.value("metadata").toObject().value("title").toString() == *summary->title;
        },
        workBoundMs));
    const auto before = controller->activeBook()->currentRevision();
    renameFirstChapter(QStringLiteral("Edited"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->activeBook()->currentRevision() > before; }, workBoundMs));
    // The title is read while the store still exists; quit() destroys it. The alert at the next
    // start is expected to quote this title.
    const QString title = controller->libraryStore()->summary(id)->title.value_or(QString());
    quit();
    Dependencies::replaceShared(Dependencies::makeDefault());
    // The run that has just ended must have left no alert behind, so whatever is found later comes
    // from the second start.
    EXPECT_EQ(recoveryAlertText(), QString());

    // The earlier copy is what the start can restore from. Without this check a missing copy would
    // only show up later as a puzzling alert text.
    ASSERT_TRUE(QFileInfo::exists(record + QStringLiteral(".bak"))) << record.toStdString();
    {
        QFile damaged(record);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text breaks off inside a key, so it cannot be parsed as JSON and the record counts
        // as damaged, not as an empty book.
        damaged.write("{\"schemaVersion\":1,\"state\":{\"book");
    }
    // The queue's own class is asked for the path, so the test damages the file that the
    // application will read.
    const QString queue = QueueStore().queueFileURL();
    {
        QFile damaged(queue);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{\"jobs\":[{\"id\":");
    }
    const QString settings = data.filePath(QStringLiteral("Tolvane.conf"));
    {
        QFile cut(settings);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        // One line is whole and the last breaks off before its equals sign. That gives the "1
        // setting could still be read" expected below.
        cut.write("[General]\nAppLanguage=en\nlibrary.enab");
    }
    // Called by the test itself before the start. It returns where the damaged copy was put, and
    // the alert has to name that same path.
    const auto keptSettings = AppSettingsService::setAsideDamagedStoreFile(settings);
    ASSERT_TRUE(keptSettings);

    start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The three findings need not arrive together, so the wait asks for a phrase from each
            // of them before the text is examined in detail.
            const QString text = recoveryAlertText();
            return text.contains(QStringLiteral("queue")) && text.contains(QStringLiteral("record of"))
                && text.contains(QStringLiteral("settings"));
        },
        20000))
        << recoveryAlertText().toStdString();
    // Three damaged files still have to give a single alert.
    EXPECT_EQ(visibleAlerts(QStringLiteral("startup.recoveryAlert")), 1);
    const QString text = recoveryAlertText();
    EXPECT_TRUE(text.contains(QStringLiteral("The library's record of \u201C") + title + QStringLiteral("\u201D was damaged")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The restored book has 1 chapter."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("kept as \u201C") + record + QStringLiteral(".corrupt\u201D")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("The build queue's list was damaged and could not be read")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("kept as \u201C") + queue + QStringLiteral(".corrupt\u201D")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Your settings file was cut short. 1 setting could still be read")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("kept as \u201C") + *keptSettings + QStringLiteral("\u201D")))
        << text.toStdString();
    EXPECT_EQ(recoveryAlertTitle().toStdString(), "Some of Tolvane's own files were damaged");
    // The book opened from its copy.
    EXPECT_EQ(controller->activeBook()->currentBookID(), std::optional<QUuid>(id));
}

// A settings file cut short names, in the alert, the settings that may have
// lost the user's choice, where the Settings window shows them and in the
// language of the moment; the library, kept on because it holds books, and
// the settings whose lines were whole are not among them.
TEST_F(LibraryWiring, ADamagedSettingsFileNamesTheSettingsItMayHaveLost)
{
    enableLibrary();
    start();
    // This first run only has to leave a library with its index on disk; the step that keeps the
    // library on is given this folder later.
    quit();
    Dependencies::replaceShared(Dependencies::makeDefault());
    ASSERT_TRUE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("index.json"))));

    const QString settings = data.filePath(QStringLiteral("Tolvane.conf"));
    {
        // The settings object lives in a block because its destructor writes the values out; the
        // file is read and cut right after that.
        QSettings written(settings, QSettings::IniFormat);
        written.setValue(QStringLiteral("UserSelectedLanguage"), QStringLiteral("en"));
        written.setValue(QStringLiteral("autoSortImportedFiles"), false);
        written.setValue(QStringLiteral("exportFilenameFormat"), QStringLiteral("titleOnly"));
        written.setValue(QStringLiteral("library.enabled"), true);
        written.setValue(QStringLiteral("library.startWithLastBook"), false);
        written.setValue(QStringLiteral("trackSortMode"), QStringLiteral("title"));
    }
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qsizetype cut = bytes.indexOf("library.enabled=");
    ASSERT_GT(cut, 0);
    // Twelve bytes are the length of "library.enab", so the cut falls inside the key. The three
    // settings written before it stay whole, while library.enabled and the two after it are lost.
    // That is where the 3 in the expected text comes from.
    ASSERT_TRUE(file.resize(cut + 12));
    file.close();
    // The callback receives the settings store as part of the recovery. The library switch was
    // among the lost lines, and this is where it can be kept on, judged by the library folder it
    // is given.
    ASSERT_TRUE(AppSettingsService::setAsideDamagedStoreFile(settings, [this](QSettings& store) {
        LibraryPreferences::keepLibraryOnAfterDamagedSettings(store, root);
    }));

    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recoveryAlertText().contains(QStringLiteral("cut short")); }, 20000));
    // The expected list also holds settings this test never wrote, such as the sounds: in a
    // shortened file a lost line cannot be told from one that was never there. The library switch
    // is missing from the list because it was kept on.
    EXPECT_TRUE(recoveryAlertText().startsWith(QStringLiteral(
        "Your settings file was cut short. 3 settings could still be read from it; the others are back to their "
        "defaults. Check these settings, which may have lost your choices: \u201CGeneral \u2192 Sounds \u2192 After "
        "Import\u201D, \u201CGeneral \u2192 Sounds \u2192 After Export\u201D, \u201CImport \u2192 Track Order \u2192 Sort "
        "by\u201D, \u201CImport \u2192 Show Filenames on Alt Hold\u201D, \u201CExport \u2192 Output \u2192 Default Export "
        "Location\u201D, \u201CExport \u2192 Workflow \u2192 Keep Computer Awake During Export\u201D, and \u201CLibrary \u2192 Start with my last book\u201D. The damaged copy is kept as")))
        << recoveryAlertText().toStdString();
    // The alert stays open while the language changes, so its text has to be built anew. The
    // search strings include the German and then the Japanese opening quotation mark, so the
    // quotation marks have to change as well as the words.
    Localization::shared().setLanguage(QStringLiteral("de"));
    EXPECT_TRUE(recoveryAlertText().contains(QStringLiteral("\u201EAllgemein \u2192 T\u00F6ne \u2192 ")))
        << recoveryAlertText().toStdString();
    Localization::shared().setLanguage(QStringLiteral("ja"));
    EXPECT_TRUE(recoveryAlertText().contains(QStringLiteral("\u300C\u4E00\u822C \u2192 \u30B5\u30A6\u30F3\u30C9 \u2192 ")))
        << recoveryAlertText().toStdString();
    // English has to be back before the next two checks, as they look for the absence of English
    // words and would pass trivially in Japanese. It also leaves the shared language as later
    // tests expect it.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_FALSE(recoveryAlertText().contains(QStringLiteral("Keep my books"))) << recoveryAlertText().toStdString();
    EXPECT_FALSE(recoveryAlertText().contains(QStringLiteral("Language"))) << recoveryAlertText().toStdString();
}

// A data folder that cannot be written is told on screen at start, with the
// folder, and the library still opens.
TEST_F(LibraryWiring, AReadOnlyDataFolderIsToldOnScreen)
{
    // Permission bits do not stop a privileged user from writing, so the test may be run in a
    // child process instead. In that case there is nothing left to do here.
    if (Unprivileged::ranInChild())
        return;
    enableLibrary();
    start();
    ASSERT_FALSE(importBook().isNull());
    quit();
    Dependencies::replaceShared(Dependencies::makeDefault());
    // Mode 0555 allows reading and entering but not writing. It is set only after the quit, since
    // the first run still has to store its book. Only the top folder is changed; the folders
    // inside keep their modes.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0555), 0);
    start();
    ASSERT_NE(controller->libraryStore(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return recoveryAlertText().contains(QStringLiteral("cannot write")); }, 20000));
    EXPECT_TRUE(recoveryAlertText().contains(QStringLiteral("\u201C") + root + QStringLiteral("\u201D")))
        << recoveryAlertText().toStdString();
    // Nothing was damaged: the title says what is so, also after a switch of language.
    EXPECT_EQ(recoveryAlertTitle().toStdString(), "Tolvane cannot save your library");
    // The title has to follow the language while the alert is open; the helper also compares the
    // window title with the first line each time.
    Localization::shared().setLanguage(QStringLiteral("de"));
    EXPECT_EQ(recoveryAlertTitle().toStdString(), "Tolvane kann deine Bibliothek nicht speichern");
    Localization::shared().setLanguage(QStringLiteral("en"));
    // The book imported in the first run is still listed, so a folder that cannot be written does
    // not keep the library from being read.
    EXPECT_EQ(controller->libraryStore()->summaries().size(), 1u);
    // The application is stopped while the folder is still read-only. Write permission comes back
    // after that, because the temporary directory could not otherwise delete what lies inside it.
    stop();
    ::chmod(QFile::encodeName(root).constData(), 0755);
}
