/*
 * Compares the date and size the book's tracks were read at with the file the player loads, and
 * reads a replaced file again on a worker thread. The result comes back through apply(), which
 * keeps it in m_read and has write() put it into the flat list and then the chapters. A later
 * change signal from either list queues one pass that writes the kept readings again. Both
 * withFileLength() functions return nothing when a list already holds the reading, and this is
 * what ends the round of write, signal and rewrite.
 */
#include "book/ReplacedFileLengths.h"

#include "book/BookmarksStore.h"
#include "book/ChapterViewModel.h"
#include "book/PlayerStore.h"
#include "import/AudioMetadataService.h"
#include "model/CrossFileSegmentStore.h"
#include "platform/FutureThen.h"
#include "platform/Log.h"

#include <QFuture>
#include <QtConcurrent>

#include <cmath>

namespace {

const QString logArea = QStringLiteral("Chapters");

using Stamp = AudioMetadataService::FileStamp;

// A stored date may keep less than the file system's precision: a file
// counts as replaced when its size or its date to the second differ.
bool replacedSince(const Stamp& known, const Stamp& now)
{
    // Two missing dates count as the same file, whatever the sizes; a date on one side only counts
    // as replaced.
    if (!known.modDate || !now.modDate)
        return known.modDate != now.modDate;
    // With a size missing on either side, the date alone decides.
    if (known.fileSize && now.fileSize && *known.fileSize != *now.fileSize)
        return true;
    // A date stored as 10:00:00.000 for a file dated 10:00:00.900 is 900 ms off and still matches.
    // The absolute value makes an older file put back in place count as replaced too.
    return std::abs(known.modDate->msecsTo(*now.modDate)) >= 1000;
}

// A track standing for a piece of its file, not the whole of it.
bool holdsAPiece(const Track& track)
{
    const QString comment = track.comment().value_or(QString());
    return comment.contains(QLatin1String(Track::chapterMetaMarker))
        || comment.contains(QLatin1String(CrossFileSegmentStore::marker));
}

Track withFreshFacts(const Track& track, const Track& fresh)
{
    return track.withDuration(fresh.duration()).withCachedFactsOf(fresh);
}

// Lengths are sums of doubles, so an exact comparison could fail on rounding alone; a difference
// under one millisecond is taken as equal.
bool sameLength(double a, double b)
{
    return std::abs(a - b) < 0.001;
}

} // namespace

ReplacedFileLengths::ReplacedFileLengths(BookmarksStore* bookmarks, ChapterViewModel* chapters, PlayerStore* player,
                                         std::shared_ptr<const AudioMetadataService> metadata, QObject* parent)
    : QObject(parent), m_bookmarks(bookmarks), m_chapters(chapters),
      m_metadata(metadata ? std::move(metadata) : std::make_shared<const AudioMetadataService>())
{
    if (player)
        connect(player, &PlayerStore::fileLoading, this, &ReplacedFileLengths::check);
    if (m_bookmarks)
        connect(m_bookmarks, &BookmarksStore::bookmarksChanged, this, &ReplacedFileLengths::scheduleRewrite);
    if (m_chapters)
        connect(m_chapters, &ChapterViewModel::tracksChanged, this, &ReplacedFileLengths::scheduleRewrite);
}

void ReplacedFileLengths::check(const QUrl& url)
{
    if (!m_bookmarks || !url.isLocalFile() || m_checking.contains(url))
        return;
    // What the book knows of the file: the date and size its tracks were read at.
    std::optional<Stamp> known;
    // The first dated track of the file, in chapter order, speaks for all of them.
    for (const Bookmark& b : m_bookmarks->bookmarks())
        for (const Track& t : b.tracks)
            if (!known && t.url() == url && t.cachedFileModificationDate())
                known = Stamp{t.cachedFileModificationDate(), t.cachedFileSize()};
    if (!known)
        return;
    // One look at the file's date, as the player takes; only a replaced
    // file is read.
    const Stamp now = Stamp::of(url); // as the format pass records it
    // Without a date now there is nothing to compare, so the book keeps the length it has.
    if (!now.modDate || !replacedSince(*known, now))
        return;
    // Holds off further checks of this file until apply() removes it, which happens after a failed
    // read as well.
    m_checking.insert(url);
    // The worker gets its own share of the service and does not touch `this`, which may be gone
    // before the read ends.
    const std::shared_ptr<const AudioMetadataService> metadata = m_metadata;
    thenOn(QtConcurrent::run([url, metadata]() -> std::optional<Track> {
        const TrackLoadOutcome loaded = metadata->loadBatch({url}, false);
        if (loaded.tracks.isEmpty())
            return std::nullopt;
        const QList<Track> cached = metadata->refreshCachedFormats({loaded.tracks.first()});
        return cached.isEmpty() ? loaded.tracks.first() : cached.first();
    }), this, [this, url](const std::optional<Track>& fresh) { apply(url, fresh); });
}

void ReplacedFileLengths::apply(const QUrl& url, const std::optional<Track>& fresh)
{
    // Comes before the test of `fresh`, so that a file that could not be read can be checked again
    // on its next load.
    m_checking.remove(url);
    bool changed = false;
    if (fresh) {
        // Stored before write(), because scheduleRewrite() ignores change signals while m_read is
        // empty.
        m_read.insert(url, *fresh);
        changed = write(*fresh);
        if (changed)
            Log::info(logArea, QStringLiteral("%1 changed on disk since it was read; its length is now %2 s")
                                   .arg(url.fileName(), QString::number(fresh->duration(), 'f', 3)));
    }
    // Also sent after a failed read, with `changed` false.
    emit checked(url, changed);
}

bool ReplacedFileLengths::write(const Track& fresh)
{
    bool changed = false;
    if (m_chapters)
        if (const auto tracks = withFileLength(m_chapters->tracks(), fresh)) {
            m_chapters->updateTracks(*tracks);
            m_chapters->tracksDidChange();
            changed = true;
        }
    // The lists are judged separately: one may take the reading while the other leaves its tracks
    // alone.
    if (m_bookmarks)
        if (const auto chapters = withFileLength(m_bookmarks->bookmarks(), fresh)) {
            m_bookmarks->setBookmarks(*chapters);
            changed = true;
        }
    return changed;
}

void ReplacedFileLengths::scheduleRewrite()
{
    // Several changes before the event loop turns lead to a single pass.
    if (m_read.isEmpty() || m_rewriteScheduled)
        return;
    m_rewriteScheduled = true;
    // Not inside the write being announced: its other listeners see it first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the writes below, so that a change they announce can queue another
            // pass; that pass writes nothing once the lists agree.
            m_rewriteScheduled = false;
            // Only a reading the file still matches; one replaced again
            // since is read when it plays.
            for (auto it = m_read.begin(); it != m_read.end();) {
                const Stamp now = Stamp::of(it.key());
                if (replacedSince({it->cachedFileModificationDate(), it->cachedFileSize()}, now)) {
                    // erase() already gives the next entry, hence the `continue` past the
                    // increment.
                    it = m_read.erase(it);
                    continue;
                }
                // A signal raised by this write only queues a pass, so m_read is not altered under
                // the iterator.
                write(*it);
                ++it;
            }
        },
        Qt::QueuedConnection);
}

std::optional<QList<Bookmark>> ReplacedFileLengths::withFileLength(const QList<Bookmark>& bookmarks, const Track& fresh)
{
    QList<Bookmark> out = bookmarks;
    bool changed = false;
    for (Bookmark& b : out) {
        bool holdsFile = false;
        double before = 0;
        for (const Track& t : b.tracks) {
            before += t.duration();
            if (t.url() != fresh.url())
                continue;
            // Leaves the whole function, not just this chapter: one piece of the file anywhere
            // discards the changes already made to `out`.
            if (holdsAPiece(t) || b.isSidecarChapter || b.startOffset > 0)
                return std::nullopt;
            holdsFile = true;
        }
        if (!holdsFile)
            continue;
        // With tracks of 100 s and 50 s and a chapter length of 150 s, a second track now 60 s
        // long gives `before` 150 and `after` 160, and the chapter becomes 160 s. A chapter length
        // of 120 s would stay.
        double after = 0;
        for (Track& t : b.tracks) {
            // Equal length is not enough: stale facts would keep the old date, and check() would
            // find the file replaced at every load.
            if (t.url() == fresh.url() && !(sameLength(t.duration(), fresh.duration()) && t.hasCachedFactsOf(fresh))) {
                t = withFreshFacts(t, fresh);
                changed = true;
            }
            after += t.duration();
        }
        // A chapter as long as its files follows them; a length of its own stays.
        if (b.duration > 0 && sameLength(b.duration, before))
            b.duration = after;
    }
    if (!changed)
        return std::nullopt;
    return out;
}

std::optional<QList<Track>> ReplacedFileLengths::withFileLength(const QList<Track>& tracks, const Track& fresh)
{
    QList<Track> changed;
    for (const Track& t : tracks) {
        if (t.url() != fresh.url())
            continue;
        // One such track means no update for the file, even if other tracks of it were already
        // collected.
        if (!t.chapters().isEmpty() || holdsAPiece(t))
            return std::nullopt;
        if (!(sameLength(t.duration(), fresh.duration()) && t.hasCachedFactsOf(fresh)))
            changed.append(withFreshFacts(t, fresh));
    }
    if (changed.isEmpty())
        return std::nullopt;
    return changed;
}
