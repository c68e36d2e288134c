/*
 * Wraps the service's three calls in functions that hold it only weakly, so keeping the operations
 * does not keep the service alive. Each function locks the service when called; if it is gone, the
 * caller still gets a task, one that yields an empty result or, for a run, a failure for each
 * ticked row.
 */
#include "ui/library/addbooks/LibraryAddBooksOperations.h"

namespace {

template <class T> AsyncTask<T> nothing(T value)
{
    co_return value;
}

} // namespace

LibraryAddBooksOperations LibraryAddBooksOperations::over(const std::shared_ptr<LibraryAddBooksService>& service)
{
    const std::weak_ptr<LibraryAddBooksService> weak = service;
    LibraryAddBooksOperations ops;
    ops.prepare = [weak](QList<QUrl> urls, LibraryAddPlan::Mode mode) {
        if (const auto s = weak.lock())
            return s->prepare(std::move(urls), mode);
        return nothing(Preparation::empty());
    };
    ops.plan = [weak](QList<LibraryAddPlan::Candidate> candidates, LibraryDuplicateCheck::Snapshot snapshot,
                      LibraryAddPlan::Mode mode) {
        if (const auto s = weak.lock())
            return s->plan(std::move(candidates), std::move(snapshot), mode);
        // The empty plan keeps the requested mode, so the caller sees the mode it asked for.
        LibraryAddPlan::Plan empty;
        empty.mode = mode;
        return nothing(empty);
    };
    ops.run = [weak](LibraryAddPlan::Plan plan, Progress progress, std::function<bool()> isCancelled,
                     std::shared_ptr<const CancellationToken> task) {
        if (const auto s = weak.lock())
            return s->run(std::move(plan), std::move(progress), std::move(isCancelled), std::move(task));
        // With three ticked rows this gives three failures and no created book, so the result
        // reads as a failed add and not as an empty success.
        Outcome outcome;
        outcome.planned = plan.willCreate;
        for (const LibraryAddPlan::Row& row : LibraryAddBooksService::includedRows(plan))
            outcome.failed.append(
                LibraryAddBooksService::RowFailure {row.title, LibraryAddBooksService::LibraryAddError::libraryUnavailable});
        return nothing(outcome);
    };
    return ops;
}
