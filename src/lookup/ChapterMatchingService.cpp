#include "lookup/ChapterMatchingService.h"

#include "platform/SaturatingMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr double perChapterToleranceSeconds = 5.0;
constexpr double totalToleranceSeconds = 120.0;
constexpr std::int64_t splitToleranceMs = 59'999;
constexpr double boundaryToleranceSeconds = 5.0;
constexpr double maxShiftSeconds = 600.0;
constexpr double minScore = 0.7;

// Cut toward zero; a value that is not finite or does not fit counts as 0 or
// the nearest limit (the lookup's inputs never come near either).
std::int64_t truncToInt64(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

int truncToInt(double value)
{
    const std::int64_t v = truncToInt64(value);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

bool allHaveDurations(const QList<LookupTrack>& tracks)
{
    for (const LookupTrack& t : tracks)
        if (!t.durationMs)
            return false;
    return true;
}

// The end of a list whose every track has a length.
std::int64_t totalMs(const QList<LookupTrack>& tracks)
{
    return ChapterMatchingService::timelineEndMs(tracks).value_or(0);
}

struct TimelineEntry {
    std::int64_t start = 0;
    std::int64_t end = 0;
    QString title;
    int position = 0;
};

double chapterSeconds(const QList<ChapterMatchInput>& chapters)
{
    double sum = 0;
    for (const ChapterMatchInput& c : chapters)
        sum += c.durationSeconds;
    return sum;
}

// Chapter times closer than this are one time: catalogues round some of theirs.
constexpr std::int64_t sameTimeMs = 1000;

// A count mismatch's durations: the book's (`b`) and the tracks' (`t`), in
// milliseconds, told in whole minutes.
void tellDurations(ChapterMatchResult& result, std::int64_t t, std::int64_t b, bool mismatched)
{
    result.durationAlsoMismatched = mismatched;
    result.bookDurationMin = truncToInt(double(b) / 60000.0);
    result.tracksDurationMin = truncToInt(double(t) / 60000.0);
}

} // namespace

std::optional<ChapterTimesFault> ChapterMatchingService::timesFault(const QList<LookupTrack>& tracks)
{
    using K = ChapterTimesFault::Kind;
    ChapterTimesFault negative {K::negativeLength};
    for (const LookupTrack& t : tracks)
        if (t.durationMs && *t.durationMs < 0 && negative.count++ == 0)
            negative.position = t.position;
    if (negative.count > 0)
        return negative;
    const bool anyStart = std::any_of(tracks.begin(), tracks.end(), [](const LookupTrack& t) { return t.startOffsetMs.has_value(); });
    if (tracks.isEmpty() || !anyStart || !allHaveDurations(tracks))
        return std::nullopt;

    // The entries that hold audio, where they lie, in the list's order; one
    // without a start follows the one before it.
    struct Entry {
        std::int64_t start = 0;
        std::int64_t end = 0;
        int position = 0;
        bool holdsOthers = false;
        bool overruns = false;
        // As a part heading: where the entries it holds end, and how much of it they fill.
        std::int64_t heldEnd = 0;
        std::int64_t heldLength = 0;
    };
    QList<Entry> entries;
    std::int64_t cursor = 0;
    for (const LookupTrack& t : tracks) {
        const std::int64_t start = std::max<std::int64_t>(0, t.startOffsetMs.value_or(cursor));
        const std::int64_t end = saturatingAdd(start, *t.durationMs);
        cursor = end;
        if (end > start)
            entries.append({start, end, t.position});
    }

    // One sweep in order of start (a heading before what it holds): an entry
    // that starts inside an open one either lies within it, making that one
    // a heading, or runs past its end, making the open one run into it. A
    // heading is a heading only when what it holds ends where it ends and
    // fills at least half of it; else it is a chapter running past the next.
    QList<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const Entry& x = entries.at(a);
        const Entry& y = entries.at(b);
        return x.start != y.start ? x.start < y.start : x.end > y.end;
    });
    QList<qsizetype> open;
    const auto close = [&](qsizetype index) {
        Entry& e = entries[index];
        if (e.holdsOthers
            && (std::llabs(saturatingSub(e.heldEnd, e.end)) > sameTimeMs || e.heldLength * 2 < saturatingSub(e.end, e.start)))
            e.overruns = true;
    };
    for (const qsizetype index : order) {
        const Entry& e = entries.at(index);
        while (!open.isEmpty() && entries.at(open.last()).end <= saturatingAdd(e.start, sameTimeMs)) {
            close(open.last());
            open.removeLast();
        }
        if (!open.isEmpty()) {
            Entry& outer = entries[open.last()];
            if (e.end <= saturatingAdd(outer.end, sameTimeMs)) {
                outer.holdsOthers = true;
                outer.heldEnd = std::max(outer.heldEnd, e.end);
                outer.heldLength = saturatingAdd(outer.heldLength, saturatingSub(e.end, e.start));
            } else {
                outer.overruns = true;
            }
        }
        open.append(index);
    }
    while (!open.isEmpty()) {
        close(open.last());
        open.removeLast();
    }

    ChapterTimesFault overrun {K::overruns};
    for (const Entry& e : entries)
        if (e.overruns && overrun.count++ == 0)
            overrun.position = e.position;
    if (overrun.count == 0)
        return std::nullopt;
    // The times overlap: when a chapter starts before one the list puts
    // before it, that start is what went wrong.
    const Entry* previous = nullptr;
    for (const Entry& e : entries) {
        if (e.holdsOthers && !e.overruns)
            continue;
        if (previous && e.start < previous->start)
            return ChapterTimesFault {K::startsBackwards, e.position, previous->position, 1};
        previous = &e;
    }
    return overrun;
}

QList<LookupTrack> ChapterMatchingService::timeline(const QList<LookupTrack>& tracks,
                                                    std::optional<std::int64_t> statedRuntimeMs,
                                                    QList<ChapterListDrop>* droppedOut)
{
    using Reason = ChapterListDrop::Reason;
    QList<ChapterListDrop> dropped;
    const bool anyStart = std::any_of(tracks.begin(), tracks.end(), [](const LookupTrack& t) { return t.startOffsetMs.has_value(); });
    if (tracks.isEmpty() || !anyStart || !allHaveDurations(tracks))
        return tracks;

    // Where each entry lies; one without a start follows the one before it.
    QList<TimelineEntry> entries;
    std::int64_t cursor = 0;
    std::int64_t listEnd = 0;
    for (const LookupTrack& t : tracks) {
        const std::int64_t start = std::max<std::int64_t>(0, t.startOffsetMs.value_or(cursor));
        const std::int64_t end = saturatingAdd(start, std::max<std::int64_t>(0, *t.durationMs));
        entries.append({start, end, t.title, t.position});
        cursor = end;
        listEnd = std::max(listEnd, end);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimelineEntry& a, const TimelineEntry& b) { return a.start < b.start; });
    // Empty entries (a part title without audio of its own) mark no chapter.
    entries.removeIf([&](const TimelineEntry& e) {
        if (e.end > e.start)
            return false;
        dropped.append({Reason::noLength, e.position, 0});
        return true;
    });

    // An entry that holds another whole chapter is a heading over them: one
    // starting later and ending no later, or one starting with it and ending
    // sooner. The entries are in order of start, so the earliest end among
    // those starting later, and among those starting at the same place, tell
    // it for each entry without comparing every pair.
    const qsizetype count = entries.size();
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    QList<std::int64_t> earliestEndFrom(count + 1, never);
    for (qsizetype i = count - 1; i >= 0; --i)
        earliestEndFrom[i] = std::min(earliestEndFrom.at(i + 1), entries.at(i).end);
    QList<bool> heading(count, false);
    for (qsizetype first = 0; first < count;) {
        qsizetype after = first;
        std::int64_t earliestEndHere = never;
        while (after < count && entries.at(after).start == entries.at(first).start)
            earliestEndHere = std::min(earliestEndHere, entries.at(after++).end);
        for (qsizetype i = first; i < after; ++i) {
            const std::int64_t end = entries.at(i).end;
            heading[i] = (after < count && earliestEndFrom.at(after) <= end) || earliestEndHere < end;
        }
        first = after;
    }

    QList<TimelineEntry> kept;
    std::optional<std::int64_t> pendingStart;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        TimelineEntry e = entries.at(i);
        if (heading.at(i)) {
            dropped.append({Reason::holdsChapters, e.position, 0});
            // Its lead-in goes to the next chapter, unless a chapter already starts there.
            if (kept.isEmpty() || kept.last().start < e.start)
                pendingStart = pendingStart ? std::min(*pendingStart, e.start) : e.start;
            continue;
        }
        if (pendingStart) {
            e.start = std::min(e.start, *pendingStart);
            pendingStart.reset();
        }
        // The same place twice: the first entry stands.
        if (!kept.isEmpty() && kept.last().start >= e.start) {
            dropped.append({Reason::sameStart, e.position, kept.last().position});
            continue;
        }
        kept.append(e);
    }
    if (kept.isEmpty())
        return tracks;
    if (droppedOut) {
        std::stable_sort(dropped.begin(), dropped.end(),
                         [](const ChapterListDrop& a, const ChapterListDrop& b) { return a.position < b.position; });
        droppedOut->append(dropped);
    }

    std::int64_t end = std::max(listEnd, kept.last().end);
    if (statedRuntimeMs && *statedRuntimeMs > kept.last().start)
        end = *statedRuntimeMs;
    QList<LookupTrack> out;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const TimelineEntry& e = kept.at(i);
        const std::int64_t chapterEnd = i + 1 < kept.size() ? kept.at(i + 1).start : end;
        out.append({int(i + 1), e.title, chapterEnd - e.start, e.start});
    }
    return out;
}

std::optional<std::int64_t> ChapterMatchingService::timelineEndMs(const QList<LookupTrack>& tracks)
{
    if (tracks.isEmpty() || !allHaveDurations(tracks))
        return std::nullopt;
    std::int64_t cursor = 0;
    std::int64_t end = 0;
    for (const LookupTrack& t : timeline(tracks)) {
        const std::int64_t start = t.startOffsetMs.value_or(cursor);
        cursor = saturatingAdd(start, std::max<std::int64_t>(0, *t.durationMs));
        end = std::max(end, cursor);
    }
    return end;
}

QList<ChapterMatchPair> ChapterMatchingService::makePairs(const QList<ChapterMatchInput>& chapters,
                                                          const QList<LookupTrack>& tracks)
{
    QList<ChapterMatchPair> pairs;
    const qsizetype count = std::min(chapters.size(), tracks.size());
    for (qsizetype i = 0; i < count; ++i)
        pairs.append({chapters.at(i).id, tracks.at(i).title});
    return pairs;
}

ChapterMatchResult ChapterMatchingService::match(const QList<LookupTrack>& catalogueTracks,
                                                 const QList<ChapterMatchInput>& chapters,
                                                 const QList<ChapterListDrop>& alreadyDropped) const
{
    using K = ChapterMatchResult::Kind;
    ChapterMatchResult result;
    if (catalogueTracks.isEmpty())
        return ChapterMatchResult::noTracks();
    // A list whose times contradict each other is matched as it is listed,
    // every entry a chapter, and only for its names.
    if (const auto fault = timesFault(catalogueTracks)) {
        result = matchByNames(catalogueTracks, chapters);
        result.timesFault = fault;
        return result;
    }
    // The list as a timeline: nested and empty entries are no chapters of
    // their own, and lengths that overlap are not counted twice.
    QList<ChapterListDrop> dropped = alreadyDropped;
    const QList<LookupTrack> tracks = timeline(catalogueTracks, std::nullopt, &dropped);
    const qsizetype n = tracks.size();
    const qsizetype m = chapters.size();

    const bool durations = allHaveDurations(tracks);
    // As many chapters listed as the book has, fewer only because some of
    // them hold no audio of their own: most likely the catalogue's fault
    // (an entry of no length), so the book's chapters are never re-timed to
    // the list unasked, and the entries are named.
    if (!dropped.isEmpty() && n != m && catalogueTracks.size() + alreadyDropped.size() == m) {
        std::stable_sort(dropped.begin(), dropped.end(),
                         [](const ChapterListDrop& a, const ChapterListDrop& b) { return a.position < b.position; });
        result.kind = K::countMismatch;
        result.trackCount = int(n);
        result.chapterCount = int(m);
        result.droppedChapters = dropped;
        if (durations) {
            const std::int64_t t = totalMs(tracks);
            const std::int64_t b = truncToInt64(chapterSeconds(chapters) * 1000.0);
            tellDurations(result, t, b, std::llabs(saturatingSub(t, b)) > splitToleranceMs);
        }
        return result;
    }
    bool differentCounts = n != m;
    if (n >= 2 && m == 1 && durations) {
        const std::int64_t t = totalMs(tracks);
        const std::int64_t b = truncToInt64(chapters.first().durationSeconds * 1000.0);
        if (std::llabs(saturatingSub(t, b)) <= splitToleranceMs) {
            result.kind = K::canSplitFile;
            result.tracks = tracks;
            result.totalDurationMs = t;
            return result;
        }
        differentCounts = true;
    }

    if (!differentCounts) {
        result.pairs = makePairs(chapters, tracks);
        if (!durations) {
            result.kind = K::weakMatch;
            result.hasDurations = false;
            return result;
        }
        bool allClose = true;
        for (qsizetype i = 0; i < n; ++i)
            if (std::fabs(chapters.at(i).durationSeconds - double(*tracks.at(i).durationMs) / 1000.0)
                > perChapterToleranceSeconds)
                allClose = false;
        if (allClose) {
            result.kind = K::exactMatch;
            return result;
        }
        const double st = double(totalMs(tracks)) / 1000.0;
        const double sc = chapterSeconds(chapters);
        if (std::fabs(st - sc) > totalToleranceSeconds) {
            ChapterMatchResult mismatch;
            mismatch.kind = K::durationMismatch;
            mismatch.trackCount = int(n);
            mismatch.chapterCount = int(n);
            mismatch.bookDurationMin = truncToInt(sc / 60.0);
            mismatch.tracksDurationMin = truncToInt(st / 60.0);
            return mismatch;
        }
        result.kind = K::weakMatch;
        result.hasDurations = true;
        return result;
    }

    result.trackCount = int(n);
    result.chapterCount = int(m);
    if (!durations) {
        result.kind = K::countMismatch;
        result.durationAlsoMismatched = false;
        return result;
    }
    const std::int64_t t = totalMs(tracks);
    const std::int64_t b = m == 0 ? 0 : truncToInt64(chapterSeconds(chapters) * 1000.0);
    // One chapter for a book of several is no chapter list to lay on it: it
    // would join them all into one.
    if (n == 1 && m >= 2) {
        result.kind = K::countMismatch;
        tellDurations(result, t, b, std::llabs(saturatingSub(t, b)) > splitToleranceMs);
        return result;
    }
    if (std::llabs(saturatingSub(t, b)) <= splitToleranceMs) {
        ChapterMatchResult remap;
        remap.kind = K::canRemap;
        remap.tracks = tracks;
        remap.totalDurationMs = t;
        remap.shiftMs = 0;
        return remap;
    }
    if (m >= 2) {
        if (const auto shift = findShift(tracks, chapters)) {
            ChapterMatchResult remap;
            remap.kind = K::canRemap;
            remap.tracks = tracks;
            remap.totalDurationMs = t;
            remap.shiftMs = *shift;
            return remap;
        }
    }
    result.kind = K::countMismatch;
    tellDurations(result, t, b, true);
    return result;
}

ChapterMatchResult ChapterMatchingService::matchByNames(const QList<LookupTrack>& tracks,
                                                       const QList<ChapterMatchInput>& chapters)
{
    // What the lengths add up to, a length below zero counted as none.
    double found = 0;
    for (const LookupTrack& t : tracks)
        found += double(std::max<std::int64_t>(0, t.durationMs.value_or(0))) / 1000.0;
    const double book = chapterSeconds(chapters);
    const bool durations = allHaveDurations(tracks);
    ChapterMatchResult result;
    const qsizetype n = tracks.size();
    if (n == chapters.size()) {
        result.pairs = makePairs(chapters, tracks);
        bool allClose = durations;
        for (qsizetype i = 0; allClose && i < n; ++i)
            allClose = std::fabs(chapters.at(i).durationSeconds - double(*tracks.at(i).durationMs) / 1000.0)
                <= perChapterToleranceSeconds;
        if (allClose) {
            result.kind = ChapterMatchResult::Kind::exactMatch;
        } else if (durations && std::fabs(found - book) > totalToleranceSeconds) {
            result.kind = ChapterMatchResult::Kind::durationMismatch;
            result.pairs.clear();
            result.trackCount = int(n);
            result.chapterCount = int(n);
            result.bookDurationMin = truncToInt(book / 60.0);
            result.tracksDurationMin = truncToInt(found / 60.0);
        } else {
            result.kind = ChapterMatchResult::Kind::weakMatch;
            result.hasDurations = durations;
        }
        return result;
    }
    result.kind = ChapterMatchResult::Kind::countMismatch;
    result.trackCount = int(n);
    result.chapterCount = int(chapters.size());
    if (durations) {
        result.durationAlsoMismatched = std::fabs(found - book) * 1000.0 > double(splitToleranceMs);
        result.bookDurationMin = truncToInt(book / 60.0);
        result.tracksDurationMin = truncToInt(found / 60.0);
    }
    return result;
}

std::optional<std::int64_t> ChapterMatchingService::findShift(const QList<LookupTrack>& tracks,
                                                              const QList<ChapterMatchInput>& chapters)
{
    QList<double> ends;
    double running = 0;
    for (const ChapterMatchInput& c : chapters) {
        running += c.durationSeconds;
        ends.append(running);
    }
    const double bookLength = running;

    QList<double> starts;
    double catalogueEnd = 0;
    if (!tracks.isEmpty()) {
        std::int64_t end = saturatingAdd(tracks.first().startOffsetMs.value_or(0), tracks.first().durationMs.value_or(0));
        for (qsizetype i = 1; i < tracks.size(); ++i) {
            const std::int64_t start = tracks.at(i).startOffsetMs.value_or(end);
            starts.append(double(start) / 1000.0);
            end = saturatingAdd(start, tracks.at(i).durationMs.value_or(0));
        }
        catalogueEnd = double(end) / 1000.0;
    }
    if (starts.isEmpty())
        return std::nullopt;
    if (alignmentScore(starts, ends, catalogueEnd, bookLength, 0))
        return 0;

    QList<double> candidates {catalogueEnd - bookLength};
    for (qsizetype i = 0; i < std::min<qsizetype>(3, starts.size()); ++i)
        for (qsizetype k = 0; k < std::min<qsizetype>(3, ends.size()); ++k)
            candidates.append(starts.at(i) - ends.at(k));

    QList<double> tried;
    std::optional<double> best;
    double bestScore = 0;
    for (double c : candidates) {
        if (!(std::fabs(c) > boundaryToleranceSeconds && std::fabs(c) <= maxShiftSeconds))
            continue;
        bool near = false;
        for (double t : tried)
            near = near || std::fabs(t - c) <= boundaryToleranceSeconds;
        if (near)
            continue;
        tried.append(c);
        const auto score = alignmentScore(starts, ends, catalogueEnd, bookLength, c);
        if (!score)
            continue;
        if (!best || *score > bestScore || (*score == bestScore && std::fabs(c) < std::fabs(*best))) {
            best = c;
            bestScore = *score;
        }
    }
    if (!best)
        return std::nullopt;
    return truncToInt64(std::round(*best * 1000.0)); // halves away from zero
}

std::optional<double> ChapterMatchingService::alignmentScore(const QList<double>& trackStarts,
                                                             const QList<double>& chapterEnds, double catalogueEnd,
                                                             double bookLength, double shift)
{
    QList<double> kept;
    for (double s : trackStarts) {
        const double v = s - shift;
        if (v > boundaryToleranceSeconds && v <= bookLength + boundaryToleranceSeconds)
            kept.append(v);
    }
    if (kept.isEmpty())
        return std::nullopt;
    auto nearAny = [](double value, const QList<double>& points) {
        for (double p : points)
            if (std::fabs(p - value) <= boundaryToleranceSeconds)
                return true;
        return false;
    };
    qsizetype matched = 0;
    for (double v : kept)
        if (nearAny(v, chapterEnds))
            ++matched;
    if (matched < 2)
        return std::nullopt;
    const double score = double(matched) / double(kept.size());
    if (score < minScore)
        return std::nullopt;
    QList<double> boundaries = kept;
    boundaries.append(catalogueEnd - shift);
    if (chapterEnds.isEmpty())
        return std::nullopt;
    qsizetype covered = 0;
    for (double e : chapterEnds)
        if (nearAny(e, boundaries))
            ++covered;
    if (double(covered) / double(chapterEnds.size()) < minScore)
        return std::nullopt;
    return score;
}

QList<NormalizedChapter> ChapterMatchingService::normalizedChapters(const QList<LookupTrack>& catalogueTracks,
                                                                    std::int64_t shiftMs) const
{
    // Taken by start times, so the chapters applied always ascend.
    const QList<LookupTrack> tracks = timeline(catalogueTracks);
    QList<NormalizedChapter> out;
    std::int64_t cursor = 0;
    for (const LookupTrack& track : tracks) {
        const std::int64_t start = track.startOffsetMs.value_or(cursor);
        std::optional<std::int64_t> end;
        if (!track.durationMs) {
            cursor = start;
        } else {
            end = saturatingAdd(start, *track.durationMs);
            cursor = *end;
            if (saturatingSub(*end, shiftMs) <= 0)
                continue;
        }
        const std::int64_t shiftedStart = std::max<std::int64_t>(0, saturatingSub(start, shiftMs));
        std::optional<std::int64_t> shiftedEnd;
        if (end)
            shiftedEnd = saturatingSub(*end, shiftMs);
        // The constructor cleans the title as a chapter title ("Untitled" when nothing is left).
        out.append(NormalizedChapter(QUuid::createUuid(), track.title, shiftedStart, shiftedEnd));
    }
    if (!out.isEmpty() && out.first().startMs != 0)
        out.first().startMs = 0;
    return out;
}
