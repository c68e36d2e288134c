/*
 * Runs the store against real files in a temporary folder instead of a fake backend. Changes go
 * from LibraryStore through PersistenceStoreBackend to LibraryPersistence; when the inner scope
 * ends, a second LibraryPersistence on the same folder plays the restarted program and sees only
 * what reached the disk. The delay clock is manual and is not advanced, so the autosave timer
 * stays still and the writes under test come from explicit saves.
 */
#include "LibraryFixtures.h"
#include "ProcessBounds.h"

#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "platform/DelayClock.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(LibraryStorePersistenceTest, AnEditSurvivesARestartThroughTheRealFiles)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    BookStateDTO book = LibraryFixtures::makeBook(QStringLiteral("Real"));
    {
        // Declared before the backend and the store, so it is destroyed after them; both work on
        // it until the end of the scope.
        LibraryPersistence persistence(root, false);
        auto backend = std::make_shared<PersistenceStoreBackend>(persistence);
        auto clock = std::make_shared<ManualDelayClock>();
        LibraryStore store(backend, 700ms, clock);
        auto made = store.createBook(book, {});
        LibraryFixtures::waitForTask(made);
        ASSERT_TRUE(made.result().ok());

        book.metadata.title = QStringLiteral("Renamed");
        // Matches the revision that markEdited gives the summary, which goes from 0 to 1.
        book.revision = 1;
        store.markEdited(book.id);
        store.scheduleAutosave(book.id, book);
        // The 700 ms of the autosave have not passed, so the renamed state is still pending and it
        // is this call that writes it.
        auto quit = store.saveNow();
        LibraryFixtures::waitForTask(quit);
    }
    LibraryPersistence again(root, false);
    const auto index = again.loadIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].title, QStringLiteral("Renamed"));
    EXPECT_EQ(index[0].revision, 1);
    // The title has to be in the book's own file as well as in the index, since they are written
    // separately.
    EXPECT_EQ(again.readBook(book.id).metadata.title, QStringLiteral("Renamed"));
}

// Index saves asked for in quick succession are written together, and a
// quit's save waits for the last of them, so none of the changes is lost.
TEST(LibraryStorePersistenceTest, QuickIndexSavesAreWrittenTogetherAndAQuitWaitsForThem)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    std::vector<QUuid> ids;
    {
        LibraryPersistence persistence(root, false);
        auto backend = std::make_shared<PersistenceStoreBackend>(persistence);
        LibraryStore store(backend, 700ms, std::make_shared<ManualDelayClock>());
        for (int i = 0; i < 4; ++i) {
            const BookStateDTO book = LibraryFixtures::makeBook(QStringLiteral("Quick %1").arg(i), i);
            auto made = store.createBook(book, {});
            LibraryFixtures::waitForTask(made);
            ASSERT_TRUE(made.result().ok());
            ids.push_back(book.id);
        }
        // Creating the books saved the index as well, so the count starts only here.
        const int64_t before = persistence.saveIndexCallCount();
        std::vector<AsyncTask<std::optional<QString>>> saves;
        for (const QUuid& id : ids) {
            // Gives each save something new to write; an index that has not changed would not be
            // written at all.
            store.markNeedsAttention(id);
            saves.push_back(store.saveIndex());
        }
        auto quit = store.saveNow();
        LibraryFixtures::waitForTask(quit);
        for (auto& save : saves) {
            ASSERT_TRUE(save.isDone()) << "every save has ended once the quit's save has";
            EXPECT_FALSE(save.result().has_value());
        }
        // One write may already be running when the other requests come in; a second one then
        // covers all that arrived meanwhile.
        EXPECT_LE(persistence.saveIndexCallCount() - before, 2) << "four saves, at most two writes";
    }
    LibraryPersistence again(root, false);
    const auto index = again.loadIndex();
    ASSERT_EQ(index.size(), ids.size());
    for (const LibraryBookSummary& s : index)
        EXPECT_TRUE(s.needsAttention) << qPrintable(s.title.value_or(QString()));
}

TEST(LibraryStorePersistenceTest, TheBookmarkFileIsRestoredByteForByte)
{
    QTemporaryDir dir;
    LibraryPersistence persistence(dir.filePath(QStringLiteral("Library")), false);
    PersistenceStoreBackend backend(persistence);
    const QUuid id = QUuid::createUuid();
    // No book is created through the store here, so its folder is made by hand.
    QDir().mkpath(persistence.bookFolder(id));
    const QString file = persistence.bookFolder(id) + QStringLiteral("/bookmarks.plist");

    auto absent = backend.readSourceBookmarksFile(id);
    EXPECT_FALSE(absent.result().has_value());
    LibraryFixtures::writeBytes(file, QByteArray("former bytes"));
    // An optional keeps "there was no file" apart from "the file was empty", and the restore below
    // relies on that difference.
    const auto kept = backend.readSourceBookmarksFile(id).result();
    LibraryFixtures::writeBytes(file, QByteArray("new"));
    EXPECT_FALSE(backend.restoreSourceBookmarksFile(id, kept).result().has_value());
    EXPECT_EQ(LibraryFixtures::readBytes(file), QByteArray("former bytes"));
    // Restoring the absent state means deleting the file, so that nothing from the undone change
    // stays behind.
    EXPECT_FALSE(backend.restoreSourceBookmarksFile(id, std::nullopt).result().has_value());
    EXPECT_FALSE(QFileInfo::exists(file));
}

} // namespace
