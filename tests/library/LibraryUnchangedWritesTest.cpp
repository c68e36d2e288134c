// The library writes a file only when what it holds changes: saving the same
// book or index again leaves the disk alone (no new index backup either), and
// what was changed is read back after a restart.
#include "LibraryFixtures.h"

#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "platform/DelayClock.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The real file operations, noting every file an atomic write put in place.
class WriteNotingFileOperations : public DefaultLibraryFileOperations {
public:
    QStringList written;

protected:
    void commitTemporary(const QString& temporaryPath, const QString& path) override
    {
        DefaultLibraryFileOperations::commitTemporary(temporaryPath, path);
        written.append(QFileInfo(path).fileName());
    }
};

TEST(LibraryUnchangedWrites, TheSameBookAndIndexAreNotWrittenAgain)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    BookStateDTO book = LibraryFixtures::makeBook(QStringLiteral("Kept"));
    QByteArray firstIndex;
    {
        auto files = std::make_shared<WriteNotingFileOperations>();
        LibraryPersistence persistence(root, false, files);
        persistence.writeBook(book);
        ASSERT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
        firstIndex = LibraryFixtures::readBytes(persistence.indexURL());
        const QByteArray backup = LibraryFixtures::readBytes(persistence.indexBakURL());

        files->written.clear();
        persistence.writeBook(book);
        EXPECT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
        EXPECT_EQ(files->written, QStringList{}) << "nothing changed, nothing written";
        EXPECT_EQ(LibraryFixtures::readBytes(persistence.indexBakURL()), backup);

        book.metadata.title = QStringLiteral("Changed");
        persistence.writeBook(book);
        EXPECT_EQ(files->written, QStringList{QStringLiteral("book.json")});
        files->written.clear();
        EXPECT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
        // The former index goes to the backup first, then the new one is written.
        EXPECT_EQ(files->written, (QStringList{QStringLiteral("index.json.bak"), QStringLiteral("index.json")}));
        EXPECT_EQ(LibraryFixtures::readBytes(persistence.indexBakURL()), firstIndex);
    }
    LibraryPersistence again(root, false);
    const auto index = again.loadIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].title, QStringLiteral("Changed"));
    EXPECT_EQ(again.readBook(book.id).metadata.title, QStringLiteral("Changed"));
}

TEST(LibraryUnchangedWrites, AStoreFlushOfAnUnchangedBookWritesNeitherRecordNorIndex)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    BookStateDTO book = LibraryFixtures::makeBook(QStringLiteral("Opened"));
    {
        auto files = std::make_shared<WriteNotingFileOperations>();
        LibraryPersistence persistence(root, false, files);
        auto backend = std::make_shared<PersistenceStoreBackend>(persistence);
        LibraryStore store(backend, 700ms, std::make_shared<ManualDelayClock>());
        auto made = store.createBook(book, {});
        LibraryFixtures::waitForTask(made);
        ASSERT_TRUE(made.result().ok());
        auto first = store.flushPendingSave(book.id, book);
        LibraryFixtures::waitForTask(first);

        // As when a book is switched away from without an edit.
        files->written.clear();
        const int64_t indexSaves = persistence.saveIndexCallCount();
        auto again = store.flushPendingSave(book.id, book);
        LibraryFixtures::waitForTask(again);
        EXPECT_FALSE(again.result().has_value());
        EXPECT_EQ(files->written, QStringList{});
        EXPECT_EQ(persistence.saveIndexCallCount(), indexSaves) << "the summaries did not change";

        book.metadata.title = QStringLiteral("Edited");
        book.revision = 1;
        store.markEdited(book.id);
        auto edited = store.flushPendingSave(book.id, book);
        LibraryFixtures::waitForTask(edited);
        EXPECT_TRUE(files->written.contains(QStringLiteral("book.json")));
        EXPECT_TRUE(files->written.contains(QStringLiteral("index.json")));
    }
    LibraryPersistence restarted(root, false);
    const auto index = restarted.loadIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].title, QStringLiteral("Edited"));
    EXPECT_EQ(index[0].revision, 1);
}

} // namespace
