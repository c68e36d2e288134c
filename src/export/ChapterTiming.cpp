#include "export/ChapterTiming.h"

#include <QHash>

#include <cmath>

namespace {
// A duration or offset that counts: finite and above 0, else nothing.
double countedDuration(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }
}

namespace ChapterTiming {

QList<double> chapterStartTimes(const QList<Bookmark>& bookmarks)
{
    QList<double> starts;
    starts.reserve(bookmarks.size());
    double running = 0;
    for (const Bookmark& bookmark : bookmarks) {
        starts.append(std::max(0.0, running));
        for (const Track& track : bookmark.tracks)
            running += countedDuration(track.duration());
    }
    return starts;
}

QList<double> bookChapterStartTimes(const QList<Bookmark>& bookmarks)
{
    // Book-time start of every distinct file, in order of first appearance.
    QHash<QUrl, double> fileStart;
    double filesEnd = 0;
    for (const Bookmark& bookmark : bookmarks) {
        for (const Track& track : bookmark.tracks) {
            if (fileStart.contains(track.url()))
                continue;
            fileStart.insert(track.url(), filesEnd);
            filesEnd += countedDuration(track.duration());
        }
    }

    QList<double> starts;
    starts.reserve(bookmarks.size());
    double seenEnd = 0; // end of the files met by the chapters so far
    QHash<QUrl, bool> seen;
    for (const Bookmark& bookmark : bookmarks) {
        double base = seenEnd;
        if (!bookmark.tracks.isEmpty())
            base = fileStart.value(bookmark.tracks.first().url());
        starts.append(base + countedDuration(bookmark.startOffset));
        for (const Track& track : bookmark.tracks) {
            if (seen.contains(track.url()))
                continue;
            seen.insert(track.url(), true);
            seenEnd = std::max(seenEnd, fileStart.value(track.url()) + countedDuration(track.duration()));
        }
    }
    return starts;
}

}
