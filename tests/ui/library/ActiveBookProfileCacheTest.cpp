/*
 * Checks which cached format facts are read again from the audio file when a stored book is
 * opened. The suite makes one real AAC file; each test saves a book through the store into a
 * library folder on disk and opens it with the coordinator. The cached facts are set to differ
 * from the real file, so a reread shows as a changed value and a skipped one as the old value.
 * Saving and opening may finish later, so their tasks are waited for with the event loop running.
 */
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "library/LibraryPersistence.h"
#include "platform/DelayClock.h"
#include "support/TestMedia.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// qWaitFor keeps processing events, which lets work that reports back through the event loop
// finish. The minute is only an upper limit; the wait ends as soon as the task is done.
template <class T>
T waitUntilDone(const AsyncTask<T>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 60000));
    return task.result();
}

// Duration, sample rate and channels are those asked for when the test tone is made. The codec,
// bit rate and size come from the caller, so these are the facts a test can make differ from the
// file.
Track cachedTrack(const QString& path, const QString& codec, std::int64_t bitrate, std::uint64_t size)
{
    TrackFields f;
    f.url = QUrl::fromLocalFile(path);
    f.title = QFileInfo(path).baseName();
    f.duration = 2;
    f.cachedCodec = codec;
    f.cachedBitrate = bitrate;
    f.cachedSampleRate = 44100;
    f.cachedChannels = 2;
    f.cachedFileSize = size;
    return Track(std::move(f));
}

Bookmark chapterOf(const Track& track, double start)
{
    Bookmark b;
    b.title = track.title();
    b.tracks = {track};
    b.startOffset = start;
    b.duration = 2;
    return b;
}

// Stored library books whose tracks carry format caches, opened through the
// real library persistence.
class ActiveBookProfileCacheTest : public ::testing::Test {
protected:
    // The tone is encoded once for the whole suite, since the tests only read it.
    static void SetUpTestSuite()
    {
        media = new QTemporaryDir();
        // Plain AAC-LC at 32 kb/s per channel: the old bit-rate rule called it HE-AAC.
        ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("lc.m4a")), 2, 44100, 2,
                                        {"-c:a", "aac", "-b:a", "64k"}));
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        // The clock is handed over and not kept, so no test can advance it: what is found on disk
        // was not put there by a delayed autosave.
        store = std::make_unique<LibraryStore>(std::make_shared<PersistenceStoreBackend>(*persistence), 700ms,
                                               std::make_shared<ManualDelayClock>());
        store->setMountedTest([](const QString&) { return true; });
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer{[] { return false; }, [] { }}, [] { }, [] { },
            settings.get());
        lcPath = media->filePath(QStringLiteral("lc.m4a"));
        // This file is never created, which gives a track whose cache cannot be checked against
        // anything.
        missingPath = dir.filePath(QStringLiteral("gone.m4a"));
    }

    // Lays the tracks end to end, one chapter each: the start is twice the number of chapters so
    // far, giving 0 and then 2 seconds.
    QUuid storeBook(const QList<Track>& tracks)
    {
        QList<Bookmark> chapters;
        for (const Track& t : tracks)
            chapters.append(chapterOf(t, 2.0 * chapters.size()));
        BookSnapshot metadata;
        metadata.title = QStringLiteral("Stored");
        BookStateDTO book = BookStateDTO::makeNew(chapters, metadata, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
        // A starting revision other than 0 shows both an edit counted by mistake and a revision
        // that was reset.
        book.revision = 5;
        EXPECT_TRUE(waitUntilDone(store->createBook(book, {QUrl::fromLocalFile(lcPath)})).ok());
        return book.id;
    }

    // Flattens the chapters in order, so a track keeps the position it had when the book was
    // stored.
    static QList<Track> tracksOf(const QList<Bookmark>& bookmarks)
    {
        QList<Track> out;
        for (const Bookmark& b : bookmarks)
            out += b.tracks;
        return out;
    }

    // Belongs to the suite and not to one test, so it is made and deleted in the suite's own setup
    // and teardown.
    static inline QTemporaryDir* media = nullptr;
    QTemporaryDir dir;
    // The backend is built on the persistence object and the coordinator on the store. Declared in
    // this order, each is destroyed before what it depends on.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<LibraryPersistence> persistence;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    QString lcPath;
    QString missingPath;
};

TEST_F(ActiveBookProfileCacheTest, AGuessedHighEfficiencyCacheIsReadAgainWhenTheBookOpens)
{
    // Both tracks claim he-aac, but only the first has a file to read. Its stored size of 1 byte
    // cannot be the real one, so the size shows the reread as well as the codec does.
    const QUuid id = storeBook({cachedTrack(lcPath, QStringLiteral("he-aac"), 64000, 1),
                                cachedTrack(missingPath, QStringLiteral("he-aac"), 48000, 4321)});
    ASSERT_EQ(waitUntilDone(coordinator->switchTo(id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);

    // The same checks run on the editor and on the record read back from disk, so the refreshed
    // facts must be saved and not just shown.
    for (const QList<Track>& tracks : {tracksOf(editor.bookmarks->bookmarks()), tracksOf(persistence->readBook(id).bookmarks)}) {
        ASSERT_EQ(tracks.size(), 2);
        // The present file: its stream's own profile, with its real size.
        EXPECT_EQ(tracks[0].cachedCodec(), std::optional<QString>(QStringLiteral("aac-lc")));
        EXPECT_EQ(tracks[0].cachedFileSize(), std::optional<std::uint64_t>(QFileInfo(lcPath).size()));
        // The missing file keeps what was stored.
        EXPECT_EQ(tracks[1].cachedCodec(), std::optional<QString>(QStringLiteral("he-aac")));
        EXPECT_EQ(tracks[1].cachedBitrate(), std::optional<std::int64_t>(48000));
        EXPECT_EQ(tracks[1].cachedFileSize(), std::optional<std::uint64_t>(4321));
    }
    // A refreshed cache is no edit of the book.
    EXPECT_EQ(coordinator->currentRevision(), 5);
    // The record on disk was written with the new facts yet keeps revision 5.
    EXPECT_EQ(persistence->readBook(id).revision, 5);
    // The fingerprint matches too, so the next noteEdit does not count the refresh late.
    EXPECT_EQ(coordinator->fingerprint(), coordinator->lastFingerprint());
}

TEST_F(ActiveBookProfileCacheTest, OtherCachesOpenWithoutReadingTheFiles)
{
    // Stored facts that differ from the file's show that nothing was read.
    for (const QString& codec : {QStringLiteral("aac-lc"), QStringLiteral("mp3")}) {
        // The file is really AAC at another size. Even the false mp3 entry must stay, since it is
        // the stored he-aac codec that leads to a reread.
        const QUuid id = storeBook({cachedTrack(lcPath, codec, 99000, 7)});
        ASSERT_EQ(waitUntilDone(coordinator->switchTo(id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
        const QList<Track> tracks = tracksOf(editor.bookmarks->bookmarks());
        EXPECT_EQ(tracks.front().cachedCodec(), std::optional<QString>(codec));
        EXPECT_EQ(tracks.front().cachedFileSize(), std::optional<std::uint64_t>(7));
    }
}

} // namespace
