/*
 * Checks that a token cancelled by hand stays cancelled, and that one made from a task reports the
 * task's flag without owning the task.
 */
#include "platform/CancellationToken.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class FakeTask : public CancellableTask {
public:
    bool isCancelled() const override { return cancelled.load(); }
    std::atomic<bool> cancelled{false};
};

} // namespace

TEST(CancellationTokenTest, ManualTokenStaysCancelled)
{
    ManualCancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    // A second cancel must not flip the state back.
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
}

TEST(CancellationTokenTest, ExportTaskTokenFollowsTheTaskWithoutKeepingItAlive)
{
    auto task = std::make_shared<FakeTask>();
    ExportTaskCancellationToken token(task);
    // Copied before the flag is set, so a copy that only took a snapshot would fail below.
    const ExportTaskCancellationToken copy = token;
    EXPECT_FALSE(copy.isCancelled());
    task->cancelled = true;
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(copy.isCancelled());

    std::weak_ptr<FakeTask> watch = task;
    // The flag is still true here, so the false expected from the token comes from the task being
    // gone.
    task.reset();
    EXPECT_TRUE(watch.expired()); // the tokens did not keep it
    EXPECT_FALSE(token.isCancelled());
    EXPECT_FALSE(ExportTaskCancellationToken().isCancelled());
}
