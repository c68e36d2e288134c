#pragma once
// One row of the books column: what it shows of a book, derived from plain
// inputs each time (status badge, title and author, spoken texts, tooltip,
// dimming). The painting lives in LibraryBookRowDelegate.

#include "library/LibraryBookSummary.h"
#include "library/LibraryRowStatus.h"
#include "library/SourceReachability.h"
#include "ui/library/columns/LibraryQueueFeed.h"

#include <QString>
#include <QUrl>

#include <optional>

struct LibraryBookRowInputs {
    LibraryBookSummary summary;
    SourceReachability::Status reachability = SourceReachability::Status::reachable;
    std::optional<LibraryBookBadge> queueBadge;
    bool justBuilt = false;
};

namespace LibraryBookRow {

// The drawn badge of a status.
enum class Badge { none, ring, editedDot, clock, warningTriangle, questionFolder, driveOffline, checkCircle, checkSeal };

LibraryRowStatus status(const LibraryBookRowInputs& inputs);
// The title, or "Untitled Book" when absent or empty.
QString displayTitle(const LibraryBookSummary& summary);
// The author when present and not empty.
std::optional<QString> shownAuthor(const LibraryBookSummary& summary);
// Title, then ", author" when there is one.
QString accessibleLabel(const LibraryBookSummary& summary);
// The spoken status.
QString accessibleValue(const LibraryRowStatus& status, const std::optional<LibraryBookBadge>& badge);
// "Built …" with the build date, or "Never built".
QString tooltip(const LibraryBookSummary& summary);
// 0.5 for missing and offline sources, else 1.
double opacity(const LibraryRowStatus& status);
Badge badge(const LibraryRowStatus& status);
// A fraction as a whole percent, halves away from zero, not clamped; 0 when not finite.
int percent(double fraction);
// Medium date, short time, in the default locale and time zone.
QString builtDateText(const QDateTime& date);

} // namespace LibraryBookRow
