/*
 * Derives what a row of the books column shows and speaks from plain inputs, without keeping any
 * state. The inputs first go through status, which adapts the queue badge and leaves the decision
 * to LibraryRowStatus::derive; the resulting kind then selects the drawn badge, the spoken value
 * and the dimming. Title and author come straight from the summary, with one shared rule for
 * absent and empty texts, so that the drawn and the spoken title agree.
 */
#include "ui/library/columns/LibraryBookRow.h"

#include "platform/Localization.h"

#include <QLocale>

#include <cmath>

namespace LibraryBookRow {

namespace {

// Translates the status name by name. With no default case, a compiler's switch warning can point
// at a status added later; the return after the switch reads a value outside the enum as pending.
LibraryRowStatus::JobStatus jobStatus(QueueJobStatus status)
{
    switch (status) {
    case QueueJobStatus::pending: return LibraryRowStatus::JobStatus::pending;
    case QueueJobStatus::running: return LibraryRowStatus::JobStatus::running;
    case QueueJobStatus::completed: return LibraryRowStatus::JobStatus::completed;
    case QueueJobStatus::failed: return LibraryRowStatus::JobStatus::failed;
    case QueueJobStatus::cancelled: return LibraryRowStatus::JobStatus::cancelled;
    case QueueJobStatus::interrupted: return LibraryRowStatus::JobStatus::interrupted;
    case QueueJobStatus::skipped: return LibraryRowStatus::JobStatus::skipped;
    }
    return LibraryRowStatus::JobStatus::pending;
}

} // namespace

LibraryRowStatus status(const LibraryBookRowInputs& inputs)
{
    // Stays empty when the book has no queue badge, so that derive can tell "not in the queue"
    // from a pending job.
    std::optional<LibraryRowStatus::QueueBadge> badge;
    if (inputs.queueBadge)
        badge = LibraryRowStatus::QueueBadge{jobStatus(inputs.queueBadge->status), inputs.queueBadge->progress};
    return LibraryRowStatus::derive(inputs.summary, inputs.reachability, badge, inputs.justBuilt);
}

QString displayTitle(const LibraryBookSummary& summary)
{
    if (summary.title && !summary.title->isEmpty())
        return *summary.title;
    return Localization::text("library.sidebar.untitled", "Untitled Book");
}

std::optional<QString> shownAuthor(const LibraryBookSummary& summary)
{
    if (summary.author && !summary.author->isEmpty())
        return summary.author;
    return std::nullopt;
}

QString accessibleLabel(const LibraryBookSummary& summary)
{
    // The fallback title takes part too: an untitled book with author X is spoken as "Untitled
    // Book, X".
    QString label = displayTitle(summary);
    if (auto author = shownAuthor(summary))
        label += QStringLiteral(", ") + *author;
    return label;
}

int percent(double fraction)
{
    const double value = fraction * 100.0;
    // Tested after the multiplication, so a huge fraction that overflows to infinity gives 0 as
    // well. Examples: 0.125 becomes 12.5 and then 13, and 1.2 gives 120.
    if (!std::isfinite(value))
        return 0;
    return int(std::lround(value));
}

QString accessibleValue(const LibraryRowStatus& status, const std::optional<LibraryBookBadge>& badge)
{
    using Kind = LibraryRowStatus::Kind;
    switch (status.kind) {
    case Kind::building:
        // With progress 0.42 the pattern "building, %d%%" becomes "building, 42%%" and then
        // "building, 42%". A translation must keep both marks.
        return Localization::text("library.sidebar.a11y.building", "building, %d%%")
            .replace(QStringLiteral("%d"), Localization::number(percent(status.progress)))
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    case Kind::upToDate: return Localization::text("library.sidebar.a11y.upToDate", "up to date");
    case Kind::edited: return Localization::text("library.sidebar.a11y.edited", "edited, not built yet");
    case Kind::queued: return Localization::text("library.sidebar.a11y.queued", "queued");
    case Kind::failed:
        // The reason is spoken only when the badge carries a non-empty message; a failed status
        // without one gets the short text.
        if (badge && badge->failureMessage && !badge->failureMessage->isEmpty())
            return Localization::text("library.sidebar.a11y.buildFailed.reason.format", "build failed: %@")
                .replace(QStringLiteral("%@"), *badge->failureMessage);
        return Localization::text("library.sidebar.a11y.buildFailed", "build failed");
    case Kind::needsAttention: return Localization::text("library.sidebar.a11y.attention", "needs attention");
    case Kind::missing: return Localization::text("library.sidebar.a11y.missing", "source files missing");
    case Kind::offline: return Localization::text("library.sidebar.a11y.offline", "volume offline");
    case Kind::justBuilt: return Localization::text("library.sidebar.a11y.justBuilt", "built just now");
    case Kind::builtSourcesRemoved:
        return Localization::text("library.sidebar.a11y.builtSourcesRemoved", "built; source files no longer on disk");
    }
    return {};
}

QString builtDateText(const QDateTime& date)
{
    const QLocale locale;
    // Converted before it is split into date and time, so a build made late in the evening UTC can
    // rightly show the next day's date further east.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ")
           + locale.toString(local.time(), QLocale::ShortFormat);
}

QString tooltip(const LibraryBookSummary& summary)
{
    if (summary.builtAt)
        return Localization::text("library.sidebar.builtTooltip.format", "Built %@")
            .replace(QStringLiteral("%@"), builtDateText(*summary.builtAt));
    return Localization::text("library.sidebar.builtTooltip.never", "Never built");
}

double opacity(const LibraryRowStatus& status)
{
    // A built book whose sources were removed keeps full opacity, unlike one whose sources are
    // missing.
    return status.kind == LibraryRowStatus::Kind::missing || status.kind == LibraryRowStatus::Kind::offline ? 0.5 : 1.0;
}

Badge badge(const LibraryRowStatus& status)
{
    using Kind = LibraryRowStatus::Kind;
    // Failed and needsAttention share the triangle, so only the spoken value tells them apart.
    switch (status.kind) {
    case Kind::building: return Badge::ring;
    case Kind::upToDate: return Badge::none;
    case Kind::edited: return Badge::editedDot;
    case Kind::queued: return Badge::clock;
    case Kind::failed:
    case Kind::needsAttention: return Badge::warningTriangle;
    case Kind::missing: return Badge::questionFolder;
    case Kind::offline: return Badge::driveOffline;
    case Kind::justBuilt: return Badge::checkCircle;
    case Kind::builtSourcesRemoved: return Badge::checkSeal;
    }
    return Badge::none;
}

} // namespace LibraryBookRow
