/*
 * Turns a chapter's tracks into one encode unit and does the tick arithmetic its spans rest on.
 * make picks the first rule that fits: several tracks of one file, segment lists stored in track
 * comments, several files, and finally a plain file with an optional span. The rules read start
 * times and lengths from JSON behind a marker in the comments and fall back to the tracks' own
 * durations when it is absent or malformed. File, range and flag lists are parallel, so a change
 * to one must keep the others in step.
 */
#include "export/encoding/ChapterInput.h"

#include "platform/JsonCoding.h"

#include <QSet>

#include <cmath>

MediaTime MediaTime::fromSeconds(double seconds)
{
    // llround has no defined result for NaN or infinity, so these become an invalid time first. As
    // an example of the scale, 0.5 s is stored as 14,112,000 ticks.
    if (!std::isfinite(seconds))
        return invalid();
    return MediaTime{static_cast<std::int64_t>(std::llround(seconds * preferredTimescale)), preferredTimescale, true};
}

double MediaTime::seconds() const
{
    // NaN makes later comparisons false, so an invalid time never passes a tolerance test such as
    // the one in mergeAdjacentRanges.
    if (!valid || timescale <= 0)
        return std::nan("");
    return static_cast<double>(value) / timescale;
}

MediaTimeRange MediaTimeRange::fromSeconds(double start, double duration)
{
    return MediaTimeRange{MediaTime::fromSeconds(start), MediaTime::fromSeconds(duration)};
}

namespace chapter_input_detail {

// The JSON object behind the first chapter-meta marker, read from the first
// line after it; none when there is no marker or the text is not one object.
std::optional<Json> markerObject(const std::optional<QString>& comment)
{
    if (!comment)
        return std::nullopt;
    const qsizetype at = comment->indexOf(QLatin1String(Track::chapterMetaMarker));
    if (at < 0)
        return std::nullopt;
    // Trimming drops line breaks right after the marker, so the object may begin on the next line,
    // but it must then fit on one line.
    QString rest = comment->mid(at + qsizetype(qstrlen(Track::chapterMetaMarker))).trimmed();
    const QString firstLine = rest.section(QLatin1Char('\n'), 0, 0);
    const QByteArray utf8 = firstLine.toUtf8();
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    Json parsed = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<double> number(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // A number written as a JSON string is refused, just like a missing key.
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// Needs at least one track, which make ensures. It sets no full-track flags, so the spans are
// treated as cuts.
ChapterInput ruleOneFileManyTracks(const Bookmark& bookmark)
{
    ChapterInput input;
    input.title = bookmark.title;
    input.files = {bookmark.tracks.first().url()};
    QList<MediaTimeRange> ranges;
    double running = bookmark.startOffset;
    for (const Track& track : bookmark.tracks) {
        // A track without a stored start follows the one before it. With an offset of 10 and three
        // 5 s tracks, the second storing 30, the spans start at 10, 30 and 35.
        const double start = ChapterInput::parseChapterStart(track.comment()).value_or(running);
        ranges.append(MediaTimeRange::fromSeconds(start, track.duration()));
        running = start + track.duration();
    }
    input.segmentRanges = ranges;
    return input;
}

std::optional<ChapterInput> ruleCrossFileSegments(const Bookmark& bookmark,
                                                  const CrossFileSegmentStore::SourceFiles& sources)
{
    QList<QUrl> urls;
    QList<MediaTimeRange> ranges;
    QList<bool> flags;
    for (const Track& track : bookmark.tracks) {
        if (auto segments = CrossFileSegmentStore::decode(track.comment(), sources)) {
            const auto split = ChapterInput::splitSegments(*segments);
            urls += split.urls;
            ranges += split.ranges;
            flags += split.fullTrack;
        } else {
            // A track without a decodable segment list is taken from its beginning for its full
            // duration.
            urls.append(track.url());
            ranges.append(MediaTimeRange::fromSeconds(0, track.duration()));
            flags.append(true);
        }
    }
    // With nothing to read, make goes on to its later rules.
    if (urls.isEmpty())
        return std::nullopt;
    const auto [mergedURLs, mergedRanges] = ChapterInput::mergeAdjacentRanges(urls, ranges);
    // Equal sizes mean that no spans were joined and the flags still line up. After a join they no
    // longer do, so the spans are all marked as cuts.
    const QList<bool> mergedFlags = mergedURLs.size() == urls.size() ? flags : QList<bool>(mergedURLs.size(), false);

    ChapterInput input;
    input.title = bookmark.title;
    // A lone span needs no lists: a whole file goes without a range, a cut becomes timeRange.
    if (mergedURLs.size() == 1) {
        input.files = {mergedURLs.first()};
        if (!mergedFlags.first())
            input.timeRange = mergedRanges.first();
        return input;
    }
    input.files = mergedURLs;
    input.segmentRanges = mergedRanges;
    input.segmentFullTrack = mergedFlags;
    return input;
}

ChapterInput ruleSeveralFiles(const Bookmark& bookmark)
{
    ChapterInput input;
    input.title = bookmark.title;
    QList<MediaTimeRange> ranges;
    QList<bool> flags;
    for (const Track& track : bookmark.tracks) {
        input.files.append(track.url());
        if (const auto meta = ChapterInput::parseSegmentMeta(track.comment())) {
            ranges.append(MediaTimeRange::fromSeconds(meta->first, meta->second));
            // For a 600 s track, a stored start of 0.02 and length of 599.97 still count as the
            // whole file, while a length of 590 does not.
            flags.append(meta->first < ChapterInput::touchTolerance
                         && std::abs(meta->second - track.duration()) < ChapterInput::touchTolerance);
        } else {
            ranges.append(MediaTimeRange::fromSeconds(0, track.duration()));
            flags.append(true);
        }
    }
    input.segmentRanges = ranges;
    input.segmentFullTrack = flags;
    return input;
}

} // namespace chapter_input_detail

std::optional<std::pair<double, double>> ChapterInput::parseSegmentMeta(const std::optional<QString>& comment)
{
    const auto object = chapter_input_detail::markerObject(comment);
    if (!object)
        return std::nullopt;
    const auto start = chapter_input_detail::number(*object, "segStart");
    const auto duration = chapter_input_detail::number(*object, "segDuration");
    // Half a pair is useless, so the caller then falls back to the full track.
    if (!start || !duration)
        return std::nullopt;
    return std::pair{*start, *duration};
}

std::optional<double> ChapterInput::parseChapterStart(const std::optional<QString>& comment)
{
    const auto object = chapter_input_detail::markerObject(comment);
    if (!object)
        return std::nullopt;
    return chapter_input_detail::number(*object, "chapterStart");
}

ChapterInput::SplitSegments ChapterInput::splitSegments(const QList<CrossFileSegmentStore::Segment>& segments)
{
    SplitSegments result;
    for (const auto& segment : segments) {
        result.urls.append(segment.url);
        result.ranges.append(MediaTimeRange::fromSeconds(segment.segStart, segment.segDuration));
        result.fullTrack.append(segment.isFullTrack);
    }
    return result;
}

// Only neighbours in the list are compared, so playing order is kept and a file that returns later
// stays a separate entry.
std::pair<QList<QUrl>, QList<MediaTimeRange>> ChapterInput::mergeAdjacentRanges(const QList<QUrl>& urls,
                                                                                const QList<MediaTimeRange>& ranges)
{
    if (urls.size() < 2 || urls.size() != ranges.size())
        return {urls, ranges};
    QList<QUrl> outURLs;
    QList<MediaTimeRange> outRanges;
    QUrl currentURL = urls.first();
    MediaTimeRange current = ranges.first();
    for (qsizetype i = 1; i < urls.size(); ++i) {
        // Negative when the spans overlap slightly, which is tolerated as much as a small gap.
        const double gap = ranges[i].startSeconds() - current.endSeconds();
        if (urls[i] == currentURL && std::abs(gap) < touchTolerance) {
            // Lengths are added and the gap is dropped: 0 to 10 followed by 10.03 to 15.03 becomes
            // 0 to 15, and the next span is measured against 15.
            current.duration = MediaTime::fromSeconds(current.durationSeconds() + ranges[i].durationSeconds());
        } else {
            outURLs.append(currentURL);
            outRanges.append(current);
            currentURL = urls[i];
            current = ranges[i];
        }
    }
    // The loop stores a span only when the next one does not join it, so the last is still pending
    // here.
    outURLs.append(currentURL);
    outRanges.append(current);
    return {outURLs, outRanges};
}

ChapterInput ChapterInput::make(const Bookmark& bookmark, const CrossFileSegmentStore::SourceFiles* sources)
{
    const CrossFileSegmentStore::SourceFiles ownSources(bookmark.tracks);
    const CrossFileSegmentStore::SourceFiles& allowed = sources ? *sources : ownSources;

    QSet<QUrl> distinct;
    for (const Track& track : bookmark.tracks)
        distinct.insert(track.url());

    // Tested before the segment marker, so segment lists are not read for such a chapter.
    if (bookmark.tracks.size() > 1 && distinct.size() == 1)
        return chapter_input_detail::ruleOneFileManyTracks(bookmark);

    bool hasSegments = false;
    for (const Track& track : bookmark.tracks)
        hasSegments = hasSegments || (track.comment() && track.comment()->contains(QLatin1String(CrossFileSegmentStore::marker)));
    if (hasSegments) {
        if (auto input = chapter_input_detail::ruleCrossFileSegments(bookmark, allowed))
            return *input;
    }

    if (bookmark.tracks.size() >= 2 && distinct.size() >= 2)
        return chapter_input_detail::ruleSeveralFiles(bookmark);

    // Only chapters with one track or none get here, as the rules above take the rest.
    ChapterInput input;
    input.title = bookmark.title;
    for (const Track& track : bookmark.tracks)
        input.files.append(track.url());
    // Without a positive duration no range is set and the file is read in full.
    if (bookmark.duration > 0) {
        const double start = std::isfinite(bookmark.startOffset) && bookmark.startOffset >= 0 ? bookmark.startOffset : 0;
        input.timeRange = MediaTimeRange::fromSeconds(start, bookmark.duration);
    }
    return input;
}

double ChapterInput::playedSeconds(const std::function<double(const QUrl&)>& fileSeconds) const
{
    const auto counted = [](double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; };
    // An invalid range is passed over in favour of the segment ranges or file lengths.
    if (timeRange && timeRange->isValid())
        return counted(timeRange->durationSeconds());
    double seconds = 0;
    if (segmentRanges && !segmentRanges->isEmpty()) {
        for (const MediaTimeRange& range : *segmentRanges)
            seconds += counted(range.durationSeconds());
        return seconds;
    }
    for (const QUrl& file : files)
        seconds += counted(fileSeconds(file));
    return seconds;
}
