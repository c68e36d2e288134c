/*
 * Splits Ogg files that hold several streams end to end into one temporary file per stream, and
 * rewrites encode units to read those instead. expand flattens a unit into spans, asks linksOf for
 * the links behind a span's file, lays the span over them and builds a new unit from the result.
 * linksOf copies a source once and remembers the answer, so units sharing a source share its link
 * files. These files sit in one folder that the destructor deletes, so the object must outlive the
 * use of the expanded units.
 */
#include "export/encoding/ChainedOggLinks.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "media/OggChain.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/PrivateFolder.h"
#include "export/encoding/ChapterPlan.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace chained_ogg_detail {

// One span of one file: the whole file, or [start, start + duration) seconds of it.
struct Span {
    QUrl url;
    double start = 0;
    double duration = 0;
    bool whole = true;
};

QList<Span> spansOf(const ChapterInput& unit)
{
    QList<Span> spans;
    if (unit.timeRange && unit.files.size() == 1) {
        spans.append({unit.files.first(), unit.timeRange->startSeconds(), unit.timeRange->durationSeconds(), false});
        return spans;
    }
    if (unit.segmentRanges) {
        const QList<MediaTimeRange>& ranges = *unit.segmentRanges;
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            // A single file serves all the ranges; otherwise file i belongs to range i.
            const QUrl url = unit.files.size() == 1 ? unit.files.first() : unit.files.value(i);
            // Without flags a range counts as a cut, even if it happens to cover its file.
            const bool whole = unit.segmentFullTrack && unit.segmentFullTrack->value(i);
            spans.append({url, ranges[i].startSeconds(), ranges[i].durationSeconds(), whole});
        }
        return spans;
    }
    // No lengths are known here, so duration stays 0 and the whole flag makes expand take the
    // links in full.
    for (const QUrl& url : unit.files)
        spans.append({url, 0, 0, true});
    return spans;
}

// The reverse of spansOf: one span becomes a plain file or a timeRange, several become parallel
// lists in which one index describes the same span throughout.
ChapterInput unitOf(const QString& title, const QList<Span>& spans)
{
    ChapterInput unit;
    unit.title = title;
    if (spans.size() == 1) {
        unit.files = {spans.first().url};
        if (!spans.first().whole)
            unit.timeRange = MediaTimeRange::fromSeconds(spans.first().start, spans.first().duration);
        return unit;
    }
    QList<MediaTimeRange> ranges;
    QList<bool> whole;
    for (const Span& span : spans) {
        unit.files.append(span.url);
        ranges.append(MediaTimeRange::fromSeconds(span.start, span.duration));
        whole.append(span.whole);
    }
    unit.segmentRanges = ranges;
    unit.segmentFullTrack = whole;
    return unit;
}

} // namespace chained_ogg_detail

ChainedOggLinks::~ChainedOggLinks()
{
    if (!m_folder.isEmpty())
        TemporaryItems::removeTemporaryItem(m_folder);
}

const QList<ChainedOggLinks::LinkFile>& ChainedOggLinks::linksOf(const QUrl& source)
{
    static const QList<LinkFile> none;
    if (m_plain.contains(source))
        return none;
    if (const auto known = m_links.constFind(source); known != m_links.cend())
        return *known;
    const QString path = source.toLocalFile();
    const auto chain = OggChain::links(path);
    // An unchained file is remembered too, so later units do not scan it again.
    if (!chain || !OggChain::chainedSeconds(*chain)) {
        m_plain.insert(source, true);
        return none;
    }
    if (m_folder.isEmpty()) {
        m_folder = WorkArea::newPath(QStringLiteral("OggLinks-"));
        if (!PrivateFolder::make(m_folder))
            throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not create the folder ") + m_folder);
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not read ") + QFileInfo(path).fileName());
    QList<LinkFile> files;
    for (qsizetype k = 0; k < chain->size(); ++k) {
        const OggChain::Link& link = chain->at(k);
        // m_links grows only once a source is fully copied, so its size numbers the sources: the
        // first source's second link is 0-link1.ogg.
        const QString out = QDir(m_folder).filePath(QStringLiteral("%1-link%2.ogg").arg(m_links.size()).arg(k));
        QFile file(out);
        bool written = in.seek(link.offset) && file.open(QIODevice::WriteOnly);
        for (qint64 left = link.size; written && left > 0;) {
            // Copies at most 1 MiB at a time, so a link of 2.5 MiB takes three full reads. An
            // empty read means the source ended early or failed; it counts as an error and also
            // keeps the loop from running forever.
            const QByteArray block = in.read(std::min<qint64>(left, 1 << 20));
            written = !block.isEmpty() && file.write(block) == block.size();
            left -= block.size();
        }
        // Flushing here brings out a write error that would otherwise pass unnoticed when the file
        // closes.
        if (!written || !file.flush())
            throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not write a link of ")
                                                      + QFileInfo(path).fileName() + QStringLiteral(": ")
                                                      + file.errorString());
        files.append({QUrl::fromLocalFile(out), link.seconds()});
    }
    ExportDiagnosticLogger::shared().log(QStringLiteral("[BatchEncoding] %1 is %2 Ogg streams one after another: "
                                                        "read link by link")
                                             .arg(QFileInfo(path).fileName())
                                             .arg(files.size()));
    return *m_links.insert(source, files);
}

QList<ChapterInput> ChainedOggLinks::expand(const QList<ChapterInput>& units)
{
    using namespace chained_ogg_detail;
    QList<ChapterInput> out;
    for (const ChapterInput& unit : units) {
        bool chained = false;
        QList<Span> spans;
        for (const Span& span : spansOf(unit)) {
            // The reference points into m_links, which the next linksOf call may rearrange, so it
            // is used up within this pass.
            const QList<LinkFile>& links = linksOf(span.url);
            if (links.isEmpty()) {
                spans.append(span);
                continue;
            }
            chained = true;
            // The span laid over the links, which play one after another.
            const double end = span.start + span.duration;
            // Start of the current link on the source's timeline. With links of 100 s and 50 s,
            // the span from 80 to 120 gives 80 to 100 of the first and 0 to 20 of the second.
            double at = 0;
            for (const LinkFile& link : links) {
                const double linkEnd = at + link.seconds;
                if (span.whole) {
                    spans.append({link.url, 0, link.seconds, true});
                } else if (end > at && span.start < linkEnd) {
                    const double from = std::max(span.start - at, 0.0);
                    const double to = std::min(end, linkEnd) - at;
                    // Times are now relative to the link, and the link is whole only if the span
                    // covers it from end to end.
                    spans.append({link.url, from, to - from, from <= 0 && end >= linkEnd});
                }
                at = linkEnd;
            }
        }
        // A span lying past the last link yields nothing; if that leaves no spans at all, the unit
        // keeps its original form.
        out.append(chained && !spans.isEmpty() ? unitOf(unit.title, spans) : unit);
    }
    return out;
}
