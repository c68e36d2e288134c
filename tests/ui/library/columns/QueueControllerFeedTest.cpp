/*
 * Drives a real QueueController and checks that its state reaches the library column by way of
 * LibraryQueueFeed. QueueControllerFeed ties the two together, the feed gathers jobs and badges
 * into a snapshot, and the column's model turns the badges into a status kind for its rows.
 * Updates arrive on a later turn of the event loop, so the checks have to let it run.
 */
#include "Eventually.h"
#include "ColumnsFixture.h"

#include "export/queue/QueueController.h"
#include "export/queue/QueueStore.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/library/columns/QueueControllerFeed.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using columns_test::bookJob;

namespace {

TEST(QueueControllerFeed, TheFeedFollowsTheControllerAndTheRowsShowItsBadges)
{
    QTemporaryDir dir;
    QueueService::Parts parts;
    parts.store = std::make_shared<QueueStore>(dir.path());
    auto service = std::make_shared<QueueService>(std::move(parts));
    QueueController::Options options;
    options.log = [](const QString&) {};
    options.preloadCompletionSound = [] {};
    options.playCompletionSound = [] {};
    QueueController controller(service, options);
    LibraryQueueFeed feed;
    QueueControllerFeed::follow(feed, controller);
    EXPECT_TRUE(feed.snapshot().jobs.empty());

    columns_test::Library library;
    const auto queued = columns_test::summary({.title = "Queued"});
    const auto building = columns_test::summary({.title = "Building"});
    library.store->setSummaries({queued, building});
    QTemporaryDir prefs;
    QSettings settings(prefs.filePath("prefs.ini"), QSettings::IniFormat);
    // The column takes plain pointers to the store, the feed and the settings, so it is declared
    // after them and destroyed before them.
    LibraryBooksColumn column({library.store.get(), &feed, nullptr, &settings}, {}, {});

    int snapshots = 0;
    QObject::connect(&feed, &LibraryQueueFeed::changed, [&] { ++snapshots; });
    controller.handleEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{
        {bookJob(queued.id, QueueJobStatus::pending), bookJob(building.id, QueueJobStatus::running, 0.5)}}});
    // The list and the badges changed together: one snapshot on the next
    // turn of the event loop, not one per change.
    ASSERT_EVENTUALLY_EQ(feed.snapshot().jobs.size(), 2u);
    // The wait above ends with the first snapshot; this extra turn lets a second one show up and
    // fail the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(feed.snapshot().bookStatus.size(), 2);
    EXPECT_EQ(feed.snapshot().badge(queued.id)->status, QueueJobStatus::pending);

    auto* model = column.model();
    std::map<QString, int> kinds;
    for (int i = 0; i < model->rowCount(); ++i)
        kinds[model->index(i).data(Qt::DisplayRole).toString()] =
            model->index(i).data(LibraryBooksModel::StatusKindRole).toInt();
    EXPECT_EQ(kinds["Queued"], int(LibraryRowStatus::Kind::queued));
    EXPECT_EQ(kinds["Building"], int(LibraryRowStatus::Kind::building));

    // The flag is set on the controller itself, without a service event, and still has to reach
    // the feed.
    controller.setSingleExportActive(true);
    ASSERT_EVENTUALLY(feed.snapshot().singleExportActive);
}

} // namespace
