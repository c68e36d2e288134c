/*
 * Starts the whole application with its library in a temporary folder, imports one tone and
 * renames the tone's folder behind the library's back. It then drives the banner's button, the
 * relink panel and the final alert until the book points at the new folder. The order counts: the
 * book must be stored before the rename, and the alert's presenter and the panel's answer must be
 * in place before the button is clicked.
 */
#include "AppTestSupport.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/MainWindow.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/flows/LibraryQueueSurface.h"
#include "ui/library/flows/LibraryRelinkPanel.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace locate_wiring_test {

// The application as a user starts it: a library book whose folder was moved
// shows the missing-files banner, and its "Locate…" button, the panel and
// the summary reconnect the book.
TEST(LibraryLocateWiring, TheMissingBannersLocateButtonReconnectsAMovedBook)
{
    IsolatedSettings prefs;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString oldFolder = data.filePath(QStringLiteral("Old"));
    const QString newFolder = data.filePath(QStringLiteral("New"));
    ASSERT_TRUE(QDir().mkpath(oldFolder));
    ASSERT_TRUE(TestMedia::makeTone(oldFolder + QStringLiteral("/Chapter 1.mp3"), 0.5));
    prefs.store->setValue(QStringLiteral("library.enabled"), true);
    auto controller = startQuietController(
        prefs.store, [&](AppController& c) { c.setLibraryFolder(data.filePath(QStringLiteral("Library"))); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));

    Dependencies::shared().startImport({QUrl::fromLocalFile(oldFolder + QStringLiteral("/Chapter 1.mp3"))});
    ActiveBookCoordinator* coordinator = controller->activeBook();
    ASSERT_TRUE(coordinator);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->currentBookID().has_value(); }, 60000));
    ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
    LibraryStore* store = controller->libraryStore();
    // The import has become a stored library book.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store->activeBookID() && store->summary(*store->activeBookID()); }, 20000));
    const QUuid book = *store->activeBookID();

    auto* surface = controller->mainWindow()->findChild<LibraryQueueSurface*>();
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->isWrapping());
    // Only the path changes: Old/Chapter 1.mp3 is gone, and the same file now lies at New/Chapter
    // 1.mp3.
    ASSERT_TRUE(QDir().rename(oldFolder, newFolder));
    // The library's own probe finds the loss in its time; the test asks at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Asked again on each turn of the wait, with 50 ms of event handling for the answer to
            // reach the banner.
            store->refreshAllReachability();
            QTest::qWait(50);
            return surface->banner() == LibraryQueueSurface::Banner::missing;
        },
        20000));
    ASSERT_TRUE(surface->actionButton());

    QStringList shown;
    // Takes the place of the alert: each question is noted and answered at once. It holds
    // references to local variables, so it has to be taken out again before the test returns.
    LibraryFlowAlert::setPresenterForTesting([&](const std::function<LibraryFlowAlert::Question()>& texts) {
        const LibraryFlowAlert::Question q = texts();
        shown.append(q.message + QStringLiteral(" | ") + q.informative);
        return LibraryFlowAlert::Answer {true, false};
    });
    // The panel opens where the old folder was; the user picks the new one.
    QString openedIn;
    // Looks for a visible panel every 50 ms and re-arms itself until there is one; the return
    // after the click ends the polling. It refers to itself by reference, so it must outlive its
    // timers.
    std::function<void()> answerPanel = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<LibraryRelinkPanel*>(w); panel && panel->isVisible()) {
                // Read before setDirectory below, which would overwrite the folder the panel chose
                // by itself.
                openedIn = QDir(panel->directory()).absolutePath();
                panel->setDirectory(data.path());
                panel->selectFile(newFolder);
                QApplication::processEvents();
                QApplication::processEvents();
                auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
                return;
            }
        QTimer::singleShot(50, answerPanel);
    };
    QTimer::singleShot(50, answerPanel);
    QTest::mouseClick(surface->actionButton(), Qt::LeftButton);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000));
    LibraryFlowAlert::setPresenterForTesting({});
    // Old no longer exists, so the panel is expected in the folder that held it.
    EXPECT_EQ(openedIn, QDir(data.path()).absolutePath());
    // Comparing the whole list also fails the test if a second alert was shown.
    EXPECT_EQ(shown, QStringList {QStringLiteral("Files reconnected | One file was reconnected.")});
    EXPECT_EQ(surface->banner(), LibraryQueueSurface::Banner::none);
    EXPECT_EQ(store->reachability().value(book), SourceReachability::Status::reachable);
    ASSERT_EQ(coordinator->currentSourceURLs().size(), 1);
    EXPECT_EQ(coordinator->currentSourceURLs().front().toLocalFile(), newFolder + QStringLiteral("/Chapter 1.mp3"));

    controller->importCoordinator()->waitForIdle(30000);
    // The controller goes first, so that its teardown still finds the dependencies it ran with.
    controller.reset();
    Dependencies::replaceShared(Dependencies::makeDefault());
}

} // namespace locate_wiring_test
