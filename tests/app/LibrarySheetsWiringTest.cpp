/*
 * Runs the started application through two sheets in a single test: dropped folders become library
 * books, and those books are then sent to the conversion queue. The fixture starts a controller
 * with the library switched on. The presenter prepares the dropped folder, its pending result
 * brings up the add sheet in the main window, and the confirm button fills the store and emits a
 * signal on the library bus. For the second half the test swaps the enqueue function in the shared
 * Dependencies, so that requests land in a local list. The shared Dependencies outlive a
 * controller, which is why the fixture puts the defaults back at the end.
 */
#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "library/LibraryBus.h"
#include "library/LibraryStore.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"
#include "ui/library/addbooks/LibraryAddBooksSheet.h"
#include "ui/library/convert/LibraryConvertSheet.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace library_sheets_wiring_test {

// Answers a request as the queue would when it accepts one, so the convert sheet can finish
// without a conversion being started.
AsyncTask<LibraryConvertQueue::EnqueueOutcome> taken()
{
    co_return LibraryConvertQueue::EnqueueOutcome::queued;
}

// The application as a user starts it, its library in a folder of the test's own.
class LibrarySheetsWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setting has to be stored before the controller starts, because start-up decides from
        // it whether a library is wired at all.
        prefs.store->setValue(QStringLiteral("library.enabled"), true);
        controller = startQuietController(prefs.store, [this](AppController& c) {
            c.setLibraryFolder(data.filePath(QStringLiteral("Library")));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
    }
    void TearDown() override
    {
        // Both checks are needed: a failed start can leave no controller or no import coordinator.
        // A running import is given time to end before its controller is destroyed.
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Creates Drop/<folder> with files 1.mp3, 2.mp3 and so on. The tones are given no title here,
    // and the test later expects the folder names as the book titles.
    QString book(const QString& folder, int tracks)
    {
        const QString path = media.filePath(QStringLiteral("Drop/") + folder);
        QDir().mkpath(path);
        for (int i = 1; i <= tracks; ++i)
            EXPECT_TRUE(TestMedia::makeTone(QDir(path).filePath(QStringLiteral("%1.mp3").arg(i)), 0.3));
        return path;
    }

    // Members are destroyed in reverse order, so the controller goes before the temporary folders
    // and the settings it works with.
    IsolatedSettings prefs;
    QTemporaryDir data;
    QTemporaryDir media;
    std::unique_ptr<AppController> controller;
};

TEST_F(LibrarySheetsWiring, TwoDroppedFoldersBecomeTwoBooksAfterTheReviewThenTheLibraryIsQueued)
{
    ASSERT_NE(controller->libraryStore(), nullptr);
    ASSERT_TRUE(Dependencies::shared().libraryAddBooksService);
    book(QStringLiteral("Night Harbor"), 2);
    book(QStringLiteral("The Tides"), 2);

    // A spy records only what is emitted after it is made, so it has to exist before the add
    // button is clicked.
    QSignalSpy reveals(&LibraryBus::shared(), &LibraryBus::revealAdded);
    LibraryAddBooksPresenter& presenter = LibraryAddBooksPresenter::shared();
    ASSERT_TRUE(presenter.isIdle());
    // The parent folder is handed over, not the two book folders, so the split into two books is
    // the presenter's work.
    presenter.prepare({QUrl::fromLocalFile(media.filePath(QStringLiteral("Drop")))}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.pending().has_value(); }, 30000));
    LibraryAddBooksSheet* sheet = nullptr;
    // The assignment inside the condition is deliberate: findChild gives null until the sheet
    // exists, and the poll ends with the pointer already set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = controller->mainWindow()->findChild<LibraryAddBooksSheet*>()); },
                                workBoundMs));
    EXPECT_EQ(sheet->list()->count(), 2);
    auto* add = sheet->findChild<QPushButton*>(QStringLiteral("library.add.confirm"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("&Add 2")) << "with its mnemonic";
    add->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->libraryStore()->summaries().size() == 2; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reveals.isEmpty(); }, workBoundMs));
    EXPECT_TRUE(presenter.isIdle());
    // This is the first argument of the first emission. Its two ids show that both books were
    // announced in one signal, not one signal each.
    EXPECT_EQ(reveals.front().front().value<QList<QUuid>>().size(), 2);
    QStringList titles;
    for (const LibraryBookSummary& s : controller->libraryStore()->summaries())
        titles << s.title.value_or(QString());
    // Sorting keeps the comparison independent of the order in which the store lists its books.
    titles.sort();
    EXPECT_EQ(titles, (QStringList {"Night Harbor", "The Tides"}));

    // Convert Library… comes with the queue, which is wired with the library;
    // the test then takes the queue's requests itself.
    AppMenus* menus = controller->mainWindow()->menus();
    QAction* convert = menus->action(QStringLiteral("library.command.convertLibrary"));
    ASSERT_NE(convert, nullptr);
    menus->refreshEnabledStates();
    // Checked before the function is replaced below; afterwards it would only prove that the
    // test's own function is there.
    EXPECT_TRUE(Dependencies::shared().enqueueLibraryBook);
    EXPECT_TRUE(convert->isVisible());
    QList<LibraryConvertQueue::EnqueueRequest> requests;
    Dependencies::update([&](Dependencies& d) {
        d.enqueueLibraryBook = [&](LibraryConvertQueue::EnqueueRequest r) {
            requests.append(r);
            return taken();
        };
    });
    menus->refreshEnabledStates();
    EXPECT_TRUE(convert->isVisible());
    EXPECT_TRUE(convert->isEnabled());
    convert->trigger();
    LibraryConvertSheet* convertSheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (convertSheet = controller->mainWindow()->findChild<LibraryConvertSheet*>()); }, workBoundMs));
    // The sheet can be found before its rows are loaded, so the row count is waited for
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return convertSheet->list()->count() == 2; }, workBoundMs));
    convertSheet->model()->setDestination(QUrl::fromLocalFile(data.path()));
    auto* primary = convertSheet->findChild<QPushButton*>(QStringLiteral("library.convert.addToQueue"));
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), QStringLiteral("Add 2 to Queue"));
    primary->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }, workBoundMs));
    for (const auto& r : requests) {
        EXPECT_EQ(r.forcedFormat, OutputFormat::m4b);
        EXPECT_EQ(r.destination, QUrl::fromLocalFile(data.path()));
    }
    // The sheet has to leave the window once both requests are accepted; findChild then gives null
    // again.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !controller->mainWindow()->findChild<LibraryConvertSheet*>(); }, workBoundMs));
}

} // namespace library_sheets_wiring_test
