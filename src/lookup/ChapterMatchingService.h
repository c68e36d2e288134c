#pragma once

// How a catalogue's chapter list fits the chapters of the open book: names
// one for one, a split of a single-file book, a re-timing of the book's
// chapters, or why none of these is possible; and the chapter layout that a
// catalogue list gives the book.

#include "import/sidecar/SidecarModels.h"
#include "lookup/LookupRecords.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

struct ChapterMatchPair {
    QUuid bookmarkID;
    QString trackTitle;
    bool operator==(const ChapterMatchPair&) const = default;
};

struct ChapterMatchResult {
    enum class Kind { exactMatch, weakMatch, canSplitFile, canRemap, countMismatch, durationMismatch, noTracks };

    Kind kind = Kind::noTracks;
    // exactMatch, weakMatch.
    QList<ChapterMatchPair> pairs;
    // weakMatch: whether every track had a duration.
    bool hasDurations = false;
    // canSplitFile, canRemap.
    QList<LookupTrack> tracks;
    std::int64_t totalDurationMs = 0;
    // canRemap.
    std::int64_t shiftMs = 0;
    // countMismatch, durationMismatch.
    int trackCount = 0;
    int chapterCount = 0;
    // countMismatch.
    bool durationAlsoMismatched = false;
    // Whole minutes, cut toward zero (countMismatch: both absent when a track had no duration).
    std::optional<int> bookDurationMin;
    std::optional<int> tracksDurationMin;

    static ChapterMatchResult noTracks() { return {}; }
    bool operator==(const ChapterMatchResult&) const = default;
};

// One chapter of the book as the match sees it.
struct ChapterMatchInput {
    QUuid id;
    double durationSeconds = 0;
};

class ChapterMatchingService {
public:
    ChapterMatchResult match(const QList<LookupTrack>& tracks, const QList<ChapterMatchInput>& chapters) const;

    // The layout a catalogue list gives the book, moved back by `shiftMs`
    // (the shift of a remap, else 0); the first chapter starts at 0.
    QList<NormalizedChapter> normalizedChapters(const QList<LookupTrack>& tracks, std::int64_t shiftMs) const;

    // A catalogue's chapter list as a timeline, taken by start times: in
    // order of start; empty entries dropped; an entry that holds other
    // chapters (a part heading) dropped, its start going to the chapter that
    // follows; each chapter ending where the next one starts, the last at the
    // list's own end or, when given, at `statedRuntimeMs`. Positions are
    // numbered anew. A list that gives no start times, or where a chapter
    // has no length, is left as it is.
    static QList<LookupTrack> timeline(const QList<LookupTrack>& tracks,
                                       std::optional<std::int64_t> statedRuntimeMs = std::nullopt);
    // Where a chapter list ends: the end of the last chapter of its timeline
    // (never the sum of the lengths, which counts nested entries twice).
    // Nothing when a chapter has no length or the list is empty.
    static std::optional<std::int64_t> timelineEndMs(const QList<LookupTrack>& tracks);

    // Parts of the match, open for tests.
    static QList<ChapterMatchPair> makePairs(const QList<ChapterMatchInput>& chapters, const QList<LookupTrack>& tracks);
    static std::optional<std::int64_t> findShift(const QList<LookupTrack>& tracks, const QList<ChapterMatchInput>& chapters);
    static std::optional<double> alignmentScore(const QList<double>& trackStarts, const QList<double>& chapterEnds,
                                                double catalogueEnd, double bookLength, double shift);
};
