#pragma once

#include "import/TrackLoadOutcome.h"
#include "media/AudioSourceFormat.h"
#include "model/Bookmark.h"
#include "model/Track.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class CancellationToken;

// Announces the total duration of every batch load that had at least one file.
class ImportNotifications : public QObject {
    Q_OBJECT
public:
    static ImportNotifications& shared();
    // Emits totalDurationUpdated on the main thread (queued from other threads).
    void postTotalDuration(double seconds);

signals:
    void totalDurationUpdated(double seconds);
};

// Turns audio file URLs into tracks: many files at once, each within a time
// limit, optionally repaired when the first attempt fails, every failure
// reported with its reason. Keeps no state between calls; every call blocks
// its caller (run it away from the main thread) and never throws.
class AudioMetadataService {
public:
    // Loads one file; `cancelled` turns true when the load should stop.
    using FileLoader = std::function<LoadOneResult(const QUrl& url, const std::atomic<bool>& cancelled)>;
    // Re-muxes a damaged file; the repaired copy's path or nothing.
    using Repairer = std::function<std::optional<QString>(const QString& path)>;
    // Called after every chunk of a format refresh: tracks so far, finished files, distinct files.
    using ProgressCallback = std::function<void(const QList<Track>& tracks, int finished, int total)>;

    struct Options {
        FileLoader loader;                               // default: loadFileTrack
        Repairer repairer;                               // default: the shared repair service
        std::chrono::milliseconds timeLimit{10000};      // per file and attempt
        int activeProcessorCount = 0;                    // 0: the machine's count
        QString durableRepairFolder;                     // empty: durableRepairRoot()
    };

    AudioMetadataService();
    explicit AudioMetadataService(Options options);

    std::pair<QList<Track>, double> loadTracksWithTotalDuration(const QList<QUrl>& urls,
                                                                const CancellationToken* token = nullptr) const;
    QList<Track> loadTracks(const QList<QUrl>& urls, const CancellationToken* token = nullptr) const;
    TrackLoadOutcome loadTracksWithOutcome(const QList<QUrl>& urls, const CancellationToken* token = nullptr) const;
    TrackLoadOutcome loadBatch(const QList<QUrl>& urls, bool allowRepair,
                               const CancellationToken* token = nullptr) const;

    // The tracks with their cached format facts (codec, bit rate, sample rate,
    // channels, file date and size) filled; same length and order as given.
    QList<Track> refreshCachedFormats(const QList<Track>& tracks, const ProgressCallback& onProgress = {},
                                      const CancellationToken* token = nullptr) const;

    // Caches written before the AAC profile was read from the stream guessed
    // HE-AAC from a low bit rate per channel; a stored "he-aac" or "he-aacv2"
    // may therefore be plain AAC-LC.
    static bool hasSuspectProfileCache(const Track& track);
    static bool hasSuspectProfileCache(const QList<Bookmark>& bookmarks);
    // The chapters with the format facts of every track that has such a cache
    // read again from its file, when any cached fact changed; nothing
    // otherwise. Only those files are read; one that cannot be read keeps its
    // cache. Blocks: run it away from the main thread.
    std::optional<QList<Bookmark>> refreshSuspectProfileCaches(const QList<Bookmark>& bookmarks) const;

    // min(max(cores − 2, 4), 12) files are loaded at once.
    static int batchParallelism(int activeProcessorCount);
    // min(max(cores − 2, 6), 16) files are inspected at once.
    static int refreshParallelism(int activeProcessorCount);

    // Reads one file into a track: duration, tags, language, chapter marks, sort key.
    static LoadOneResult loadFileTrack(const QUrl& url, const std::atomic<bool>& cancelled);

    // One file's format facts: the in-process inspector or ffmpeg first, by file type.
    static std::optional<AudioSourceFormat> inspectFormat(const QUrl& url);
    // Plain AAC in an MP4 file as the in-process inspector saw it, refined with
    // what ffmpeg reports: HE-AAC from ffmpeg's profile or from a low bit rate per channel.
    static AudioSourceFormat combineFormats(const AudioSourceFormat& av, const AudioSourceFormat& ff);
    // A file's modification date and size, read at most once per refresh.
    struct FileStamp {
        std::optional<QDateTime> modDate;
        std::optional<std::uint64_t> fileSize;
        // The file's stamp now (empty when it is not there).
        static FileStamp of(const QUrl& url);
    };
    // `tracks` with the formats of `results` applied; stamps missing from
    // `stamps` are read from the files and added.
    static QList<Track> applyFormats(const QList<Track>& tracks, const QHash<QUrl, AudioSourceFormat>& results,
                                     QHash<QUrl, FileStamp>& stamps);

    // The application's own folder that keeps repaired copies a book reads from.
    static QString durableRepairRoot();

private:
    LoadOneResult timeLimitedLoad(const QUrl& url, const CancellationToken* token) const;
    std::optional<QString> keepRepairedCopy(const QString& repairedPath) const;
    int processorCount() const;

    Options m_options;
};
