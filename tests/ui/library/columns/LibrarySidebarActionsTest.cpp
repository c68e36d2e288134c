/*
 * Runs the sidebar's actions on books (remove, activate, reveal, add) against a real store and
 * ActiveBookCoordinator, with callbacks that only record what they were asked to do. The actions
 * that do work return an AsyncTask, so a test starts one, turns the event loop until it is done,
 * and then reads the recorders. The exporting flag is shared: the coordinator and the action set
 * both ask for it when they need it, so a test can change it midway. Signals from the coordinator
 * and the store go into one log, which lets a test compare their order.
 */
#include "ColumnsFixture.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "library/LibrarySummaryBuilder.h"
#include "platform/SecurityScopedBookmark.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/columns/LibrarySidebarActions.h"

#include <QFile>
#include <gtest/gtest.h>

using columns_test::bookJob;
using columns_test::spinUntil;

namespace {

// Builds the smallest useful book: one chapter with one track, both 60 long. The time passed to
// makeNew is a constant, so the book does not depend on when the test runs.
BookStateDTO actionsBook(const QString& title, const QString& sourcePath)
{
    Bookmark chapter;
    chapter.title = QStringLiteral("One");
    chapter.tracks = {Track(TrackFields{.id = QUuid::createUuid(), .url = QUrl::fromLocalFile(sourcePath), .title = title, .duration = 60})};
    chapter.duration = 60;
    BookSnapshot metadata;
    metadata.title = title;
    return BookStateDTO::makeNew({chapter}, metadata, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
}

// The action set is declared after the coordinator, queue and library it reaches through its
// services, so it is destroyed before them.
class LibrarySidebarActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        source = dir.filePath("source.mp3");
        QFile file(source);
        // The source has to be a real file: one test checks that it outlives the removal of its
        // book, another reveals it as a built file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        ActiveBookCoordinator::Importer importer{[] { return false; }, [] {}};
        coordinator = std::make_unique<ActiveBookCoordinator>(
            library.store.get(), editor, importer, [] {}, [this] { log << QStringLiteral("closeWindows"); }, settings.get());
        // The lambda reads the member on each call, so flipping exporting takes effect without
        // building the coordinator again.
        coordinator->setSingleExportTest([this] { return exporting; });
        // Connected before the summaries are set below, so the log already holds entries when a
        // test starts. A test that looks at order clears it first.
        connect();
        bookA = actionsBook(QStringLiteral("A"), source);
        bookB = actionsBook(QStringLiteral("B"), source);
        // The books are needed in two places: the backend holds the full records that get loaded,
        // while the store's summaries are what the list shows.
        library.backend->stored.insert(bookA.id, bookA);
        library.backend->stored.insert(bookB.id, bookB);
        library.store->setSummaries({LibrarySummaryBuilder::summary(bookA, {}, false),
                                     LibrarySummaryBuilder::summary(bookB, {}, false)});
        // Cancelling only records the id. The job stays in the snapshot with its old status.
        queue.setCancelJob([this](const QUuid& id) { cancelled.push_back(id); });

        LibrarySidebarActionSet::Services services;
        services.store = library.store.get();
        services.coordinator = [this] { return coordinator.get(); };
        services.isSingleExportActive = [this] { return exporting; };
        services.queue = [this] { return &queue; };
        services.reveal = [this](const QList<QUrl>& urls) { revealed.append(urls); };
        services.beep = [this] { ++beeps; };
        // Only the title of the alert is kept; the second string is dropped.
        services.inform = [this](const QString& title, const QString&) { informed << title; };
        set = std::make_unique<LibrarySidebarActionSet>(services);
    }

    // The coordinator must exist by now. Both handlers append to the same log, so "closed" and
    // "summaries:1" can be placed before or after each other.
    void connect()
    {
        QObject::connect(coordinator.get(), &ActiveBookCoordinator::currentBookChanged, [this] {
            log << (coordinator->currentBookID() ? QStringLiteral("open") : QStringLiteral("closed"));
        });
        QObject::connect(library.store.get(), &LibraryStore::summariesChanged, [this] {
            log << QStringLiteral("summaries:%1").arg(library.store->summaries().size());
        });
    }

    // Reads the optional without a check, so the book must still be in the store when this is
    // called.
    LibraryBookSummary summaryOf(const BookStateDTO& book) const { return *library.store->summary(book.id); }

    // The task is taken by value and stays alive until it is done. If the wait gives up, the
    // assertion fails the test but leaves only this helper, so the caller's next lines still run.
    void run(AsyncTask<> task) { ASSERT_TRUE(spinUntil([&] { return task.isDone(); })); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    columns_test::Library library;
    QString source;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    LibraryQueueFeed queue;
    std::unique_ptr<LibrarySidebarActionSet> set;
    BookStateDTO bookA;
    BookStateDTO bookB;
    bool exporting = false;
    int beeps = 0;
    QStringList log;
    QStringList informed;
    QList<QUrl> revealed;
    std::vector<QUuid> cancelled;
};

TEST_F(LibrarySidebarActionsTest, RemovingCancelsEveryUnfinishedJobOfTheBookAndKeepsItsFiles)
{
    using S = QueueJobStatus;
    LibraryQueueSnapshot q;
    // Book A has five jobs here. Pending, interrupted and running count as unfinished (indexes 0,
    // 3 and 5); completed and failed do not. Index 2 is book B's and must be left alone.
    q.jobs = {bookJob(bookA.id, S::pending), bookJob(bookA.id, S::completed), bookJob(bookB.id, S::pending),
              bookJob(bookA.id, S::interrupted), bookJob(bookA.id, S::failed), bookJob(bookA.id, S::running)};
    // A candidate job comes from a folder and not from a book in the library, so removing book A
    // must not touch it even though it sits in the same queue.
    QueueJob candidate = QueueJob::make(QueueJobOrigin::candidate(CandidatePayload{}), "Folder",
                                        QUrl::fromLocalFile("/tmp/x.m4b"), ExportSettings(), OrganizationContext());
    q.jobs.push_back(candidate);
    queue.setSnapshot(q);

    run(set->remove(summaryOf(bookA)));
    // The cancellations are waited for separately, so they need not have arrived when the
    // removal's own task is done.
    ASSERT_TRUE(spinUntil([&] { return cancelled.size() == 3; }));
    // Compares order as well as content: the jobs are cancelled in the order they have in the
    // queue.
    EXPECT_EQ(cancelled, (std::vector<QUuid>{q.jobs[0].id, q.jobs[3].id, q.jobs[5].id}));
    EXPECT_FALSE(library.store->summary(bookA.id));
    EXPECT_TRUE(library.store->summary(bookB.id));
    EXPECT_EQ(library.backend->count("deleteBook"), 1);
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(beeps, 0);
}

TEST_F(LibrarySidebarActionsTest, RemovingTheOpenBookClosesItFirst)
{
    auto opened = coordinator->switchTo(bookA.id);
    ASSERT_TRUE(spinUntil([&] { return opened.isDone(); }));
    // Drops the entries from setup and from opening the book, so that what follows comes from the
    // removal alone.
    log.clear();
    run(set->remove(summaryOf(bookA)));
    ASSERT_GE(log.size(), 2);
    // "summaries:1" is logged when book B alone is left. The book must be closed before that, or
    // the editor would for a moment hold a book that the library no longer has.
    EXPECT_LT(log.indexOf("closed"), log.indexOf("summaries:1"));
    EXPECT_FALSE(coordinator->currentBookID());
    EXPECT_FALSE(library.store->summary(bookA.id));
}

TEST_F(LibrarySidebarActionsTest, RemovalIsRefusedWithABeepWhileBusy)
{
    auto opened = coordinator->switchTo(bookA.id);
    ASSERT_TRUE(spinUntil([&] { return opened.isDone(); }));
    // Gives book A a job that a removal would cancel, so the empty cancelled list at the end shows
    // that refusal comes before any cancelling.
    queue.setSnapshot(LibraryQueueSnapshot{.jobs = {bookJob(bookA.id, QueueJobStatus::pending)}});

    // The open book's export runs: refused; another book may go.
    exporting = true;
    // A refused removal still finishes its task. The beep and the summary that stays are the only
    // signs of it.
    run(set->remove(summaryOf(bookA)));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(library.store->summary(bookA.id));

    // An exclusive library operation refuses every removal.
    exporting = false;
    // Exporting is off again and book B is not the open one, so the exclusive operation is the
    // only reason left for a refusal.
    ASSERT_TRUE(coordinator->beginExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::addingBooks, std::nullopt));
    run(set->remove(summaryOf(bookB)));
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(library.store->summary(bookB.id));
    // Cancellations may arrive late, so pending events get a turn before the list is checked for
    // being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(library.backend->count("deleteBook"), 0);
}

TEST_F(LibrarySidebarActionsTest, ActivateThumbnailAndReveal)
{
    auto first = set->activate(bookA.id);
    ASSERT_TRUE(spinUntil([&] { return first.isDone(); }));
    EXPECT_TRUE(first.result());
    // Activating the open book must also report success, not treat it as a failure to switch.
    auto again = set->activate(bookA.id); // already open
    ASSERT_TRUE(spinUntil([&] { return again.isDone(); }));
    EXPECT_TRUE(again.result());

    const auto thumb = set->thumbURL(bookA.id);
    ASSERT_TRUE(thumb);
    // The folder name is the id without braces in upper case. QUuid writes lower case, hence the
    // conversion.
    EXPECT_EQ(thumb->toLocalFile(), QStringLiteral("/nonexistent/Books/%1/assets/thumb.jpg")
                                        .arg(bookA.id.toString(QUuid::WithoutBraces).toUpper()));

    // Never built: a beep.
    run(set->revealLastExport(summaryOf(bookB)));
    EXPECT_EQ(beeps, 1);

    // Built to a file that still exists: shown.
    BookStateDTO built = bookB;
    // This output has no bookmark, so the file has to be found by its URL alone.
    built.lastBuild = BuildRecord{{{QUrl::fromLocalFile(source), std::nullopt, BuildRecord::Output::Kind::file}}};
    // Only the backend's record changes and the summary stays as it was. The reveal below works
    // because the action loads the full record.
    library.backend->stored.insert(bookB.id, built);
    run(set->revealLastExport(summaryOf(bookB)));
    EXPECT_EQ(revealed, (QList<QUrl>{QUrl::fromLocalFile(source)}));

    // Moved away: the bookmark no longer finds it either, so the alert tells.
    const QString original = dir.filePath("built.m4b");
    QFile file(original);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The bookmark is made while the file is still at its first path; the rename comes after, so
    // both the URL and the bookmark are out of date.
    const auto bookmark = SecurityScopedBookmark::create(QUrl::fromLocalFile(original));
    ASSERT_TRUE(bookmark);
    ASSERT_TRUE(QFile::rename(original, dir.filePath("moved.m4b")));
    built.lastBuild->outputs = {{QUrl::fromLocalFile(original), bookmark, BuildRecord::Output::Kind::file}};
    // The record was changed in a local copy, so it has to be stored again before the action can
    // see it.
    library.backend->stored.insert(bookB.id, built);
    revealed.clear();
    run(set->revealLastExport(summaryOf(bookB)));
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(informed, QStringList{QString::fromUtf8("The built file can\u2019t be found")});

    // Reveal source: the first reachable source, else the first one.
    const SourceReachability::Probe gone{QUrl::fromLocalFile("/media/user/Gone/1.mp3"), false, std::nullopt};
    const SourceReachability::Probe here{QUrl::fromLocalFile(source), true, std::nullopt};
    struct Case {
        std::vector<SourceReachability::Probe> probes;
        QList<QUrl> expected;
    };
    // With the gone file first and the present one second, the second is shown. With the gone file
    // alone, that one is shown anyway. With no probes nothing is shown.
    for (const auto& c : std::vector<Case>{{{gone, here}, {here.url}}, {{gone}, {gone.url}}, {{}, {}}}) {
        library.backend->probes[bookA.id] = c.probes;
        // The recorder appends, so it is cleared for each case.
        revealed.clear();
        run(set->revealSource(bookA.id));
        EXPECT_EQ(revealed, c.expected);
    }
}

TEST_F(LibrarySidebarActionsTest, AbsentFlowsLeaveTheirActionsEmpty)
{
    // Setup gave no chooser and no way to prepare added books, so those actions come back as empty
    // functions that a caller can test before offering them.
    const auto actions = set->actions();
    EXPECT_TRUE(actions.thumbURL && actions.activate && actions.revealSource && actions.revealLastExport && actions.remove);
    EXPECT_FALSE(actions.switchToBuiltFile);
    EXPECT_FALSE(actions.addBooks);
    EXPECT_FALSE(actions.addFilesToBook);

    LibrarySidebarActionSet::Services services;
    services.store = library.store.get();
    // These two are captured by reference below and are declared before the action set, so they
    // outlive it.
    QList<QList<QUrl>> prepared;
    QList<QUrl> choice;
    services.chooseAudio = [&] { return choice; };
    // The URLs are taken by value, so the coroutine keeps its own list. The captured reference
    // lives in the lambda, which must therefore outlive the task; run waits for the task before
    // the set goes.
    services.prepareAddBooks = [&](QList<QUrl> urls) -> AsyncTask<> {
        prepared << urls;
        co_return;
    };
    LibrarySidebarActionSet withPanel(services);
    auto bundle = withPanel.actions();
    ASSERT_TRUE(bundle.addBooks);
    run(bundle.addBooks());
    // An empty choice ends the action before the prepare step, and the task still finishes
    // normally.
    EXPECT_TRUE(prepared.isEmpty()); // nothing chosen
    // The chooser reads this variable when it is called, so the same bundle now gets a different
    // answer.
    choice = {QUrl::fromLocalFile("/music/Book")};
    run(bundle.addBooks());
    EXPECT_EQ(prepared, QList<QList<QUrl>>{choice});
}

} // namespace
