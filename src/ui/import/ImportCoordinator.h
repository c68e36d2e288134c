#pragma once

// The one import road of the application: every file that reaches the open
// book (a drop, Add Files…, a file opened from outside) goes through
// startImport. A run expands folders, turns dropped videos into their
// soundtracks (one after another, the user picking a stream where a video
// has several), keeps the supported audio, applies the
// M4B rules, skips files the book already has, loads the new files in
// batches of 20, repairs their tags, merges and orders them, stores them in
// the book (one undo step when the book already has chapters), applies chapter
// files, fills the metadata from the tags, caches format facts in the
// background and reports repaired and skipped files once.
//
// Every run owns its own staged tracks, snapshot and cancellation token: a
// newer run or reset cancels it, and a cancelled run's late results never
// touch the book or the newer run. GUI thread only.

#include "import/FileImportService.h"
#include "book/BookmarksStore.h"
#include "book/ImportFinalizer.h"
#include "import/TrackLoadOutcome.h"
#include "import/sidecar/SidecarDiscoveryService.h"
#include "model/Bookmark.h"
#include "model/Track.h"
#include "platform/Async.h"
#include "platform/FileContentIdentity.h"
#include "ui/import/ImportLog.h"
#include "ui/import/ImportServices.h"
#include "ui/import/ImportTexts.h"
#include "ui/import/VideoTrackPicker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppSettingsService;
class BookMetadataStore;
class BookmarksStore;
class BookmarksUndoManager;
class ChapterViewModel;
class ManualCancellationToken;
class ImportRun;
class ExtractedAudioLibrary;
struct VideoExtractionResult;

// Where a run's files come from: the editor (a drop, Add Files…, Open…), or
// outside the application (the command line, a second start, the file manager).
enum class ImportOrigin { editor, outside };

// What the import coordinator works with; every empty field gets its default.
struct ImportCoordinatorServices {
    // Expands folders into the importable files under them (none: a new FileImportService).
    std::shared_ptr<const FileImporting> fileImporter;
    // Loads files and caches format facts (none: over a new AudioMetadataService).
    std::shared_ptr<ImportTrackLoader> loader;
    // Preferences: sort mode, auto-sort, completion sound (none: the shared service).
    AppSettingsService* settings = nullptr;
    // Modal alerts (none: message boxes).
    std::shared_ptr<ImportAlertPresenter> alerts;
    // Diagnostics (none given: the shared diagnostic log).
    std::optional<ImportLogSink> log;
    // Seconds on a steady clock (none: the process's monotonic clock).
    std::function<double()> clock;
    // True while a library operation rewrites book records: imports are refused.
    std::function<bool()> exclusiveOperationRunning;
    // The stream choice for a video with several (none: the modal picker).
    std::function<std::optional<VideoTrackPicker::Result>(const QString& fileName,
                                                          const QList<VideoAudioStream>& streams,
                                                          bool offerApplyToAll)>
        pickStream;
    // The ffmpeg of the video step (none: the application's).
    std::optional<QString> videoFFmpegPath;
    // Where soundtracks go (empty: the extracted-audio folder).
    QString extractedAudioFolder;
    // What stored library books still need (none: the library on disk).
    std::shared_ptr<const ExtractedAudioLibrary> library;
};

class ImportCoordinator : public QObject {
    Q_OBJECT
public:
    using Services = ImportCoordinatorServices;

    explicit ImportCoordinator(Services services = {}, QObject* parent = nullptr);
    ~ImportCoordinator() override;

    // Starts a run over `urls` (files and folders, any order) into the open
    // book; returns at once. Refused with an alert while a library operation
    // rewrites books; otherwise cancels the running import first.
    void startImport(const QList<QUrl>& urls, std::shared_ptr<ChapterViewModel> chapters,
                     std::shared_ptr<BookMetadataStore> metadata, std::shared_ptr<BookmarksStore> bookmarks,
                     std::shared_ptr<BookmarksUndoManager> undo, ImportOrigin origin = ImportOrigin::editor);
    // A new, empty book: stops the running import and caching pass, empties
    // the progress fields, and (when given) the view model's tracks.
    void reset(std::shared_ptr<ChapterViewModel> chapters = nullptr);

    bool isImporting() const { return m_isImporting; }
    int total() const { return m_total; }
    int done() const { return m_done; }
    // A run exists (loading, or on its way to staging).
    bool hasRunningImport() const { return !m_run.isNull(); }
    const std::optional<SidecarMatchResult>& discoveredSidecar() const { return m_discoveredSidecar; }
    const QList<Track>& detectedDRMFiles() const { return m_detectedDRM; }
    const QList<Track>& detectedXHEAACFiles() const { return m_detectedXHEAAC; }
    void clearDetectedDRMFiles();
    void clearDetectedXHEAACFiles();
    const QList<QUrl>& pendingSidecarFiles() const { return m_pendingSidecarFiles; }
    // Chapter files that came with a drop; set before startImport.
    void setPendingSidecarFiles(const QList<QUrl>& urls) { m_pendingSidecarFiles = urls; }
    const std::optional<QString>& videoExtractionMessage() const { return m_videoMessage; }
    double videoExtractionFraction() const { return m_videoFraction; }
    bool didFinalizeOnce() const { return m_didFinalizeOnce; }
    // The texts of the last post-import report (none when nothing was repaired or skipped).
    const std::optional<ImportAlertText>& lastReport() const { return m_lastReport; }

    void setFinalizer(std::shared_ptr<const ImportFinalizing> finalizer) { m_finalizer = std::move(finalizer); }
    // Called once per run that staged tracks, with the book's track URLs in order.
    void setOnImportCompleted(std::function<void(const QList<QUrl>&)> callback) { m_onCompleted = std::move(callback); }
    // Asked once a run has found its audio files, before any is read: true
    // when they already are a stored book, which was opened instead; the run
    // then ends without touching the book. Unset: every run imports.
    using StoredBookOpener = std::function<AsyncTask<bool>(QList<QUrl> audioFiles, ImportOrigin origin)>;
    void setStoredBookOpener(StoredBookOpener opener) { m_openStoredBook = std::move(opener); }

    // Steps of the road, public for tests and the main window.
    // Refuses (after the alert) when the import would mix M4B files with others.
    bool enforceM4BRules(const ChapterViewModel& chapters, const QList<QUrl>& importURLs);
    // Lays the first dropped chapter file over the book; empties the pending list.
    // The book's audio files in chapter order, each once, with its length.
    static QList<CueParser::BookFile> bookFilesOf(const BookmarksStore& store);
    // A file that proves no code page of its own is read in `albumCodePage`,
    // the one the book's tags proved.
    void applyPendingSidecarFile(BookmarksStore& store, std::int64_t totalDurationMs,
                                 const SidecarFileReader::AlbumCodePage& albumCodePage = std::nullopt);
    // Looks for chapter files beside the new book's audio; the work continues after the call.
    void discoverSidecarsAfterImport(const QList<Track>& tracks, std::shared_ptr<BookmarksStore> store,
                                     const SidecarFileReader::AlbumCodePage& albumCodePage = std::nullopt);
    // What a video offers the book: its container title and cover picture.
    struct VideoMetadataHint {
        std::optional<QString> title;
        std::optional<QByteArray> coverData;
        bool operator==(const VideoMetadataHint&) const = default;
    };
    struct VideoExtraction {
        QList<QUrl> extracted;                    // one audio file per video that worked, in input order
        QList<VideoExtractionFailure> failures;   // in input order
        QHash<QUrl, VideoMetadataHint> hints;     // by extracted file
    };
    // Turns each video into one audio file of the extracted-audio folder, one
    // after another: probe, stream choice (the picker, or the batch choice),
    // extraction with progress, registration of the video as the track's
    // source, and its title and cover. Returns at once; `done` runs on the
    // GUI thread with what was gathered (early when `token` is cancelled).
    void extractAudioFromVideos(const QList<QUrl>& videos, std::shared_ptr<ManualCancellationToken> token,
                                std::function<void(const VideoExtraction&)> done);
    // The stream of a video for a remembered batch choice: the first in that
    // language, else the one at that index, else the default, else the first.
    static VideoAudioStream streamForBatchChoice(const QList<VideoAudioStream>& streams,
                                                 const std::optional<QString>& language, int audioIndex);
    // A title when the book has none and a cover when it has none, from the
    // first track (in book order) whose video offers one.
    static void applyVideoMetadataHints(const QHash<QUrl, VideoMetadataHint>& hints, BookMetadataStore& metadata,
                                        const QList<Track>& tracks);
    QString extractedAudioFolder() const;
    // Removes the soundtracks of the extracted-audio folder that nothing
    // refers to any more: not the open book's `tracks`, no step of `undo`,
    // no stored book, no import under way. Queued; returns at once.
    void cleanExtractedAudio(const QList<Track>& tracks, const BookmarksUndoManager* undo);
    // Cleans the folder whenever steps that held a soundtrack leave `undo`'s
    // history; `bookTracks` gives the open book's tracks at that moment.
    void followHistory(const std::shared_ptr<BookmarksUndoManager>& undo, std::function<QList<Track>()> bookTracks);
    void presentVideoExtractionFailures(const QList<VideoExtractionFailure>& failures);
    void presentImportReport(const QList<QUrl>& repaired, const QList<TrackLoadOutcome::UnreadableFile>& unreadable);
    // Cached format facts of a caching pass merged into the book's current
    // tracks by id; dropped when the pass is no longer the current one. Each
    // update of a pass brings only the tracks whose facts came since the one
    // before, and only those are looked at.
    void publishCachedTracks(quint64 pass, const QList<Track>& cached, const std::weak_ptr<ChapterViewModel>& chapters,
                             const std::weak_ptr<BookmarksStore>& store);
    quint64 currentCachingPass() const { return m_cachingPass; }

    // Waits (spinning the event loop) until no run and no background step of
    // the coordinator is left; for tests and the quit path. False on timeout.
    bool waitForIdle(int timeoutMs);

signals:
    void importingChanged(bool importing);
    void progressChanged(int done, int total);
    void videoExtractionChanged();
    void detectedFilesChanged();
    void discoveredSidecarChanged();
    // A run ended: staged its tracks, found nothing new, was refused or cancelled.
    void runEnded(bool staged);
    // The post-import report, just before it is shown.
    void importReportReady(const ImportAlertText& report);

private:
    // Looks for chapter files beside the book's files, per file and then for the whole book.
    void discoverSidecars(const QList<QUrl>& urls, const SidecarDiscoveryService::DurationTable& durations,
                          std::int64_t totalMs, const std::shared_ptr<BookmarksStore>& store,
                          const std::function<bool()>& stillThisBook,
                          const SidecarFileReader::AlbumCodePage& albumCodePage);
    friend class ImportRun;
    bool isCurrent(const ImportRun* run) const;
    // No run and no background step is left: the memory they freed goes back.
    void releaseFreedMemoryWhenIdle();
    void setImporting(bool importing);
    void setProgress(int done, int total);
    void setVideoExtraction(const std::optional<QString>& message, double fraction);
    void runStart(ImportRun* run);
    void afterCollection(ImportRun* run);
    void extractVideos(ImportRun* run);
    void afterVideos(ImportRun* run);
    struct VideoStep;
    void nextVideo(std::shared_ptr<VideoStep> step);
    void extractChosenStream(std::shared_ptr<VideoStep> step, const QUrl& video, const VideoProbeResult& probe,
                             const VideoAudioStream& stream);
    void finishVideo(std::shared_ptr<VideoStep> step, const QUrl& video, const VideoProbeResult& probe,
                     const VideoAudioStream& stream, const VideoExtractionResult& extracted,
                     const std::optional<FileContentIdentity>& videoIdentity);
    void loadNextBatch(ImportRun* run);
    void afterLoading(ImportRun* run);
    void afterRepair(ImportRun* run, const QList<Track>& repaired);
    // What staging puts in place, made on a worker: the book's whole track
    // list, its natural order and, for a new book, its chapters with what the
    // store derives from them.
    struct Staging {
        QList<Track> ordered;
        std::vector<qsizetype> naturalOrder;
        std::optional<BookmarksStore::PreparedBookmarks> prebuilt;
        // The folder the finaliser reads the book's cover and facts from.
        std::optional<QUrl> sourceFolder;
    };
    void stage(ImportRun* run, const Staging& staging);
    void finishCancelled(ImportRun* run);
    void endRun(ImportRun* run, bool staged);
    void startFormatCaching(const QList<Track>& ordered, const std::shared_ptr<ChapterViewModel>& chapters,
                            const std::shared_ptr<BookmarksStore>& store,
                            const std::shared_ptr<BookMetadataStore>& metadata);
    void log(const QString& line) const;
    bool logActive() const;
    double now() const;
    AppSettingsService& settings() const;
    void trackBackground(QFuture<void> future);

    Services m_services;
    ImportLogSink m_log;
    std::shared_ptr<QThreadPool> m_pool;
    SidecarDiscoveryService m_sidecarDiscovery;
    std::shared_ptr<const ImportFinalizing> m_finalizer;
    std::function<void(const QList<QUrl>&)> m_onCompleted;
    StoredBookOpener m_openStoredBook;

    bool m_isImporting = false;
    int m_total = 0;
    int m_done = 0;
    std::optional<SidecarMatchResult> m_discoveredSidecar;
    QList<Track> m_detectedDRM;
    QList<Track> m_detectedXHEAAC;
    QList<QUrl> m_pendingSidecarFiles;
    std::optional<QString> m_videoMessage;
    double m_videoFraction = 0;
    bool m_didFinalizeOnce = false;
    std::optional<ImportAlertText> m_lastReport;

    QPointer<ImportRun> m_run;
    // Every run and every reset takes the next number; the book remembers
    // the number of the last one that wrote it.
    quint64 m_generation = 0;
    quint64 m_bookWriteGeneration = 0;
    quint64 m_cachingPass = 0;
    std::shared_ptr<ManualCancellationToken> m_cachingToken;
    int m_background = 0;
};
