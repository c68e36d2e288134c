/*
 * Drives the adding of books to the library from dropped folders to stored records, with a fake
 * backend and small media files made for each test. The service first prepares a drop into a plan
 * of rows, checked against a snapshot of the books already stored; run then imports the ticked
 * rows and stores the results while holding an exclusive claim on the coordinator. The fixture
 * wires store, coordinator and settings together and lets each test set the identities that the
 * duplicate check reads. The tests check plans, verdicts, progress, cancellation, refusals and
 * failures, and the last one goes on through the presenter to the text the user sees.
 */
#include "FakeLibraryBackend.h"
#include "ProcessBounds.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "library/LibraryPathKey.h"
#include "library/LibrarySummaryBuilder.h"
#include "model/AppSettingsService.h"
#include "platform/DelayClock.h"
#include "support/TestMedia.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryAddBooksService.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace library_add_books_service_test {

using Exclusive = ActiveBookCoordinator::ExclusiveOperation;
using LibraryAddError = LibraryAddBooksService::LibraryAddError;
using LibraryAddPlan::Mode;

// Leaves the metadata to the fallbacks: every book is titled by its row.
class SilentFinalizer : public ImportFinalizing {
public:
    void finalize(BookMetadataStore&, const QList<Track>&, const std::optional<QUrl>&,
                  const CancellationToken*) const override
    {
    }
};

// Fails to write the books whose title is listed.
class TitleFailingBackend : public FakeLibraryBackend {
public:
    // Titles are matched exactly when a book is written; the test fills this list before the run.
    QStringList failingTitles;
    // A book's id is not known to the test before the run, so a failure is chosen by title. The id
    // is entered in failingWrites just before the base class handles the write and looks after the
    // error itself.
    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override
    {
        if (failingTitles.contains(state.metadata.title.value_or(QString())))
            failingWrites.insert(state.id);
        return FakeLibraryBackend::writeBook(state);
    }
};

// Waits up to 120 seconds while events of the test thread are still handled, which tasks that
// report back to this thread depend on.
template <class T> T finish(const AsyncTask<T>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 120000));
    return task.result();
}

// Creates missing parent folders and replaces earlier content. Without bytes it leaves a file of
// length zero, which is enough where only the name matters. The assertion ends this helper alone,
// not the test that called it.
void touch(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What a user keeps beside a book: notes, an empty MP3, two M4A files cut to
// 60% (one that lost its moov, one whose moov came first), a cover, one
// sound MP3 and a short video. Returns its four audio files.
QStringList makeMixedFolder(const QString& folder)
{
    QDir().mkpath(folder);
    const QDir d(folder);
    touch(d.filePath(QStringLiteral("notes.txt")), "read me");
    touch(d.filePath(QStringLiteral("02 empty.mp3")));
    // Keeps the first six tenths of the file in whole bytes: 10000 bytes become 6000.
    const auto cut = [](const QString& path) {
        QFile file(path);
        return file.resize(file.size() * 6 / 10);
    };
    // By default the moov index is written at the end of the file, so the cut below removes it and
    // the audio data can no longer be located.
    EXPECT_TRUE(TestMedia::makeTone(d.filePath(QStringLiteral("03 no moov.m4a")), 2.0));
    EXPECT_TRUE(cut(d.filePath(QStringLiteral("03 no moov.m4a"))));
    // With +faststart the moov sits in front and survives the cut. The file still describes its
    // full length, but the last part of its audio data is gone.
    EXPECT_TRUE(TestMedia::makeTone(d.filePath(QStringLiteral("04 moov first.m4a")), 2.0, 44100, 2,
                                    {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    EXPECT_TRUE(cut(d.filePath(QStringLiteral("04 moov first.m4a"))));
    touch(d.filePath(QStringLiteral("cover.jpg")), TestMedia::makeJpeg(40, 40));
    EXPECT_TRUE(TestMedia::makeTone(d.filePath(QStringLiteral("01 sound.mp3")), 1.0));
    EXPECT_TRUE(TestMedia::makeVideo(d.filePath(QStringLiteral("clip.mkv")), 1.0));
    // The notes, the cover and the video are not in this list. The order follows the number at the
    // start of each name.
    return {d.filePath(QStringLiteral("01 sound.mp3")), d.filePath(QStringLiteral("02 empty.mp3")),
            d.filePath(QStringLiteral("03 no moov.m4a")), d.filePath(QStringLiteral("04 moov first.m4a"))};
}

// Kept in a function-level static because a Qt message handler is a plain function pointer and
// cannot carry captured state.
QStringList& loggedLines()
{
    static QStringList lines;
    return lines;
}

// The log lines written while it lives.
class LogCapture {
public:
    // Starts with an empty list and takes over the message handler of the whole process. Messages
    // go to the list and not to the usual output while the object lives. Two captures at once
    // would share and clear the same lines, so use one at a time.
    LogCapture()
    {
        loggedLines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { loggedLines().append(message); });
    }
    // Puts back the handler that was active before, so the capture ends with its scope even if an
    // assertion leaves early.
    ~LogCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

class AddBooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Preferences live in the temporary folder, so the tests neither read nor change those of
        // the user running them.
        prefs = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettingsService>(prefs, dir.filePath(QStringLiteral("support")));
        backend = std::make_shared<TitleFailingBackend>();
        // The 700 ms delay is given with a ManualDelayClock that no test here keeps or advances,
        // so nothing in these tests may wait for that delay to run out.
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        // Every path is reported as mounted, which keeps the result independent of the volumes on
        // the machine.
        store->setMountedTest([](const QString&) { return true; });
        ActiveBookCoordinator::Editor editor {std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                              std::make_shared<ChapterViewModel>(),
                                              std::make_shared<BookmarksUndoManager>()};
        // The importer and the other callbacks do nothing, as these tests look at the exclusive
        // claim and not at the editor. Store and preferences are passed as raw pointers and must
        // outlive the coordinator.
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer {[] { return false; }, [] {}}, [] {}, [] {},
            prefs.get());
        // Counts changes of the exclusive operation. A run that claims and releases adds two, a
        // run that is refused adds none.
        claims = std::make_unique<QSignalSpy>(coordinator.get(), &ActiveBookCoordinator::exclusiveOperationChanged);
    }

    // Passing false leaves store and coordinator unset, which is how the tests express a library
    // that is switched off.
    LibraryAddBooksService::Services services(bool withLibrary = true)
    {
        LibraryAddBooksService::Services s;
        if (withLibrary) {
            s.store = store.get();
            s.coordinator = coordinator.get();
        }
        s.settings = settings.get();
        s.finalizer = std::make_shared<SilentFinalizer>();
        // Reads the fixture's field at the time of the call, so a test can change identities after
        // the service was built, provided it does so before starting the task that needs them.
        s.readSourceIdentities = [this] { return identities; };
        return s;
    }

    // A sound file of 0.3 seconds below the temporary folder, with its parent folders created
    // first.
    QUrl tone(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(TestMedia::makeTone(path, 0.3));
        return QUrl::fromLocalFile(path);
    }

    // Has an audio name but holds 630 bytes of text, so it fails when it is read and not because
    // it is empty or missing.
    QUrl damaged(const QString& relative)
    {
        touch(dir.filePath(relative), QByteArray("not audio, only words").repeated(30));
        return QUrl::fromLocalFile(dir.filePath(relative));
    }

    // The title also serves as the row's id, so titles within one plan should differ.
    static LibraryAddPlan::Row row(const QString& title, const QList<QUrl>& files, bool included = true)
    {
        LibraryAddPlan::Row r;
        r.id = title;
        r.title = title;
        r.files = files;
        r.isIncluded = included;
        return r;
    }
    // Recomputing brings the plan's totals into line with the rows, which were put in directly.
    static LibraryAddPlan::Plan planOf(const QList<LibraryAddPlan::Row>& rows)
    {
        LibraryAddPlan::Plan plan;
        plan.rows = rows;
        return plan.recomputed();
    }

    // Members are destroyed in reverse order, so the spy goes before the coordinator, the
    // coordinator before the store it points to, and the folder last. Keep this order when adding
    // members.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> prefs;
    std::unique_ptr<AppSettingsService> settings;
    std::shared_ptr<TitleFailingBackend> backend;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    std::unique_ptr<QSignalSpy> claims;
    std::vector<Exclusive> recordedClaims;
    // What the library is said to hold. It starts empty, so no file counts as a duplicate until a
    // test adds its keys.
    LibrarySourceAccess::DuplicateCheckSnapshot identities;
    std::vector<std::pair<double, QString>> progress;
};

// Follows one drop through all stages: scan, plan, the same files planned as a single book, and
// the run that stores the one ticked row.
TEST_F(AddBooksTest, ADroppedTreeBecomesOnePlannedBookPerFolderWithDiscsFoldedAndDuplicatesUnticked)
{
    const QUrl low1 = tone(QStringLiteral("Shelf/The Tides/1. Low Water/CD1/01.mp3"));
    const QUrl low2 = tone(QStringLiteral("Shelf/The Tides/1. Low Water/CD2/01.mp3"));
    const QUrl high = tone(QStringLiteral("Shelf/The Tides/2. High Water (2003)/part.mp3"));
    // An empty file is enough, because the scan counts it as a video without needing any content.
    touch(dir.filePath(QStringLiteral("Shelf/The Tides/trailer.mkv")));
    touch(dir.filePath(QStringLiteral("Shelf/notes.txt")), "words");
    // The library already holds the second book.
    const QUuid stored = QUuid::createUuid();
    // The same file is entered under its path key and its name key, both made by the helpers of
    // LibraryPathKey, so that the entries have the form the check compares.
    identities.identitiesByBook.insert(stored, {LibraryPathKey::pathKey(high.toLocalFile())});
    identities.fileNamesByBook.insert(stored, {LibraryPathKey::nameKey(high.toLocalFile())});

    LibraryAddBooksService service(services());
    const QList<QUrl> drop {QUrl::fromLocalFile(dir.filePath(QStringLiteral("Shelf")))};
    const LibraryAddBooksService::Preparation prepared = finish(service.prepare(drop, Mode::separateBooks));

    EXPECT_EQ(prepared.scopedRoots, drop);
    EXPECT_EQ(prepared.videoFilesFound, 1);
    EXPECT_TRUE(prepared.snapshot.isTrustworthy);
    // One dropped root gives one candidate. The split into two books happens later, in the plan,
    // which is why the same candidates can be planned again in another mode.
    ASSERT_EQ(prepared.candidates.size(), 1);
    const LibraryAddPlan::Plan& plan = prepared.plan;
    ASSERT_EQ(plan.rows.size(), 2);
    // "1. Low Water" is taken apart into index 1 and the title, and the parent folder supplies the
    // series. CD1 and CD2 are folded into this one row with two parts, not two rows.
    EXPECT_EQ(plan.rows[0].title, QStringLiteral("Low Water"));
    EXPECT_EQ(plan.rows[0].files, (QList<QUrl> {low1, low2}));
    EXPECT_EQ(plan.rows[0].partCount, 2);
    EXPECT_EQ(plan.rows[0].series, (LibrarySeriesHeuristic::Guess {QStringLiteral("The Tides"), 1}));
    EXPECT_TRUE(plan.rows[0].isIncluded);
    // The leading number and the year in brackets are both dropped from "2. High Water (2003)".
    EXPECT_EQ(plan.rows[1].title, QStringLiteral("High Water"));
    // The row's only file is the one entered for the stored book, so the match is exact. Such a
    // row stays in the plan but starts unticked and does not count in willCreate.
    EXPECT_EQ(plan.rows[1].duplicate, LibraryDuplicateCheck::Verdict::exact(stored));
    EXPECT_FALSE(plan.rows[1].isIncluded);
    EXPECT_EQ(plan.willCreate, 1);
    EXPECT_EQ(plan.duplicates, 1);

    // The same drop as one book.
    const LibraryAddPlan::Plan single = finish(service.plan(prepared.candidates, prepared.snapshot, Mode::singleBook));
    ASSERT_EQ(single.rows.size(), 1);
    // One row takes the files of both books in folder order, and its title comes from the dropped
    // folder.
    EXPECT_EQ(single.rows[0].files, (QList<QUrl> {low1, low2, high}));
    EXPECT_EQ(single.rows[0].title, QStringLiteral("Shelf"));

    // Creating it: one new library book with its files and its guessed series.
    const LibraryAddBooksService::Outcome outcome = finish(service.run(
        plan, [](double, const QString&) {}, [] { return false; }));
    // Only the ticked row was made; the duplicate is neither created nor listed as a failure.
    ASSERT_EQ(outcome.created.size(), 1);
    EXPECT_TRUE(outcome.failed.isEmpty());
    const BookStateDTO& made = backend->stored.value(outcome.created[0]);
    EXPECT_EQ(made.metadata.title, std::optional<QString>(QStringLiteral("Low Water")));
    EXPECT_EQ(made.metadata.seriesName, std::optional<QString>(QStringLiteral("The Tides")));
    EXPECT_EQ(made.metadata.seriesIndex, std::optional<std::int64_t>(1));
    ASSERT_EQ(store->summaries().size(), 1u);
    EXPECT_EQ(store->summaries()[0].id, outcome.created[0]);
}

// Neither case yields a row, but they differ: an empty drop returns the standard empty
// preparation, while a folder of videos still reports how many it found.
TEST_F(AddBooksTest, PreparingNothingOrOnlyVideos)
{
    LibraryAddBooksService service(services());
    const LibraryAddBooksService::Preparation empty = finish(service.prepare({}, Mode::singleBook));
    EXPECT_EQ(empty.plan, LibraryAddBooksService::Preparation::empty().plan);
    // The drop asked for singleBook, yet the empty preparation carries separateBooks: with nothing
    // dropped the requested mode is not kept.
    EXPECT_EQ(empty.plan.mode, Mode::separateBooks);
    EXPECT_TRUE(empty.candidates.isEmpty());
    EXPECT_TRUE(empty.scopedRoots.isEmpty());
    EXPECT_EQ(empty.snapshot, LibraryDuplicateCheck::Snapshot::unavailable());

    touch(dir.filePath(QStringLiteral("Films/a.mkv")));
    touch(dir.filePath(QStringLiteral("Films/b.avi")));
    const LibraryAddBooksService::Preparation videos =
        finish(service.prepare({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Films")))}, Mode::separateBooks));
    EXPECT_EQ(videos.videoFilesFound, 2);
    EXPECT_TRUE(videos.candidates.isEmpty());
    EXPECT_TRUE(videos.plan.rows.isEmpty());
}

// No identities can mean an empty library or records that could not be read. The list of summaries
// tells them apart: with books listed but no identities the snapshot is not trusted, with no books
// listed it is.
TEST_F(AddBooksTest, TheLibrarysSnapshotIsTrustedOnlyWhenItsRecordsCouldBeRead)
{
    // The book in the summary and the id used for the identities are unrelated, so the cases turn
    // on whether something was read and not on a match between the two.
    const BookStateDTO existing = BookStateDTO::makeNew({}, BookSnapshot {});
    const QUuid id = QUuid::createUuid();
    struct Case {
        const char* name;
        bool withLibrary;
        bool libraryHasBooks;
        bool readable;
        bool trusted;
    };
    const QList<Case> cases {
        {"library off", false, true, true, false},
        {"records unreadable", true, true, false, false},
        {"one record readable", true, true, true, true},
        {"empty library", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setSummaries(c.libraryHasBooks
                                ? std::vector<LibraryBookSummary> {LibrarySummaryBuilder::summary(existing, {}, false)}
                                : std::vector<LibraryBookSummary> {});
        // Cleared for each case, as the fixture's field would otherwise keep the entries of the
        // case before.
        identities = {};
        if (c.readable) {
            identities.identitiesByBook.insert(id, {QStringLiteral("/a/1.mp3")});
            identities.fileNamesByBook.insert(id, {QStringLiteral("1.mp3")});
        }
        LibraryAddBooksService service(services(c.withLibrary));
        const LibraryDuplicateCheck::Snapshot snapshot = finish(service.duplicateSnapshot());
        EXPECT_EQ(snapshot.isTrustworthy, c.trusted);
        using Identities = QHash<QUuid, QSet<QString>>;
        // An untrusted snapshot carries no identities at all. With the library off this holds
        // although the records were readable.
        EXPECT_EQ(snapshot.identitiesByBook, c.trusted ? identities.identitiesByBook : Identities {});
    }
}

// Opening thousands of files checks them against the library: their paths
// are resolved on disk, so the verdict comes later, from a worker.
TEST_F(AddBooksTest, TheVerdictOfOpenedFilesComesFromAWorker)
{
    const QUuid id = QUuid::createUuid();
    QList<QUrl> files;
    for (int i = 1; i <= 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("Opened/part %1.mp3").arg(i));
        touch(path, "x");
        files.append(QUrl::fromLocalFile(path));
        // The first access creates the book's empty set, and the three rounds then fill it with
        // one key each.
        identities.identitiesByBook[id].insert(LibraryPathKey::pathKey(path));
        identities.fileNamesByBook[id].insert(LibraryPathKey::nameKey(path));
    }
    // One listed book together with readable identities gives a trusted snapshot, as in the table
    // of the test above.
    store->setSummaries({LibrarySummaryBuilder::summary(BookStateDTO::makeNew({}, BookSnapshot {}), {}, false)});
    LibraryAddBooksService service(services());
    const LibraryDuplicateCheck::Snapshot snapshot = finish(service.duplicateSnapshot());
    // All three stored files give exact, two of the three give contained, and a path the library
    // does not know gives none.
    const struct {
        const char* name;
        QList<QUrl> files;
        LibraryDuplicateCheck::Verdict verdict;
    } cases[] {
        {"the stored book's files", files, LibraryDuplicateCheck::Verdict::exact(id)},
        {"a part of them", files.mid(0, 2), LibraryDuplicateCheck::Verdict::contained(id)},
        {"other files", {QUrl::fromLocalFile(dir.filePath(QStringLiteral("else.mp3")))},
         LibraryDuplicateCheck::Verdict::none()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every worker is held busy until the call has returned, so a verdict
        // there can only have been worked out on the window's thread, however
        // busy the machine.
        QThreadPool& workers = LibraryAddBooksService::workerPool();
        // The semaphores are shared with the jobs by pointer, because a job may still be finishing
        // when this round of the loop has ended.
        const auto started = std::make_shared<QSemaphore>();
        const auto release = std::make_shared<QSemaphore>();
        // One blocking job for each thread the pool may use, so that no thread is left to work out
        // a verdict.
        const int held = workers.maxThreadCount();
        // If the assertion below leaves the test early, this still frees the blocked jobs; without
        // it they would hold the pool's threads for good.
        auto letGo = qScopeGuard([&] { release->release(held); });
        for (int i = 0; i < held; ++i)
            workers.start([started, release] {
                // Tells the test that this thread is taken, then blocks until it is let go.
                started->release();
                release->acquire();
            });
        // Gets through only when all jobs have signalled, which proves that the pool is full
        // before classify is called.
        ASSERT_TRUE(started->tryAcquire(held, workBoundMs));
        const AsyncTask<LibraryDuplicateCheck::Verdict> task = service.classify(c.files, snapshot);
        // Has to be read before the workers are released, since afterwards the task could finish
        // at any moment.
        const bool doneInTheCall = task.isDone();
        // The release follows by hand on the next line; dismissing the guard keeps the permits
        // from being handed out twice.
        letGo.dismiss();
        release->release(held);
        EXPECT_FALSE(doneInTheCall) << "worked out during the call, on the window's thread";
        EXPECT_EQ(finish(task), c.verdict);
    }
}

// Four rows cover a good one, an unticked one, one without audio, and one with a good and a
// damaged file. Three are planned, two are created and one fails.
TEST_F(AddBooksTest, RunMakesEachTickedRowAndReportsTheOnesWithoutAudio)
{
    QObject::connect(coordinator.get(), &ActiveBookCoordinator::exclusiveOperationChanged, [this] {
        // The list holds plain values, so the absence of a claim is written down as
        // revertingToImport. The release at the end of the run therefore appears under that name.
        recordedClaims.push_back(coordinator->exclusiveOperation().value_or(Exclusive::revertingToImport));
    });
    const LibraryAddPlan::Plan plan =
        planOf({row(QStringLiteral("First"), {tone(QStringLiteral("a/1.mp3"))}),
                row(QStringLiteral("Skipped"), {tone(QStringLiteral("s/1.mp3"))}, false),
                row(QStringLiteral("Second"), {damaged(QStringLiteral("b/1.mp3"))}),
                row(QStringLiteral("Third"), {tone(QStringLiteral("c/1.mp3")), damaged(QStringLiteral("c/2.mp3"))})});
    LibraryAddBooksService service(services());
    const LibraryAddBooksService::Outcome outcome = finish(service.run(
        plan, [this](double fraction, const QString& title) { progress.emplace_back(fraction, title); },
        [] { return false; }));

    // The unticked row is not part of the planned count.
    EXPECT_EQ(outcome.planned, 3);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(outcome.indexWriteFailed);
    // This is the damaged file of "Third", which was still created. The damaged file of "Second"
    // is reported as that row's failure and is not counted here as well.
    EXPECT_EQ(outcome.unreadableFiles, 1);
    ASSERT_EQ(outcome.created.size(), 2);
    EXPECT_EQ(backend->stored.value(outcome.created[0]).metadata.title,
              std::optional<QString>(QStringLiteral("First")));
    EXPECT_EQ(backend->stored.value(outcome.created[1]).metadata.title,
              std::optional<QString>(QStringLiteral("Third")));
    ASSERT_EQ(outcome.failed.size(), 1);
    EXPECT_EQ(outcome.failed[0].title, QStringLiteral("Second"));
    // The error is a variant, and std::get throws if it holds the other kind, so this also checks
    // that the failure came from the import.
    EXPECT_EQ(std::get<HeadlessBookImporter::ImportError>(outcome.failed[0].error),
              HeadlessBookImporter::ImportError::noReadableAudio);

    // Each row starts at its share, each book moves towards the next, and the store comes last;
    // a book's late report never moves the fraction back once the next row began.
    std::vector<std::pair<double, QString>> starts;
    // Keeps the first report of each stretch with the same title, which leaves one entry per row
    // and one for the final store step.
    for (std::size_t i = 0; i < progress.size(); ++i)
        if (i == 0 || progress[i].second != progress[i - 1].second)
            starts.push_back(progress[i]);
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0], std::make_pair(0.0, QStringLiteral("First")));
    // With three planned rows each has a third of the range: the rows start at 0, 1/3 and 2/3.
    EXPECT_EQ(starts[1], std::make_pair(1.0 / 3, QStringLiteral("Second")));
    EXPECT_EQ(starts[2], std::make_pair(2.0 / 3, QStringLiteral("Third")));
    // The last report carries no title, because storing concerns the books together.
    EXPECT_EQ(progress.back(), std::make_pair(1.0, QString()));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].first, progress[i - 1].first);

    // The claim was held for the run and released at its end.
    EXPECT_EQ(recordedClaims, (std::vector<Exclusive> {Exclusive::addingBooks, Exclusive::revertingToImport}));
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
}

// The run asks its callback whether to stop before the claim, again after it, and then after the
// first row. The counter picks the question that is answered with yes, so each part stops at a
// known point.
TEST_F(AddBooksTest, CancellingStoresTheBooksAlreadyMadeAndReleasesTheClaim)
{
    const LibraryAddPlan::Plan plan = planOf({row(QStringLiteral("One"), {tone(QStringLiteral("1/a.mp3"))}),
                                              row(QStringLiteral("Two"), {tone(QStringLiteral("2/a.mp3"))}),
                                              row(QStringLiteral("Three"), {tone(QStringLiteral("3/a.mp3"))})});
    LibraryAddBooksService service(services());

    // Cancelled after the first row.
    int asked = 0;
    // The first two questions are answered with no, the third with yes, so exactly one book has
    // been made by then.
    LibraryAddBooksService::Outcome outcome = finish(service.run(
        plan, [](double, const QString&) {}, [&asked] { return ++asked > 2; }));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.planned, 3);
    // The finished book is kept and stored in spite of the cancellation. The rows not reached are
    // not listed as failures.
    ASSERT_EQ(outcome.created.size(), 1);
    EXPECT_EQ(backend->stored.value(outcome.created[0]).metadata.title, std::optional<QString>(QStringLiteral("One")));
    EXPECT_TRUE(outcome.failed.isEmpty());
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    // One signal for the claim and one for the release.
    EXPECT_EQ(claims->count(), 2);

    // Cancelled after the claim, before the first row: nothing made, nothing reported, claim released.
    asked = 0;
    progress.clear();
    outcome = finish(service.run(
        plan, [this](double f, const QString& t) { progress.emplace_back(f, t); }, [&asked] { return ++asked > 1; }));
    // Here the second question is the first to get a yes: the claim is already held, so the spy
    // count rises from two to four although no book was made.
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(outcome.created.isEmpty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(claims->count(), 4);
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());

    // Cancelled when it starts: nothing claimed.
    outcome = finish(service.run(
        plan, [this](double f, const QString& t) { progress.emplace_back(f, t); }, [] { return true; }));
    EXPECT_TRUE(outcome.cancelled);
    // The planned count is reported even though the run stopped before it claimed anything.
    EXPECT_EQ(outcome.planned, 3);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(claims->count(), 4);

    // The task's own cancellation inside an import stops the run as well.
    auto task = std::make_shared<ManualCancellationToken>();
    outcome = finish(service.run(
        plan,
        [task](double fraction, const QString&) {
            // The first row begins at fraction 0, so a larger value comes from progress inside its
            // import. The cancellation therefore lands while that book is being made, and the
            // callback that always answers no cannot be what ends the run.
            if (fraction > 0)
                task->cancel();
        },
        [] { return false; }, task));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(outcome.created.isEmpty());
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    // The one stored book is left from the first part; the three later runs added none.
    EXPECT_EQ(backend->stored.size(), 1);
}

// The files do not exist and need not, because each of these runs ends before any import would
// open them.
TEST_F(AddBooksTest, RefusalsAndEmptyRunsClaimNothing)
{
    const LibraryAddPlan::Plan plan =
        planOf({row(QStringLiteral("One"), {QUrl::fromLocalFile(QStringLiteral("/x/1.mp3"))}),
                row(QStringLiteral("Two"), {QUrl::fromLocalFile(QStringLiteral("/x/2.mp3"))})});
    // Records whatever it is given, so that the empty list at the end proves that none of the runs
    // reported progress.
    const auto noProgress = [this](double f, const QString& t) { progress.emplace_back(f, t); };
    const auto neverCancelled = [] { return false; };

    // Another operation holds the claim: one refusal per row, its claim left in place.
    ASSERT_TRUE(coordinator->beginExclusiveOperation(Exclusive::revertingToImport, std::nullopt));
    LibraryAddBooksService service(services());
    LibraryAddBooksService::Outcome outcome = finish(service.run(plan, noProgress, neverCancelled));
    ASSERT_EQ(outcome.failed.size(), 2);
    for (const auto& failure : outcome.failed)
        EXPECT_EQ(std::get<LibraryAddError>(failure.error), LibraryAddError::busy);
    EXPECT_EQ(outcome.failed[1].title, QStringLiteral("Two"));
    EXPECT_EQ(outcome.planned, 2);
    // A refused run must not release a claim it does not own.
    EXPECT_EQ(coordinator->exclusiveOperation(), std::optional<Exclusive>(Exclusive::revertingToImport));
    coordinator->endExclusiveOperation(Exclusive::revertingToImport);

    // The library switched off.
    LibraryAddBooksService off(services(false));
    outcome = finish(off.run(plan, noProgress, neverCancelled));
    ASSERT_EQ(outcome.failed.size(), 2);
    EXPECT_EQ(std::get<LibraryAddError>(outcome.failed[0].error), LibraryAddError::libraryUnavailable);
    EXPECT_EQ(outcome.failed[0].message(), QStringLiteral("The library is not available."));

    // Every row unticked.
    LibraryAddPlan::Plan unticked = plan;
    for (LibraryAddPlan::Row& r : unticked.rows)
        r.isIncluded = false;
    // The totals are recomputed after the ticks were changed by hand, as the old ones would still
    // speak of two books.
    outcome = finish(service.run(unticked.recomputed(), noProgress, neverCancelled));
    // A plan with nothing ticked is a normal empty result, neither a failure nor a cancellation.
    EXPECT_EQ(outcome.planned, 0);
    EXPECT_TRUE(outcome.failed.isEmpty());
    EXPECT_FALSE(outcome.cancelled);

    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(claims->count(), 2); // only the test's own claim and release
    EXPECT_TRUE(backend->stored.isEmpty());
}

TEST_F(AddBooksTest, ABookTheStoreCannotWriteIsListedAfterTheImportFailures)
{
    // The import of this row succeeds and only the write fails, so the two kinds of failure meet
    // in one run.
    backend->failingTitles = {QStringLiteral("Unwritable")};
    const LibraryAddPlan::Plan plan = planOf({row(QStringLiteral("Unwritable"), {tone(QStringLiteral("u/1.mp3"))}),
                                              row(QStringLiteral("Empty"), {damaged(QStringLiteral("e/1.mp3"))}),
                                              row(QStringLiteral("Fine"), {tone(QStringLiteral("f/1.mp3"))})});
    LibraryAddBooksService service(services());
    const LibraryAddBooksService::Outcome outcome = finish(service.run(
        plan, [](double, const QString&) {}, [] { return false; }));
    ASSERT_EQ(outcome.created.size(), 1);
    EXPECT_EQ(backend->stored.value(outcome.created[0]).metadata.title, std::optional<QString>(QStringLiteral("Fine")));
    ASSERT_EQ(outcome.failed.size(), 2);
    // "Empty" is the second row but comes first, because its failure is found during the imports,
    // whereas "Unwritable" fails later when the books are stored.
    EXPECT_EQ(outcome.failed[0].title, QStringLiteral("Empty"));
    EXPECT_EQ(outcome.failed[1].title, QStringLiteral("Unwritable"));
    EXPECT_EQ(outcome.failed[1].message(), QStringLiteral("disk full"));
    // A book that could not be written gets no summary, so the list agrees with the backend.
    EXPECT_EQ(store->summaries().size(), 1u);
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
}

// Every file of the drop that could not be read is counted, an empty one
// too, and every video left out; the summary says so in the sheet's own
// words and the log gives the same figures. The folder alone is added at
// once, beside another book it goes through the sheet's plan.
TEST_F(AddBooksTest, TheSummaryCountsEveryFileThatCouldNotBeReadAndEveryVideoLeftOut)
{
    const QString mixed = dir.filePath(QStringLiteral("Shelf/Mixed"));
    const QStringList audio = makeMixedFolder(mixed);
    tone(QStringLiteral("Shelf/Clean/01.mp3"));
    const QUrl mixedURL = QUrl::fromLocalFile(mixed);
    const QUrl cleanURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Shelf/Clean")));

    // The number of books is what the plan should create from the drop. The mixed folder is part
    // of every case, so the expected figures for its files are the same each time.
    struct Case {
        const char* drop;
        QList<QUrl> urls;
        Mode mode;
        int books;
    };
    const QList<Case> cases = {
        {"the folder alone", {mixedURL}, Mode::separateBooks, 1},
        {"beside a folder of sound files", {cleanURL, mixedURL}, Mode::separateBooks, 2},
        {"with that folder as one book", {cleanURL, mixedURL}, Mode::singleBook, 1},
        {"their shelf", {QUrl::fromLocalFile(dir.filePath(QStringLiteral("Shelf")))}, Mode::separateBooks, 2},
    };
    // Shared, because the presenter's hooks at the end of the test use the same service.
    auto service = std::make_shared<LibraryAddBooksService>(services());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        // The identities stay empty throughout, so the books stored by earlier cases do not turn
        // the same folders into unticked duplicates.
        const LibraryAddBooksService::Preparation prepared = finish(service->prepare(c.urls, c.mode));
        ASSERT_EQ(prepared.plan.willCreate, c.books);
        LibraryAddBooksService::Outcome outcome;
        {
            // The capture covers the run alone, and the surrounding block ends it before the
            // presenter's text is checked.
            LogCapture log;
            outcome = finish(service->run(prepared.plan, [](double, const QString&) {}, [] { return false; }));
            ASSERT_EQ(outcome.created.size(), c.books);
            // The files of the mixed folder that no book took, whatever the reason.
            QSet<QString> sources;
            // Collects the source paths from the stored books of this run; books from earlier
            // cases are not looked at.
            for (const QUuid& id : outcome.created)
                for (const Bookmark& chapter : backend->stored.value(id).bookmarks)
                    for (const Track& track : chapter.tracks)
                        sources.insert(track.url().toLocalFile());
            // The expected figure is worked out from what was really stored and not fixed, since
            // it depends on the decoder whether the M4A with its moov in front can still be used.
            // The result is therefore two or three.
            int unread = 0;
            for (const QString& file : audio)
                unread += sources.contains(file) ? 0 : 1;
            ASSERT_GE(unread, 2) << "the empty MP3 and the M4A without its moov";
            EXPECT_EQ(outcome.unreadableFiles, unread);
            EXPECT_EQ(outcome.videoFilesLeftOut, 1);
            // Exactly one log line may carry the two figures, which also catches a summary that is
            // logged twice.
            EXPECT_TRUE(loggedLines().filter(QStringLiteral("%1 unreadable files, 1 video files left out").arg(unread)).size() == 1)
                << loggedLines().join(u'\n').toStdString();
        }
        const QString text = LibraryAddBooksPresenter::resultAlertText(outcome).informative;
        EXPECT_TRUE(text.contains(QStringLiteral("Some files could not be read and were left out (%1).")
                                      .arg(outcome.unreadableFiles)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(
            QStringLiteral("Video files were left out (1). Open a video in the editor to extract its audio.")))
            << text.toStdString();
    }

    // The "+" road itself: the folder alone is one book, added without the
    // sheet (into an empty library, so nothing asks for a review), and the
    // summary is shown.
    store->setSummaries({});
    LibraryAddBooksPresenter presenter;
    LibraryAddBooksPresenter::Hooks hooks;
    // The real service works behind the presenter. Only the access release and the alert are
    // replaced, so the whole way from drop to summary is covered.
    hooks.operations = [service] { return LibraryAddBooksOperations::over(service); };
    hooks.libraryStore = [this] { return store.get(); };
    hooks.releaseAccess = [](const QList<QUrl>&) {};
    QList<LibraryAddBooksPresenter::AlertText> alerts;
    // The text is handed over as a function; calling it at once keeps the finished words for the
    // checks below.
    hooks.showAlert = [&alerts](std::function<LibraryAddBooksPresenter::AlertText()> texts) { alerts.append(texts()); };
    presenter.setHooks(hooks);
    const AsyncTask<> road = presenter.prepare({mixedURL}, false);
    // Waits for the alert and not for the returned task, because the alert marks the end of the
    // whole addition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 120000));
    // Nothing is waiting for an answer in the sheet, which shows that the folder was added
    // directly.
    EXPECT_FALSE(presenter.pending());
    // Parts of the summary are separated by an empty line: the books added, the unreadable files
    // and the videos. A missing or additional part changes the count checked next.
    const QStringList blocks = alerts[0].informative.split(QStringLiteral("\n\n"));
    ASSERT_EQ(blocks.size(), 3) << alerts[0].informative.toStdString();
    EXPECT_EQ(blocks[0], QStringLiteral("Added 1 of 1 book."));
    // Only the beginning is compared, because the number in the brackets can differ with the
    // decoder, as in the cases above.
    EXPECT_TRUE(blocks[1].startsWith(QStringLiteral("Some files could not be read and were left out (")));
    EXPECT_EQ(blocks[2], QStringLiteral("Video files were left out (1). Open a video in the editor to extract its audio."));
}

} // namespace library_add_books_service_test
