// The library writes a file only when what it holds changes: saving the same
// book or index again leaves the disk alone (no new index backup either), and
// what was changed is read back after a restart.
#include "LibraryFixtures.h"

#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "platform/DelayClock.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The real file operations, noting every file an atomic write put in place
// and every bytes written; `linksWork` false stands for a file system that
// keeps no second names for a file.
class WriteNotingFileOperations : public DefaultLibraryFileOperations {
public:
    explicit WriteNotingFileOperations(bool linksWork = true) : m_linksWork(linksWork) {}
    QStringList written;
    qint64 bytesWritten = 0;

    bool linkItem(const QString& from, const QString& to) override
    {
        return m_linksWork && DefaultLibraryFileOperations::linkItem(from, to);
    }
    void appendToFile(const QString& path, const QByteArray& bytes) override
    {
        bytesWritten += bytes.size();
        DefaultLibraryFileOperations::appendToFile(path, bytes);
        written.append(QFileInfo(path).fileName());
    }

protected:
    QString writeTemporary(const QString& path, const QByteArray& bytes) override
    {
        bytesWritten += bytes.size();
        return DefaultLibraryFileOperations::writeTemporary(path, bytes);
    }
    void commitTemporary(const QString& temporaryPath, const QString& path) override
    {
        DefaultLibraryFileOperations::commitTemporary(temporaryPath, path);
        written.append(QFileInfo(path).fileName());
    }

private:
    bool m_linksWork;
};

class LibraryIndexBackup : public testing::TestWithParam<bool> { };

TEST_P(LibraryIndexBackup, TheSameBookAndIndexAreNotWrittenAgainAndAChangeIsWrittenOnce)
{
    const bool linksWork = GetParam();
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    BookStateDTO book = LibraryFixtures::makeBook(QStringLiteral("Kept"));
    QByteArray firstIndex;
    {
        auto files = std::make_shared<WriteNotingFileOperations>(linksWork);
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
        // The former record is kept beside it the same way as the former index.
        if (linksWork)
            EXPECT_EQ(files->written, QStringList{QStringLiteral("book.json")});
        else
            EXPECT_EQ(files->written, (QStringList{QStringLiteral("book.json.bak"), QStringLiteral("book.json")}));
        files->written.clear();
        files->bytesWritten = 0;
        EXPECT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
        // The change is one line added to the journal; the index and its
        // backup stay as they were.
        EXPECT_EQ(files->written, QStringList{QStringLiteral("index.journal")});
        EXPECT_EQ(files->bytesWritten, LibraryFixtures::readBytes(persistence.journalURL()).size());
        EXPECT_EQ(LibraryFixtures::readBytes(persistence.indexURL()), firstIndex);
        EXPECT_EQ(LibraryFixtures::readBytes(persistence.indexBakURL()), backup);

        // Written whole (as once the journal is full), the former index
        // becomes the backup, then the new one is written: by a second name
        // for the former file where the file system keeps one (the index
        // written once), else by writing its bytes out.
        persistence.setJournalLimit(0);
        book.metadata.title = QStringLiteral("Changed again");
        persistence.writeBook(book);
        files->written.clear();
        files->bytesWritten = 0;
        EXPECT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
        const qint64 newIndexSize = LibraryFixtures::readBytes(persistence.indexURL()).size();
        if (linksWork) {
            EXPECT_EQ(files->written, QStringList{QStringLiteral("index.json")});
            EXPECT_EQ(files->bytesWritten, newIndexSize);
        } else {
            EXPECT_EQ(files->written, (QStringList{QStringLiteral("index.json.bak"), QStringLiteral("index.json")}));
            EXPECT_EQ(files->bytesWritten, newIndexSize + firstIndex.size());
        }
        EXPECT_EQ(LibraryFixtures::readBytes(persistence.indexBakURL()), firstIndex);

        // A second whole write: the backup is the index just replaced, the
        // journal went aside with the index it belonged to, and no leftover
        // name stays beside them.
        const QByteArray secondIndex = LibraryFixtures::readBytes(persistence.indexURL());
        book.metadata.title = QStringLiteral("Changed yet again");
        persistence.writeBook(book);
        EXPECT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
        EXPECT_EQ(LibraryFixtures::readBytes(persistence.indexBakURL()), secondIndex);
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral(".lock"),
                                                                                   QStringLiteral("index.journal.bak"),
                                                                                   QStringLiteral("index.json"),
                                                                                   QStringLiteral("index.json.bak")}));
        persistence.setJournalLimit(-1);
        book.metadata.title = QStringLiteral("Changed");
        persistence.writeBook(book);
        EXPECT_FALSE(persistence.saveIndex({LibraryFixtures::summaryOf(book)}).has_value());
    }
    LibraryPersistence again(root, false);
    const auto index = again.loadIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].title, QStringLiteral("Changed"));
    EXPECT_EQ(again.readBook(book.id).metadata.title, QStringLiteral("Changed"));
}

INSTANTIATE_TEST_SUITE_P(LibraryUnchangedWrites, LibraryIndexBackup, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BySecondName") : std::string("ByCopy");
                         });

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
        EXPECT_TRUE(files->written.contains(QStringLiteral("index.journal")));
    }
    LibraryPersistence restarted(root, false);
    const auto index = restarted.loadIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].title, QStringLiteral("Edited"));
    EXPECT_EQ(index[0].revision, 1);
}

} // namespace
