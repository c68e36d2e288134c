/*
 * Makes a library book as a chain of awaited steps, each handing its heavy work to other threads
 * and resuming on the caller's context. Tracks go from batch loading through the format pass into
 * ordering, which repairs tags, marks video soundtracks and derives the first chapters. Chapter
 * files may then replace or split those chapters, and the finaliser fills a private metadata store
 * whose snapshot ends up in the book. Cancellation is looked at between steps and yields an error
 * instead of a partial book. Concurrent imports share the worker pool and the default finaliser,
 * the latter behind a mutex.
 */
#include "ui/library/HeadlessBookImporter.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "import/TrackOrdering.h"
#include "import/tags/TagEncodingRepair.h"
#include "platform/BackgroundWork.h"

#include <QDir>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace HeadlessBookImporter {

namespace {

// Detached work of the headless imports; the loading service runs its own
// parallel work inside.
QThreadPool& workPool()
{
    static BackgroundWork::Pool pool(2);
    return pool;
}

QMutex& finalizerLock()
{
    static QMutex lock;
    return lock;
}

// Returns the slot itself, so that reading and replacing the default work on the same pointer. The
// caller must hold finalizerLock() for as long as it uses the reference.
std::shared_ptr<const ImportFinalizing>& installedFinalizer()
{
    static std::shared_ptr<const ImportFinalizing> finalizer;
    return finalizer;
}

std::shared_ptr<const ImportFinalizing> defaultFinalizer()
{
    // The lock covers both the test and the creation, so two imports that start together get the
    // same finaliser. A slot emptied by setDefaultFinalizer(nullptr) is filled again here.
    QMutexLocker locker(&finalizerLock());
    std::shared_ptr<const ImportFinalizing>& finalizer = installedFinalizer();
    if (!finalizer)
        finalizer = std::make_shared<ImportFinalizerService>();
    // Hands out a shared copy: an import keeps its finaliser even if the default is replaced while
    // it runs.
    return finalizer;
}

// Cuts the fraction off instead of rounding: 1.2345 s gives 1234. Converting NaN or infinity to an
// integer is undefined in C++, so those durations count as 0.
std::int64_t wholeMilliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    return std::isfinite(ms) ? std::int64_t(ms) : 0;
}

// The root is a component of its own: "/books/Saga" gives "/", "books", "Saga". The size limits in
// commonFolder count on that extra entry.
QStringList folderComponents(const QString& path)
{
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (path.startsWith(u'/'))
        parts.prepend(QStringLiteral("/"));
    return parts;
}

// "/books/Saga/01.mp3" gives "/books/Saga". A file directly under the root, or a path without a
// slash, gives "/" and not an empty string.
QString parentFolderPath(const QUrl& url)
{
    const QString path = QDir::cleanPath(url.toLocalFile());
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

// The coroutines below keep their awaited values in their frames: those
// types need linkage, so they live outside the anonymous namespace, and
// every detached job is made by a plain function.
namespace ImportSteps {

// Result of the ordering job. The bookmarks are built from exactly these tracks in this order, and
// the code page goes on to the reading of chapter files.
struct Ordered {
    QList<Track> tracks;
    QList<Bookmark> bookmarks;
    SidecarFileReader::AlbumCodePage albumCodePage;
};

} // namespace ImportSteps

namespace {

using ImportSteps::Ordered;

// A null token means that the import cannot be cancelled.
bool isCancelled(const std::shared_ptr<const CancellationToken>& token)
{
    return token && token->isCancelled();
}

void report(const Progress& progress, qsizetype done, qsizetype total)
{
    if (progress)
        progress(int(done), int(total));
}

// Tag repair, order, video marking and the first chapter list, off the GUI thread.
Ordered orderTracks(const QList<Track>& loaded, TrackSortMode mode, const QSet<QUrl>& videoSources)
{
    Ordered out;
    // The chapter files beside the audio count with the tags as evidence of the album's code page.
    QList<QUrl> urls;
    for (const Track& track : loaded)
        urls.append(track.url());
    // Repair comes before sorting and chapter making, so that both work on the repaired tags.
    TagEncodingRepair::Repair repaired =
        TagEncodingRepair::repair(loaded, SidecarDiscoveryService().singleByteChapterTexts(urls));
    out.albumCodePage = repaired.verdict;
    out.tracks = TrackOrdering::sorted(std::move(repaired.tracks), mode);
    const QStringList videoPaths = standardizedPaths(videoSources);
    // Paths are cleaned on both sides of the comparison, so "/v/./a.m4a" among the video sources
    // still marks the track "/v/a.m4a".
    const QSet<QString> fromVideo(videoPaths.begin(), videoPaths.end());
    if (!fromVideo.isEmpty())
        for (Track& track : out.tracks)
            if (fromVideo.contains(QDir::cleanPath(track.url().toLocalFile())))
                track = track.withFromVideo(true);
    // Chapters come last, when the tracks have their final order and their video marks.
    out.bookmarks = BookmarksStore::refreshTracks(BookmarksStore::makeBookmarks(out.tracks), out.tracks);
    return out;
}

QFuture<Ordered> orderLater(const QList<Track>& loaded, TrackSortMode mode, const QSet<QUrl>& videoSources)
{
    // The job copies its inputs and therefore needs nothing from the caller once it has been
    // queued.
    return QtConcurrent::run(&workPool(),
                             [loaded, mode, videoSources] { return orderTracks(loaded, mode, videoSources); });
}

QFuture<TrackLoadOutcome> loadLater(std::shared_ptr<const AudioMetadataService> service, const QList<QUrl>& batch,
                                    std::shared_ptr<const CancellationToken> token)
{
    // The captured shared pointer keeps the token alive while loadBatch works with the bare
    // pointer.
    return QtConcurrent::run(&workPool(),
                             [service, batch, token] { return service->loadBatch(batch, true, token.get()); });
}

// The format pass; its reports continue the loading's: (n + finished, 2n).
QFuture<QList<Track>> refreshLater(std::shared_ptr<const AudioMetadataService> service, const QList<Track>& loaded,
                                   std::shared_ptr<const CancellationToken> token, Progress progress, qsizetype n)
{
    // For 10 files the loading ends at 10 of 20, and the third file finished here reports 13 of
    // 20. Here n counts the requested files, not the loaded tracks, so the last report can stay
    // below 2n when some files were unreadable.
    return QtConcurrent::run(&workPool(), [service, loaded, token, progress, n] {
        return service->refreshCachedFormats(
            loaded, [progress, n](const QList<Track>&, int finished, int) { report(progress, n + finished, 2 * n); },
            token.get());
    });
}

QFuture<SidecarDiscoveryResult> discoverLater(const SidecarDiscoveryService& discovery, const QList<QUrl>& urls,
                                              std::int64_t totalMs, const SidecarDiscoveryService::DurationTable& durations)
{
    return QtConcurrent::run(&workPool(),
                             [discovery, urls, totalMs, durations] { return discovery.discover(urls, totalMs, durations); });
}

QFuture<void> finalizeLater(std::shared_ptr<const ImportFinalizing> finalizer, std::shared_ptr<BookMetadataStore> store,
                            const QList<Track>& tracks, const std::optional<QUrl>& folder,
                            std::shared_ptr<const CancellationToken> token)
{
    // finalize receives plain references and a bare token pointer; the captured shared pointers
    // keep the objects behind them alive until it returns.
    return QtConcurrent::run(&workPool(), [finalizer, store, tracks, folder, token] {
        finalizer->finalize(*store, tracks, folder, token.get());
    });
}

bool hasChapterMarks(const QList<Track>& tracks)
{
    return std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return !t.chapters().isEmpty(); });
}

// (audio, match) pairs: files no chapter holds first, then the latest chapter
// first, so earlier chapters keep their places while later ones split.
QList<std::pair<QUrl, SidecarMatchResult>> inApplyingOrder(const SidecarDiscoveryService::PerFileTable& matches,
                                                           const BookmarksStore& store)
{
    QList<std::pair<QUrl, SidecarMatchResult>> pairs;
    for (auto it = matches.constBegin(); it != matches.constEnd(); ++it)
        pairs.append({it.key(), it.value()});
    // The store does the comparing, so it must already hold the chapters. The whole order is fixed
    // before the first match is applied, and splitting chapters cannot disturb it.
    std::stable_sort(pairs.begin(), pairs.end(), [&store](const auto& a, const auto& b) {
        return store.precedesInBookmarkOrder(a.first, b.first);
    });
    return pairs;
}

} // namespace

void setDefaultFinalizer(std::shared_ptr<const ImportFinalizing> finalizer)
{
    QMutexLocker locker(&finalizerLock());
    installedFinalizer() = std::move(finalizer);
}

// The order is that of the set, so it is arbitrary, and two URLs that clean to the same path give
// that path twice.
QStringList standardizedPaths(const QSet<QUrl>& urls)
{
    QStringList out;
    out.reserve(urls.size());
    for (const QUrl& url : urls)
        out.append(QDir::cleanPath(url.toLocalFile()));
    return out;
}

std::optional<QUrl> commonFolder(const QList<Track>& tracks)
{
    QStringList folders;
    for (const Track& track : tracks) {
        const QString folder = parentFolderPath(track.url());
        if (!folders.contains(folder))
            folders.append(folder);
    }
    if (folders.isEmpty())
        return std::nullopt;
    // A single folder is accepted at any depth; the depth rule below applies to tracks spread over
    // several folders.
    if (folders.size() == 1)
        return QUrl::fromLocalFile(folders.front());

    QList<QStringList> parts;
    for (const QString& folder : folders)
        parts.append(folderComponents(folder));
    QStringList prefix = parts.front();
    // Shortens the prefix folder by folder. "/books/Saga/CD1" and "/books/Saga/CD2" leave "/",
    // "books", "Saga", which is enough; "/books/A" and "/books/B" leave two entries and give no
    // folder.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        qsizetype common = 0;
        while (common < prefix.size() && common < parts[i].size() && prefix[common] == parts[i][common])
            ++common;
        prefix = prefix.mid(0, common);
        if (prefix.size() <= 2)
            return std::nullopt;
    }
    if (prefix.size() < 3)
        return std::nullopt;
    // With the prefix "/books/Saga" (3 entries), "/books/Saga/CD1" has 4 and passes, while
    // "/books/Saga/Part1/CD1" has 5 and rules the folder out.
    for (const QStringList& folder : parts)
        if (folder.size() > prefix.size() + 1)
            return std::nullopt;
    // The root entry is skipped before joining, otherwise the path would begin with two slashes.
    return QUrl::fromLocalFile(QStringLiteral("/") + prefix.mid(1).join(u'/'));
}

// Tries chapter files matched to single audio files first and looks for one covering the whole
// book when there are none. Each path that applies nothing returns the given chapters unchanged.
// The lists are taken by value because the coroutine needs them after its waits.
AsyncTask<QList<Bookmark>> applySidecarChapters(QList<Bookmark> bookmarks, QList<Track> tracks, QObject* context,
                                                SidecarFileReader::AlbumCodePage albumCodePage)
{
    // Chapter files never combine with chapter marks inside the audio.
    if (hasChapterMarks(tracks))
        co_return bookmarks;
    QList<QUrl> urls;
    SidecarDiscoveryService::DurationTable durations;
    double totalSeconds = 0;
    for (const Track& track : tracks) {
        urls.append(track.url());
        durations.insert(track.url(), wholeMilliseconds(track.duration()));
        totalSeconds += track.duration();
    }
    if (urls.isEmpty())
        co_return bookmarks;
    // Seconds are summed before the fraction is cut, so it is lost once and not per track: three
    // tracks of 1.0006 s make 3001 ms, not 3000.
    const std::int64_t totalMs = wholeMilliseconds(totalSeconds);

    SidecarDiscoveryService discovery;
    // Must be set before either search; the second one works on a copy of this object.
    discovery.albumCodePage = albumCodePage;
    const SidecarDiscoveryService::PerFileTable matches =
        co_await awaitFuture(discovery.discoverPerFile(urls, durations), context);
    if (!matches.isEmpty()) {
        BookmarksStore store;
        store.setSuppressSourceInfoUpdate(true);
        store.setBookmarks(bookmarks);
        for (const auto& [audio, match] : inApplyingOrder(matches, store))
            store.applyEmbeddedChapters(match.chapters, audio, durations.value(audio, 0));
        co_return store.bookmarks();
    }

    const SidecarDiscoveryResult whole = co_await awaitFuture(discoverLater(discovery, urls, totalMs, durations), context);
    if (!whole.match)
        co_return bookmarks;
    // Anything below high confidence is accepted just when nothing can be confused: one audio file
    // and one chapter file found. Twelve tracks with a less certain match keep their chapters.
    const bool apply = whole.match->confidence == SidecarMatchConfidence::high
        || (urls.size() == 1 && whole.discoveredFiles.size() == 1);
    if (!apply)
        co_return bookmarks;
    BookmarksStore store;
    store.setSuppressSourceInfoUpdate(true);
    store.setBookmarks(bookmarks);
    store.applyChapters(whole.match->chapters, totalMs);
    co_return store.bookmarks();
}

// Owns its request, since the frame outlives the call. `context` has to stay alive until the
// import ends, because each wait resumes there.
AsyncTask<Outcome> makeBook(Request request, QObject* context)
{
    const qsizetype n = request.urls.size();
    if (n == 0)
        co_return Outcome {std::nullopt, ImportError::noReadableAudio};
    const std::shared_ptr<const CancellationToken> token = request.cancellation;
    const Outcome stopped {std::nullopt, ImportError::cancelled};
    if (isCancelled(token))
        co_return stopped;

    std::shared_ptr<const AudioMetadataService> service =
        request.metadataService ? request.metadataService : std::make_shared<AudioMetadataService>();

    // Loading, batch after batch, so progress and cancellation act between them.
    QList<Track> loaded;
    QList<TrackLoadOutcome::UnreadableFile> unreadable;
    for (qsizetype start = 0; start < n; start += batchSize) {
        if (start > 0 && isCancelled(token))
            co_return stopped;
        const TrackLoadOutcome outcome =
            co_await awaitFuture(loadLater(service, request.urls.mid(start, batchSize), token), context);
        loaded += outcome.tracks;
        unreadable += outcome.unreadableFiles;
        // The last batch may be short: 45 files report 20, 40 and 45 of 90, where an uncapped
        // count would say 60.
        report(request.progress, std::min(start + batchSize, n), 2 * n);
    }
    // Some unreadable files do not fail the import; it fails when not a single track was loaded.
    if (loaded.isEmpty())
        co_return Outcome {std::nullopt, ImportError::noReadableAudio};

    // The second pass: the files' format facts.
    const QList<Track> refreshed =
        co_await awaitFuture(refreshLater(service, loaded, token, request.progress, n), context);
    if (isCancelled(token))
        co_return stopped;

    const Ordered ordered =
        co_await awaitFuture(orderLater(refreshed, request.sortOptions.mode, request.videoSourceURLs), context);
    const QList<Bookmark> bookmarks = co_await applySidecarChapters(ordered.bookmarks, ordered.tracks, context, ordered.albumCodePage);
    if (isCancelled(token))
        co_return stopped;

    // Tags into a private metadata store on the GUI thread (the finaliser
    // reaches the store on the store's own thread).
    const std::optional<QUrl> folder = commonFolder(ordered.tracks);
    auto store = std::make_shared<BookMetadataStore>();
    const std::shared_ptr<const ImportFinalizing> finalizer =
        request.finalizer ? request.finalizer : defaultFinalizer();
    // Awaited before the fields are read, because the fallbacks below depend on what the tags
    // filled in.
    co_await awaitFuture(finalizeLater(finalizer, store, ordered.tracks, folder, token), context);

    // What the tags left open, from the caller's guesses; no trimming: a
    // title of spaces is a title.
    BookSnapshot fallback;
    const BookMetadataFields& fields = store->fields();
    if (fields.title.isEmpty() && request.fallbackTitle && !request.fallbackTitle->isEmpty())
        fallback.title = request.fallbackTitle;
    if ((!fields.seriesName || fields.seriesName->isEmpty()) && request.fallbackSeriesName
        && !request.fallbackSeriesName->isEmpty())
        fallback.seriesName = request.fallbackSeriesName;
    // The index is judged apart from the name: a series named by the tags without a number can
    // still take the guessed number.
    if (!fields.seriesIndex && request.fallbackSeriesIndex)
        fallback.seriesIndex = request.fallbackSeriesIndex;
    store->applySnapshot(fallback);
    const BookSnapshot metadata = store->makeSnapshot();
    if (isCancelled(token))
        co_return stopped;

    MadeBook made;
    made.state.schemaVersion = BookStateDTO::currentSchemaVersion;
    made.state.id = request.bookID;
    made.state.bookmarks = bookmarks;
    made.state.metadata = metadata;
    made.state.settings = std::nullopt;
    made.state.revision = 0;
    made.state.builtRevision = 0;
    made.state.lastBuild = std::nullopt;
    made.state.createdAt = request.createdAt;
    made.state.editedAt = request.createdAt;
    // Taken from the ordered tracks, not from the request, so the sources match the chapters'
    // order and leave out files that gave no track.
    for (const Track& track : ordered.tracks)
        made.sourceURLs.append(track.url());
    made.unreadable = unreadable;
    co_return Outcome {made, std::nullopt};
}

} // namespace HeadlessBookImporter
