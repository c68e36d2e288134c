// A queue process killed in the middle of a rebuild, and one real build of a
// small book through the queue and the real export.

#include "QueueTestSupport.h"
#include "../BookChecks.h"
#include "SpanningBook.h"
#include "TestMedia.h"

#include "book/BookmarksStore.h"

#include "library/LibraryPersistence.h"
#include "model/BookStateDTO.h"
#include "model/ExportError.h"
#include "platform/SecurityScopedBookmark.h"
#include "platform/WorkArea.h"
#include "export/replace/AppFolders.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/OutputPart.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QThread>

using namespace queue_test;
using S = QueueJobStatus;

namespace {

const char* const kKillChildEnv = "TOLVANE_QUEUE_KILL_CHILD";
const QUuid kBook = QUuid::fromString(QStringLiteral("6F1C2B44-5D1E-4A47-9C39-0E3A1B7D2C11"));

// The book the killed process rebuilt: one source, and its previous build at out/Book.m4b.
QueueBuildInput rebuildInput(const QString& root)
{
    QueueBuildInput input = inputFor(root + "/src/01.mp3");
    const QString previous = root + "/out/Book.m4b";
    input.previousBuildOutputs = {BuildRecord::Output{
        QUrl::fromLocalFile(previous), SecurityScopedBookmark::create(QUrl::fromLocalFile(previous))}};
    return input;
}

QStringList heldFolders(const QString& folder)
{
    return QDir(folder).entryList({".tolvane-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Every file in a trash below the home folder.
QSet<QString> trashedFiles()
{
    QSet<QString> paths;
    QDirIterator trash(QDir::homePath(), {"files"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (trash.hasNext()) {
        const QDir files(trash.next());
        if (files.path().endsWith("/Trash/files"))
            for (const QString& name : files.entryList(QDir::Files))
                paths.insert(files.filePath(name));
    }
    return paths;
}

} // namespace

// Runs only inside the child process started by the test below: it rebuilds
// the book and stalls in the export until it is killed.
TEST(QueueKillChild, RebuildThatStalls)
{
    const QByteArray env = qgetenv(kKillChildEnv);
    if (env.isEmpty())
        GTEST_SKIP() << "runs only as the child of QueueRecoveryTest";
    const QString root = QString::fromLocal8Bit(env);
    // The build journal where the next start (the parent) reads it.
    AppFolders::setApplicationSupportOverride(root + "/support");
    QueueService::Parts parts;
    parts.store = std::make_shared<QueueStore>(root + "/Queue");
    auto exporter = std::make_shared<FakeExport>();
    exporter->setOnStart([root](FakeExport::Call& call) {
        writeBytes(call.outputURL.toLocalFile(), "HALF-WRITTEN");
        writeBytes(root + "/stalled", "yes");
    });
    parts.exportService = exporter;
    auto books = std::make_shared<FakeBookSource>();
    books->set(kBook, rebuildInput(root));
    parts.bookSource = books;
    QueueService service(parts);
    await(service.loadAtLaunch());
    QueueJob job = bookJob(kBook, QUrl::fromLocalFile(root + "/out/Book.m4b"));
    ASSERT_TRUE(await(service.enqueue(job, {QDir::cleanPath(root + "/out/Book.m4b").toLower()})));
    (void)service.run();
    QTest::qWait(60000);
    FAIL() << "the rebuild should have been killed";
}

TEST(QueueRecoveryTest, KilledRebuildLeavesTheQueueAndThePreviousBuild)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeBytes(root + "/src/01.mp3", "audio");
    const QString previous = root + "/out/Book.m4b";
    writeBytes(previous, "OLD BOOK");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kKillChildEnv), root);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QueueKillChild.RebuildThatStalls"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(root + "/stalled") && timer.elapsed() < 60000 && child.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(root + "/stalled")) << child.readAll().toStdString();
    child.kill(); // SIGKILL: nothing of the queue runs after this
    child.waitForFinished(10000);

    // The previous build is under its name; the half-written new one is
    // beside it, in a hidden folder of its own.
    EXPECT_EQ(readBytes(previous), QByteArray("OLD BOOK"));
    const QStringList held = heldFolders(root + "/out");
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(readBytes(root + "/out/" + held[0] + "/new/Book.m4b"), QByteArray("HALF-WRITTEN"));

    // The queue file loads and the build comes back interrupted.
    AppFolders::setApplicationSupportOverride(root + "/support");
    Rig rig;
    rig.store = std::make_shared<QueueStore>(root + "/Queue");
    rig.books->set(kBook, rebuildInput(root));
    rig.start();
    const QList<QUuid> interrupted = await(rig.service->loadAtLaunch());
    ASSERT_EQ(interrupted.size(), 1);
    EXPECT_EQ(rig.job(interrupted[0]).status, S::interrupted);

    // Resuming settles what the killed build left (its unplaced output goes)
    // before it builds again beside the book; a failed build leaves the book.
    await(rig.service->retry(interrupted[0]));
    QStringList seenAtStart;
    QByteArray bookAtStart;
    rig.exporter->setOnStart([&](FakeExport::Call&) {
        seenAtStart = heldFolders(root + "/out");
        bookAtStart = readBytes(previous);
    });
    rig.exporter->script(std::make_exception_ptr(ExportError::validationFailed("again")));
    const QSet<QString> trashedBefore = trashedFiles();
    await(rig.service->run());
    EXPECT_EQ(seenAtStart.size(), 1) << "a hidden folder of its own";
    EXPECT_NE(seenAtStart.value(0), held[0]);
    EXPECT_EQ(bookAtStart, QByteArray("OLD BOOK"));
    EXPECT_EQ(readBytes(previous), QByteArray("OLD BOOK"));
    EXPECT_TRUE(heldFolders(root + "/out").isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());
    // Only what this run put there: earlier tests of this process trash books of the same bytes.
    QStringList trashed;
    for (const QString& path : trashedFiles())
        if (!trashedBefore.contains(path))
            trashed << readBytes(path);
    EXPECT_EQ(trashed, QStringList{});

    await(rig.service->retry(interrupted[0]));
    rig.exporter->setOnStart({});
    rig.exporter->scriptSuccess();
    await(rig.service->run());
    EXPECT_EQ(rig.job(interrupted[0]).status, S::completed);
    EXPECT_EQ(readBytes(previous), QByteArray("BUILT"));
    AppFolders::setApplicationSupportOverride({});
}

// A rebuild killed before its new book took the name; the user then puts a
// file of their own under the book's name, and the launch sweep leaves it
// there. Retrying the job must not take that file for the book's last build:
// it stays byte for byte (not in the Trash), the new book goes to the first
// free numbered name, and the user is told the way the sweep tells it.
TEST(QueueRecoveryTest, RetryAfterTheSweepKeptAUsersFileBuildsBesideIt)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeBytes(root + "/src/01.mp3", "audio");
    const QString previous = root + "/out/Book.m4b";
    writeBytes(previous, "OLD BOOK");
    // The library's record of the last build, made when that build ended.
    const QueueBuildInput recorded = rebuildInput(root);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kKillChildEnv), root);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QueueKillChild.RebuildThatStalls"});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root + "/stalled") || child.state() != QProcess::Running; },
                                120000));
    ASSERT_TRUE(QFile::exists(root + "/stalled")) << child.readAll().toStdString();
    child.kill();
    child.waitForFinished(10000);

    // The user replaces the book with a file of their own (same size, even).
    ASSERT_TRUE(QFile::remove(previous));
    const QByteArray users("USERFILE");
    writeBytes(previous, users);

    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    AppFolders::setApplicationSupportOverride(root + "/support");
    BuildJournal::recoverEnded(); // the launch sweep
    EXPECT_EQ(readBytes(previous), users);
    EXPECT_TRUE(heldFolders(root + "/out").isEmpty());

    Rig rig;
    rig.store = std::make_shared<QueueStore>(root + "/Queue");
    rig.books->set(kBook, recorded);
    rig.start();
    const QList<QUuid> interrupted = await(rig.service->loadAtLaunch());
    ASSERT_EQ(interrupted.size(), 1);
    await(rig.service->retry(interrupted[0]));
    rig.exporter->scriptSuccess();
    const QSet<QString> trashedBefore = trashedFiles();
    await(rig.service->run());

    const QueueJob done = rig.job(interrupted[0]);
    EXPECT_EQ(done.status, S::completed);
    const QString numbered = root + "/out/Book 2.m4b";
    EXPECT_EQ(done.outputURL, QUrl::fromLocalFile(numbered));
    EXPECT_EQ(readBytes(numbered), QByteArray("BUILT"));
    EXPECT_EQ(readBytes(previous), users);
    QStringList trashed;
    for (const QString& path : trashedFiles())
        if (!trashedBefore.contains(path))
            trashed << readBytes(path);
    EXPECT_EQ(trashed, QStringList{});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].name, QStringLiteral("Book.m4b"));
    EXPECT_EQ(notices[0].keptAs, QDir::cleanPath(numbered));
    EXPECT_TRUE(heldFolders(root + "/out").isEmpty());

    BuildJournal::setNoticeHandler({});
    AppFolders::setApplicationSupportOverride({});
}

// A small book from the library, built by the real export through the queue.
namespace {

// A library book of one source file, and a queue over the real export.
struct RealQueue {
    BookStateDTO state;
    std::shared_ptr<LibraryPersistence> library;
    QueueService::Parts parts;
    std::vector<std::pair<QUuid, qint64>> built;

    RealQueue(const QString& root, const QString& source, double seconds)
        : RealQueue(root, {oneChapter(source, seconds)}, {QUrl::fromLocalFile(source)})
    {
    }

    static Bookmark oneChapter(const QString& source, double seconds)
    {
        TrackFields fields;
        fields.id = QUuid::fromString(QStringLiteral("0B2D8F9A-6C41-4E7B-9A55-3C1D2E4F5A60"));
        fields.url = QUrl::fromLocalFile(source);
        fields.title = "01 Tone";
        fields.duration = seconds;
        Bookmark chapter;
        chapter.title = "Chapter One";
        chapter.tracks = {Track(fields)};
        return chapter;
    }

    RealQueue(const QString& root, const QList<Bookmark>& chapters, const QList<QUrl>& sources)
    {
        library = std::make_shared<LibraryPersistence>(root + "/Library", false);
        BookSnapshot metadata;
        metadata.title = "Queued Book";
        metadata.author = "An Author";
        state = BookStateDTO::makeNew(chapters, metadata);
        state.id = kBook;
        state.revision = 3;
        library->writeBook(state);
        library->writeSourceBookmarks(state.id, sources);

        DefaultExportService::Parts exportParts;
        exportParts.inhibit = [](const QString&, QString* error) {
            *error = QStringLiteral("no sleep lock in tests");
            return -1;
        };
        const QString prefs = root + "/prefs.ini";
        exportParts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
        parts.store = std::make_shared<QueueStore>(root + "/Queue");
        parts.exportService = DefaultExportService::create(exportParts);
        parts.bookSource = std::make_shared<LibraryQueueBookSource>(library);
        parts.onBookBuilt = [this](const QUuid& book, qint64 revision, const QUrl&, const ExportSettings&) {
            built.emplace_back(book, revision);
            return QtFuture::makeReadyFuture();
        };
    }
};

const char* const kRealKillChildEnv = "TOLVANE_QUEUE_REAL_KILL_CHILD";

} // namespace

TEST(QueueRecoveryTest, RealBuildOfALibraryBook)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath("src/01 Tone.m4a");
    QDir().mkpath(dir.filePath("src"));
    ASSERT_TRUE(TestMedia::makeTone(tone, 2.0));
    RealQueue real(dir.path(), tone, 2.0);
    QueueService service(real.parts);
    EventLog log;
    subscribe(service, log);
    await(service.loadAtLaunch());
    const QueueJob job = bookJob(real.state.id, QUrl::fromLocalFile(dir.filePath("out/Queued Book")));
    ASSERT_TRUE(await(service.enqueue(job, {})));
    const QFuture<void> running = service.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.isFinished(); }, 240000));

    const QueueJob done = await(service.snapshot()).jobs.front();
    ASSERT_EQ(done.status, S::completed) << (done.attempts.empty() ? std::string()
        : done.attempts.back().outcome.get<JobAttempt::Outcome::Failure>()
            ? done.attempts.back().outcome.get<JobAttempt::Outcome::Failure>()->message.toStdString()
            : std::string());
    const QString output = dir.filePath("out/Queued Book.m4b");
    EXPECT_EQ(done.attempts.back().outcome, JobAttempt::Outcome::success(output));
    EXPECT_EQ(BookChecks::decodeErrors(output), QString());
    EXPECT_EQ(BookChecks::probedChapters(output).size(), 1);
    EXPECT_EQ(real.built, (std::vector<std::pair<QUuid, qint64>>{{real.state.id, 3}}));
    EXPECT_TRUE(log.kinds().contains("runFinished"));
    EXPECT_TRUE(log.kinds().contains("progress"));
}

// A book whose middle chapter starts in the first file, holds all of the
// second and ends in the third is queued; the queue is closed and opened
// again from its file, then runs: the book read from the library is built
// with every file's audio in its place.
TEST(QueueRecoveryTest, AJobReadBackBuildsEveryFileOfAChapterAcrossFiles)
{
    QTemporaryDir dir;
    const QList<Track> files = SpanningBook::makeFiles(dir.filePath("src"));
    ASSERT_EQ(files.size(), 3);
    BookmarksStore laid;
    ASSERT_TRUE(SpanningBook::layChapters(laid, files));
    QList<QUrl> sources;
    for (const Track& t : files)
        sources.append(t.url());
    RealQueue real(dir.path(), laid.bookmarks(), sources);
    {
        QueueService before(real.parts);
        await(before.loadAtLaunch());
        ASSERT_TRUE(await(before.enqueue(bookJob(real.state.id, QUrl::fromLocalFile(dir.filePath("out/Queued Book"))), {})));
    }
    real.parts.store = std::make_shared<QueueStore>(dir.filePath("Queue"));
    QueueService service(real.parts);
    await(service.loadAtLaunch());
    ASSERT_EQ(await(service.snapshot()).jobs.size(), 1u);
    const QFuture<void> running = service.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.isFinished(); }, 240000));

    const QueueJob done = await(service.snapshot()).jobs.front();
    ASSERT_EQ(done.status, S::completed);
    const QString output = dir.filePath("out/Queued Book.m4b");
    EXPECT_EQ(BookChecks::probedChapters(output).size(), 4);
    EXPECT_EQ(SpanningBook::problems(output), QString());
}

// Runs only inside the child process of the test below: a real queue build
// that is killed while its part file is being written.
TEST(QueueKillChild, RealBuildKilledWhileWriting)
{
    const QByteArray env = qgetenv(kRealKillChildEnv);
    if (env.isEmpty())
        GTEST_SKIP() << "runs only as the child of QueueRecoveryTest";
    const QString root = QString::fromLocal8Bit(env);
    WorkArea::setRootOverride(root + "/work");
    RealQueue real(root, root + "/src/01 Tone.mp3", 30.0);
    QueueService service(real.parts);
    await(service.loadAtLaunch());
    ASSERT_TRUE(await(service.enqueue(bookJob(kBook, QUrl::fromLocalFile(root + "/out/Queued Book")), {})));
    // The book is written whole under its part name; the kill comes before it takes its own.
    OutputPart::setMomentObserver([root](OutputPart::Moment moment, const QString&) {
        if (moment != OutputPart::Moment::beforeRename)
            return;
        writeBytes(root + "/writing", "yes");
        QThread::sleep(60);
    });
    (void)service.run();
    QTest::qWait(90000);
}

TEST(QueueRecoveryTest, AJobKilledWhileWritingResumesUnderItsOwnName)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/src");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=30", "-ac",
                                      "2", "-c:a", "libmp3lame", "-b:a", "64k", root + "/src/01 Tone.mp3"}));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRealKillChildEnv), root);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QueueKillChild.RealBuildKilledWhileWriting"});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root + "/writing") || child.state() != QProcess::Running; },
                                90000));
    ASSERT_TRUE(QFile::exists(root + "/writing")) << child.readAll().toStdString();
    child.kill(); // SIGKILL while the book is being written
    child.waitForFinished(10000);
    EXPECT_FALSE(QFile::exists(root + "/out/Queued Book.m4b")) << "nothing under the book's name";
    EXPECT_EQ(QDir(root + "/out").entryList({".Queued Book.tolvane-part-*"}, QDir::Files | QDir::Hidden).size(), 1)
        << "the whole part, not yet in place";

    // The next start: the job comes back interrupted and resumes under its own name.
    WorkArea::setRootOverride(root + "/work");
    RealQueue real(root, root + "/src/01 Tone.mp3", 30.0);
    QueueService service(real.parts);
    const QList<QUuid> interrupted = await(service.loadAtLaunch());
    ASSERT_EQ(interrupted.size(), 1);
    await(service.retry(interrupted[0]));
    const QFuture<void> running = service.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.isFinished(); }, 240000));
    WorkArea::setRootOverride({});

    const QueueJob done = await(service.snapshot()).jobs.front();
    ASSERT_EQ(done.status, S::completed);
    const QString output = root + "/out/Queued Book.m4b";
    EXPECT_EQ(done.outputURL, QUrl::fromLocalFile(output));
    EXPECT_EQ(BookChecks::decodeErrors(output), QString());
    EXPECT_EQ(QDir(root + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Queued Book.m4b"});
}
