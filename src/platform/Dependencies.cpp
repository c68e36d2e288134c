/*
 * Builds the set of services the application works with and keeps one such set for the whole
 * process. makeDefault fills the slots that need no stores; live starts from it, adds the stores
 * and replaces some services with ones for a running session. The shared container is reached
 * under one mutex, and shared hands out a copy, so a slot changed later does not show in copies
 * taken before. The session store and the metadata service are built on first request and then
 * kept in the container that was asked.
 */
#include "platform/Dependencies.h"

#include "book/BookMetadataService.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/ChaptersService.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceEligibility.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "import/sidecar/ChaptersExportService.h"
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
    // Without a draft this answers an empty BookMetadata, so a caller cannot tell "none set" from
    // "set to empty".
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

std::mutex& containerLock()
{
    static std::mutex lock;
    return lock;
}

// Call with containerLock held: the reference leads to the one shared object. It is never deleted,
// so calls made late in the process's exit still find it.
Dependencies& currentContainer()
{
    static Dependencies* instance = new Dependencies(Dependencies::makeDefault());
    return *instance;
}

} // namespace dependencies_detail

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
    return d;
}

Dependencies Dependencies::live(std::shared_ptr<BookmarksStore> bookmarks, std::shared_ptr<BookMetadataStore> book)
{
    Dependencies d = makeDefault();
    // Copied, not moved, because the adapter below still needs the pointer. The adapter gets only
    // a raw pointer, so the reference kept in this slot is what holds the store here.
    d.bookmarksStore = bookmarks;
    d.bookMetadataStore = std::move(book);
    d.chaptersService = std::make_shared<StoreChaptersServiceAdapter>(bookmarks.get());
    d.snapshotService = std::make_shared<DefaultBookmarksPersistence>(QStringLiteral("LastSession.json"));
    // One ffmpeg configuration service per container.
    d.ffmpegConfigService = std::make_shared<DefaultFFmpegConfigurationService>();
    d.metadataWritingService = std::make_shared<DefaultMetadataWritingService>();
    d.inPlaceEligibilityService = std::make_shared<DefaultInPlaceEligibilityService>(0.1);
    d.inPlaceWriteCount = [] { return InPlaceWriteCounter::value(); };
    return d;
}

const Dependencies& Dependencies::environmentDefault()
{
    // A second container, apart from the shared one: update and replaceShared do not change it. It
    // is handed out as const, and no lock is taken.
    static const Dependencies* instance = new Dependencies(makeDefault());
    return *instance;
}

// Copies of the container made after the first call share this store; a copy made before it builds
// its own.
std::shared_ptr<BookMetadataSessionStore> Dependencies::bookMetadataSession()
{
    if (!m_bookMetadataSession)
        m_bookMetadataSession = std::make_shared<dependencies_detail::NoopBookMetadataSessionStore>();
    return m_bookMetadataSession;
}

// Answers null while there is no bookMetadataStore, and tries again on the next call. Once built,
// the service stays, even if the store slot is changed afterwards.
std::shared_ptr<BookMetadataService> Dependencies::bookMetadataService()
{
    if (!m_bookMetadataService && bookMetadataStore)
        m_bookMetadataService = std::make_shared<DefaultBookMetadataService>(bookMetadataStore, metadataPersistence);
    return m_bookMetadataService;
}

Dependencies Dependencies::shared()
{
    std::lock_guard guard(dependencies_detail::containerLock());
    // The copy is complete before the guard lets go, so no update can be seen half done.
    return dependencies_detail::currentContainer();
}

// `change` runs with the lock held and the lock is not recursive: calling shared, replaceShared or
// update from inside it would block forever.
void Dependencies::update(const std::function<void(Dependencies&)>& change)
{
    std::lock_guard guard(dependencies_detail::containerLock());
    change(dependencies_detail::currentContainer());
}

void Dependencies::replaceShared(const Dependencies& container)
{
    std::lock_guard guard(dependencies_detail::containerLock());
    dependencies_detail::currentContainer() = container;
}

std::shared_ptr<FFmpegConfigurationService> Dependencies::sharedFFmpegConfigService()
{
    std::lock_guard guard(dependencies_detail::containerLock());
    return dependencies_detail::currentContainer().ffmpegConfigService;
}
