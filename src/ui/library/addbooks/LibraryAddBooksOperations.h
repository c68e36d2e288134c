#pragma once

#include "ui/library/LibraryAddBooksService.h"

#include <functional>
#include <memory>

// The three calls of the batch add that the presenter and the Add Books
// sheet make, as plain functions: the service's own, or a test's.
struct LibraryAddBooksOperations {
    using Preparation = LibraryAddBooksService::Preparation;
    using Outcome = LibraryAddBooksService::Outcome;
    using Progress = LibraryAddBooksService::Progress;

    std::function<AsyncTask<Preparation>(QList<QUrl> urls, LibraryAddPlan::Mode mode)> prepare;
    std::function<AsyncTask<LibraryAddPlan::Plan>(QList<LibraryAddPlan::Candidate> candidates,
                                                  LibraryDuplicateCheck::Snapshot snapshot, LibraryAddPlan::Mode mode)>
        plan;
    std::function<AsyncTask<Outcome>(LibraryAddPlan::Plan plan, Progress progress, std::function<bool()> isCancelled,
                                      std::shared_ptr<const CancellationToken> task)>
        run;

    bool isValid() const { return prepare && plan && run; }

    // Calls into `service` for as long as it lives (a gone service plans
    // nothing and adds nothing).
    static LibraryAddBooksOperations over(const std::shared_ptr<LibraryAddBooksService>& service);
};
