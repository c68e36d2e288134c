// Building one job: every way out (attempt, error, folders, log lines, the
// access it started), the output name it settles on, and the book's previous
// build, which keeps its name until the new one is whole.

#include "QueueTestSupport.h"
#include "../Mp4TestSupport.h"

#include "export/queue/QueueOutputNames.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/OutputReplacement.h"
#include "model/ExportError.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>

using namespace queue_test;
using S = QueueJobStatus;
using EC = JobAttempt::ErrorClass;

namespace {

class QueueRunJobTest : public ::testing::Test {
protected:
    Rig rig;
    QueueService& service() { return *rig.service; }
    QString source = rig.out("src/01.mp3");
    QUuid book = QUuid::createUuid();

    void SetUp() override
    {
        writeBytes(source, "audio");
        rig.books->set(book, inputFor(source, 7));
    }

    QueueJob enqueue(QueueJob job)
    {
        EXPECT_TRUE(await(service().enqueue(job, {})));
        return rig.job(job.id);
    }

    // Runs until the queue is idle; the job as it ended.
    QueueJob runAndGet(const QUuid& id)
    {
        await(service().run());
        return rig.job(id);
    }

    static std::optional<JobAttempt::Outcome::Failure> failureOf(const QueueJob& job)
    {
        if (job.attempts.empty())
            return std::nullopt;
        if (const auto* f = job.attempts.back().outcome.get<JobAttempt::Outcome::Failure>())
            return *f;
        return std::nullopt;
    }

    static QByteArray bookmarkOf(const QString& path)
    {
        return SecurityScopedBookmark::create(QUrl::fromLocalFile(path)).value_or(QByteArray());
    }

    // The files and folders in the user's Trash (wherever the platform keeps it under the home folder).
    QStringList trashed() const
    {
        QStringList names;
        QDirIterator it(QDir::homePath(), {"files"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString folder = it.next();
            if (QFileInfo(folder).dir().dirName() == "Trash")
                for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
                    names << QDir(folder).filePath(name);
        }
        return names;
    }
};

} // namespace

TEST_F(QueueRunJobTest, ExitsBeforeTheExport)
{
    Mp4Test::LogCapture capture;
    struct Case {
        const char* name;
        std::function<QueueJob()> make;
        S status;
        std::optional<EC> errorClass;
        QString message;
        bool halts;
        bool folderLeft; // the output's folder is there afterwards; none the job made is left empty
        bool firstLogLine;
    };
    const QString noFolder = rig.out("file-in-the-way");
    writeBytes(noFolder, "x");
    const QString folder = rig.out("dest");
    QDir().mkpath(folder);
    const std::vector<Case> cases = {
        {"book gone", [&] { return bookJob(QUuid::createUuid(), rig.outURL("gone/Gone.m4b")); }, S::skipped,
         EC::sourcesUnavailable, QueueFailures::bookRemovedText(), false, false, false},
        {"bookmark does not resolve",
         [&] {
             QueueJob j = bookJob(book, rig.outURL("unresolved/Book.m4b"));
             j.outputBookmarkData = QByteArray("no bookmark");
             return j;
         },
         S::failed, EC::sourcesUnavailable, QueueFailures::destinationErrorText(), true, false, false},
        {"access refused",
         [&] {
             QueueJob j = bookJob(book, rig.outURL("refused/Book.m4b"));
             j.outputBookmarkData = bookmarkOf(folder);
             rig.scope->refuseStart(QUrl::fromLocalFile(folder));
             return j;
         },
         S::failed, EC::sourcesUnavailable, QueueFailures::destinationErrorText(), true, false, false},
        {"folder cannot be made", [&] { return bookJob(book, QUrl::fromLocalFile(noFolder + "/sub/Book.m4b")); },
         S::failed, EC::sourcesUnavailable, QueueFailures::destinationMkdirText(), true, false, false},
        {"no chapters",
         [&] {
             const QUuid empty = QUuid::createUuid();
             QueueBuildInput input = inputFor(source);
             input.bookmarks.clear();
             rig.books->set(empty, input);
             return bookJob(empty, rig.outURL("empty/Empty.m4b"));
         },
         S::failed, EC::sourcesUnavailable, QueueFailures::noSourcesText(), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int releases = rig.books->releases();
        const int loads = rig.books->loads();
        const QueueJob job = enqueue(c.make());
        const QueueJob ended = runAndGet(job.id);
        EXPECT_EQ(ended.status, c.status);
        ASSERT_EQ(ended.attempts.size(), 1u);
        EXPECT_TRUE(ended.attempts[0].endedAt);
        EXPECT_FALSE(ended.attempts[0].logPath);
        EXPECT_EQ(failureOf(ended)->errorClass, *c.errorClass);
        EXPECT_EQ(failureOf(ended)->message, c.message);
        EXPECT_EQ(rig.state().haltMessage.has_value(), c.halts);
        EXPECT_EQ(rig.exporter->callCount(), 0);
        // Every load that gave an input is released exactly once.
        const bool loaded = c.status != S::skipped;
        EXPECT_EQ(rig.books->releases() - releases, loaded ? 1 : 0);
        EXPECT_EQ(rig.books->loads() - loads, 1);
        EXPECT_EQ(QFileInfo(job.outputURL.toLocalFile()).dir().exists(), c.folderLeft);
        EXPECT_EQ(capture.contains("[Queue] runJob jobID=" + QueueStore::jobFolderName(job.id) + " → outputURL="),
                  c.firstLogLine);
        EXPECT_TRUE(rig.scope->open().isEmpty());
        await(service().clearHalt());
        await(service().clearFinished());
    }
    EXPECT_TRUE(capture.contains("bookmarks=0 scopedURLs=0 folderScope=false"));
}

TEST_F(QueueRunJobTest, CancelWhileTheBookIsReadStopsBeforeAnyFolder)
{
    Mp4Test::LogCapture capture;
    const QueueJob job = enqueue(bookJob(book, rig.outURL("later/Book.m4b")));
    rig.books->hold();
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.books->loads() == 1; }));
    await(service().cancel(job.id));
    rig.books->release();
    await(running);
    const QueueJob ended = rig.job(job.id);
    EXPECT_EQ(ended.status, S::cancelled);
    EXPECT_EQ(ended.attempts.back().outcome, JobAttempt::Outcome::cancelled());
    EXPECT_TRUE(ended.attempts.back().endedAt);
    EXPECT_EQ(rig.books->releases(), 1);
    EXPECT_FALSE(QFileInfo::exists(rig.out("later")));
    EXPECT_FALSE(capture.contains("runJob jobID="));
    EXPECT_EQ(rig.exporter->callCount(), 0);
}

TEST_F(QueueRunJobTest, FailedExportKeepsAnAnonymisedLog)
{
    Mp4Test::LogCapture capture;
    const QString home = QDir::homePath();
    const QueueJob job = enqueue(bookJob(book, rig.outURL("Book.m4b")));
    rig.exporter->setLogLines({"opening " + home + "/Music/a.mp3", "ffmpeg said no"});
    rig.exporter->script(std::make_exception_ptr(ExportError::validationFailed("bad file " + home + "/Music/a.mp3")));
    const QueueJob ended = runAndGet(job.id);
    ASSERT_TRUE(failureOf(ended));
    EXPECT_EQ(failureOf(ended)->errorClass, EC::permanent);
    EXPECT_FALSE(failureOf(ended)->message.contains(home)) << failureOf(ended)->message.toStdString();
    EXPECT_TRUE(failureOf(ended)->message.contains("/Music/a.mp3"));
    ASSERT_TRUE(ended.attempts.back().logPath);
    const QString log = *ended.attempts.back().logPath;
    EXPECT_EQ(log, rig.store->baseURL() + "/jobs/" + QueueStore::jobFolderName(job.id) + "/log.txt");
    const QByteArray text = readBytes(log);
    EXPECT_TRUE(text.contains("ffmpeg said no"));
    EXPECT_FALSE(text.contains(home.toUtf8()));
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_TRUE(capture.contains("[Queue] runJob jobID=" + QueueStore::jobFolderName(job.id) + " ✗ failed: "));
    EXPECT_TRUE(capture.contains("(class=permanent)"));

    // One log per job: the next failed build replaces it with its own session's lines.
    await(service().retry(job.id));
    rig.exporter->setLogLines({"second session"});
    rig.exporter->script(std::make_exception_ptr(ExportError::validationFailed("again")));
    const QueueJob again = runAndGet(job.id);
    EXPECT_EQ(again.attempts.back().logPath, log);
    EXPECT_FALSE(readBytes(log).contains("ffmpeg said no"));
    EXPECT_TRUE(readBytes(log).contains("second session"));
}

// A build that fails takes away the folders the job made for it while they
// are empty; a folder that was there before stays.
TEST_F(QueueRunJobTest, AFailedBuildLeavesNoEmptyFolderItMade)
{
    QDir().mkpath(rig.out("kept"));
    struct Case {
        const char* output;
        const char* folder;
        bool left;
    };
    const Case cases[] = {
        {"new/nested/Book.m4b", "new", false},
        {"kept/Book.m4b", "kept", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const QueueJob job = enqueue(bookJob(book, rig.outURL(c.output)));
        rig.exporter->script(std::make_exception_ptr(ExportError::outOfSpace("Books", 10, 1)));
        const QueueJob ended = runAndGet(job.id);
        ASSERT_TRUE(failureOf(ended));
        EXPECT_GT(rig.exporter->callCount(), 0);
        EXPECT_EQ(QFileInfo(rig.out(c.folder)).isDir(), c.left);
        await(service().clearHalt());
        await(service().clearFinished());
    }
}

TEST_F(QueueRunJobTest, SuccessToldOnceWithTheRevision)
{
    Mp4Test::LogCapture capture;
    const QueueJob job = enqueue(bookJob(book, rig.outURL("Book.m4b")));
    rig.exporter->scriptSuccess();
    const QueueJob ended = runAndGet(job.id);
    EXPECT_EQ(ended.status, S::completed);
    ASSERT_EQ(rig.built.size(), 1u);
    EXPECT_EQ(rig.built[0], std::make_tuple(book, qint64(7), rig.outURL("Book.m4b")));
    EXPECT_TRUE(capture.contains("[Queue] runJob jobID=" + QueueStore::jobFolderName(job.id) + " ✓ success → "
                                 + rig.out("Book.m4b")));
    EXPECT_EQ(rig.exporter->call(0).metadata.title, QStringLiteral("Book"));
}

TEST_F(QueueRunJobTest, SettingsAndOutputKind)
{
    // The book's own settings win unless the job overrides them; a forced format replaces the output format.
    QueueBuildInput input = inputFor(source);
    ExportSettings bookSettings;
    bookSettings.snapToChapters = true;
    input.settings = bookSettings;
    rig.books->set(book, input);
    QueueJob job = bookJob(book, rig.outURL("Forced.M4B"));
    job.forcedOutputFormat = OutputFormat::m4a;
    job = enqueue(job);
    rig.exporter->scriptSuccess();
    runAndGet(job.id);
    const FakeExport::Call call = rig.exporter->call(0);
    EXPECT_EQ(call.settings.outputFormat, OutputFormat::m4a);
    EXPECT_TRUE(call.settings.snapToChapters);
    // A folder output loses ".M4B", is made before the export, and the new name is saved first.
    EXPECT_EQ(call.outputURL, rig.outURL("Forced"));
    EXPECT_TRUE(call.outputExistedAtStart);
    EXPECT_EQ(await(rig.store->load()).front().outputURL, rig.outURL("Forced"));

    // A candidate builds with its own settings, one chapter per file, and stops the access it started.
    const QString a = rig.out("folder/01 Intro.mp3"), b = rig.out("folder/02 Next.mp3");
    writeBytes(a, "1");
    writeBytes(b, "2");
    QueueJob candidate = candidateJob({a, b}, rig.outURL("Folder Book"));
    auto& payload = const_cast<CandidatePayload&>(*candidate.origin.candidateCase());
    payload.audioFiles[0].bookmarkData = bookmarkOf(a);
    candidate.forcedOutputFormat = OutputFormat::mp3;
    candidate = enqueue(candidate);
    rig.exporter->scriptSuccess();
    runAndGet(candidate.id);
    const FakeExport::Call c = rig.exporter->call(1);
    EXPECT_EQ(c.outputURL, rig.outURL("Folder Book.m4b"));
    ASSERT_EQ(c.bookmarks.size(), 2);
    EXPECT_EQ(c.bookmarks[1].title, QStringLiteral("02 Next"));
    EXPECT_EQ(c.bookmarks[1].tracks[0].trackNumber(), 2);
    EXPECT_EQ(c.metadata.title, QStringLiteral("Folder Book"));
    EXPECT_EQ(rig.scope->starts(), 1);
    EXPECT_EQ(rig.built.size(), 1u);
}

TEST_F(QueueRunJobTest, FirstBuildAvoidsAFileThatIsNotItsOwn)
{
    writeBytes(rig.out("Book.m4b"), "someone else's");
    const QueueJob job = enqueue(bookJob(book, rig.outURL("Other.m4b")));
    // Place a stranger's file under the job's name after it was queued.
    writeBytes(rig.out("Other.m4b"), "stranger");
    rig.exporter->scriptSuccess();
    const QueueJob ended = runAndGet(job.id);
    EXPECT_EQ(ended.outputURL, rig.outURL("Other 2.m4b"));
    EXPECT_EQ(readBytes(rig.out("Other.m4b")), QByteArray("stranger"));
}

// A cancelled job whose name another job then used must not overwrite that
// book when it is retried: it takes the next free name and saves it.
TEST_F(QueueRunJobTest, RetryDoesNotOverwriteAnotherJobsBook)
{
    const QueueJob first = enqueue(bookJob(book, rig.outURL("Book.m4b")));
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == 1; }));
    await(service().cancel(first.id));
    rig.exporter->complete(0, std::make_exception_ptr(ExportError::cancelled()));
    await(running);
    ASSERT_EQ(rig.job(first.id).status, S::cancelled);

    const QUuid otherBook = QUuid::createUuid();
    rig.books->set(otherBook, inputFor(source));
    const QueueJob second = enqueue(bookJob(otherBook, rig.outURL("Book.m4b")));
    EXPECT_EQ(second.outputURL, rig.outURL("Book.m4b"));
    rig.exporter->script(nullptr);
    await(service().run());
    ASSERT_EQ(readBytes(rig.out("Book.m4b")), QByteArray("BUILT"));
    writeBytes(rig.out("Book.m4b"), "THE OTHER BOOK");

    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    await(service().retry(first.id));
    rig.exporter->scriptSuccess();
    const QueueJob retried = runAndGet(first.id);
    BuildJournal::setNoticeHandler({});
    EXPECT_EQ(retried.status, S::completed);
    EXPECT_EQ(retried.outputURL, rig.outURL("Book 2.m4b"));
    EXPECT_EQ(readBytes(rig.out("Book.m4b")), QByteArray("THE OTHER BOOK"));
    // The user learns why: another file took the name (no build of this book
    // was ever there, nor was one interrupted while holding it).
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].name, QStringLiteral("Book.m4b"));
    EXPECT_EQ(notices[0].cause, BuildJournal::Notice::Cause::nameTaken);
    EXPECT_EQ(await(rig.store->load()).front().outputURL, rig.outURL("Book 2.m4b"));

    // With nothing at its name, a retry keeps it.
    const QueueJob third = enqueue(bookJob(QUuid::createUuid(), rig.outURL("Solo.m4b")));
    rig.books->set(third.origin.bookCase()->id, inputFor(source));
    rig.exporter->script(fileError(EIO));
    runAndGet(third.id);
    await(service().retry(third.id));
    rig.exporter->scriptSuccess();
    EXPECT_EQ(runAndGet(third.id).outputURL, rig.outURL("Solo.m4b"));
}

// A rebuild over the book's previous build (a book file, or a folder of
// chapter files): the previous build keeps its name while the new one is made
// beside it, stays there when the build fails or is cancelled, and goes to the
// Trash only when the new one, whole, has taken its name with one rename.
TEST_F(QueueRunJobTest, PreviousBuildKeepsItsNameUntilTheRebuildIsWhole)
{
    struct Case {
        const char* name;
        QString output;
        std::optional<OutputFormat> forced;
    };
    const Case cases[] = {
        {"a book file", QStringLiteral("Book.m4b"), std::nullopt},
        {"a folder of chapter files", QStringLiteral("Book"), OutputFormat::m4a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString previous = rig.out(c.output);
        if (c.forced)
            QDir().mkpath(previous);
        FakeExport::writeOutput(QUrl::fromLocalFile(previous), "OLD BOOK");
        // The bytes of the book under its name (a folder's chapter file).
        const auto underTheName = [&] {
            return readBytes(c.forced ? previous + "/01 Chapter.m4a" : previous);
        };
        QueueBuildInput input = inputFor(source);
        input.previousBuildOutputs = {BuildRecord::Output{QUrl::fromLocalFile(previous), bookmarkOf(previous)}};
        rig.books->set(book, input);
        QueueJob job = bookJob(book, rig.outURL(c.output));
        job.forcedOutputFormat = c.forced;
        if (!c.forced) {
            const QueueJob unprotected = enqueue(job);
            EXPECT_EQ(unprotected.outputURL, rig.outURL("Book 2.m4b"))
                << "the enqueuer passes the previous outputs as protected";
            await(service().remove(job.id));
            job.id = QUuid::createUuid();
        }
        ASSERT_TRUE(await(service().enqueue(job, {QueueOutputNames::outputPathKey(rig.outURL(c.output))})));
        ASSERT_EQ(rig.job(job.id).outputURL, rig.outURL(c.output));

        const QStringList trashedBefore = trashed();
        // Failure: the old book never left the name the player reads it from.
        QByteArray seenWhileBuilding;
        rig.exporter->setOnStart([&](FakeExport::Call& call) {
            EXPECT_NE(call.outputURL, rig.outURL(c.output)) << "built beside the name";
            seenWhileBuilding = underTheName();
            FakeExport::writeOutput(call.outputURL, "PARTIAL");
        });
        rig.exporter->script(std::make_exception_ptr(ExportError::validationFailed("bad")));
        EXPECT_EQ(runAndGet(job.id).status, S::failed);
        EXPECT_EQ(seenWhileBuilding, QByteArray("OLD BOOK"));
        EXPECT_EQ(underTheName(), QByteArray("OLD BOOK"));
        EXPECT_EQ(trashed(), trashedBefore);

        // Cancelled while building: the same.
        await(service().retry(job.id));
        const int calls = rig.exporter->callCount();
        const QFuture<void> running = service().run();
        ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == calls + 1; }));
        await(service().cancel(job.id));
        rig.exporter->complete(calls, std::make_exception_ptr(ExportError::cancelled()));
        await(running);
        EXPECT_EQ(rig.job(job.id).status, S::cancelled);
        EXPECT_EQ(underTheName(), QByteArray("OLD BOOK"));

        // Success: the old book is under its name until the one rename, the
        // new one after it; the old one in the Trash, no hidden folder left.
        QStringList seenAtTheRename;
        OutputReplacement::setMomentObserver([&](OutputReplacement::Moment moment) {
            seenAtTheRename << QString::fromUtf8(underTheName());
            if (moment == OutputReplacement::Moment::beforeRename) {
                EXPECT_EQ(trashed(), trashedBefore);
            }
        });
        rig.exporter->setOnStart({});
        await(service().retry(job.id));
        rig.exporter->scriptSuccess();
        EXPECT_EQ(runAndGet(job.id).status, S::completed);
        OutputReplacement::setMomentObserver({});
        EXPECT_EQ(seenAtTheRename, (QStringList{"OLD BOOK", "BUILT"}));
        EXPECT_EQ(underTheName(), QByteArray("BUILT"));
        EXPECT_EQ(rig.job(job.id).attempts.back().outcome, JobAttempt::Outcome::success(previous));
        EXPECT_EQ(std::get<2>(rig.built.back()), QUrl::fromLocalFile(previous));
        QStringList added = trashed();
        for (const QString& path : trashedBefore)
            added.removeOne(path);
        ASSERT_EQ(added.size(), 1);
        EXPECT_EQ(readBytes(c.forced ? added[0] + "/01 Chapter.m4a" : added[0]), QByteArray("OLD BOOK"));
        EXPECT_EQ(QDir(rig.out("")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{c.output, "src"}));
        EXPECT_TRUE(BuildJournal::notes().isEmpty());
        await(service().remove(job.id));
        if (c.forced)
            QDir(previous).removeRecursively();
        else
            QFile::remove(previous);
    }
}

// A build killed while it rebuilt the book left a hidden folder beside it.
// Resuming settles that folder before the previous outputs are looked up, so
// the rebuild replaces the book under its own name and never writes "Book
// 2.m4b"; nothing of the killed build is left. A file that took the book's
// name meanwhile is no previous build: it stays, and the new book goes to
// the next free name.
TEST_F(QueueRunJobTest, AResumedRebuildSettlesWhatTheKilledOneLeft)
{
    struct Case {
        const char* name;
        bool earlierVersion; // the book moved into a ".tolvane-previous-" folder
        std::optional<QByteArray> underTheName; // what the killed build left there
        QStringList expected; // the folder afterwards
    };
    const Case cases[] = {
        {"the new book still in the hidden folder, the old one under its name", false, QByteArray("OLD BOOK"),
         {"Book.m4b", "src"}},
        {"an earlier version's held book, nothing under the name", true, std::nullopt, {"Book.m4b", "src"}},
        {"an earlier version's held book, another file under the name", true, QByteArray("ANOTHER FILE"),
         {"Book 2.m4b", "Book 3.m4b", "Book.m4b", "src"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString previous = rig.out("Book.m4b");
        writeBytes(previous, "OLD BOOK");
        QueueBuildInput input = inputFor(source);
        input.previousBuildOutputs = {BuildRecord::Output{QUrl::fromLocalFile(previous), bookmarkOf(previous)}};
        rig.books->set(book, input);
        QueueJob job = bookJob(book, rig.outURL("Book.m4b"));
        ASSERT_TRUE(await(service().enqueue(job, {QueueOutputNames::outputPathKey(rig.outURL("Book.m4b"))})));
        rig.exporter->script(std::make_exception_ptr(ExportError::validationFailed("first attempt")));
        ASSERT_EQ(runAndGet(job.id).status, S::failed);

        // What the kill left: a hidden folder of a process that is gone.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (c.earlierVersion) {
            const QString held = rig.out(".tolvane-previous-" + id);
            QDir().mkpath(held);
            ASSERT_TRUE(QFile::rename(previous, held + "/Book.m4b"));
        } else {
            const QString held = rig.out(".tolvane-rebuild-4194399-17-" + id);
            writeBytes(held + "/new/Book.m4b", "HALF-WRITTEN");
            QDir().mkpath(BuildJournal::folder());
            writeBytes(BuildJournal::folder() + "/4194399-17_" + id + ".note",
                       "previousBuild\n" + QFileInfo(held).canonicalFilePath().toUtf8()
                           + "\n{\"files\":[{\"name\":\"Book.m4b\"}]}");
        }
        // (The book the killed build left under its name stays as it was.)
        if (c.underTheName && readBytes(previous) != *c.underTheName)
            writeBytes(previous, *c.underTheName);

        QString builtAt;
        rig.exporter->setOnStart([&](FakeExport::Call& call) { builtAt = call.outputURL.toLocalFile(); });
        rig.exporter->scriptSuccess();
        await(service().retry(job.id));
        EXPECT_EQ(runAndGet(job.id).status, S::completed);
        EXPECT_NE(builtAt, previous) << "built beside the book";
        if (c.expected.contains("Book 2.m4b")) {
            // Another file took the book's name: it stays, the old book came
            // back beside it, and the new one is built under the next free name.
            EXPECT_EQ(readBytes(rig.out("Book 2.m4b")), QByteArray("OLD BOOK"));
            EXPECT_EQ(readBytes(previous), *c.underTheName);
            EXPECT_EQ(rig.job(job.id).outputURL, rig.outURL("Book 3.m4b"));
            EXPECT_EQ(readBytes(rig.out("Book 3.m4b")), QByteArray("BUILT"));
        } else {
            EXPECT_EQ(rig.job(job.id).outputURL, rig.outURL("Book.m4b"));
            EXPECT_EQ(readBytes(previous), QByteArray("BUILT"));
        }
        EXPECT_EQ(QDir(rig.out("")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), c.expected);
        rig.exporter->setOnStart({});
        await(service().remove(job.id));
        QFile::remove(rig.out("Book 2.m4b"));
        QFile::remove(rig.out("Book 3.m4b"));
    }
}

// The book's last build went beside a file changed outside the application
// ("Book 2.m4b", recorded as the last build); the changed file still holds
// the plain name. A rebuild queued for the plain name, or resumed there,
// replaces the last build at its numbered name: no byte-identical copy
// piles up beside it, and nothing is said (the changed file was told of
// when the book first went beside it).
TEST_F(QueueRunJobTest, ARebuildReplacesTheLastBuildAtItsNumberedName)
{
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    const QString plain = rig.out("Book.m4b");
    const QString numbered = rig.out("Book 2.m4b");
    for (const bool protectedAtEnqueue : {true, false}) {
        SCOPED_TRACE(protectedAtEnqueue ? "queued with the last build's name protected" : "queued for the plain name");
        notices.clear();
        writeBytes(plain, "THE USER'S OWN EDIT");
        writeBytes(numbered, "OLD BOOK");
        BuildRecord record;
        record.outputs.push_back(BuildRecord::Output{QUrl::fromLocalFile(numbered), bookmarkOf(numbered)});
        QueueBuildInput input = inputFor(source);
        input.previousBuildOutputs = {record.outputs.begin(), record.outputs.end()};
        rig.books->set(book, input);
        QueueJob job = bookJob(book, QUrl::fromLocalFile(plain));
        QSet<QString> protectedPaths;
        if (protectedAtEnqueue)
            protectedPaths.insert(QueueOutputNames::outputPathKey(QUrl::fromLocalFile(numbered)));
        ASSERT_TRUE(await(service().enqueue(job, protectedPaths)));
        const QStringList trashedBefore = trashed();
        rig.exporter->scriptSuccess();
        ASSERT_EQ(runAndGet(job.id).status, S::completed);
        EXPECT_EQ(rig.job(job.id).outputURL, QUrl::fromLocalFile(numbered));
        EXPECT_EQ(readBytes(plain), QByteArray("THE USER'S OWN EDIT"));
        EXPECT_EQ(readBytes(numbered), QByteArray("BUILT"));
        EXPECT_FALSE(QFile::exists(rig.out("Book 3.m4b")));
        EXPECT_EQ(trashed().size(), trashedBefore.size() + 1);
        EXPECT_TRUE(notices.isEmpty());
        await(service().remove(job.id));
        QFile::remove(plain);
        QFile::remove(numbered);
    }
    BuildJournal::setNoticeHandler({});
}

// The book's last build under its name, changed since it was built. The
// application's own in-place update (Update Metadata) remembers the file anew:
// a rebuild replaces it under its name without a word. Changed by another
// program (a `touch`, or new bytes) it is no longer the build's own: it stays
// as it is, nothing goes to the Trash, the book is built beside it, and the
// user is told that it was changed outside the application.
TEST_F(QueueRunJobTest, ALastBuildChangedInPlaceIsReplacedOnlyWhenTheApplicationChangedIt)
{
    enum class Change { updateMetadata, touch, rewrittenByAnother, rewrittenDuringTheBuild };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {{"Update Metadata", Change::updateMetadata},
                          {"touch", Change::touch},
                          {"rewritten by another program", Change::rewrittenByAnother},
                          {"rewritten by another program while the book is built", Change::rewrittenDuringTheBuild}};
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        const QString previous = rig.out("Book.m4b");
        const QUrl previousURL = QUrl::fromLocalFile(previous);
        writeBytes(previous, "OLD BOOK");
        BuildRecord record;
        record.outputs.push_back(BuildRecord::Output{previousURL, bookmarkOf(previous)});
        QByteArray changed;
        switch (c.change) {
        case Change::updateMetadata:
            changed = "OLD BOOK, RETITLED IN PLACE";
            writeBytes(previous, changed);
            record = BuildOutputOwnership::rememberedAfterRewrite(record, {previousURL});
            break;
        case Change::touch: {
            changed = "OLD BOOK";
            QFile file(previous);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
            break;
        }
        case Change::rewrittenByAnother:
            changed = "THE USER'S OWN EDIT";
            writeBytes(previous, changed);
            break;
        case Change::rewrittenDuringTheBuild:
            changed = "THE USER'S EDIT WHILE IT WAS BUILT";
            rig.exporter->setOnStart([&](FakeExport::Call&) { writeBytes(previous, changed); });
            break;
        }
        QueueBuildInput input = inputFor(source);
        input.previousBuildOutputs = {record.outputs.begin(), record.outputs.end()};
        rig.books->set(book, input);
        QueueJob job = bookJob(book, previousURL);
        ASSERT_TRUE(await(service().enqueue(job, {QueueOutputNames::outputPathKey(previousURL)})));
        const QStringList trashedBefore = trashed();
        rig.exporter->scriptSuccess();
        ASSERT_EQ(runAndGet(job.id).status, S::completed);

        if (c.change == Change::updateMetadata) {
            EXPECT_EQ(rig.job(job.id).outputURL, previousURL);
            EXPECT_EQ(readBytes(previous), QByteArray("BUILT"));
            EXPECT_EQ(trashed().size(), trashedBefore.size() + 1);
            EXPECT_TRUE(notices.isEmpty());
        } else {
            const QString beside = rig.out("Book 2.m4b");
            EXPECT_EQ(rig.job(job.id).outputURL, QUrl::fromLocalFile(beside));
            EXPECT_EQ(readBytes(previous), changed);
            EXPECT_EQ(readBytes(beside), QByteArray("BUILT"));
            EXPECT_EQ(trashed(), trashedBefore);
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices[0].name, QStringLiteral("Book.m4b"));
            EXPECT_EQ(notices[0].keptAs, QDir::cleanPath(beside));
            EXPECT_EQ(notices[0].cause, BuildJournal::Notice::Cause::changedOutside);
        }
        EXPECT_TRUE(BuildJournal::notes().isEmpty());
        EXPECT_EQ(QDir(rig.out("")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  c.change == Change::updateMetadata ? 2 : 3)
            << "no hidden folder is left";
        rig.exporter->setOnStart({});
        await(service().remove(job.id));
        QFile::remove(previous);
        QFile::remove(rig.out("Book 2.m4b"));
    }
    BuildJournal::setNoticeHandler({});
}

// A rebuild that cannot keep the previous build beside the new one (the
// build journal cannot be written) sends the previous build to the Trash
// before it builds, but only while the name still holds that very build. A
// file renamed onto the name after the build was looked up stays as it is,
// nothing goes to the Trash, and the book is built beside it, which the user
// is told.
TEST_F(QueueRunJobTest, ARebuildThatCannotKeepThePreviousBuildTrashesOnlyThatBuild)
{
    const QString journal = BuildJournal::folder();
    QDir(journal).removeRecursively();
    writeBytes(journal, "a file where the journal's folder would be");
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    const QString previous = rig.out("Book.m4b");
    const QString beside = rig.out("Book 2.m4b");
    for (const bool renamedOnto : {false, true}) {
        SCOPED_TRACE(renamedOnto ? "a file renamed onto the name" : "the previous build as it was built");
        notices.clear();
        writeBytes(previous, "OLD BOOK");
        QueueBuildInput input = inputFor(source);
        input.previousBuildOutputs = {BuildRecord::Output{QUrl::fromLocalFile(previous), bookmarkOf(previous)}};
        rig.books->set(book, input);
        QueueJob job = bookJob(book, QUrl::fromLocalFile(previous));
        job.outputBookmarkData = bookmarkOf(rig.out(""));
        ASSERT_TRUE(await(service().enqueue(job, {QueueOutputNames::outputPathKey(QUrl::fromLocalFile(previous))})));
        // The destination folder is reached once the book's previous build
        // has been looked up.
        const QString mine = rig.dir.filePath("mine.m4b");
        writeBytes(mine, "THE USER'S FILE");
        rig.scope->setOnResolve([&](const QUrl& url) {
            if (renamedOnto && QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(rig.out("")) && QFile::exists(mine)) {
                EXPECT_EQ(std::rename(QFile::encodeName(mine).constData(), QFile::encodeName(previous).constData()), 0);
            }
        });
        const QStringList trashedBefore = trashed();
        rig.exporter->scriptSuccess();
        ASSERT_EQ(runAndGet(job.id).status, S::completed);
        rig.scope->setOnResolve({});
        QStringList added = trashed();
        for (const QString& path : trashedBefore)
            added.removeOne(path);
        if (renamedOnto) {
            EXPECT_EQ(readBytes(previous), QByteArray("THE USER'S FILE"));
            EXPECT_EQ(readBytes(beside), QByteArray("BUILT"));
            EXPECT_EQ(rig.job(job.id).outputURL, QUrl::fromLocalFile(beside));
            EXPECT_TRUE(added.isEmpty()) << added.join(", ").toStdString();
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices[0].name, QStringLiteral("Book.m4b"));
            EXPECT_EQ(notices[0].keptAs, QDir::cleanPath(beside));
            EXPECT_EQ(notices[0].cause, BuildJournal::Notice::Cause::changedOutside);
        } else {
            EXPECT_EQ(readBytes(previous), QByteArray("BUILT"));
            EXPECT_EQ(rig.job(job.id).outputURL, QUrl::fromLocalFile(previous));
            ASSERT_EQ(added.size(), 1);
            EXPECT_EQ(readBytes(added[0]), QByteArray("OLD BOOK"));
            EXPECT_TRUE(notices.isEmpty());
        }
        await(service().remove(job.id));
        QFile::remove(previous);
        QFile::remove(beside);
        QFile::remove(mine);
    }
    BuildJournal::setNoticeHandler({});
    QFile::remove(journal);
}
