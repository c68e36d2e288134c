#pragma once

#include "library/LibraryBookSummary.h"
#include "library/LibrarySortOrder.h"
#include "library/SourceReachability.h"
#include "model/ExportSettings.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// The plan behind Convert Library: one row per library book saying whether it
// is built into the chosen format, copied, skipped or needs attention, with
// an estimated output size, and the totals the sheet shows. Everything comes
// from the books' summaries and the caller's choices; no book file is read.
// Pure and safe on any thread, except `availableCapacity`, which asks the
// file system (call it off the GUI thread).
namespace LibraryConvertPreflight {

enum class Reason { needsAttention, sourcesUnavailable, alreadyQueued, alreadyInTargetFormat, noAudioFiles };
QString rawValue(Reason reason);

struct Action {
    enum class Kind { skip, attention, build, copy };
    Kind kind = Kind::build;
    Reason reason = Reason::needsAttention; // meaningful for skip and attention only

    static Action skip(Reason r) { return {Kind::skip, r}; }
    static Action attention(Reason r) { return {Kind::attention, r}; }
    static Action build() { return {Kind::build, Reason::needsAttention}; }
    static Action copy() { return {Kind::copy, Reason::needsAttention}; }
    bool isActionable() const { return kind == Kind::build || kind == Kind::copy; }
    bool operator==(const Action& other) const
    {
        return kind == other.kind && (isActionable() || reason == other.reason);
    }
};

struct Row {
    QUuid id;
    QString title;
    std::optional<QString> sourceFormat;
    Action action;
    std::int64_t estimatedBytes = 0;
    bool isIncluded = false;
    bool operator==(const Row&) const = default;
};

struct Plan {
    QList<Row> rows;
    int willBuild = 0;
    int skipped = 0;
    int needsAttention = 0;
    std::int64_t estimatedBytes = 0;
    bool hasUnknownDurations = false;

    // The same rows with every total counted afresh.
    Plan recomputed() const;
    // The included build and copy rows' ids, in row order: the books to enqueue.
    QList<QUuid> includedBookIDs() const;
    bool operator==(const Plan&) const = default;
};

// The lower-case extension of a target format ("m4b", "mp3", "m4a").
QString extension(OutputFormat format);

// The size estimate of `seconds` of audio at `kbps`, with 2 % container
// overhead; 0 when either is unknown or not positive.
std::int64_t estimate(std::optional<double> seconds, int kbps);

Plan plan(const std::vector<LibraryBookSummary>& summaries,
          const QHash<QUuid, SourceReachability::Status>& reachability, const QSet<QUuid>& queuedBookIDs,
          OutputFormat target, int bitrateKbps, bool copyBooksAlreadyInTarget, bool applyPresetToAll,
          LibrarySortOrder sortOrder);

// Free bytes on the volume of `folder`; none when that cannot be read.
std::optional<std::int64_t> availableCapacity(const QUrl& folder);

} // namespace LibraryConvertPreflight
