/*
 * Checks adoption, where a book stops using its original source files and takes its own built file
 * as its source. The fixture stores books over two short tones with a finished out/Book.m4b, and
 * service() wires the adoption service to switches that tests set: who has promised the book, what
 * the user answers, and what happens while the question is open. It also records each preview,
 * each window close and each start and stop of access to the output. The tests then compare the
 * result with the disk, the claims and those records, for failures, for the trash choice and for
 * sources shared with other books.
 */
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "import/AudioMetadataService.h"
#include "library/BookmarkVault.h"
#include "library/LibraryPersistence.h"
#include "platform/DelayClock.h"
#include "support/TestMedia.h"
#include "ui/library/BuildAdoptionService.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace adoption_service_test {

using Answer = BuildAdoptionService::Answer;
using Failure = BuildAdoptionService::Failure;
using FailureKind = BuildAdoptionService::Failure::Kind;
using BuildAdoption::Blocker;
using Exclusive = ActiveBookCoordinator::ExclusiveOperation;

// Keeps the Qt event loop running while it waits, so steps that return to this thread can proceed.
// Passing the 60-second limit is recorded as a failure.
template <class T>
T waitFor(const AsyncTask<T>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 60000));
    return task.result();
}

// A file that cannot be opened gives a marker instead of an empty array. Absent before and absent
// after then compare equal, while a file that appears or disappears shows up as a change, even if
// it is empty.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

Failure blockedBy(Blocker why)
{
    return Failure{FailureKind::blocked, why};
}

// The service under test is not a member. Each call of service() makes a new one from the current
// state of the fixture, so a test changes the members first and then calls adopt().
class BuildAdoptionServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media = new QTemporaryDir();
        ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("tone.mp3")), 1.0));
        ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("built.m4b")), 2.0));
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        for (const char* name : {"src/1.mp3", "src/2.mp3"})
            ASSERT_TRUE(QFile::copy(media->filePath(QStringLiteral("tone.mp3")), path(name)));
        ASSERT_TRUE(QFile::copy(media->filePath(QStringLiteral("built.m4b")), path("out/Book.m4b")));

        // The test run's own home holds the trash; without its data folder
        // the trash would land in the working folder.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Stops the test before anything can be moved to a trash outside the home folder of this
        // run.
        ASSERT_TRUE(data.startsWith(QDir::homePath()));
        ASSERT_TRUE(QDir().mkpath(data));

        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        backend = std::make_shared<PersistenceStoreBackend>(*persistence);
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        store->setMountedTest([](const QString&) { return true; });
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        // Declared after the store and settings it points to, so it is destroyed before them. The
        // import flag is looked up at each call, which lets a case turn an import on after its
        // book is open.
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer{[this] { return importing; }, [] {}}, [] {}, [] {},
            settings.get());
    }

    QString path(const char* relative) const { return dir.filePath(QString::fromLatin1(relative)); }
    QUrl url(const char* relative) const { return QUrl::fromLocalFile(path(relative)); }

    // The built revision is fixed at 3 to match the state made by makeBook. A bookmark is taken
    // for each output at this moment, so the files should exist when this is called.
    static BuildRecord builtInto(const QList<QUrl>& outputs)
    {
        BuildRecord record;
        record.format = OutputFormat::m4b;
        record.builtRevision = 3;
        record.date = QDateTime::currentDateTimeUtc();
        for (const QUrl& output : outputs)
            record.outputs.push_back({output, BookmarkVault::makeBookmark(output), BuildRecord::Output::Kind::file});
        return record;
    }

    // A stored book over the files, built into out/Book.m4b at its revision;
    // `change` adjusts the state before it is stored.
    QUuid makeBook(const QList<QUrl>& files, const std::function<void(BookStateDTO&)>& change = {})
    {
        // One chapter with one track for each file. The book is stored but not opened; a test that
        // needs it open calls switchTo itself.
        QList<Bookmark> chapters;
        for (const QUrl& file : files) {
            Bookmark b;
            b.title = file.fileName();
            b.duration = 1;
            b.tracks = {Track(TrackFields{.id = QUuid::createUuid(), .url = file, .title = file.fileName(), .duration = 1})};
            chapters.append(b);
        }
        BookSnapshot metadata;
        metadata.title = QStringLiteral("Book");
        BookStateDTO state = BookStateDTO::makeNew(chapters, metadata);
        state.revision = 3;
        state.builtRevision = 3;
        state.lastBuild = builtInto({url("out/Book.m4b")});
        // Runs after all defaults are set, so a test can override any of them. Setting the
        // revision to 4, for example, leaves the built revision at 3 and gives a book edited since
        // its build.
        if (change)
            change(state);
        EXPECT_TRUE(waitFor(store->createBook(state, files)).ok());
        return state.id;
    }

    BuildAdoptionService service()
    {
        // The metadata service is handed over here, so a case has to install its own before this
        // runs. The promised set, the answer and onConfirm are instead read when the service asks,
        // so they can still change during an adoption.
        BuildAdoptionService made(
            coordinator.get(), metadataService, [this](const QUuid& id) { return promised.contains(id); },
            [this](const BuildAdoptionService::Preview& preview, const std::optional<QString>& title) {
                previews.append(preview);
                titles.append(title);
                // Runs while the question is still unanswered, so a test can change the world
                // between the first checks and the user's answer.
                if (onConfirm)
                    onConfirm();
                return answer;
            });
        made.setCloseBookInfoWindow([this] { ++windowsClosed; });
        // Every resolution that succeeds starts access; every one must be stopped.
        made.setOutputAccess(
            [this](const BuildRecord::Output& output, bool) -> std::optional<BuildOutputOwnership::ScopedOutput> {
                // Resolves the output for real and logs only the successes, since a failed
                // resolution leaves nothing to stop. Comparing the two lists later catches a
                // missing stop, an extra one and a different order.
                auto resolved = BuildOutputOwnership::resolveScopedOutput(output, true);
                if (resolved)
                    started.append(resolved->url);
                return resolved;
            },
            [this](const QUrl& output) { stopped.append(output); });
        return made;
    }

    // Waits for the whole adoption, including the question, which the fixture answers without a
    // user.
    BuildAdoptionService::Result adopt(const QUuid& id)
    {
        return waitFor(service().adopt(id, QStringLiteral("Title")));
    }

    // Reads the record from disk, so the result shows what was saved and not what the editor
    // holds.
    QStringList storedTrackPaths(const QUuid& id) const
    {
        QStringList out;
        for (const Bookmark& b : persistence->readBook(id).bookmarks)
            for (const Track& t : b.tracks)
                out.append(t.url().toLocalFile());
        return out;
    }

    static inline QTemporaryDir* media = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<LibraryPersistence> persistence;
    std::shared_ptr<PersistenceStoreBackend> backend;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    std::shared_ptr<const AudioMetadataService> metadataService;
    bool importing = false;
    QSet<QUuid> promised;
    Answer answer = Answer::keepOriginals;
    std::function<void()> onConfirm;
    QList<BuildAdoptionService::Preview> previews;
    QList<std::optional<QString>> titles;
    int windowsClosed = 0;
    QList<QUrl> started;
    QList<QUrl> stopped;
};

TEST_F(BuildAdoptionServiceTest, EveryFailureChangesNothingAndReleasesOnlyItsOwnClaim)
{
    const QList<QUrl> both{url("src/1.mp3"), url("src/2.mp3")};
    // The built file fails to load as itself; a repair gives a copy that loads.
    const QString kept = path("kept");
    // The loader refuses files by the name Book.m4b. A repaired copy is called Repaired.m4b and so
    // loads normally, which makes the built file readable only after repair; with repairable false
    // there is no copy and it stays unreadable.
    const auto failingLoader = [kept](bool repairable) {
        AudioMetadataService::Options options;
        options.durableRepairFolder = kept;
        options.loader = [](const QUrl& file, const std::atomic<bool>& cancelled) -> LoadOneResult {
            if (file.fileName() == QStringLiteral("Book.m4b"))
                return {std::nullopt, TrackLoadOutcome::FailureReason::brokenAudioStream};
            return AudioMetadataService::loadFileTrack(file, cancelled);
        };
        options.repairer = [repairable, kept](const QString& original) -> std::optional<QString> {
            if (!repairable)
                return std::nullopt;
            QDir().mkpath(kept + QStringLiteral("/work"));
            const QString copy = kept + QStringLiteral("/work/Repaired.m4b");
            // QFile::copy does not overwrite an existing file, so a copy from an earlier repair
            // has to go first.
            QFile::remove(copy);
            return QFile::copy(original, copy) ? std::optional<QString>(copy) : std::nullopt;
        };
        return options;
    };
    struct Case {
        const char* name;
        std::function<QUuid()> arrange;
        Failure expected;
        int confirmations;
        std::optional<Exclusive> claimAfter;
    };
    // Each row arranges one obstacle and names the expected failure, how many questions the user
    // sees and which claim remains. Zero questions means the obstacle is found before the user is
    // asked; one means it turns up afterwards or is the answer itself.
    const QList<Case> cases{
        {"never built", [&] { return makeBook(both, [](BookStateDTO& s) { s.lastBuild.reset(); }); },
         blockedBy(Blocker::neverBuilt), 0, std::nullopt},
        {"split build", [&] {
             return makeBook(both, [&](BookStateDTO& s) { s.lastBuild = builtInto({url("out/Book.m4b"), url("src/1.mp3")}); });
         }, blockedBy(Blocker::notASingleFile), 0, std::nullopt},
        {"edited since its build", [&] { return makeBook(both, [](BookStateDTO& s) { s.revision = 4; }); },
         blockedBy(Blocker::unbuiltEdits), 0, std::nullopt},
        {"built file gone", [&] {
             // The bookmark is taken while Gone.m4b exists, and the file is removed only after the
             // book is stored. The record is thus valid but leads to nothing.
             QFile::copy(path("out/Book.m4b"), path("out/Gone.m4b"));
             const QUuid id = makeBook(both, [&](BookStateDTO& s) { s.lastBuild = builtInto({url("out/Gone.m4b")}); });
             QFile::remove(path("out/Gone.m4b"));
             return id;
         }, blockedBy(Blocker::outputMissing), 0, std::nullopt},
        {"already adopted", [&] { return makeBook({QUrl::fromLocalFile(path("out") + QStringLiteral("/../out/Book.m4b"))}); },
         blockedBy(Blocker::alreadyAdopted), 0, std::nullopt},
        {"queued before the confirmation", [&] {
             // The promise exists before the adoption starts, so the user is not asked at all.
             const QUuid id = makeBook(both);
             promised.insert(id);
             return id;
         }, Failure::of(FailureKind::bookBusy), 0, std::nullopt},
        {"queued while the confirmation was open", [&] {
             // The same promise made during the question must still stop the adoption, so the
             // check has to be repeated once the user has answered.
             const QUuid id = makeBook(both);
             onConfirm = [this, id] { promised.insert(id); };
             return id;
         }, Failure::of(FailureKind::bookBusy), 1, std::nullopt},
        {"readable only after repair", [&] {
             metadataService = std::make_shared<const AudioMetadataService>(failingLoader(true));
             return makeBook(both);
         }, Failure::of(FailureKind::onlyReadableAfterRepair), 1, std::nullopt},
        {"unreadable", [&] {
             metadataService = std::make_shared<const AudioMetadataService>(failingLoader(false));
             return makeBook(both);
         }, Failure::of(FailureKind::unreadable), 1, std::nullopt},
        {"cancelled", [&] {
             answer = Answer::cancel;
             return makeBook(both);
         }, Failure::of(FailureKind::cancelled), 1, std::nullopt},
        {"an import runs", [&] {
             // The flag is raised only after the book is open, so that the switch is not affected
             // by a running import.
             const QUuid id = makeBook(both);
             EXPECT_EQ(waitFor(coordinator->switchTo(id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
             importing = true;
             return id;
         }, Failure::of(FailureKind::appBusy), 0, std::nullopt},
        {"another operation holds the library", [&] {
             // This claim belongs to another operation and names no book. The adoption must give
             // way and leave the claim standing, which the last column checks.
             const QUuid id = makeBook(both);
             EXPECT_TRUE(coordinator->beginExclusiveOperation(Exclusive::addingBooks, std::nullopt));
             return id;
         }, Failure::of(FailureKind::appBusy), 0, Exclusive::addingBooks},
        {"another operation holds the open book", [&] {
             const QUuid id = makeBook(both);
             EXPECT_EQ(waitFor(coordinator->switchTo(id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
             EXPECT_TRUE(coordinator->beginExclusiveOperation(Exclusive::revertingToImport, id));
             return id;
         }, Failure::of(FailureKind::appBusy), 0, Exclusive::revertingToImport},
        {"a book that cannot be read", [&] { return QUuid::createUuid(); }, Failure::of(FailureKind::loadFailed), 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row stores its own new book in the same library, so books from earlier rows remain
        // but the one being adopted is fresh.
        const QUuid id = c.arrange();
        // The source list and the record are compared byte for byte, so even a rewrite that
        // changed only a revision would be noticed. For the unknown id neither file exists, and
        // both sides hold the marker from bytesOf.
        const QByteArray bookmarks = bytesOf(persistence->bookFolder(id) + QStringLiteral("/bookmarks.plist"));
        const QByteArray record = bytesOf(persistence->bookRecordURL(id));
        previews.clear();
        started.clear();
        stopped.clear();
        const int closedBefore = windowsClosed;

        // The arrangement may have used the store and coordinator, so the logs were emptied and
        // the window count noted just before this call.
        const BuildAdoptionService::Result result = adopt(id);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.failure, std::optional<Failure>(c.expected));
        EXPECT_EQ(previews.size(), c.confirmations);
        // Proves both directions: the adoption's own claim is gone after a failure, and a claim
        // held by someone else is still there.
        EXPECT_EQ(coordinator->exclusiveOperation(), c.claimAfter);
        EXPECT_EQ(started, stopped);
        EXPECT_EQ(bytesOf(persistence->bookFolder(id) + QStringLiteral("/bookmarks.plist")), bookmarks);
        EXPECT_EQ(bytesOf(persistence->bookRecordURL(id)), record);
        EXPECT_TRUE(QFile::exists(path("src/1.mp3")));
        EXPECT_TRUE(QFile::exists(path("src/2.mp3")));
        // The book info window closes once the user confirmed.
        const bool confirmed = c.confirmations == 1 && c.expected.kind != FailureKind::cancelled;
        EXPECT_EQ(windowsClosed, closedBefore + (confirmed ? 1 : 0));

        // Only claims the row itself made are released here. One left over from the adoption has
        // already failed the check above.
        if (c.claimAfter)
            coordinator->endExclusiveOperation(*c.claimAfter);
        importing = false;
        promised.clear();
        onConfirm = nullptr;
        answer = Answer::keepOriginals;
        // Puts the fixture's default back, so the failing loader of one row does not decide the
        // outcome of the next.
        metadataService.reset();
    }
}

TEST_F(BuildAdoptionServiceTest, ASwitchWithTheTrashChoiceTrashesOnlyThisBooksOwnFiles)
{
    const QUuid id = makeBook({url("src/1.mp3"), url("src/2.mp3")});
    // A second book uses 2.mp3, which makes that file shared. Only 1.mp3 belongs to the adopted
    // book alone and may go to the trash.
    makeBook({url("src/2.mp3")}, [](BookStateDTO& s) { s.lastBuild.reset(); });
    answer = Answer::moveToTrash;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);

    const BuildAdoptionService::Result result = adopt(id);
    ASSERT_TRUE(result.ok()) << int(result.failure->kind);
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0].target, url("out/Book.m4b"));
    // The user sees the same division before answering that the result reports afterwards, so
    // nothing is trashed that was not announced.
    EXPECT_EQ(previews[0].trashCandidates, (QList<QUrl>{url("src/1.mp3")}));
    EXPECT_EQ(previews[0].sharedWithOtherBooks, (QList<QUrl>{url("src/2.mp3")}));
    EXPECT_EQ(titles[0], std::optional<QString>(QStringLiteral("Title")));
    EXPECT_EQ(result.adopted->target, url("out/Book.m4b"));
    EXPECT_EQ(result.adopted->trashed, (QList<QUrl>{url("src/1.mp3")}));
    EXPECT_EQ(result.adopted->sharedWithOtherBooks, (QList<QUrl>{url("src/2.mp3")}));
    EXPECT_TRUE(result.adopted->trashFailed.isEmpty());

    EXPECT_FALSE(QFile::exists(path("src/1.mp3")));
    // The file is moved, not deleted: it is found again in the desktop trash below the data folder
    // prepared in SetUp.
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/Trash/files/1.mp3")));
    EXPECT_TRUE(QFile::exists(path("src/2.mp3")));
    // The test did not open the book itself, so the adoption leaves it as the open book, with the
    // built file as its only source.
    EXPECT_EQ(coordinator->currentSourceURLs(), (QList<QUrl>{url("out/Book.m4b")}));
    EXPECT_EQ(storedTrackPaths(id), (QStringList{path("out/Book.m4b")}));
    // The separate list of stored sources must follow the tracks. Otherwise the record would point
    // to the built file while the list still named the old ones.
    EXPECT_EQ(persistence->vault(id).storedOriginalPaths(), (QStringList{path("out/Book.m4b")}));
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    EXPECT_EQ(windowsClosed, 1);
    // Access to the output is started once for the whole adoption and stopped again, even though
    // the book now uses that file.
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(started, stopped);
}

// Every stored book is read to find the former sources other books share:
// on the library's executor, after the writes before it, not on the main
// thread. Held there, the question waits; let go, it comes.
TEST_F(BuildAdoptionServiceTest, TheOtherBooksAreReadOnTheLibrarysExecutor)
{
    // The book is opened before the executor is held, so the later wait cannot come from loading
    // it.
    const QUuid id = makeBook({url("src/1.mp3"), url("src/2.mp3")});
    makeBook({url("src/2.mp3")}, [](BookStateDTO& s) { s.lastBuild.reset(); });
    ASSERT_EQ(waitFor(coordinator->switchTo(id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
    answer = Answer::cancel;
    QSemaphore gate;
    // The semaphore starts without permits, so this job occupies the executor until the release
    // below. It refers to the local gate and must have finished before the test returns; waiting
    // for the adoption, whose read queues behind it, takes care of that.
    const QFuture<void> held = persistence->run([&gate](LibraryPersistence&) { gate.acquire(); });

    // The service is a temporary that is gone after this statement, so the task has to be able to
    // finish without it.
    const AsyncTask<BuildAdoptionService::Result> task = service().adopt(id, QStringLiteral("Title"));
    // Gives the main thread a chance to go on. If the other books were read here and not on the
    // executor, the question could already have been asked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(previews.isEmpty());
    EXPECT_FALSE(task.isDone());

    // Must come before waitFor, which would otherwise wait for a read that is stuck behind the
    // held job.
    gate.release();
    const BuildAdoptionService::Result result = waitFor(task);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, FailureKind::cancelled);
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0].trashCandidates, (QList<QUrl>{url("src/1.mp3")}));
    EXPECT_EQ(previews[0].sharedWithOtherBooks, (QList<QUrl>{url("src/2.mp3")}));
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    EXPECT_EQ(started, stopped);
}

TEST_F(BuildAdoptionServiceTest, AnUnreadableSourceListOfAnotherBookOffersNoTrash)
{
    const QUuid id = makeBook({url("src/1.mp3"), url("src/2.mp3")});
    // Another book uses 1.mp3 too, but its stored source list no longer decodes.
    const QUuid other = makeBook({url("src/1.mp3")}, [](BookStateDTO& s) { s.lastBuild.reset(); });
    QFile list(persistence->bookFolder(other) + QStringLiteral("/bookmarks.plist"));
    // Truncating replaces the list with text that is no property list. The book's record is left
    // alone, so only its source list is unreadable.
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write("garbage");
    list.close();
    answer = Answer::moveToTrash;

    const BuildAdoptionService::Result result = adopt(id);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(previews.size(), 1);
    // The damaged book uses just 1.mp3, but that can no longer be known. Both sources are
    // therefore treated as shared and none is offered for the trash.
    EXPECT_TRUE(previews[0].trashCandidates.isEmpty());
    EXPECT_EQ(previews[0].sharedWithOtherBooks, (QList<QUrl>{url("src/1.mp3"), url("src/2.mp3")}));
    // The adoption itself succeeds with the trash answer given; only the trashing is left out,
    // since there are no candidates.
    EXPECT_TRUE(result.adopted->trashed.isEmpty());
    EXPECT_TRUE(QFile::exists(path("src/1.mp3")));
    EXPECT_TRUE(QFile::exists(path("src/2.mp3")));
    EXPECT_EQ(coordinator->currentSourceURLs(), (QList<QUrl>{url("out/Book.m4b")}));
}

TEST_F(BuildAdoptionServiceTest, TheVerdictAloneStartsNothingItDoesNotStop)
{
    // No book is open here, and the verdict is reached without touching an output.
    EXPECT_EQ(service().verdict(), BuildAdoption::Verdict::blocked(Blocker::neverBuilt));
    EXPECT_TRUE(started.isEmpty());

    const QUuid id = makeBook({url("src/1.mp3")});
    ASSERT_EQ(waitFor(coordinator->switchTo(id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);
    // Finding out whether the book is ready means resolving its built file, which starts access.
    // The verdict has to end that access itself, since no adoption follows that could do it.
    EXPECT_EQ(service().verdict(), BuildAdoption::Verdict::ready(url("out/Book.m4b")));
    EXPECT_EQ(started, (QList<QUrl>{url("out/Book.m4b")}));
    EXPECT_EQ(started, stopped);
}

} // namespace adoption_service_test
