/*
 * Works out where chapters start in built and source files, and how long they last. Starts are
 * running sums of lengths, taken from the tracks' own durations, from what the build plays, or
 * from media files opened under a time limit. chapterTimeRanges chooses between bookmark offsets,
 * a file's own chapter marks and measured lengths, then sends its ranges through
 * enforceIncreasingRanges. A file that cannot be measured counts as 0 seconds, so later chapters
 * move earlier and the call still returns a list.
 */
#include "export/ChapterTiming.h"

#include "export/encoding/ChapterInput.h"
#include "media/MediaAsset.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {
// A duration or offset that counts: finite and above 0, else nothing.
double countedDuration(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }
}

namespace chapter_timing_detail {

// A std::exception from opening becomes a null pointer, so callers test the pointer and carry on.
// The deadline is computed on each call, giving every file its own ten seconds.
std::unique_ptr<MediaAsset> openForTiming(const QString& path)
{
    try {
        return MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Limits a start to 0..total: with a total of 100, 130 becomes 100 and -5 becomes 0. The value
// must stay the first argument of std::min, which then returns a NaN value unchanged for the
// finite test to turn into 0.
double clampedStart(double value, double total)
{
    const double s = std::min(value, total);
    return std::isfinite(s) && s > 0 ? s : 0.0;
}

}

namespace ChapterTiming {

QList<double> chapterStartTimes(const QList<Bookmark>& bookmarks)
{
    QList<double> starts;
    starts.reserve(bookmarks.size());
    double running = 0;
    for (const Bookmark& bookmark : bookmarks) {
        // The start is stored before this chapter's tracks are added: chapters of 60 and 30
        // seconds start at 0 and 60.
        starts.append(std::max(0.0, running));
        for (const Track& track : bookmark.tracks)
            running += countedDuration(track.duration());
    }
    return starts;
}

QList<double> bookChapterStartTimes(const QList<Bookmark>& bookmarks)
{
    // Each chapter starts where the ones before it end in the built book:
    // the running sum of what the build plays of them, span by span.
    QList<double> starts;
    starts.reserve(bookmarks.size());
    double running = 0;
    for (const Bookmark& bookmark : bookmarks) {
        starts.append(running);
        const ChapterInput input = ChapterInput::make(bookmark);
        // The lookup searches only this chapter's own tracks and takes the first with the same
        // URL; a file not among them counts as 0 seconds.
        running += input.playedSeconds([&](const QUrl& file) {
            for (const Track& track : bookmark.tracks)
                if (track.url() == file)
                    return track.duration();
            return 0.0;
        });
    }
    return starts;
}

bool bookmarkStartOrder(qsizetype positionA, const Bookmark& a, qsizetype positionB, const Bookmark& b)
{
    // Equal offsets fall back to the position, so two different positions never tie and the order
    // is the same on each run.
    if (a.startOffset == b.startOffset)
        return positionA < positionB;
    return a.startOffset < b.startOffset;
}

QList<TimeRange> enforceIncreasingRanges(const QList<TimeRange>& ranges)
{
    QList<TimeRange> out;
    out.reserve(ranges.size());
    // The lowest double lets the first range keep its own start; only later ones can be pushed.
    double previous = std::numeric_limits<double>::lowest();
    for (TimeRange range : ranges) {
        // Compares with the start already written, not the one read, so pushes add up: 5, 5, 5
        // becomes 5, 5.001, 5.002. Input must already be in order, since nothing is sorted here:
        // 10, 4 becomes 10, 10.001.
        const double start = range.start > previous ? range.start : previous + 0.001;
        previous = start;
        double duration = range.duration > 0 ? range.duration : 0.0;
        if (duration == 0)
            duration = 0.001;
        range.start = start;
        range.duration = duration;
        out.append(range);
    }
    return out;
}

QList<TimeRange> chapterTimeRanges(const QList<Bookmark>& bookmarks, double totalDuration)
{
    if (bookmarks.isEmpty())
        return {};
    const double total = totalDuration >= 0 ? totalDuration : 0.0; // NaN fails the test too
    // One bookmark with an offset or duration is enough to use bookmark timing for the whole list.
    const bool bookmarkTiming = std::any_of(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) {
        return b.startOffset > 0 || b.duration > 0;
    });

    QList<TimeRange> ranges;
    if (bookmarkTiming) {
        QList<qsizetype> order;
        for (qsizetype i = 0; i < bookmarks.size(); ++i)
            order.append(i);
        // Sorts positions, not bookmarks, so order.at(k) still tells which bookmark a range
        // belongs to.
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return bookmarkStartOrder(a, bookmarks.at(a), b, bookmarks.at(b));
        });
        for (qsizetype k = 0; k < order.size(); ++k) {
            const Bookmark& bookmark = bookmarks.at(order.at(k));
            const double s = chapter_timing_detail::clampedStart(bookmark.startOffset, total);
            // The next start is clamped to the total and to s, so the gap cannot be negative. With
            // a total of 100 and offsets 0 and 40, the gaps are 40 and 60.
            const double e = k + 1 < order.size()
                ? std::max(s, std::min(bookmarks.at(order.at(k + 1)).startOffset, total))
                : total;
            // A bookmark's own duration wins over the gap to the next start and may overlap it;
            // only the end of the file cuts it.
            double d = bookmark.duration > 0 ? bookmark.duration : e - s;
            d = std::min(d, total - s);
            ranges.append({s, d > 0 ? d : 0.0, order.at(k)});
        }
        return enforceIncreasingRanges(ranges);
    }

    QList<QUrl> distinct;
    for (const Bookmark& bookmark : bookmarks)
        for (const Track& track : bookmark.tracks)
            if (!distinct.contains(track.url()))
                distinct.append(track.url());
    QList<double> times;
    if (distinct.size() == 1)
        times = sourceChapterStartTimes(distinct.first().toLocalFile());
    // Reached with several source files, and also when a single one has no usable marks or could
    // not be opened.
    if (times.isEmpty())
        times = measuredChapterStartTimes(bookmarks);
    std::sort(times.begin(), times.end());
    for (qsizetype i = 0; i < times.size(); ++i) {
        const double s = chapter_timing_detail::clampedStart(times.at(i), total);
        const double e = i + 1 < times.size() ? std::max(s, std::min(times.at(i + 1), total)) : total;
        const double d = e - s;
        ranges.append({s, d > 0 ? d : 0.0, i});
    }
    return enforceIncreasingRanges(ranges);
}

QList<double> sourceChapterStartTimes(const MediaAsset& asset)
{
    QList<double> starts;
    for (const MediaAsset::Chapter& chapter : asset.chapters())
        if (std::isfinite(chapter.start) && chapter.start >= 0 && !starts.contains(chapter.start))
            starts.append(chapter.start);
    std::sort(starts.begin(), starts.end());
    return starts;
}

QList<double> sourceChapterStartTimes(const QString& path)
{
    const auto asset = chapter_timing_detail::openForTiming(path);
    return asset ? sourceChapterStartTimes(*asset) : QList<double>();
}

double measuredDuration(const QUrl& file)
{
    const auto asset = chapter_timing_detail::openForTiming(file.toLocalFile());
    return asset ? countedDuration(asset->duration()) : 0.0;
}

std::function<double(const QUrl&)> measuredOnce()
{
    // Copies of the returned function share this one table, which lives as long as any of them. It
    // has no lock, so calls must not overlap across threads. A failed measurement is stored as 0
    // and not tried again.
    auto measured = std::make_shared<QHash<QUrl, double>>();
    return [measured](const QUrl& file) {
        auto at = measured->find(file);
        if (at == measured->end())
            at = measured->insert(file, measuredDuration(file));
        return *at;
    };
}

QList<double> measuredChapterStartTimes(const QList<Bookmark>& bookmarks)
{
    QList<double> starts;
    double running = 0;
    for (const Bookmark& bookmark : bookmarks) {
        starts.append(std::max(0.0, running));
        for (const Track& track : bookmark.tracks)
            running += measuredDuration(track.url());
    }
    return starts;
}

QString chapterTitle(const QString& title, qsizetype position)
{
    // The position counts from 0, so position 0 gives "Chapter 1". A title of spaces is not empty
    // and stays.
    return title.isEmpty() ? QStringLiteral("Chapter ") + QString::number(position + 1) : title;
}

QList<ChapterInfo> chaptersForDurations(const QList<double>& fileDurations, const QList<Bookmark>& bookmarks)
{
    QList<ChapterInfo> chapters;
    if (fileDurations.isEmpty() || bookmarks.isEmpty())
        return chapters;
    double running = 0;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const Bookmark& bookmark = bookmarks.at(i);
        chapters.append({chapterTitle(bookmark.title, i), running, bookmark.artworkData});
        // A chapter may start at the end of the last file, but there is no length after it to
        // read. Lengths 60 and 30 with four bookmarks give starts 0, 60 and 90, then stop.
        if (i == fileDurations.size())
            break;
        running += countedDuration(fileDurations.at(i));
    }
    return chapters;
}

QList<ChapterInfo> chaptersForEncodedFiles(const QList<QUrl>& files, const QList<Bookmark>& bookmarks)
{
    if (files.isEmpty() || bookmarks.isEmpty())
        return {};
    QList<double> durations;
    // Only the files that can hold a chapter are measured.
    for (qsizetype i = 0; i < files.size() && i < bookmarks.size(); ++i)
        durations.append(measuredDuration(files.at(i)));
    // Keeps one length per file. These zeros affect no start, because they are added only when
    // there are more files than bookmarks.
    for (qsizetype i = durations.size(); i < files.size(); ++i)
        durations.append(0);
    return chaptersForDurations(durations, bookmarks);
}

}
