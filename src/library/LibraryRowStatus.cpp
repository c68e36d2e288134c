#include "library/LibraryRowStatus.h"

LibraryRowStatus LibraryRowStatus::derive(const LibraryBookSummary& summary, SourceReachability::Status reachability,
                                          const std::optional<QueueBadge>& badge, bool justBuilt)
{
    if (summary.needsAttention)
        return {Kind::needsAttention};
    if (badge && (badge->status == JobStatus::failed || badge->status == JobStatus::interrupted))
        return {Kind::failed};
    // A book that waits in the queue or builds says so, whatever its
    // sources: the job is what happens to it now (and says why if it fails).
    if (badge && badge->status == JobStatus::pending)
        return {Kind::queued};
    if (badge && badge->status == JobStatus::running)
        return {Kind::building, badge->progress};
    switch (reachability) {
    case SourceReachability::Status::reachable:
        if (justBuilt)
            return {Kind::justBuilt};
        return {summary.isEditedSinceBuild() ? Kind::edited : Kind::upToDate};
    case SourceReachability::Status::offline:
        return {Kind::offline};
    case SourceReachability::Status::missing:
        if (!summary.builtAt || summary.isEditedSinceBuild())
            return {Kind::missing};
        return {Kind::builtSourcesRemoved};
    }
    return {Kind::upToDate};
}
