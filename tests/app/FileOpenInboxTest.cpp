#include "app/FileOpenInbox.h"
#include "Eventually.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

QUrl inboxFile(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

struct InboxRecorder {
    QList<QList<QUrl>> batches;
    FileOpenInbox::Handler handler() { return [this](const QList<QUrl>& urls) { batches << urls; }; }
};

// A mark set at half a window from now: whether the inbox handed over a batch
// before it. Timers that are due fire in the order of their ends, however
// busy the machine, so the mark tells a wait started now from one that
// started earlier.
int batchesAtHalfAWindow(const InboxRecorder& rec, std::chrono::milliseconds window)
{
    bool passed = false;
    int batches = -1;
    QTimer mark;
    mark.setSingleShot(true);
    QObject::connect(&mark, &QTimer::timeout, [&] {
        passed = true;
        batches = int(rec.batches.size());
    });
    mark.start(window / 2);
    return QTest::qWaitFor([&] { return passed; }, 60000) ? batches : -1;
}

} // namespace

TEST(FileOpenInbox, RequestsInQuickSuccessionBecomeOneBatchAfterTheLast)
{
    // The second request comes while the wait for the first runs (the thread
    // sleeps with no turn of the event loop, so nothing is handed over in
    // between) and starts it again: the batch of both comes a window after it.
    const std::chrono::milliseconds window(200);
    FileOpenInbox inbox;
    inbox.setCoalesceWindow(window);
    InboxRecorder rec;
    inbox.setHandler(rec.handler());
    inbox.enqueue({inboxFile("/b/1.mp3"), inboxFile("/b/2.mp3"), inboxFile("/b/3.mp3")});
    std::this_thread::sleep_for(window * 3 / 4);
    inbox.enqueue({inboxFile("/b/4.mp3"), inboxFile("/b/5.mp3")});
    EXPECT_EQ(batchesAtHalfAWindow(rec, window), 0) << "the batch did not wait for the last request";
    ASSERT_EVENTUALLY_EQ(rec.batches.size(), 1);
    EXPECT_EQ(rec.batches.first().size(), 5);
    EXPECT_TRUE(inbox.pending().isEmpty());
}

TEST(FileOpenInbox, RepeatsKeepTheFirstArrivalAndItsForm)
{
    FileOpenInbox inbox;
    InboxRecorder rec;
    inbox.enqueue({inboxFile("/books/./a.mp3"), inboxFile("/books/b.mp3"), inboxFile("/books/a.mp3"),
                   inboxFile("/books/x/../b.mp3")});
    inbox.setHandler(rec.handler());
    inbox.flush();
    ASSERT_EQ(rec.batches.size(), 1);
    EXPECT_EQ(rec.batches.first(), (QList<QUrl>{inboxFile("/books/./a.mp3"), inboxFile("/books/b.mp3")}));
}

TEST(FileOpenInbox, FilesBeforeTheHandlerWaitForItsFlush)
{
    FileOpenInbox inbox;
    inbox.setCoalesceWindow(std::chrono::milliseconds(10));
    inbox.enqueue({inboxFile("/early/a.m4b")});
    QTest::qWait(40); // the wait ran out with no handler: nothing lost
    EXPECT_EQ(inbox.pending().size(), 1);
    InboxRecorder rec;
    inbox.setHandler(rec.handler());
    inbox.flush();
    ASSERT_EQ(rec.batches.size(), 1);
    EXPECT_EQ(rec.batches.first(), QList<QUrl>{inboxFile("/early/a.m4b")});
    // Nothing pending: the handler is not called again.
    inbox.flush();
    EXPECT_EQ(rec.batches.size(), 1);
}

TEST(FileOpenInbox, AnEmptyRequestLeavesARunningWaitAlone)
{
    // The batch comes the window after the first request, not after the
    // empty one. The thread sleeps past the window with no turn of the event
    // loop, so the wait is over when the empty request comes: left alone, it
    // ends at the next turn, before the mark; a wait started again would end
    // after it.
    const std::chrono::milliseconds window(200);
    FileOpenInbox inbox;
    inbox.setCoalesceWindow(window);
    InboxRecorder rec;
    inbox.setHandler(rec.handler());
    inbox.enqueue({inboxFile("/w/a.mp3")});
    std::this_thread::sleep_for(window + std::chrono::milliseconds(50));
    ASSERT_TRUE(rec.batches.isEmpty());
    inbox.enqueue({});
    EXPECT_EQ(batchesAtHalfAWindow(rec, window), 1) << "the empty request started the wait again";
    ASSERT_EQ(rec.batches.size(), 1);
    EXPECT_EQ(rec.batches.first(), QList<QUrl>{inboxFile("/w/a.mp3")});
}
