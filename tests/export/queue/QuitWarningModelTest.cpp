// What counts as busy for the quit check and a postponed relaunch, and the
// watch that performs a stored relaunch once nothing is busy.

#include "QueueTestSupport.h"

#include "export/queue/QuitWarningModel.h"

#include <QTimer>

using namespace queue_test;
using Mode = QuitWarningModel::Mode;

namespace {

std::unique_ptr<QueueController> idleController(Rig& rig)
{
    QueueController::Options options;
    options.log = [](const QString&) {};
    options.preloadCompletionSound = [] {};
    options.playCompletionSound = [] {};
    return std::make_unique<QueueController>(std::shared_ptr<QueueService>(rig.service.get(), [](QueueService*) {}),
                                             options);
}

} // namespace

TEST(QuitWarningModelTest, BusyByPriority)
{
    Rig rig;
    auto queue = idleController(rig);
    struct Case {
        const char* name;
        bool library, withQueue, single, inPlace;
        std::optional<Mode> expected;
    };
    // A running queue is made by a start over an empty service list (the run ends soon after).
    const Case cases[] = {
        {"idle", true, true, false, false, std::nullopt},
        {"in-place update alone", false, false, false, true, Mode::inPlaceUpdate},
        {"in-place update wins over a single export", true, true, true, true, Mode::inPlaceUpdate},
        {"single export with the library on", true, true, true, false, Mode::singleExport},
        {"single export with the library off", false, true, true, false, std::nullopt},
        {"library on but no controller yet", true, false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        queue->setSingleExportActive(c.single);
        const auto model = QuitWarningModel::current({c.library, c.withQueue ? queue.get() : nullptr, c.inPlace ? 1 : 0});
        EXPECT_EQ(model ? std::optional(model->mode) : std::nullopt, c.expected) << c.name;
        if (model) {
            EXPECT_FALSE(model->runningTitle) << c.name;
            EXPECT_EQ(model->pendingCount, 0) << c.name;
        }
    }
    queue->setSingleExportActive(true);
    queue->setSingleExportActive(false);
    // The empty run may end before start() returns: the models are read the
    // moment processing begins.
    std::optional<QuitWarningModel> withUpdate, running, libraryOff;
    bool seen = false;
    QObject::connect(queue.get(), &QueueController::isProcessingChanged, queue.get(), [&] {
        if (!queue->isProcessing() || seen)
            return;
        seen = true;
        withUpdate = QuitWarningModel::current({true, queue.get(), 1});
        running = QuitWarningModel::current({true, queue.get(), 0});
        libraryOff = QuitWarningModel::current({false, queue.get(), 0});
    });
    queue->start();
    ASSERT_TRUE(seen);
    ASSERT_TRUE(withUpdate && running);
    EXPECT_EQ(withUpdate->mode, Mode::inPlaceUpdate);
    EXPECT_EQ(running->mode, Mode::queueRun);
    EXPECT_EQ(libraryOff, std::nullopt);
    EXPECT_EQ(QuitWarningModel::modeName(Mode::queueRun), "queueRun");
    ASSERT_TRUE(waitUntil([&] { return !queue->isProcessing(); }));
}

TEST(QuitWarningModelTest, TheWatchRelaunchesOnceIdle)
{
    Rig rig;
    auto queue = idleController(rig);
    bool busy = true;
    RelaunchWatch watch([&]() -> std::optional<QuitWarningModel> {
        if (busy)
            return QuitWarningModel{Mode::queueRun, std::nullopt, 0};
        return std::nullopt;
    });
    int relaunches = 0, dropped = 0;

    // No stored action: looking does nothing.
    busy = false;
    watch.resumeIfIdle();
    EXPECT_EQ(relaunches, 0);

    // Idle at the start: the action runs inside the call and the watch ends.
    watch.setPendingRelaunch([&] { ++relaunches; });
    watch.startObserving(queue.get());
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(watch.isObserving());

    // Busy: a second postponement replaces the first, which never runs.
    busy = true;
    watch.setPendingRelaunch([&] { ++dropped; });
    watch.startObserving(queue.get());
    watch.setPendingRelaunch([&] { ++relaunches; });
    watch.startObserving(queue.get());
    ASSERT_TRUE(watch.pollTimer());
    EXPECT_EQ(watch.pollTimer()->interval(), 20000);
    EXPECT_TRUE(watch.isObserving());
    // A change of the controller while still busy: nothing.
    queue->setRunSummarySeen(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(relaunches, 1);
    // The change that makes it idle is seen on the next turn, after it was applied.
    busy = false;
    queue->setRunSummarySeen(false);
    EXPECT_EQ(relaunches, 1);
    ASSERT_TRUE(waitUntil([&] { return relaunches == 2; }));
    EXPECT_FALSE(watch.isObserving());
    EXPECT_EQ(dropped, 0);

    // Busy with something the controller does not announce: the poll finds the end.
    busy = true;
    watch.setPendingRelaunch([&] { ++relaunches; });
    watch.startObserving(nullptr);
    busy = false;
    EXPECT_EQ(relaunches, 2);
    watch.pollTick();
    EXPECT_EQ(relaunches, 3);
    watch.pollTick();
    EXPECT_EQ(relaunches, 3);
}
