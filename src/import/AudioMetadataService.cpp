/*
 * Turns local audio files into Track values and keeps the format facts cached in those tracks up
 * to date. A batch load runs its files in chunks of threads; each file goes through a time-limited
 * load and, when the caller allows it, a repair and a second load. Every thread writes only the
 * slot of its own file, and the calling thread reads the slots in input order once the threads
 * have been joined. The refresh path works the same way per distinct file, but it only inspects
 * the format and copies codec, bitrate, sample rate, channels and file stamp into existing tracks.
 */
#include "import/AudioMetadataService.h"
#include "platform/PrivateFolder.h"

#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"
#include "import/tags/BookMetadataExtractor.h"
#include "import/tags/LanguageCodeMapper.h"
#include "media/LibavAudioInspector.h"
#include "media/AudioStreamProbe.h"
#include "media/FFprobeInspector.h"
#include "media/FileRepairService.h"
#include "media/MediaAsset.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Reason = TrackLoadOutcome::FailureReason;

const QString kServiceTag = QStringLiteral("AudioMetadataService");

// A null token means the work cannot be cancelled, so callers pass theirs on without checking it.
bool loadCancelled(const CancellationToken* token)
{
    return token && token->isCancelled();
}

QString fileNameOf(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

// Runs `work(i)` for i in [0, count) in consecutive chunks of `parallelism`,
// each chunk's items on their own threads; a chunk ends when all its items
// ended. Stops before a chunk once `token` is cancelled; `afterChunk(done)`
// runs after every chunk.
void runInChunks(qsizetype count, int parallelism, const CancellationToken* token,
                 const std::function<void(qsizetype)>& work, const std::function<void(qsizetype)>& afterChunk = {})
{
    // With count 10 and parallelism 4 the chunks are [0,4), [4,8) and [8,10). The parallelism must
    // be positive, or `start` would never advance.
    for (qsizetype start = 0; start < count; start += parallelism) {
        if (loadCancelled(token))
            break;
        const qsizetype end = std::min<qsizetype>(start + parallelism, count);
        std::vector<std::thread> threads;
        threads.reserve(size_t(end - start));
        // `i` is captured by value because the loop changes it while threads start; `work` can be
        // a reference because every thread is joined before this function goes on. An exception
        // that left `work` would end the process.
        for (qsizetype i = start; i < end; ++i)
            threads.emplace_back([&work, i] { work(i); });
        for (std::thread& t : threads)
            t.join();
        // Runs on the calling thread after the joins, so it may read what the items wrote without
        // a lock. It receives the running total of finished items, not the size of this chunk.
        if (afterChunk)
            afterChunk(end);
    }
}

// Loads one file on a worker thread, so its caller can give up waiting.
struct TimedLoadState {
    // Guards `finished` and `result`. `cancel` stays outside it and is atomic, because the load
    // reads it while it runs.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    LoadOneResult result;
    std::atomic<bool> cancel{false};
};

// Extensions for which inspectFormat asks the media library first; for others ffmpeg's view comes
// first. Entries are lower case, so a suffix must be lowered before the lookup.
const QSet<QString>& avInspectableExtensions()
{
    static const QSet<QString> set = {"mp3", "m4a", "m4b", "mp4", "m4r", "aac", "wav", "aiff", "aif", "caf"};
    return set;
}

bool isMP4Family(const QUrl& url)
{
    const QString ext = QFileInfo(url.toLocalFile()).suffix().toLower();
    return ext == u"m4b" || ext == u"m4a" || ext == u"mp4" || ext == u"m4r";
}

// Gives a value only for a finite duration above zero. An exception, NaN or zero all become
// nullopt, which lets loadFileTrack treat "no duration" as one case.
std::optional<double> ffmpegDuration(const QString& path)
{
    try {
        const AudioSourceFormat f = FFprobeInspector().inspect(path);
        if (std::isfinite(f.duration) && f.duration > 0)
            return f.duration;
    } catch (...) {
    }
    return std::nullopt;
}

QString bitrateText(const std::optional<std::int64_t>& b)
{
    return b ? QString::number(*b) : QStringLiteral("nil");
}

QString formatLine(const QString& tag, const QUrl& url, const AudioSourceFormat& f)
{
    return tag + fileNameOf(url) + QStringLiteral(": codec=") + f.codec + QStringLiteral(" sampleRate=")
           + QString::number(f.sampleRate) + QStringLiteral(" channels=") + QString::number(f.channels)
           + QStringLiteral(" duration=") + QString::asprintf("%.2f", f.duration) + QStringLiteral("s bitrate=")
           + bitrateText(f.bitrate);
}

} // namespace

// ---- notifications

ImportNotifications& ImportNotifications::shared()
{
    // Created on first use and never deleted. It is moved to the application's thread, because the
    // first caller may be a worker thread; if no application object exists yet, it stays on the
    // thread that created it.
    static ImportNotifications* instance = [] {
        auto* n = new ImportNotifications();
        if (QCoreApplication::instance())
            n->moveToThread(QCoreApplication::instance()->thread());
        return n;
    }();
    return *instance;
}

// Emits directly when called on the object's own thread; from elsewhere the signal waits for that
// thread's event loop.
void ImportNotifications::postTotalDuration(double seconds)
{
    if (QThread::currentThread() == thread()) {
        emit totalDurationUpdated(seconds);
        return;
    }
    // Queued, not awaited: a main thread that waits for this batch must not deadlock.
    QMetaObject::invokeMethod(this, [this, seconds] { emit totalDurationUpdated(seconds); }, Qt::QueuedConnection);
}

// ---- service

AudioMetadataService::AudioMetadataService() : AudioMetadataService(Options{}) {}

// Fills in the loader and the repairer when the options leave them empty, so later code calls both
// without testing them.
AudioMetadataService::AudioMetadataService(Options options) : m_options(std::move(options))
{
    if (!m_options.loader)
        m_options.loader = &AudioMetadataService::loadFileTrack;
    if (!m_options.repairer)
        m_options.repairer = [](const QString& path) { return FileRepairService::shared().attemptRepair(path); };
}

// Leaves two cores free within the bounds 4 and 12: 4 cores give 4, 10 give 8 and 20 give 12.
int AudioMetadataService::batchParallelism(int cores)
{
    return std::min(std::max(cores - 2, 4), 12);
}

// Same rule with the bounds 6 and 16: 4 cores give 6, 12 give 10 and 24 give 16.
int AudioMetadataService::refreshParallelism(int cores)
{
    return std::min(std::max(cores - 2, 6), 16);
}

// A setting of zero or less means the machine's own count is used.
int AudioMetadataService::processorCount() const
{
    return m_options.activeProcessorCount > 0 ? m_options.activeProcessorCount : QThread::idealThreadCount();
}

// Parent of the kept repair copies when the options name no folder; keepRepairedCopy makes one
// subfolder per copy below it.
QString AudioMetadataService::durableRepairRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Repaired Sources");
}

// Sums the durations of the tracks that loaded, so unreadable files add nothing. Repair is off on
// this path.
std::pair<QList<Track>, double> AudioMetadataService::loadTracksWithTotalDuration(const QList<QUrl>& urls,
                                                                                  const CancellationToken* token) const
{
    const QList<Track> tracks = loadBatch(urls, false, token).tracks;
    double total = 0;
    for (const Track& t : tracks)
        total += t.duration();
    return {tracks, total};
}

QList<Track> AudioMetadataService::loadTracks(const QList<QUrl>& urls, const CancellationToken* token) const
{
    return loadBatch(urls, false, token).tracks;
}

// The entry point that allows repair, and the one that hands back the reasons for unreadable files
// and the originals of repaired ones.
TrackLoadOutcome AudioMetadataService::loadTracksWithOutcome(const QList<QUrl>& urls,
                                                             const CancellationToken* token) const
{
    return loadBatch(urls, true, token);
}

// Runs the loader on its own thread while this thread watches both the deadline and the caller's
// token. It returns only after the loader has ended, so a loader has to check its cancel flag
// regularly for the limit to hold.
LoadOneResult AudioMetadataService::timeLimitedLoad(const QUrl& url, const CancellationToken* token) const
{
    if (loadCancelled(token))
        return {std::nullopt, Reason::other};
    auto state = std::make_shared<TimedLoadState>();
    // The worker gets copies of the loader, the URL and the shared state, so it does not reach
    // into the service object.
    const FileLoader loader = m_options.loader;
    std::thread worker([state, loader, url] {
        LoadOneResult r;
        // Nothing may escape a thread function, or the process would terminate; a throwing loader
        // therefore counts as a failed load with reason `other`.
        try {
            r = loader(url, state->cancel);
        } catch (const std::exception& e) {
            Log::line(kServiceTag, QStringLiteral("⚠️ Failed to load %1: %2").arg(fileNameOf(url), QString::fromUtf8(e.what())));
            r = {std::nullopt, Reason::other};
        } catch (...) {
            Log::line(kServiceTag, QStringLiteral("⚠️ Failed to load %1: unknown error").arg(fileNameOf(url)));
            r = {std::nullopt, Reason::other};
        }
        // Taken only after the load has ended, so the waiting side can keep checking time and
        // token during the load.
        std::lock_guard guard(state->lock);
        state->result = std::move(r);
        state->finished = true;
        state->done.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + m_options.timeLimit;
    bool timedOut = false;
    {
        // This guard's scope must close before the join below: the worker needs the same lock to
        // publish its result, and joining while holding it would deadlock.
        std::unique_lock guard(state->lock);
        while (!state->finished) {
            // Waits at most 50 ms at a time, because a cancelled token does not wake the condition
            // variable. The last slice is cut to the deadline: with 20 ms left it waits 20 ms.
            const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
            state->done.wait_until(guard, slice, [&] { return state->finished; });
            if (state->finished)
                break;
            // Cancelling does not leave the loop; the wait goes on until the load ends or the
            // deadline passes.
            if (loadCancelled(token))
                state->cancel = true;  // the load notices and ends with `other`
            // From here the outcome is a timeout, even if the load manages to finish before the
            // join.
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                state->cancel = true;
                break;
            }
        }
    }
    worker.join();  // a timed-out load is stopped and awaited before its slot is filled
    if (timedOut) {
        const double seconds = double(m_options.timeLimit.count()) / 1000.0;
        Log::line(kServiceTag, QStringLiteral("⏱ Timed out after %1s loading %2 — file may be corrupted")
                                   .arg(QString::number(seconds, 'f', 0), fileNameOf(url)));
        return {std::nullopt, Reason::timeout};
    }
    // No lock is needed, since the join has already ended the only writer.
    return state->result;
}

// Returns the new path, or nullopt when the copy could not be kept.
std::optional<QString> AudioMetadataService::keepRepairedCopy(const QString& repairedPath) const
{
    // A repaired copy becomes a track's source: it must outlive the repair
    // service's temporary folder, which the start-up sweep removes.
    const QString root = m_options.durableRepairFolder.isEmpty() ? durableRepairRoot() : m_options.durableRepairFolder;
    // A fresh folder per copy keeps files of the same name apart and lets loadBatch delete the
    // whole folder if the copy turns out unreadable.
    const QString folder = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!PrivateFolder::make(folder))
        return std::nullopt;
    const QFileInfo source(repairedPath);
    const QString target = folder + u'/' + source.fileName();
    // If renaming fails, the file is copied and the source deleted. `moved` says that the target
    // is in place, not that the source is gone.
    bool moved = QFile::rename(repairedPath, target);
    if (!moved && QFile::copy(repairedPath, target)) {
        QFile::remove(repairedPath);
        moved = true;
    }
    if (!moved) {
        QDir(folder).removeRecursively();
        Log::line(kServiceTag, QStringLiteral("⚠️ Could not keep repaired copy of %1").arg(source.fileName()));
        return std::nullopt;
    }
    // rmdir removes only an empty folder, so one that still holds other files stays.
    QDir().rmdir(source.absolutePath());  // the repair service's now empty work folder
    return target;
}

TrackLoadOutcome AudioMetadataService::loadBatch(const QList<QUrl>& input, bool allowRepair,
                                                 const CancellationToken* token) const
{
    QList<QUrl> urls;
    // URLs that are not local files are dropped here and show up in no list of the outcome.
    for (const QUrl& url : input)
        if (url.isLocalFile())
            urls.append(url);
    TrackLoadOutcome outcome;
    // Returns before the notification, so a batch without local files posts no total.
    if (urls.isEmpty())
        return outcome;

    // `skipped` is the starting state and remains for files that cancellation kept from being
    // tried. They are reported neither as tracks nor as unreadable.
    enum class SlotKind { loaded, repaired, failed, skipped };
    struct Slot {
        SlotKind kind = SlotKind::skipped;
        std::optional<Track> track;
        Reason reason = Reason::other;
    };
    // Sized once before the threads start and never resized, so each thread can hold a reference
    // to its own element without a lock.
    std::vector<Slot> slotList(size_t(urls.size()));

    const auto perFile = [&](qsizetype i) {
        const QUrl& url = urls[i];
        Slot& slot = slotList[size_t(i)];
        if (loadCancelled(token))
            return;
        const LoadOneResult first = timeLimitedLoad(url, token);
        if (first.track) {
            slot = {SlotKind::loaded, first.track, Reason::other};
            return;
        }
        const Reason reason1 = first.reason.value_or(Reason::other);
        // Recorded before any repair is tried, so each early return below leaves the file as
        // failed with its first reason.
        slot = {SlotKind::failed, std::nullopt, reason1};
        // Re-muxing cannot help audio this system cannot decode at all.
        if (!allowRepair || loadCancelled(token) || reason1 == Reason::unsupportedCodec)
            return;
        // The repair receives neither the time limit nor the token, which is why cancellation is
        // checked both before and after it.
        const std::optional<QString> repaired = m_options.repairer(url.toLocalFile());
        if (!repaired || loadCancelled(token))
            return;
        const std::optional<QString> kept = keepRepairedCopy(*repaired);
        if (!kept)
            return;
        // The copy is loaded from its kept location because the track will refer to that path. The
        // original URL is reported separately in `repairedOriginalURLs`.
        const LoadOneResult second = timeLimitedLoad(QUrl::fromLocalFile(*kept), token);
        if (second.track) {
            slot = {SlotKind::repaired, second.track, Reason::other};
            return;
        }
        // The copy is of no use, so its folder goes too. The slot stays failed but takes the
        // second reason: a broken stream whose copy then times out is reported as a timeout.
        QDir(QFileInfo(*kept).absolutePath()).removeRecursively();
        slot.reason = second.reason.value_or(reason1);
    };
    runInChunks(urls.size(), batchParallelism(processorCount()), token, perFile);

    double total = 0;
    // Walks the slots in input order, so the result does not depend on which thread finished
    // first.
    for (size_t i = 0; i < slotList.size(); ++i) {
        const Slot& slot = slotList[i];
        switch (slot.kind) {
        case SlotKind::loaded:
            outcome.tracks.append(*slot.track);
            total += slot.track->duration();
            break;
        case SlotKind::repaired:
            outcome.tracks.append(*slot.track);
            outcome.repairedOriginalURLs.append(urls[qsizetype(i)]);
            total += slot.track->duration();
            break;
        case SlotKind::failed:
            outcome.unreadableFiles.append({urls[qsizetype(i)], slot.reason});
            break;
        case SlotKind::skipped:
            break;
        }
    }
    // Also posted when nothing loaded or the batch was cancelled; the total then covers just the
    // tracks that made it, possibly 0.
    ImportNotifications::shared().postTotalDuration(total);
    return outcome;
}

// ---- one file

LoadOneResult AudioMetadataService::loadFileTrack(const QUrl& url, const std::atomic<bool>& cancelled)
{
    // The flag is checked before the work, after an interrupted open and after the chapters. A
    // cancelled load ends with reason `other`, like other unspecified failures.
    if (cancelled.load())
        return {std::nullopt, Reason::other};
    const QString path = url.toLocalFile();
    const QString ext = QFileInfo(path).suffix().toLower();
    const QString name = QFileInfo(path).fileName();

    // Duration, streams and chapters from the media library, within the load's
    // own limit; for the files the decode probe looks at, the same reading
    // decodes the stream's first second, so the file is opened once.
    std::unique_ptr<MediaAsset> asset;
    // Kept apart from other open errors, because an interruption can come from the ten-second
    // limit as well as from the cancel flag. Only the latter ends the load; otherwise it goes on
    // without an asset and relies on the fallbacks below.
    bool interrupted = false;
    try {
        const std::optional<double> probe =
            AudioStreamProbe::appliesTo(path) ? std::optional(AudioStreamProbe::kDecodeSeconds) : std::nullopt;
        asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10), &cancelled, probe);
    } catch (const MediaLoadInterrupted&) {
        interrupted = true;
    } catch (...) {
    }
    if (interrupted && cancelled.load())
        return {std::nullopt, Reason::other};

    std::optional<QString> audioLanguageCode;
    bool protectedAudio = false;
    if (asset) {
        const QList<MediaAsset::Track> audio = asset->tracks(MediaAsset::TrackKind::audio);
        if (!audio.isEmpty()) {
            // Protection, codec and language are judged by the first audio track alone.
            const MediaAsset::Track& first = audio.first();
            protectedAudio = MediaAsset::isProtected(first);
            // Refused here with `unsupportedCodec`, the one reason for which loadBatch does not
            // try a repair.
            if (MediaAsset::audioObjectType(first.extradata) == 42) {
                const QString line = QStringLiteral("❌ %1 is xHE-AAC (USAC), which cannot be decoded — refusing it").arg(name);
                Log::line(kServiceTag, line);
                ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioMetadataService] ") + line);
                return {std::nullopt, Reason::unsupportedCodec};
            }
            // "und" is the standard code for an undetermined language, so it counts as no
            // language.
            if (!first.language.isEmpty() && first.language != u"und")
                audioLanguageCode = first.language;
        }
        // A cut-short file is not a failure: it is logged, and the load continues with the
        // duration of what is there.
        if (const auto& shortfall = asset->frameShortfall()) {
            const QString line = QStringLiteral("⚠️ %1 holds %2 frames, its header counts %3 (the file was cut short): "
                                                "taken at what it holds, %4 s, not the header's %5 s")
                                     .arg(name)
                                     .arg(shortfall->held)
                                     .arg(shortfall->stated)
                                     .arg(QString::number(asset->duration(), 'f', 3),
                                          QString::number(shortfall->statedSeconds, 'f', 3));
            Log::line(kServiceTag, line);
            ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioMetadataService] ") + line);
        }
    }

    // Read once and used twice: for the tags here and for the chapters further down when an asset
    // is open.
    const MetadataItemSets tagItems = BookMetadataExtractor::loadItemSets(path);
    const ExtractedTrackTags tags = BookMetadataExtractor::extract(tagItems);
    // A language in the tags wins; the audio stream's code is only mapped to a name when the tags
    // have none.
    std::optional<QString> language = tags.language;
    if (!language && audioLanguageCode)
        language = LanguageCodeMapper::localizedName(*audioLanguageCode);

    // Zero stands for "unknown" throughout this step. A NaN or negative duration is turned into 0,
    // so it takes the same ffmpeg fallback as a missing one.
    double d = 0;
    if (asset) {
        const double seconds = asset->duration();
        d = (std::isfinite(seconds) && seconds >= 0) ? seconds : 0;
        // The media library counts an Ogg file to its last sample; ffmpeg's
        // summary, to the hundredth, only stands in where it knows none.
        if (d == 0)
            if (const auto ff = ffmpegDuration(path))
                d = *ff;
    } else if (const auto ff = ffmpegDuration(path)) {
        d = *ff;
    }
    if (d == 0) {
        const QString line = QStringLiteral("[AudioMetadataService] ❌ Zero duration after libav + FFprobe for ")
                             + name + QStringLiteral(" — treating as corrupt");
        // Cuts the leading tag, its two brackets and the space, since this logger takes the tag as
        // a separate argument; the diagnostic log gets the whole line.
        Log::info(kServiceTag, line.mid(kServiceTag.size() + 3));
        ExportDiagnosticLogger::shared().log(line);
        return {std::nullopt, Reason::zeroDuration};
    }
    // Copy-protected audio never decodes: it is loaded as what it is, so the
    // import tells it as protected rather than as a damaged file.
    if (protectedAudio) {
        const QString line = QStringLiteral("%1 holds copy-protected audio (an encrypted sample entry)").arg(name);
        Log::line(kServiceTag, line);
        ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioMetadataService] ") + line);
    } else if (!(asset ? AudioStreamProbe::canDecodeAudio(path, *asset) : AudioStreamProbe::canDecodeAudio(path))) {
        // Unlike an unsupported codec, this reason still lets loadBatch try a repair.
        return {std::nullopt, Reason::brokenAudioStream};
    }

    const QList<ChapterMarker> chapters = asset ? BookMetadataExtractor::extractChapters(path, *asset, tagItems)
                                                : BookMetadataExtractor::extractChapters(path);
    // Last check after the slow reading, so a load cancelled during the chapters does not deliver
    // a track.
    if (cancelled.load())
        return {std::nullopt, Reason::other};

    TrackFields f;
    // A new id on each load: loading the same file twice gives two distinct tracks.
    f.id = QUuid::createUuid();
    f.url = url;
    // Without a title tag the file name serves, minus its last suffix only: "Part.01.mp3" becomes
    // "Part.01".
    f.title = tags.title.isEmpty() ? QFileInfo(path).completeBaseName() : tags.title;
    f.duration = d;
    f.trackNumber = tags.trackNumber;
    f.discNumber = tags.discNumber;
    f.chapters = chapters;
    f.album = tags.album;
    f.albumArtist = tags.albumArtist;
    f.artist = tags.artist;
    // The composer tag supplies the narrator.
    f.narrator = tags.composer;
    f.year = tags.year;
    f.genre = tags.genre;
    f.language = language;
    f.comment = tags.comment;
    f.trackDescription = tags.description;
    f.longDescription = tags.summary;
    f.publisher = tags.publisher;
    f.copyright = tags.copyright;
    f.encodedBy = tags.encodedBy;
    f.encodedWith = tags.encodedWith;
    f.seriesName = tags.seriesName;
    f.seriesIndex = tags.seriesIndex;
    f.sortTitleOverride = tags.sortTitleOverride;
    f.sortAuthorOverride = tags.sortAuthorOverride;
    f.sortAlbumOverride = tags.sortAlbumOverride;
    // The codec value that marks protected audio; combineFormats tests for the same string and
    // leaves such a format's codec alone.
    if (protectedAudio)
        f.cachedCodec = QStringLiteral("paac");
    return {Track(std::move(f)), std::nullopt};
}

// ---- format facts

AudioSourceFormat AudioMetadataService::combineFormats(const AudioSourceFormat& av, const AudioSourceFormat& ff)
{
    // Starts from the media library's facts, so sample rate, channels and duration are its own.
    // ffmpeg contributes the bitrate, when it has one, and possibly the HE-AAC profile.
    AudioSourceFormat out = av;
    out.bitrate = ff.bitrate ? ff.bitrate : av.bitrate;
    // Protected audio stays protected, whatever profile its stream claims.
    if (av.codec == u"paac")
        return out;
    // ffmpeg's explicit HE-AAC finding comes first. Failing that, a stream that declares no
    // profile is judged by its bitrate per channel at 32 kHz or more: 64000 over 2 channels is
    // 32000, below 40000, so HE-AAC; 96000 over 2 is 48000 and keeps its codec. A channel count of
    // 0 is divided as 1.
    if (ff.codec == u"he-aac" || ff.codec == u"he-aacv2") {
        out.codec = ff.codec;
        out.codecLongName = ff.codecLongName;
    } else if (!av.profileDeclared && out.bitrate && av.sampleRate >= 32000
               && *out.bitrate / std::max<std::int64_t>(av.channels, 1) < 40000) {
        out.codec = QStringLiteral("he-aac");
        out.codecLongName = ff.codecLongName;
    }
    return out;
}

// Returns nullopt if the file cannot be opened or neither description succeeds.
std::optional<AudioSourceFormat> AudioMetadataService::inspectFormat(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QString ext = QFileInfo(path).suffix().toLower();
    // One reading of the file gives both opinions: the media library's
    // inspection and the input summary ffmpeg would print for it.
    std::shared_ptr<const MediaAsset> asset;
    try {
        asset = LibavAudioInspector().open(path);
    } catch (...) {
        return std::nullopt;
    }
    // Both lambdas turn exceptions into nullopt, so a failure of one description still leaves the
    // other to fall back on.
    const auto viaFFmpeg = [&]() -> std::optional<AudioSourceFormat> {
        try {
            return FFprobeInspector::describe(*asset, fileNameOf(url));
        } catch (...) {
            return std::nullopt;
        }
    };
    const auto viaMediaLibrary = [&]() -> std::optional<AudioSourceFormat> {
        try {
            return LibavAudioInspector::describe(*asset, path);
        } catch (...) {
            return std::nullopt;
        }
    };
    if (!avInspectableExtensions().contains(ext)) {
        if (auto ff = viaFFmpeg())
            return ff;
        return viaMediaLibrary();
    }
    const std::optional<AudioSourceFormat> av = viaMediaLibrary();
    if (!av)
        return viaFFmpeg();
    // Only plain AAC in an MP4 container gets the second opinion, since that is where
    // combineFormats may correct the profile.
    if (isMP4Family(url) && (av->codec == u"aac-lc" || av->codec == u"aac")) {
        if (const auto ff = viaFFmpeg()) {
            const AudioSourceFormat combined = combineFormats(*av, *ff);
            ExportDiagnosticLogger::shared().log(formatLine(QStringLiteral("[Inspect/AV+FF] "), url, combined)
                                                 + QStringLiteral(" (av=") + bitrateText(av->bitrate)
                                                 + QStringLiteral(" ff=") + bitrateText(ff->bitrate) + u')');
            return combined;
        }
    }
    // Also reached for AAC in MP4 when ffmpeg's description failed; the media library's view then
    // stands alone.
    ExportDiagnosticLogger::shared().log(formatLine(QStringLiteral("[Inspect/AV] "), url, *av));
    return av;
}

// A missing file gives an empty stamp rather than an error. The time is kept in UTC, so the stamp
// does not shift with the local time zone.
AudioMetadataService::FileStamp AudioMetadataService::FileStamp::of(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return {};
    return {info.lastModified().toUTC(), std::uint64_t(info.size())};
}

// Keeps the length and order of `tracks`; a track whose URL has no result passes through
// unchanged.
QList<Track> AudioMetadataService::applyFormats(const QList<Track>& tracks,
                                                const QHash<QUrl, AudioSourceFormat>& results,
                                                QHash<QUrl, FileStamp>& stamps)
{
    QList<Track> out;
    out.reserve(tracks.size());
    for (const Track& t : tracks) {
        const auto it = results.constFind(t.url());
        if (it == results.constEnd()) {
            out.append(t);
            continue;
        }
        // `stamps` belongs to the caller and acts as a cache, so a file shared by many tracks is
        // looked up on disk once.
        if (!stamps.contains(t.url()))
            stamps.insert(t.url(), FileStamp::of(t.url()));
        const FileStamp& stamp = stamps[t.url()];
        TrackFields f = t.fields();
        f.cachedCodec = it->codec;
        // Overwrites even with an empty bitrate, so no value from an earlier inspection survives
        // beside the new codec.
        f.cachedBitrate = it->bitrate;
        f.cachedSampleRate = it->sampleRate;
        f.cachedChannels = it->channels;
        f.cachedFileModificationDate = stamp.modDate;
        f.cachedFileSize = stamp.fileSize;
        out.append(Track(std::move(f)));
    }
    return out;
}

// Flags tracks cached as HE-AAC of either kind for another inspection. A track without a cached
// codec is not flagged.
bool AudioMetadataService::hasSuspectProfileCache(const Track& track)
{
    const std::optional<QString>& codec = track.cachedCodec();
    return codec && (*codec == u"he-aac" || *codec == u"he-aacv2");
}

bool AudioMetadataService::hasSuspectProfileCache(const QList<Bookmark>& bookmarks)
{
    return std::any_of(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) {
        return std::any_of(b.tracks.begin(), b.tracks.end(),
                           [](const Track& t) { return hasSuspectProfileCache(t); });
    });
}

// Returns nullopt both when no track is suspect and when a new inspection changes nothing, so a
// value always means there is something different to store.
std::optional<QList<Bookmark>> AudioMetadataService::refreshSuspectProfileCaches(const QList<Bookmark>& bookmarks) const
{
    QList<Track> suspect;
    for (const Bookmark& b : bookmarks)
        for (const Track& t : b.tracks)
            if (hasSuspectProfileCache(t))
                suspect.append(t);
    if (suspect.isEmpty())
        return std::nullopt;
    // Same length and order as given: the refreshed tracks go back in turn.
    const QList<Track> refreshed = refreshCachedFormats(suspect);
    // Compares exactly the six fields applyFormats writes. The file stamp is among them, so a
    // touched file counts as changed even if its codec is the same.
    const auto sameCache = [](const TrackFields& a, const TrackFields& b) {
        return a.cachedCodec == b.cachedCodec && a.cachedBitrate == b.cachedBitrate
            && a.cachedSampleRate == b.cachedSampleRate && a.cachedChannels == b.cachedChannels
            && a.cachedFileModificationDate == b.cachedFileModificationDate && a.cachedFileSize == b.cachedFileSize;
    };
    QList<Bookmark> out = bookmarks;
    bool changed = false;
    // Advances only on suspect tracks, matching the order in which they were gathered: suspects at
    // positions 1 and 4 take refreshed tracks 0 and 1. Each track is tested before it is replaced,
    // so one that stops being HE-AAC does not shift the rest.
    qsizetype next = 0;
    for (Bookmark& b : out)
        for (Track& t : b.tracks)
            if (hasSuspectProfileCache(t)) {
                changed = changed || !sameCache(t.fields(), refreshed[next].fields());
                t = refreshed[next++];
            }
    if (!changed)
        return std::nullopt;
    return out;
}

QList<Track> AudioMetadataService::refreshCachedFormats(const QList<Track>& tracks, const ProgressCallback& onProgress,
                                                        const CancellationToken* token) const
{
    if (tracks.isEmpty() || loadCancelled(token))
        return tracks;
    // Each file is inspected once however many tracks share it: tracks on A, A, B give the files
    // A, B and the positions A {0, 1}, B {2}.
    QList<QUrl> distinct;
    QSet<QUrl> seen;
    for (const Track& t : tracks)
        if (!seen.contains(t.url())) {
            seen.insert(t.url());
            distinct.append(t.url());
        }
    // One slot per distinct file, written by its own thread. A slot left empty by a failed or
    // unstarted inspection leaves its tracks with their former cache.
    std::vector<std::optional<AudioSourceFormat>> found(size_t(distinct.size()));
    // Each file's facts go into its own tracks as its inspection finishes:
    // the pass touches every track once, however many chunks report.
    QHash<QUrl, QList<qsizetype>> positions;
    for (qsizetype i = 0; i < tracks.size(); ++i)
        positions[tracks[i].url()].append(i);
    QList<Track> current = tracks;
    // Counts the files already applied and lives across calls of `collect`, so each call handles
    // only those finished since the last one.
    qsizetype collected = 0;
    auto collect = [&](qsizetype finished) {
        for (; collected < finished; ++collected) {
            if (!found[size_t(collected)])
                continue;
            const QUrl& url = distinct[collected];
            QHash<QUrl, AudioSourceFormat> one{{url, *found[size_t(collected)]}};
            // New for each file and shared by its tracks, so all of them carry the same stamp.
            QHash<QUrl, FileStamp> stamps;
            for (const qsizetype at : positions.value(url))
                current[at] = applyFormats({current[at]}, one, stamps).first();
        }
    };
    runInChunks(
        distinct.size(), refreshParallelism(processorCount()), token,
        [&](qsizetype i) { found[size_t(i)] = inspectFormat(distinct[i]); },
        [&](qsizetype finished) {
            // Collects first, so the callback sees the tracks with this chunk's facts. Progress
            // counts files, not tracks, and includes those that failed: 20 files at a parallelism
            // of 8 report 8, 16 and 20.
            collect(finished);
            if (onProgress)
                onProgress(current, int(finished), int(distinct.size()));
        });
    collect(qsizetype(distinct.size()));
    return current;
}
