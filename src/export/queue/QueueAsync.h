#pragma once

// Waiting inside the queue's coroutines. A wait resumes on the service's
// thread through its executor handle, and never once the service is gone (a
// build still in flight when the service is destroyed simply never resumes).

#include "platform/FutureThen.h"

#include <QFuture>

#include <coroutine>
#include <memory>

class QueueExecutor {
public:
    virtual ~QueueExecutor() = default;
    // Continues `handle` on the executor's thread, later; drops it when the executor has ended. Thread-safe.
    virtual void resume(std::coroutine_handle<> handle) = 0;
};

template <class T>
class QueueFutureAwaiter {
public:
    QueueFutureAwaiter(QFuture<T> future, std::shared_ptr<QueueExecutor> executor)
        : m_future(std::move(future)), m_executor(std::move(executor))
    {
    }
    bool await_ready() const { return m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The executor posts the resume, so the coroutine never resumes inside this call.
        whenFinished(m_future, [executor = m_executor, handle] { executor->resume(handle); });
    }
    decltype(auto) await_resume()
    {
        if constexpr (std::is_void_v<T>)
            m_future.waitForFinished();
        else
            return m_future.result();
    }

private:
    QFuture<T> m_future;
    std::shared_ptr<QueueExecutor> m_executor;
};

// `co_await on(future, executor)`.
template <class T>
QueueFutureAwaiter<T> on(QFuture<T> future, std::shared_ptr<QueueExecutor> executor)
{
    return QueueFutureAwaiter<T>(std::move(future), std::move(executor));
}
