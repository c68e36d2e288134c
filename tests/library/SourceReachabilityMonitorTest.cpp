/*
 * Checks, on a clock moved by hand, that mount events lead to one refresh of the store once 1000
 * ms have passed without another event. The source emits, the monitor starts its wait afresh, and
 * the store's revision counts the refreshes. Store or monitor may go away during the wait, and no
 * late refresh follows.
 */
#include "FakeLibraryBackend.h"

#include "library/LibraryStore.h"
#include "library/SourceReachabilityMonitor.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct MonitorRig {
    std::shared_ptr<FakeLibraryBackend> backend = std::make_shared<FakeLibraryBackend>();
    std::shared_ptr<ManualDelayClock> clock = std::make_shared<ManualDelayClock>();
    std::unique_ptr<LibraryStore> store = std::make_unique<LibraryStore>(backend, 700ms, clock);
    MountEventSource* source = new MountEventSource();
    std::unique_ptr<SourceReachabilityMonitor> monitor =
        std::make_unique<SourceReachabilityMonitor>(store.get(), 1000ms, source, clock);
    // The body runs before the members are destroyed, so the source goes first, then the monitor,
    // and the store after it.
    ~MonitorRig() { delete source; }
};

TEST(SourceReachabilityMonitorTest, ABurstGivesOneRefreshAfterItsLastEvent)
{
    MonitorRig rig;
    emit rig.source->mountsChanged();
    rig.clock->advance(600ms);
    emit rig.source->mountsChanged();
    // The second event, at 600 ms, restarts the wait, so the refresh is due at 1600 ms; this step
    // stops at 1599.
    rig.clock->advance(999ms);
    EXPECT_EQ(rig.store->reachabilityRevision(), 0);
    rig.clock->advance(1ms);
    EXPECT_EQ(rig.store->reachabilityRevision(), 1);
    rig.clock->advance(5s);
    EXPECT_EQ(rig.store->reachabilityRevision(), 1);
}

TEST(SourceReachabilityMonitorTest, EventsFarApartGiveTwoRefreshes)
{
    MonitorRig rig;
    emit rig.source->mountsChanged();
    rig.clock->advance(1500ms);
    emit rig.source->mountsChanged();
    rig.clock->advance(1500ms);
    EXPECT_EQ(rig.store->reachabilityRevision(), 2);
}

TEST(SourceReachabilityMonitorTest, AGoneStoreOrMonitorRefreshesNothing)
{
    MonitorRig rig;
    emit rig.source->mountsChanged();
    rig.store.reset();
    rig.clock->advance(2s);
    EXPECT_EQ(rig.clock->pendingCount(), 0);

    MonitorRig second;
    emit second.source->mountsChanged();
    second.monitor.reset();
    emit second.source->mountsChanged();
    second.clock->advance(2s);
    EXPECT_EQ(second.store->reachabilityRevision(), 0);
}

TEST(SourceReachabilityMonitorTest, TheMountTableCanBeWatched)
{
    MountinfoEventSource source;
    EXPECT_TRUE(source.isWatching());
}

} // namespace
