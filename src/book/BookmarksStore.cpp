/*
 * Holds the open book's chapter list and turns imported files, embedded marks and chapter lists
 * into chapters made of tracks. An edit works on a copy of the list and hands it to write(), which
 * announces the new list, swaps it in, raises the revision, renews the source summary and signals.
 * A prepared list is swapped in directly, with the same signals in the same order. Where a chapter
 * lies in its file is kept in its start offset and length, and for joined or cross-file chapters
 * also in the comment of each track. The revision keys the remembered answer to whether the layout
 * differs from the captured snapshot, so code that swaps the list must move it on.
 */
#include "book/BookmarksStore.h"

#include "book/ChapterMetaNote.h"
#include "book/ContentDigest.h"
#include "import/TrackOrdering.h"
#include "model/CrossFileSegmentStore.h"
#include "model/AppSettingsService.h"
#include "platform/Log.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString logArea = QStringLiteral("Chapters");

bool hasTrackWithURL(const Bookmark& bookmark, const QUrl& url)
{
    return std::any_of(bookmark.tracks.begin(), bookmark.tracks.end(),
                       [&](const Track& t) { return t.url() == url; });
}

// Looks for the marker text alone; whether the segments behind it can be read is left to
// CrossFileSegmentStore::decode.
bool carriesSegments(const Track& track)
{
    return track.comment() && track.comment()->contains(QLatin1String(CrossFileSegmentStore::marker));
}

// A copy of `source` standing for one chapter of its file.
Track chapterTrackCopy(const Track& source, const QString& title, double duration, std::optional<QString> comment)
{
    // Fields not set below keep their defaults. The new id matters because several chapters of one
    // file would otherwise share the source track's id, and moveTracks finds tracks by id.
    const TrackFields& s = source.fields();
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = s.url;
    f.title = title;
    f.duration = duration;
    f.trackNumber = s.trackNumber;
    f.discNumber = s.discNumber;
    f.album = s.album;
    f.albumArtist = s.albumArtist;
    f.artist = s.artist;
    f.year = s.year;
    f.genre = s.genre;
    f.language = s.language;
    f.comment = std::move(comment);
    f.trackDescription = s.trackDescription;
    f.publisher = s.publisher;
    f.encodedBy = s.encodedBy;
    f.encodedWith = s.encodedWith;
    f.fromVideo = s.fromVideo;
    return Track(std::move(f));
}

// The track of one file's piece of a chapter laid across files, made from
// the file's own fields. The first piece keeps its file's id and takes the
// chapter's title; the others get ids of their own.
Track pieceTrack(TrackFields fields, bool first, const QString& chapterTitle,
                 const CrossFileSegmentStore::Segment& segment, double duration)
{
    if (first)
        fields.title = chapterTitle;
    else
        fields.id = QUuid::createUuid();
    // The length is passed apart from the segment because a chapter with a single piece gives its
    // track the chapter's own length.
    fields.duration = duration;
    // The segment text replaces the comment taken from the file's fields; nothing of the earlier
    // text is kept.
    fields.comment = CrossFileSegmentStore::encode({segment});
    return Track(std::move(fields));
}

// A chapter mark that survived prepareMarks: its time is finite and not negative.
struct KeptMark {
    QString title;
    double time = 0;
    std::optional<QByteArray> artworkData;
};

// Sorts the marks by time and drops those that follow the last kept one by less than a quarter of
// a second. Marks at 0, 0.2 and 0.4 s keep 0 and 0.4, since 0.4 is measured from 0 and not from
// the dropped 0.2.
QList<KeptMark> prepareMarks(const Track& track)
{
    QList<ChapterMarker> marks = track.chapters();
    std::stable_sort(marks.begin(), marks.end(),
                     [](const ChapterMarker& a, const ChapterMarker& b) { return a.time() < b.time(); });
    QList<KeptMark> kept;
    // Starting at the lowest double lets the first mark pass the distance test whatever its time
    // is.
    double reference = std::numeric_limits<double>::lowest();
    for (const ChapterMarker& mark : marks) {
        const double t = std::isfinite(mark.time()) ? mark.time() : 0;
        if (t - reference >= 0.25) {
            reference = t;
            // The distance test uses the raw time, the kept mark the time raised to at least 0.
            // Pictures of video marks are not carried on.
            kept.append({mark.title(), std::max(t, 0.0),
                         track.fromVideo() ? std::nullopt : mark.artworkData()});
        }
    }
    return kept;
}

// Start and length of one mark's stretch, in seconds, both within the file's total.
struct Bounds {
    double start = 0;
    double duration = 0;
};

// The length the marks are laid out in. With no finite duration the last mark's time stands in,
// which gives that last mark a length of zero.
double marksTotal(const Track& track, const QList<KeptMark>& kept)
{
    double total = std::isfinite(track.duration()) ? track.duration() : (kept.isEmpty() ? 0 : kept.last().time);
    return std::max(total, 0.0);
}

// Each mark runs to the next one and the last to the total, with both ends clamped into the file.
// Marks at 0, 60 and 130 s in a file of 120 s give lengths of 60, 60 and 0; the third is moved to
// 120. The result has one entry per mark, so callers may index both lists alike.
QList<Bounds> segmentBounds(const QList<KeptMark>& kept, double total)
{
    QList<Bounds> bounds;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const double start = std::min(std::max(kept[i].time, 0.0), total);
        double end = i + 1 < kept.size() ? kept[i + 1].time : total;
        if (!std::isfinite(end))
            end = total;
        // The lower limit is the start, so an end before it gives length zero and not a negative
        // one.
        end = std::max(std::min(end, total), start);
        double duration = end - start;
        if (!std::isfinite(duration) || duration < 0)
            duration = 0;
        bounds.append({start, duration});
    }
    return bounds;
}

// Compares without regard to case and reads digits as numbers, so "Part 2" comes before "Part 10".
bool localizedLess(const QString& a, const QString& b)
{
    // One collator per thread: it is set up once and not shared between threads.
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) < 0;
}

// Cleans "." and ".." out of the path as text only, so two spellings of one path compare equal;
// links on disk are not followed.
QString standardizedPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

} // namespace

// The setting is read through a function at each call of addTracks, so a changed preference counts
// from the next import on.
BookmarksStore::BookmarksStore(QObject* parent)
    : QObject(parent), m_autoSort([] { return AppSettingsService::shared().autoSortImportedFiles(); })
{
}

void BookmarksStore::setBookmarks(const QList<Bookmark>& list)
{
    write(list, nullptr);
}

// Takes the summary from the caller instead of computing it. An empty optional is also an answer
// and clears the summary.
void BookmarksStore::setBookmarks(const QList<Bookmark>& list, const std::optional<ZedudizokSourceInfo>& sourceInfo)
{
    write(list, &sourceInfo);
}

// For lists whose chapters lie as before and whose tracks merely have newer facts. The caller
// vouches for that: the remembered answer of chaptersChangedSinceSnapshot is carried over
// unchecked.
void BookmarksStore::setBookmarksWithRefreshedFacts(const QList<Bookmark>& list)
{
    write(list, nullptr, true);
}

void BookmarksStore::setBookmarksWithRefreshedFacts(const QList<Bookmark>& list,
                                                   const std::optional<ZedudizokSourceInfo>& sourceInfo)
{
    write(list, &sourceInfo, true);
}

// A null `sourceInfo` means the summary is computed from the new list; a pointer to an empty
// optional means there is none. `sameLayout` keeps the remembered layout answer alive across the
// new revision.
void BookmarksStore::write(const QList<Bookmark>& list, const std::optional<ZedudizokSourceInfo>* sourceInfo,
                           bool sameLayout)
{
    // Sent before the swap, so a listener can still read the old list from the store while it is
    // handed the new one.
    emit bookmarksWillChange(list);
    // Must be worked out before the revision rises, as the answer is good only for the revision it
    // was made at.
    const bool answerHolds = sameLayout && m_changedSinceSnapshot && m_changedSinceSnapshot->first == m_revision;
    m_bookmarks = list;
    ++m_revision;
    if (answerHolds)
        m_changedSinceSnapshot->first = m_revision;
    // While the flag is set the old summary stays, even one passed in. The methods that set it
    // compute the summary themselves at the end.
    if (!m_suppressSourceInfoUpdate)
        m_cachedSourceInfo = sourceInfo ? *sourceInfo : ZedudizokSourceInfo::make(m_bookmarks);
    emit bookmarksChanged(m_bookmarks);
}

void BookmarksStore::setExpanded(const QSet<QUuid>& ids)
{
    m_expanded = ids;
    emit expandedChanged();
}

// Swaps the whole list and computes the summary once, after the signal. Listeners of
// bookmarksChanged therefore still meet the previous summary here.
void BookmarksStore::replaceBookmarks(const QList<Bookmark>& list)
{
    m_suppressSourceInfoUpdate = true;
    setBookmarks(list);
    m_suppressSourceInfoUpdate = false;
    m_cachedSourceInfo = ZedudizokSourceInfo::make(m_bookmarks);
    // The second step of the revision makes a layout answer remembered during the signal count as
    // stale.
    ++m_revision;
}

namespace {

// Keeps what a later comparison needs instead of the chapters themselves. A chapter without tracks
// has no first address, and the comparison then skips the address for it.
QList<ChapterSnapshot> snapshotOf(const QList<Bookmark>& bookmarks)
{
    QList<ChapterSnapshot> snapshot;
    snapshot.reserve(bookmarks.size());
    for (const Bookmark& b : bookmarks) {
        ChapterSnapshot s;
        s.title = b.title;
        s.startTime = b.startOffset;
        s.duration = b.duration;
        if (!b.tracks.isEmpty())
            s.firstTrackURL = b.tracks.first().url();
        if (b.artworkData)
            s.artworkFingerprint = contentFingerprint(*b.artworkData);
        snapshot.append(s);
    }
    return snapshot;
}

} // namespace

// Makes the present list the state that chaptersChangedSinceSnapshot measures against; until this
// has run once, that method answers true.
void BookmarksStore::captureChapterSnapshot()
{
    m_originalChapterSnapshot = snapshotOf(m_bookmarks);
    ++m_revision;
    // The layout just captured is the book's own.
    m_changedSinceSnapshot = std::pair{m_revision, false};
}

// Does the costly part of a swap, the summary and the snapshot, from the list alone and without
// reading the store's fields. replaceBookmarks then just assigns the results.
BookmarksStore::PreparedBookmarks BookmarksStore::prepare(const QList<Bookmark>& list)
{
    return PreparedBookmarks{list, ZedudizokSourceInfo::make(list), snapshotOf(list)};
}

// Stands for replaceBookmarks with a plain list followed by captureChapterSnapshot, in one go.
// Unlike the plain form, the summary and the snapshot are already in place when the signal goes
// out.
void BookmarksStore::replaceBookmarks(const PreparedBookmarks& prepared)
{
    emit bookmarksWillChange(prepared.bookmarks);
    m_bookmarks = prepared.bookmarks;
    m_cachedSourceInfo = prepared.sourceInfo;
    m_originalChapterSnapshot = prepared.snapshot;
    // The same three steps the separate calls take: one in write, one in replaceBookmarks and one
    // in captureChapterSnapshot.
    m_revision += 3;
    // The layout was captured from this very list.
    m_changedSinceSnapshot = std::pair{m_revision, false};
    emit bookmarksChanged(m_bookmarks);
}

// Compares the number of chapters and, place by place, the first file, the start and the length. A
// renamed chapter does not count as a change of layout. Without a snapshot the answer is true.
bool BookmarksStore::chaptersChangedSinceSnapshot() const
{
    if (!m_originalChapterSnapshot)
        return true;
    // Asked by every refresh of the export window and the menus: a walk of
    // all chapters once per revision, not once per question.
    if (m_changedSinceSnapshot && m_changedSinceSnapshot->first == m_revision)
        return m_changedSinceSnapshot->second;
    const QList<ChapterSnapshot>& snapshot = *m_originalChapterSnapshot;
    const auto changed = [&] {
        if (snapshot.size() != m_bookmarks.size())
            return true;
        for (qsizetype i = 0; i < snapshot.size(); ++i) {
            const ChapterSnapshot& s = snapshot[i];
            const Bookmark& b = m_bookmarks[i];
            if (s.firstTrackURL && !b.tracks.isEmpty() && !sameUrl(b.tracks.first().url(), *s.firstTrackURL))
                return true;
            // A tenth of a second is allowed for, so times that went through rounding do not count
            // as changed.
            if (std::fabs(s.startTime - b.startOffset) > 0.1)
                return true;
            if (std::fabs(s.duration - b.duration) > 0.1)
                return true;
        }
        return false;
    }();
    m_changedSinceSnapshot = std::pair{m_revision, changed};
    return changed;
}

// MARK: Applying chapter lists

CrossFileSegmentStore::SourceFiles BookmarksStore::segmentSources() const
{
    // Segments may name files that no chapter has a track of, so the book's own file list is given
    // along with the chapters.
    return CrossFileSegmentStore::SourceFiles(m_bookmarks, bookFiles());
}

QList<Track> BookmarksStore::bookFiles() const
{
    // The callback is optional; without it no files are known beyond those of the chapters.
    return m_sourceTracks ? m_sourceTracks() : QList<Track>();
}

// Rebuilds the list of whole files from the chapters, each file once, in the order the chapters
// first name it. Chapter lists are laid out against these lengths, so they must be those of the
// files and not of the chapters cut from them.
QList<Track> BookmarksStore::sourceFileList() const
{
    QList<Track> all;
    for (const Bookmark& b : m_bookmarks)
        all.append(b.tracks);

    // Tracks of one file are the pieces its chapters took, so their lengths are added: pieces of
    // 40 and 60 s give a file of 100 s.
    QHash<QUrl, double> sums;
    for (const Track& t : all)
        sums[t.url()] += t.duration();

    QList<Track> plain;
    QSet<QUrl> seen;
    for (const Track& t : all) {
        if (seen.contains(t.url()))
            continue;
        seen.insert(t.url());
        plain.append(t.withDuration(sums.value(t.url())));
    }

    const QString marker = QLatin1String(CrossFileSegmentStore::marker);
    const bool anySegments = std::any_of(plain.begin(), plain.end(), [&](const Track& t) {
        return t.comment() && t.comment()->contains(marker);
    });
    if (!anySegments)
        return plain;

    // From here on, tracks that carry segments are measured by what the segments say, not by the
    // sum of their lengths.
    const CrossFileSegmentStore::SourceFiles sources = segmentSources();
    // Files with at least one track that carries the marker; the plain lengths of their tracks are
    // pieces and would mislead below.
    QSet<QUrl> urlsWithMarker;
    for (const Track& t : all)
        if (t.comment() && t.comment()->contains(marker))
            urlsWithMarker.insert(t.url());

    QHash<QUrl, double> lengths;
    QSet<QUrl> segmentNamed;
    // Runs parallel to `all`, so the second walk below need not decode again.
    QList<std::optional<QList<CrossFileSegmentStore::Segment>>> decoded;
    for (const Track& t : all) {
        const auto segments = CrossFileSegmentStore::decode(t.comment(), sources);
        decoded.append(segments);
        if (segments) {
            for (const auto& s : *segments) {
                // The furthest end counts: segments at 10 to 40 s and 50 to 90 s give 90, where
                // adding their lengths would give 70.
                lengths[s.url] = std::max(lengths.value(s.url, 0.0), s.segStart + s.segDuration);
                segmentNamed.insert(s.url);
            }
        } else if (!urlsWithMarker.contains(t.url())) {
            // Only for files without any marker. The longest track counts here, while `plain`
            // keeps the sum for such files.
            lengths[t.url()] = std::max(lengths.value(t.url(), 0.0), t.duration());
        }
    }
    // A file that segments name is as long as the furthest of them reaches:
    // its tracks' lengths are the pieces the chapters took of it, which
    // leave out what lies before the first chapter or between two.
    for (Track& t : plain)
        if (segmentNamed.contains(t.url()))
            t = t.withDuration(lengths.value(t.url()));

    // A second list that also holds files named by segments alone. Files appear in the order in
    // which tracks and segments are met.
    QList<Track> second;
    QSet<QUrl> taken;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Track& t = all[i];
        if (!decoded[i]) {
            if (taken.contains(t.url()))
                continue;
            taken.insert(t.url());
            // The comment is dropped because the track now stands for a whole file and must not
            // carry a chapter's piece.
            second.append(t.withDuration(lengths.value(t.url(), t.duration())).withComment(std::nullopt));
        } else {
            for (const auto& s : *decoded[i]) {
                if (taken.contains(s.url))
                    continue;
                taken.insert(s.url);
                // A file known from a segment alone borrows the other fields of the track that
                // names it.
                second.append(t.withURL(s.url).withDuration(lengths.value(s.url, 0.0)).withComment(std::nullopt));
            }
        }
    }
    // The second list wins only if it found more files; otherwise the first is kept, whose tracks
    // still have their own addresses, fields and comments.
    return second.size() > plain.size() ? second : plain;
}

// Replaces the chapters by the given list, or just renames them if the list matches the files
// already there. The result holds the list before, the list after and a flag that is false only
// when entries were given for existing audio and none fitted.
BookmarksStore::ApplyResult BookmarksStore::applyChapters(const QList<NormalizedChapter>& chapters,
                                                          std::optional<std::int64_t> totalDurationMs)
{
    // Taken before anything is written, since the files are worked out from the present chapters.
    const QList<Track> sources = sourceFileList();
    const QList<Bookmark> before = m_bookmarks;
    if (sources.isEmpty() || chapters.isEmpty())
        return {before, before, true};

    QList<Bookmark> made;
    if (sources.size() == 1) {
        // Cutting off to whole milliseconds loses less than one, which makeSingleFileBookmarks
        // makes good: 12.3457 s becomes 12345 ms and is then taken as 12.3457 again.
        const std::int64_t total = totalDurationMs ? *totalDurationMs
                                                   : static_cast<std::int64_t>(std::trunc(sources.first().duration() * 1000));
        made = makeSingleFileBookmarks(chapters, sources.first(), total);
    } else {
        // A chapter laid across files holds one track per file, each with its
        // piece: it counts as one track here, as the whole files do.
        const auto onePiece = [](const Bookmark& b) {
            return b.tracks.size() <= 1 || std::all_of(b.tracks.begin(), b.tracks.end(), carriesSegments);
        };
        const bool oneTrackEach = chapters.size() == m_bookmarks.size() &&
                                  std::all_of(m_bookmarks.begin(), m_bookmarks.end(), onePiece);
        if (oneTrackEach) {
            // Checks whether the entries begin where the present chapters begin when laid end to
            // end. With chapters of 300 and 400 s, a second entry at 302 s passes (2 s off) and
            // one at 306 s does not.
            double running = 0;
            bool close = true;
            for (qsizetype i = 0; i < m_bookmarks.size(); ++i) {
                // Five seconds is the most a start may be off; a single entry beyond it means the
                // list divides the audio differently and the chapters are made anew.
                if (std::fabs(running - double(chapters[i].startMs) / 1000.0) > 5.0) {
                    close = false;
                    break;
                }
                const Bookmark& b = m_bookmarks[i];
                double length = b.duration;
                // A chapter without a length of its own is as long as its tracks together. Written
                // this way round, the test also catches a length that is not a number.
                if (!(length > 0)) {
                    length = 0;
                    for (const Track& t : b.tracks)
                        length += t.duration();
                }
                running += length;
            }
            if (close) {
                // Only the titles change: tracks, ids, offsets and pictures of the present
                // chapters survive, which a rebuild would not preserve.
                QList<Bookmark> renamed = m_bookmarks;
                for (qsizetype i = 0; i < renamed.size(); ++i)
                    renamed[i].title = chapters[i].title;
                setBookmarks(renamed);
                return {before, renamed, true};
            }
        }
        made = makeCrossFileBookmarks(chapters, sources, totalDurationMs);
    }

    if (made.isEmpty()) {
        // A list that fits none of the audio would otherwise empty the book.
        Log::warning(logArea, QStringLiteral("Chapter list of %1 entries did not match the audio; chapters left unchanged")
                                  .arg(chapters.size()));
        return {before, before, false};
    }
    setBookmarks(made);
    return {before, made, true};
}

// Cuts one file into chapters by the list's times. An entry ends at its own end, else at the next
// entry's start, else with the file. Entries that begin in the last tenth of a second or beyond,
// or that have no length, are left out, so the result may be shorter than the list or empty.
QList<Bookmark> BookmarksStore::makeSingleFileBookmarks(const QList<NormalizedChapter>& chapters, const Track& track,
                                                        std::int64_t totalMs)
{
    // A total in whole milliseconds stands for the file's own length: the
    // last chapter runs to the file's end, to the sample.
    double total = double(totalMs) / 1000.0;
    if (std::isfinite(track.duration()) && std::abs(track.duration() - total) < 0.001)
        total = track.duration();
    QList<Bookmark> result;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const NormalizedChapter& entry = chapters[i];
        const double start = double(entry.startMs) / 1000.0;
        if (!(start < total - 0.1))
            continue;
        std::optional<std::int64_t> candidate = entry.endMs;
        if (!candidate && i + 1 < chapters.size())
            candidate = chapters[i + 1].startMs;
        // A chapter that ends in the file's last tenth of a second (where
        // no chapter may start) ends with the file, leaving none of it out.
        double end = total;
        // With a total of 100 s, an end at 99.95 s becomes 100, while an end at 99.5 s stays.
        if (candidate && double(*candidate) / 1000.0 < total - 0.1)
            end = double(*candidate) / 1000.0;
        const double length = std::max(end - start, 0.0);
        if (!(length > 0)) {
            Log::warning(logArea, QStringLiteral("Chapter \"%1\" at %2 s has no length; left out").arg(entry.title).arg(start));
            continue;
        }
        Bookmark b;
        b.title = entry.title;
        // The track's length is that of the chapter; where it begins in the file is held by the
        // chapter's start offset.
        b.tracks = {track.duplicated(entry.title, length)};
        b.startOffset = start;
        b.duration = length;
        b.isSidecarChapter = true;
        result.append(b);
    }
    return result;
}

QList<Bookmark> BookmarksStore::makeCrossFileBookmarks(const QList<NormalizedChapter>& chapters,
                                                       const QList<Track>& sourceFiles,
                                                       std::optional<std::int64_t> totalMs)
{
    // The files lie end to end at their own lengths, to the sample: a
    // timeline of whole milliseconds would cut every piece that runs to its
    // file's end short of it, and place the marks in later files early.
    struct Span {
        double start;
        double length;
    };
    QList<Span> timeline;
    QList<double> boundaries{0};
    double cumulative = 0;
    // Each file starts where the one before ends. A length that is negative or not finite counts
    // as zero, so such a file takes no room and gets no piece.
    for (const Track& t : sourceFiles) {
        const double length = std::isfinite(t.duration()) ? std::max(t.duration(), 0.0) : 0.0;
        timeline.append({cumulative, length});
        cumulative += length;
        boundaries.append(cumulative);
    }
    // A chapter list counts in milliseconds: a time within a tenth of a
    // second of the start or end of a file means that place, so no chapter
    // keeps a sliver of a file and none is left in no chapter.
    constexpr double snap = 0.1;
    const auto placed = [&](double seconds) {
        double nearest = seconds;
        // The tiny addition lets a distance of exactly a tenth through despite rounding. From then
        // on the distance shrinks to the best found, so the nearest boundary wins.
        double distance = snap + 1e-9;
        for (const double boundary : boundaries)
            if (std::abs(seconds - boundary) <= distance) {
                distance = std::abs(seconds - boundary);
                nearest = boundary;
            }
        return nearest;
    };
    const double total = placed(totalMs ? double(*totalMs) / 1000.0 : cumulative);

    QList<Bookmark> result;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const NormalizedChapter& entry = chapters[i];
        // Both ends go through placed(), so neighbouring chapters that share a time are moved to
        // the same place and leave neither gap nor overlap.
        const double start = placed(double(entry.startMs) / 1000.0);
        const double end = entry.endMs ? placed(double(*entry.endMs) / 1000.0)
                           : i + 1 < chapters.size() ? placed(double(chapters[i + 1].startMs) / 1000.0)
                                                     : total;
        if (!(end > start)) {
            Log::warning(logArea, QStringLiteral("Chapter \"%1\" at %2 ms has no length; left out").arg(entry.title).arg(entry.startMs));
            continue;
        }
        QList<CrossFileSegmentStore::Segment> segments;
        QList<const Track*> pieceFiles;
        for (qsizetype f = 0; f < timeline.size(); ++f) {
            const Span& file = timeline[f];
            // Positive only where the chapter and the file really share time; touching at a
            // boundary gives zero and no piece.
            const double overlap = std::min(file.start + file.length, end) - std::max(file.start, start);
            if (!(overlap > 0))
                continue;
            // Zero for files the chapter enters from the one before. With files of 100 and 150 s,
            // a chapter from 80 to 130 s takes 20 s at offset 80 of the first and 30 s at offset 0
            // of the second.
            const double offset = std::max(start - file.start, 0.0);
            const bool toEnd = end >= file.start + file.length;
            // A piece that runs to its file's end is the rest of that file, as long as the file says it is.
            const double piece = toEnd ? file.length - offset : end - file.start - offset;
            segments.append({sourceFiles[f].url(), offset, piece, offset == 0 && toEnd});
            pieceFiles.append(&sourceFiles[f]);
        }
        // The entry lies wholly past the end of the files.
        if (segments.isEmpty())
            continue;
        const double duration = end - start;
        Bookmark b;
        b.title = entry.title;
        // One track per file the chapter touches, each naming its own piece:
        // every file of the book stays a track of some chapter, so whatever
        // knows the chapters alone (a build, the queue, a book read back from
        // the library) finds a file lying wholly inside a chapter too. The
        // first keeps its file's id; the others get ids of their own, so that
        // selecting, playing or removing one piece touches no other chapter.
        for (qsizetype k = 0; k < segments.size(); ++k)
            b.tracks.append(pieceTrack(pieceFiles[k]->fields(), k == 0, entry.title, segments[k],
                                       segments.size() == 1 ? duration : segments[k].segDuration));
        // Counted within the first file the chapter touches, not along the whole book: 80 in a
        // later file, whatever came before it.
        b.startOffset = segments.first().segStart;
        b.duration = duration;
        b.isSidecarChapter = true;
        result.append(b);
    }
    return result;
}

// Cuts the first chapter that holds the file into the chapters of the list, in the same place.
// Returns how many were made, or 0 with the list untouched if no chapter has the file or no entry
// fits.
int BookmarksStore::applyEmbeddedChapters(const QList<NormalizedChapter>& chapters, const QUrl& fileURL,
                                          std::int64_t totalDurationMs)
{
    for (qsizetype i = 0; i < m_bookmarks.size(); ++i) {
        const Bookmark& b = m_bookmarks[i];
        const auto track = std::find_if(b.tracks.begin(), b.tracks.end(),
                                        [&](const Track& t) { return t.url() == fileURL; });
        if (track == b.tracks.end())
            continue;
        const QList<Bookmark> made = makeSingleFileBookmarks(chapters, *track, totalDurationMs);
        if (made.isEmpty())
            return 0;
        QList<Bookmark> list = m_bookmarks;
        list.remove(i);
        // The old chapter is already gone, so the new ones go in from its index onward in their
        // own order.
        for (qsizetype k = 0; k < made.size(); ++k)
            list.insert(i + k, made[k]);
        setBookmarks(list);
        return int(made.size());
    }
    return 0;
}

// Gives chapters that describe several files in the comment of a single track one track per file,
// as makeCrossFileBookmarks lays them out. Returns nothing when no chapter needed it, so the
// caller can tell that from a changed list.
std::optional<QList<Bookmark>> BookmarksStore::withCrossFilePieces(const QList<Bookmark>& bookmarks,
                                                                   const QList<QUrl>& bookFiles)
{
    CrossFileSegmentStore::SourceFiles sources;
    for (const QUrl& url : bookFiles)
        sources.add(url);
    // A file's own fields where some chapter has a track of it.
    QHash<QUrl, const Track*> known;
    // Tracks that carry segments are passed over because their fields belong to a piece. The
    // pointers lead into `bookmarks`, which must stay unchanged while they are used; the edits go
    // to the copy `result`.
    for (const Bookmark& b : bookmarks)
        for (const Track& t : b.tracks)
            if (!carriesSegments(t) && !known.contains(t.url()))
                known.insert(t.url(), &t);

    QList<Bookmark> result = bookmarks;
    bool changed = false;
    for (Bookmark& b : result) {
        // A chapter with several tracks is left as it is, so running this again on its own result
        // changes nothing.
        if (b.tracks.size() != 1)
            continue;
        const Track own = b.tracks.first();
        const auto segments = CrossFileSegmentStore::decode(own.comment(), sources);
        // Left alone are comments that cannot be decoded, those whose first segment names another
        // file than the track, and chapters whose segments all lie in the track's own file.
        if (!segments || segments->first().url != own.url() ||
            std::all_of(segments->begin(), segments->end(),
                        [&](const CrossFileSegmentStore::Segment& s) { return s.url == own.url(); }))
            continue;
        QList<Track> tracks;
        for (qsizetype k = 0; k < segments->size(); ++k) {
            const CrossFileSegmentStore::Segment& segment = segments->at(k);
            TrackFields fields;
            if (k == 0) {
                // The first piece is built from the chapter's own track, so its id survives.
                fields = own.fields();
            } else if (const Track* file = known.value(segment.url)) {
                fields = file->fields();
            } else {
                // A file no chapter has a track of: the chapter's tags, no
                // format facts of another file.
                fields = chapterTrackCopy(own, QFileInfo(segment.url.toLocalFile()).completeBaseName(), 0, {}).fields();
                fields.url = segment.url;
            }
            tracks.append(pieceTrack(std::move(fields), k == 0, own.title(), segment, segment.segDuration));
        }
        Log::info(logArea, QStringLiteral("Chapter \"%1\" laid across %2 files gets a track for each").arg(b.title).arg(tracks.size()));
        b.tracks = tracks;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return result;
}

bool BookmarksStore::precedesInBookmarkOrder(const QUrl& a, const QUrl& b) const
{
    auto position = [&](const QUrl& url) -> std::int64_t {
        for (qsizetype i = 0; i < m_bookmarks.size(); ++i)
            if (hasTrackWithURL(m_bookmarks[i], url))
                return i;
        return std::numeric_limits<std::int64_t>::max();
    };
    return position(b) < position(a);
}

// MARK: Adding tracks

QList<Track> BookmarksStore::naturalOrder(QList<Track> tracks)
{
    return TrackOrdering::naturalOrder(tracks);
}

// Merges chapters into a list at given places. Each index is a place in the finished list, so
// `placed` must be sorted by it: X at 1 and Y at 3 merged into A, B, C give A, X, B, Y, C. An
// index past the end puts the chapter after all that is there.
QList<Bookmark> BookmarksStore::withPlaced(const QList<Bookmark>& list, const QList<Placed>& placed)
{
    QList<Bookmark> out;
    out.reserve(list.size() + placed.size());
    qsizetype next = 0;
    for (const Placed& p : placed) {
        while (out.size() < p.index && next < list.size())
            out.append(list[next++]);
        out.append(p.bookmark);
    }
    while (next < list.size())
        out.append(list[next++]);
    return out;
}

// Saves a search per id when many are looked up. The indexes hold only as long as the list keeps
// its order.
QHash<QUuid, qsizetype> BookmarksStore::positions(const QList<Bookmark>& list)
{
    QHash<QUuid, qsizetype> at;
    at.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        at.insert(list[i].id, i);
    return at;
}

// Adds the files the book does not hold yet. Without automatic sorting they go to the end as one
// block; with it, files of a group that is already in the list are sorted in among its chapters,
// and new groups follow at the end.
void BookmarksStore::addTracks(const QList<Track>& tracks)
{
    QSet<QUrl> held;
    for (const Bookmark& b : m_bookmarks)
        for (const Track& t : b.tracks)
            held.insert(t.url());
    QList<Track> fresh;
    for (const Track& t : tracks)
        if (!held.contains(t.url()))
            fresh.append(t);
    if (fresh.isEmpty())
        return;

    // Keeps write from computing the summary during the insert; it is made once below, after the
    // list is in place.
    m_suppressSourceInfoUpdate = true;
    if (!m_autoSort()) {
        setBookmarks(m_bookmarks + makeBookmarks(naturalOrder(fresh)));
    } else {
        QList<Bookmark> list = m_bookmarks;
        struct Range {
            qsizetype start;
            qsizetype end;
        };
        // For each group name the half-open stretch of the list its chapters fill: chapters of
        // groups A, A, B give A 0 to 2 and B 2 to 3.
        QHash<QString, Range> ranges;
        std::optional<QString> runName;
        qsizetype runStart = 0;
        for (qsizetype p = 0; p < list.size(); ++p) {
            // A chapter without tracks has no group and does not break the stretch around it.
            if (list[p].tracks.isEmpty())
                continue;
            const QString name = groupName(list[p].tracks.first());
            // A name that turns up again later overwrites its earlier stretch, so new files join
            // the last one.
            if (runName && *runName != name)
                ranges[*runName] = {runStart, p};
            if (!runName || *runName != name) {
                runName = name;
                runStart = p;
            }
        }
        if (runName)
            ranges[*runName] = {runStart, list.size()};

        QMap<QString, QList<Track>> groups;
        // The map sorts by name, so the order in which the groups arrived is kept apart.
        QStringList groupOrder;
        for (const Track& t : fresh) {
            const QString name = groupName(t);
            if (!groups.contains(name))
                groupOrder.append(name);
            groups[name].append(t);
        }

        auto chapterLess = [](const Bookmark& a, const Bookmark& b) {
            if (a.tracks.isEmpty() || b.tracks.isEmpty())
                return false;
            const QString na = a.tracks.first().url().fileName();
            const QString nb = b.tracks.first().url().fileName();
            if (localizedLess(na, nb))
                return true;
            if (localizedLess(nb, na))
                return false;
            // Chapters of one file have the same file name and keep the order in which they lie in
            // it.
            return a.startOffset < b.startOffset;
        };

        for (const QString& name : groupOrder) {
            const QList<Bookmark> made = makeBookmarks(naturalOrder(groups.value(name)));
            if (ranges.contains(name)) {
                const Range r = ranges.value(name);
                // Old and new chapters of the group are sorted together, so chapters of this
                // stretch that were arranged by hand are put in file order again.
                QList<Bookmark> combined = list.mid(r.start, r.end - r.start) + made;
                std::stable_sort(combined.begin(), combined.end(), chapterLess);
                const qsizetype d = combined.size() - (r.end - r.start);
                list.remove(r.start, r.end - r.start);
                for (qsizetype k = 0; k < combined.size(); ++k)
                    list.insert(r.start + k, combined[k]);
                for (auto it = ranges.begin(); it != ranges.end(); ++it) {
                    // Stretches behind the grown one move by what was added: one more chapter in A
                    // turns B from 2 to 3 into 3 to 4. Without this the next group would be cut
                    // out of the wrong place.
                    if (it.key() != name && it->start > r.start) {
                        it->start += d;
                        it->end += d;
                    }
                }
                ranges[name] = {r.start, r.start + combined.size()};
            } else {
                // Recorded before the append, while the list's size is still the index of the
                // first new chapter.
                ranges[name] = {list.size(), list.size() + made.size()};
                list.append(made);
            }
        }
        setBookmarks(list);
    }
    m_suppressSourceInfoUpdate = false;
    m_cachedSourceInfo = ZedudizokSourceInfo::make(m_bookmarks);
    ++m_revision;
}

// MARK: Building chapters from tracks

std::optional<BookmarksStore::ChapterTracks> BookmarksStore::makeChapterTracks(const Track& track)
{
    // Turns the marks of one file into tracks for a single chapter. Gives nothing when fewer than
    // two marks are left after prepareMarks, and the caller then takes the file whole.
    const QList<KeptMark> kept = prepareMarks(track);
    if (kept.size() < 2)
        return std::nullopt;
    const double total = marksTotal(track, kept);
    const QList<Bounds> bounds = segmentBounds(kept, total);
    ChapterTracks result;
    result.firstStart = kept.first().time;
    result.total = total;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // A mark without length is dropped unless it starts at 0. That exception keeps the marks
        // of a file whose length is zero, since all of them are clamped to 0.
        if (!(bounds[i].duration > 0) && bounds[i].start > 0) {
            Log::warning(logArea, QStringLiteral("Mark \"%1\" at %2 s of %3 lies at or past the end; left out")
                                      .arg(kept[i].title).arg(bounds[i].start).arg(track.url().fileName()));
            continue;
        }
        // The start is written into the comment because the chapter has one offset for all its
        // tracks; splitBookmark reads the tracks' own starts back.
        result.tracks.append(chapterTrackCopy(track, kept[i].title, bounds[i].duration,
                                              ChapterMetaNote::appended(track.comment(), bounds[i].start)));
    }
    if (result.tracks.isEmpty())
        return std::nullopt;
    return result;
}

// Makes chapters from files in one of three ways: a video with at least two usable marks becomes
// one chapter with a track per mark, another file with marks becomes a chapter per mark, and the
// rest become one chapter each. The order of the files is kept.
QList<Bookmark> BookmarksStore::makeBookmarks(const QList<Track>& tracks)
{
    QList<Bookmark> result;
    for (const Track& track : tracks) {
        if (track.fromVideo() && !track.chapters().isEmpty()) {
            if (const auto made = makeChapterTracks(track)) {
                Bookmark b;
                b.title = track.title();
                b.tracks = made->tracks;
                b.startOffset = std::max(made->firstStart, 0.0);
                b.duration = made->total;
                result.append(b);
                continue;
            }
        } else if (!track.chapters().isEmpty()) {
            // Even a single mark makes a chapter here, unlike for video.
            const QList<KeptMark> kept = prepareMarks(track);
            const QList<Bounds> bounds = segmentBounds(kept, marksTotal(track, kept));
            bool any = false;
            for (qsizetype i = 0; i < kept.size(); ++i) {
                if (!(bounds[i].duration > 0) && bounds[i].start > 0) {
                    // Zero length means "the whole file" to the encoder.
                    Log::warning(logArea, QStringLiteral("Mark \"%1\" at %2 s of %3 lies at or past the end; left out")
                                              .arg(kept[i].title).arg(bounds[i].start).arg(track.url().fileName()));
                    continue;
                }
                Bookmark b;
                b.title = kept[i].title;
                // No start is noted in the comment: this chapter has one track, and its own offset
                // says where it lies.
                b.tracks = {chapterTrackCopy(track, kept[i].title, bounds[i].duration, track.comment())};
                b.startOffset = bounds[i].start;
                b.duration = bounds[i].duration;
                b.artworkData = kept[i].artworkData;
                result.append(b);
                any = true;
            }
            if (any)
                continue;
        }
        // Reached by files without marks and by those whose marks gave no chapter, so no file is
        // lost from the book.
        Bookmark b;
        b.title = track.title();
        b.tracks = {track};
        b.startOffset = 0;
        b.duration = std::isfinite(track.duration()) ? track.duration() : 0;
        result.append(b);
    }
    return result;
}

// Copies the cached facts of the current files into the chapters' tracks, matched by address.
// Chapters, their order and their tracks' number stay the same.
QList<Bookmark> BookmarksStore::refreshTracks(const QList<Bookmark>& bookmarks, const QList<Track>& current)
{
    QHash<QUrl, Track> byURL;
    for (const Track& t : current)
        byURL.insert(t.url(), t);
    // Only tracks whose facts differ are rewritten: with none, the result
    // shares the given list.
    QList<Bookmark> result = bookmarks;
    for (qsizetype b = 0; b < bookmarks.size(); ++b) {
        const QList<Track>& tracks = bookmarks.at(b).tracks;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            const Track& t = tracks.at(i);
            const auto found = byURL.constFind(t.url());
            // A current track without a cached codec has nothing to pass on and must not replace
            // facts already known.
            if (found == byURL.constEnd() || !found->cachedCodec() || t.hasCachedFactsOf(*found))
                continue;
            // The first write through `result` separates it from the given list, which is why the
            // loops read from `bookmarks`.
            result[b].tracks[i] = t.withCachedFactsOf(*found);
        }
    }
    return result;
}

// The name by which addTracks keeps files together: the album if there is one, else the file name
// without its part, book, volume or disc number. "Saga - Part 2.mp3" gives "Saga".
QString BookmarksStore::groupName(const Track& track)
{
    if (track.album() && !track.album()->isEmpty())
        return *track.album();
    // Built once. The forms with a dash stand before those without: " Part 2" removed first from
    // "Saga - Part 2" would leave "Saga -", a group of its own.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const char* p : {R"( - Part \d+)", R"( Part \d+)", " - Часть \\d+", " Часть \\d+", " - Книга \\d+",
                              " Книга \\d+", " - Том \\d+", " Том \\d+", R"( - CD\d+)", R"( CD\d+)",
                              R"( - Disc\d+)", R"( Disc\d+)"}) {
            QRegularExpression re(QString::fromUtf8(p), QRegularExpression::CaseInsensitiveOption |
                                                            QRegularExpression::UseUnicodePropertiesOption);
            if (re.isValid())
                list.append(re);
        }
        return list;
    }();
    QString name = QFileInfo(track.url().path()).completeBaseName();
    const QString fileName = track.url().fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot at the very front is part of the name and not the start of an extension.
    name = dot > 0 ? fileName.left(dot) : fileName;
    for (const QRegularExpression& re : patterns)
        name.remove(re);
    return name.trimmed();
}

// MARK: Edit operations

qsizetype BookmarksStore::indexOf(const QUuid& id) const
{
    // The index of the chapter, or -1 if the list does not hold the id; callers test for a
    // negative value.
    for (qsizetype i = 0; i < m_bookmarks.size(); ++i)
        if (m_bookmarks[i].id == id)
            return i;
    return -1;
}

void BookmarksStore::renameBookmark(const QUuid& id, const QString& title)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    QList<Bookmark> list = m_bookmarks;
    list[i].title = title;
    setBookmarks(list);
}

// Renames many chapters with a single write. Titles given in the list's order need no lookup
// table; ids the list does not hold are ignored, and if none matches nothing is written or
// signalled.
void BookmarksStore::renameBookmarks(const QList<std::pair<QUuid, QString>>& titles)
{
    if (titles.isEmpty())
        return;
    QList<Bookmark> list = m_bookmarks;
    bool changed = false;
    // In the list's order: one walk down both.
    qsizetype next = 0;
    for (Bookmark& b : list) {
        if (next == titles.size())
            break;
        bool named = false;
        // An id repeated in a row is used up here and its last title wins, as it does in the table
        // below.
        while (next < titles.size() && titles.at(next).first == b.id) {
            b.title = titles.at(next).second;
            named = true;
            ++next;
        }
        changed = changed || named;
    }
    // Out of order, or ids the list does not hold: each id is looked up.
    if (next < titles.size()) {
        // Holds all the titles, including those the walk has set already; setting them again does
        // no harm.
        QHash<QUuid, QString> byID;
        byID.reserve(titles.size());
        for (const auto& [id, title] : titles)
            byID.insert(id, title);
        for (Bookmark& b : list)
            if (const auto title = byID.constFind(b.id); title != byID.constEnd()) {
                b.title = *title;
                changed = true;
            }
    }
    // Titles are no part of what the sources sum up to: the summary stays.
    if (changed)
        write(list, &m_cachedSourceInfo);
}

// Moves tracks of one chapter to another chapter or to another place in their own. It does nothing
// if an id is missing, given twice or in a different chapter than the rest, or if the target is
// unknown. The tracks keep the order they had in the source, not that of `trackIDs`.
void BookmarksStore::moveTracks(const QList<QUuid>& trackIDs, const QUuid& targetBookmarkID, qsizetype targetIndex)
{
    if (trackIDs.isEmpty())
        return;
    const QSet<QUuid> wanted(trackIDs.begin(), trackIDs.end());
    qsizetype source = -1;
    for (qsizetype i = 0; i < m_bookmarks.size() && source < 0; ++i)
        for (const Track& t : m_bookmarks[i].tracks)
            if (wanted.contains(t.id())) {
                source = i;
                break;
            }
    if (source < 0)
        return;
    QList<Track> moving;
    QList<Track> remaining;
    for (const Track& t : m_bookmarks[source].tracks)
        (wanted.contains(t.id()) ? moving : remaining).append(t);
    // Fewer found than asked for means the ids are not all distinct tracks of this one chapter.
    if (moving.size() != trackIDs.size())
        return;
    const qsizetype target = indexOf(targetBookmarkID);
    if (target < 0)
        return;
    targetIndex = std::max<qsizetype>(targetIndex, 0);

    QList<Bookmark> list = m_bookmarks;
    if (source == target) {
        // The index counts among the tracks that stay: in a, b, c, d, moving b to 2 leaves a, c, d
        // and gives a, c, b, d. Anything past the end means the end.
        const qsizetype at = std::min(targetIndex, remaining.size());
        for (qsizetype k = 0; k < moving.size(); ++k)
            remaining.insert(at + k, moving[k]);
        list[source].tracks = remaining;
        setBookmarks(list);
        return;
    }
    // The tracks leave in one write and arrive in the next, so listeners between the two see a
    // list without them.
    list[source].tracks = remaining;
    setBookmarks(list);
    list = m_bookmarks;
    QList<Track> targetTracks = list[target].tracks;
    const qsizetype at = std::min(targetIndex, targetTracks.size());
    for (qsizetype k = 0; k < moving.size(); ++k)
        targetTracks.insert(at + k, moving[k]);
    list[target].tracks = targetTracks;
    setBookmarks(list);
    // An emptied source goes last, because removing it earlier would shift the target's index.
    if (m_bookmarks[source].tracks.isEmpty()) {
        list = m_bookmarks;
        list.remove(source);
        setBookmarks(list);
    }
}

// Picture and address are written one after the other, so listeners are told twice and the first
// time still find the old address. An empty `data` removes the picture.
void BookmarksStore::setChapterArtwork(const std::optional<QByteArray>& data, const std::optional<QUrl>& sourceURL,
                                       const QUuid& id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    QList<Bookmark> list = m_bookmarks;
    list[i].artworkData = data;
    setBookmarks(list);
    list = m_bookmarks;
    list[i].artworkSourceURL = sourceURL;
    setBookmarks(list);
}

// Makes each track a chapter of its own in the old one's place and returns the new ids in track
// order. With fewer than two tracks, or an unknown id, it returns an empty list and changes
// nothing.
QList<QUuid> BookmarksStore::splitBookmark(const QUuid& id)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || m_bookmarks[i].tracks.size() < 2)
        return {};
    const Bookmark original = m_bookmarks[i];
    QList<Bookmark> made;
    for (const Track& t : original.tracks) {
        Bookmark b;
        b.title = t.title();
        b.tracks = {t};
        // Tracks made from marks carry their start in the comment; it becomes the offset of the
        // new chapter, so the piece still plays from its own place.
        if (const auto start = t.chapterMetaStart()) {
            b.startOffset = *start;
            b.duration = t.duration();
        }
        made.append(b);
    }
    // The picture belonged to the chapter as a whole and goes to the first part only.
    if (original.artworkData) {
        made.first().artworkData = original.artworkData;
        made.first().artworkSourceURL = original.artworkSourceURL;
    }
    QList<Bookmark> list = m_bookmarks;
    // The old chapter is taken out in a write of its own; the parts then go in from the same
    // index.
    list.remove(i);
    setBookmarks(list);
    list = m_bookmarks;
    QList<QUuid> ids;
    for (qsizetype k = 0; k < made.size(); ++k) {
        list.insert(i + k, made[k]);
        ids.append(made[k].id);
    }
    setBookmarks(list);
    return ids;
}

// Puts the given track in place of those whose cleaned local path matches. The list is written
// whether or not one matched; the return value tells which it was.
bool BookmarksStore::replaceTrack(const QUrl& fileURL, const Track& track)
{
    const QString key = standardizedPath(fileURL);
    bool changed = false;
    QList<Bookmark> list = m_bookmarks;
    for (Bookmark& b : list)
        for (Track& t : b.tracks)
            if (standardizedPath(t.url()) == key) {
                t = track;
                changed = true;
            }
    setBookmarks(list);
    return changed;
}

std::optional<Bookmark> BookmarksStore::bookmarkWithID(const QUuid& id) const
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    return m_bookmarks[i];
}

// MARK: Joining

std::optional<QUuid> BookmarksStore::joinBookmarks(const QList<QUuid>& ids)
{
    // Joins the chapters with these ids into one and returns its id, or nothing if fewer than two
    // are in the list. The topmost of them in the list lends its place, id, title and picture,
    // while the tracks follow the order of `ids`.
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    QList<qsizetype> selectedAt;
    for (qsizetype i = 0; i < m_bookmarks.size(); ++i)
        if (wanted.contains(m_bookmarks[i].id))
            selectedAt.append(i);
    if (selectedAt.size() < 2)
        return std::nullopt;
    const qsizetype first = selectedAt.first();
    Bookmark merged = m_bookmarks[first];

    // In the order given, an id given again counted once.
    QList<Bookmark> ordered;
    const QHash<QUuid, qsizetype> at = positions(m_bookmarks);
    QSet<QUuid> taken;
    for (const QUuid& id : ids)
        if (const auto i = at.constFind(id); i != at.cend() && !taken.contains(id)) {
            taken.insert(id);
            ordered.append(m_bookmarks[*i]);
        }

    // The chosen chapters in the list's order, used for the questions below where order plays no
    // part; `ordered` has them in the order asked for.
    QList<Bookmark> selected;
    for (qsizetype p : selectedAt)
        selected.append(m_bookmarks[p]);

    const QString segmentMarker = QLatin1String(CrossFileSegmentStore::marker);
    const bool hasSegments = std::any_of(selected.begin(), selected.end(), [&](const Bookmark& b) {
        return std::any_of(b.tracks.begin(), b.tracks.end(),
                           [&](const Track& t) { return t.comment() && t.comment()->contains(segmentMarker); });
    });
    const bool allSidecar = std::all_of(selected.begin(), selected.end(), [](const Bookmark& b) { return b.isSidecarChapter; });
    const bool anyDuration = std::any_of(selected.begin(), selected.end(), [](const Bookmark& b) { return b.duration > 0; });
    const bool anyOffset = std::any_of(selected.begin(), selected.end(), [](const Bookmark& b) { return b.startOffset > 0; });
    // The number of different files decides how the pieces are described when the chapters have
    // offsets or lengths.
    QSet<QUrl> urls;
    for (const Bookmark& b : selected)
        for (const Track& t : b.tracks)
            urls.insert(t.url());

    auto concatenated = [&] {
        QList<Track> tracks;
        for (const Bookmark& b : ordered)
            tracks.append(b.tracks);
        return tracks;
    };
    // A chapter without a length of its own counts with the sum of its tracks, so it is not lost
    // from the total.
    auto chapterLengthSum = [&] {
        double sum = 0;
        for (const Bookmark& b : ordered) {
            if (b.duration > 0) {
                sum += b.duration;
            } else {
                for (const Track& t : b.tracks)
                    sum += t.duration();
            }
        }
        return sum;
    };

    // Tracks that carry segments, or that were cut from a chapter list, are taken over with their
    // comments untouched.
    if (hasSegments || (allSidecar && anyDuration)) {
        merged.tracks = concatenated();
        merged.startOffset = ordered.first().startOffset;
        merged.duration = chapterLengthSum();
        merged.isSidecarChapter = true;
    } else if (!anyOffset && !anyDuration) {
        // No chapter has an offset or a length, so there are no places within files to write down,
        // and the joined chapter has none either.
        merged.tracks = concatenated();
        merged.startOffset = 0;
        merged.duration = 0;
    } else if (urls.size() == 1) {
        // Pieces of one file: each track's comment notes where its chapter began, as the joined
        // chapter has a single offset. Chapters at 600 s (300 s long) and 0 s (200 s long) give an
        // offset of 0 and a length of 500 s.
        QList<Track> tracks;
        double smallest = std::numeric_limits<double>::max();
        double sum = 0;
        for (const Bookmark& b : ordered) {
            for (const Track& t : b.tracks)
                tracks.append(t.withComment(ChapterMetaNote::appended(t.comment(), b.startOffset)));
            smallest = std::min(smallest, b.startOffset);
            sum += b.duration > 0 ? b.duration : 0;
        }
        merged.tracks = tracks;
        merged.startOffset = smallest;
        merged.duration = sum;
    } else {
        QList<Track> tracks;
        for (const Bookmark& b : ordered) {
            for (const Track& t : b.tracks) {
                // Pieces of several files: the place within the file goes into the track as a
                // segment, in the form cross-file chapters use. The segment takes the place of the
                // track's former comment.
                CrossFileSegmentStore::Segment s;
                s.url = t.url();
                s.segStart = b.startOffset;
                s.segDuration = b.duration > 0 ? b.duration : t.duration();
                // Up to 0.05 s of difference still counts as the whole file: 299.98 of 300 s from
                // the start does, 299.9 does not.
                s.isFullTrack = s.segStart < 0.05 && std::fabs(s.segDuration - t.duration()) < 0.05;
                tracks.append(t.withComment(CrossFileSegmentStore::encode({s})));
            }
        }
        merged.tracks = tracks;
        // The offset belongs to the first track's file, so it comes from the first chapter in the
        // order asked for, not from the smallest.
        merged.startOffset = ordered.first().startOffset;
        merged.duration = chapterLengthSum();
        merged.isSidecarChapter = true;
    }

    // One write: the joined chapters go, the merged one takes the first's place.
    QList<Bookmark> list;
    list.reserve(m_bookmarks.size() - selectedAt.size() + 1);
    for (qsizetype i = 0; i < m_bookmarks.size(); ++i) {
        // Tested first, because the first chapter's id is among the wanted ones too and would
        // otherwise be dropped with them.
        if (i == first)
            list.append(merged);
        else if (!wanted.contains(m_bookmarks[i].id))
            list.append(m_bookmarks[i]);
    }
    setBookmarks(list);
    return merged.id;
}
