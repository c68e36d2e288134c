/*
 * Drops from the model's track list the files that no remaining chapter plays and puts back tracks
 * it lacks, with each write going through assign().
 */
#include "book/TrackListEdits.h"

#include "book/BookmarksStore.h"

namespace TrackListEdits {

void assign(ChapterViewModel& model, const QList<Track>& tracks)
{
    model.setTracks(tracks);
    model.tracksDidChange();
}

QSet<QUrl> referencedURLs(const QList<Bookmark>& chapters)
{
    QSet<QUrl> urls;
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks)
            urls.insert(t.url());
    return urls;
}

void removeUnreferenced(ChapterViewModel& model, const QSet<QUrl>& urls, const QList<Bookmark>& remaining)
{
    QSet<QUrl> gone = urls;
    // A file shared by two chapters stays when only one of them goes.
    gone.subtract(referencedURLs(remaining));
    if (gone.isEmpty())
        return;
    QList<Track> kept;
    for (const Track& t : model.tracks())
        if (!gone.contains(t.url()))
            kept.append(t);
    // Equal sizes mean the model held none of these files, so no change is announced.
    if (kept.size() != model.tracks().size())
        assign(model, kept);
}

void restoreMissing(ChapterViewModel& model, const QList<Track>& tracks)
{
    QSet<QUrl> present;
    for (const Track& t : model.tracks())
        present.insert(t.url());
    QList<Track> added;
    for (const Track& t : tracks) {
        if (present.contains(t.url()))
            continue;
        // Noted at once, so a second track of the same file in `tracks` is skipped.
        present.insert(t.url());
        added.append(t);
    }
    if (added.isEmpty())
        return;
    assign(model, model.tracks() + added);
    // Sorts what the model holds after the first write.
    assign(model, BookmarksStore::naturalOrder(model.tracks()));
}

} // namespace TrackListEdits
