/*
 * Exercises coroutine tasks that await a QFuture, and the two delay clocks. A future finished by a
 * worker or by a held promise resumes its coroutine through the event loop of the context's
 * thread, so the tests spin that loop with qWaitFor until the task is done. The manual clock moves
 * only through advance(), while the timer clock needs real waiting.
 */
#include "ProcessBounds.h"
#include "platform/Async.h"
#include "platform/DelayClock.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTest>
#include <QThread>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Stores the resuming thread before co_return, so the pointer is set by the time the task reports
// done. The caller must keep both context and resumedOn alive until then.
AsyncTask<int> doubledOnGuiThread(QFuture<int> future, QObject* context, QThread** resumedOn)
{
    const int value = co_await awaitFuture(future, context);
    *resumedOn = QThread::currentThread();
    co_return value * 2;
}

AsyncTask<int> addOne(AsyncTask<int> inner)
{
    // co_await binds tighter than +, so this adds 1 to the inner result: 42 gives 43.
    co_return co_await inner + 1;
}

TEST(AsyncTaskTest, AWorkerResultResumesOnTheContextThread)
{
    QObject context;
    QThread* resumedOn = nullptr;
    auto task = doubledOnGuiThread(QtConcurrent::run([] {
                                       // Keeps the worker busy for a while, so the coroutine
                                       // normally suspends before the result exists.
                                       QThread::msleep(20);
                                       return 21;
                                   }),
                                   &context, &resumedOn);
    // The task is passed by copy and read again below, so awaiting one copy must leave the result
    // available to the other.
    auto outer = addOne(task);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outer.isDone(); }, workBoundMs));
    EXPECT_EQ(task.result(), 42);
    EXPECT_EQ(outer.result(), 43);
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(AsyncTaskTest, AHeldPromiseResumesWhenFinished)
{
    QObject context;
    QPromise<int> promise;
    promise.start();
    QThread* resumedOn = nullptr;
    auto task = doubledOnGuiThread(promise.future(), &context, &resumedOn);
    EXPECT_FALSE(task.isDone());
    promise.addResult(5);
    promise.finish();
    // The end comes through the event loop, never inside finish().
    EXPECT_FALSE(task.isDone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
    EXPECT_EQ(task.result(), 10);
}

TEST(AsyncTaskTest, WorkThatFinishesWhileTheCoroutineSuspendsResumesItOnce)
{
    // Instant work often ends between the awaiter's look at the future and
    // its hook on it; each coroutine must still resume once, on the context's
    // thread, and leave its frame sound.
    QObject context;
    constexpr int count = 20000;
    std::vector<AsyncTask<int>> tasks;
    // Sized up front and never grown, because each coroutine holds a pointer to its own element.
    std::vector<QThread*> resumedOn(count, nullptr);
    tasks.reserve(count);
    for (int i = 0; i < count; ++i)
        tasks.push_back(doubledOnGuiThread(QtConcurrent::run([i] { return i; }), &context, &resumedOn[i]));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isDone(); }); },
        workBoundMs));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(tasks[i].result(), 2 * i);
        ASSERT_EQ(resumedOn[i], QCoreApplication::instance()->thread());
    }
}

TEST(DelayClockTest, TheManualClockFiresInDueOrderAndHonoursCancel)
{
    ManualDelayClock clock;
    QStringList fired;
    clock.after(300ms, [&] { fired << QStringLiteral("b"); });
    const auto cancelled = clock.after(100ms, [&] { fired << QStringLiteral("x"); });
    clock.after(200ms, [&] {
        fired << QStringLiteral("a");
        clock.after(50ms, [&] { fired << QStringLiteral("a2"); });
    });
    clock.cancel(cancelled);
    // At 200 ms "a" fires and schedules "a2" for 250 ms, counted from its own due time rather than
    // from 299. "x" was cancelled and "b" is due at 300, so neither appears.
    clock.advance(299ms);
    EXPECT_EQ(fired, (QStringList{QStringLiteral("a"), QStringLiteral("a2")}));
    clock.advance(1ms);
    EXPECT_EQ(fired.last(), QStringLiteral("b"));
}

TEST(DelayClockTest, TheTimerClockFiresOnceAndNotAfterCancel)
{
    TimerDelayClock clock;
    int fired = 0;
    int cancelledFired = 0;
    clock.after(10ms, [&] { ++fired; });
    const auto token = clock.after(10ms, [&] { ++cancelledFired; });
    clock.cancel(token);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, workBoundMs));
    // Three times the delay, so a repeated or cancelled callback would have time to show up in the
    // counts.
    QTest::qWait(30);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
}

} // namespace
