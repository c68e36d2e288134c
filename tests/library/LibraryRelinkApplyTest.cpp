/*
 * Exercises relinking of books whose audio files have moved, from finding the missing files
 * through planning the moves to applying them. Each test works in its own temporary directory,
 * where real files are created, renamed or deleted so that the paths a book has stored stop
 * matching the disk. Books are created through a store over a real persistence, while results are
 * read back from the persistence itself. A recorder stands in for the owner of the open book, so
 * tests can also check who was told of which moves and in what order.
 */
#include "LibraryTestBooks.h"

#include "library/LibraryPersistence.h"
#include "library/LibraryRelink.h"
#include "library/LibraryStore.h"
#include "platform/DelayClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace relink_apply_test {

using LibraryRelink::Move;

// The real persistence, with book records that can be made to fail.
class RecordFailingBackend : public PersistenceStoreBackend {
public:
    using PersistenceStoreBackend::PersistenceStoreBackend;
    // Off by default so that makeBook can store its records; a test switches it on once its books
    // exist.
    bool failWrites = false;
    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override
    {
        // The failure comes back as an already finished future and the real write is skipped, so
        // the record on disk keeps its previous content.
        if (failWrites)
            return QtFuture::makeReadyFuture(
                LibraryOutcome<bool>{std::nullopt, LibraryFailure{QStringLiteral("disk full"), std::nullopt}});
        return PersistenceStoreBackend::writeBook(state);
    }
};

// Runs the event loop while waiting, so work that reports back to this thread can finish; a plain
// blocking wait would hold it up. The limit is 20 seconds.
template <class T>
T wait(const AsyncTask<T>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 20000));
    return task.result();
}

class RelinkApplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built from the bottom up: the backend refers to the persistence, and the store works
        // through the backend.
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        backend = std::make_shared<RecordFailingBackend>(*persistence);
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        // Every path counts as mounted, so the outcome doesn't depend on the volumes of the
        // machine running the tests.
        store->setMountedTest([](const QString&) { return true; });
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }

    // A stored book over the given files (made on disk first).
    QUuid makeBook(const QStringList& relativeFiles)
    {
        QList<Track> tracks;
        QList<QUrl> urls;
        for (const QString& relative : relativeFiles) {
            // Opening a file for writing doesn't create its parent folders, so they must exist
            // first.
            QDir().mkpath(QFileInfo(path(relative)).path());
            QFile f(path(relative));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // The content is the file's own relative path, so files made under different paths
            // differ in content too.
            f.write(relative.toUtf8());
            tracks.append(LibraryTestBooks::track(path(relative)));
            urls.append(url(relative));
        }
        BookSnapshot metadata;
        // The first file doubles as the title, so the list must not be empty.
        metadata.title = relativeFiles.front();
        const BookStateDTO state =
            BookStateDTO::makeNew({LibraryTestBooks::chapter(QStringLiteral("One"), tracks)}, metadata);
        const LibraryOutcome<QUuid> made = wait(store->createBook(state, urls));
        EXPECT_TRUE(made.ok());
        return state.id;
    }

    // The paths in the book record. storedPaths reads the vault's stored paths instead; the two
    // can disagree when a record write fails.
    QStringList trackPaths(const QUuid& book)
    {
        QStringList out;
        for (const Bookmark& b : persistence->readBook(book).bookmarks)
            for (const Track& t : b.tracks)
                out.append(t.url().toLocalFile());
        return out;
    }

    QStringList storedPaths(const QUuid& book) { return persistence->vault(book).storedOriginalPaths(); }

    // Records every call to the open book's owner, in order.
    LibraryRelink::CoordinatorProvider recorder()
    {
        // Asking for the owner and calling it are counted separately, so a test can tell that
        // nobody was even asked.
        return [this]() -> LibraryRelink::ApplyRelinkedState {
            ++providerAsked;
            return [this](QUuid book, QList<Move> moves) -> AsyncTask<> {
                applied.append({book, moves});
                co_return;
            };
        };
    }

    // Declared first and so destroyed last: the folder is removed only after the store, backend
    // and persistence are gone.
    QTemporaryDir dir;
    std::unique_ptr<LibraryPersistence> persistence;
    std::shared_ptr<RecordFailingBackend> backend;
    std::unique_ptr<LibraryStore> store;
    int providerAsked = 0;
    QList<std::pair<QUuid, QList<Move>>> applied;
};

TEST_F(RelinkApplyTest, AMovedFolderRelinksTheBookAndTheBooksThatMovedWithIt)
{
    const QUuid located = makeBook({"Old/Located/1.mp3", "Old/Located/2.mp3"});
    const QUuid first = makeBook({"Old/First/a.mp3"});
    const QUuid second = makeBook({"Old/Second/b.mp3", "Old/Second/c.mp3"});
    // Only one of its two files lies under the folder that moves.
    const QUuid straddling = makeBook({"Old/Straddle/d.mp3", "Elsewhere/e.mp3"});
    const QUuid partial = makeBook({"Old/Partial/f.mp3", "Old/Partial/g.mp3"});
    const QUuid untouched = makeBook({"Stay/h.mp3"});

    ASSERT_TRUE(QDir().rename(path("Old"), path("New")));
    // With one file gone after the rename, the move can no longer repair the whole of this book.
    ASSERT_TRUE(QFile::remove(path("New/Partial/g.mp3")));

    const QList<QUrl> missing = wait(LibraryRelink::missingPaths(located, *store));
    EXPECT_EQ(missing, (QList<QUrl>{url("Old/Located/1.mp3"), url("Old/Located/2.mp3")}));
    EXPECT_EQ(store->reachability().value(located), SourceReachability::Status::missing);

    LibraryRelink::Candidates candidates(url("New"), LibraryRelink::scanCeiling);
    const LibraryRelink::Plan plan = LibraryRelink::plan(missing, candidates);
    ASSERT_EQ(plan.matched.size(), 2);
    EXPECT_TRUE(plan.unmatched.isEmpty());
    ASSERT_TRUE(plan.folderMove.has_value());
    // Old/Located/1.mp3 and New/Located/1.mp3 share the tail Located/1.mp3, so the folder that
    // moved is Old, not Old/Located. That wider move is what reaches the other books.
    EXPECT_EQ(LibraryPathRemapper::standardizedPath(plan.folderMove->from), path("Old"));
    EXPECT_EQ(LibraryPathRemapper::standardizedPath(plan.folderMove->to), path("New"));

    QList<QUuid> followers{first, second};
    // Ids are random, so which follower comes first changes from run to run; the expected order is
    // that of their upper-case text without braces.
    std::sort(followers.begin(), followers.end(), [](const QUuid& a, const QUuid& b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    EXPECT_EQ(wait(LibraryRelink::otherBooksFixedByMove(*plan.folderMove, located, *store)), followers);

    const LibraryRelink::Outcome outcome = wait(LibraryRelink::apply(plan, located, *store, recorder()));
    // Two files of the located book relinked, none unmatched, then two other books with 1 + 2 = 3
    // files, and no failed record write.
    EXPECT_EQ(outcome, (LibraryRelink::Outcome{2, 0, 2, 3, false}));

    EXPECT_EQ(trackPaths(located), (QStringList{path("New/Located/1.mp3"), path("New/Located/2.mp3")}));
    EXPECT_EQ(storedPaths(located), trackPaths(located));
    EXPECT_EQ(storedPaths(second), (QStringList{path("New/Second/b.mp3"), path("New/Second/c.mp3")}));
    EXPECT_EQ(trackPaths(first), (QStringList{path("New/First/a.mp3")}));
    // A book follows completely or not at all: d.mp3 does exist under New, yet its stored path
    // stays because e.mp3 is outside the move.
    EXPECT_EQ(storedPaths(straddling), (QStringList{path("Old/Straddle/d.mp3"), path("Elsewhere/e.mp3")}));
    EXPECT_EQ(storedPaths(partial), (QStringList{path("Old/Partial/f.mp3"), path("Old/Partial/g.mp3")}));
    EXPECT_EQ(storedPaths(untouched), (QStringList{path("Stay/h.mp3")}));
    for (const QUuid& book : {located, first, second})
        EXPECT_EQ(store->reachability().value(book), SourceReachability::Status::reachable);

    // The open book's owner hears of the located book first, then the followers in order.
    ASSERT_EQ(applied.size(), 3);
    EXPECT_EQ(applied[0].first, located);
    EXPECT_EQ(applied[0].second, plan.matched);
    EXPECT_EQ(applied[1].first, followers[0]);
    EXPECT_EQ(applied[2].first, followers[1]);
    // Only the sum is fixed, as either follower may be the one with two files.
    EXPECT_EQ(applied[1].second.size() + applied[2].second.size(), 3);
    EXPECT_EQ(providerAsked, 3);

    // Found again, nothing is missing any more.
    EXPECT_TRUE(wait(LibraryRelink::missingPaths(located, *store)).isEmpty());
}

TEST_F(RelinkApplyTest, WithoutTheFolderMoveOnlyTheLocatedBookIsRelinked)
{
    const QUuid located = makeBook({"Old/Located/1.mp3"});
    const QUuid other = makeBook({"Old/Other/a.mp3"});
    ASSERT_TRUE(QDir().rename(path("Old"), path("New")));

    LibraryRelink::Plan plan =
        LibraryRelink::plan({url("Old/Located/1.mp3")}, LibraryRelink::Candidates(url("New"), 100));
    ASSERT_TRUE(plan.folderMove.has_value());
    // The matched files stay in the plan; dropping the folder move alone keeps the other book
    // where it was, although its file moved too.
    plan.folderMove.reset();
    const LibraryRelink::Outcome outcome = wait(LibraryRelink::apply(plan, located, *store, recorder()));
    EXPECT_EQ(outcome, (LibraryRelink::Outcome{1, 0, 0, 0, false}));
    EXPECT_EQ(storedPaths(other), (QStringList{path("Old/Other/a.mp3")}));
    EXPECT_EQ(applied.size(), 1);
}

TEST_F(RelinkApplyTest, APlanWithoutMatchesWritesNothingAndAsksNoOne)
{
    const QUuid located = makeBook({"Old/1.mp3"});
    const QStringList before = storedPaths(located);
    LibraryRelink::Plan plan;
    // The book has one file but the plan lists two, so the expected count of 2 comes from the
    // plan.
    plan.unmatched = {url("Old/1.mp3"), url("Old/2.mp3")};
    const LibraryRelink::Outcome outcome = wait(LibraryRelink::apply(plan, located, *store, recorder()));
    EXPECT_EQ(outcome, (LibraryRelink::Outcome{0, 2, 0, 0, false}));
    EXPECT_EQ(providerAsked, 0);
    EXPECT_EQ(storedPaths(located), before);
}

TEST_F(RelinkApplyTest, AFailedRecordWriteIsReportedAndTheBookmarksStillFollow)
{
    const QUuid located = makeBook({"Old/Located/1.mp3"});
    const QUuid other = makeBook({"Old/Other/a.mp3"});
    ASSERT_TRUE(QDir().rename(path("Old"), path("New")));
    backend->failWrites = true;

    const LibraryRelink::Plan plan =
        LibraryRelink::plan({url("Old/Located/1.mp3")}, LibraryRelink::Candidates(url("New"), 100));
    const LibraryRelink::Outcome outcome = wait(LibraryRelink::apply(plan, located, *store, recorder()));
    // The counts match those of a successful run, one file here and one in one other book; only
    // the last flag tells of the failed write.
    EXPECT_EQ(outcome, (LibraryRelink::Outcome{1, 0, 1, 1, true}));
    EXPECT_EQ(storedPaths(located), (QStringList{path("New/Located/1.mp3")}));
    EXPECT_EQ(storedPaths(other), (QStringList{path("New/Other/a.mp3")}));
    // The record still holds the old path while the stored bookmarks already point to the new one.
    EXPECT_EQ(trackPaths(located), (QStringList{path("Old/Located/1.mp3")}));
    EXPECT_EQ(applied.size(), 2);
}

TEST_F(RelinkApplyTest, WhichOtherBooksAFolderMoveRepairs)
{
    // On disk there are only New/Kept/k.mp3 and Old/Present/p.mp3; the ids below exist only in the
    // map, not in the store.
    QDir().mkpath(path("New/Kept"));
    QFile kept(path("New/Kept/k.mp3"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    QDir().mkpath(path("Old/Present"));
    QFile present(path("Old/Present/p.mp3"));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.close();
    const Move move{QUrl::fromLocalFile(path("Old") + QLatin1Char('/')), QUrl::fromLocalFile(path("New") + QLatin1Char('/'))};

    const QUuid self = QUuid::createUuid();
    const QUuid fixed = QUuid::createUuid();
    const QUuid allPresent = QUuid::createUuid();
    const QUuid outside = QUuid::createUuid();
    const QUuid absentAtNew = QUuid::createUuid();
    const QUuid empty = QUuid::createUuid();
    const QUuid lookAlike = QUuid::createUuid();
    LibraryRelink::StoredPaths paths;
    // Same path as the repaired book, so only its id keeps it out of the result.
    paths.insert(self, {path("Old/Kept/k.mp3")});
    paths.insert(fixed, {path("Old/Kept/k.mp3")});
    // Its file is still at the old place, so there is nothing to repair.
    paths.insert(allPresent, {path("Old/Present/p.mp3")});
    paths.insert(outside, {path("Old/Kept/k.mp3"), path("Other/k.mp3")});
    paths.insert(absentAtNew, {path("Old/Kept/k.mp3"), path("Old/Kept/gone.mp3")});
    paths.insert(empty, {});
    // Older starts with the same letters as Old but is a different folder.
    paths.insert(lookAlike, {path("Older/Kept/k.mp3")});
    EXPECT_EQ(LibraryRelink::booksFixedByMove(move, paths, self), (QList<QUuid>{fixed}));

    // Here each path is judged alone: k.mp3 gets its move, while gone.mp3, absent under New, and
    // the path outside Old are dropped without spoiling the rest.
    EXPECT_EQ(LibraryRelink::movesForPaths({path("Old/Kept/k.mp3"), path("Old/Kept/gone.mp3"), path("Other/k.mp3")}, move),
              (QList<Move>{{url("Old/Kept/k.mp3"), url("New/Kept/k.mp3")}}));
}

TEST_F(RelinkApplyTest, StoredPathsByBookReadsEveryOtherBooksFile)
{
    const QUuid a = makeBook({"A/1.mp3", "A/2.mp3"});
    const QUuid b = makeBook({"B/1.mp3"});
    LibraryRelink::StoredPaths byBook = LibraryRelink::storedPathsByBook(*persistence, a);
    EXPECT_EQ(byBook.keys(), (QList<QUuid>{b}));
    EXPECT_EQ(byBook.value(b), (QStringList{path("B/1.mp3")}));

    QFile broken(persistence->bookFolder(b) + QStringLiteral("/bookmarks.plist"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a property list");
    broken.close();
    // A null id matches no book, so this time none is left out.
    byBook = LibraryRelink::storedPathsByBook(*persistence, QUuid());
    EXPECT_EQ(byBook.value(a), (QStringList{path("A/1.mp3"), path("A/2.mp3")}));
    // An unreadable file leaves its book in the map with an empty list, and the other book is
    // still read. A book with an empty list isn't picked for a folder move, as the test above
    // shows.
    EXPECT_TRUE(byBook.contains(b));
    EXPECT_TRUE(byBook.value(b).isEmpty());
}

} // namespace relink_apply_test
