/*
 * Decides whether an edit touches what is being played and, if so, posts a stop to the main event
 * loop. Both checks ask the installed actions for the current chapter or track and meet in
 * queueStop. An action that is not installed is skipped, so edits work without a player.
 */
#include "book/BookEditHooks.h"

#include <QCoreApplication>
#include <QMetaObject>

BookEditHooks& BookEditHooks::shared()
{
    static BookEditHooks hooks;
    return hooks;
}

void BookEditHooks::callCaptureScrollPosition() const
{
    if (captureScrollPosition)
        captureScrollPosition();
}

void BookEditHooks::queueStop() const
{
    if (!stopPlayback)
        return;
    // The action is copied into the task, so removing or replacing the hook before the task runs
    // does not affect it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [stop = stopPlayback] { stop(); }, Qt::QueuedConnection);
}

void BookEditHooks::stopPlaybackIfPlaying(const QList<Bookmark>& edited) const
{
    // The chapter is asked first and the track second. Each match returns at once, so one edit
    // queues at most one stop.
    if (playingBookmarkID) {
        if (const auto playing = playingBookmarkID()) {
            for (const Bookmark& b : edited)
                if (b.id == *playing) {
                    queueStop();
                    return;
                }
        }
    }
    if (currentTrackID) {
        if (const auto current = currentTrackID()) {
            for (const Bookmark& b : edited)
                for (const Track& t : b.tracks)
                    if (t.id() == *current) {
                        queueStop();
                        return;
                    }
        }
    }
}

void BookEditHooks::stopPlaybackIfCurrentTrackIn(const QSet<QUuid>& trackIDs) const
{
    if (!currentTrackID)
        return;
    if (const auto current = currentTrackID(); current && trackIDs.contains(*current))
        queueStop();
}
