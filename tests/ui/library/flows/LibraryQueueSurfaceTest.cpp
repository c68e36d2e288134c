/*
 * Exercises the surface that wraps an editor and shows a banner about the active book's build or
 * source files. Jobs reach it as events handed to a real queue controller, while the active book
 * and reachability come from the library store; the result is read back from the banner, its
 * button and whether the editor is enabled. Requests to locate files or cancel a job end in two
 * lists instead of doing work. The surface gets its queue and store through lambdas over two plain
 * pointers, so a test can take either away and then call refresh().
 */
#include "ui/library/columns/ColumnsFixture.h"

#include "export/queue/QueueController.h"
#include "export/queue/QueueStore.h"
#include "ui/library/flows/LibraryQueueSurface.h"
#include "ui/queue/MiniProgressRing.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

namespace queue_surface_test {

using Banner = LibraryQueueSurface::Banner;
using Status = SourceReachability::Status;
using columns_test::bookJob;

class LibraryQueueSurfaceTest : public ::testing::Test {
protected:
    // The pointers, the editor and the services must be filled in before the surface is built at
    // the end, since it takes the editor and services in its constructor and may ask for the queue
    // or store right there.
    void SetUp() override
    {
        QueueService::Parts parts;
        parts.store = std::make_shared<QueueStore>(dir.filePath("Queue"));
        QueueController::Options options;
        // Empty hooks keep the tests silent: a job that reaches completed neither loads nor plays
        // a sound.
        options.log = [](const QString&) {};
        options.preloadCompletionSound = [] {};
        options.playCompletionSound = [] {};
        queue = std::make_unique<QueueController>(std::make_shared<QueueService>(parts), options);
        book = columns_test::summary({.title = "Night Harbor"});
        other = columns_test::summary({.title = "Other"});
        library.store->setSummaries({book, other});

        wiredQueue = queue.get();
        wiredStore = library.store.get();
        editor = new QWidget;
        // The button sits inside the editor, and in Qt a child of a disabled widget reports itself
        // disabled too. Its isEnabled() therefore tells whether the surface has paused the whole
        // editor.
        field = new QPushButton(QStringLiteral("Chapter"), editor);
        (new QVBoxLayout(editor))->addWidget(field);
        LibraryQueueSurface::Services services;
        // Both lambdas read the pointer when they are called, not when they are made, so a later
        // change to wiredQueue or wiredStore shows at the surface's next lookup.
        services.queue = [this] { return wiredQueue; };
        services.store = [this] { return wiredStore; };
        services.locateMissingFiles = [this](QUuid id, std::optional<QString> title) { located.append({id, title}); };
        services.cancelJob = [this](QueueController&, QUuid job) { cancelled.append(job); };
        surface = std::make_unique<LibraryQueueSurface>(editor, services);
        surface->resize(520, 300);
    }

    // Hands the controller a complete job list, as if the service had reported a new state,
    // without any build running. An empty list clears what an earlier call left behind.
    void publish(std::vector<QueueJob> jobs)
    {
        queue->handleEvent(QueueServiceEvent {QueueServiceEvent::StateChanged {std::move(jobs)}});
    }

    // Members are destroyed in reverse order, so the surface goes before the queue and library it
    // watches, and the temporary folder outlives the queue store whose path lies in it.
    QTemporaryDir dir;
    columns_test::Library library;
    std::unique_ptr<QueueController> queue;
    LibraryBookSummary book;
    LibraryBookSummary other;
    QueueController* wiredQueue = nullptr;
    LibraryStore* wiredStore = nullptr;
    QWidget* editor = nullptr;
    QPushButton* field = nullptr;
    std::unique_ptr<LibraryQueueSurface> surface;
    QList<std::pair<QUuid, std::optional<QString>>> located;
    QList<QUuid> cancelled;
};

// The two percentages differ on purpose: 0.555 is drawn as 56 but read out as 55, and 0.995 is
// drawn as 100 while the spoken figure stays at 99 until the build is really through.
TEST(LibraryQueueSurfacePercent, TheBannerRoundsWhatItShowsAndTruncatesWhatItSays)
{
    struct Case {
        double progress;
        int shown;
        int spoken;
    };
    // Out-of-range input is clamped before it becomes a whole number: -0.3 gives 0, 1.7 and
    // infinity give 100, and NaN counts as 0.
    const Case cases[] = {{0.555, 56, 55}, {0.5, 50, 50},   {0.995, 100, 99}, {0.004, 0, 0},
                          {-0.3, 0, 0},    {1.7, 100, 100}, {NAN, 0, 0},      {INFINITY, 100, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryQueueSurface::shownPercent(c.progress), c.shown) << c.progress;
        EXPECT_EQ(LibraryQueueSurface::spokenPercent(c.progress), c.spoken) << c.progress;
    }
    EXPECT_EQ(LibraryQueueSurface::buildingText(0.555), QStringLiteral("Building\u2026 56%"));
    EXPECT_TRUE(LibraryQueueSurface::buildingAccessibleText(0.555).startsWith("Building this book, 55 percent."));
}

// One row per banner: what the active book's badge and reachability show,
// and whether the editor can be used.
TEST_F(LibraryQueueSurfaceTest, TheActiveBooksBadgeAndSourcesChooseOneBanner)
{
    // An empty status means the book has no job, and empty sources mean no reachability is set for
    // it. An empty button text means no action button is expected.
    struct Case {
        const char* name;
        std::optional<QueueJobStatus> status;
        std::optional<Status> sources;
        bool active;
        Banner banner;
        bool editorEnabled;
        QString text;
        QString button;
    };
    // The rows fix the precedence. A running or pending job wins over whatever the sources say,
    // while a failed or interrupted one gives way to them, so a failed build with missing files
    // shows the missing banner. Building is the one banner that disables the editor.
    const Case cases[] = {
        {"building over missing", QueueJobStatus::running, Status::missing, true, Banner::building, false,
         "Building\u2026 56%", "Cancel"},
        {"queued over offline", QueueJobStatus::pending, Status::offline, true, Banner::queued, true,
         "Queued \u2014 will build with your latest edits", ""},
        {"failed build, missing", QueueJobStatus::failed, Status::missing, true, Banner::missing, true,
         "Source files not found \u2014 they may have been moved or renamed.", "Locate\u2026"},
        {"interrupted, offline", QueueJobStatus::interrupted, Status::offline, true, Banner::offline, true,
         "The volume with this book's files is not connected. It reconnects automatically when the volume mounts.", ""},
        {"failed, reachable", QueueJobStatus::failed, Status::reachable, true, Banner::none, true, "", ""},
        {"no badge, missing", std::nullopt, Status::missing, true, Banner::missing, true,
         "Source files not found \u2014 they may have been moved or renamed.", "Locate\u2026"},
        {"nothing at all", std::nullopt, std::nullopt, true, Banner::none, true, "", ""},
        {"no active book", QueueJobStatus::running, Status::missing, false, Banner::none, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the active book, probes, reachability and jobs are all
        // reset first; otherwise a row without a job or sources would inherit those of the row
        // before it.
        library.store->setActiveBookID(std::nullopt);
        library.backend->probes.clear();
        library.setReachability({});
        publish({});
        if (c.sources)
            library.setReachability({{book.id, *c.sources}});
        if (c.status)
            publish({bookJob(book.id, *c.status, 0.555)});
        // The book becomes active last, so the surface has to pick up a job and reachability that
        // were already in place, not just react to their changes.
        if (c.active)
            library.store->setActiveBookID(book.id);

        EXPECT_EQ(surface->banner(), c.banner);
        // The surface is not shown in this test, so isVisible() would be false for everything
        // inside it. isVisibleTo() asks whether the row would appear if the surface were shown.
        EXPECT_EQ(surface->bannerRow()->isVisibleTo(surface.get()), c.banner != Banner::none);
        EXPECT_EQ(surface->bannerText(), c.text);
        EXPECT_EQ(field->isEnabled(), c.editorEnabled);
        QPushButton* button = surface->actionButton();
        EXPECT_EQ(button ? button->text() : QString(), c.button);
        if (button) {
            EXPECT_TRUE(button->isVisibleTo(surface.get()));
        }
        if (c.banner == Banner::building) {
            // The same 0.555 appears in three forms: rounded to 56 in the text, cut to 55 in the
            // accessible name, and unrounded in the ring.
            EXPECT_TRUE(surface->bannerRow()->accessibleName().startsWith("Building this book, 55 percent."));
            EXPECT_DOUBLE_EQ(surface->ring()->progress(), 0.555);
        }
    }
}

// The building banner follows the build's progress, and lets the editor go
// once the build has ended.
TEST_F(LibraryQueueSurfaceTest, TheBuildingBannerFollowsProgressAndTheEndOfTheBuild)
{
    // Missing sources lie beneath the build from the start, so when the build ends there is
    // another banner to fall back to.
    library.setReachability({{book.id, Status::missing}});
    library.store->setActiveBookID(book.id);
    // One job object is reused so that its id stays the same; the progress event below finds its
    // job by that id, and the failed state replaces the running one.
    QueueJob job = bookJob(book.id, QueueJobStatus::running, 0.1);
    publish({job});
    EXPECT_EQ(surface->bannerText(), QStringLiteral("Building\u2026 10%"));
    queue->handleEvent(QueueServiceEvent {QueueServiceEvent::Progress {job.id, 0.25, QStringLiteral("Encoding")}});
    EXPECT_EQ(surface->bannerText(), QStringLiteral("Building\u2026 25%"));
    EXPECT_FALSE(field->isEnabled());

    job.status = QueueJobStatus::failed;
    publish({job});
    EXPECT_EQ(surface->banner(), Banner::missing);
    EXPECT_TRUE(field->isEnabled());
}

// Without a queue controller or without a library store the editor stands
// alone and is never paused; once both are wired the banners appear.
TEST_F(LibraryQueueSurfaceTest, WithoutQueueOrLibraryTheEditorStandsAlone)
{
    // Starting from a paused editor makes the check meaningful: taking a service away has to
    // release the editor, not merely leave it enabled.
    library.store->setActiveBookID(book.id);
    publish({bookJob(book.id, QueueJobStatus::running, 0.5)});
    ASSERT_EQ(surface->banner(), Banner::building);
    ASSERT_FALSE(field->isEnabled());

    struct Case {
        bool queueWired;
        bool storeWired;
    };
    for (const Case c : {Case {false, true}, Case {true, false}, Case {false, false}}) {
        wiredQueue = c.queueWired ? queue.get() : nullptr;
        wiredStore = c.storeWired ? library.store.get() : nullptr;
        // Changing the plain pointers sends no signal, so the surface learns of it through this
        // call.
        surface->refresh();
        EXPECT_FALSE(surface->isWrapping());
        EXPECT_EQ(surface->banner(), Banner::none);
        EXPECT_FALSE(surface->bannerRow()->isVisibleTo(surface.get()));
        EXPECT_TRUE(field->isEnabled());
        // Changes of the one that is there change nothing.
        publish({bookJob(book.id, QueueJobStatus::running, 0.6)});
        EXPECT_TRUE(field->isEnabled());
    }

    // The queue still holds the running job published in the loop, so wiring and refreshing are
    // enough to bring the building banner back.
    wiredQueue = queue.get();
    wiredStore = library.store.get();
    surface->refresh();
    EXPECT_EQ(surface->banner(), Banner::building);
    EXPECT_FALSE(field->isEnabled());
}

// The other book's running job and this book's failed job both stand before the right one in the
// list. Picking the first running job, or the first job of this book, would cancel the wrong one.
TEST_F(LibraryQueueSurfaceTest, CancelStopsOnlyTheActiveBooksRunningJob)
{
    surface->show();
    library.store->setActiveBookID(book.id);
    const QueueJob otherRunning = bookJob(other.id, QueueJobStatus::running, 0.3);
    const QueueJob ownFailed = bookJob(book.id, QueueJobStatus::failed);
    const QueueJob ownRunning = bookJob(book.id, QueueJobStatus::running, 0.4);
    publish({otherRunning, ownFailed, ownRunning});
    ASSERT_EQ(surface->banner(), Banner::building);
    QTest::mouseClick(surface->actionButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, QList<QUuid> {ownRunning.id});

    // Pressed just after the job ended: nothing happens.
    cancelled.clear();
    // The copy keeps the job's id and changes just its status. The late press is then made by
    // calling cancelBuild() directly, which has to look at the jobs as they are now.
    QueueJob ended = ownRunning;
    ended.status = QueueJobStatus::completed;
    publish({otherRunning, ownFailed, ended});
    surface->cancelBuild();
    EXPECT_TRUE(cancelled.isEmpty());
}

TEST_F(LibraryQueueSurfaceTest, LocateStartsForTheActiveBookWithItsTitle)
{
    surface->show();
    library.setReachability({{book.id, Status::missing}});
    library.store->setActiveBookID(book.id);
    ASSERT_EQ(surface->banner(), Banner::missing);
    QTest::mouseClick(surface->actionButton(), Qt::LeftButton);
    ASSERT_EQ(located.size(), 1);
    EXPECT_EQ(located[0].first, book.id);
    EXPECT_EQ(located[0].second, std::optional<QString>("Night Harbor"));
    columns_test::grab(*surface, QStringLiteral("library-surface-missing"));

    // A book without a summary still gets Locate, without a title.
    const QUuid stray = QUuid::createUuid();
    const QUrl gone = QUrl::fromLocalFile("/nowhere/stray.mp3");
    // The stray id is not among the summaries set up by the fixture, so there is no title to find,
    // yet this reachability alone is enough for the missing banner.
    library.store->applyReachability(stray, {{gone, BookmarkVault::ResolvedSource {gone, false, false}}});
    library.store->setActiveBookID(stray);
    ASSERT_EQ(surface->banner(), Banner::missing);
    surface->locate();
    ASSERT_EQ(located.size(), 2);
    EXPECT_EQ(located[1].first, stray);
    EXPECT_EQ(located[1].second, std::nullopt);

    // With no active book the button does nothing.
    library.store->setActiveBookID(std::nullopt);
    surface->locate();
    EXPECT_EQ(located.size(), 2);
}

// Loading the saved picture back proves that the file was written and can be decoded. Events are
// processed before the grab so that pending layout and painting are done.
TEST_F(LibraryQueueSurfaceTest, GrabTheBuildingBanner)
{
    surface->show();
    library.store->setActiveBookID(book.id);
    publish({bookJob(book.id, QueueJobStatus::running, 0.555)});
    QApplication::processEvents();
    const QString path = columns_test::grab(*surface, QStringLiteral("library-surface-building"));
    EXPECT_FALSE(QImage(path).isNull());
}

} // namespace queue_surface_test
