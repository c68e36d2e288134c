#include "lookup/ChapterMatchingService.h"

#include <cmath>
#include <limits>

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

std::int64_t totalMs(const QList<LookupTrack>& tracks)
{
    std::int64_t sum = 0;
    for (const LookupTrack& t : tracks)
        sum += t.durationMs.value_or(0);
    return sum;
}

double chapterSeconds(const QList<ChapterMatchInput>& chapters)
{
    double sum = 0;
    for (const ChapterMatchInput& c : chapters)
        sum += c.durationSeconds;
    return sum;
}

} // namespace

QList<ChapterMatchPair> ChapterMatchingService::makePairs(const QList<ChapterMatchInput>& chapters,
                                                          const QList<LookupTrack>& tracks)
{
    QList<ChapterMatchPair> pairs;
    const qsizetype count = std::min(chapters.size(), tracks.size());
    for (qsizetype i = 0; i < count; ++i)
        pairs.append({chapters.at(i).id, tracks.at(i).title});
    return pairs;
}

ChapterMatchResult ChapterMatchingService::match(const QList<LookupTrack>& tracks,
                                                 const QList<ChapterMatchInput>& chapters) const
{
    using K = ChapterMatchResult::Kind;
    const qsizetype n = tracks.size();
    const qsizetype m = chapters.size();
    ChapterMatchResult result;
    if (n == 0)
        return ChapterMatchResult::noTracks();

    const bool durations = allHaveDurations(tracks);
    bool differentCounts = n != m;
    if (n >= 2 && m == 1 && durations) {
        const std::int64_t t = totalMs(tracks);
        const std::int64_t b = truncToInt64(chapters.first().durationSeconds * 1000.0);
        if (std::llabs(t - b) <= splitToleranceMs) {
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
        double st = 0;
        for (const LookupTrack& t : tracks)
            st += double(*t.durationMs) / 1000.0;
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
    if (std::llabs(t - b) <= splitToleranceMs) {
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
    result.durationAlsoMismatched = true;
    result.bookDurationMin = truncToInt(double(b) / 60000.0);
    result.tracksDurationMin = truncToInt(double(t) / 60000.0);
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
        std::int64_t end = tracks.first().startOffsetMs.value_or(0) + tracks.first().durationMs.value_or(0);
        for (qsizetype i = 1; i < tracks.size(); ++i) {
            const std::int64_t start = tracks.at(i).startOffsetMs.value_or(end);
            starts.append(double(start) / 1000.0);
            end = start + tracks.at(i).durationMs.value_or(0);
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

QList<NormalizedChapter> ChapterMatchingService::normalizedChapters(const QList<LookupTrack>& tracks,
                                                                    std::int64_t shiftMs) const
{
    QList<NormalizedChapter> out;
    std::int64_t cursor = 0;
    for (const LookupTrack& track : tracks) {
        const std::int64_t start = track.startOffsetMs.value_or(cursor);
        std::optional<std::int64_t> end;
        if (!track.durationMs) {
            cursor = start;
        } else {
            end = start + *track.durationMs;
            cursor = *end;
            if (*end - shiftMs <= 0)
                continue;
        }
        const std::int64_t shiftedStart = std::max<std::int64_t>(0, start - shiftMs);
        std::optional<std::int64_t> shiftedEnd;
        if (end)
            shiftedEnd = *end - shiftMs;
        // The constructor cleans the title as a chapter title ("Untitled" when nothing is left).
        out.append(NormalizedChapter(QUuid::createUuid(), track.title, shiftedStart, shiftedEnd));
    }
    if (!out.isEmpty() && out.first().startMs != 0)
        out.first().startMs = 0;
    return out;
}
