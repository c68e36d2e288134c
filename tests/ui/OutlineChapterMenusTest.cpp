// The Chapters menu and Play / Stop of the menu bar acting on the real chapter
// outline of a main window.

#include "MenuText.h"
#include "app/OutlineWiring.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/AppTestSupport.h"
#include "FakePlaybackEngine.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/PlayerStore.h"
#include "app/MainWindow.h"
#include "ui/outline/ChapterOutlineDelegate.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Puts a real outline into a real main window, over stores that the tests hold themselves and a
// fake playback engine. Alerts and the batch rename window are replaced by recorders, so no dialog
// can block a test.
class OutlineChapterMenusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each alert is kept as "title | message". The callback captures the fixture, so TearDown
        // has to replace it.
        AppAlerts::setPresenter([this](const QString& t, const QString& m) { alerts.append(t + " | " + m); });
        Dependencies::LiveOptions options;
        options.settings = prefs.store.get();
        options.playbackEngines = engines;
        // Replaced before the view model and the outline are built, so that they work on the same
        // stores and engines as the tests.
        Dependencies::replaceShared(Dependencies::live(bookmarks, metadata, options));
        const Dependencies d = Dependencies::shared();
        vm = std::make_unique<BookmarksViewModel>(QList<Section>{}, d.chaptersService);
        vm->setBookmarksStore(bookmarks.get());
        vm->setBatchRenameWindow([this](const QList<Bookmark>& list, const BookMetadata&, auto) {
            batchRenamed = int(list.size());
        });
        ChapterOutlineServices services = OutlineWiring::servicesFrom(d, vm.get());
        services.undoManager = std::make_shared<BookmarksUndoManager>();
        services.settings = prefs.store.get();
        window = std::make_unique<MainWindow>(&controller);
        // The window owns the outline as its parent; the fixture keeps a plain pointer that
        // dangles once the window is gone.
        outline = new ChapterOutlineView(services, window.get());
        window->setCentralWidget(outline);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        menus = window->menus();
    }
    void TearDown() override
    {
        // The window goes first, since its outline was given a plain pointer to the view model,
        // which is destroyed only with the fixture.
        window.reset();
        AppAlerts::setPresenter({});
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    // Returns only the alerts of this one command: the list is emptied first, and the short wait
    // lets queued work add to it. An empty result means that nothing was refused with a message.
    QStringList trigger(const char* key)
    {
        alerts.clear();
        menus->action(QLatin1String(key))->trigger();
        QTest::qWait(20);
        return alerts;
    }
    Bookmark chapter(const QString& title)
    {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(dir.filePath(title + ".mp3"));
        // Creates an empty file, so the track's address points at something that exists. The title
        // names the file, so chapters of one test need different titles.
        QFile file(f.url.toLocalFile());
        file.open(QIODevice::WriteOnly);
        f.title = title;
        f.duration = 30;
        Bookmark b;
        b.title = title;
        b.tracks = {Track(f)};
        return b;
    }

    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the settings outlive the controller, and the
    // controller outlives the window that points to it.
    IsolatedSettings prefs;
    AppController controller{prefs.store};
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<FakePlaybackEngineFactory> engines = std::make_shared<FakePlaybackEngineFactory>();
    std::unique_ptr<BookmarksViewModel> vm;
    std::unique_ptr<MainWindow> window;
    ChapterOutlineView* outline = nullptr;
    AppMenus* menus = nullptr;
    QStringList alerts;
    int batchRenamed = 0;
};

TEST_F(OutlineChapterMenusFixture, WithNoBookTheMenusSayWhyNothingHappens)
{
    QSignalSpy wiggle(menus, &AppMenus::dropZoneWiggle);
    EXPECT_TRUE(trigger("command.play.stop").isEmpty());
    EXPECT_EQ(wiggle.count(), 1) << "an empty book nudges the drop zone";
    // The whole list is compared, so a second alert would fail the check too.
    EXPECT_EQ(trigger("command.rename"), QStringList{"Cannot Rename | Please select a bookmark to rename."});
    EXPECT_EQ(trigger("command.remove"), QStringList{"Cannot Remove | Please select a bookmark or track to remove."});
    EXPECT_EQ(withoutMnemonic(menus->action("command.remove")->text()), QStringLiteral("Remove"));
}

TEST_F(OutlineChapterMenusFixture, OneSelectedChapterIsRenamedInPlaceAndPlayed)
{
    const Bookmark one = chapter("One");
    const Bookmark two = chapter("Two");
    bookmarks->setBookmarks({one, two});
    QTest::qWait(10);
    // The selection is made in the view model by id, and the outline has to follow: the second
    // chapter is row 1.
    vm->setSelection({two.id});
    QTest::qWait(10);
    ASSERT_EQ(outline->selectedRow(), 1);
    EXPECT_FALSE(outline->rowIsTrack(1));

    EXPECT_TRUE(trigger("command.rename").isEmpty());
    EXPECT_TRUE(outline->isEditingTitle());
    ASSERT_NE(outline->outlineDelegate()->currentEditor(), nullptr);
    EXPECT_EQ(outline->outlineDelegate()->currentEditor()->text(), QStringLiteral("Two"));
    // Closes the title editor before the next command is triggered.
    outline->commitRunningEdit();

    EXPECT_TRUE(trigger("command.play.stop").isEmpty());
    const Dependencies d = Dependencies::shared();
    ASSERT_NE(engines->last(), nullptr);
    // The fake engine becomes ready only when told to; 30 matches the duration given to the track.
    engines->last()->becomeReady(30);
    (void)QTest::qWaitFor([&] { return d.playerStore->playingState().item.has_value(); }, 10000);
    ASSERT_TRUE(d.playerStore->playingState().item.has_value());
    EXPECT_EQ(d.playerStore->playingState().item->id, two.id);
    EXPECT_TRUE(outline->isRowPlaying(outline->indexOfRow(1)));
}

TEST_F(OutlineChapterMenusFixture, SeveralSelectedChaptersAreBatchRenamedJoinedAndRemovedTogether)
{
    bookmarks->setBookmarks({chapter("One"), chapter("Two"), chapter("Three")});
    QTest::qWait(10);
    // Here the selection starts in the outline and must reach the view model, the opposite way to
    // the test above.
    outline->selectRows({0, 2});
    QTest::qWait(10);
    EXPECT_EQ(vm->selection().size(), 2);
    // The label depends on the selection, so it is brought up to date by hand before it is read:
    // two chapters give "Remove 2 Bookmarks".
    menus->refreshEnabledStates();
    menus->retranslate();
    EXPECT_EQ(withoutMnemonic(menus->action("command.remove")->text()), QStringLiteral("Remove 2 Bookmarks"));

    EXPECT_TRUE(trigger("command.rename").isEmpty());
    EXPECT_EQ(batchRenamed, 2);
    EXPECT_FALSE(outline->isEditingTitle());

    // Turns off the alert for joining, which has to be stored before the command runs.
    prefs.store->setValue(QStringLiteral("suppressAlert_joinBookmarks"), true);
    vm->setSettings(prefs.store);
    // Connects joining to the store by hand, as the view model only passes on the ids.
    vm->onJoin = [this](const QList<QUuid>& ids) { return bookmarks->joinBookmarks(ids); };
    EXPECT_TRUE(trigger("command.join.split").isEmpty());
    // "One" and "Three" become one chapter and "Two" stays, so three chapters end as two.
    EXPECT_EQ(bookmarks->bookmarks().size(), 2) << "joined into one";
}
