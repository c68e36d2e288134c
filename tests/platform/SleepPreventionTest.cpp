/*
 * Tests the sleep guard with fake lock requests, which take a reason and an error slot and return
 * a descriptor, or -1 on failure. A guard comes back in each case, so isHolding() tells whether a
 * lock is held.
 */
#include "platform/SleepPrevention.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

TEST(SleepPreventionTest, DisabledHoldsNothingAndAsksNobody)
{
    bool asked = false;
    const auto guard = SleepPrevention::begin(false, [&](const QString&, QString*) {
        asked = true;
        return -1;
    });
    EXPECT_FALSE(asked);
    EXPECT_FALSE(guard->isHolding());
    EXPECT_TRUE(guard->unavailableReason().isEmpty());
}

TEST(SleepPreventionTest, HeldLockIsReleasedByClosingItsDescriptor)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    QString reasonSeen;
    auto guard = SleepPrevention::begin(true, [&](const QString& reason, QString*) {
        reasonSeen = reason;
        // The guard takes over the pipe's write end as its lock; the test closes only the read
        // end.
        return pipeFds[1];
    });
    EXPECT_EQ(reasonSeen, "Tolvane is exporting an zedudizok");
    EXPECT_TRUE(guard->isHolding());
    guard.reset();
    // The write end is closed: the read end sees end of file.
    char byte;
    // Were the write end still open, this read would block instead of returning 0.
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
    ::close(pipeFds[0]);
}

TEST(SleepPreventionTest, MissingLogindIsReportedNotFatal)
{
    auto guard = SleepPrevention::begin(true, [](const QString&, QString* error) {
        *error = "no system D-Bus";
        return -1;
    });
    EXPECT_FALSE(guard->isHolding());
    EXPECT_EQ(guard->unavailableReason(), "no system D-Bus");
    // Releasing a guard that holds nothing must do no harm.
    guard->release();
    // The real call answers one way or the other without throwing.
    auto real = SleepPrevention::begin(true);
    EXPECT_TRUE(real->isHolding() || !real->unavailableReason().isEmpty());
}
