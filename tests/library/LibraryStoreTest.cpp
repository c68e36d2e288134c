/*
 * Checks the store's rules for saving, its book summaries and the reachability of the books'
 * sources. A scheduled state waits out a 700 ms quiet period on a manual clock, then goes to the
 * backend as a book write followed by an index save. The fake backend records the calls and can be
 * told to fail or hold them. Its calls otherwise end at once, so most tests look at the result
 * directly after the call, without an event loop.
 */
#include "FakeLibraryBackend.h"
#include "LibraryFixtures.h"

#include "library/LibraryStore.h"
#include "platform/DelayClock.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class LibraryStoreTest : public ::testing::Test {
protected:
    // Also called by a test itself to get a fresh store and backend for a second round.
    void SetUp() override
    {
        backend = std::make_shared<FakeLibraryBackend>();
        clock = std::make_shared<ManualDelayClock>();
        store = std::make_unique<LibraryStore>(backend, 700ms, clock);
        // Replaces the real mount check, so a volume counts as mounted exactly when a test has put
        // its root into the set.
        store->setMountedTest([this](const QString& root) { return mounted.contains(root); });
        bookA = LibraryFixtures::makeBook(QStringLiteral("A"));
        bookB = LibraryFixtures::makeBook(QStringLiteral("B"));
        // Summaries set this way count as the loaded index: saving straight afterwards writes
        // nothing.
        store->setSummaries({LibraryFixtures::summaryOf(bookA), LibraryFixtures::summaryOf(bookB)});
    }

    // Takes the state by value, so the fixture's own book stays unchanged and can serve as the
    // base for several versions.
    BookStateDTO edited(BookStateDTO state, const QString& title, int revision)
    {
        state.metadata.title = title;
        state.revision = revision;
        return state;
    }

    std::shared_ptr<FakeLibraryBackend> backend;
    std::shared_ptr<ManualDelayClock> clock;
    std::unique_ptr<LibraryStore> store;
    QSet<QString> mounted;
    BookStateDTO bookA;
    BookStateDTO bookB;
};

// The books list, the sort and the index save share the store's summaries
// instead of copying 100,000 of them: a snapshot taken stays as it was while
// the store goes on changing (a worker may be sorting or saving it), each
// kind of change made after it is on the store's own list only, and two
// snapshots with no change between them are one list.
TEST_F(LibraryStoreTest, ASnapshotOfTheSummariesStaysAsItWasWhileTheStoreChanges)
{
    struct Change {
        const char* name;
        std::function<void()> make;
        std::function<bool(const std::vector<LibraryBookSummary>&)> shows;
    };
    const BookStateDTO bookC = LibraryFixtures::makeBook(QStringLiteral("C"));
    // The changes run one after another on the same store, and the checks rely on that order: A is
    // at position 0 and B at 1, the new book lands at 2, and A is removed last.
    const std::vector<Change> changes{
        {"an edit", [&] { store->markEdited(bookA.id); },
         [&](const std::vector<LibraryBookSummary>& now) { return now[0].revision == bookA.revision + 1; }},
        {"a build", [&] { store->setBuiltRevision(bookB.id, 7); },
         [&](const std::vector<LibraryBookSummary>& now) { return now[1].builtRevision == 7; }},
        {"a new book", [&] { ASSERT_TRUE(store->createBook(bookC, {}).isDone()); },
         [&](const std::vector<LibraryBookSummary>& now) { return now.size() == 3 && now[2].id == bookC.id; }},
        {"a removal", [&] { ASSERT_TRUE(store->deleteBook(bookA.id).isDone()); },
         [&](const std::vector<LibraryBookSummary>& now) {
             return std::none_of(now.begin(), now.end(), [&](const LibraryBookSummary& s) { return s.id == bookA.id; });
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const LibraryStoreBackend::SharedSummaries before = store->sharedSummaries();
        // Compares the pointers, not the contents: with no change in between, no second list may
        // be made.
        EXPECT_EQ(store->sharedSummaries(), before);
        // A deep copy, needed because comparing the snapshot with itself would not reveal a change
        // made in place.
        const std::vector<LibraryBookSummary> asTaken = *before;
        change.make();
        EXPECT_EQ(*before, asTaken);
        EXPECT_TRUE(change.shows(store->summaries()));
        // The store must have moved to a list of its own; the same pointer here would mean that
        // the snapshot's readers see the change.
        EXPECT_NE(store->sharedSummaries(), before);
        EXPECT_EQ(*store->sharedSummaries(), store->summaries());
    }
}

TEST_F(LibraryStoreTest, EditsCloserThanTheQuietPeriodWriteTheLastStateOnce)
{
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    clock->advance(300ms);
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A2"), 2));
    // The second schedule at 300 ms starts the quiet period again, so the write is due at 1000 ms.
    // This step stops at 999.
    clock->advance(699ms);
    EXPECT_EQ(backend->count(QStringLiteral("writeBook")), 0);
    clock->advance(1ms);
    ASSERT_EQ(backend->writesOf(bookA.id).size(), 1u);
    EXPECT_EQ(backend->writesOf(bookA.id)[0].metadata.title, QStringLiteral("A2"));
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 1);
    EXPECT_EQ(store->summary(bookA.id)->title, QStringLiteral("A2"));
    EXPECT_EQ(store->summary(bookA.id)->revision, 2);
    // Long after both deadlines there is still one write, so the first schedule left no timer of
    // its own behind.
    clock->advance(5s);
    EXPECT_EQ(backend->count(QStringLiteral("writeBook")), 1);
}

TEST_F(LibraryStoreTest, AFlushWinsOverAPendingAutosave)
{
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("pending"), 1));
    auto flush = store->flushPendingSave(bookA.id, edited(bookA, QStringLiteral("flushed"), 2));
    ASSERT_TRUE(flush.isDone());
    EXPECT_FALSE(flush.result().has_value());
    // Goes past the deadline of the replaced autosave. Were that still alive, it would write the
    // older state over the flushed one.
    clock->advance(2s);
    ASSERT_EQ(backend->writesOf(bookA.id).size(), 1u);
    EXPECT_EQ(backend->writesOf(bookA.id)[0].metadata.title, QStringLiteral("flushed"));
}

TEST_F(LibraryStoreTest, SaveNowWritesEveryPendingBookAndTheIndexOnce)
{
    // With nothing pending and an unchanged index, a save ends at once without reaching the
    // backend.
    auto idle = store->saveNow();
    EXPECT_TRUE(idle.isDone());
    EXPECT_TRUE(backend->calls.empty());

    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    store->scheduleAutosave(bookB.id, edited(bookB, QStringLiteral("B1"), 1));
    auto both = store->saveNow();
    EXPECT_TRUE(both.isDone());
    EXPECT_EQ(backend->count(QStringLiteral("writeBook")), 2);
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 1);
    // The timers of both books would have run out by now; the states already written must not be
    // written again.
    clock->advance(2s);
    EXPECT_EQ(backend->count(QStringLiteral("writeBook")), 2);
}

TEST_F(LibraryStoreTest, ADeletedBookIsNeverWritten)
{
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    store->setActiveBookID(bookA.id);
    // Deleting also drops the autosave that is still waiting, otherwise the timer would bring the
    // deleted book's file back.
    auto deleted = store->deleteBook(bookA.id);
    ASSERT_TRUE(deleted.isDone());
    clock->advance(2s);
    // States that arrive after the deletion, from an editor still open for instance, are ignored,
    // whether scheduled or flushed.
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A2"), 2));
    auto flush = store->flushPendingSave(bookA.id, edited(bookA, QStringLiteral("A3"), 3));
    clock->advance(2s);
    // The flush of a deleted book reports no error: there was nothing to save, which is not a
    // failure.
    EXPECT_FALSE(flush.result().has_value());
    EXPECT_TRUE(backend->writesOf(bookA.id).empty());
    EXPECT_EQ(store->summary(bookA.id), nullptr);
    // The store leaves the active book's ID as it was; deleting does not clear it.
    EXPECT_EQ(store->activeBookID(), std::optional<QUuid>(bookA.id));
    ASSERT_FALSE(backend->savedIndexes.empty());
    EXPECT_EQ(backend->savedIndexes.back().size(), 1u);
}

TEST_F(LibraryStoreTest, AFailedAutosaveIsKeptAndWrittenByTheNextTrigger)
{
    QSignalSpy warned(store.get(), &LibraryStore::saveFailed);
    backend->failingWrites.insert(bookA.id);
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    clock->advance(700ms);
    // A failed state goes back to pending, so it is neither lost nor taken for saved.
    EXPECT_TRUE(store->hasPendingSave(bookA.id));
    EXPECT_EQ(warned.count(), 1);

    // A second failure (another book's autosave retries it) warns no more.
    store->scheduleAutosave(bookB.id, edited(bookB, QStringLiteral("B1"), 1));
    clock->advance(700ms);
    // The fake counts attempts, failed ones included: the first autosave of A and the retry
    // brought on by B.
    EXPECT_EQ(backend->writesOf(bookA.id).size(), 2u);
    EXPECT_EQ(warned.count(), 1);

    // The disk recovers: the next autosave of any book writes the kept state.
    backend->failingWrites.clear();
    store->scheduleAutosave(bookB.id, edited(bookB, QStringLiteral("B2"), 2));
    // B's quiet period triggers this write, yet it takes A's kept state along, although A was not
    // edited again.
    clock->advance(700ms);
    EXPECT_EQ(backend->stored.value(bookA.id).metadata.title, QStringLiteral("A1"));
    EXPECT_FALSE(store->hasPendingSave(bookA.id));
}

TEST_F(LibraryStoreTest, AFailedWriteIsWrittenAgainBySaveNowAtQuit)
{
    backend->failingWrites.insert(bookA.id);
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    clock->advance(700ms);
    backend->failingWrites.clear();
    // The kept state counts as pending, so a quit tries it once more without another edit.
    store->saveNow();
    EXPECT_EQ(backend->stored.value(bookA.id).metadata.title, QStringLiteral("A1"));
}

TEST_F(LibraryStoreTest, ANewerStateReplacesAKeptFailedOne)
{
    backend->failingWrites.insert(bookA.id);
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    clock->advance(700ms);
    backend->failingWrites.clear();
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A2"), 2));
    clock->advance(700ms);
    EXPECT_EQ(backend->writesOf(bookA.id).back().metadata.title, QStringLiteral("A2"));
    // One failed attempt with A1 and one write of A2. A third would mean that the outdated state
    // had been retried as well.
    EXPECT_EQ(backend->writesOf(bookA.id).size(), 2u);
}

TEST_F(LibraryStoreTest, AStateScheduledDuringAWriteGetsItsOwnWrite)
{
    // Held calls stay unfinished until released, which lets the test act while a write is under
    // way.
    backend->holdCalls = true;
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    clock->advance(700ms);
    EXPECT_EQ(backend->heldCount(), 1);
    // Arrives while A1 is being written. The end of that write must not clear this newer state as
    // if it had been saved.
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A2"), 2));
    backend->releaseAll();
    clock->advance(700ms);
    // Calls are still being held, so the second write needs its own release.
    backend->releaseAll();
    ASSERT_EQ(backend->writesOf(bookA.id).size(), 2u);
    EXPECT_EQ(backend->stored.value(bookA.id).metadata.title, QStringLiteral("A2"));
}

TEST_F(LibraryStoreTest, MarkEditedMovesTheSummaryAtOnce)
{
    store->markEdited(bookA.id);
    store->markEdited(bookA.id);
    EXPECT_EQ(store->summary(bookA.id)->revision, 2);
    // Only the summary in memory has moved; reaching the disk is left to the autosave or an
    // explicit save.
    EXPECT_TRUE(backend->calls.empty());
}

TEST_F(LibraryStoreTest, ABuildOfAQuarantinedBookFlagsIt)
{
    backend->quarantined.insert(bookA.id);
    BuildRecord record;
    record.builtRevision = 1;
    auto done = store->recordBuild(bookA.id, record);
    EXPECT_TRUE(done.isDone());
    EXPECT_TRUE(store->summary(bookA.id)->needsAttention);
    ASSERT_EQ(backend->savedIndexes.size(), 1u);
    // The flag must be in the saved index as well, or it would be gone after a restart.
    EXPECT_TRUE(backend->savedIndexes[0][0].needsAttention);
}

TEST_F(LibraryStoreTest, RecordBuildSetsTheBuiltRevision)
{
    backend->stored.insert(bookA.id, bookA);
    BuildRecord record;
    record.builtRevision = 4;
    record.date = QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC);
    store->recordBuild(bookA.id, record);
    EXPECT_EQ(store->summary(bookA.id)->builtRevision, 4);
    EXPECT_EQ(store->summary(bookA.id)->builtAt, record.date);
}

TEST_F(LibraryStoreTest, ReadingAQuarantinedBookFlagsItBeforeTheErrorArrives)
{
    backend->quarantined.insert(bookB.id);
    auto read = store->readBook(bookB.id);
    // The flag is set and the index saved by the time the failed read is handed over, so a caller
    // handling the error already finds the book marked.
    ASSERT_TRUE(read.isDone());
    EXPECT_TRUE(read.result().failure->isQuarantine());
    EXPECT_TRUE(store->summary(bookB.id)->needsAttention);
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 1);
}

TEST_F(LibraryStoreTest, CreatingABookReplacesItsSummaryAtTheEnd)
{
    // A small book and one of thousands of files (whose summary is made on a
    // worker) give the same summary.
    for (const int files : {1, 3000}) {
        SCOPED_TRACE(files);
        // The second round needs a store with the original two books and a backend without
        // recorded calls, or the counts at the end would add up.
        SetUp();
        BookStateDTO again = edited(bookA, QStringLiteral("A new"), 0);
        QList<QUrl> sources;
        Bookmark chapter = again.bookmarks.first();
        chapter.tracks.clear();
        for (int i = 0; i < files; ++i) {
            // Even numbers become mp3 and odd ones m4a, so one file gives a single format and 3000
            // give both, with mp3 first because file 0 is met first.
            const QString name = QStringLiteral("/Audio/A new/%1.%2").arg(i).arg(i % 2 ? u"m4a" : u"mp3");
            sources << QUrl::fromLocalFile(name);
            chapter.tracks << Track(TrackFields{.id = QUuid::createUuid(), .url = sources.last(), .duration = 1});
        }
        // Each track lasts one second, so the total equals the number of files.
        chapter.duration = files;
        again.bookmarks = {chapter};
        auto made = store->createBook(again, sources);
        // The large book's summary comes from a worker, so unlike in most tests here the event
        // loop has to run until the task ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return made.isDone(); }, 20000));
        ASSERT_TRUE(made.result().ok());
        // Still two summaries: the old one for the same ID is gone and the new one stands last.
        ASSERT_EQ(store->summaries().size(), 2u);
        const LibraryBookSummary& last = store->summaries().back();
        EXPECT_EQ(last.id, bookA.id);
        EXPECT_EQ(last.title, QStringLiteral("A new"));
        EXPECT_EQ(last.sourceHint, QStringLiteral("/Audio/A new"));
        EXPECT_EQ(last.totalDuration, std::optional<double>(files));
        EXPECT_EQ(last.sourceFormats,
                  std::optional<QStringList>(files == 1 ? QStringList{QStringLiteral("mp3")}
                                                        : QStringList{QStringLiteral("mp3"), QStringLiteral("m4a")}));
        EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 1);
    }
}

TEST_F(LibraryStoreTest, CreatingABookWhoseBookmarksFailMakesNoSummary)
{
    BookStateDTO fresh = LibraryFixtures::makeBook(QStringLiteral("C"));
    backend->failingBookmarkWrites.insert(fresh.id);
    auto made = store->createBook(fresh, {QUrl::fromLocalFile(QStringLiteral("/Audio/C/01.mp3"))});
    EXPECT_FALSE(made.result().ok());
    // The book fails as a whole: without its bookmarks it gets no summary, and so the index has no
    // reason to be saved.
    EXPECT_EQ(store->summary(fresh.id), nullptr);
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 0);
}

TEST_F(LibraryStoreTest, AddBooksKeepsTheGoodOnesAndRemovesTheFailedFolder)
{
    std::vector<LibraryStore::NewBook> books;
    for (const char* title : {"C", "D", "E"})
        books.push_back({LibraryFixtures::makeBook(QString::fromLatin1(title)), {}});
    // Only the middle book fails, which shows that the ones before and after it are still added.
    backend->failingWrites.insert(books[1].state.id);
    auto added = store->addBooks(books);
    const auto& result = added.result();
    // One result for each book passed in, in the same order, so a caller can tell which one
    // failed.
    ASSERT_EQ(result.results.size(), 3u);
    EXPECT_TRUE(result.results[0].ok());
    EXPECT_FALSE(result.results[1].ok());
    EXPECT_TRUE(result.results[2].ok());
    // What was already written for the failed book is removed again, so no folder stays behind
    // without a summary.
    EXPECT_EQ(backend->count(QStringLiteral("deleteBook")), 1);
    ASSERT_EQ(store->summaries().size(), 4u);
    EXPECT_EQ(store->summaries()[2].id, books[0].state.id);
    EXPECT_EQ(store->summaries()[3].id, books[2].state.id);
    // The whole batch shares one index save instead of one for each book.
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 1);

    // Forgets the earlier calls so that the count below covers the empty batch only.
    backend->calls.clear();
    auto none = store->addBooks({});
    EXPECT_TRUE(none.result().results.empty());
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 0);
}

TEST_F(LibraryStoreTest, BackfillFillsOnlyWhatIsLacking)
{
    auto rows = store->summaries();
    // A lacks its formats and is to be filled in. B lacks its duration but is marked as needing
    // attention, so it is passed over and its file is not read.
    rows[0].sourceFormats.reset();
    rows[1].totalDuration.reset();
    rows[1].needsAttention = true;
    store->setSummaries(rows);
    backend->stored.insert(bookA.id, bookA);
    backend->stored.insert(bookB.id, bookB);
    store->backfillSummaries();
    EXPECT_TRUE(store->summary(bookA.id)->sourceFormats.has_value());
    EXPECT_FALSE(store->summary(bookB.id)->totalDuration.has_value());
    EXPECT_EQ(backend->count(QStringLiteral("summaryForBook")), 1);
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 1);

    backend->calls.clear();
    // A is complete now and B is still passed over, so a second run finds nothing to change and
    // does not save the index.
    store->backfillSummaries();
    EXPECT_EQ(backend->count(QStringLiteral("saveIndex")), 0);
}

TEST_F(LibraryStoreTest, RelinkWithoutMovesDoesNothing)
{
    store->scheduleAutosave(bookA.id, edited(bookA, QStringLiteral("A1"), 1));
    auto relinked = store->relinkBook(bookA.id, {});
    EXPECT_EQ(relinked.result().relinkedEntries, 0);
    EXPECT_FALSE(relinked.result().stateRewritten);
    // Without moves even the pending autosave is left alone and not flushed first.
    EXPECT_TRUE(backend->calls.empty());
}

TEST_F(LibraryStoreTest, RelinkRewritesAnUnreadableBooksBookmarksAnyway)
{
    const QList<LibraryPathRemapper::Move> moves{
        {QUrl::fromLocalFile(QStringLiteral("/old")), QUrl::fromLocalFile(QStringLiteral("/new"))}};
    // B was never put into the fake's stored books, so its state cannot be read. Its bookmarks are
    // kept apart from the state and can still be moved to the new folder.
    auto relinked = store->relinkBook(bookB.id, moves);
    EXPECT_EQ(relinked.result().relinkedEntries, 1);
    EXPECT_FALSE(relinked.result().stateRewritten);
    EXPECT_EQ(store->reachabilityRevision(), 1);
}

// A listener that listed the books at one revision learns which books
// changed since without a copy of the list; anything it cannot be told
// exactly (a book gone, more books than it asked about, changes older than
// those the store keeps) makes it list them again.
TEST_F(LibraryStoreTest, TheStoreTellsWhichBooksChangedSinceARevision)
{
    const BookStateDTO bookC = LibraryFixtures::makeBook(QStringLiteral("C"));
    struct Row {
        const char* name;
        std::function<void()> change;
        // The largest number of changed books the caller wants to hear of; one more and the store
        // gives no answer.
        size_t most;
        // The books to be reported. An empty set means that nothing changed, while no value means
        // that the list must be read again.
        std::optional<QSet<QUuid>> told;
    };
    const auto editA = [&](int times) {
        // Captures times by value, because the returned function runs after this call has ended.
        return [&, times] {
            for (int i = 0; i < times; ++i)
                store->markEdited(bookA.id);
        };
    };
    // The last two rows mark the limit of the history: 64 changes are kept, and each edit takes a
    // place even when it is the same book. With 65 the oldest one has been dropped, so the store
    // can no longer vouch for its answer.
    const std::vector<Row> rows{
        {"nothing", [] {}, 8, QSet<QUuid>{}},
        {"two books, one of them twice",
         [&] {
             store->markEdited(bookA.id);
             store->setBuiltRevision(bookB.id, 3);
             store->markEdited(bookA.id);
         },
         8, QSet<QUuid>{bookA.id, bookB.id}},
        {"more books than asked about",
         [&] {
             store->markEdited(bookA.id);
             store->markEdited(bookB.id);
         },
         1, std::nullopt},
        {"a new book", [&] { ASSERT_TRUE(store->createBook(bookC, {}).isDone()); }, 8, QSet<QUuid>{bookC.id}},
        {"a book gone", [&] { ASSERT_TRUE(store->deleteBook(bookB.id).isDone()); }, 8, std::nullopt},
        {"a book after the list as it was",
         [&] {
             std::vector<LibraryBookSummary> more = store->summaries();
             more.push_back(LibraryFixtures::summaryOf(bookC));
             store->setSummaries(more);
         },
         8, QSet<QUuid>{bookC.id}},
        {"another list", [&] { store->setSummaries({LibraryFixtures::summaryOf(bookC), LibraryFixtures::summaryOf(bookA)}); },
         8, std::nullopt},
        {"as many changes as are kept", editA(64), 8, QSet<QUuid>{bookA.id}},
        {"one change more than are kept", editA(65), 8, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same two books in a store of their own.
        backend = std::make_shared<FakeLibraryBackend>();
        store = std::make_unique<LibraryStore>(backend, 700ms, clock);
        store->setSummaries({LibraryFixtures::summaryOf(bookA), LibraryFixtures::summaryOf(bookB)});
        const quint64 listed = store->summariesRevision();
        row.change();
        const std::optional<std::vector<QUuid>> told = store->booksChangedSince(listed, row.most);
        ASSERT_EQ(told.has_value(), row.told.has_value());
        if (told) {
            EXPECT_EQ(QSet<QUuid>(told->begin(), told->end()), *row.told);
            // The set above hides duplicates, so the size of the raw answer is compared too.
            EXPECT_EQ(told->size(), size_t(row.told->size())) << "each book once";
        }
        // A revision higher than the store's own cannot have come from this list, so no answer is
        // given instead of an empty one.
        EXPECT_FALSE(store->booksChangedSince(store->summariesRevision() + 1, 8)) << "a revision still to come";
    }
}

// The index is written when what it would hold differs from what the last
// write (or the load) put there: a change undone writes nothing, a write that
// failed leaves its changes for the next, and a change made while a write
// runs is written by the next one.
TEST_F(LibraryStoreTest, TheIndexIsWrittenOnlyWhenWhatItHoldsWouldChange)
{
    const auto saves = [&] { return backend->savedIndexes.size(); };
    // Gives -1 for a book that is not in the index, so a missing book cannot pass for one with a
    // real revision.
    const auto builtOf = [](const std::vector<LibraryBookSummary>& index, const QUuid& id) {
        const auto it = std::find_if(index.begin(), index.end(), [&](const LibraryBookSummary& s) { return s.id == id; });
        return it == index.end() ? qint64(-1) : it->builtRevision;
    };
    ASSERT_TRUE(store->saveIndex().isDone());
    EXPECT_EQ(saves(), 0u) << "the loaded index as it stands";

    // A copy, because the edit that follows changes the summary the pointer leads to.
    const LibraryBookSummary before = *store->summary(bookA.id);
    store->markEdited(bookA.id);
    // Puts back both the revision and the time of the edit, so the index would again hold what was
    // loaded.
    store->restoreEditState(bookA.id, before.revision, before.editedAt);
    ASSERT_TRUE(store->saveIndex().isDone());
    EXPECT_EQ(saves(), 0u) << "an edit undone";

    store->setBuiltRevision(bookA.id, 7);
    ASSERT_TRUE(store->saveIndex().isDone());
    // Nothing has changed since the save just before, so this one ends without a write and the
    // count stays at one.
    ASSERT_TRUE(store->saveIndex().isDone());
    ASSERT_EQ(saves(), 1u);
    EXPECT_EQ(builtOf(backend->savedIndexes.back(), bookA.id), 7);

    backend->failIndex = true;
    store->setBuiltRevision(bookB.id, 3);
    auto failed = store->saveIndex();
    ASSERT_TRUE(failed.isDone());
    EXPECT_TRUE(failed.result().has_value());
    backend->failIndex = false;
    // No further change is made after the failure. The write happens because the failed one did
    // not count as saved.
    ASSERT_TRUE(store->saveIndex().isDone());
    ASSERT_EQ(saves(), 2u) << "the failed write's change";
    EXPECT_EQ(builtOf(backend->savedIndexes.back(), bookB.id), 3);

    backend->holdCalls = true;
    store->setBuiltRevision(bookA.id, 8);
    auto writing = store->saveIndex();
    // Made after the running save took its copy of the summaries. That write still carries 3 for
    // B, and the store must remember that 4 has yet to be written.
    store->setBuiltRevision(bookB.id, 4);
    ASSERT_TRUE(backend->releaseNext(QStringLiteral("saveIndex")));
    ASSERT_TRUE(writing.isDone());
    // Lets the last save end at once again.
    backend->holdCalls = false;
    ASSERT_EQ(saves(), 3u);
    EXPECT_EQ(builtOf(backend->savedIndexes.back(), bookA.id), 8);
    EXPECT_EQ(builtOf(backend->savedIndexes.back(), bookB.id), 3) << "copied before the change";
    // Ends with a write although nothing was changed since the previous one finished, because it
    // compares with what that write held and not with the list at its end.
    ASSERT_TRUE(store->saveIndex().isDone());
    ASSERT_EQ(saves(), 4u) << "the change made during the write";
    EXPECT_EQ(builtOf(backend->savedIndexes.back(), bookB.id), 4);
}

// ------------------------------------------------------------------ reachability

TEST_F(LibraryStoreTest, RefreshingAnEmptyLibraryPublishesOnce)
{
    store->setSummaries({});
    QSignalSpy changed(store.get(), &LibraryStore::reachabilityChanged);
    // There is no book to rate, yet the refresh still publishes once, so a listener waiting for
    // its end is not left waiting.
    store->refreshAllReachability();
    EXPECT_TRUE(store->reachability().isEmpty());
    EXPECT_EQ(store->reachabilityRevision(), 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(LibraryStoreTest, RefreshRatesEveryBookAndPublishesOnceAtTheEnd)
{
    // Only this volume is mounted. A's file lies on one that is not and is rated offline; B's file
    // is absent from a volume that is there and is rated missing.
    mounted.insert(QStringLiteral("/media/me/Archive"));
    backend->probes.insert(bookA.id, {{QUrl::fromLocalFile(QStringLiteral("/mnt/Gone/a.m4b")), false}});
    backend->probes.insert(bookB.id, {{QUrl::fromLocalFile(QStringLiteral("/media/me/Archive/b.m4b")), false}});
    // Holds the probe of each book, so the test can look between the first and the second.
    backend->holdCalls = true;
    QSignalSpy changed(store.get(), &LibraryStore::reachabilityChanged);
    auto refresh = store->refreshAllReachability();
    backend->releaseNext();
    // One of the two books is rated by now, but a partial result is not announced.
    EXPECT_EQ(changed.count(), 0);
    backend->releaseNext();
    ASSERT_TRUE(refresh.isDone());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->reachability().value(bookA.id), SourceReachability::Status::offline);
    EXPECT_EQ(store->reachability().value(bookB.id), SourceReachability::Status::missing);
}

TEST_F(LibraryStoreTest, ApplyingTheSameResultTwiceRaisesTheRevisionTwice)
{
    const BookmarkVault::Resolutions resolved{
        {QUrl::fromLocalFile(QStringLiteral("/a.mp3")),
         BookmarkVault::ResolvedSource{QUrl::fromLocalFile(QStringLiteral("/a.mp3")), false, true}}};
    store->applyReachability(bookA.id, resolved);
    // The same result again still counts as a publication; the revision says that a check took
    // place, not that its outcome differs.
    store->applyReachability(bookA.id, resolved);
    EXPECT_EQ(store->reachabilityRevision(), 2);
    EXPECT_EQ(store->reachability().value(bookA.id), SourceReachability::Status::reachable);
}

TEST_F(LibraryStoreTest, DeletingABookDropsItsReachabilityWithoutARevision)
{
    store->applyReachability(bookA.id, {});
    store->deleteBook(bookA.id);
    EXPECT_FALSE(store->reachability().contains(bookA.id));
    // The 1 comes from applyReachability. Deleting removes the entry without raising the revision.
    EXPECT_EQ(store->reachabilityRevision(), 1);
}

} // namespace
