#pragma once

#include "platform/FutureThen.h"

#include <QFuture>
#include <QObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// A small coroutine type for work that runs on the GUI thread and waits for
// futures (the library's persistence executor, detached jobs) without
// blocking it. An `AsyncTask` starts at once and runs until its first wait;
// `co_await` on it (from another task) or `then` gets its result.
// `co_await awaitFuture(future, context)` resumes in `context`'s thread once
// the future has finished; the awaited future must not be cancelled.

namespace AsyncDetail {

template <class T>
struct State {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    std::function<void()> onDone;
    bool done = false;

    void finish()
    {
        done = true;
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
        if (auto callback = std::exchange(onDone, nullptr))
            callback();
    }
};

} // namespace AsyncDetail

template <class T = void>
class AsyncTask {
public:
    using State = AsyncDetail::State<T>;

    // The result reaches its waiters once the body has ended, its locals gone.
    struct FinalStep {
        std::shared_ptr<State> state;
        bool await_ready() noexcept
        {
            state->finish();
            return true;
        }
        void await_suspend(std::coroutine_handle<>) noexcept { }
        void await_resume() noexcept { }
    };
    struct PromiseBase {
        std::shared_ptr<State> state = std::make_shared<State>();
        std::suspend_never initial_suspend() noexcept { return {}; }
        FinalStep final_suspend() noexcept { return FinalStep{state}; }
        void unhandled_exception() { state->error = std::current_exception(); }
    };
    struct ValuePromise : PromiseBase {
        AsyncTask get_return_object() { return AsyncTask(this->state); }
        template <class U>
        void return_value(U&& value)
        {
            this->state->value.emplace(std::forward<U>(value));
        }
    };
    struct VoidPromise : PromiseBase {
        AsyncTask get_return_object() { return AsyncTask(this->state); }
        void return_void()
        {
            this->state->value.emplace();
        }
    };
    using promise_type = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise>;

    AsyncTask() = default;
    bool isValid() const { return m_state != nullptr; }
    bool isDone() const { return m_state && m_state->done; }

    // The result of a finished task (rethrows its exception).
    decltype(auto) result() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return *m_state->value;
    }

    // Calls `callback` once the task is done (at once when it already is).
    void then(std::function<void()> callback) const
    {
        if (m_state->done)
            callback();
        else
            m_state->onDone = std::move(callback);
    }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> handle) const { m_state->waiter = handle; }
    decltype(auto) await_resume() const { return result(); }

private:
    explicit AsyncTask(std::shared_ptr<State> state) : m_state(std::move(state)) { }
    std::shared_ptr<State> m_state;
};

template <class T>
class FutureAwaiter {
public:
    FutureAwaiter(QFuture<T> future, QObject* context) : m_future(std::move(future)), m_context(context) { }

    bool await_ready() const { return m_future.isFinished(); }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        if (m_future.isFinished())
            return false;
        // The end comes through the context thread's event loop, never inside
        // this call (the compiler would tear the awaiter down on both roads).
        whenFinished(m_future, m_context, [handle] { handle.resume(); });
        return true;
    }
    decltype(auto) await_resume()
    {
        if constexpr (std::is_void_v<T>) {
            m_future.waitForFinished();
        } else {
            return m_future.result();
        }
    }

private:
    QFuture<T> m_future;
    QObject* m_context;
};

// `co_await awaitFuture(f, this)`: resumes in `context`'s thread.
template <class T>
FutureAwaiter<T> awaitFuture(QFuture<T> future, QObject* context)
{
    return FutureAwaiter<T>(std::move(future), context);
}
