#pragma once

#include "ui/library/convert/LibraryConvertQueue.h"
#include "ui/outline/OutlineCallbacks.h"
#include "book/BookMetadataSessionStore.h"
#include "model/BookMetadata.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ActiveBookCoordinator;
class BookMetadataMappingService;
class BookMetadataService;
class BookMetadataStore;
class BookmarksStore;
class BookmarksUndoManager;
class ChapterViewModel;
class ChaptersExportService;
class ChaptersService;
class ExportService;
class FFmpegConfigurationService;
class FileImporting;
class ImportFinalizerService;
class InPlaceEligibilityService;
class InPlaceUpdateService;
class KeyboardShortcutMonitor;
class LibraryAddBooksService;
class LibraryStore;
class MetadataWritingInPlaceAdapter;
class MetadataWritingService;
class MetadataPersistence;
class PlaybackActionHandler;
class PlaybackEngineFactory;
class PlayerService;
class PlayerStore;
struct MetadataLookupEnvironment;
class QueueController;
class QueueEnqueuer;
class QSettings;
class SnapshotService;

// Import of dropped or opened files: expands files and folders into the
// importable files they stand for. The container always holds a
// DefaultImportService, which hands every call to its file importer.
class ImportService {
public:
    virtual ~ImportService() = default;
    virtual QList<QUrl> collectAudioFiles(const QList<QUrl>& urls) = 0;
};

class DefaultImportService : public ImportService {
public:
    // With no importer, a new FileImportService.
    explicit DefaultImportService(std::shared_ptr<const FileImporting> fileImportService = nullptr);
    QList<QUrl> collectAudioFiles(const QList<QUrl>& urls) override;
    const std::shared_ptr<const FileImporting>& fileImportService() const { return m_fileImportService; }

private:
    std::shared_ptr<const FileImporting> m_fileImportService;
};

// Whether an application alert that blocks the menus is showing. Set by the
// confirmations that run modally; read by the Chapters and Playback menus.
class AlertStateObserver : public QObject {
    Q_OBJECT
public:
    bool isAlertActive() const { return m_active; }
    void setAlertActive(bool active)
    {
        if (active == m_active)
            return;
        emit alertActiveWillChange(active);
        m_active = active;
        emit alertActiveChanged(active);
    }

signals:
    void alertActiveWillChange(bool active);
    void alertActiveChanged(bool active);

private:
    bool m_active = false;
};

// What a running export or build-queue run looks like to the quit check.
struct RunningExport {
    std::optional<QString> title; // the book being built, when known
};

struct ExportSettings;

struct QueueActivity {
    bool isProcessing = false;
    bool singleExportActive = false;
    std::optional<QString> runningTitle; // the first running job's title
    int pendingCount = 0;
};

// The application-wide service container. Copying it shares the services.
// `shared()` is the current container: a default container at first, replaced
// once by the live container when the main window starts. Services that other
// parts of the program provide are reached through the callback slots below;
// an empty slot means that service is not available in this build.
class Dependencies {
public:
    // Services every container holds.
    std::shared_ptr<ImportService> importService;
    std::shared_ptr<ChaptersService> chaptersService;
    std::shared_ptr<SnapshotService> snapshotService;
    std::shared_ptr<MetadataPersistence> metadataPersistence;
    std::shared_ptr<BookMetadataMappingService> metadataMappingService;
    std::shared_ptr<FFmpegConfigurationService> ffmpegConfigService;
    std::shared_ptr<ChaptersExportService> chaptersExportService;
    std::shared_ptr<AlertStateObserver> alertStateObserver;
    // Writes the imported files' tags and cover into the book's metadata;
    // over `metadataMappingService`.
    std::shared_ptr<ImportFinalizerService> importFinalizerService;

    // The open book (live container only).
    std::shared_ptr<BookmarksStore> bookmarksStore;
    std::shared_ptr<BookMetadataStore> bookMetadataStore;
    std::shared_ptr<BookmarksUndoManager> bookmarksUndoManager;
    std::shared_ptr<ChapterViewModel> chapterViewModel;

    // Export: the service (every export it starts is followed), whether an
    // export runs (none: idle), cancelling what runs (the callback runs once
    // each has finished its rollback) and opening the export window (the flag
    // asks for the in-place metadata update).
    std::shared_ptr<ExportService> exportService;
    std::function<std::optional<RunningExport>()> runningExport;
    std::function<void(std::function<void()> rolledBack)> cancelExport;
    std::function<void(bool inPlaceUpdate)> openExportWindow;

    // Build queue (library mode): its state and stopping its run (the callback
    // runs once the running job has rolled back).
    std::function<QueueActivity()> queueActivity;
    std::function<void(std::function<void()> stopped)> stopQueue;
    // The queue's controller and the enqueuer of library books (library mode,
    // once the library is wired; none otherwise).
    std::shared_ptr<QueueController> queueController;
    std::shared_ptr<QueueEnqueuer> queueEnqueuer;

    // The library (library mode, once the main window's start-up has wired
    // it): its store and the coordinator of the book open in the editor.
    std::shared_ptr<LibraryStore> libraryStore;
    std::shared_ptr<ActiveBookCoordinator> activeBookCoordinator;
    // Batch adds of dropped folders as new books (with the library).
    std::shared_ptr<LibraryAddBooksService> libraryAddBooksService;
    // Convert Library's way into the build queue: enqueue one book, and the
    // books whose queue badge is pending or running (empty without a queue).
    LibraryConvertQueue::EnqueueBook enqueueLibraryBook;
    LibraryConvertQueue::QueuedBookIDs queuedLibraryBookIDs;
    // Where the export window hands a changed export configuration of the open
    // book (library mode only; empty otherwise).
    std::function<void(const ExportSettings& settings)> storeExportSettings;

    // Tags, chapters and cover into built files; one service shared by the
    // export and the in-place update (live container only).
    std::shared_ptr<MetadataWritingService> metadataWritingService;
    // In-place metadata update: whether the open book can be updated in place,
    // the update service with its writer (over `metadataWritingService`), and
    // the number of in-place writes in progress.
    std::shared_ptr<InPlaceEligibilityService> inPlaceEligibilityService;
    std::shared_ptr<InPlaceUpdateService> inPlaceUpdateService;
    std::shared_ptr<MetadataWritingInPlaceAdapter> inPlaceMetadataWriting;
    std::function<int()> inPlaceWriteCount;

    // Import of files into the open book (the import coordinator; empty while
    // there is none).
    std::function<void(const QList<QUrl>& urls)> startImport;
    // Files opened from outside (the command line, a second start, the file
    // manager) go the same way, except that in library mode files that already
    // are a stored book open that book instead.
    std::function<void(const QList<QUrl>& urls)> startOutsideImport;
    std::function<bool()> isImporting;

    // The open book's player (live container only): its store, the service
    // through which menus and keys drive it, what a play gesture on an outline
    // row does, and the application-wide key monitor of its speed keys
    // (installed by the launch step).
    std::shared_ptr<PlayerStore> playerStore;
    std::shared_ptr<PlayerService> playerService;
    std::shared_ptr<PlaybackActionHandler> playbackActionHandler;
    std::shared_ptr<KeyboardShortcutMonitor> keyboardShortcutMonitor;

    // The online lookup's network and preferences (none: the defaults; tests
    // give their own so that no lookup reaches the network).
    std::shared_ptr<MetadataLookupEnvironment> lookupEnvironment;

    // The player as the menus see it: set when a player service exists.
    struct Player {
        std::function<bool()> isPlaying;
        std::function<bool()> hasLoadedItem; // something loaded, playing or paused
        // What played stopped by itself and waits to be played on where it stopped.
        std::function<bool()> waitsToPlayOn;
        std::function<void()> togglePlayPause;
        std::function<void(const QUuid& chapter, const std::optional<QUuid>& startTrack)> playBookmark;
        std::function<void()> skipForward;
        std::function<void()> skipBackward;
        std::function<void()> nextTrack;
        std::function<void()> previousTrack;
        std::function<void(float rate)> setPlaybackRate;
    };
    std::shared_ptr<Player> player;
    // The hooks over a player store and its service.
    static std::shared_ptr<Player> playerOver(std::shared_ptr<PlayerStore> store, std::shared_ptr<PlayerService> service);

    // The chapter outline's callbacks.
    OutlineCallbacks outline;

    // Makes `service` the export service, followed so that the quit check sees
    // running exports and can cancel them (fills the three export slots above).
    void attachExportService(std::shared_ptr<ExportService> service);

    // Lazy: created on first request in this copy.
    std::shared_ptr<BookMetadataSessionStore> bookMetadataSession();
    // Lazy: needs `bookMetadataStore`; none without it.
    std::shared_ptr<BookMetadataService> bookMetadataService();

    // The default container: import, chapter and snapshot placeholders,
    // metadata persistence and mapping, ffmpeg configuration, alert observer.
    static Dependencies makeDefault();
    // What the live builder may be given besides the two stores.
    struct LiveOptions {
        // Where the player reads its starting "PlaybackRate" (none: the
        // application's preferences).
        QSettings* settings = nullptr;
        // The platform player (none: Qt Multimedia).
        std::shared_ptr<PlaybackEngineFactory> playbackEngines;
    };
    // The live container over the open book's two stores. Main thread only.
    static Dependencies live(std::shared_ptr<BookmarksStore> bookmarks, std::shared_ptr<BookMetadataStore> book);
    static Dependencies live(std::shared_ptr<BookmarksStore> bookmarks, std::shared_ptr<BookMetadataStore> book,
                             const LiveOptions& options);
    // The default handed to views that were given no container; built once.
    static const Dependencies& environmentDefault();

    // A copy of the current container, taken under its lock.
    static Dependencies shared();
    // Changes the current container under its lock.
    static void update(const std::function<void(Dependencies&)>& change);
    // Replaces the current container whole.
    static void replaceShared(const Dependencies& container);
    // The current container's ffmpeg configuration slot, read under its lock.
    static std::shared_ptr<FFmpegConfigurationService> sharedFFmpegConfigService();

private:
    std::shared_ptr<BookMetadataSessionStore> m_bookMetadataSession;
    std::shared_ptr<BookMetadataService> m_bookMetadataService;
};
