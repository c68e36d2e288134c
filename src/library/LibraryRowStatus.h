#pragma once

#include "library/LibraryBookSummary.h"
#include "library/SourceReachability.h"

#include <optional>

// The status badge of one row of the library's books column.
struct LibraryRowStatus {
    enum class Kind { building, upToDate, edited, queued, failed, needsAttention, missing, offline, justBuilt, builtSourcesRemoved };

    // What the build queue says of the row's book.
    enum class JobStatus { pending, running, completed, failed, cancelled, skipped, interrupted };
    struct QueueBadge {
        JobStatus status = JobStatus::pending;
        double progress = 0;
    };

    Kind kind = Kind::upToDate;
    double progress = 0; // `building` only

    // First rule that matches: needs attention, failed job, then by reachability.
    static LibraryRowStatus derive(const LibraryBookSummary& summary, SourceReachability::Status reachability,
                                   const std::optional<QueueBadge>& badge, bool justBuilt);

    bool operator==(const LibraryRowStatus& other) const
    {
        return kind == other.kind && (kind != Kind::building || progress == other.progress);
    }
};
