/*
 * Exercises replacing an open book's source files with one built audio file, running the real
 * persistence, store and coordinator inside a temporary folder. The fixture writes two small
 * source files and a built one, creates a two-chapter book from the sources and opens it, so each
 * test starts from an open book at revision 3. Tests then call the coordinator, wait for the task,
 * and compare its result with the editor, the stored record and the files on disk. Record writes
 * can be made to fail, which shows whether a half-done adoption is undone.
 */
#include "ProcessBounds.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "library/BuildAdoption.h"
#include "library/LibraryPersistence.h"
#include "platform/DelayClock.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The real persistence, with book writes that can be made to fail.
class FailableBackend : public PersistenceStoreBackend {
public:
    using PersistenceStoreBackend::PersistenceStoreBackend;
    // Stays false through SetUp so that the book can be created and opened; a test turns it on
    // just before adopting.
    bool failWrites = false;
    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override
    {
        // The failure comes back as an already finished future with no value, and the base class
        // is not called, so this write leaves the record on disk untouched.
        if (failWrites)
            return QtFuture::makeReadyFuture(
                LibraryOutcome<bool>{std::nullopt, LibraryFailure{QStringLiteral("disk full"), std::nullopt}});
        return PersistenceStoreBackend::writeBook(state);
    }
};

// Runs the event loop while polling, so work queued to this thread can still be delivered. Returns
// false once workBoundMs runs out, which is why callers assert on it before reading result().
template <class T>
bool adoptionWait(const AsyncTask<T>& task)
{
    return QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs);
}

// The marker for a file that can't be opened keeps a missing file distinct from an empty one when
// two readings are compared.
QByteArray adoptionBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

class ActiveBookAdoptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        for (const char* name : {"src/1.mp3", "src/2.mp3", "out/Book.m4b"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            f.open(QIODevice::WriteOnly);
            // Each file holds its own relative path as text, not audio, so durations have to come
            // from track().
            f.write(name);
        }
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        backend = std::make_shared<FailableBackend>(*persistence);
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer{}, [] {}, [] {}, settings.get());
        // The URL is recorded before the removal is tried, so an empty list proves that no move
        // was even attempted. The file is really deleted, which lets tests check the disk too.
        coordinator->setTrashMover([this](const QUrl& url) {
            trashed.append(url);
            return QFile::remove(url.toLocalFile());
        });

        Bookmark one;
        one.title = QStringLiteral("One");
        one.tracks = {track(QStringLiteral("src/1.mp3"), 60)};
        one.duration = 60;
        Bookmark two;
        two.title = QStringLiteral("Two");
        two.tracks = {track(QStringLiteral("src/2.mp3"), 30)};
        // Chapter two starts where chapter one ends: 0 to 60, then 60 to 90. The total of 90
        // matches the duration adopt() gives the built file.
        two.startOffset = 60;
        two.duration = 30;
        BookSnapshot metadata;
        metadata.title = QStringLiteral("Book");
        book = BookStateDTO::makeNew({one, two}, metadata);
        // Equal revisions mark the book as unchanged since its last build. One counted change
        // therefore gives 4.
        book.revision = 3;
        book.builtRevision = 3;
        auto made = store->createBook(book, {urlOf("src/1.mp3"), urlOf("src/2.mp3")});
        ASSERT_TRUE(adoptionWait(made));
        ASSERT_TRUE(made.result().ok());
        // The book must be in the store before it can be opened. A failed assertion in SetUp makes
        // the test body be skipped.
        auto opened = coordinator->switchTo(book.id);
        ASSERT_TRUE(adoptionWait(opened));
        ASSERT_EQ(opened.result().kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
    }

    QUrl urlOf(const char* relative) const { return QUrl::fromLocalFile(dir.filePath(QString::fromLatin1(relative))); }
    // Every call creates a fresh id, so two tracks for the same file still differ; tests compare
    // URLs instead.
    Track track(const QString& relative, double duration) const
    {
        return Track(TrackFields{.id = QUuid::createUuid(), .url = QUrl::fromLocalFile(dir.filePath(relative)),
                                 .title = relative, .duration = duration});
    }
    QString bookmarksFile() const { return persistence->bookFolder(book.id) + QStringLiteral("/bookmarks.plist"); }

    AsyncTask<std::optional<ActiveBookCoordinator::AdoptionResult>> adopt(bool trash,
                                                                         ActiveBookCoordinator::AdoptionKeys keys = {})
    {
        return coordinator->adoptBuild(book.id, urlOf("out/Book.m4b"), {track(QStringLiteral("out/Book.m4b"), 90)},
                                       trash, keys);
    }

    // Members are destroyed in reverse order, so the coordinator goes before the store and
    // settings it holds as raw pointers, and the folder is removed last.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<LibraryPersistence> persistence;
    std::shared_ptr<FailableBackend> backend;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    QList<QUrl> trashed;
    BookStateDTO book;
};

TEST_F(ActiveBookAdoptionTest, ASwitchPutsTheBuiltFileEverywhere)
{
    auto adopted = adopt(false);
    ASSERT_TRUE(adoptionWait(adopted));
    ASSERT_TRUE(adopted.result().has_value());
    EXPECT_EQ(adopted.result()->target, urlOf("out/Book.m4b"));
    EXPECT_TRUE(adopted.result()->trashed.isEmpty());
    EXPECT_TRUE(adopted.result()->sharedWithOtherBooks.isEmpty());
    EXPECT_EQ(coordinator->currentSourceURLs(), (QList<QUrl>{urlOf("out/Book.m4b")}));
    EXPECT_EQ(persistence->vault(book.id).storedOriginalPaths(), (QStringList{urlOf("out/Book.m4b").toLocalFile()}));
    const BookStateDTO stored = persistence->readBook(book.id);
    // The two chapters are replaced by a single one that points at the built file.
    ASSERT_EQ(stored.bookmarks.size(), 1);
    EXPECT_EQ(stored.bookmarks[0].tracks[0].url(), urlOf("out/Book.m4b"));
    EXPECT_EQ(coordinator->currentRevision(), coordinator->currentBuiltRevision());
    EXPECT_TRUE(QFile::exists(urlOf("src/1.mp3").toLocalFile()));
    EXPECT_EQ(store->reachability().value(book.id), SourceReachability::Status::reachable);
}

TEST_F(ActiveBookAdoptionTest, AFailedRecordWriteRestoresEverythingAndMovesNoFile)
{
    // Taken before the adoption starts, so the later comparison is byte for byte and would also
    // catch a file rewritten with different formatting.
    const QByteArray before = adoptionBytes(bookmarksFile());
    const QList<Bookmark> formerChapters = editor.bookmarks->bookmarks();
    backend->failWrites = true;
    auto adopted = adopt(true);
    ASSERT_TRUE(adoptionWait(adopted));
    EXPECT_FALSE(adopted.result().has_value());
    EXPECT_EQ(adoptionBytes(bookmarksFile()), before);
    EXPECT_EQ(editor.bookmarks->bookmarks(), formerChapters);
    EXPECT_EQ(editor.chapters->tracks().size(), 2);
    EXPECT_TRUE(trashed.isEmpty());
    EXPECT_TRUE(QFile::exists(urlOf("src/1.mp3").toLocalFile()));
    // A failed adoption must not leave the absorbing state on, or the user's next real settings
    // change would not raise the revision.
    EXPECT_FALSE(coordinator->absorbsNextSettingsUpdate());
    EXPECT_EQ(persistence->readBook(book.id).bookmarks.size(), 2);
}

TEST_F(ActiveBookAdoptionTest, ABookWithoutBookmarksGetsNoneBackAfterAFailedWrite)
{
    // The file goes after the book was opened, so the editor still holds both chapters while the
    // disk has none. Undoing must bring back that absence, not write the chapters out again.
    QFile::remove(bookmarksFile());
    backend->failWrites = true;
    auto adopted = adopt(false);
    ASSERT_TRUE(adoptionWait(adopted));
    EXPECT_FALSE(adopted.result().has_value());
    EXPECT_FALSE(QFile::exists(bookmarksFile()));
}

TEST_F(ActiveBookAdoptionTest, SharedSourcesAreNeverTrashed)
{
    ActiveBookCoordinator::AdoptionKeys keys;
    // Marks only the second source as used by another book. With trashing on, the first is removed
    // and the second is kept and reported as shared.
    keys.otherBooksKeys = BuildAdoption::pathKeySet({urlOf("src/2.mp3")});
    auto adopted = adopt(true, keys);
    ASSERT_TRUE(adoptionWait(adopted));
    ASSERT_TRUE(adopted.result().has_value());
    EXPECT_EQ(adopted.result()->trashed, (QList<QUrl>{urlOf("src/1.mp3")}));
    EXPECT_EQ(adopted.result()->sharedWithOtherBooks, (QList<QUrl>{urlOf("src/2.mp3")}));
    EXPECT_TRUE(QFile::exists(urlOf("src/2.mp3").toLocalFile()));
    EXPECT_FALSE(QFile::exists(urlOf("src/1.mp3").toLocalFile()));
}

TEST_F(ActiveBookAdoptionTest, SettingsCountOnceAndTheFirstChangeAfterAnAdoptionIsAbsorbed)
{
    ExportSettings first;
    first.splitSizeMB = 96;
    coordinator->storeExportSettings(first);
    // Storing identical settings again changes nothing: the first call moves the revision from 3
    // to 4, the second leaves it at 4.
    coordinator->storeExportSettings(first);
    EXPECT_EQ(coordinator->currentRevision(), 4);

    auto adopted = adopt(false);
    ASSERT_TRUE(adoptionWait(adopted));
    ASSERT_TRUE(adopted.result().has_value());
    const qint64 summaryRevision = store->summary(book.id)->revision;
    ExportSettings second = first;
    second.splitSizeMB = 128;
    // The first change after the adoption, 96 to 128, keeps revision 4 but must still be queued
    // for saving. The next one, 128 to 160, counts as usual and gives 5.
    coordinator->storeExportSettings(second);
    EXPECT_EQ(coordinator->currentRevision(), 4);
    EXPECT_EQ(store->summary(book.id)->revision, summaryRevision);
    EXPECT_TRUE(store->hasPendingSave(book.id));
    ExportSettings third = second;
    third.splitSizeMB = 160;
    coordinator->storeExportSettings(third);
    EXPECT_EQ(coordinator->currentRevision(), 5);
}

TEST_F(ActiveBookAdoptionTest, NothingHappensForAnotherBookOrNoTracks)
{
    // A random id can't match the open book, and the second call has the right id but no tracks.
    // Both results are read without waiting, so a refusal has to be complete when adoptBuild
    // returns.
    auto other = coordinator->adoptBuild(QUuid::createUuid(), urlOf("out/Book.m4b"), {track(QStringLiteral("out/Book.m4b"), 90)},
                                         false, {});
    auto empty = coordinator->adoptBuild(book.id, urlOf("out/Book.m4b"), {}, false, {});
    EXPECT_FALSE(other.result().has_value());
    EXPECT_FALSE(empty.result().has_value());
    EXPECT_EQ(editor.bookmarks->bookmarks().size(), 2);
}

} // namespace
