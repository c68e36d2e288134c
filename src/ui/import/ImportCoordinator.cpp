/*
 * Takes an import from the given URLs to a filled book: files are collected, offered to the
 * library, videos give up their soundtracks, tags are loaded in batches and repaired, and the
 * result is staged. The slow parts run on workers, and their continuations come back to an
 * ImportRun, whose token is tested before the next step. A new start or a reset cancels the run
 * before it, and the generation numbers tell whose state the book holds. Staging then starts
 * format caching, the metadata finaliser and the search for chapter files as counted background
 * work.
 */
#include "ui/import/ImportCoordinator.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterListCommands.h"
#include "book/ChapterViewModel.h"
#include "platform/CancellationToken.h"
#include "import/SupportedMediaTypes.h"
#include "import/TrackOrdering.h"
#include "import/sidecar/SidecarFileReader.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarValidationService.h"
#include "import/tags/TagEncodingRepair.h"
#include "model/AppSettingsService.h"
#include "import/video/ExtractedAudioFolder.h"
#include "import/video/VideoSourceStore.h"
#include "media/video/VideoAudioExtraction.h"
#include "media/video/VideoAudioProbe.h"
#include "model/TextHelpers.h"
#include "platform/FileContentIdentity.h"
#include "platform/FutureThen.h"
#include "platform/SecurityScopedBookmark.h"
#include "ui/import/ExtractedAudioCleanup.h"
#include "platform/FreedMemory.h"
#include "platform/LongStepTurns.h"
#include "ui/import/ImportRules.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <mutex>

// One run of the road: its inputs, its own token, staged tracks and snapshot.
// Continuations of the run are bound to this object.
class ImportRun : public QObject {
public:
    using QObject::QObject;

    // Taken from the coordinator's growing counter. finishCancelled compares it with the
    // generation that last wrote the book.
    quint64 generation = 0;
    QList<QUrl> urls;
    ImportOrigin origin = ImportOrigin::editor;
    std::shared_ptr<ChapterViewModel> chapters;
    std::shared_ptr<BookMetadataStore> metadata;
    std::shared_ptr<BookmarksStore> bookmarks;
    std::shared_ptr<BookmarksUndoManager> undo;
    // Each run has a token of its own, shared with its workers, so cancelling an old run does not
    // touch the one that replaces it.
    std::shared_ptr<ManualCancellationToken> token = std::make_shared<ManualCancellationToken>();

    QList<QUrl> inputFolders;
    // The collected files sorted by kind, on a worker: telling a video or a
    // chapter file may read the file, thousands of times on a large folder.
    struct Collected {
        // The number of files found, including those that end up in none of the lists below.
        qsizetype count = 0;
        QList<QUrl> audio; // supported audio, in collection order
        QList<QUrl> videos;
        QList<QUrl> chapterFiles;
        QList<TrackLoadOutcome::UnreadableFile> leftOut;
    };
    Collected collected;
    // Soundtracks taken from the videos. Each one is held against clean-ups until endRun releases
    // it.
    QList<QUrl> extracted;
    // Keyed by the URL of the soundtrack, not of the video, because that is the URL the track
    // carries.
    QHash<QUrl, ImportCoordinator::VideoMetadataHint> hints;
    QList<QUrl> newURLs;
    // How many of newURLs have gone to the loader, and so the index where the next batch begins.
    qsizetype handedOut = 0;
    // False until loading begins. A run cancelled before that has no snapshot to put back.
    bool tookSnapshot = false;
    QList<Track> staged;
    QList<Track> snapshot;
    // The newly loaded tracks alone, after the repair; the merged list of the whole book comes
    // with Staging.
    QList<Track> repairedTracks;
    // The code page the new files' tags (and the chapter files beside them) proved.
    SidecarFileReader::AlbumCodePage albumCodePage;
    // Chapters in the book before this run staged anything. Zero marks a new book, whose chapters
    // are built from scratch.
    qsizetype priorChapterCount = 0;
    QList<QUrl> repairedOriginals;
    QList<TrackLoadOutcome::UnreadableFile> unreadable;
    double runStart = 0, collectStart = 0, collectEnd = 0, loadStart = 0, loadEnd = 0;

    bool cancelled() const { return token->isCancelled(); }
};

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

double monotonicSeconds()
{
    // The timer starts with the first call, and C++ guards that initialisation against threads
    // that race for it. A call 2.5 seconds later gives about 1002.5.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Offset so the first reading is never 0 (a throttle starts at 0).
    return 1000.0 + double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

// Puts a default in place of each missing importer, loader, alert presenter and clock, because the
// steps below call them without a null test.
ImportCoordinator::ImportCoordinator(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_pool(std::make_shared<QThreadPool>())
{
    if (!m_services.fileImporter)
        m_services.fileImporter = std::make_shared<FileImportService>();
    if (!m_services.loader)
        m_services.loader = std::make_shared<DefaultImportTrackLoader>();
    if (!m_services.alerts)
        m_services.alerts = std::make_shared<MessageBoxImportAlertPresenter>();
    m_log = m_services.log ? *m_services.log : ImportLogSink::diagnosticLogger();
    if (!m_services.clock)
        m_services.clock = monotonicSeconds;
    // The probes, repairs, staging and other work given to this pool share four threads; anything
    // beyond that waits in the pool's queue.
    m_pool->setMaxThreadCount(4);
}

ImportCoordinator::~ImportCoordinator()
{
    // Both tokens are cancelled before the wait, so workers that watch them can stop early. With
    // the wait first, it would last as long as all their remaining work.
    if (m_run)
        m_run->token->cancel();
    if (m_cachingToken)
        m_cachingToken->cancel();
    m_pool->waitForDone();
}

AppSettingsService& ImportCoordinator::settings() const
{
    return m_services.settings ? *m_services.settings : AppSettingsService::shared();
}

double ImportCoordinator::now() const
{
    return m_services.clock();
}

bool ImportCoordinator::logActive() const
{
    return m_log.isActive && m_log.isActive();
}

void ImportCoordinator::log(const QString& line) const
{
    if (logActive() && m_log.log)
        m_log.log(line);
}

// True for the run that m_run points to, as long as it has not been cancelled. The steps below ask
// this before they touch the shared importing and progress state, so a late step of an older run
// does not disturb what the newer one shows.
bool ImportCoordinator::isCurrent(const ImportRun* run) const
{
    return run && m_run.data() == run && !run->cancelled();
}

void ImportCoordinator::setImporting(bool importing)
{
    if (m_isImporting == importing)
        return;
    m_isImporting = importing;
    emit importingChanged(importing);
    releaseFreedMemoryWhenIdle();
}

void ImportCoordinator::setProgress(int done, int total)
{
    if (m_done == done && m_total == total)
        return;
    m_done = done;
    m_total = total;
    emit progressChanged(done, total);
}

// A message of nullopt means that no video is being worked on. Progress that arrives late checks
// for that before it writes a fraction.
void ImportCoordinator::setVideoExtraction(const std::optional<QString>& message, double fraction)
{
    if (m_videoMessage == message && m_videoFraction == fraction)
        return;
    m_videoMessage = message;
    m_videoFraction = fraction;
    emit videoExtractionChanged();
}

void ImportCoordinator::clearDetectedDRMFiles()
{
    m_detectedDRM.clear();
    emit detectedFilesChanged();
}

void ImportCoordinator::clearDetectedXHEAACFiles()
{
    m_detectedXHEAAC.clear();
    emit detectedFilesChanged();
}

void ImportCoordinator::trackBackground(QFuture<void> future)
{
    // Counted until it ends in any way: done, cancelled or failed.
    ++m_background;
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        --m_background;
        watcher->deleteLater();
        releaseFreedMemoryWhenIdle();
    });
    // Set after the signal is connected, so the end of a future that is already finished is not
    // missed and the count comes down again.
    watcher->setFuture(future);
}

// Runs whenever the importing state changes or a piece of background work ends. It does nothing
// until the last of them is over, so memory is not handed back in the middle of an import.
void ImportCoordinator::releaseFreedMemoryWhenIdle()
{
    // An import of thousands of files frees most of what its workers made.
    if (!m_isImporting && m_run.isNull() && m_background == 0)
        FreedMemory::release();
}

// Idle means no current run, no counted background work and no busy pool thread. Events are
// processed inside this call, so continuations and slots run before it returns. False means that
// the time ran out first.
bool ImportCoordinator::waitForIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The wait sleeps between events; the tick wakes it to look at the pool,
    // whose workers end without posting an event.
    QTimer tick;
    tick.start(2);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents does not carry out deferred deletes of the outer loop, so they are sent
        // here; ended runs and watchers then go away while the wait is still on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_run.isNull() && m_background == 0 && m_pool->activeThreadCount() == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- start and reset

void ImportCoordinator::startImport(const QList<QUrl>& urls, std::shared_ptr<ChapterViewModel> chapters,
                                    std::shared_ptr<BookMetadataStore> metadata,
                                    std::shared_ptr<BookmarksStore> bookmarks,
                                    std::shared_ptr<BookmarksUndoManager> undo, ImportOrigin origin)
{
    // Tested before the current run is cancelled, so a refused import leaves a running one as it
    // is.
    if (m_services.exclusiveOperationRunning && m_services.exclusiveOperationRunning()) {
        m_services.alerts->showAlert([] { return ImportTexts::busyRefusal(); });
        return;
    }
    // The undo manager is the one argument that may be null; the later steps test for it.
    if (!chapters || !metadata || !bookmarks)
        return;
    // The old run is cancelled but not deleted. Its next step sees the token, puts the book back
    // if that is still its business, and ends the run itself.
    if (m_run)
        m_run->token->cancel();

    auto* run = new ImportRun(this);
    run->generation = ++m_generation;
    run->urls = urls;
    run->origin = origin;
    run->chapters = std::move(chapters);
    run->metadata = std::move(metadata);
    run->bookmarks = std::move(bookmarks);
    run->undo = std::move(undo);
    m_run = run;
    // The run begins on the next turn of the event loop, like a task.
    QTimer::singleShot(0, run, [this, run] { runStart(run); });
}

void ImportCoordinator::reset(std::shared_ptr<ChapterViewModel> chapters)
{
    // A reset takes back what an import shows, makes runs and caching passes already under way
    // stale, and then empties the track list of the given book. With null chapters the book itself
    // is not touched.
    setImporting(false);
    setProgress(0, 0);
    setVideoExtraction(std::nullopt, m_videoFraction);
    if (m_discoveredSidecar) {
        m_discoveredSidecar.reset();
        emit discoveredSidecarChanged();
    }
    m_pendingSidecarFiles.clear();
    if (m_run)
        m_run->token->cancel();
    // Cleared at once, although the cancelled run still has to reach its own end. endRun compares
    // pointers, so that late end does not clear a run started in the meantime.
    m_run = nullptr;
    if (m_cachingToken)
        m_cachingToken->cancel();
    m_cachingToken.reset();
    // The token alone is not enough: a result may already be on its way from a worker. Its
    // continuation compares the pass number and drops it.
    ++m_cachingPass;
    // Whatever older runs still deliver must not reach the new book.
    m_bookWriteGeneration = ++m_generation;
    if (chapters) {
        chapters->setTracks({});
        chapters->tracksDidChange();
        chapters->setSelection({});
    }
}

// ---------------------------------------------------------------- collecting

void ImportCoordinator::runStart(ImportRun* run)
{
    // A newer start or a reset may have cancelled the run between startImport and this turn of the
    // event loop.
    if (run->cancelled()) {
        finishCancelled(run);
        return;
    }
    run->runStart = now();
    log(QStringLiteral("[Import] ========== IMPORT STARTED =========="));
    log(QStringLiteral("[Import] Input URLs: %1").arg(run->urls.size()));
    // Tested once around the loop, so the look at the disk for each URL is spared when nobody
    // listens to the log.
    if (logActive())
        for (qsizetype i = 0; i < run->urls.size(); ++i) {
            const QUrl& url = run->urls[i];
            const QString path = url.toLocalFile();
            log(QStringLiteral("[Import]   url[%1] ").arg(i) + url.fileName() + QStringLiteral(" isDir=")
                + yesNo(url.path().endsWith(QLatin1Char('/'))) + QStringLiteral(" exists=")
                + yesNo(!path.isEmpty() && QFileInfo::exists(path)));
        }

    run->collectStart = now();
    for (const QUrl& url : run->urls)
        if (ImportRules::isFolderURL(url))
            run->inputFolders << url;
    using Collected = ImportRun::Collected;
    // The worker gets copies of the lists and shares the importer and the token. It does not touch
    // the run, which belongs to this object's thread; the result is stored there by the
    // continuation.
    thenOn(QtConcurrent::run(m_pool.get(), [importer = m_services.fileImporter, urls = run->urls, folders = run->inputFolders,
                                     token = run->token]() -> Collected {
        // Without a folder there is nothing to walk, so the URLs are taken as they were given, in
        // the same order.
        const QList<QUrl> found = folders.isEmpty() ? urls : importer->collectAudioFiles(urls, token.get());
        Collected out;
        out.count = found.size();
        for (const QUrl& url : found) {
            if (SupportedAudioTypes::isSupported(url))
                out.audio << url;
            // A second test rather than an else: a file accepted by both would be listed as audio
            // and as video.
            if (ImportRules::isVideoInput(url))
                out.videos << url;
        }
        out.chapterFiles = ImportRules::chapterFilesAmong(found);
        // Audio files the walk left out are reported, not lost without a word.
        if (!folders.isEmpty())
            out.leftOut = ImportRules::audioFilesLeftOut(folders, found);
        return out;
    }), run, [this, run](const Collected& result) {
        run->collected = result;
        run->unreadable << result.leftOut;
        afterCollection(run);
    });
}

void ImportCoordinator::afterCollection(ImportRun* run)
{
    run->collectEnd = now();
    log(QStringLiteral("[Import] Collected %1 files in %2s")
            .arg(run->collected.count)
            .arg(QString::asprintf("%.2f", run->collectEnd - run->collectStart)));
    if (run->cancelled()) {
        finishCancelled(run);
        return;
    }
    const QList<QUrl>& audio = run->collected.audio;
    // With no hook set, or with nothing but videos given, there is no stored book to ask about and
    // the run goes straight on.
    if (!m_openStoredBook || audio.isEmpty()) {
        extractVideos(run);
        return;
    }
    // Files that already are a stored book open it rather than make a copy.
    QPointer<ImportRun> guard(run);
    const AsyncTask<bool> asked = m_openStoredBook(audio, run->origin);
    asked.then([this, guard, asked] {
        // This callback is not bound to the run's lifetime, so the guarded pointer tells whether
        // the run still exists.
        if (!guard)
            return;
        ImportRun* run = guard.data();
        bool opened = false;
        try {
            opened = asked.result();
        } catch (...) {
            // A failed look-up counts as no stored book, so the files are imported in the ordinary
            // way.
            opened = false;
        }
        if (run->cancelled()) {
            finishCancelled(run);
            return;
        }
        if (!opened) {
            extractVideos(run);
            return;
        }
        log(QStringLiteral("[Import] The files are a book of the library: it was opened instead"));
        // Chapter files waiting for this import must not stay behind, or the next import would
        // take them for its own and lay them over another book.
        m_pendingSidecarFiles.clear();
        endRun(run, false);
    });
}

void ImportCoordinator::extractVideos(ImportRun* run)
{
    // Videos: their soundtracks would join the audio.
    const QList<QUrl>& videos = run->collected.videos;
    if (!videos.isEmpty()) {
        // The importing state is shown from here on, well before the load begins, because reading
        // a soundtrack can take long. The counts for loading are set in afterVideos.
        if (isCurrent(run)) {
            setImporting(true);
            setVideoExtraction(videos.first().fileName(), 0);
        }
        log(QStringLiteral("[Import] Video inputs: %1 — extracting audio").arg(videos.size()));
        QPointer<ImportRun> guard(run);
        extractAudioFromVideos(videos, run->token, [this, guard](const VideoExtraction& extraction) {
            if (!guard)
                return;
            ImportRun* run = guard.data();
            // Stored before the cancel test, so endRun finds these soundtracks and releases them
            // also when the run was cancelled.
            run->extracted = extraction.extracted;
            run->hints = extraction.hints;
            // A failed video does not stop the run: it is reported, and the audio files and the
            // other soundtracks go on.
            if (!extraction.failures.isEmpty())
                presentVideoExtractionFailures(extraction.failures);
            if (run->cancelled()) {
                finishCancelled(run);
                return;
            }
            afterVideos(run);
        });
        return;
    }
    afterVideos(run);
}

void ImportCoordinator::afterVideos(ImportRun* run)
{
    // Audio files come first in collection order, then the soundtracks in the order of their
    // videos. The later merge may sort them anew.
    const QList<QUrl> finalList = run->collected.audio + run->extracted;
    log(QStringLiteral("[Import] After filter: %1 supported files (%2 from video)")
            .arg(finalList.size())
            .arg(run->extracted.size()));

    // Chapter files that came along with the audio.
    if (!finalList.isEmpty() && m_pendingSidecarFiles.isEmpty() && !run->collected.chapterFiles.isEmpty())
        m_pendingSidecarFiles = run->collected.chapterFiles;

    // The rules are checked against the book and the import before a single file is loaded, so a
    // refusal has nothing to undo. enforceM4BRules shows the refusal itself; here the run just
    // ends.
    if (enforceM4BRules(*run->chapters, finalList) || run->cancelled()) {
        if (isCurrent(run)) {
            setImporting(false);
            setVideoExtraction(std::nullopt, 0);
        }
        if (run->cancelled())
            finishCancelled(run);
        else
            endRun(run, false);
        return;
    }

    // Files already in the book are recognised by their URL and not loaded again. With a.mp3 in
    // the book and a.mp3 and b.mp3 given, newURLs holds b.mp3 alone.
    QSet<QUrl> present;
    for (const Track& t : run->chapters->tracks())
        present.insert(t.url());
    for (const QUrl& url : finalList)
        if (!present.contains(url))
            run->newURLs << url;

    if (run->newURLs.isEmpty()) {
        // Asked before endRun, which clears m_run and would turn the answer to false. The lists
        // are copied for the same reason: the run is given up before the messages are shown.
        const bool current = isCurrent(run);
        if (current) {
            setImporting(false);
            setVideoExtraction(std::nullopt, 0);
        }
        const QList<TrackLoadOutcome::UnreadableFile> leftOut = run->unreadable;
        const QList<QUrl> asked = run->urls;
        endRun(run, false);
        if (current && !leftOut.isEmpty())
            presentImportReport({}, leftOut);
        else if (current && !asked.isEmpty())
            // Nothing was added: the user hears why (nothing importable in
            // what was given, or every file already in the book).
            m_services.alerts->showAlert([asked, finalList] {
                // One of the two lists carries the message. When nothing was importable, the URLs
                // as given are named; otherwise finalList holds files that are all in the book
                // already.
                return ImportTexts::nothingAdded(finalList.isEmpty() ? asked : QList<QUrl>(), finalList);
            });
        return;
    }

    // Beginning the load.
    if (isCurrent(run)) {
        setImporting(true);
        settings().preloadCompletionSound(CompletionSoundPlayer::Channel::importDone);
        setVideoExtraction(std::nullopt, 0);
        setProgress(0, int(run->newURLs.size()));
        // Lets the finaliser run once for this load; stage sets the flag when it has come to that
        // step.
        m_didFinalizeOnce = false;
    }
    // Taken after the last early way out. It is what finishCancelled puts back, and also the base
    // that afterRepair merges the new tracks into.
    run->snapshot = run->chapters->tracks();
    run->tookSnapshot = true;
    run->staged.clear();
    run->loadStart = now();
    loadNextBatch(run);
}

// ---------------------------------------------------------------- loading

void ImportCoordinator::loadNextBatch(ImportRun* run)
{
    // Batches go one after another: the continuation calls this method again, so a cancel takes
    // effect between two batches. Both ways out lead to afterLoading, which tells a finished load
    // from a cancelled one.
    if (run->handedOut >= run->newURLs.size() || run->cancelled()) {
        afterLoading(run);
        return;
    }
    // mid() stops at the end of the list, so the last batch may be shorter. If the batch size were
    // 4, ten files would go as 4, 4 and 2.
    const QList<QUrl> batch = run->newURLs.mid(run->handedOut, ImportRules::loadBatchSize);
    run->handedOut += batch.size();
    thenOn(m_services.loader->loadBatch(batch, run->token), run,
           [this, run, count = int(batch.size())](const TrackLoadOutcome& outcome) {
            // Each run keeps its own results; a cancelled run's late batch
            // stays with that run.
            run->staged << outcome.tracks;
            run->repairedOriginals << outcome.repairedOriginalURLs;
            run->unreadable << outcome.unreadableFiles;
            // Counts the files handed out, not the tracks that came back, so unreadable files
            // still move the progress to its total.
            if (isCurrent(run))
                setProgress(m_done + count, m_total);
            loadNextBatch(run);
        });
}

void ImportCoordinator::afterLoading(ImportRun* run)
{
    run->loadEnd = now();
    log(QStringLiteral("[Import] Metadata loaded: %1 tracks in %2s")
            .arg(run->staged.size())
            .arg(QString::asprintf("%.2f", run->loadEnd - run->loadStart)));
    for (qsizetype i = 0; logActive() && i < run->staged.size(); ++i) {
        const Track& t = run->staged[i];
        log(QStringLiteral("[Import]   track[%1] \"").arg(i) + t.url().fileName() + QStringLiteral("\" duration=")
            + QString::asprintf("%.1f", t.duration()) + QStringLiteral("s codec=")
            + t.cachedCodec().value_or(QStringLiteral("nil")) + QStringLiteral(" sr=")
            + (t.cachedSampleRate() ? QString::number(*t.cachedSampleRate()) : QStringLiteral("nil"))
            + QStringLiteral(" chapters=") + QString::number(t.chapters().size()));
    }
    if (run->cancelled()) {
        finishCancelled(run);
        return;
    }
    // To the loader a soundtrack is an audio file like any other. The mark is set here by URL,
    // while the run still knows which files it took from videos.
    if (!run->extracted.isEmpty()) {
        const QSet<QUrl> fromVideo(run->extracted.begin(), run->extracted.end());
        for (Track& t : run->staged)
            if (fromVideo.contains(t.url()))
                t = t.withFromVideo(true);
    }
    // The chapter files beside the audio, and those dropped with it, count
    // with the tags as evidence of the album's code page.
    thenOn(QtConcurrent::run(m_pool.get(), [staged = run->staged, discovery = m_sidecarDiscovery,
                                            dropped = m_pendingSidecarFiles] {
        QList<QUrl> urls;
        urls.reserve(staged.size());
        for (const Track& t : staged)
            urls << t.url();
        // The texts beside the audio come first, then the dropped files. A file for which
        // singleByteText gives nothing is left out of the evidence.
        QList<QByteArray> chapterTexts = discovery.singleByteChapterTexts(urls);
        for (const QUrl& file : dropped)
            if (auto bytes = SidecarFileReader::singleByteText(file.toLocalFile()))
                chapterTexts << *bytes;
        return TagEncodingRepair::repair(staged, chapterTexts);
    }), run, [this, run](const TagEncodingRepair::Repair& repaired) {
        // Kept for later: the chapter files read in stage are decoded with the same code page as
        // the tags.
        run->albumCodePage = repaired.verdict;
        afterRepair(run, repaired.tracks);
    });
}

void ImportCoordinator::afterRepair(ImportRun* run, const QList<Track>& repaired)
{
    if (run->cancelled()) {
        finishCancelled(run);
        return;
    }
    run->repairedTracks = repaired;
    // Read after the load rather than at the start, because the chapters may have changed while
    // the files were being read.
    run->priorChapterCount = run->bookmarks->bookmarks().size();
    const bool autoSort = settings().autoSortImportedFiles();
    const TrackSortMode mode = trackSortModeFromPreference(settings().defaults().value(QStringLiteral("trackSortMode")));
    const bool newBook = run->priorChapterCount == 0;
    // The settings were read above on this thread, and the worker gets their values. It merges the
    // snapshot with the new tracks and prepares what would otherwise hold up the window.
    thenOn(QtConcurrent::run(m_pool.get(), [snapshot = run->snapshot, repaired, autoSort, mode, newBook,
                                     folders = run->inputFolders]() -> Staging {
        Staging staging;
        staging.ordered = ImportRules::mergeImportedTracks(snapshot, repaired, autoSort, mode);
        staging.sourceFolder = ImportRules::commonSourceFolder(staging.ordered, folders);
        // The list's natural order is sorted here, not by the first view that asks.
        staging.naturalOrder = TrackOrdering::naturalOrderPositions(staging.ordered);
        // A new book gets its chapters built here from the whole list. For a book with chapters
        // prebuilt stays empty, and stage adds the new ones through a command instead.
        if (newBook)
            staging.prebuilt = BookmarksStore::prepare(BookmarksStore::makeBookmarks(staging.ordered));
        return staging;
    }), run, [this, run](const Staging& staging) {
        // Staging goes over the whole book, and so do the steps that follow it.
        LongStepTurns::run(run, [this, run, staging] {
            // A cancel may have come while this step waited for its turn. This is the last test
            // before the book is written.
            if (run->cancelled()) {
                finishCancelled(run);
                return;
            }
            stage(run, staging);
        });
    });
}

// ---------------------------------------------------------------- staging

void ImportCoordinator::finishCancelled(ImportRun* run)
{
    // The book goes back to the run's snapshot, unless a newer run or a reset
    // has written it since this run began: that newer state stays.
    if (run->tookSnapshot && m_bookWriteGeneration < run->generation) {
        // Say the book was last written by generation 1 and run 2 is cancelled: 1 is less than 2,
        // so its snapshot goes back. Had run 3 staged first, or a reset raised the number to 3,
        // then 3 is not less than 2 and the book stays as it is.
        run->chapters->setTracks(run->snapshot);
        run->chapters->tracksDidChange();
    }
    endRun(run, false);
}

// The common end of a run, whether it staged, was cancelled, was refused or found nothing new. The
// argument goes out with runEnded and is true just after staging.
void ImportCoordinator::endRun(ImportRun* run, bool staged)
{
    // The run's soundtracks are in the book (and kept by that) or not needed.
    for (const QUrl& url : run->extracted)
        ExtractedAudioFolder::release(url);
    // An older run may end after a newer one has started; it must not clear the pointer to that
    // one.
    if (m_run.data() == run)
        m_run = nullptr;
    // Deleted later, because the caller is still at work inside one of the run's own
    // continuations.
    run->deleteLater();
    emit runEnded(staged);
}

// Writes the finished result into the book on this object's thread and starts the work that
// follows. Tracks and chapters go in first, since format caching, the choice of the chapter source
// and the log all read them. The caller has already tested for a cancel.
void ImportCoordinator::stage(ImportRun* run, const Staging& staging)
{
    const QList<Track>& ordered = staging.ordered;
    const std::optional<BookmarksStore::PreparedBookmarks>& prebuilt = staging.prebuilt;
    setImporting(false);
    setVideoExtraction(std::nullopt, 0);
    // From here on the book belongs to this run. An older run that notices its cancel later finds
    // a higher number here and leaves the book alone.
    m_bookWriteGeneration = run->generation;

    ChapterViewModel& chapters = *run->chapters;
    BookmarksStore& store = *run->bookmarks;
    if (!prebuilt) {
        // Files added to a book with chapters: one undoable step adds their
        // chapters and tracks (also without an undo manager, so no added
        // file is left without a chapter).
        auto command = std::make_shared<AddBookmarksCommand>(run->bookmarks, run->repairedTracks, run->chapters);
        if (run->undo)
            run->undo->execute(command);
        else
            command->execute();
    }
    // The command above brings in the added tracks; this call then sets the whole merged list in
    // its final order. The natural order made on the worker goes along with it, so it need not be
    // sorted again.
    chapters.setTracks(ordered, staging.naturalOrder);
    chapters.tracksDidChange();
    chapters.setSelection({});
    // For a new book the chapters are replaced as a whole and the undo history is emptied, so no
    // earlier step can be played back onto chapters it was not made for.
    if (prebuilt) {
        store.replaceBookmarks(*prebuilt);
        if (run->undo)
            run->undo->clear();
    }

    if (!ordered.isEmpty()) {
        // The videos' titles and covers go in after the finaliser, when it runs now.
        if (m_didFinalizeOnce || !m_finalizer)
            applyVideoMetadataHints(run->hints, *run->metadata, ordered);
        // The finaliser and the fingerprint belong to the first staging after a load has begun;
        // the flag keeps them from running a second time.
        if (!m_didFinalizeOnce) {
            m_didFinalizeOnce = true;
            const std::optional<QUrl> folder = staging.sourceFolder;
            if (m_finalizer) {
                // The worker holds the metadata firmly while it fills it in. The continuation
                // holds it weakly and does nothing if the metadata is gone by then.
                std::weak_ptr<BookMetadataStore> weakMeta = run->metadata;
                trackBackground(thenOn(QtConcurrent::run(m_pool.get(), [finalizer = m_finalizer, meta = run->metadata,
                                                                 ordered, folder] {
                                    finalizer->finalize(*meta, ordered, folder);
                                }), this, [weakMeta, hints = run->hints, ordered] {
                    // Metadata taken from the tags (and the videos) is the book's unedited state.
                    if (auto meta = weakMeta.lock()) {
                        applyVideoMetadataHints(hints, *meta, ordered);
                        // Captured after the titles and covers from the videos are in; taken
                        // earlier, these would look like edits made by the user.
                        meta->captureOriginalFingerprint();
                        emit meta->changed();
                    }
                }));
            }
        }

        // Started before the chapter files below are applied. That is no conflict, because
        // publishCachedTracks compares the store's revision and does not write old chapters over
        // newer ones.
        startFormatCaching(ordered, run->chapters, run->bookmarks, run->metadata);

        const std::int64_t totalMs = ImportRules::totalDurationMs(ordered);
        switch (ImportRules::chapterSourceFor(ordered, !m_pendingSidecarFiles.isEmpty(), run->priorChapterCount)) {
        case ImportRules::ChapterSource::droppedFile:
            log(QStringLiteral("[Import] Sidecar: applying %1 dropped chapter file(s)").arg(m_pendingSidecarFiles.size()));
            applyPendingSidecarFile(store, totalMs, run->albumCodePage);
            break;
        case ImportRules::ChapterSource::discovery:
            log(QStringLiteral("[Import] Sidecar: auto-discovery next to %1 source file(s)").arg(ordered.size()));
            discoverSidecarsAfterImport(ordered, run->bookmarks, run->albumCodePage);
            break;
        // The chapters made with the tracks above stand as they are.
        case ImportRules::ChapterSource::embedded:
        case ImportRules::ChapterSource::none:
            break;
        }

        // Played on the next turn of the event loop, once this long step has returned.
        QTimer::singleShot(0, this, [this] { settings().playImportCompletionSound(); });

        if (logActive()) {
            // The total runs from the start of the run, so it also holds the time between
            // collecting and loading, such as the videos, and the repair and staging after it. It
            // can be well above the sum of the other two.
            const double end = now();
            m_log.logRaw(ImportLog::timingSummaryLines(int(ordered.size()), run->collectEnd - run->collectStart,
                                                       run->loadEnd - run->loadStart, end - run->runStart)
                             .join(QLatin1Char('\n')));
            m_log.logRaw(ImportLog::finalTrackOrderLines(ordered).join(QLatin1Char('\n')));
            if (!store.bookmarks().isEmpty())
                m_log.logRaw(ImportLog::chapterLayoutLines(store.bookmarks(), ordered, run->priorChapterCount == 0)
                                 .join(QLatin1Char('\n')));
            if (m_log.logDetectedTags)
                m_log.logDetectedTags(ordered);
        }

        if (m_onCompleted) {
            // The files of the whole book in their order, not just the new ones. They are copied,
            // because the callback gets its turn after this run has ended.
            QList<QUrl> urls;
            urls.reserve(ordered.size());
            for (const Track& t : ordered)
                urls << t.url();
            // As a long step of its own, after this one: recording a book of
            // thousands of files in the library takes as long as staging it.
            LongStepTurns::run(this, [completed = m_onCompleted, urls] { completed(urls); });
        }
        // Runs after the book has its final list, because the tracks in it are what the clean-up
        // has to keep.
        cleanExtractedAudio(ordered, run->undo.get());
    }

    // Copied out before endRun gives up the run. The report follows once runEnded has gone out.
    const QList<QUrl> repaired = run->repairedOriginals;
    const QList<TrackLoadOutcome::UnreadableFile> unreadable = run->unreadable;
    endRun(run, true);
    if (!repaired.isEmpty() || !unreadable.isEmpty())
        presentImportReport(repaired, unreadable);
}

// ---------------------------------------------------------------- format caching

void ImportCoordinator::startFormatCaching(const QList<Track>& ordered, const std::shared_ptr<ChapterViewModel>& chapters,
                                           const std::shared_ptr<BookmarksStore>& store,
                                           const std::shared_ptr<BookMetadataStore>& metadata)
{
    // One pass counts at a time. Cancelling the old token stops its work, and the new pass number
    // turns away results that were already on their way.
    if (m_cachingToken)
        m_cachingToken->cancel();
    m_cachingToken = std::make_shared<ManualCancellationToken>();
    const quint64 pass = ++m_cachingPass;
    // Held weakly, so a long pass over many files does not keep a book alive that has been closed.
    std::weak_ptr<ChapterViewModel> weakChapters = chapters;
    std::weak_ptr<BookmarksStore> weakStore = store;
    std::weak_ptr<BookMetadataStore> weakMeta = metadata;
    QPointer<ImportCoordinator> self(this);

    // State shared by the loader's progress callback and the window's thread. Once the pass has
    // started, the fields are read and written under the lock.
    struct Throttle {
        std::mutex lock;
        ImportRules::ProgressThrottle throttle;
        // The pass's tracks as last handed on: each update hands on only
        // the tracks whose facts came since, so the main thread's share of
        // a pass grows with the files, not with files times updates.
        QList<Track> handedOn;
        // Tracks with new facts the window's thread has not taken yet, and
        // whether it has been asked to: updates that come while it is busy
        // join the one it will take, rather than each making a step of its own.
        QList<Track> waiting;
        bool asked = false;
    };
    auto throttle = std::make_shared<Throttle>();
    // The staged tracks are the baseline, so the first update hands on just those that gained
    // facts since staging.
    throttle->handedOn = ordered;
    const auto clock = m_services.clock;
    ImportTrackLoader::Progress progress = [self, throttle, clock, pass, weakChapters,
                                            weakStore](const QList<Track>& tracks, int done, int total) {
        const double time = clock();
        {
            std::lock_guard guard(throttle->lock);
            // An update turned away here loses nothing: handedOn stays as it was, so its facts
            // still count as new in the next update that gets through.
            if (!throttle->throttle.shouldPublish(done, total, time))
                return;
            // If one update brings facts for track A and the next holds A and B, the first hands
            // on A and the second B alone, since handedOn has moved on in between.
            const QList<Track> fresh = ImportRules::tracksWithNewFacts(throttle->handedOn, tracks);
            throttle->handedOn = tracks;
            if (fresh.isEmpty())
                return;
            throttle->waiting << fresh;
            // exchange gives the old value. True means that a step is already on its way and will
            // find these tracks in the waiting list, so no second one is posted.
            if (std::exchange(throttle->asked, true))
                return;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, pass, throttle, weakChapters, weakStore] {
                if (!self)
                    return;
                // Each update goes over the whole book: one per turn of the
                // event loop, so the window's input comes between them.
                LongStepTurns::run(self.data(), [self, pass, throttle, weakChapters, weakStore] {
                    QList<Track> fresh;
                    {
                        // The list is taken and the flag lowered under one lock. An update that
                        // comes later then sees the flag down and posts a new step, so no tracks
                        // are left waiting with nobody to fetch them. The publishing itself
                        // happens outside the lock and does not hold up the loader.
                        std::lock_guard guard(throttle->lock);
                        fresh = std::exchange(throttle->waiting, {});
                        throttle->asked = false;
                    }
                    if (self && !fresh.isEmpty())
                        self->publishCachedTracks(pass, fresh, weakChapters, weakStore);
                });
            },
            Qt::QueuedConnection);
    };

    auto loader = m_services.loader;
    trackBackground(
        thenOn(loader->cacheFormatInfo(ordered, progress, m_cachingToken), this,
               [this, pass, loader, weakStore, weakMeta](const QList<Track>& cached) {
                if (pass != m_cachingPass)
                    return; // a newer pass or a reset took over
                const QList<Track> drm = ImportRules::protectedTracks(cached);
                // An empty result leaves an earlier list standing; clearDetectedDRMFiles is what
                // empties it.
                if (!drm.isEmpty()) {
                    m_detectedDRM = drm;
                    emit detectedFilesChanged();
                }
                // The second look asks the loader about the files one by one, so it has a worker
                // of its own. It is counted as background work like the first.
                trackBackground(
                    thenOn(QtConcurrent::run(m_pool.get(),
                                      [loader, cached] {
                                          return ImportRules::xheAACTracks(
                                              cached, [loader](const QUrl& url) { return loader->isXHEAACFile(url); });
                                      }), this, [this, pass, weakStore, weakMeta](const QList<Track>& xhe) {
                            // Asked again, because a new pass or a reset may have come while the
                            // files were being looked at.
                            if (pass != m_cachingPass)
                                return;
                            if (!xhe.isEmpty()) {
                                m_detectedXHEAAC = xhe;
                                emit detectedFilesChanged();
                            }
                            auto store = weakStore.lock();
                            // Written just when the store has a source summary by this time;
                            // without one, or without a log, there is nothing to describe.
                            if (store && logActive() && store->cachedSourceInfo()) {
                                auto meta = weakMeta.lock();
                                std::optional<QByteArray> art;
                                std::optional<QSize> size;
                                if (meta) {
                                    art = meta->fields().artworkData;
                                    // The size comes from the decoded picture, so artwork bytes
                                    // that gave no picture are logged without one.
                                    if (meta->fields().artwork)
                                        size = meta->fields().artwork->size();
                                }
                                m_log.logRaw(ImportLog::sourceAnalysisLines(*store->cachedSourceInfo(), art, size)
                                                 .join(QLatin1Char('\n')));
                            }
                        }));
            }));
}

// Brings newly read facts into the book in two places: the track list at once, and the chapters'
// own copies of the tracks by way of a worker. Neither changes which tracks or chapters there are.
void ImportCoordinator::publishCachedTracks(quint64 pass, const QList<Track>& cached,
                                            const std::weak_ptr<ChapterViewModel>& weakChapters,
                                            const std::weak_ptr<BookmarksStore>& weakStore)
{
    if (pass != m_cachingPass)
        return;
    auto chapters = weakChapters.lock();
    auto store = weakStore.lock();
    // An empty track list means that the book has been cleared since, so there is nothing to
    // update.
    if (!chapters || !store || chapters->tracks().isEmpty())
        return;
    // Only the facts move: the list itself stays as the user has it now.
    // Tracks already holding their facts are left as they are (not copied);
    // only the tracks given are looked at, each found by its id.
    QList<Track> updated;
    for (const Track& t : cached) {
        // The codec serves as the sign that a track's facts have been read; without it there is
        // nothing to hand over.
        if (!t.cachedCodec())
            continue;
        // A track the user has removed in the meantime is not found and is skipped, rather than
        // added again.
        const Track* shown = chapters->track(t.id());
        if (shown && !shown->hasCachedFactsOf(t))
            updated << shown->withCachedFactsOf(t);
    }
    // Without a changed track no signal goes out, so an update that brings nothing new costs the
    // views nothing.
    if (!updated.isEmpty()) {
        chapters->updateTracks(updated);
        chapters->tracksDidChange();
    }
    // The chapters' copies of the tracks take the facts on a worker, with the
    // book's source summary: both go over every track. Chapters changed in
    // the meantime take them here instead, as they are then.
    const QList<Bookmark> current = store->bookmarks();
    // Taken together with the list above: it names the state the worker's copy stands for, and the
    // continuation compares it before writing.
    const quint64 revision = store->revision();
    using Refreshed = std::optional<std::pair<QList<Bookmark>, std::optional<ZedudizokSourceInfo>>>;
    trackBackground(thenOn(QtConcurrent::run(m_pool.get(),
                                      [current, cached]() -> Refreshed {
                                          QList<Bookmark> refreshed = BookmarksStore::refreshTracks(current, cached);
                                          // Still sharing its data with the input means that no
                                          // chapter took a new fact. nullopt then tells the
                                          // continuation to leave the store alone.
                                          if (refreshed.isSharedWith(current))
                                              return std::nullopt;
                                          return std::pair(refreshed, ZedudizokSourceInfo::make(refreshed));
                                      }), this, [this, pass, weakStore, revision, cached](const Refreshed& made) {
                            auto store = weakStore.lock();
                            if (pass != m_cachingPass || !store || !made)
                                return;
                            // The tracks these facts replace are let go of by now, and what the
                            // pass's workers freed reading thousands of files goes back with them.
                            FreedMemory::release();
                            // If the revision was 7 when the copy was made and is 7 now, the
                            // worker's list and summary fit and go in. If an edit has made it 8,
                            // that list would undo the edit, so the facts are laid over the
                            // chapters as they are now.
                            if (store->revision() == revision) {
                                store->setBookmarksWithRefreshedFacts(made->first, made->second);
                                return;
                            }
                            // This second way runs on the window's thread and passes no ready-made
                            // source summary.
                            const QList<Bookmark> refreshed = BookmarksStore::refreshTracks(store->bookmarks(), cached);
                            if (!refreshed.isSharedWith(store->bookmarks()))
                                store->setBookmarksWithRefreshedFacts(refreshed);
                        }));
}

// ---------------------------------------------------------------- rules and chapter files

bool ImportCoordinator::enforceM4BRules(const ChapterViewModel& chapters, const QList<QUrl>& importURLs)
{
    // The files in the book and those to be added are judged together. The result is true when the
    // import is refused, and the user has been told by then.
    QList<QUrl> book;
    for (const Track& t : chapters.tracks())
        book << t.url();
    const ImportRules::M4BVerdict verdict = ImportRules::m4bVerdict(book, importURLs);
    if (verdict == ImportRules::M4BVerdict::accept)
        return false;
    // The text is fetched through an optional that is read without a test. This line is reached
    // with a refusing verdict only, never with accept.
    m_services.alerts->showAlert([verdict] { return *ImportTexts::m4bRefusal(verdict); });
    return true;
}

// Lists the book's files in chapter order, each once at its first appearance. A file divided into
// three chapters gives one entry with its full length.
QList<CueParser::BookFile> ImportCoordinator::bookFilesOf(const BookmarksStore& store)
{
    QList<CueParser::BookFile> files;
    QSet<QUrl> seen;
    for (const Bookmark& b : store.bookmarks())
        for (const Track& t : b.tracks) {
            if (seen.contains(t.url()))
                continue;
            seen.insert(t.url());
            // Seconds become whole milliseconds, so 12.5 gives 12500. An infinite or undefined
            // length becomes 0, because converting it to an integer has no defined result.
            const double ms = t.duration() * 1000.0;
            files.append({t.url(), std::isfinite(ms) ? std::int64_t(ms) : 0});
        }
    return files;
}

void ImportCoordinator::applyPendingSidecarFile(BookmarksStore& store, std::int64_t totalDurationMs,
                                                const SidecarFileReader::AlbumCodePage& albumCodePage)
{
    // The waiting list is emptied whatever happens next, so a file that turns out unusable is not
    // tried again on a later import.
    const QList<QUrl> pending = std::exchange(m_pendingSidecarFiles, {});
    if (pending.isEmpty())
        return;
    // Of several waiting files just the first is used. From here on each failed test returns
    // without a word and leaves the chapters as staging made them.
    const QUrl& url = pending.first();
    // Size cap, regular files only, the encodings Windows programs write.
    const SidecarReadResult read = SidecarFileReader::read(url, albumCodePage);
    if (!read.ok())
        return;
    const auto detection = SidecarParserRegistry::detectParser(*read.text, url);
    if (!detection || !detection->parser)
        return;
    // A sheet of a per-track rip is laid over the book's files it names.
    const QList<CueParser::BookFile> bookFiles = bookFilesOf(store);
    // Laid over the book's files before the fit is judged, so fitsBook and the validation below
    // see the chapters in the form in which they would be applied.
    const SidecarParseResult parsed = CueParser::layOver(detection->parser->parse(*read.text, url), bookFiles);
    if (!SidecarDiscoveryService::fitsBook(parsed, bookFiles.size()))
        return;
    SidecarValidationService validation;
    QList<NormalizedChapter> chapters;
    // Simple text has to pass the strict validation, which can refuse it outright. The other
    // formats go through the general one, and in both cases it is the validator's own list that is
    // applied.
    if (parsed.format == SidecarFormat::simpleText) {
        const StrictValidationResult strict = validation.validateStrict(parsed.chapters, totalDurationMs);
        if (!strict.isAccepted)
            return;
        chapters = strict.chapters;
    } else {
        const SidecarValidationResult lenient = validation.validate(parsed, totalDurationMs);
        if (!lenient.isValid)
            return;
        chapters = lenient.chapters;
    }
    if (chapters.isEmpty())
        return; // nothing to lay over the book
    store.applyChapters(chapters, totalDurationMs);
    // Captured after the chapters are in, so the snapshot holds those from the file and not the
    // ones they replaced.
    store.captureChapterSnapshot();
}

void ImportCoordinator::discoverSidecarsAfterImport(const QList<Track>& tracks, std::shared_ptr<BookmarksStore> store,
                                                    const SidecarFileReader::AlbumCodePage& albumCodePage)
{
    // Staging and a reset both change this number. The search compares it after each wait and
    // gives up when the book it was started for has been replaced.
    const quint64 bookWrite = m_bookWriteGeneration;
    const auto stillThisBook = [this, bookWrite] { return m_bookWriteGeneration == bookWrite; };
    // The files and their lengths are listed on a worker: a book holds thousands.
    struct Files {
        QList<QUrl> urls;
        SidecarDiscoveryService::DurationTable durations;
    };
    // A first short job prepares the list of files and lengths; the search itself starts from its
    // continuation. Lengths that are not finite are entered as 0, as in bookFilesOf.
    trackBackground(thenOn(QtConcurrent::run(m_pool.get(), [tracks] {
                        Files files;
                        files.urls.reserve(tracks.size());
                        files.durations.reserve(tracks.size());
                        for (const Track& t : tracks) {
                            files.urls << t.url();
                            const double ms = t.duration() * 1000.0;
                            files.durations.insert(t.url(), std::isfinite(ms) ? std::int64_t(ms) : 0);
                        }
                        return files;
                    }), this, [this, store, stillThisBook, albumCodePage, totalMs = ImportRules::totalDurationMs(tracks)](
                                      const Files& files) {
                        if (stillThisBook())
                            discoverSidecars(files.urls, files.durations, totalMs, store, stillThisBook, albumCodePage);
                    }));
}

void ImportCoordinator::discoverSidecars(const QList<QUrl>& urls, const SidecarDiscoveryService::DurationTable& durations,
                                         std::int64_t totalMs, const std::shared_ptr<BookmarksStore>& store,
                                         const std::function<bool()>& stillThisBook,
                                         const SidecarFileReader::AlbumCodePage& albumCodePage)
{
    // Works on a copy, so the code page proved for this book does not stay behind in the shared
    // settings for the next one.
    SidecarDiscoveryService discovery = m_sidecarDiscovery;
    discovery.albumCodePage = albumCodePage;
    // The search has two stages. First each audio file is matched with a chapter file of its own;
    // if no file has one, a single chapter file is looked for that covers the whole book.
    trackBackground(thenOn(discovery.discoverPerFile(urls, durations), this,
                           [this, discovery, urls, durations, totalMs, store, stillThisBook](
                                        const SidecarDiscoveryService::PerFileTable& perFile) {
                            if (!stillThisBook())
                                return;
                            if (!perFile.isEmpty()) {
                                // The matches are copied into a list that can be sorted. Giving
                                // one file its chapters can move the places of those after it, so
                                // with files at places 0, 1 and 2 the work starts at 2.
                                QList<std::pair<QUrl, SidecarMatchResult>> pairs;
                                for (auto it = perFile.constBegin(); it != perFile.constEnd(); ++it)
                                    pairs.append({it.key(), it.value()});
                                // Highest bookmark index first, so earlier chapters keep their places.
                                std::stable_sort(pairs.begin(), pairs.end(), [&store](const auto& a, const auto& b) {
                                    return store->precedesInBookmarkOrder(a.first, b.first);
                                });
                                for (const auto& [audio, match] : pairs)
                                    store->applyEmbeddedChapters(match.chapters, audio, durations.value(audio, 0));
                                return;
                            }
                            trackBackground(
                                thenOn(QtConcurrent::run(m_pool.get(),
                                                  [service = discovery, urls, totalMs, durations] {
                                                      return service.discover(urls, totalMs, durations);
                                                  }), this, [this, urls, totalMs, store,
                                                 stillThisBook](const SidecarDiscoveryResult& result) {
                                        if (!stillThisBook() || !result.match)
                                            return;
                                        // A match is kept and announced before it is decided
                                        // whether to apply it, so one that is not applied is still
                                        // known to listeners.
                                        m_discoveredSidecar = result.match;
                                        emit discoveredSidecarChanged();
                                        // High confidence is enough by itself. Otherwise the case
                                        // must be plain: a book of one file with one chapter file
                                        // found is applied, while the same book with two found
                                        // files is not.
                                        const bool apply =
                                            result.match->confidence == SidecarMatchConfidence::high
                                            || (urls.size() == 1 && result.discoveredFiles.size() == 1);
                                        if (!apply || result.match->chapters.isEmpty())
                                            return;
                                        store->applyChapters(result.match->chapters, totalMs);
                                        store->captureChapterSnapshot();
                                    }));
                        }));
}

// ---------------------------------------------------------------- videos and reports

struct ImportCoordinator::VideoStep {
    QList<QUrl> videos;
    // Moved on as soon as a video is taken up, so one that fails or is skipped does not come round
    // again.
    qsizetype next = 0;
    VideoExtraction result;
    // The stream chosen with "apply to all": its language and audio index.
    std::optional<std::pair<std::optional<QString>, int>> batchChoice;
    std::shared_ptr<ManualCancellationToken> token;
    // Gets whatever has been gathered by then, also after a cancel; the receiver has to look at
    // the token itself.
    std::function<void(const VideoExtraction&)> done;
};

QString ImportCoordinator::extractedAudioFolder() const
{
    return m_services.extractedAudioFolder.isEmpty() ? ExtractedAudioFolder::location()
                                                     : m_services.extractedAudioFolder;
}

void ImportCoordinator::extractAudioFromVideos(const QList<QUrl>& videos, std::shared_ptr<ManualCancellationToken> token,
                                               std::function<void(const VideoExtraction&)> done)
{
    auto step = std::make_shared<VideoStep>();
    step->videos = videos;
    // A caller without a token gets a fresh one, so the steps below can ask it without a null
    // test.
    step->token = token ? std::move(token) : std::make_shared<ManualCancellationToken>();
    step->done = std::move(done);
    // Always continue from the event loop, as every other step of the road.
    QTimer::singleShot(0, this, [this, step] { nextVideo(step); });
}

// Takes the videos one at a time: probe, choice of stream, extraction, then title and cover. The
// end of one video calls this again for the next, and a cancel ends the walk with the results so
// far.
void ImportCoordinator::nextVideo(std::shared_ptr<VideoStep> step)
{
    if (step->next >= step->videos.size() || step->token->isCancelled()) {
        if (step->done)
            step->done(step->result);
        return;
    }
    const QUrl video = step->videos[step->next++];
    struct Probed {
        std::optional<VideoProbeResult> result;
        QString error;
        bool cancelled = false;
    };
    thenOn(QtConcurrent::run(m_pool.get(), [ffmpeg = m_services.videoFFmpegPath, video, token = step->token]() -> Probed {
        // Errors leave the worker as values, so the continuation can tell a cancel, which ends the
        // walk, from a failure, which is noted before the next video is taken up.
        Probed out;
        try {
            out.result = VideoAudioProbe(ffmpeg).probe(video, [token] { return token->isCancelled(); });
        } catch (const VideoProbeError& e) {
            out.cancelled = e.kind() == VideoProbeError::Kind::cancelled;
            out.error = e.description();
        } catch (const MediaError& e) {
            out.error = e.description();
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
        }
        return out;
    }), this, [this, step, video](const Probed& probed) {
        if (probed.cancelled || step->token->isCancelled()) {
            if (step->done)
                step->done(step->result);
            return;
        }
        if (!probed.result) {
            step->result.failures << VideoExtractionFailure{video, probed.error};
            nextVideo(step);
            return;
        }
        const QList<VideoAudioStream>& streams = probed.result->audioStreams;
        // Relies on a probe result holding at least one audio stream. With exactly one there is no
        // question to ask.
        VideoAudioStream chosen = streams.first();
        if (streams.size() > 1) {
            if (step->batchChoice) {
                chosen = streamForBatchChoice(streams, step->batchChoice->first, step->batchChoice->second);
            } else {
                // Offering to apply the choice to all makes sense when more than one video was
                // given.
                const bool offerAll = step->videos.size() > 1;
                const auto answer = m_services.pickStream
                                        ? m_services.pickStream(video.fileName(), streams, offerAll)
                                        : VideoTrackPicker::pick(video.fileName(), streams, offerAll);
                if (!answer) {
                    nextVideo(step); // skipped without a failure
                    return;
                }
                // Language and index are remembered, not the stream itself, because the next video
                // has streams of its own to match them with.
                chosen = answer->stream;
                if (answer->applyToAll)
                    step->batchChoice = std::make_pair(chosen.language, chosen.audioIndex);
            }
        }
        // The choice may have stood open for a long time, so the token is asked again before the
        // costly part begins.
        if (step->token->isCancelled()) {
            if (step->done)
                step->done(step->result);
            return;
        }
        extractChosenStream(step, video, *probed.result, chosen);
    });
}

void ImportCoordinator::extractChosenStream(std::shared_ptr<VideoStep> step, const QUrl& video,
                                            const VideoProbeResult& probe, const VideoAudioStream& stream)
{
    setVideoExtraction(video.fileName(), 0);
    struct Extracted {
        std::optional<VideoExtractionResult> result;
        std::optional<FileContentIdentity> videoIdentity;
        QString error;
        bool cancelled = false;
    };
    // Shared by the job that fills it in and the continuation that reads it. The second runs after
    // the first is done, so no lock is needed.
    auto outcome = std::make_shared<Extracted>();
    QPointer<ImportCoordinator> self(this);
    VideoAudioExtractionService::Progress progress = [self](double fraction) {
        // Posted to the application object: the coordinator may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, fraction] {
                // No message means that the display has been cleared since; a late fraction must
                // not bring it back.
                if (self && self->m_videoMessage)
                    self->setVideoExtraction(self->m_videoMessage, fraction);
            },
            Qt::QueuedConnection);
    };
    // On the extracted-audio queue: never beside a clean-up of the folder.
    QPointer<ImportCoordinator> guard(this);
    ExtractedAudioFolder::enqueueThen([outcome, ffmpeg = m_services.videoFFmpegPath, folder = extractedAudioFolder(), video,
                                   stream, duration = probe.duration, progress, token = step->token] {
        // The job may have waited behind others in the queue, so a cancel is looked for before any
        // work.
        if (token->isCancelled()) {
            outcome->cancelled = true;
            return;
        }
        // Taken before the extraction, and for a reused soundtrack as well, so the source
        // registered in finishVideo has an identity in both cases.
        outcome->videoIdentity = FileContentIdentity::of(VideoSourceStore::standardizedPath(video));
        // The same video imported again: the soundtrack taken from it before
        // serves again, under its own name, when it is still in this folder.
        if (const std::optional<QUrl> taken = VideoSourceStore::shared().extractedSoundtrack(video, stream.audioIndex);
            taken && QFileInfo(taken->toLocalFile()).absolutePath() == QDir::cleanPath(folder)) {
            // Held in the same way as a freshly made file. The release in endRun then has its
            // counterpart whichever way the soundtrack was come by.
            ExtractedAudioFolder::hold(*taken);
            outcome->result = VideoExtractionResult{*taken, false, stream.codec};
            return;
        }
        try {
            VideoExtractionResult result = VideoAudioExtractionService(ffmpeg).extract(
                video, stream, folder, duration, progress, [token] { return token->isCancelled(); });
            // Spared by clean-ups until the book or the registry holds it.
            ExtractedAudioFolder::hold(result.outputURL);
            outcome->result = result;
        } catch (const VideoExtractionError& e) {
            outcome->cancelled = e.kind() == VideoExtractionError::Kind::cancelled;
            outcome->error = e.description();
        } catch (const MediaError& e) {
            outcome->error = e.description();
        } catch (const std::exception& e) {
            outcome->error = QString::fromUtf8(e.what());
        }
    }, [guard, step, video, probe, stream, outcome] {
        if (!guard)
            return;
        ImportCoordinator* self = guard.data();
        // A cancel ends the whole walk. A failure further down costs this one video and goes on
        // with the next.
        if (outcome->cancelled) {
            if (step->done)
                step->done(step->result);
            return;
        }
        if (!outcome->result) {
            step->result.failures << VideoExtractionFailure{video, outcome->error};
            self->nextVideo(step);
            return;
        }
        self->finishVideo(step, video, probe, stream, *outcome->result, outcome->videoIdentity);
    });
}

// Adds the soundtrack to the result, registers the video as its source and gathers title and cover
// for the book. Each way through it ends by taking up the next video.
void ImportCoordinator::finishVideo(std::shared_ptr<VideoStep> step, const QUrl& video, const VideoProbeResult& probe,
                                    const VideoAudioStream& stream, const VideoExtractionResult& extracted,
                                    const std::optional<FileContentIdentity>& videoIdentity)
{
    const QUrl output = extracted.outputURL;
    step->result.extracted << output;

    // The video as the track's source, for a later switch of stream and a
    // later import of the same video.
    if (const auto bookmark = SecurityScopedBookmark::create(video)) {
        // Without a bookmark for the video nothing is registered, but its soundtrack is imported
        // all the same.
        VideoSourceInfo info;
        info.id = QUuid::createUuid();
        info.bookmark = *bookmark;
        info.displayName = video.fileName();
        info.streams = probe.audioStreams;
        info.selectedAudioIndex = stream.audioIndex;
        // Maps the audio index to the soundtrack made from it. If stream 1 was chosen out of
        // three, the map holds an entry for 1 and none for the other two.
        info.variants.insert(stream.audioIndex, QUrl::fromLocalFile(VideoSourceStore::standardizedPath(output)));
        info.videoPath = VideoSourceStore::standardizedPath(video);
        info.videoIdentity = videoIdentity;
        VideoSourceStore::shared().registerSource(info, output);
    }

    VideoMetadataHint hint;
    if (probe.containerTitle && !probe.containerTitle->isEmpty())
        hint.title = probe.containerTitle;
    // With no picture in the video there is nothing to read, so the worker is skipped. A hint is
    // stored just when it holds a title.
    if (!probe.attachmentImageFilename && !probe.attachedPictureStream) {
        if (hint.title)
            step->result.hints.insert(output, hint);
        nextVideo(step);
        return;
    }
    thenOn(QtConcurrent::run(m_pool.get(), [ffmpeg = m_services.videoFFmpegPath, video, probe, token = step->token] {
        return VideoAudioExtractionService(ffmpeg).extractCover(video, probe.attachmentImageFilename,
                                                                probe.attachedPictureStream,
                                                                [token] { return token->isCancelled(); });
    }), this, [this, step, output, hint](const std::optional<QByteArray>& cover) mutable {
        // A cover that could not be read leaves this empty, and the title still counts by itself.
        hint.coverData = cover;
        if (hint.title || hint.coverData)
            step->result.hints.insert(output, hint);
        nextVideo(step);
    });
}

// Tries language, then position, then the default stream, then the first. After a choice of eng at
// index 2, a video with an eng stream gives that one wherever it stands; one without it but with
// three streams gives the third; one with two gives its default, or else the first. The list must
// not be empty.
VideoAudioStream ImportCoordinator::streamForBatchChoice(const QList<VideoAudioStream>& streams,
                                                         const std::optional<QString>& language, int audioIndex)
{
    if (language)
        for (const VideoAudioStream& s : streams)
            if (s.language && *s.language == *language)
                return s;
    if (audioIndex >= 0 && audioIndex < streams.size())
        return streams[audioIndex];
    for (const VideoAudioStream& s : streams)
        if (s.isDefault)
            return s;
    return streams.first();
}

void ImportCoordinator::applyVideoMetadataHints(const QHash<QUrl, VideoMetadataHint>& hints,
                                                BookMetadataStore& metadata, const QList<Track>& tracks)
{
    if (hints.isEmpty())
        return;
    std::optional<QString> title;
    // Fills in a title just where the tags left none, and takes the first usable one in track
    // order.
    if (metadata.fields().title.isEmpty()) {
        // Tabs and Unicode space characters count as blank, line breaks do not.
        const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
        for (const Track& t : tracks) {
            const auto found = hints.constFind(t.url());
            if (found == hints.constEnd() || !found->title)
                continue;
            QString text = *found->title;
            // Trims by moving two marks inwards. A title of two spaces, Dune and one more space
            // has seven characters; the marks stop at 2 and 6, and four characters remain.
            qsizetype start = 0, end = text.size();
            while (start < end && blank(text[start]))
                ++start;
            while (end > start && blank(text[end - 1]))
                --end;
            text = text.mid(start, end - start);
            // A title made of blanks alone is passed over, and the next track's hint gets its
            // chance.
            if (!text.isEmpty()) {
                title = text;
                break;
            }
        }
    }
    std::optional<QByteArray> cover;
    if (!metadata.fields().artworkData) {
        for (const Track& t : tracks) {
            const auto found = hints.constFind(t.url());
            if (found != hints.constEnd() && found->coverData && !found->coverData->isEmpty()) {
                cover = found->coverData;
                break;
            }
        }
    }
    // With nothing to add, update is not called and the metadata stays as it is.
    if (!title && !cover)
        return;
    // Title and cover go in with one update. The cover's bytes and the decoded picture are set
    // together so that they match.
    metadata.update([&](BookMetadataFields& f) {
        if (title)
            f.title = *title;
        if (cover) {
            f.artworkData = cover;
            f.artwork = decodeImage(cover);
        }
    });
}

void ImportCoordinator::cleanExtractedAudio(const QList<Track>& tracks, const BookmarksUndoManager* undo)
{
    // What the edit history can bring back stays; a step that cannot tell
    // what it holds keeps every soundtrack of the session.
    const std::optional<QSet<QUrl>> history = undo ? undo->referencedFiles() : std::optional<QSet<QUrl>>(QSet<QUrl>{});
    // No undo manager gives an empty set: no history has to be kept. A manager that answers
    // nullopt cannot name its files, and that alone turns this on.
    const bool everyVariant = !history;
    const bool libraryOn = settings().defaults().value(QStringLiteral("library.enabled"), false).toBool();
    auto library = m_services.library;
    if (!library)
        library = std::make_shared<const DiskLibrarySources>();
    // The time of the request, not of the job, which may wait in the queue for a good while.
    const QDateTime requestedAt = QDateTime::currentDateTime();
    ExtractedAudioFolder::enqueue([libraryOn, library, tracks, history, requestedAt, everyVariant,
                                   folder = extractedAudioFolder()] {
        // The book's files are gathered here, not on the window's thread:
        // a book holds thousands.
        QSet<QUrl> keep = history.value_or(QSet<QUrl>{});
        for (const Track& t : tracks)
            keep.insert(t.url());
        ExtractedAudioFolder::cleanAfterImport(libraryOn, library.get(), keep, false, requestedAt, folder, everyVariant);
    });
}

void ImportCoordinator::followHistory(const std::shared_ptr<BookmarksUndoManager>& undo,
                                      std::function<QList<Track>()> bookTracks)
{
    if (!undo)
        return;
    // The connection lives as long as the manager does, so a shared pointer inside the lambda
    // would keep the manager alive for good.
    const std::weak_ptr<BookmarksUndoManager> weak = undo;
    connect(undo.get(), &BookmarksUndoManager::stepsDropped, this,
            [this, weak, bookTracks = std::move(bookTracks)](const QSet<QUrl>& files) {
                const QString folder = QDir::cleanPath(extractedAudioFolder());
                // The slash after the folder keeps a neighbour out: a file in Audio2 does not
                // count as lying in Audio. Dropped steps that hold no file of this folder start no
                // clean-up.
                const bool soundtrack = !folder.isEmpty() && std::any_of(files.cbegin(), files.cend(), [&](const QUrl& url) {
                    return QDir::cleanPath(url.toLocalFile()).startsWith(folder + u'/');
                });
                // The tracks are asked for now rather than when the connection was made, so the
                // clean-up keeps what the book holds at this moment.
                if (const auto history = weak.lock(); soundtrack && history)
                    cleanExtractedAudio(bookTracks ? bookTracks() : QList<Track>{}, history.get());
            });
}

void ImportCoordinator::presentVideoExtractionFailures(const QList<VideoExtractionFailure>& failures)
{
    if (failures.isEmpty())
        return;
    m_services.alerts->showAlert([failures] { return ImportTexts::videoFailures(failures); });
}

void ImportCoordinator::presentImportReport(const QList<QUrl>& repaired,
                                            const QList<TrackLoadOutcome::UnreadableFile>& unreadable)
{
    // Kept as the latest report. When the two lists give nothing to say it becomes empty, and
    // neither signal nor alert follows.
    m_lastReport = ImportTexts::importReport(repaired, unreadable);
    if (!m_lastReport)
        return;
    emit importReportReady(*m_lastReport);
    // The presenter takes a function that makes the text. It works from copies of the same lists
    // that have just given a report, which is why the optional is read without another test.
    m_services.alerts->showAlert([repaired, unreadable] { return *ImportTexts::importReport(repaired, unreadable); });
}
