/*
 * Swaps the audio file behind a video's track for one that carries another stream. switchTrack()
 * adds a job to one queue shared by the whole process; when its turn comes, runOne() lets
 * prepare() find or extract the file and load it, and then apply() changes the book and the
 * registry. A Prepared value carries the outcome from the first half to the second. switchTracks()
 * only turns a language into a series of such jobs. The queue has no lock and relies on being used
 * from the GUI thread alone.
 */
#include "book/video/VideoAudioTrackSwitcher.h"

#include "book/BookmarksStore.h"
#include "import/AudioMetadataService.h"
#include "import/video/ExtractedAudioFolder.h"
#include "media/video/VideoAudioExtraction.h"
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <deque>

namespace VideoAudioTrackSwitcher {

namespace {

// The switches waiting for their turn; one runs at a time.
struct SwitchQueue {
    // Each job receives a callback and must call it once when it is through; a job that did not
    // would hold up all those behind it.
    std::deque<std::function<void(std::function<void()>)>> waiting;
    bool running = false;

    void add(std::function<void(std::function<void()>)> job)
    {
        waiting.push_back(std::move(job));
        next();
    }
    void next()
    {
        if (running || waiting.empty())
            return;
        // Set before the job starts, so that a switch added while it runs waits. With A running, B
        // and C stay in `waiting`, and A's callback starts B.
        running = true;
        auto job = std::move(waiting.front());
        waiting.pop_front();
        job([this] {
            running = false;
            next();
        });
    }
};

SwitchQueue& switchQueue()
{
    // Lives until the process ends, so the `this` held by a running job's callback stays valid.
    static SwitchQueue queue;
    return queue;
}

// After prepare() exactly one of `error`, `unchanged` and `track` is set. apply() dereferences
// `track`, so it may run only in the third case.
struct Prepared {
    QUrl trackURL; // the track's file now (a switch before this one may have moved it)
    std::optional<SwitchError> error;
    bool unchanged = false;
    QUuid sourceID;
    std::optional<Track> track;
};

// The blocking part, on the extracted-audio queue.
Prepared prepare(const QUrl& trackURL, int audioIndex, const Collaborators& c)
{
    Prepared out;
    VideoSourceStore& registry = c.registry ? *c.registry : VideoSourceStore::shared();
    // Resolved when the job runs, not when it is queued, since only then have the earlier switches
    // finished moving files.
    out.trackURL = registry.currentTrackURL(trackURL);
    const auto source = registry.info(out.trackURL);
    if (!source) {
        out.error = SwitchError::noSource;
        return out;
    }
    out.sourceID = source->id;
    const VideoAudioStream* stream = nullptr;
    for (const VideoAudioStream& s : source->streams)
        if (s.audioIndex == audioIndex) {
            stream = &s;
            break;
        }
    if (!stream) {
        out.error = SwitchError::noStream;
        return out;
    }
    // Tested after the stream lookup, so an index the source does not list is an error even if it
    // is the selected one.
    if (audioIndex == source->selectedAudioIndex) {
        out.unchanged = true;
        return out;
    }

    QUrl file;
    const auto variant = source->variants.constFind(audioIndex);
    // A variant whose file has been deleted does not count; the stream is then extracted again and
    // setVariant() records the new file.
    if (variant != source->variants.constEnd() && QFileInfo(variant->toLocalFile()).isFile()) {
        file = *variant;
    } else {
        // Once this succeeds, release() has to follow on both ways out, the failed extraction and
        // the finished one.
        const auto original = registry.resolveOriginal(source->id);
        if (!original) {
            out.error = SwitchError::originalUnreachable;
            return out;
        }
        try {
            VideoAudioExtractionService service(c.ffmpegPath);
            const QString folder = c.folder.isEmpty() ? ExtractedAudioFolder::location() : c.folder;
            const VideoExtractionResult result = service.extract(original->url, *stream, folder, 0);
            // Recorded before the file is loaded, so if loading fails below, another attempt can
            // reuse the extracted file.
            registry.setVariant(result.outputURL, audioIndex, source->id);
            file = result.outputURL;
        } catch (const std::exception&) {
            original->release();
            out.error = SwitchError::extractionFailed;
            return out;
        }
        original->release();
    }

    const auto metadata = c.metadata ? c.metadata : std::make_shared<const AudioMetadataService>();
    const TrackLoadOutcome loaded = metadata->loadBatch({file}, false);
    if (loaded.tracks.isEmpty()) {
        out.error = SwitchError::loadFailed;
        return out;
    }
    // The track as first loaded serves when the format pass returns nothing.
    const QList<Track> cached = metadata->refreshCachedFormats({loaded.tracks.first()});
    out.track = cached.isEmpty() ? loaded.tracks.first() : cached.first();
    return out;
}

void apply(int audioIndex, const Collaborators& c, const Prepared& prepared)
{
    const QUrl& trackURL = prepared.trackURL;
    VideoSourceStore& registry = c.registry ? *c.registry : VideoSourceStore::shared();
    // Without a store only the registry is updated.
    if (c.store)
        c.store->replaceTrack(trackURL, *prepared.track);
    // Looked up again by id, because the entry prepare() saw may have changed during the
    // extraction; if it is gone, the registry is left as it is.
    if (auto stored = registry.infoByID(prepared.sourceID)) {
        stored->selectedAudioIndex = audioIndex;
        registry.update(*stored);
        // Lets a queued switch that still names the old file find the new one through
        // currentTrackURL().
        registry.moveTrackPath(trackURL, prepared.track->url(), prepared.sourceID);
    }
}

// One switch, run when its turn comes; `finished` lets the next one start.
void runOne(const QUrl& trackURL, int audioIndex, const Collaborators& c, const Done& done,
            const std::function<void()>& finished)
{
    // Shared by both steps below: the first fills it and the second reads it only after the first
    // has ended, so it needs no lock.
    auto prepared = std::make_shared<Prepared>();
    ExtractedAudioFolder::enqueueThen([prepared, trackURL, audioIndex, c] { *prepared = prepare(trackURL, audioIndex, c); },
                                      [prepared, audioIndex, c, done, finished] {
                                          // An unchanged track skips apply() and still reports no
                                          // error.
                                          if (!prepared->error && !prepared->unchanged)
                                              apply(audioIndex, c, *prepared);
                                          if (done)
                                              done(prepared->error);
                                          // Called after `done`, so a switch requested from inside
                                          // `done` finds the queue busy and goes to its end.
                                          finished();
                                      });
}

} // namespace

QString message(SwitchError error)
{
    // Only a missing original has a text of its own; the other errors share the general one.
    if (error == SwitchError::originalUnreachable)
        return Localization::text(
            "video.switch.error.unreachable",
            "The original video file is no longer available, so its audio track can’t be changed.",
            "Audio-track switch failed because the source video moved/was deleted");
    return Localization::text("video.switch.error.generic", "Couldn’t switch the audio track.",
                              "Generic audio-track switch failure");
}

void switchTrack(const QUrl& trackURL, int audioIndex, Collaborators collaborators, Done done)
{
    switchQueue().add([trackURL, audioIndex, collaborators, done](std::function<void()> finished) {
        runOne(trackURL, audioIndex, collaborators, done, finished);
    });
}

void switchTracks(const QList<QUrl>& trackURLs, const QString& language, Collaborators collaborators, Done done)
{
    // Each track is one switch in the queue; the last one reports the first error.
    auto firstError = std::make_shared<std::optional<SwitchError>>();
    VideoSourceStore& registry = collaborators.registry ? *collaborators.registry : VideoSourceStore::shared();
    QList<std::pair<QUrl, int>> work;
    for (const QUrl& url : trackURLs) {
        const auto source = registry.info(url);
        if (!source)
            continue;
        // Streams without a language are passed over. A track that already carries the match is
        // queued too and ends as unchanged.
        for (const VideoAudioStream& s : source->streams)
            if (s.language && *s.language == language) {
                work.append({url, s.audioIndex});
                break;
            }
    }
    // Even with nothing to switch the caller gets its answer, and through the event loop, so
    // `done` does not run before this function returns.
    if (work.isEmpty()) {
        if (done)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done(std::nullopt); },
                                      Qt::QueuedConnection);
        return;
    }
    for (qsizetype i = 0; i < work.size(); ++i) {
        // Jobs finish in the order they were added, so by the last one all errors are in. If the
        // second of three fails to load, the third still runs, and `done` then gets loadFailed.
        const bool last = i == work.size() - 1;
        switchTrack(work[i].first, work[i].second, collaborators,
                    [firstError, last, done](std::optional<SwitchError> error) {
                        if (error && !*firstError)
                            *firstError = error;
                        if (last && done)
                            done(*firstError);
                    });
    }
}

} // namespace VideoAudioTrackSwitcher
