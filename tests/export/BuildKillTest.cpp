// Real builds killed with SIGKILL at moments spread over the whole build and
// inside the moment the book is put in place: the book's name holds nothing,
// the previous book byte for byte, or the whole new book; and the next start's
// sweep leaves nothing of the dead process. A rebuild onto a full disk keeps
// the old book and names the lack of space. A per-chapter rebuild killed
// anywhere leaves, after the next start, the whole old set or the whole new
// one; a queued rebuild killed anywhere leaves the book under its name, and
// its resume rebuilds it there.

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "TestMedia.h"
#include "queue/QueueTestSupport.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/OutputPart.h"
#include "export/replace/OutputReplacement.h"
#include "export/replace/RecoveredOriginals.h"
#include "platform/SecurityScopedBookmark.h"
#include "model/ExportError.h"
#include "mp4/MP4MoovReader.h"
#include "export/queue/QueueOutputNames.h"
#include "platform/WorkArea.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const char* const kChildEnv = "TOLVANE_BUILD_KILL_CHILD";
const char* const kMomentEnv = "TOLVANE_BUILD_KILL_MOMENT";
const char* const kGenerationEnv = "TOLVANE_BUILD_KILL_GENERATION";
constexpr int kChapters = 4;
const QString kQueuedBook = QStringLiteral("Queued Book 0.m4b");
const QUuid kQueuedBookID = QUuid::fromString(QStringLiteral("3A0E51D2-8B7C-4F61-9E2D-5C4B3A291807"));

QString sha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("absent");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

void writeMarker(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("1");
}

// The chapters of the book the parent made: one MP3 per chapter, in name order.
QList<Bookmark> bookIn(const QString& folder)
{
    return ExportRoadSupport::bookOfFiles(folder, QStringLiteral("mp3"), QStringLiteral("mp3"), 2);
}

ExportSettings bookSettings()
{
    ExportSettings settings;
    settings.outputFormat = OutputFormat::m4b;
    return settings;
}

// Runs only inside the child process the tests below start and kill.
TEST(BuildKillChild, RealBuild)
{
    const QByteArray rootText = qgetenv(kChildEnv);
    if (rootText.isEmpty())
        GTEST_SKIP() << "runs only as the child of BuildKillTest";
    const QString root = QString::fromLocal8Bit(rootText);
    WorkArea::setRootOverride(root + QStringLiteral("/work"));
    const QByteArray moment = qgetenv(kMomentEnv);
    if (!moment.isEmpty())
        OutputPart::setMomentObserver([root, moment](OutputPart::Moment at, const QString&) {
            const bool wanted = (moment == "beforeRename" && at == OutputPart::Moment::beforeRename)
                || (moment == "afterRename" && at == OutputPart::Moment::afterRename);
            if (!wanted)
                return;
            writeMarker(root + QStringLiteral("/moment"));
            QThread::sleep(60);
        });
    const auto service = ExportRoadSupport::makeService(root + QStringLiteral("/prefs.ini"));
    const QList<Bookmark> book = bookIn(root + QStringLiteral("/src"));
    ASSERT_EQ(book.size(), kChapters);
    writeMarker(root + QStringLiteral("/started"));
    const auto outcome
        = ExportRoadSupport::build(*service, book, BookMetadata{.title = QStringLiteral("Book")},
                                   QUrl::fromLocalFile(root + QStringLiteral("/out/Book.m4b")), bookSettings());
    ASSERT_TRUE(outcome && outcome->succeeded());
    writeMarker(root + QStringLiteral("/done"));
}

// A small picture, so that a per-chapter set holds a cover beside its chapters.
QByteArray coverBytes()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

QString childRoot()
{
    const QString root = QString::fromLocal8Bit(qgetenv(kChildEnv));
    WorkArea::setRootOverride(root + QStringLiteral("/work"));
    AppFolders::setApplicationSupportOverride(root + QStringLiteral("/support"));
    return root;
}

// Stops the child at a moment of putting a file in place ("beforeRename",
// "afterRename") or of swapping a set in ("set:<renames done>"), until it is killed.
void stallAtMoment(const QString& root)
{
    const QByteArray moment = qgetenv(kMomentEnv);
    if (moment.isEmpty())
        return;
    const auto stall = [root] {
        writeMarker(root + QStringLiteral("/moment"));
        QThread::sleep(60);
    };
    if (moment.startsWith("set:")) {
        const int at = moment.mid(4).toInt();
        FileSetCommit::setRenameObserver([stall, at](int done, const QString&) {
            if (done == at)
                stall();
        });
        return;
    }
    OutputPart::setMomentObserver([stall, moment](OutputPart::Moment at, const QString&) {
        if ((moment == "beforeRename" && at == OutputPart::Moment::beforeRename)
            || (moment == "afterRename" && at == OutputPart::Moment::afterRename))
            stall();
    });
}

// The queued library book: the parent's chapters, and its previous build
// recorded at out/"Queued Book 0.m4b".
QueueBuildInput queuedBookInput(const QString& root)
{
    QueueBuildInput input;
    input.bookmarks = bookIn(root + QStringLiteral("/src"));
    input.metadata.title = QStringLiteral("Queued Book");
    input.revision = 2;
    const QUrl previous = QUrl::fromLocalFile(root + QStringLiteral("/out/") + kQueuedBook);
    input.previousBuildOutputs = {BuildRecord::Output{previous, SecurityScopedBookmark::create(previous)}};
    return input;
}

std::unique_ptr<QueueService> queueOver(const QString& root, std::shared_ptr<DefaultExportService> exporter)
{
    QueueService::Parts parts;
    parts.store = std::make_shared<QueueStore>(root + QStringLiteral("/Queue"));
    parts.exportService = std::move(exporter);
    auto books = std::make_shared<queue_test::FakeBookSource>();
    books->set(kQueuedBookID, queuedBookInput(root));
    parts.bookSource = books;
    return std::make_unique<QueueService>(parts);
}

// Runs only inside the child process: a per-chapter M4A build (with a
// cover) into root/chapters, its book title carrying the generation.
TEST(BuildKillChild, PerChapterBuild)
{
    if (qgetenv(kChildEnv).isEmpty())
        GTEST_SKIP() << "runs only as the child of BuildKillTest";
    const QString root = childRoot();
    stallAtMoment(root);
    const auto service = ExportRoadSupport::makeService(root + QStringLiteral("/prefs.ini"));
    const QList<Bookmark> book = bookIn(root + QStringLiteral("/src"));
    ASSERT_EQ(book.size(), kChapters);
    ExportSettings settings;
    settings.outputFormat = OutputFormat::m4a;
    BookMetadata metadata;
    metadata.title = QStringLiteral("Book ") + QString::fromLatin1(qgetenv(kGenerationEnv));
    metadata.coverImageData = coverBytes();
    writeMarker(root + QStringLiteral("/started"));
    const auto outcome = ExportRoadSupport::build(*service, book, metadata,
                                                  QUrl::fromLocalFile(root + QStringLiteral("/chapters")), settings);
    ASSERT_TRUE(outcome && outcome->succeeded())
        << (outcome ? localizedDescription(outcome->error).toStdString() : std::string("no outcome"));
    writeMarker(root + QStringLiteral("/done"));
}

// Runs only inside the child process: the queue rebuilds the library book
// over its previous build, through the real export.
TEST(BuildKillChild, QueueRebuild)
{
    if (qgetenv(kChildEnv).isEmpty())
        GTEST_SKIP() << "runs only as the child of BuildKillTest";
    const QString root = childRoot();
    stallAtMoment(root);
    // The moment the new book takes the name is marked (and, when asked,
    // the child stops on either side of it until it is killed).
    const QByteArray moment = qgetenv(kMomentEnv);
    OutputReplacement::setMomentObserver([root, moment](OutputReplacement::Moment at) {
        const bool before = at == OutputReplacement::Moment::beforeRename;
        writeMarker(root + (before ? QStringLiteral("/renaming") : QStringLiteral("/placed")));
        if ((moment == "rebuild:beforeRename" && before) || (moment == "rebuild:afterRename" && !before)) {
            writeMarker(root + QStringLiteral("/moment"));
            QThread::sleep(60);
        }
    });
    auto queue = queueOver(root, ExportRoadSupport::makeService(root + QStringLiteral("/prefs.ini")));
    queue_test::await(queue->loadAtLaunch());
    const QUrl output = QUrl::fromLocalFile(root + QStringLiteral("/out/") + kQueuedBook);
    const QueueJob job = queue_test::bookJob(kQueuedBookID, output);
    ASSERT_TRUE(queue_test::await(queue->enqueue(job, {QueueOutputNames::outputPathKey(output)})));
    writeMarker(root + QStringLiteral("/started"));
    const QFuture<void> running = queue->run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.isFinished(); }, 120000));
    const QueueJob done = queue_test::await(queue->snapshot()).jobs.front();
    ASSERT_EQ(done.status, QueueJobStatus::completed);
    ASSERT_EQ(done.outputURL, output);
    writeMarker(root + QStringLiteral("/done"));
}

class BuildKillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        for (const char* sub : {"src", "out", "work", "tmp"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        ASSERT_EQ(ExportRoadSupport::makeToneBook(root + QStringLiteral("/src"), kChapters, QStringLiteral("mp3"),
                                                  {"-c:a", "libmp3lame", "-b:a", "64k"}, QStringLiteral("mp3"))
                      .size(),
                  kChapters);
    }
    void TearDown() override
    {
        WorkArea::setRootOverride({});
        AppFolders::setApplicationSupportOverride({});
    }

    QString book() const { return root + QStringLiteral("/out/Book.m4b"); }

    struct Run {
        bool finished = false; // the build ended by itself before the kill
        qint64 buildMs = 0;    // from the start of the build to the end of the process
    };

    // Whether the build began to write in the output folder: a new entry
    // there, or the book changed.
    bool writingBegan(const QStringList& entriesBefore, const QFileInfo& bookBefore) const
    {
        const QStringList now
            = QDir(root + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (now != entriesBefore)
            return true;
        const QFileInfo book(this->book());
        return book.exists()
            && (book.size() != bookBefore.size()
                || book.lastModified() != bookBefore.lastModified());
    }

    // Starts a child build; kills it `afterMs` after its build began (never
    // when negative), or as soon as it reaches `moment`; with `afterWriting`,
    // `afterMs` counts from the moment it began to write in the output folder.
    Run runChild(qint64 afterMs, const QByteArray& moment = {}, bool afterWriting = false,
                 const QString& childTest = QStringLiteral("BuildKillChild.RealBuild"), int generation = 0)
    {
        const QStringList entriesBefore
            = QDir(root + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QFileInfo bookBefore(book());
        for (const char* marker : {"/started", "/done", "/moment", "/renaming", "/placed"})
            QFile::remove(root + QLatin1String(marker));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildEnv), root);
        env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
        if (!moment.isEmpty())
            env.insert(QString::fromLatin1(kMomentEnv), QString::fromLatin1(moment));
        env.insert(QString::fromLatin1(kGenerationEnv), QString::number(generation));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + childTest});
        EXPECT_TRUE(child.waitForStarted(10000));
        QElapsedTimer wait;
        wait.start();
        while (!QFile::exists(root + QStringLiteral("/started")) && child.state() == QProcess::Running
               && wait.elapsed() < 60000)
            QThread::msleep(2);
        QElapsedTimer build;
        build.start();
        Run run;
        const QString watched = root + (moment.isEmpty() ? QStringLiteral("/done") : QStringLiteral("/moment"));
        bool writing = false;
        QElapsedTimer sinceWriting;
        while (child.state() == QProcess::Running && wait.elapsed() < 120000) {
            if (afterWriting && !writing && writingBegan(entriesBefore, bookBefore)) {
                writing = true;
                sinceWriting.start();
            }
            if (afterWriting && writing && sinceWriting.elapsed() >= afterMs)
                break;
            if (!afterWriting && moment.isEmpty() && afterMs >= 0 && build.elapsed() >= afterMs)
                break;
            if (!moment.isEmpty() && QFile::exists(watched))
                break;
            if (!afterWriting || !writing)
                child.waitForFinished(1);
        }
        run.buildMs = build.elapsed();
        if (child.state() == QProcess::Running && (afterMs >= 0 || !moment.isEmpty()))
            child.kill(); // SIGKILL: nothing of the child's own clean-up runs
        child.waitForFinished(30000);
        run.finished = QFile::exists(root + QStringLiteral("/done"));
        lastOutput = child.readAll();
        return run;
    }

    // What the next start does, then: nothing of a dead process is left.
    void sweepAndCheckNothingLeft(const QString& when)
    {
        WorkArea::setRootOverride(root + QStringLiteral("/work"));
        WorkArea::sweep();
        const QStringList owners = QDir(root + QStringLiteral("/work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& owner : owners)
            EXPECT_TRUE(OwnerMark::isAlive(owner)) << when.toStdString() << ": left " << owner.toStdString();
        const QStringList out = QDir(root + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : out)
            EXPECT_EQ(name, QStringLiteral("Book.m4b")) << when.toStdString() << ": left beside the book";
        // Qt's runtime folder and the test harness's own home are not the build's.
        QStringList temporary
            = QDir(root + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        temporary.removeIf([](const QString& name) {
            return name.startsWith(QStringLiteral("runtime-")) || name.startsWith(QStringLiteral("tolvane-test-home-"));
        });
        EXPECT_TRUE(temporary.isEmpty()) << when.toStdString() << ": left in the temporary folder: "
                                         << temporary.join(QLatin1Char(' ')).toStdString();
    }

    // What the next start does: the launch sweep settles what the dead
    // build left beside its outputs, and its work goes.
    void nextStart()
    {
        AppFolders::setApplicationSupportOverride(root + QStringLiteral("/support"));
        WorkArea::setRootOverride(root + QStringLiteral("/work"));
        sweepSafeReplaceLeftovers(86400);
        WorkArea::sweep();
    }

    static QStringList everything(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                      QDir::Name);
    }

    // A whole book: its movie box, all of its audio and every chapter mark.
    bool isWholeBook(const QString& path) const
    {
        try {
            MP4MoovReader::read(path);
        } catch (...) {
            return false;
        }
        return ExportRoadSupport::measuredSeconds(path) > 0.9 * kChapters * ExportRoadSupport::chapterSeconds
            && BookChecks::probedChapters(path).size() == kChapters;
    }

    // After a kill the name holds the previous book byte for byte, or the
    // whole new one (the kill came after the rename); the new one is then
    // the book the next kill must keep.
    void settle(QString& previous, const QString& when) const
    {
        const QString now = sha(book());
        if (now == previous)
            return;
        EXPECT_TRUE(isWholeBook(book())) << when.toStdString() << ": the name holds neither the previous book nor a whole new one";
        previous = now;
    }

    QTemporaryDir dir;
    QString root;
    QByteArray lastOutput;
};

TEST_F(BuildKillTest, AKillAtAnyMomentLeavesTheBookWholeOrAsItWas)
{
    // The first build, whole, gives the build's length and the previous book.
    const Run first = runChild(-1);
    ASSERT_TRUE(first.finished) << lastOutput.toStdString();
    ASSERT_TRUE(isWholeBook(book()));
    // The shorter of two whole builds: a busy machine at the first does not
    // push every kill past the end of the later, quicker ones.
    const Run second = runChild(-1);
    ASSERT_TRUE(second.finished) << lastOutput.toStdString();
    const qint64 length = std::max<qint64>(std::min(first.buildMs, second.buildMs), 200);
    sweepAndCheckNothingLeft(QStringLiteral("after a whole build"));

    // Without a previous book, a killed build leaves no file under the name.
    QFile::rename(book(), root + QStringLiteral("/previous.m4b"));
    for (int i = 0; i < 4; ++i) {
        runChild(length * (2 * i + 1) / 8);
        // A kill after the rename (before the child could say so) leaves the whole new book.
        if (QFile::exists(book())) {
            EXPECT_TRUE(isWholeBook(book())) << "kill " << i << " with no previous book";
            QFile::remove(book());
        }
        sweepAndCheckNothingLeft(QStringLiteral("kill %1 without a previous book").arg(i));
    }
    QFile::rename(root + QStringLiteral("/previous.m4b"), book());

    // Over a previous book: 20 kills spread over the whole build.
    QString previous = sha(book());
    constexpr int kills = 20;
    int interrupted = 0;
    for (int i = 0; i < kills; ++i) {
        const Run run = runChild(length * i / kills);
        if (!run.finished)
            ++interrupted;
        settle(previous, QStringLiteral("kill %1 at %2 ms of %3").arg(i).arg(run.buildMs).arg(length));
        sweepAndCheckNothingLeft(QStringLiteral("kill %1").arg(i));
    }
    EXPECT_GE(interrupted, kills / 4) << "kills should land inside the build";

    // While the book is being written: kills from the moment the build first
    // writes beside the book's name.
    for (const qint64 delay : {0, 1, 3, 6, 10, 15, 25, 40, 60, 100}) {
        runChild(delay, {}, true);
        settle(previous, QStringLiteral("kill %1 ms into the write").arg(delay));
        sweepAndCheckNothingLeft(QStringLiteral("kill %1 ms into the write").arg(delay));
    }

    // Inside the moment the book is put in place.
    const Run before = runChild(-1, "beforeRename");
    EXPECT_FALSE(before.finished);
    EXPECT_EQ(sha(book()), previous) << "killed just before the rename";
    sweepAndCheckNothingLeft(QStringLiteral("kill before the rename"));

    const Run after = runChild(-1, "afterRename");
    EXPECT_FALSE(after.finished);
    EXPECT_NE(sha(book()), QStringLiteral("absent"));
    EXPECT_TRUE(isWholeBook(book())) << "killed just after the rename";
    sweepAndCheckNothingLeft(QStringLiteral("kill after the rename"));
}

// A rebuild onto a disk too small for the new book: the error names the lack
// of space, the old book stays byte for byte, and no part file is left.
TEST_F(BuildKillTest, ARebuildOntoAFullDiskKeepsTheOldBook)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QString small = root + QStringLiteral("/small");
    QDir().mkpath(small);
    QProcess mount;
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here: " << mount.readAllStandardError().toStdString();
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount{small};

    // A long chapter, so the new book needs more than the disk has left.
    const QString longSource = root + QStringLiteral("/long/00.mp3");
    QDir().mkpath(root + QStringLiteral("/long"));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=40", "-ac",
                                      "2", "-c:a", "libmp3lame", "-b:a", "128k", longSource}));
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(longSource);
    f.duration = 40;
    f.cachedCodec = QStringLiteral("mp3");
    f.cachedSampleRate = 44100;
    f.cachedChannels = 2;
    f.cachedBitrate = 128000;
    Bookmark chapter;
    chapter.title = QStringLiteral("Chapter 1");
    chapter.tracks = {Track(f)};

    const QString old = small + QStringLiteral("/Book.m4b");
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(880 * 1024, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131) & 0xff);
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const QString before = sha(old);

    WorkArea::setRootOverride(root + QStringLiteral("/work"));
    const auto service = ExportRoadSupport::makeService(root + QStringLiteral("/prefs.ini"));
    ExportSettings settings = bookSettings();
    settings.bitrateMode = BitrateMode::cbr;
    settings.cbrBitrateKbps = 128;
    const auto outcome = ExportRoadSupport::build(*service, {chapter}, BookMetadata{.title = QStringLiteral("Book")},
                                                  QUrl::fromLocalFile(old), settings);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->succeeded());
    const QString message = localizedDescription(outcome->error);
    EXPECT_TRUE(message.contains(QStringLiteral("space"), Qt::CaseInsensitive)) << message.toStdString();
    EXPECT_EQ(sha(old), before);
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Book.m4b")});
}

// A per-chapter rebuild over a previous set of chapter files and cover, in a
// folder that also holds a file of the user's, killed at each rename of the
// swap and at moments spread over the build: after the next start the folder
// holds the whole previous set or the whole new one, never a mix, and the
// user's file as it was.
TEST_F(BuildKillTest, APerChapterRebuildKilledAnywhereLeavesOneWholeSet)
{
    const QString child = QStringLiteral("BuildKillChild.PerChapterBuild");
    const QString folder = root + QStringLiteral("/chapters");
    QDir().mkpath(folder);
    {
        QFile notes(folder + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("the user's own notes");
    }
    const QString notesBefore = sha(folder + QStringLiteral("/notes.txt"));
    int generation = 1;
    const Run first = runChild(-1, {}, false, child, generation);
    ASSERT_TRUE(first.finished) << lastOutput.toStdString();
    QStringList set = everything(folder);
    set.removeOne(QStringLiteral("notes.txt"));
    ASSERT_EQ(set.size(), kChapters + 1) << set.join(' ').toStdString();
    ASSERT_TRUE(set.contains(QStringLiteral("cover.jpg")));
    QStringList chapters = set;
    chapters.removeOne(QStringLiteral("cover.jpg"));
    const auto hashes = [&] {
        QMap<QString, QString> h;
        for (const QString& name : chapters)
            h.insert(name, sha(QDir(folder).filePath(name)));
        return h;
    };
    QMap<QString, QString> previous = hashes();
    const qint64 length = std::max<qint64>(first.buildMs, 200);
    QStringList expectedEntries = set;
    expectedEntries << QStringLiteral("notes.txt");
    expectedEntries.sort();

    int mixed = 0;
    // After the next start: the previous set untouched, or every chapter a
    // whole file of the new build.
    const auto check = [&](const QString& when, int built) {
        nextStart();
        EXPECT_EQ(everything(folder), expectedEntries) << when.toStdString();
        EXPECT_EQ(sha(folder + QStringLiteral("/notes.txt")), notesBefore) << when.toStdString();
        const QMap<QString, QString> now = hashes();
        int kept = 0;
        for (const QString& name : chapters)
            kept += now.value(name) == previous.value(name) ? 1 : 0;
        if (kept == chapters.size())
            return;
        if (kept != 0) {
            ++mixed;
            ADD_FAILURE() << when.toStdString() << ": " << kept << " of " << chapters.size()
                          << " chapters are the previous build's";
            return;
        }
        for (const QString& name : chapters) {
            const QString path = QDir(folder).filePath(name);
            EXPECT_EQ(BookChecks::probedFormatTags(path).value(QStringLiteral("album")).toString(),
                      QStringLiteral("Book %1").arg(built))
                << when.toStdString() << ": " << name.toStdString();
            EXPECT_NEAR(BookChecks::probedDuration(path), ExportRoadSupport::chapterSeconds, 0.1)
                << when.toStdString() << ": " << name.toStdString();
        }
        previous = now;
    };

    // At each rename of the swap, the first right after the set was decided.
    for (int at = 0; at <= set.size(); ++at) {
        ++generation;
        const Run run = runChild(-1, "set:" + QByteArray::number(at), false, child, generation);
        EXPECT_FALSE(run.finished);
        EXPECT_TRUE(QFile::exists(root + QStringLiteral("/moment"))) << lastOutput.toStdString();
        check(QStringLiteral("kill after %1 renames of the swap").arg(at), generation);
    }
    // Spread over the build, and just before the swap.
    for (int i = 0; i < 4; ++i) {
        ++generation;
        const Run run = runChild(length * (2 * i + 1) / 8, {}, false, child, generation);
        check(QStringLiteral("kill at %1 ms of %2").arg(run.buildMs).arg(length), generation);
    }
    ++generation;
    runChild(-1, "afterRename", false, child, generation);
    check(QStringLiteral("kill when the last chapter was whole"), generation);
    EXPECT_EQ(mixed, 0);
}

// A queued rebuild of a library book whose previous build is recorded under
// the name "Queued Book 0.m4b", killed at moments spread over the build, on
// each side of writing the new book and on each side of the one rename that
// puts it under the name. Until that rename the previous book is under its
// name at every kill; after the next start the name holds the previous book
// (or, when the kill came after the rename, the whole new one), nothing
// hidden is left beside it, and resuming rebuilds the book under its own
// name, never as "Queued Book 0 2.m4b".
TEST_F(BuildKillTest, AQueuedRebuildKilledAnywhereKeepsTheBookAndItsName)
{
    const QString child = QStringLiteral("BuildKillChild.QueueRebuild");
    AppFolders::setApplicationSupportOverride(root + QStringLiteral("/support"));
    WorkArea::setRootOverride(root + QStringLiteral("/work"));
    const auto exporter = ExportRoadSupport::makeService(root + QStringLiteral("/prefs.ini"));
    const QString previousCopy = root + QStringLiteral("/previous.m4b");
    const auto made = ExportRoadSupport::build(*exporter, bookIn(root + QStringLiteral("/src")),
                                               BookMetadata{.title = QStringLiteral("Old Book")},
                                               QUrl::fromLocalFile(previousCopy), bookSettings());
    ASSERT_TRUE(made && made->succeeded());
    const QString old = sha(previousCopy);
    const QString name = root + QStringLiteral("/out/") + kQueuedBook;
    const QString out = root + QStringLiteral("/out");
    const auto reset = [&] {
        QDir(root + QStringLiteral("/Queue")).removeRecursively();
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        ASSERT_TRUE(QFile::copy(previousCopy, name));
    };
    const auto isNewBook = [&](const QString& path) {
        return isWholeBook(path)
            && BookChecks::probedFormatTags(path).value(QStringLiteral("title")).toString() == QStringLiteral("Queued Book");
    };

    reset();
    const Run whole = runChild(-1, {}, false, child);
    ASSERT_TRUE(whole.finished) << lastOutput.toStdString();
    EXPECT_EQ(everything(out), QStringList{kQueuedBook});
    EXPECT_TRUE(isNewBook(name));
    const qint64 length = std::max<qint64>(whole.buildMs, 200);

    struct Kill {
        qint64 afterMs;
        QByteArray moment;
    };
    const QList<Kill> kills{{0, {}},
                            {length / 6, {}},
                            {length / 3, {}},
                            {length / 2, {}},
                            {length * 2 / 3, {}},
                            {length * 5 / 6, {}},
                            {-1, "beforeRename"},
                            {-1, "afterRename"},
                            {-1, "rebuild:beforeRename"},
                            {-1, "rebuild:afterRename"}};
    for (const Kill& kill : kills) {
        reset();
        const Run run = runChild(kill.afterMs, kill.moment, false, child);
        const QString when = kill.moment.isEmpty() ? QStringLiteral("kill at %1 ms of %2").arg(run.buildMs).arg(length)
                                                   : QStringLiteral("kill at ") + QString::fromLatin1(kill.moment);
        // Until the one rename the old book never leaves its name; from it on
        // the whole new one is there (a kill in the rename's own moment
        // finds one of the two).
        if (QFile::exists(root + QStringLiteral("/placed")))
            EXPECT_TRUE(isNewBook(name)) << when.toStdString();
        else if (QFile::exists(root + QStringLiteral("/renaming")))
            EXPECT_TRUE(sha(name) == old || isNewBook(name)) << when.toStdString();
        else
            EXPECT_EQ(sha(name), old) << when.toStdString() << ": the old book is under its name before the rename";
        nextStart();
        EXPECT_EQ(everything(out), QStringList{kQueuedBook}) << when.toStdString();
        if (run.finished) {
            EXPECT_TRUE(isNewBook(name)) << when.toStdString();
            continue;
        }
        // A kill after the new book took the name, before the job was marked
        // done, leaves that whole new book there; anything else is the old one.
        EXPECT_TRUE(sha(name) == old || isNewBook(name))
            << when.toStdString() << ": the previous book (or the whole new one) is under its name";

        // Resume, in the next process.
        auto queue = queueOver(root, exporter);
        const QList<QUuid> interrupted = queue_test::await(queue->loadAtLaunch());
        for (const QUuid& id : interrupted)
            queue_test::await(queue->retry(id));
        const QFuture<void> running = queue->run();
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.isFinished(); }, 120000)) << when.toStdString();
        const QueueJob done = queue_test::await(queue->snapshot()).jobs.front();
        EXPECT_EQ(done.status, QueueJobStatus::completed) << when.toStdString();
        EXPECT_EQ(done.outputURL, QUrl::fromLocalFile(name)) << when.toStdString();
        EXPECT_EQ(everything(out), QStringList{kQueuedBook}) << when.toStdString();
        EXPECT_TRUE(isNewBook(name)) << when.toStdString();
    }
}

} // namespace
