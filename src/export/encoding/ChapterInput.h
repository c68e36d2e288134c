#pragma once

// One encode unit of a build: which source files to read, in which order and
// which span of each, made from one chapter of the book.

#include "export/ChapterInfo.h"
#include "model/Bookmark.h"
#include "model/CrossFileSegmentStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

// A media time with a fixed timescale: seconds are stored as whole ticks
// (rounded) fine enough that a span holds every sample it covers at any
// common rate: 28,224,000 ticks a second, a whole number of ticks per sample
// from 8 kHz to 192 kHz, 44.1 kHz and its multiples included. A time made
// from a value that is not finite is invalid.
struct MediaTime {
    static constexpr std::int32_t preferredTimescale = 28'224'000;

    std::int64_t value = 0;
    std::int32_t timescale = preferredTimescale;
    bool valid = true;

    static MediaTime fromSeconds(double seconds);
    static MediaTime invalid() { return MediaTime{0, preferredTimescale, false}; }
    double seconds() const;
    bool isFinite() const { return valid && timescale > 0; }

    bool operator==(const MediaTime&) const = default;
};

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    static MediaTimeRange fromSeconds(double start, double duration);
    double startSeconds() const { return start.seconds(); }
    double durationSeconds() const { return duration.seconds(); }
    double endSeconds() const { return startSeconds() + durationSeconds(); }
    bool isValid() const { return start.isFinite() && duration.isFinite() && duration.value >= 0; }

    bool operator==(const MediaTimeRange&) const = default;
};

struct ChapterInput {
    QString title;
    QList<QUrl> files;
    std::optional<MediaTimeRange> timeRange;
    std::optional<QList<MediaTimeRange>> segmentRanges;
    std::optional<QList<bool>> segmentFullTrack;

    bool operator==(const ChapterInput&) const = default;

    // Two spans of one file touch when they are less than this apart; a span is
    // the whole file when it starts before it and its length is within it of the file's.
    static constexpr double touchTolerance = 0.05;

    // The encode unit of one chapter. Cross-file segment lists in the tracks'
    // comments are read only for files of `sources` (the chapter's own tracks
    // when none is given).
    static ChapterInput make(const Bookmark& bookmark, const CrossFileSegmentStore::SourceFiles* sources = nullptr);

    // The seconds this unit plays: its span, the sum of its spans, or else the
    // lengths `fileSeconds` gives for its whole files. Spans and lengths that
    // are not finite or below 0 add nothing.
    double playedSeconds(const std::function<double(const QUrl&)>& fileSeconds) const;

    // (segStart, segDuration) of a "__CHAPTER_META__:" marker holding both as numbers.
    static std::optional<std::pair<double, double>> parseSegmentMeta(const std::optional<QString>& comment);
    // "chapterStart" of a "__CHAPTER_META__:" marker.
    static std::optional<double> parseChapterStart(const std::optional<QString>& comment);

    struct SplitSegments {
        QList<QUrl> urls;
        QList<MediaTimeRange> ranges;
        QList<bool> fullTrack;
    };
    static SplitSegments splitSegments(const QList<CrossFileSegmentStore::Segment>& segments);

    // Joins touching spans of the same file; lists of unequal length, or with
    // fewer than two entries, come back unchanged.
    static std::pair<QList<QUrl>, QList<MediaTimeRange>> mergeAdjacentRanges(const QList<QUrl>& urls,
                                                                             const QList<MediaTimeRange>& ranges);
};
