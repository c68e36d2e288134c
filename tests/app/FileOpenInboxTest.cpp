#include "app/FileOpenInbox.h"
#include "Eventually.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QUrl inboxFile(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

struct InboxRecorder {
    QList<QList<QUrl>> batches;
    FileOpenInbox::Handler handler() { return [this](const QList<QUrl>& urls) { batches << urls; }; }
};

} // namespace

TEST(FileOpenInbox, RequestsInQuickSuccessionBecomeOneBatchAfterTheLast)
{
    // A wide window, so that a slow machine still sends the second request
    // well inside it; timers may fire up to 5% early.
    FileOpenInbox inbox;
    inbox.setCoalesceWindow(std::chrono::milliseconds(1000));
    InboxRecorder rec;
    inbox.setHandler(rec.handler());
    inbox.enqueue({inboxFile("/b/1.mp3"), inboxFile("/b/2.mp3"), inboxFile("/b/3.mp3")});
    QTest::qWait(300);
    ASSERT_TRUE(rec.batches.isEmpty());
    QElapsedTimer sinceSecond;
    inbox.enqueue({inboxFile("/b/4.mp3"), inboxFile("/b/5.mp3")});
    sinceSecond.start();
    ASSERT_EVENTUALLY_EQ(rec.batches.size(), 1);
    EXPECT_GE(sinceSecond.elapsed(), 940);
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
    FileOpenInbox inbox;
    inbox.setCoalesceWindow(std::chrono::milliseconds(2000));
    InboxRecorder rec;
    inbox.setHandler(rec.handler());
    inbox.enqueue({inboxFile("/w/a.mp3")});
    QTest::qWait(1000);
    ASSERT_TRUE(rec.batches.isEmpty());
    QElapsedTimer sinceEmpty;
    inbox.enqueue({});
    sinceEmpty.start();
    // The batch still comes the window after the first request, not after the empty one.
    ASSERT_EVENTUALLY_EQ(rec.batches.size(), 1);
    EXPECT_LT(sinceEmpty.elapsed(), 1800);
    EXPECT_EQ(rec.batches.first(), QList<QUrl>{inboxFile("/w/a.mp3")});
}
