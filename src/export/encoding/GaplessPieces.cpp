/*
 * Flattens the chapters into stretches in book order, then walks them once, either opening a new
 * piece or carrying on in the last one. The shape of every chapter is settled before any scan is
 * looked up, so a malformed chapter is reported ahead of an uncounted file. The walk compares
 * positions in seconds, while piece lengths and chapter offsets leave it in samples. Any refusal
 * ends the whole layout, with the reason in the caller's string if one was given.
 */
#include "export/encoding/GaplessPieces.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace gapless_pieces_detail {

// One stretch of one file in book order: the whole file, or [start, end) seconds of it.
struct Stretch {
    int chapter = 0;
    QUrl url;
    bool whole = true;
    double start = 0;
    double end = 0;
};

QString name(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }
QString seconds(double value) { return QString::asprintf("%.3f s", value); }

// The chapter's stretches; none when its shape is not one the layout reads.
std::optional<QList<Stretch>> stretches(const ChapterInput& chapter, int index, QString* why)
{
    QList<Stretch> out;
    if (chapter.files.isEmpty()) {
        *why = QStringLiteral("chapter %1 has no source").arg(index + 1);
        return std::nullopt;
    }
    if (chapter.segmentRanges) {
        const QList<MediaTimeRange>& ranges = *chapter.segmentRanges;
        const qsizetype count = ranges.size();
        // One file cut into several ranges, or one range per file.
        if (count == 0 || (chapter.files.size() != 1 && chapter.files.size() != count)) {
            *why = QStringLiteral("chapter %1 lists %2 files for %3 ranges")
                       .arg(index + 1)
                       .arg(chapter.files.size())
                       .arg(count);
            return std::nullopt;
        }
        // The full-track flags count only when there is one per range; with a list of another
        // length every entry is treated as a span.
        const bool flagged = chapter.segmentFullTrack && chapter.segmentFullTrack->size() == count;
        for (qsizetype i = 0; i < count; ++i) {
            Stretch s;
            s.chapter = index;
            s.url = chapter.files.size() == 1 ? chapter.files.first() : chapter.files[i];
            s.whole = flagged && (*chapter.segmentFullTrack)[i];
            if (!s.whole) {
                // The range of an entry flagged as a whole file is not looked at, so an invalid
                // one is refused only where its times are needed.
                if (!ranges[i].isValid()) {
                    *why = QStringLiteral("chapter %1 has a range that is not a time").arg(index + 1);
                    return std::nullopt;
                }
                s.start = ranges[i].startSeconds();
                s.end = ranges[i].endSeconds();
            }
            out.append(s);
        }
        return out;
    }
    // Segment ranges take precedence over this span. An invalid span is passed over, and the
    // chapter is then laid out as its whole files.
    if (chapter.timeRange && chapter.timeRange->isValid()) {
        if (chapter.files.size() != 1) {
            *why = QStringLiteral("chapter %1 has one span over %2 files").arg(index + 1).arg(chapter.files.size());
            return std::nullopt;
        }
        out.append({index, chapter.files.first(), false, chapter.timeRange->startSeconds(),
                    chapter.timeRange->endSeconds()});
        return out;
    }
    for (const QUrl& url : chapter.files)
        out.append({index, url, true, 0, 0});
    return out;
}

} // namespace gapless_pieces_detail

std::optional<GaplessPieces> GaplessPieces::lay(const QList<ChapterInput>& chapters,
                                                const QHash<QUrl, SourceSampleScan>& scans, QString* whyOut)
{
    using namespace gapless_pieces_detail;
    QString ignored;
    QString* why = whyOut ? whyOut : &ignored;
    const double tolerance = ChapterInput::touchTolerance;

    QList<Stretch> all;
    for (int c = 0; c < chapters.size(); ++c) {
        const auto own = stretches(chapters[c], c, why);
        if (!own)
            return std::nullopt;
        all += *own;
    }

    GaplessPieces result;
    result.chapterMarks.resize(chapters.size());
    QList<bool> marked(chapters.size(), false);
    // The open piece: its file's length in seconds and where its last stretch ended.
    double length = 0;
    double reached = 0;
    // Checks that the open piece was read to its file's end, and passes when no piece is open yet.
    // It has to run before `length` takes the next file's value.
    auto close = [&]() -> bool {
        if (result.pieces.isEmpty() || std::abs(reached - length) <= tolerance)
            return true;
        *why = QStringLiteral("a span of %1 ends at %2, the file at %3")
                   .arg(name(result.pieces.last()), seconds(reached), seconds(length));
        return false;
    };
    for (const Stretch& s : all) {
        const auto scan = scans.constFind(s.url);
        if (scan == scans.constEnd() || scan->sampleRate <= 0) {
            *why = QStringLiteral("%1 was not counted").arg(name(s.url));
            return std::nullopt;
        }
        const double fileLength = double(scan->samples) / scan->sampleRate;
        const double start = s.whole ? 0 : s.start;
        const double end = s.whole ? fileLength : s.end;
        // A file longer than the tolerance and listed whole twice does not continue: the second
        // start is 0 while `reached` is at the file's end, so it becomes a piece of its own.
        const bool continues = !result.pieces.isEmpty() && result.pieces.last() == s.url
                               && std::abs(start - reached) < tolerance;
        std::int64_t offset = 0;
        if (continues) {
            // A start of 12.5 s at 44100 Hz gives offset 551250. The start may overshoot the
            // file's end within the tolerance, so the clamp keeps the offset between 0 and the
            // piece's length.
            offset = std::clamp<std::int64_t>(std::llround(start * scan->sampleRate), 0, scan->samples);
        } else {
            // close() would refuse this case too; testing it first lets the message name the
            // chapter and both times.
            if (!result.pieces.isEmpty() && result.pieces.last() == s.url && std::abs(reached - length) > tolerance) {
                *why = QStringLiteral("chapter %1 begins at %2 of %3, the span before it ends at %4")
                           .arg(s.chapter + 1)
                           .arg(seconds(start), name(s.url), seconds(reached));
                return std::nullopt;
            }
            if (!close())
                return std::nullopt;
            if (std::abs(start) > tolerance) {
                *why = QStringLiteral("chapter %1 begins %2 into %3")
                           .arg(s.chapter + 1)
                           .arg(seconds(start), name(s.url));
                return std::nullopt;
            }
            result.pieces.append(s.url);
            result.pieceSamples.append(scan->samples);
            length = fileLength;
        }
        reached = end;
        // Only a chapter's first stretch sets its mark. A new piece is already appended here, so
        // the last index is right in both branches.
        if (!marked[s.chapter]) {
            marked[s.chapter] = true;
            result.chapterMarks[s.chapter] = {int(result.pieces.size()) - 1, offset};
        }
    }
    // The loop checks a piece only when another one opens, which leaves the last piece to be
    // checked here.
    if (!close())
        return std::nullopt;
    return result;
}
