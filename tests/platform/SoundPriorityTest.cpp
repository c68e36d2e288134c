#include "Unprivileged.h"

#include "platform/SoundPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <thread>

namespace {

int ownNiceLevel()
{
    return getpriority(PRIO_PROCESS, 0);
}

// The nice level a thread started now runs at.
int startedThreadsNiceLevel()
{
    int level = 0;
    std::thread([&] { level = ownNiceLevel(); }).join();
    return level;
}

// Runs `checks` in a thread of their own, so the test program's threads keep
// their priority whatever the checks find.
void inOwnThread(const std::function<void()>& checks)
{
    std::thread(checks).join();
}

} // namespace

// A thread started while the priority is raised inherits it, and the
// starter's own comes back after; where it cannot be raised, nothing changes.
TEST(SoundPriority, ThreadsStartedMeanwhileRunAtTheSoundsPriority)
{
    inOwnThread([] {
        const int own = ownNiceLevel();
        bool raised = false;
        int started = 0;
        {
            const ThreadsStartedWithSoundPriority priority;
            raised = priority.raised();
            started = startedThreadsNiceLevel();
        }
        EXPECT_EQ(started, raised ? std::min(own, soundNiceLevel) : own);
        EXPECT_EQ(ownNiceLevel(), own);
    });
}

// An ordinary user whose limits allow no lower nice level is refused, and
// plays on at the ordinary priority.
TEST(SoundPriority, IsRefusedWhereTheUsersLimitsForbidIt)
{
    if (Unprivileged::ranInChild())
        return;
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &limit), 0);
    // The lowest nice level allowed is 20 less the limit.
    if (limit.rlim_cur != RLIM_INFINITY && 20 - static_cast<int>(limit.rlim_cur) > soundNiceLevel) {
        inOwnThread([] {
            const int own = ownNiceLevel();
            const ThreadsStartedWithSoundPriority priority;
            EXPECT_FALSE(priority.raised());
            EXPECT_EQ(startedThreadsNiceLevel(), own);
            EXPECT_FALSE(raiseSoundPriority());
            EXPECT_EQ(ownNiceLevel(), own);
        });
    } else {
        GTEST_SKIP() << "this user's limits allow the sound's priority";
    }
}
