#pragma once

// Running code once a QFuture has finished.
//
// Qt 6.4's `QFuture::then` (every overload, and so `onFailed`, `onCanceled`
// and `QtFuture::whenAll`) must not be used on a future that may finish
// while the continuation is hooked on: when the future has just been marked
// finished and has not yet run its continuations, the hook runs the
// continuation at once and also keeps it, so the finishing thread runs it a
// second time, with its promise already moved away, and the process crashes.
// QFutureWatcher has no such gap: the future tells it of its end under its
// own lock, once. Everything here goes through a watcher.
//
// The code runs through the event loop of the thread it is meant for, never
// inside the call that hooks it, and at most once. When the context object is
// destroyed first, it never runs.

#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace FutureThenDetail {

// An object living on a thread of its own with an event loop, for waits that
// have no object of their own to run on.
QObject* watchContext();

template <class T> void watchOnContextThread(const QFuture<T>& future, QObject* context, std::function<void()> done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done();
    });
    watcher->setFuture(future);
}

template <class F, class T> constexpr bool takesFuture = std::is_invocable_v<F, QFuture<T>>;

template <class F, class T, bool = takesFuture<F, T>, bool = std::is_void_v<T>> struct Result;
template <class F, class T, bool isVoid> struct Result<F, T, true, isVoid> {
    using type = std::invoke_result_t<F, QFuture<T>>;
};
template <class F, class T> struct Result<F, T, false, true> {
    using type = std::invoke_result_t<F>;
};
template <class F, class T> struct Result<F, T, false, false> {
    using type = std::invoke_result_t<F, const T&>;
};

} // namespace FutureThenDetail

// Calls `done` in `context`'s thread once `future` has finished (also when it
// was cancelled or failed), unless `context` is destroyed first.
template <class T> void whenFinished(const QFuture<T>& future, QObject* context, std::function<void()> done)
{
    if (QThread::currentThread() == context->thread()) {
        FutureThenDetail::watchOnContextThread(future, context, std::move(done));
        return;
    }
    // A watcher lives on its context's thread; it is made there.
    QMetaObject::invokeMethod(
        context,
        [future, context, done = std::move(done)]() mutable {
            FutureThenDetail::watchOnContextThread(future, context, std::move(done));
        },
        Qt::QueuedConnection);
}

// Calls `done` once `future` has finished, on a thread of its own that only
// waits: `done` must be safe to call from any thread and short.
template <class T> void whenFinished(const QFuture<T>& future, std::function<void()> done)
{
    whenFinished(future, FutureThenDetail::watchContext(), std::move(done));
}

// What `future.then(context, function)` promises, without its race: once
// `future` has finished, `function` runs in `context`'s thread with the
// future's result (or with the future itself, when it takes a QFuture, or with
// nothing for a QFuture<void>), and the returned future carries what it
// returns. A failed future hands its exception on without calling a function
// that takes the result; a cancelled one cancels the returned future.
template <class T, class F>
auto thenOn(QFuture<T> future, QObject* context, F&& function)
    -> QFuture<typename FutureThenDetail::Result<std::decay_t<F>, T>::type>
{
    using Fn = std::decay_t<F>;
    using R = typename FutureThenDetail::Result<Fn, T>::type;
    constexpr bool takesFuture = FutureThenDetail::takesFuture<Fn, T>;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> result = promise->future();
    whenFinished(future, context, [future, promise, function = Fn(std::forward<F>(function))]() mutable {
        try {
            if (future.isCanceled()) {
                std::exception_ptr failure;
                try {
                    future.waitForFinished();
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!failure) {
                    promise->future().cancel();
                    promise->finish();
                    return;
                }
                if (!takesFuture) {
                    promise->setException(failure);
                    promise->finish();
                    return;
                }
            }
            if constexpr (takesFuture) {
                if constexpr (std::is_void_v<R>)
                    function(future);
                else
                    promise->addResult(function(future));
            } else if constexpr (std::is_void_v<T>) {
                if constexpr (std::is_void_v<R>)
                    function();
                else
                    promise->addResult(function());
            } else {
                if constexpr (std::is_void_v<R>)
                    function(future.result());
                else
                    promise->addResult(function(future.result()));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return result;
}
