/*
 * Checks that queued jobs run singly and in order, that waiting on a job does not start it early,
 * and that a thrown error reaches its waiter while later jobs still run. Jobs in the first two
 * tests write to the test's locals by reference, so both wait for every job before returning.
 */
#include "platform/SerialQueue.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <thread>

TEST(SerialQueue, JobsRunOneAtATimeInTheOrderGiven)
{
    SerialQueue queue;
    std::atomic<int> running = 0, most = 0;
    std::vector<int> order;
    QList<QFuture<int>> jobs;
    for (int i = 0; i < 6; ++i)
        jobs << queue.run([&, i] {
            // Each job counts itself in here and out at its end, so two overlapping jobs would
            // leave 2 in `most`.
            most = std::max(most.load(), ++running);
            // The vector has no lock and relies on the jobs never overlapping.
            order.push_back(i);
            QThread::msleep(2);
            --running;
            return i * 10;
        });
    // Waiting on the last job first must not pull it ahead of the others.
    EXPECT_EQ(jobs.last().result(), 50);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(jobs[i].result(), i * 10);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(SerialQueue, WaitingOnAQueuedJobNeverRunsItBesideTheRunningOne)
{
    SerialQueue queue;
    std::binary_semaphore release(0);
    std::atomic<bool> firstEnded = false, secondStarted = false, secondSawFirstEnded = false;
    QFuture<void> first = queue.run([&] {
        release.acquire();
        firstEnded = true;
    });
    QFuture<void> second = queue.run([&] {
        secondSawFirstEnded = firstEnded.load();
        secondStarted = true;
    });
    // Waits in a thread of its own: the first job blocks until this thread releases the semaphore,
    // so waiting here would deadlock.
    std::thread waiter([&] { second.waitForFinished(); });
    // The second job may only start once the first has ended; give a wrong
    // queue a moment to show itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!secondStarted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(secondStarted);
    release.release();
    waiter.join();
    first.waitForFinished();
    EXPECT_TRUE(secondStarted);
    EXPECT_TRUE(secondSawFirstEnded);
}

TEST(SerialQueue, AJobThatThrowsHandsTheErrorToItsWaiterAndTheQueueGoesOn)
{
    SerialQueue queue;
    // A lambda that only throws would deduce void, hence the spelled-out int.
    QFuture<int> failing = queue.run([]() -> int { throw std::runtime_error("disk full"); });
    QFuture<int> next = queue.run([] { return 7; });
    EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
    EXPECT_EQ(next.result(), 7);
    EXPECT_TRUE(queue.waitForDone(1000));
}
