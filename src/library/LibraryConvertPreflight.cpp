/*
 * Turns the library's summaries into conversion rows and their totals. `plan` sorts the summaries,
 * lets `decide` choose an action for each, sizes the actionable rows with `estimate`, and hands
 * the rows to `recomputed` for counting. Because the totals are derived from the rows alone, a
 * caller that changes a row's `isIncluded` can call `recomputed` again instead of adjusting
 * counters. `availableCapacity` stands apart from that path and asks the volume itself.
 */
#include "library/LibraryConvertPreflight.h"

#include "platform/Localization.h"

#include <QStorageInfo>

#include <cmath>

namespace LibraryConvertPreflight {

QString rawValue(Reason reason)
{
    switch (reason) {
    case Reason::needsAttention: return QStringLiteral("needsAttention");
    case Reason::sourcesUnavailable: return QStringLiteral("sourcesUnavailable");
    case Reason::alreadyQueued: return QStringLiteral("alreadyQueued");
    case Reason::alreadyInTargetFormat: return QStringLiteral("alreadyInTargetFormat");
    case Reason::noAudioFiles: return QStringLiteral("noAudioFiles");
    }
    // Reached only by a value outside the enumeration; the result is then a null string.
    return {};
}

QString extension(OutputFormat format)
{
    switch (format) {
    case OutputFormat::m4b: return QStringLiteral("m4b");
    case OutputFormat::mp3: return QStringLiteral("mp3");
    case OutputFormat::m4a: return QStringLiteral("m4a");
    }
    return {};
}

std::int64_t estimate(std::optional<double> seconds, int kbps)
{
    // NaN and infinity are turned away here because converting them to an integer is undefined.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || kbps < 1)
        return 0;
    // One kbps is 125 bytes per second, so 3600 s at 64 kbps gives 28,800,000 bytes, about
    // 29,376,000 with the overhead. `kbps` is widened first, which keeps the product out of int
    // arithmetic.
    return static_cast<std::int64_t>(std::trunc(*seconds * double(kbps) * 125.0 * 1.02));
}

Plan Plan::recomputed() const
{
    // Starts from zeroed totals, so nothing of the old counts carries over.
    Plan out;
    out.rows = rows;
    for (const Row& row : rows) {
        switch (row.action.kind) {
        case Action::Kind::skip:
            ++out.skipped;
            break;
        case Action::Kind::attention:
            ++out.needsAttention;
            break;
        case Action::Kind::build:
        case Action::Kind::copy:
            // An actionable row the user left out counts as skipped: three build rows with one
            // left out give `willBuild` 2 and `skipped` 1.
            if (row.isIncluded) {
                ++out.willBuild;
                out.estimatedBytes += row.estimatedBytes;
                // A zero estimate means the size is unknown, so the byte total is then too low;
                // rows left out do not raise the flag.
                if (row.estimatedBytes == 0)
                    out.hasUnknownDurations = true;
            } else {
                ++out.skipped;
            }
            break;
        }
    }
    return out;
}

QList<QUuid> Plan::includedBookIDs() const
{
    QList<QUuid> ids;
    for (const Row& row : rows)
        if (row.action.isActionable() && row.isIncluded)
            ids.append(row.id);
    return ids;
}

namespace {

Action decide(const LibraryBookSummary& book, const QHash<QUuid, SourceReachability::Status>& reachability,
              const QSet<QUuid>& queued, const QString& target, bool copyMode)
{
    // The first matching rule wins, so the order of the tests sets the reason shown: a flagged
    // book that is also queued reports attention.
    if (book.needsAttention)
        return Action::attention(Reason::needsAttention);
    // A book without an entry in `reachability` is not held back.
    const auto status = reachability.constFind(book.id);
    if (status != reachability.cend()
        && (*status == SourceReachability::Status::missing || *status == SourceReachability::Status::offline))
        return Action::skip(Reason::sourcesUnavailable);
    if (queued.contains(book.id))
        return Action::skip(Reason::alreadyQueued);
    // Absent formats mean unknown, unlike an empty list, so the book is built.
    if (!book.sourceFormats)
        return Action::build();
    const QStringList& formats = *book.sourceFormats;
    // An empty list is not enough: with an unknown duration the book still goes on to be built.
    if (formats.isEmpty() && book.totalDuration && *book.totalDuration == 0)
        return Action::skip(Reason::noAudioFiles);
    if (formats.size() == 1 && formats.front() == target && book.builtRevision >= book.revision)
        return copyMode ? Action::copy() : Action::skip(Reason::alreadyInTargetFormat);
    return Action::build();
}

QString titleOf(const LibraryBookSummary& book)
{
    // Missing, empty and blank titles all end up with the placeholder.
    const QString trimmed = book.title.value_or(QString()).trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return Localization::text("library.sidebar.untitled", "Untitled Book", "");
}

} // namespace

Plan plan(const std::vector<LibraryBookSummary>& summaries,
          const QHash<QUuid, SourceReachability::Status>& reachability, const QSet<QUuid>& queuedBookIDs,
          OutputFormat target, int bitrateKbps, bool copyBooksAlreadyInTarget, bool applyPresetToAll,
          LibrarySortOrder sortOrder)
{
    const QString ext = extension(target);
    const bool copyMode = copyBooksAlreadyInTarget && !applyPresetToAll;
    Plan out;
    for (const LibraryBookSummary& book : LibrarySortOrders::sorted(sortOrder, summaries)) {
        Row row;
        row.id = book.id;
        row.title = titleOf(book);
        if (book.sourceFormats && !book.sourceFormats->isEmpty())
            row.sourceFormat = book.sourceFormats->front();
        row.action = decide(book, reachability, queuedBookIDs, ext, copyMode);
        row.isIncluded = row.action.isActionable();
        row.estimatedBytes = row.action.isActionable() ? estimate(book.totalDuration, bitrateKbps) : 0;
        out.rows.append(row);
    }
    return out.recomputed();
}

std::optional<std::int64_t> availableCapacity(const QUrl& folder)
{
    // Files are reached by path here: there is no access to begin or end.
    if (!folder.isLocalFile())
        return std::nullopt;
    QStorageInfo volume(folder.toLocalFile());
    if (!volume.isValid() || !volume.isReady())
        return std::nullopt;
    // The space an ordinary user may fill first, else all that is free.
    const qint64 available = volume.bytesAvailable();
    // Zero is a real answer, a full volume; a negative number means the figure could not be read.
    if (available >= 0)
        return available;
    const qint64 free = volume.bytesFree();
    if (free >= 0)
        return free;
    return std::nullopt;
}

} // namespace LibraryConvertPreflight
