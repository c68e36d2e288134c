/*
 * Checks thenOn, which hangs a continuation on a future and runs it in a context object's thread,
 * and whenFinished, which here takes no context. Futures come from QtConcurrent::run where real
 * thread timing matters, and from a hand-driven QPromise where the test must decide the order of
 * finishing, hooking and destroying. Continuations with a context arrive through the event loop,
 * so the tests spin it with qWaitFor before they look at results.
 */
#include "ProcessBounds.h"
#include "platform/FutureThen.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTest>
#include <QThread>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

TEST(FutureThen, WorkThatEndsWhileItIsHookedRunsItsContinuationOnce)
{
    // Instant work often ends while the continuation is hooked on; Qt's own
    // `then` runs it twice then (the second time with its promise gone). Each
    // must run once, in the context's thread, with its value.
    QObject context;
    // Whether the work ends before, during or after the hooking is up to the scheduler, so many
    // tries are needed to hit the narrow moment.
    constexpr int count = 20000;
    std::vector<std::atomic<int>> runs(count);
    std::vector<QThread*> ranOn(count, nullptr);
    std::vector<QFuture<int>> results;
    results.reserve(count);
    for (int i = 0; i < count; ++i)
        results.push_back(thenOn(QtConcurrent::run([i] { return i; }), &context, [&runs, &ranOn, i](int value) {
            runs[i].fetch_add(1);
            ranOn[i] = QThread::currentThread();
            return value * 2;
        }));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(results.begin(), results.end(), [](const auto& f) { return f.isFinished(); }); },
        workBoundMs));
    // Gives a second call that is still queued the chance to run before the counts are read.
    QCoreApplication::processEvents();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << i;
        ASSERT_EQ(ranOn[i], QCoreApplication::instance()->thread());
        ASSERT_EQ(results[i].result(), 2 * i);
    }
}

TEST(FutureThen, TheContinuationComesThroughTheEventLoopAndNotAfterItsContext)
{
    struct Row {
        const char* name;
        bool finishedFirst;
        bool contextGoes;
    };
    for (const Row& row : {Row{"finished before the hook", true, false}, Row{"finished after it", false, false},
                           Row{"context destroyed first", false, true}}) {
        SCOPED_TRACE(row.name);
        auto context = std::make_unique<QObject>();
        QPromise<int> promise;
        promise.start();
        if (row.finishedFirst) {
            promise.addResult(4);
            promise.finish();
        }
        int seen = 0;
        QFuture<int> result = thenOn(promise.future(), context.get(), [&seen](int value) {
            seen = value;
            return value + 1;
        });
        if (!row.finishedFirst) {
            promise.addResult(4);
            promise.finish();
        }
        // By now the future has finished with 4 in every row, but no event loop has run since the
        // hook, so a direct call would show here as 4.
        EXPECT_EQ(seen, 0) << "never inside the call that hooks it or finishes the future";
        // The continuation has not run yet; it must be dropped with its context, and the result
        // cancelled so that whoever waits on it does not wait for ever.
        if (row.contextGoes)
            context.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.isFinished(); }, workBoundMs));
        if (row.contextGoes) {
            EXPECT_EQ(seen, 0);
            EXPECT_TRUE(result.isCanceled());
        } else {
            EXPECT_EQ(seen, 4);
            EXPECT_EQ(result.result(), 5);
        }
    }
}

TEST(FutureThen, AFailureOrACancelGoesOnAsQtsOwnThenHandsThemOn)
{
    QObject context;
    // A function of the result is not called; the exception reaches the result.
    bool called = false;
    QFuture<void> failed = thenOn(QtConcurrent::run([]() -> int { throw std::runtime_error("broken"); }), &context,
                                  [&called](int) { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.isFinished(); }, workBoundMs));
    EXPECT_FALSE(called);
    EXPECT_ANY_THROW(failed.waitForFinished());

    // A function of the future is called and sees the exception itself.
    bool caught = false;
    // The parameter type picks the behaviour: a continuation taking QFuture<int> gets the future
    // itself to examine, and waitForFinished rethrows the exception there. Since it is caught, the
    // resulting future ends without one.
    QFuture<void> handled =
        thenOn(QtConcurrent::run([]() -> int { throw std::runtime_error("broken"); }), &context, [&caught](QFuture<int> f) {
            try {
                f.waitForFinished();
            } catch (...) {
                caught = true;
            }
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.isFinished(); }, workBoundMs));
    EXPECT_TRUE(caught);
    EXPECT_NO_THROW(handled.waitForFinished());

    // A cancelled future cancels the result without a call.
    QPromise<void> cancelled;
    cancelled.start();
    bool ran = false;
    QFuture<void> after = thenOn(cancelled.future(), &context, [&ran] { ran = true; });
    // future() gives another handle on the same shared state, so this cancels the future that was
    // hooked above.
    cancelled.future().cancel();
    cancelled.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.isFinished(); }, workBoundMs));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(after.isCanceled());
}

TEST(FutureThen, AWaitWithoutAContextEndsOnTheWatchThread)
{
    constexpr int count = 2000;
    std::atomic<int> runs = 0;
    std::atomic<int> offTheGuiThread = 0;
    QThread* const gui = QCoreApplication::instance()->thread();
    for (int i = 0; i < count; ++i)
        whenFinished(QtConcurrent::run([] {}), [&runs, &offTheGuiThread, gui] {
            if (QThread::currentThread() != gui)
                offTheGuiThread.fetch_add(1);
            // Counted last: once runs reaches count, the offTheGuiThread increments are all done
            // and no continuation touches these locals again.
            runs.fetch_add(1);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.load() == count; }, workBoundMs));
    EXPECT_EQ(offTheGuiThread.load(), count);
}

} // namespace
