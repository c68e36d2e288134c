/*
 * Runs the revert and switch-to-built-file flows over a library written to a temporary folder,
 * with generated audio files, a real store and coordinator, and a real build queue where a test
 * supplies one. A test stores a book whose two chapter titles are edited, gives the flow the
 * services made by `of`, and waits for its task while events keep running. It then checks the open
 * book, the files or the queue. The alert presenter is replaced during a test: alerts with a
 * second button land in `questions` and are accepted, the others land in `alerts` as their
 * informative text. A refusal is therefore read from `alerts`.
 */
#include "ProcessBounds.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueStore.h"
#include "import/AudioMetadataService.h"
#include "library/BookmarkVault.h"
#include "library/LibraryPersistence.h"
#include "platform/DelayClock.h"
#include "support/TestMedia.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/flows/LibraryRevertToImport.h"
#include "ui/library/flows/LibrarySwitchToBuiltFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace book_flows_live_test {

using namespace LibraryBookActions;
using Question = LibraryFlowAlert::Question;

template <class T>
T waitFor(const AsyncTask<T>& task)
{
    // qWaitFor keeps processing events, so work that finishes through this thread's event loop can
    // complete; simply blocking here would hold it up. It is EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 60000));
    return task.result();
}

// With no result to hand back, this tells a caller only that the task ended; what it achieved has
// to be checked by its effects.
inline void waitFor(const AsyncTask<>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 60000));
}

// Both flows over a real library on disk, its active book and its files,
// through the adapters the application hands them; alerts are answered here.
class BookFlowsLiveTest : public ::testing::Test {
protected:
    // The audio is generated once for the suite. Each test works on copies, so it may delete or
    // replace its files without affecting the next test.
    static void SetUpTestSuite()
    {
        media = new QTemporaryDir();
        // The lengths fit the book that makeBook describes: two sources of duration 1 against a
        // built file of 2.
        ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("tone.mp3")), 1.0));
        ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("built.m4b")), 2.0));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes its folder, so this must wait until the last
        // test has made its copies.
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        // QFile::copy does not create folders, so both must exist before the copies below.
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        for (const char* name : {"src/1.mp3", "src/2.mp3"})
            ASSERT_TRUE(QFile::copy(media->filePath(QStringLiteral("tone.mp3")), path(name)));
        ASSERT_TRUE(QFile::copy(media->filePath(QStringLiteral("built.m4b")), path("out/Book.m4b")));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Checked before the folder is created, so a data location outside the home folder ends
        // the setup with nothing made there. A fatal failure in SetUp also keeps the test body
        // from running.
        ASSERT_TRUE(data.startsWith(QDir::homePath()));
        ASSERT_TRUE(QDir().mkpath(data));

        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        backend = std::make_shared<PersistenceStoreBackend>(*persistence);
        // The store's 700 ms delay runs on a manual clock, and the fixture keeps no handle to it,
        // so no test here advances it.
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        // Every path counts as mounted, so a source reported missing is missing because its file
        // is gone, not because of the state of a drive.
        store->setMountedTest([](const QString&) { return true; });
        // The fixture keeps its own shared pointers to the editor's parts, which is how openTitles
        // can look at the same bookmarks the coordinator fills.
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer{[] { return false; }, [] {}}, [] {}, [] {},
            settings.get());
        // The repairer returns no path for any file, so reading the metadata again works from the
        // sources as they are and not from a repaired copy.
        coordinator->setRevertMetadataService([] {
            AudioMetadataService::Options options;
            options.repairer = [](const QString&) { return std::optional<QString>(); };
            return std::make_shared<const AudioMetadataService>(options);
        });

        LibraryFlowAlert::setPresenterForTesting([this](const std::function<Question()>& texts) {
            const Question q = texts();
            // The second button separates the two kinds: without one the alert only informs and is
            // logged as text, with one it is a question and is kept whole.
            if (q.secondButton.isEmpty()) {
                alerts.append(q.informative);
                return LibraryFlowAlert::Answer{};
            }
            questions.append(q);
            // Presses the first button. `tickCheckbox` is read when the question appears, so a
            // value set before the flow starts takes effect.
            return LibraryFlowAlert::Answer{true, tickCheckbox};
        });
    }
    // The presenter holds a pointer to this fixture and is registered outside it, so it has to be
    // dropped before the fixture goes.
    void TearDown() override { LibraryFlowAlert::setPresenterForTesting({}); }

    QString path(const char* relative) const { return dir.filePath(QString::fromLatin1(relative)); }
    QUrl url(const char* relative) const { return QUrl::fromLocalFile(path(relative)); }

    // A stored book over the two sources, its chapters renamed, built into
    // out/Book.m4b at its revision (`output` replaces that file); not open.
    QUuid makeBook(const QUrl& output)
    {
        QList<Bookmark> chapters;
        for (const QUrl& file : {url("src/1.mp3"), url("src/2.mp3")}) {
            Bookmark b;
            // The "Edited " prefix marks the user's change. The track below keeps the plain file
            // name, so the prefix disappears once chapters are rebuilt from the files.
            b.title = QStringLiteral("Edited ") + file.fileName();
            b.duration = 1;
            b.tracks = {Track(TrackFields{.id = QUuid::createUuid(), .url = file, .title = file.fileName(), .duration = 1})};
            chapters.append(b);
        }
        BookSnapshot metadata;
        metadata.title = QStringLiteral("Book");
        BookStateDTO state = BookStateDTO::makeNew(chapters, metadata);
        state.revision = 3;
        // The state's revision, its built revision and the record's are all 3, so the build
        // matches the book as it stands, with no later edits.
        state.builtRevision = 3;
        BuildRecord record;
        record.format = OutputFormat::m4b;
        record.builtRevision = 3;
        record.date = QDateTime::currentDateTimeUtc();
        record.outputs.push_back({output, BookmarkVault::makeBookmark(output), BuildRecord::Output::Kind::file});
        state.lastBuild = record;
        // Waits for the store to finish, so a flow started next finds the book on disk.
        EXPECT_TRUE(waitFor(store->createBook(state, {url("src/1.mp3"), url("src/2.mp3")})).ok());
        return state.id;
    }

    // A queue over its own folder, loaded with `jobs` as they were saved.
    std::shared_ptr<QueueController> queueWith(std::vector<QueueJob> jobs)
    {
        // Taken first because `jobs` is moved into the store below and its size could not be
        // relied on afterwards.
        const size_t count = jobs.size();
        auto queueStore = std::make_shared<QueueStore>(dir.filePath(QStringLiteral("Queue")));
        // The list must be saved before the controller starts, since bootstrap is what brings it
        // in through the service.
        queueStore->save(std::move(jobs)).waitForFinished();
        QueueService::Parts parts;
        parts.store = queueStore;
        auto controller = std::make_shared<QueueController>(std::make_shared<QueueService>(std::move(parts)),
                                                            QueueController::Options{.log = [](const QString&) {},
                                                                                     .preloadCompletionSound = [] {},
                                                                                     .playCompletionSound = [] {}});
        waitFor(controller->bootstrap());
        // The list arrives with the service's first event.
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->jobs().size() == count; }, workBoundMs));
        return controller;
    }

    // `origin` is what ties a job to its book. Title and output path are the same for every job,
    // so tests tell jobs apart by id, status or position.
    static QueueJob jobOf(const QUuid& book, QueueJobStatus status)
    {
        QueueJob job;
        job.id = QUuid::createUuid();
        job.createdAt = QDateTime::currentDateTimeUtc();
        job.origin = QueueJobOrigin::book(book);
        job.displayTitle = QStringLiteral("Book");
        job.outputURL = QUrl::fromLocalFile(QStringLiteral("/tmp/Book.m4b"));
        job.status = status;
        return job;
    }

    static QList<QueueJobStatus> statusesOf(const QueueController& queue)
    {
        QList<QueueJobStatus> out;
        for (const QueueJob& job : queue.jobs())
            out.append(job.status);
        return out;
    }

    // Reads the editor, not the library, so it shows the chapters of the book that is open now.
    QStringList openTitles() const
    {
        QStringList out;
        for (const Bookmark& b : editor.bookmarks->bookmarks())
            out.append(b.title);
        return out;
    }

    static inline QTemporaryDir* media = nullptr;
    // Members are destroyed in reverse order: the coordinator goes before the store and settings
    // it points to, the store before the persistence behind its backend, and the folder after all
    // of them. Keep that order when adding members.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<LibraryPersistence> persistence;
    std::shared_ptr<PersistenceStoreBackend> backend;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    bool tickCheckbox = false;
    QList<Question> questions;
    QStringList alerts;
};

// A book that is not open is opened, asked about and read again from its
// files; the edited chapter titles are gone.
TEST_F(BookFlowsLiveTest, RevertOpensTheBookAndReadsItAgain)
{
    const QUuid book = makeBook(url("out/Book.m4b"));
    // makeBook only stores the book, so the flow has to open it by itself; the check after the
    // revert relies on this.
    ASSERT_FALSE(coordinator->currentBookID().has_value());
    waitFor(revertToImport(RevertServices::of(coordinator.get(), nullptr), book, QStringLiteral("Book")));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('|').toStdString();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.front().informative.contains("from its 2 source files."));
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(book));
    const QStringList titles = openTitles();
    ASSERT_EQ(titles.size(), 2);
    // The titles are joined so that one search covers both chapters.
    EXPECT_FALSE(titles.join('|').contains("Edited")) << titles.join('|').toStdString();
    EXPECT_FALSE(isReverting());
}

// The store's own facts reach the refusals: a record that needs attention,
// then a source that went missing.
TEST_F(BookFlowsLiveTest, RevertRefusesWhatTheLibraryReports)
{
    const QUuid book = makeBook(url("out/Book.m4b"));
    ASSERT_EQ(waitFor(coordinator->switchTo(book)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
    store->markNeedsAttention(book);
    waitFor(revertToImport(RevertServices::of(coordinator.get(), nullptr), book, QStringLiteral("Book")));
    EXPECT_EQ(alerts, QStringList{"This book’s library record couldn’t be read."});

    // The record set aside, a source file gone: the store reports it missing.
    alerts.clear();
    ASSERT_TRUE(QFile::remove(path("src/2.mp3")));
    // Reachability is a stored status, so removing the file is not enough; it has to be refreshed
    // before the flow can see the loss.
    waitFor(store->refreshAllReachability());
    ASSERT_EQ(store->reachability().value(book), LibraryStore::Status::missing);
    RevertServices services = RevertServices::of(coordinator.get(), nullptr);
    // The store still marks the record as needing attention, and that refusal would come up again.
    // Answering no here lets the flow get as far as the missing file.
    services.needsAttention = [](const QUuid&) { return false; };
    waitFor(revertToImport(services, book, QStringLiteral("Book")));
    EXPECT_EQ(alerts, QStringList{"This book’s audio files can’t be reached right now. Reconnect the drive and try "
                                  "again."});
    EXPECT_TRUE(questions.isEmpty());
}

// The adoption service made for the switch asks through the flow's own
// question and moves the book onto its built file.
TEST_F(BookFlowsLiveTest, SwitchAdoptsTheBuiltFileAfterTheQuestion)
{
    const QUuid book = makeBook(url("out/Book.m4b"));
    const bool switched =
        waitFor(switchToBuiltFile(SwitchServices::of(coordinator.get(), nullptr), book, QStringLiteral("Book")));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('|').toStdString();
    EXPECT_TRUE(switched);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.front().message, "Switch “Book” to the zedudizok you just built?");
    EXPECT_EQ(questions.front().checkbox, "Move the 2 original files to the Trash");
    // The two sources have given way to the single built file, and the book was opened by the
    // flow, since the test never did so.
    EXPECT_EQ(coordinator->currentSourceURLs(), QList<QUrl>{url("out/Book.m4b")});
    // The checkbox was left off: the sources stay.
    EXPECT_TRUE(QFile::exists(path("src/1.mp3")));
    EXPECT_TRUE(QFile::exists(path("src/2.mp3")));
}

// The build record names out/Gone.m4b, which is never written. The built file lying beside it as
// out/Book.m4b is not taken instead, and the refusal comes before any question.
TEST_F(BookFlowsLiveTest, SwitchToAMissingBuildIsRefusedWithItsReason)
{
    const QUuid book = makeBook(url("out/Gone.m4b"));
    const bool switched =
        waitFor(switchToBuiltFile(SwitchServices::of(coordinator.get(), nullptr), book, QStringLiteral("Book")));
    EXPECT_FALSE(switched);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(alerts, QStringList{"Tolvane can’t find the zedudizok it built for this book — it may have been moved to "
                                  "another disk, renamed or deleted. Build it again, then switch."});
}

// After a revert the book's failed and cancelled jobs leave the real queue;
// its completed job and another book's failed job stay.
TEST_F(BookFlowsLiveTest, RevertTakesTheBooksUnsuccessfulJobsOffTheQueue)
{
    using S = QueueJobStatus;
    const QUuid book = makeBook(url("out/Book.m4b"));
    const QUuid other = QUuid::createUuid();
    const auto queue = queueWith({jobOf(book, S::failed), jobOf(book, S::completed), jobOf(other, S::failed),
                                  jobOf(book, S::cancelled)});
    ASSERT_EQ(statusesOf(*queue), (QList<S>{S::failed, S::completed, S::failed, S::cancelled}));
    // The status check above has proved the order, so positions 1 and 2 are the book's completed
    // job and the other book's failed one.
    const QUuid kept = queue->jobs()[1].id;
    const QUuid othersJob = queue->jobs()[2].id;

    waitFor(revertToImport(RevertServices::of(coordinator.get(), queue), book, QStringLiteral("Book")));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('|').toStdString();
    // The removals reach the controller's list through events, so the count is waited for. Of four
    // jobs, positions 0 and 3 go, and the kept ones move from 1 and 2 to 0 and 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->jobs().size() == 2; }, workBoundMs));
    EXPECT_EQ(queue->jobs()[0].id, kept);
    EXPECT_EQ(queue->jobs()[1].id, othersJob);
}

// A pending job of the book refuses both flows with their queue texts.
TEST_F(BookFlowsLiveTest, APendingJobRefusesBothFlows)
{
    const QUuid book = makeBook(url("out/Book.m4b"));
    const auto queue = queueWith({jobOf(book, QueueJobStatus::pending)});
    // Makes sure the controller already reports the book as pending; otherwise the flows could run
    // without meeting the refusal.
    ASSERT_EQ(queue->bookStatus().value(book).status, QueueJobStatus::pending);

    waitFor(revertToImport(RevertServices::of(coordinator.get(), queue), book, QStringLiteral("Book")));
    EXPECT_FALSE(
        waitFor(switchToBuiltFile(SwitchServices::of(coordinator.get(), queue), book, QStringLiteral("Book"))));
    EXPECT_EQ(alerts, (QStringList{"This book is waiting to be built. Remove it from the queue first.",
                                   "This book is waiting in the build queue. Let its build finish (or remove it "
                                   "from the queue), then try again."}));
    EXPECT_TRUE(questions.isEmpty());
    // The test never opens the book, so these sources show that it was opened before the refusal
    // and left on its original files.
    EXPECT_EQ(coordinator->currentSourceURLs(), (QList<QUrl>{url("src/1.mp3"), url("src/2.mp3")}));
}

} // namespace book_flows_live_test
