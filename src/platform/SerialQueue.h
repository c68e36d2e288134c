#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

// Runs jobs one at a time, in the order they were given, on a worker thread.
//
// Its futures are plain promises: waiting on one only waits. (Waiting on a
// QtConcurrent future whose job has not started yet runs that job on the
// waiting thread at once, ahead of the jobs queued before it and beside the
// one running: a queue of one thread would no longer be serial.)
class SerialQueue {
public:
    SerialQueue() { m_pool.setMaxThreadCount(1); }
    ~SerialQueue() { m_pool.waitForDone(); }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <class F>
    auto run(F work) -> QFuture<std::invoke_result_t<F&>>
    {
        using Result = std::invoke_result_t<F&>;
        auto promise = std::make_shared<QPromise<Result>>();
        auto job = std::make_shared<F>(std::move(work));
        QFuture<Result> future = promise->future();
        promise->start();
        m_pool.start([promise, job] {
            try {
                if constexpr (std::is_void_v<Result>)
                    (*job)();
                else
                    promise->addResult((*job)());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // True when every job has ended within `timeoutMs` (−1: no limit).
    bool waitForDone(int timeoutMs = -1) { return m_pool.waitForDone(timeoutMs); }

private:
    QThreadPool m_pool;
};
