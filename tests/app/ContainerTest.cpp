#include "media/FFmpegConfigurationService.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/ChaptersService.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/MetadataWritingInPlaceAdapter.h"
#include "export/service/DefaultExportService.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "import/FileImportService.h"
#include "book/ImportFinalizer.h"
#include "app/Dependencies.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Container, DefaultHoldsTheServicesThatNeedNoStore)
{
    Dependencies d = Dependencies::makeDefault();
    EXPECT_TRUE(d.importService);
    EXPECT_TRUE(d.chaptersService);
    EXPECT_TRUE(d.snapshotService);
    ASSERT_TRUE(d.metadataPersistence);
    auto* file = dynamic_cast<FileMetadataPersistence*>(d.metadataPersistence.get());
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->filePath().endsWith(QStringLiteral("/book_metadata_snapshot.json")));
    EXPECT_TRUE(d.metadataMappingService);
    EXPECT_TRUE(d.ffmpegConfigService);
    EXPECT_TRUE(d.chaptersExportService);
    ASSERT_TRUE(d.alertStateObserver);
    EXPECT_FALSE(d.alertStateObserver->isAlertActive());
    // Nothing of the open book, the export, the player or the library.
    EXPECT_FALSE(d.bookmarksStore);
    EXPECT_FALSE(d.bookMetadataStore);
    EXPECT_FALSE(d.runningExport);
    EXPECT_FALSE(d.openExportWindow);
    EXPECT_FALSE(d.player);
    EXPECT_FALSE(d.queueActivity);
    // The default chapters service never offers a split.
    EXPECT_FALSE(d.chaptersService->canSplitBookmark(QUuid::createUuid()));
    // Without a metadata store there is no metadata service.
    EXPECT_EQ(d.bookMetadataService(), nullptr);
    EXPECT_TRUE(d.importFinalizerService);
    EXPECT_FALSE(d.playerService);
    EXPECT_FALSE(d.inPlaceUpdateService);
}

TEST(Container, ImportServiceCollectsThroughTheFileImporter)
{
    Dependencies d = Dependencies::makeDefault();
    auto* service = dynamic_cast<DefaultImportService*>(d.importService.get());
    ASSERT_NE(service, nullptr);
    EXPECT_NE(dynamic_cast<const FileImportService*>(service->fileImportService().get()), nullptr);

    // A folder with one real audio file and a text file: only the audio file is found.
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Disc 1"));
    const QString tone = dir.filePath(QStringLiteral("Disc 1/01.wav"));
    ASSERT_TRUE(TestMedia::makeTone(tone, 0.2));
    QFile notes(dir.filePath(QStringLiteral("Disc 1/notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not audio");
    notes.close();
    EXPECT_EQ(d.importService->collectAudioFiles({QUrl::fromLocalFile(dir.path())}),
              QList<QUrl>{QUrl::fromLocalFile(tone)});
}

TEST(Container, EnvironmentDefaultIsBuiltOnceAndApartFromTheCurrentContainer)
{
    const Dependencies& a = Dependencies::environmentDefault();
    const Dependencies& b = Dependencies::environmentDefault();
    EXPECT_EQ(&a, &b);
    EXPECT_NE(a.alertStateObserver, Dependencies::shared().alertStateObserver);
}

TEST(Container, LiveContainerWiresTheOpenBook)
{
    auto bookmarks = std::make_shared<BookmarksStore>();
    auto book = std::make_shared<BookMetadataStore>();
    Dependencies d = Dependencies::live(bookmarks, book);
    EXPECT_EQ(d.bookmarksStore, bookmarks);
    EXPECT_EQ(d.bookMetadataStore, book);
    EXPECT_NE(dynamic_cast<StoreChaptersServiceAdapter*>(d.chaptersService.get()), nullptr);
    EXPECT_NE(dynamic_cast<DefaultBookmarksPersistence*>(d.snapshotService.get()), nullptr);
    EXPECT_TRUE(d.ffmpegConfigService);
    // Filled later by the start-up, not by the builder.
    EXPECT_FALSE(d.bookmarksUndoManager);
    EXPECT_FALSE(d.chapterViewModel);
    EXPECT_NE(d.bookMetadataService(), nullptr);
    EXPECT_EQ(d.bookMetadataService(), d.bookMetadataService());
    EXPECT_TRUE(d.importFinalizerService);
    EXPECT_NE(dynamic_cast<DefaultImportService*>(d.importService.get()), nullptr);

    // The player: one store over the open book, driven by the default service;
    // the row gestures go through the default action handler, which starts
    // with no gesture remembered.
    ASSERT_TRUE(d.playerStore);
    EXPECT_EQ(d.playerStore->bookmarksStore(), bookmarks.get());
    auto* service = dynamic_cast<DefaultPlayerService*>(d.playerService.get());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->playerStore(), d.playerStore.get());
    auto* handler = dynamic_cast<DefaultPlaybackActionHandler*>(d.playbackActionHandler.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->lastSelectedItem());
    EXPECT_FALSE(handler->shouldStopFirst());
    ASSERT_TRUE(d.player);
    EXPECT_FALSE(d.player->isPlaying());
    EXPECT_FALSE(d.player->hasLoadedItem());
    // The key monitor is the launch step's, not the builder's.
    EXPECT_FALSE(d.keyboardShortcutMonitor);

    // The in-place update writes through the one metadata-writing service the export uses,
    // made as every build makes it: a fresh build's tags go into it where it
    // stands, in one edit, with no working copy and no copy back.
    const auto* writer = dynamic_cast<DefaultMetadataWritingService*>(d.metadataWritingService.get());
    ASSERT_NE(writer, nullptr);
    const auto road = DefaultExportService::makeMetadataWriter();
    EXPECT_TRUE(writer->freshBuildsInPlace());
    EXPECT_TRUE(writer->oneEditForFreshBuilds());
    EXPECT_EQ(writer->freshBuildsInPlace(), road->freshBuildsInPlace());
    EXPECT_EQ(writer->oneEditForFreshBuilds(), road->oneEditForFreshBuilds());
    EXPECT_NE(dynamic_cast<DefaultInPlaceUpdateService*>(d.inPlaceUpdateService.get()), nullptr);
    ASSERT_TRUE(d.inPlaceMetadataWriting);
    EXPECT_EQ(d.inPlaceMetadataWriting->service(), d.metadataWritingService);
}

TEST(Container, PlayerKeepsTheBookItPlaysAlive)
{
    auto bookmarks = std::make_shared<BookmarksStore>();
    std::shared_ptr<PlayerStore> player;
    {
        Dependencies d = Dependencies::live(bookmarks, std::make_shared<BookMetadataStore>());
        player = d.playerStore;
    }
    const std::weak_ptr<BookmarksStore> weakBook = bookmarks;
    bookmarks.reset();
    ASSERT_FALSE(weakBook.expired());
    EXPECT_EQ(player->bookmarksStore(), weakBook.lock().get());
    player.reset();
    EXPECT_TRUE(weakBook.expired());
}

TEST(Container, LazySessionStoreBelongsToTheCopyThatAskedFirst)
{
    Dependencies first = Dependencies::makeDefault();
    Dependencies second = first;
    auto session = first.bookMetadataSession();
    EXPECT_EQ(first.bookMetadataSession(), session);
    EXPECT_NE(second.bookMetadataSession(), session);
    // A fresh session store: empty draft, no cover, no thumbnail.
    EXPECT_TRUE(session->draft().title.isEmpty());
    EXPECT_FALSE(session->coverData());
    EXPECT_FALSE(session->thumbnailData());
    BookMetadata draft;
    draft.title = QStringLiteral("Kept");
    session->setDraft(draft);
    session->setCoverData(QByteArray("jpg"));
    EXPECT_EQ(session->draft().title, QStringLiteral("Kept"));
    EXPECT_EQ(session->coverData(), QByteArray("jpg"));
}

TEST(Container, ReplacingTheCurrentContainerIsSeenByEveryReader)
{
    const Dependencies before = Dependencies::shared();
    Dependencies live = Dependencies::live(std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>());
    Dependencies::replaceShared(live);
    EXPECT_EQ(Dependencies::shared().bookmarksStore, live.bookmarksStore);
    EXPECT_EQ(Dependencies::sharedFFmpegConfigService(), live.ffmpegConfigService);
    // Wrappers and inspectors made without a configuration use the container's.
    EXPECT_EQ(FFmpegConfigurationService::current(), live.ffmpegConfigService);
    auto other = std::make_shared<DefaultFFmpegConfigurationService>();
    Dependencies::update([&](Dependencies& d) { d.ffmpegConfigService = other; });
    EXPECT_EQ(FFmpegConfigurationService::current(), other);
    Dependencies::replaceShared(before);
    EXPECT_EQ(FFmpegConfigurationService::current(), before.ffmpegConfigService);
}

namespace {

// Starts nothing; each export ends when the test says so (or when cancelled).
class ScriptedExportService : public ExportService {
public:
    struct Task : ExportTask {
        std::function<void()> onCancel;
        void cancel() override
        {
            if (onCancel)
                onCancel();
        }
    };
    std::shared_ptr<ExportTask> exportBook(const QList<Bookmark>&, const BookMetadata&, const QUrl&, const ExportSettings&,
                                           const QSet<QString>&, std::function<void(const ExportProgress&)>,
                                           std::function<void(const ExportOutcome&)> completion) override
    {
        auto task = std::make_shared<Task>();
        // A cancelled export reports its end after it has rolled back.
        task->onCancel = [completion] { completion(ExportOutcome::failure(nullptr)); };
        completions << completion;
        return task;
    }
    QList<std::function<void(const ExportOutcome&)>> completions;
};

} // namespace

TEST(Container, AttachedExportServiceIsFollowedForTheQuitCheck)
{
    Dependencies d = Dependencies::makeDefault();
    auto inner = std::make_shared<ScriptedExportService>();
    d.attachExportService(inner);
    ASSERT_TRUE(d.exportService && d.runningExport && d.cancelExport);
    EXPECT_FALSE(d.runningExport());
    int ended = 0;
    d.cancelExport([&] { ++ended; }); // nothing runs: answered at once
    EXPECT_EQ(ended, 1);

    BookMetadata dune;
    dune.title = QStringLiteral("Dune");
    int outcomes = 0;
    d.exportService->exportBook({}, dune, QUrl::fromLocalFile(QStringLiteral("/out/Dune.m4b")), ExportSettings{}, {},
                                {}, [&](const ExportOutcome&) { ++outcomes; });
    d.exportService->exportBook({}, BookMetadata{}, QUrl::fromLocalFile(QStringLiteral("/out/x.m4b")), ExportSettings{},
                                {}, {}, [&](const ExportOutcome&) { ++outcomes; });
    ASSERT_TRUE(d.runningExport());
    EXPECT_EQ(d.runningExport()->title, QStringLiteral("Dune"));

    inner->completions.first()(ExportOutcome::success(QUrl())); // the first one finishes on its own
    ASSERT_TRUE(d.runningExport());
    EXPECT_FALSE(d.runningExport()->title); // an untitled book

    d.cancelExport([&] { ++ended; });
    EXPECT_EQ(ended, 2); // after the last running export reported its end
    EXPECT_EQ(outcomes, 2);
    EXPECT_FALSE(d.runningExport());
}

TEST(Container, LiveContainerFollowsItsExportService)
{
    Dependencies d = Dependencies::live(std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>());
    EXPECT_TRUE(d.exportService);
    EXPECT_TRUE(d.metadataWritingService);
    EXPECT_TRUE(d.inPlaceEligibilityService);
    ASSERT_TRUE(d.runningExport);
    EXPECT_FALSE(d.runningExport());
    ASSERT_TRUE(d.inPlaceWriteCount);
    EXPECT_EQ(d.inPlaceWriteCount(), 0);
}
