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
        LibraryPersistence persistence(root, false);
        auto backend = std::make_shared<PersistenceStoreBackend>(persistence);
        auto clock = std::make_shared<ManualDelayClock>();
        LibraryStore store(backend, 700ms, clock);
        auto made = store.createBook(book, {});
        LibraryFixtures::waitForTask(made);
        ASSERT_TRUE(made.result().ok());

        book.metadata.title = QStringLiteral("Renamed");
        book.revision = 1;
        store.markEdited(book.id);
        store.scheduleAutosave(book.id, book);
        auto quit = store.saveNow();
        LibraryFixtures::waitForTask(quit);
    }
    LibraryPersistence again(root, false);
    const auto index = again.loadIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].title, QStringLiteral("Renamed"));
    EXPECT_EQ(index[0].revision, 1);
    EXPECT_EQ(again.readBook(book.id).metadata.title, QStringLiteral("Renamed"));
}

TEST(LibraryStorePersistenceTest, TheBookmarkFileIsRestoredByteForByte)
{
    QTemporaryDir dir;
    LibraryPersistence persistence(dir.filePath(QStringLiteral("Library")), false);
    PersistenceStoreBackend backend(persistence);
    const QUuid id = QUuid::createUuid();
    QDir().mkpath(persistence.bookFolder(id));
    const QString file = persistence.bookFolder(id) + QStringLiteral("/bookmarks.plist");

    auto absent = backend.readSourceBookmarksFile(id);
    EXPECT_FALSE(absent.result().has_value());
    LibraryFixtures::writeBytes(file, QByteArray("former bytes"));
    const auto kept = backend.readSourceBookmarksFile(id).result();
    LibraryFixtures::writeBytes(file, QByteArray("new"));
    EXPECT_FALSE(backend.restoreSourceBookmarksFile(id, kept).result().has_value());
    EXPECT_EQ(LibraryFixtures::readBytes(file), QByteArray("former bytes"));
    EXPECT_FALSE(backend.restoreSourceBookmarksFile(id, std::nullopt).result().has_value());
    EXPECT_FALSE(QFileInfo::exists(file));
}

} // namespace
