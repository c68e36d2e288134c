#include "LibraryChild.h"
#include "LibraryFixtures.h"

#include "TestMedia.h"
#include "library/LibraryJson.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace LibraryFixtures;

namespace {

// What a later start must find, whatever moment the previous one died at:
// an index that loads, every listed book readable or flagged, every book
// folder with a record listed, and every asset a record names on disk; a
// book of the last index save that returned (`saved`) listed as it saved
// it, or as the save under way at the death (`underWay`) lists it.
void expectConsistent(const QString& root, const QSet<QUuid>& mustBeListed, const std::string& context,
                      const std::vector<LibraryBookSummary>& saved = {},
                      const std::vector<LibraryBookSummary>& underWay = {})
{
    LibraryPersistence p(root, true);
    ASSERT_TRUE(p.isWriter()) << context;
    const auto books = p.loadIndex();
    EXPECT_TRUE(IndexFile::usableBooks(readBytes(p.indexURL())) || IndexFile::usableBooks(readBytes(p.indexBakURL())))
        << context;
    QSet<QUuid> listed;
    for (const auto& s : books) {
        listed.insert(s.id);
        if (s.needsAttention)
            continue;
        try {
            p.readBook(s.id);
        } catch (const std::exception& e) {
            ADD_FAILURE() << context << ": listed book does not read: " << e.what();
        }
    }
    for (const QUuid& id : mustBeListed)
        EXPECT_TRUE(listed.contains(id)) << context << ": a book was lost";
    for (const auto& summary : saved) {
        const auto found = std::find_if(books.begin(), books.end(), [&](const auto& s) { return s.id == summary.id; });
        if (found == books.end())
            continue;
        EXPECT_TRUE(*found == summary || std::find(underWay.begin(), underWay.end(), *found) != underWay.end())
            << context << ": the last saved change of " << summary.title.value_or(QString()).toStdString()
            << " is not listed";
    }
    const QDir booksDir(p.booksURL());
    for (const QString& name : booksDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QUuid id = QUuid::fromString(name);
        const QByteArray record = readBytes(p.bookRecordURL(id));
        if (record == "<absent>")
            continue;
        EXPECT_TRUE(listed.contains(id)) << context << ": a stored book is not listed";
        const StoredBook stored = StoredBook::decode(record);
        for (const QString& asset : stored.assetRefs)
            EXPECT_TRUE(QFileInfo::exists(QDir(p.assetsURL(id)).filePath(asset))) << context << ": missing " << asset.toStdString();
    }
}

// Books written, changed, added and deleted, with the process stopped after
// each single change on disk in turn; `foldAtTheEnd`: the last save finds the
// journal full and writes the index whole.
void noMomentOfDeathLosesABookOrAnAsset(bool foldAtTheEnd)
{
    const BookStateDTO a = makeBook(QStringLiteral("A"), 1);
    BookStateDTO aNewCover = a;
    aNewCover.metadata.title = QStringLiteral("A with a new cover");
    aNewCover.metadata.artworkData = TestMedia::makeJpeg(77, 33);
    aNewCover.bookmarks[0].artworkData = std::nullopt;
    const BookStateDTO b = makeBook(QStringLiteral("B"), 2);
    const BookStateDTO c = makeBook(QStringLiteral("C"), 3);

    bool completed = false;
    for (int k = 0; !completed && k < 500; ++k) {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Library"));
        {
            LibraryPersistence setup(root, true);
            setup.writeBook(a);
            setup.saveIndex({summaryOf(a)});
        }
        QSet<QUuid> durable{a.id}; // books whose save returned before the death
        bool deleting = false;
        std::vector<LibraryBookSummary> saved{summaryOf(a)}, underWay;
        const auto save = [&](LibraryPersistence& p, const std::vector<LibraryBookSummary>& list) {
            underWay = list;
            p.saveIndex(list);
            saved = list;
            underWay.clear();
        };
        auto ops = std::make_shared<CrashingFileOperations>(k);
        try {
            LibraryPersistence p(root, true, ops);
            p.writeBook(aNewCover);
            save(p, {summaryOf(aNewCover)});
            // A batch add writes every book, then saves the index once.
            p.writeBook(b);
            durable.insert(b.id);
            p.writeBook(c);
            durable.insert(c.id);
            save(p, {summaryOf(aNewCover), summaryOf(b), summaryOf(c)});
            deleting = true;
            p.deleteBook(a.id);
            durable.remove(a.id);
            if (foldAtTheEnd)
                p.setJournalLimit(1);
            save(p, {summaryOf(b), summaryOf(c)});
            completed = true;
        } catch (const SimulatedCrash&) {
        }
        if (deleting)
            durable.remove(a.id); // a delete that began may or may not have finished
        expectConsistent(root, durable, "death at step " + std::to_string(k), saved, underWay);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_TRUE(completed);
}

} // namespace

TEST(LibraryCrash, NoMomentOfDeathLosesABookOrAnAsset)
{
    noMomentOfDeathLosesABookOrAnAsset(false);
}

TEST(LibraryCrash, NoMomentOfDeathLosesABookOrAChangeWhenTheIndexIsWrittenWholeAgain)
{
    noMomentOfDeathLosesABookOrAnAsset(true);
}

TEST(LibraryCrash, KillingAProcessThatSavesInALoop)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    for (int round = 0; round < 3; ++round) {
        auto child = LibraryChild::start(QStringLiteral("save"), root);
        ASSERT_TRUE(LibraryChild::waitForReady(*child)) << child->readAllStandardError().toStdString();
        QThread::msleep(150 + 70 * round);
        child->kill();
        child->waitForFinished();
        expectConsistent(root, {}, "kill in round " + std::to_string(round));
    }
}

namespace LibraryChild {

void announceReady();

// Saves books and the index over and over until it is killed.
void saveLoop(const QString& root)
{
    LibraryPersistence p(root, true);
    auto books = p.loadIndex();
    for (int i = 0;; ++i) {
        BookStateDTO book = makeBook(QStringLiteral("Loop %1").arg(i % 7), i % 5);
        book.metadata.artworkData = TestMedia::makeJpeg(30 + i % 11, 30);
        p.writeBook(book);
        books.push_back(summaryOf(book));
        if (books.size() > 6) {
            p.deleteBook(books.front().id);
            books.erase(books.begin());
        }
        p.saveIndex(books);
        if (i == 2)
            announceReady();
    }
}

} // namespace LibraryChild
