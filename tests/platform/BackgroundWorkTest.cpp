#include "book/ChapterArtworkThumbnailCache.h"
#include "platform/BackgroundWork.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A gate the test opens once the drain is under way.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    void pass()
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        changed.notify_all();
    }
};

} // namespace

// The process's end waits for running and still queued tasks of every
// long-lived pool and for the detached workers: a drain that returned while
// they held back would let the statics they read go under them.
TEST(BackgroundWork, DrainWaitsForRunningAndQueuedTasksAndDetachedWorkers)
{
    static BackgroundWork::Pool pool(1);
    Gate gate;
    std::atomic<bool> firstDone {false};
    std::atomic<bool> queuedDone {false};
    std::atomic<bool> workerDone {false};
    pool.start([&] {
        gate.pass();
        firstDone = true;
    });
    pool.start([&] { queuedDone = true; }); // waits behind the first: one thread
    BackgroundWork::detach([&] {
        gate.pass();
        workerDone = true;
    });
    ASSERT_GE(BackgroundWork::runningWorkers(), 1);

    std::atomic<bool> draining {false};
    bool allDoneWhenDrained = false;
    std::thread drainer([&] {
        draining = true;
        BackgroundWork::drain();
        allDoneWhenDrained = firstDone && queuedDone && workerDone;
    });
    while (!draining)
        std::this_thread::yield();
    gate.release();
    drainer.join();
    EXPECT_TRUE(allDoneWhenDrained);
    EXPECT_EQ(BackgroundWork::runningWorkers(), 0);
}

// A task that calls onto the GUI thread and waits for the answer (as the
// import finaliser does with the metadata store) gets it while the GUI thread
// drains, instead of both waiting for each other.
TEST(BackgroundWork, ATaskWaitingForTheGuiThreadIsAnsweredDuringTheDrain)
{
    static BackgroundWork::Pool pool(1);
    QObject onGuiThread;
    std::atomic<bool> answered {false};
    std::atomic<bool> called {false};
    pool.start([&] {
        QMetaObject::invokeMethod(&onGuiThread, [&] { called = QThread::currentThread() == qApp->thread(); },
                                  Qt::BlockingQueuedConnection);
        answered = true;
    });
    BackgroundWork::drain();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(called);
}

// Chapter cover thumbnails load on a pool of the cache's own; a drain (as at
// the end of the process) waits for a load under way, so the load never runs
// on while the cover digests it stores are destroyed.
TEST(BackgroundWork, ChapterThumbnailLoadsAreWaitedFor)
{
    QImage picture(1600, 1600, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    ChapterArtworkThumbnailCache& cache = ChapterArtworkThumbnailCache::shared();
    const QUuid chapter = QUuid::createUuid();
    cache.loadThumbnail(chapter, png, nullptr, {});
    BackgroundWork::drain();
    EXPECT_TRUE(cache.cachedThumbnail(chapter, png).has_value());
    cache.remove(chapter);
}
