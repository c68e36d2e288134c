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

// Where a catalogue's chapter times contradict each other, so that the list
// cannot be laid on the book's timeline as it stands: a chapter of negative
// length, a chapter that starts before one the list puts before it, or
// chapters that run past the start of the next (every length too long).
// Part headings, which hold the chapters after them and end where the last
// of those ends, and empty entries are no contradiction.
struct ChapterTimesFault {
    enum class Kind { negativeLength, startsBackwards, overruns };
    Kind kind = Kind::negativeLength;
    // The first chapter that shows it, by its place in the catalogue's list (from 1).
    int position = 0;
    // startsBackwards: the chapter listed before it that it starts before.
    int earlierPosition = 0;
    // How many chapters show it.
    int count = 0;
    bool operator==(const ChapterTimesFault&) const = default;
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
    // The list's times contradict each other: it was matched as the
    // catalogue lists it, never as a timeline, and only its names can go to
    // the book (one for one, when the counts agree); no split, no remap.
    std::optional<ChapterTimesFault> timesFault;
    // Entries of the catalogue's list that could not be read (the lookup
    // sets it): the list no longer lines up with the book, nothing of its
    // chapters goes to the book.
    int unreadableChapters = 0;
    // countMismatch: the catalogue lists as many chapters as the book has,
    // and only these entries, which hold no audio of their own, make its
    // timeline shorter (in the order of the list). The book's chapters may
    // well be the list's: nothing is laid on them unasked.
    QList<ChapterListDrop> droppedChapters;

    // Whether applying may lay the list's times on the book (given that the
    // chapters carry times at all).
    bool timesApplicable() const { return !timesFault && unreadableChapters == 0; }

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
    // `alreadyDropped`: the entries of the catalogue's list that `tracks`
    // already leaves out (LookupChapterList::dropped).
    ChapterMatchResult match(const QList<LookupTrack>& tracks, const QList<ChapterMatchInput>& chapters,
                             const QList<ChapterListDrop>& alreadyDropped = {}) const;

    // The layout a catalogue list gives the book, moved back by `shiftMs`
    // (the shift of a remap, else 0); the first chapter starts at 0.
    QList<NormalizedChapter> normalizedChapters(const QList<LookupTrack>& tracks, std::int64_t shiftMs) const;

    // Whether the list's times contradict each other, and how (the first
    // contradiction found: negative lengths, then starts out of order that
    // make chapters overlap, then chapters running into the next). Nothing
    // for a list without start times or with a chapter without a length.
    static std::optional<ChapterTimesFault> timesFault(const QList<LookupTrack>& tracks);

    // A catalogue's chapter list as a timeline, taken by start times: in
    // order of start; empty entries dropped; an entry that holds other
    // chapters (a part heading) dropped, its start going to the chapter that
    // follows; each chapter ending where the next one starts, the last at the
    // list's own end or, when given, at `statedRuntimeMs`. Positions are
    // numbered anew. A list that gives no start times, or where a chapter
    // has no length, is left as it is. The entries left out are added to
    // `dropped`, when given, in the order of the list.
    static QList<LookupTrack> timeline(const QList<LookupTrack>& tracks,
                                       std::optional<std::int64_t> statedRuntimeMs = std::nullopt,
                                       QList<ChapterListDrop>* dropped = nullptr);
    // Where a chapter list ends: the end of the last chapter of its timeline
    // (never the sum of the lengths, which counts nested entries twice).
    // Nothing when a chapter has no length or the list is empty.
    static std::optional<std::int64_t> timelineEndMs(const QList<LookupTrack>& tracks);

    // The match of a list whose times cannot be laid on the book: its names
    // one for one when the counts agree (told by the lengths as the equal
    // counts of match() are), else a count mismatch.
    static ChapterMatchResult matchByNames(const QList<LookupTrack>& tracks, const QList<ChapterMatchInput>& chapters);

    // Parts of the match, open for tests.
    static QList<ChapterMatchPair> makePairs(const QList<ChapterMatchInput>& chapters, const QList<LookupTrack>& tracks);
    static std::optional<std::int64_t> findShift(const QList<LookupTrack>& tracks, const QList<ChapterMatchInput>& chapters);
    static std::optional<double> alignmentScore(const QList<double>& trackStarts, const QList<double>& chapterEnds,
                                                double catalogueEnd, double bookLength, double shift);
};
