#include "platform/InParts.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

// Work in portions covers every item once, in parts of at most the size
// asked, and runs no more parts at once than there are cores: what a part
// holds while it runs (an index of 100,000 books parsed a thousand at a
// time) is held for that many parts, not for the whole range.
TEST(InParts, PortionsCoverEveryItemOnceWithAtMostOnePartPerCoreAtOnce)
{
    struct Case {
        qsizetype count;
        qsizetype partSize;
    };
    for (const Case c : {Case{0, 1000}, Case{1, 1000}, Case{999, 1000}, Case{1000, 1000}, Case{1001, 1000},
                         Case{25000, 1000}, Case{7, 0}}) {
        SCOPED_TRACE(testing::Message() << c.count << " items in parts of " << c.partSize);
        std::vector<std::atomic<int>> seen(size_t(c.count));
        std::atomic<int> running = 0, mostAtOnce = 0;
        std::atomic<bool> oversized = false;
        InParts::runInPortions(c.count, c.partSize, [&](qsizetype from, qsizetype to) {
            const int now = ++running;
            for (int was = mostAtOnce; now > was && !mostAtOnce.compare_exchange_weak(was, now);) {
            }
            if (to - from > std::max<qsizetype>(c.partSize, 1) || to <= from)
                oversized = true;
            for (qsizetype i = from; i < to; ++i)
                ++seen[size_t(i)];
            QThread::usleep(200);
            --running;
        });
        EXPECT_FALSE(oversized);
        EXPECT_LE(mostAtOnce.load(), std::max(1, QThread::idealThreadCount()));
        for (qsizetype i = 0; i < c.count; ++i)
            ASSERT_EQ(seen[size_t(i)].load(), 1) << "item " << i;
    }
}
