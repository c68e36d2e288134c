/*
 * Checks how QueueStore keeps the build queue in queue.json: what it accepts, drops, moves aside
 * and reports. The tests write the file's bytes by hand or through save, run load, save or
 * recoverInterrupted, and compare both the returned jobs and what is left on disk. jobObject
 * supplies real jobs with a chosen id and status text, so one field can be spoiled while the rest
 * stays valid. The fixture gives a test its own temporary folder and therefore starts it without a
 * queue file. The last test makes its own stores and listens to RecoveryNotices instead of the
 * log.
 */
#include "QueueTestSupport.h"
#include "../Mp4TestSupport.h"

#include "export/queue/QueueErrors.h"
#include "platform/RecoveryNotices.h"

#include <QDir>
#include <QFile>

using namespace queue_test;

namespace {

const QString dropped1 = QStringLiteral("[Queue] dropped 1 undecodable job(s) from queue.json");
const QString unreadable = QStringLiteral("[Queue] queue.json unreadable — quarantined as queue.json.corrupt");
const QString everyDecode = QStringLiteral("[Queue] queue.json failed every decode — quarantined as queue.json.corrupt");

// Builds a valid job and then edits its JSON, because a QueueJob could not hold an id such as
// "xyz" or a status outside its enum. An empty status removes the key altogether. The random id
// given to bookJob is overwritten, and the title also names the output file.
QByteArray jobObject(const QString& id, const QString& status, const QString& title)
{
    QueueJob job = bookJob(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/out/") + title + ".m4b"), title);
    Json j = job.toJson();
    if (status.isEmpty())
        j.erase("status");
    else
        j["status"] = status.toStdString();
    j["id"] = id.toStdString();
    return JsonCoding::serialize(j);
}

// Members are initialised in the order of declaration: base needs dir, store needs base, and file
// and corrupt are asked from store. Reordering them would use members that are not yet
// constructed.
class QueueStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString base = dir.filePath(QStringLiteral("Queue"));
    std::shared_ptr<QueueStore> store = std::make_shared<QueueStore>(base);
    QString file = store->queueFileURL();
    QString corrupt = store->quarantineURL();
};

} // namespace

// Each fixture file: what load gives, the log line, and what is left on disk.
TEST_F(QueueStoreTest, LoadTable)
{
    // QUuid prints lower-case digits; upper case is the form the store itself writes.
    const QString good1 = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString good3 = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Despite its name this holds five jobs: good ones at both ends, and between them one without
    // a status, one whose id is no UUID, and one with the status "paused" and a braced id. Load
    // must keep 2 of the 5 and log 3 as dropped.
    const QByteArray three = "{\"schemaVersion\":1,\"jobs\":[" + jobObject(good1, "pending", "A") + ","
        + jobObject(QUuid::createUuid().toString(QUuid::WithoutBraces), "", "NoStatus") + ","
        + jobObject("xyz", "pending", "BadId") + "," + jobObject(QUuid::createUuid().toString(), "paused", "Paused")
        + "," + jobObject(good3, "failed", "C") + "]}";
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // none: no file
        int jobs;
        QString logLine;                    // "" none
        // What the row expects on disk: no queue file, the file unchanged, the file moved to the
        // quarantine path, or a copy of it there plus a new queue file with the surviving jobs.
        enum { absent, same, quarantined, rewritten } after;
        bool throws = false;
    };
    // The rows separate damage from version. Unparsable text or a missing "jobs" is quarantined,
    // version 2 is refused with an exception and left in place, and version 0 gives no jobs, no
    // log line and an untouched file.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 0, {}, Case::absent},
        {"empty object", QByteArray("{}"), 0, unreadable, Case::quarantined},
        {"not json", QByteArray("not json"), 0, unreadable, Case::quarantined},
        {"version as text", QByteArray("{\"schemaVersion\":\"1\",\"jobs\":[]}"), 0, unreadable, Case::quarantined},
        {"version 2", QByteArray("{\"schemaVersion\":2,\"jobs\":[]}"), 0, {}, Case::same, true},
        {"version 0", QByteArray("{\"schemaVersion\":0,\"jobs\":[]}"), 0, {}, Case::same},
        {"no jobs", QByteArray("{\"schemaVersion\":1}"), 0, everyDecode, Case::quarantined},
        {"bad middle jobs", three, 2, QStringLiteral("[Queue] dropped 3 undecodable job(s) from queue.json"),
         Case::rewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder, so a quarantine copy left by an earlier row could otherwise
        // satisfy a later row's check.
        QFile::remove(file);
        QFile::remove(corrupt);
        if (c.content)
            writeBytes(file, *c.content);
        Mp4Test::LogCapture capture;
        std::vector<QueueJob> jobs;
        bool threw = false;
        try {
            jobs = await(store->load());
        } catch (const QueueStoreError&) {
            // Another exception type would leave the test body and fail it. After a throw jobs is
            // still empty, which is why the version 2 row expects 0.
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(int(jobs.size()), c.jobs);
        // Lines without the tag are ignored, so unrelated logging cannot fail a row. The contains
        // call below compares whole lines, not parts of them.
        const QStringList queueLines = capture.lines().filter(QStringLiteral("[Queue]"));
        if (c.logLine.isEmpty())
            EXPECT_TRUE(queueLines.isEmpty()) << queueLines.join('\n').toStdString();
        else
            EXPECT_TRUE(queueLines.contains(c.logLine)) << queueLines.join('\n').toStdString();
        switch (c.after) {
        case Case::absent: EXPECT_FALSE(QFile::exists(file)); break;
        case Case::same: EXPECT_EQ(readBytes(file), *c.content); break;
        case Case::quarantined:
            EXPECT_FALSE(QFile::exists(file));
            EXPECT_EQ(readBytes(corrupt), *c.content);
            break;
        case Case::rewritten:
            // The dropped jobs stay readable in the copy; the file keeps the two good ones in order.
            EXPECT_EQ(readBytes(corrupt), *c.content);
            const std::vector<QueueJob> again = store->load().result();
            // Stops the test on a wrong count, because the next lines index both elements.
            ASSERT_EQ(again.size(), 2u);
            EXPECT_EQ(again[0].id, QUuid::fromString(good1));
            EXPECT_EQ(again[1].id, QUuid::fromString(good3));
            // The rewritten file must be exactly what encode gives for the surviving jobs.
            EXPECT_EQ(readBytes(file), QueueStore::encode(again));
            break;
        }
    }
}

TEST_F(QueueStoreTest, NewerVersionThrowsItsNumberAndRecoveryLeavesItAlone)
{
    // The job says "running", the status recovery would normally change, so a recovery that
    // ignored the version would show in the byte comparison at the end.
    const QByteArray newer = "{\"schemaVersion\":2,\"jobs\":[{\"status\":\"running\"}]}";
    writeBytes(file, newer);
    // Both calls finish while this list is built, before the first error is examined.
    for (auto error : {errorOf(store->load()), errorOf(store->recoverInterrupted())}) {
        try {
            std::rethrow_exception(error);
        } catch (const QueueStoreError& e) {
            EXPECT_EQ(e.kind(), QueueStoreError::Kind::unsupportedSchema);
            EXPECT_EQ(e.version(), 2);
        } catch (...) {
            ADD_FAILURE() << "wrong error";
        }
    }
    EXPECT_EQ(readBytes(file), newer);
    EXPECT_FALSE(QFile::exists(corrupt));
}

TEST_F(QueueStoreTest, QueueFileThatIsAFolderIsAReadErrorAndStays)
{
    // A folder at the file's path makes reading it as a file fail. The inner folder shows
    // afterwards that the contents were neither moved nor removed.
    QDir().mkpath(file + QStringLiteral("/inside"));
    std::exception_ptr error = errorOf(store->load());
    // rethrow_exception needs a non-null pointer, so the test stops here if load succeeded.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const QueueStoreError& e) {
        EXPECT_EQ(e.kind(), QueueStoreError::Kind::readFailed);
        EXPECT_NE(e.code(), 0);
    }
    EXPECT_TRUE(QFileInfo(file + QStringLiteral("/inside")).isDir());
    EXPECT_FALSE(QFile::exists(corrupt));
}

// Ids are read in either case but written in one form, upper case without braces, which
// jobFolderName shares. The text of such a file changes on the next save while the job's identity
// stays the same.
TEST_F(QueueStoreTest, LowerCaseIdLoadsAndIsWrittenUpperCase)
{
    const QUuid id = QUuid::createUuid();
    const QString lower = id.toString(QUuid::WithoutBraces).toLower();
    writeBytes(file, "{\"schemaVersion\":1,\"jobs\":[" + jobObject(lower, "pending", "A") + "]}");
    const std::vector<QueueJob> jobs = store->load().result();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, id);
    await(store->save(jobs));
    EXPECT_TRUE(readBytes(file).contains(id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    EXPECT_EQ(QueueStore::jobFolderName(id), id.toString(QUuid::WithoutBraces).toUpper());
}

// Equal jobs alone would not reveal a change in number format or layout, so the bytes of two saves
// are compared too. The two jobs cover both origins, book and candidate.
TEST_F(QueueStoreTest, SaveLoadSaveGivesTheSameBytes)
{
    // In URL text "#" starts a fragment and would cut the path short; fromLocalFile keeps it as
    // part of the file name. The space and the non-ASCII letters must survive the round trip as
    // well.
    QueueJob a = bookJob(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/media/My Books/#1 Über Straße.m4b")),
                         QStringLiteral("Über #1"));
    // This is 1734160000.123 s since 1970. The start of 2001 lies 978307200 s later, and
    // 1734160000 - 978307200 = 755852800, the number looked for below. The 123 ms test that the
    // fraction is kept.
    a.createdAt = QDateTime::fromMSecsSinceEpoch(1734160000123, Qt::UTC);
    a.outputBookmarkData = QByteArray("\x01\x02bookmark", 10);
    JobAttempt attempt;
    attempt.id = QUuid::createUuid();
    attempt.startedAt = a.createdAt;
    attempt.endedAt = a.createdAt.addMSecs(1500);
    attempt.outcome = JobAttempt::Outcome::failure(JobAttempt::ErrorClass::transient, QStringLiteral("Ü “x”"));
    attempt.logPath = QStringLiteral("/q/jobs/x/log.txt");
    a.attempts = {attempt};
    a.status = QueueJobStatus::failed;
    QueueJob b = candidateJob({QStringLiteral("/in/a b#.mp3"), QStringLiteral("/in/ü.mp3")},
                              QUrl::fromLocalFile(QStringLiteral("/out/Folder #2")));
    await(store->save({a, b}));
    const QByteArray first = readBytes(file);
    const std::vector<QueueJob> loaded = store->load().result();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], a);
    EXPECT_EQ(loaded[1], b);
    await(store->save(loaded));
    EXPECT_EQ(readBytes(file), first);

    // Sorted keys, pretty-printed, "jobs" first, dates as seconds since 2001 with their fraction.
    EXPECT_TRUE(first.startsWith("{\n  \"jobs\": ["));
    EXPECT_TRUE(first.trimmed().endsWith("\"schemaVersion\": 1\n}"));
    // The match stops after two decimals, so the remaining digits may be printed in any way.
    EXPECT_TRUE(first.contains("\"createdAt\": 755852800.12")) << first.toStdString();
    const Json root = JsonCoding::parse(first);
    // An empty string sorts before every non-empty key, so the first comparison passes.
    std::string previous;
    for (auto it = root["jobs"][0].begin(); it != root["jobs"][0].end(); ++it) {
        EXPECT_LT(previous, it.key());
        previous = it.key();
    }
}

TEST_F(QueueStoreTest, RecoverInterruptedMarksRunningJobsOnceAndChangesNothingElse)
{
    QueueJob a = bookJob(QUuid::createUuid(), QUrl::fromLocalFile("/o/a.m4b"));
    QueueJob b = bookJob(QUuid::createUuid(), QUrl::fromLocalFile("/o/b.m4b"));
    QueueJob c = bookJob(QUuid::createUuid(), QUrl::fromLocalFile("/o/c.m4b"));
    a.status = QueueJobStatus::running;
    c.status = QueueJobStatus::running;
    // An attempt without an end time, as a job cut off while running may hold. Recovery must leave
    // it as it is.
    c.attempts.push_back(JobAttempt{QUuid::createUuid(), a.createdAt, std::nullopt, JobAttempt::Outcome::cancelled(), {}});
    await(store->save({a, b, c}));
    // The ids come back in queue order, without b, which was not running.
    EXPECT_EQ(store->recoverInterrupted().result(), (QList<QUuid>{a.id, c.id}));
    const std::vector<QueueJob> after = store->load().result();
    // Only the status is changed in the expected copies, so comparing whole jobs shows that
    // nothing else moved.
    a.status = QueueJobStatus::interrupted;
    c.status = QueueJobStatus::interrupted;
    EXPECT_EQ(after, (std::vector<QueueJob>{a, b, c}));
    // A second recovery finds nothing running and must not write. Equal bytes could also come from
    // an identical rewrite, so the modification time is compared too.
    const QDateTime written = QFileInfo(file).lastModified();
    const QByteArray bytes = readBytes(file);
    EXPECT_TRUE(store->recoverInterrupted().result().isEmpty());
    EXPECT_EQ(readBytes(file), bytes);
    EXPECT_EQ(QFileInfo(file).lastModified(), written);

    // A missing file counts as an empty queue, and recovery must not create one.
    QFile::remove(file);
    EXPECT_TRUE(store->recoverInterrupted().result().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(QueueStoreTest, SecondQuarantineReplacesTheFirstCopy)
{
    writeBytes(file, "first");
    (void)store->load().result();
    // The quarantine path is already taken when this second damaged file is loaded; the newer
    // content has to win.
    writeBytes(file, "second");
    (void)store->load().result();
    EXPECT_EQ(readBytes(corrupt), QByteArray("second"));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(QueueStoreTest, JobFoldersAreMadeOnDemandAndRemovedWhole)
{
    const QUuid id = QUuid::createUuid();
    // Asking for the path creates the job's folder but not the log file itself, and asking again
    // gives the same path.
    const QString log = store->logURL(id).result();
    EXPECT_EQ(log, base + "/jobs/" + QueueStore::jobFolderName(id) + "/log.txt");
    EXPECT_TRUE(QFileInfo(QFileInfo(log).path()).isDir());
    EXPECT_EQ(store->logURL(id).result(), log);
    EXPECT_FALSE(QFile::exists(log));
    // A file inside makes the folder non-empty, so the deletion has to be recursive.
    writeBytes(log, "lines");
    await(store->deleteJobFolders(id));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(log).path()));
    await(store->deleteJobFolders(id)); // already gone: nothing happens
}

// A list that cannot be read, whole or in part, is told on screen once: what
// became of the queued builds, and where the damaged list was kept.
TEST(QueueStoreNotice, ADamagedListIsToldWithWhereItWasKept)
{
    const QByteArray sound = "{\"schemaVersion\":1,\"jobs\":[" + jobObject(QUuid::createUuid().toString(QUuid::WithoutBraces), "pending", "A") + "]}";
    const QByteArray partly = "{\"schemaVersion\":1,\"jobs\":[" + jobObject(QUuid::createUuid().toString(QUuid::WithoutBraces), "pending", "A")
        + "," + jobObject("xyz", "pending", "BadId") + "," + jobObject("abc", "pending", "BadToo") + "]}";
    // Cut short inside the third job, after the second one's title: the
    // titles read so far name what was lost.
    const QByteArray third = jobObject(QUuid::createUuid().toString(QUuid::WithoutBraces), "pending", "Cut");
    // The text ends with the first letter of the first "Cut" in the third job: if that word began
    // at offset 200, left(201) would keep offsets 0 to 200. The open string makes the whole
    // document unparsable, and "Cut" is not among the names told.
    const QByteArray cut = "{\"schemaVersion\":1,\"jobs\":[" + jobObject(QUuid::createUuid().toString(QUuid::WithoutBraces), "pending", "Morning")
        + "," + jobObject(QUuid::createUuid().toString(QUuid::WithoutBraces), "done", "Évening \u201Cnotes\u201D") + ","
        + third.left(third.indexOf("Cut") + 1);
    struct Case {
        const char* name;
        QByteArray content;
        const char* told; // none: nothing told
    };
    const Case cases[] = {
        {"not json", "not json",
         "The build queue's list was damaged and could not be read, so the queue starts empty. Queue your books "
         "again to build them."},
        {"no jobs", "{\"schemaVersion\":1}",
         "The build queue's list was damaged and could not be read, so the queue starts empty. Queue your books "
         "again to build them."},
        {"two of three jobs unreadable", partly,
         "2 queued builds could not be read from the build queue's list and were taken off the queue; the other "
         "builds wait as before. Queue their books again to build them. The builds of \u201CBadId\u201D and "
         "\u201CBadToo\u201D were among them."},
        {"cut short", cut,
         "The build queue's list was damaged and could not be read, so the queue starts empty. Queue your books "
         "again to build them. The builds of \u201CMorning\u201D and \u201C\u00C9vening \u201Cnotes\u201D\u201D were "
         "among them."},
        {"a sound list", sound, nullptr},
    };
    QList<RecoveryNotices::Notice> told;
    RecoveryNotices::setHandler([&](const RecoveryNotices::Notice& n) { told.append(n); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        // Each row gets its own folder and store, so neither files nor earlier notices affect the
        // next one.
        QTemporaryDir dir;
        QueueStore store(dir.filePath(QStringLiteral("Queue")));
        writeBytes(store.queueFileURL(), c.content);
        (void)await(store.load());
        (void)await(store.load()); // told once, however often it is read
        // A sound list leaves no quarantine copy to compare, so its row ends here.
        if (!c.told) {
            EXPECT_TRUE(told.isEmpty());
            continue;
        }
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].what(), QString::fromUtf8(c.told));
        EXPECT_EQ(told[0].keptAs, store.quarantineURL());
        // Even when only some jobs were bad, the copy holds the original bytes in full.
        EXPECT_EQ(readBytes(store.quarantineURL()), c.content);
    }
    // The handler refers to the local list and is set through a static function, so it would
    // outlive the list if it were not cleared.
    RecoveryNotices::setHandler({});
}
