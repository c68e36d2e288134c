/*
 * Builds the service container and guards the one current instance that the program reads.
 * makeDefault() makes the base set; live() starts from it and replaces or adds what works on the
 * open book, such as the player, export and in-place update. attachExportService() wraps an export
 * service in a tracker that lists its runs, so that they can be asked for and cancelled. shared(),
 * update() and replaceShared() reach the current container under one lock, and the two that change
 * it then publish its ffmpeg service through FFmpegConfigurationService::setCurrent().
 */
#include "app/Dependencies.h"
#include "app/OutlineWiring.h"

#include "book/BookMetadataService.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/ChaptersService.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceEligibility.h"
#include "export/inplace/MetadataWritingInPlaceAdapter.h"
#include "export/service/DefaultExportService.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "import/FileImportService.h"
#include "book/ImportFinalizer.h"
#include "export/ChaptersExportService.h"
#include "import/tags/BookMetadataMappingService.h"
#include "media/FFmpegConfigurationService.h"

namespace dependencies_detail {

// Saving and clearing the chapter snapshot do nothing.
class DefaultSnapshotService : public SnapshotService {
public:
    void saveSnapshot() override {}
    void clearSnapshot() override {}
};

// Keeps the editor's draft, cover and thumbnail in memory only.
class NoopBookMetadataSessionStore : public BookMetadataSessionStore {
public:
    // With no draft set this gives an empty BookMetadata, which a caller cannot tell from a blank
    // draft.
    BookMetadata draft() const override { return m_draft.value_or(BookMetadata{}); }
    void setDraft(const std::optional<BookMetadata>& draft) override { m_draft = draft; }
    std::optional<QByteArray> coverData() const override { return m_cover; }
    void setCoverData(const std::optional<QByteArray>& data) override { m_cover = data; }
    std::optional<QByteArray> thumbnailData() const override { return m_thumbnail; }
    void setThumbnailData(const std::optional<QByteArray>& data) override { m_thumbnail = data; }

private:
    std::optional<BookMetadata> m_draft;
    std::optional<QByteArray> m_cover;
    std::optional<QByteArray> m_thumbnail;
};

// Follows every export of the service it wraps: which run, their titles, and
// who waits for them to end after a cancel.
class RunningExportTracker : public ExportService, public std::enable_shared_from_this<RunningExportTracker> {
public:
    explicit RunningExportTracker(std::shared_ptr<ExportService> inner) : m_inner(std::move(inner)) {}

    // Lists the run, starts the wrapped service's export, then adds the returned task to the
    // entry. The lock is released around the inner call: if the export ends before that call
    // returns, finished() takes the same lock on the same thread.
    std::shared_ptr<ExportTask> exportBook(const QList<Bookmark>& bookmarks, const BookMetadata& metadata,
                                           const QUrl& outputURL, const ExportSettings& settings,
                                           const QSet<QString>& protectedSourceIdentities,
                                           std::function<void(const ExportProgress&)> progress,
                                           std::function<void(const ExportOutcome&)> completion) override
    {
        int id = 0;
        {
            std::lock_guard guard(m_lock);
            id = ++m_nextID;
            // Listed before the export starts, with no task yet. If it were added afterwards, an
            // export that had already ended would stay listed, and waiters in cancelAll() would
            // wait for good.
            m_running.push_back({id, nullptr, metadata.title});
        }
        // Weak, because the tracker owns the inner service and the tasks, and a strong reference
        // held by either would form a ring. The tracker must itself be owned by a shared_ptr;
        // otherwise this is empty and no run is struck off.
        std::weak_ptr<RunningExportTracker> weak = weak_from_this();
        auto task = m_inner->exportBook(bookmarks, metadata, outputURL, settings, protectedSourceIdentities,
                                        std::move(progress), [weak, id, completion](const ExportOutcome& outcome) {
                                            // The caller handles the outcome before the run is
                                            // struck off, so those waiting in cancelAll() hear of
                                            // it afterwards. This call is made even when the
                                            // tracker is gone.
                                            if (completion)
                                                completion(outcome);
                                            if (auto self = weak.lock())
                                                self->finished(id);
                                        });
        std::lock_guard guard(m_lock);
        // Looked up by ID, as other runs may have come or gone meanwhile; a run that has already
        // ended has no entry left.
        for (Entry& e : m_running)
            if (e.id == id)
                e.task = task;
        return task;
    }

    // Reports the oldest run still listed. A title of only spaces counts as unknown, so "  " gives
    // a RunningExport without a title, while " My Book " is passed on with its spaces.
    std::optional<RunningExport> running() const
    {
        std::lock_guard guard(m_lock);
        if (m_running.empty())
            return std::nullopt;
        const QString& title = m_running.front().title;
        return RunningExport{title.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(title)};
    }

    // Cancels the runs listed now and keeps `ended` until the list is next empty; with nothing
    // listed, `ended` runs at once on this thread. A run started after the cancel is not cancelled
    // but is waited for: if 3 begins before 1 and 2 have ended, the waiter runs after all three.
    void cancelAll(std::function<void()> ended)
    {
        std::vector<std::shared_ptr<ExportTask>> tasks;
        {
            std::lock_guard guard(m_lock);
            if (!m_running.empty()) {
                m_waiters.push_back(std::move(ended));
                for (const Entry& e : m_running)
                    if (e.task)
                        tasks.push_back(e.task);
            }
        }
        if (tasks.empty() && ended) {
            ended();
            return;
        }
        // Done outside the lock on copied pointers, because a task that ends inside cancel() leads
        // to finished(), which locks and erases entries.
        for (const auto& task : tasks)
            task->cancel();
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<ExportTask> task;
        QString title;
    };

    void finished(int id)
    {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard guard(m_lock);
            std::erase_if(m_running, [id](const Entry& e) { return e.id == id; });
            // Swapping empties m_waiters, so each waiter is called once. The calls come after the
            // lock is released, so a waiter may use running() or start another export.
            if (m_running.empty())
                waiters.swap(m_waiters);
        }
        for (const auto& waiter : waiters)
            if (waiter)
                waiter();
    }

    std::shared_ptr<ExportService> m_inner;
    mutable std::mutex m_lock;
    std::vector<Entry> m_running;
    std::vector<std::function<void()>> m_waiters;
    int m_nextID = 0;
};

// Made on first use, so it exists even for calls during static initialisation. It is not
// recursive: code that holds it must not call shared(), update() or another function that takes
// it.
std::mutex& containerLock()
{
    static std::mutex lock;
    return lock;
}

// Callers hold containerLock(), since the reference gives direct access to the container. The
// first call builds the default container and publishes its ffmpeg service; the instance is not
// deleted at exit.
Dependencies& currentContainer()
{
    static Dependencies* instance = [] {
        auto* made = new Dependencies(Dependencies::makeDefault());
        FFmpegConfigurationService::setCurrent(made->ffmpegConfigService);
        return made;
    }();
    return *instance;
}

// The finaliser over the container's mapping service with default sanitisers
// (covers: at most 20 MiB, 2048 pixels a side, 100,000,000 pixels, metadata stripped).
std::shared_ptr<ImportFinalizerService> makeImportFinalizer(const std::shared_ptr<BookMetadataMappingService>& mapping)
{
    return std::make_shared<ImportFinalizerService>(mapping, MetadataSanitizer{},
                                                    CoverImageSanitizer(CoverImageSanitizer::Configuration{}));
}

} // namespace dependencies_detail

DefaultImportService::DefaultImportService(std::shared_ptr<const FileImporting> fileImportService)
    : m_fileImportService(fileImportService ? std::move(fileImportService) : std::make_shared<FileImportService>())
{
}

QList<QUrl> DefaultImportService::collectAudioFiles(const QList<QUrl>& urls)
{
    return m_fileImportService->collectAudioFiles(urls);
}

// Leaves the book, player, export, queue and library slots empty. The mapping service comes before
// the finaliser, which is given that same object.
Dependencies Dependencies::makeDefault()
{
    Dependencies d;
    d.importService = std::make_shared<DefaultImportService>();
    d.chaptersService = std::make_shared<DefaultChaptersService>();
    d.snapshotService = std::make_shared<dependencies_detail::DefaultSnapshotService>();
    d.metadataPersistence = std::make_shared<FileMetadataPersistence>();
    d.metadataMappingService = std::make_shared<DefaultBookMetadataMappingService>();
    d.alertStateObserver = std::make_shared<AlertStateObserver>();
    d.ffmpegConfigService = std::make_shared<DefaultFFmpegConfigurationService>();
    d.chaptersExportService = std::make_shared<ChaptersExportService>();
    d.importFinalizerService = dependencies_detail::makeImportFinalizer(d.metadataMappingService);
    return d;
}

Dependencies Dependencies::live(std::shared_ptr<BookmarksStore> bookmarks, std::shared_ptr<BookMetadataStore> book)
{
    return live(std::move(bookmarks), std::move(book), LiveOptions{});
}

// Overwrites parts of the default set. A null `bookmarks` leaves the four player slots empty, so
// users must check them; the export and in-place services are made either way.
Dependencies Dependencies::live(std::shared_ptr<BookmarksStore> bookmarks, std::shared_ptr<BookMetadataStore> book,
                                const LiveOptions& options)
{
    Dependencies d = makeDefault();
    d.bookmarksStore = bookmarks;
    d.bookMetadataStore = std::move(book);
    d.chaptersService = std::make_shared<StoreChaptersServiceAdapter>(bookmarks.get());
    d.snapshotService = std::make_shared<DefaultBookmarksPersistence>(QStringLiteral("LastSession.json"));
    d.importFinalizerService = dependencies_detail::makeImportFinalizer(d.metadataMappingService);

    // The player. The store refers to the bookmarks store, which its deleter
    // keeps alive until the player is gone.
    if (bookmarks) {
        d.playerStore = std::shared_ptr<PlayerStore>(
            new PlayerStore(bookmarks.get(), options.settings, options.playbackEngines),
            [bookmarks](PlayerStore* store) { delete store; });
        // Chapter edits stop this player when they touch what it plays.
        d.playerStore->installEditHooks();
        // The service and the action handler get plain pointers, which do not keep the player
        // store alive; the container's playerStore slot does.
        d.playerService = std::make_shared<DefaultPlayerService>(d.playerStore.get());
        d.playbackActionHandler = std::make_shared<DefaultPlaybackActionHandler>(d.playerStore.get(), bookmarks.get());
        d.player = playerOver(d.playerStore, d.playerService);
    }

    // One ffmpeg configuration service per container.
    d.ffmpegConfigService = std::make_shared<DefaultFFmpegConfigurationService>();
    // One metadata-writing service, shared by the export and the in-place
    // update, made as every build makes it (fresh builds edited where they
    // stand; updates of existing books keep their working copy).
    d.metadataWritingService = DefaultExportService::makeMetadataWriter();
    DefaultExportService::Parts exportParts;
    exportParts.metadataService = d.metadataWritingService;
    d.attachExportService(DefaultExportService::create(exportParts));
    d.inPlaceEligibilityService = std::make_shared<DefaultInPlaceEligibilityService>(0.1);
    d.inPlaceMetadataWriting = std::make_shared<MetadataWritingInPlaceAdapter>(d.metadataWritingService);
    d.inPlaceUpdateService = std::make_shared<DefaultInPlaceUpdateService>(d.inPlaceMetadataWriting);
    d.inPlaceWriteCount = [] { return InPlaceWriteCounter::value(); };
    return d;
}

// The questions go to the store through a QPointer and answer false once it is gone, while the
// commands hold the service and keep it alive as long as the hooks exist. No service means no
// Player at all.
std::shared_ptr<Dependencies::Player> Dependencies::playerOver(std::shared_ptr<PlayerStore> store,
                                                               std::shared_ptr<PlayerService> service)
{
    if (!service)
        return nullptr;
    auto player = std::make_shared<Player>();
    // The store is read on the main thread, where the menus ask; a store that
    // is gone plays nothing.
    const QPointer<PlayerStore> weakStore(store.get());
    player->isPlaying = [weakStore] { return weakStore && weakStore->playingState().isPlaying; };
    player->hasLoadedItem = [weakStore] {
        return weakStore
            && (weakStore->playingState().playingBookmarkID().has_value() || weakStore->currentTrackID().has_value());
    };
    player->waitsToPlayOn = [weakStore] { return weakStore && weakStore->waitsToPlayOn(); };
    player->togglePlayPause = [service] { service->togglePlayPause(); };
    player->playBookmark = [service](const QUuid& chapter, const std::optional<QUuid>& startTrack) {
        service->playBookmark(chapter, startTrack);
    };
    player->skipForward = [service] { service->skipForward(); };
    player->skipBackward = [service] { service->skipBackward(); };
    player->nextTrack = [service] { service->nextTrack(); };
    player->previousTrack = [service] { service->previousTrack(); };
    player->setPlaybackRate = [service](float rate) { service->setPlaybackRate(rate); };
    return player;
}

// Fills or empties the three slots together. The two functions hold their tracker, so a container
// copied before another service is attached goes on asking about and cancelling the earlier
// tracker's runs.
void Dependencies::attachExportService(std::shared_ptr<ExportService> service)
{
    if (!service) {
        exportService.reset();
        runningExport = nullptr;
        cancelExport = nullptr;
        return;
    }
    auto tracker = std::make_shared<dependencies_detail::RunningExportTracker>(std::move(service));
    exportService = tracker;
    runningExport = [tracker] { return tracker->running(); };
    cancelExport = [tracker](std::function<void()> rolledBack) { tracker->cancelAll(std::move(rolledBack)); };
}

// Separate from the current container: update() and replaceShared() do not touch it, and its
// ffmpeg service is not published here.
const Dependencies& Dependencies::environmentDefault()
{
    static const Dependencies* instance = new Dependencies(makeDefault());
    return *instance;
}

// Made without a lock and kept in this copy: two copies taken from shared() before the first
// request get separate stores, and a draft set in one is not seen in the other.
std::shared_ptr<BookMetadataSessionStore> Dependencies::bookMetadataSession()
{
    if (!m_bookMetadataSession)
        m_bookMetadataSession = std::make_shared<dependencies_detail::NoopBookMetadataSessionStore>();
    return m_bookMetadataSession;
}

// Without bookMetadataStore this gives null and tries again at the next call. Once made, the
// service is kept, even if the slots it was built from are replaced.
std::shared_ptr<BookMetadataService> Dependencies::bookMetadataService()
{
    if (!m_bookMetadataService && bookMetadataStore)
        m_bookMetadataService = std::make_shared<DefaultBookMetadataService>(bookMetadataStore, metadataPersistence);
    return m_bookMetadataService;
}

Dependencies Dependencies::shared()
{
    std::lock_guard guard(dependencies_detail::containerLock());
    return dependencies_detail::currentContainer();
}

// `change` runs with the lock held, so it must use the container it is given; calling shared() or
// update() from it would lock the same mutex again.
void Dependencies::update(const std::function<void(Dependencies&)>& change)
{
    OutlineWiring::installCallbackHooks();
    std::lock_guard guard(dependencies_detail::containerLock());
    change(dependencies_detail::currentContainer());
    FFmpegConfigurationService::setCurrent(dependencies_detail::currentContainer().ffmpegConfigService);
}

// Copies handed out earlier keep the old services alive. A service that only the old container
// held is destroyed during the assignment, with the lock held, so its destructor must not ask for
// the container.
void Dependencies::replaceShared(const Dependencies& container)
{
    OutlineWiring::installCallbackHooks();
    std::lock_guard guard(dependencies_detail::containerLock());
    dependencies_detail::currentContainer() = container;
    FFmpegConfigurationService::setCurrent(container.ffmpegConfigService);
}

std::shared_ptr<FFmpegConfigurationService> Dependencies::sharedFFmpegConfigService()
{
    std::lock_guard guard(dependencies_detail::containerLock());
    return dependencies_detail::currentContainer().ffmpegConfigService;
}
