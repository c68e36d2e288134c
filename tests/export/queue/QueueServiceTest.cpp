// The job list: commands, saving before announcing, the event stream, and a
// queue file that could not be loaded at launch.

#include "QueueTestSupport.h"

#include "export/queue/QueueOutputNames.h"

#include <QDir>
#include <QFile>

using namespace queue_test;

namespace {

// Most tests here compare two views of the list: rig.state() for what the service holds in memory,
// and fileJobs() for what reached the disk. The difference matters wherever a save fails or a new
// launch reads the file.
class QueueServiceTest : public ::testing::Test {
protected:
    Rig rig;
    QueueService& service() { return *rig.service; }

    // Here the name is the whole output name, extension included. A book passed in by the caller
    // is not registered in rig.books, which is enough for a test that never runs the job. The
    // returned job carries the output URL that enqueue chose, which may differ from the one asked
    // for.
    QueueJob add(const QString& name, std::optional<QUuid> book = std::nullopt)
    {
        if (!book) {
            book = QUuid::createUuid();
            writeBytes(rig.out("src/" + name + ".mp3"), "audio");
            rig.books->set(*book, inputFor(rig.out("src/" + name + ".mp3")));
        }
        QueueJob job = bookJob(*book, rig.outURL(name));
        EXPECT_TRUE(await(service().enqueue(job, {})));
        return rig.job(job.id);
    }

    // Reads the list back through the store, so a change that exists only in the service's memory
    // does not show up here.
    std::vector<QueueJob> fileJobs() { return await(rig.store->load()); }
};

QList<QueueJobStatus> statuses(const std::vector<QueueJob>& jobs)
{
    QList<QueueJobStatus> out;
    for (const QueueJob& j : jobs)
        out << j.status;
    return out;
}

} // namespace

TEST_F(QueueServiceTest, EnqueueSavesThenAnnouncesAndRefusesASecondActiveJobOfABook)
{
    const QUuid book = QUuid::createUuid();
    const QueueJob first = add("Book.m4b", book);
    EXPECT_EQ(fileJobs().size(), 1u);
    // Two events for one enqueue: a new subscriber is sent the current list first, and the added
    // job follows.
    ASSERT_TRUE(waitUntil([&] { return rig.log.events.size() >= 2; }));
    EXPECT_EQ(rig.log.kinds(), (QStringList{"stateChanged", "stateChanged"}));
    EXPECT_EQ(rig.log.lastJobs().size(), 1u);

    for (QueueJobStatus status : {QueueJobStatus::pending, QueueJobStatus::running, QueueJobStatus::interrupted,
                                  QueueJobStatus::completed, QueueJobStatus::failed, QueueJobStatus::cancelled,
                                  QueueJobStatus::skipped}) {
        // Every round starts again from the first job alone, written straight to the store, so a
        // job added in an earlier round does not count in this one.
        std::vector<QueueJob> jobs = {first};
        jobs[0].status = status;
        await(rig.store->save(jobs));
        rig.start();
        await(service().loadAtLaunch());
        const bool active = status == QueueJobStatus::pending || status == QueueJobStatus::running
            || status == QueueJobStatus::interrupted;
        // The same book again. With a pending job the answer is false and the list stays at 1;
        // with a completed one it is true and the list grows to 2. A job saved as running comes
        // back interrupted, which still blocks a second one.
        const bool added = await(service().enqueue(bookJob(book, rig.outURL("Book.m4b")), {}));
        EXPECT_EQ(added, !active) << status.rawValue().toStdString();
        EXPECT_EQ(rig.state().jobs.size(), active ? 1u : 2u);
    }
    // Folder candidates are never refused.
    const QueueJob c = candidateJob({rig.out("a.mp3")}, rig.outURL("Folder"));
    EXPECT_TRUE(await(service().enqueue(c, {})));
    EXPECT_TRUE(await(service().enqueue(candidateJob({rig.out("a.mp3")}, rig.outURL("Folder")), {})));
}

TEST_F(QueueServiceTest, EnqueueChoosesAFreeName)
{
    const QueueJob a = add("Book.m4b");
    const QueueJob b = add("Book.m4b");
    EXPECT_EQ(b.outputURL, rig.outURL("Book 2.m4b"));
    // Another letter case is another name on this disk, which tells case apart.
    EXPECT_EQ(add("book.M4B").outputURL, rig.outURL("book.M4B"));
    QueueJob folder = bookJob(QUuid::createUuid(), rig.outURL("Book 2"));
    folder.settings.outputFormat = OutputFormat::mp3;
    // This time an existing folder takes the name, not another job. The number is added to the
    // whole name, so "Book 2" becomes "Book 2 2" and is not counted up to "Book 3".
    QDir().mkpath(rig.out("Book 2"));
    ASSERT_TRUE(await(service().enqueue(folder, {})));
    EXPECT_EQ(rig.job(folder.id).outputURL, rig.outURL("Book 2 2"));

    // A completed job frees its name; a file on disk holds it unless protected.
    std::vector<QueueJob> jobs = rig.state().jobs;
    // Once the first job is cancelled, it no longer holds its name. The next job gets plain
    // "Book.m4b" although "Book 2.m4b" is still in the queue.
    await(service().cancel(a.id));
    const QueueJob c = add("Book.m4b");
    EXPECT_EQ(c.outputURL, rig.outURL("Book.m4b"));
    writeBytes(rig.out("Old.m4b"), "previous build");
    QueueJob d = bookJob(QUuid::createUuid(), rig.outURL("Old.m4b"));
    // The second argument lists output paths that the job may take even though a file is already
    // there, so this one keeps "Old.m4b". The next job passes an empty set and has to move on to
    // "Old 2.m4b".
    ASSERT_TRUE(await(service().enqueue(d, {QueueOutputNames::outputPathKey(rig.outURL("Old.m4b"))})));
    EXPECT_EQ(rig.job(d.id).outputURL, rig.outURL("Old.m4b"));
    QueueJob e = bookJob(QUuid::createUuid(), rig.outURL("Old.m4b"));
    ASSERT_TRUE(await(service().enqueue(e, {})));
    EXPECT_EQ(rig.job(e.id).outputURL, rig.outURL("Old 2.m4b"));
}

TEST_F(QueueServiceTest, RetryCancelAndClearFinishedFollowTheStatus)
{
    // One job for each status, in a fixed order that the index checks below rely on: 1 was
    // running, 2 is completed, 5 is interrupted. They are saved straight to the store because the
    // commands alone could not bring about this mix.
    std::vector<QueueJob> jobs;
    for (QueueJobStatus status : {QueueJobStatus::pending, QueueJobStatus::running, QueueJobStatus::completed,
                                  QueueJobStatus::failed, QueueJobStatus::cancelled, QueueJobStatus::interrupted,
                                  QueueJobStatus::skipped}) {
        QueueJob job = bookJob(QUuid::createUuid(), rig.outURL(status.rawValue() + ".m4b"));
        job.status = status;
        jobs.push_back(job);
    }
    await(rig.store->save(jobs));
    await(service().loadAtLaunch());
    rig.settle();
    rig.log.clear();
    using S = QueueJobStatus;
    // The job left running by the last process came back interrupted.
    EXPECT_EQ(statuses(fileJobs()), (QList<S>{S::pending, S::interrupted, S::completed, S::failed, S::cancelled,
                                               S::interrupted, S::skipped}));
    // Index 5 is left out so that one interrupted job remains for the cancel and clear steps.
    // Index 1, the other interrupted one, does go back to pending.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (i != 5)
            await(service().retry(jobs[i].id));
    EXPECT_EQ(statuses(fileJobs()), (QList<S>{S::pending, S::pending, S::completed, S::pending, S::pending,
                                               S::interrupted, S::skipped}));
    // Six retries but three events: only the interrupted, failed and cancelled jobs changed.
    // Retrying a pending, completed or skipped job announces nothing.
    ASSERT_TRUE(waitUntil([&] { return rig.log.events.size() == 3; }));

    // Only the four pending jobs change. The interrupted one is not cancelled, and neither the
    // completed nor the skipped job loses its result.
    for (const QueueJob& job : jobs)
        await(service().cancel(job.id));
    EXPECT_EQ(statuses(fileJobs()), (QList<S>{S::cancelled, S::cancelled, S::completed, S::cancelled, S::cancelled,
                                               S::interrupted, S::skipped}));

    // Stands in for the files a build leaves behind. Clearing the completed job has to delete its
    // folder as well, together with the log inside.
    const QString folder = rig.store->baseURL() + "/jobs/" + QueueStore::jobFolderName(jobs[2].id);
    writeBytes(folder + "/log.txt", "log");
    await(service().clearFinished());
    EXPECT_EQ(statuses(fileJobs()), (QList<S>{S::interrupted}));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The events of the commands before arrive first, however late.
    rig.settle();
    rig.log.clear();
    // Only the interrupted job is left and it does not count as finished, so there is nothing to
    // clear and no event is sent.
    await(service().clearFinished());
    rig.settle();
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(QueueServiceTest, RemoveOfAnUnknownIdStillSavesAndAnnounces)
{
    add("A.m4b");
    rig.settle();
    rig.log.clear();
    // The id is not in the list, yet an event with the unchanged job follows. Clearing when
    // nothing is finished, by contrast, stays silent.
    await(service().remove(QUuid::createUuid()));
    ASSERT_TRUE(waitUntil([&] { return rig.log.events.size() == 1; }));
    EXPECT_EQ(rig.log.lastJobs().size(), 1u);
}

TEST_F(QueueServiceTest, MoveJobsKeepsTheirOrder)
{
    const QueueJob a = add("A.m4b"), b = add("B.m4b"), c = add("C.m4b"), d = add("D.m4b");
    // The rows and the target are positions in the list before the move, and 4 means the end: A B
    // C D becomes B D A C, with A still ahead of C. Moving row 3 to 0 then gives C B D A.
    await(service().moveJobs({0, 2}, 4));
    std::vector<QUuid> order;
    for (const QueueJob& j : fileJobs())
        order.push_back(j.id);
    EXPECT_EQ(order, (std::vector<QUuid>{b.id, d.id, a.id, c.id}));
    await(service().moveJobs({3}, 0));
    EXPECT_EQ(fileJobs().front().id, c.id);
}

TEST_F(QueueServiceTest, ProgressIsThrottledAndOnlyForTheRunningJob)
{
    const QueueJob job = add("A.m4b");
    const QFuture<void> running = service().run();
    ASSERT_TRUE(waitUntil([&] { return rig.exporter->callCount() == 1; }));
    // A copy of the callback, so the test can still call it after the export has ended.
    const auto report = rig.exporter->call(0).progress;
    rig.settle();
    rig.log.clear();
    // Small steps are dropped: 0.503 is too close to 0.5, while 0.506 is far enough from it and
    // its repeat is not. The jump to 1.0 and the fall back to 0.0 both pass.
    for (double f : {0.5, 0.503, 0.506, 0.506, 1.0, 0.0})
        report({f, QStringLiteral("Encoding")});
    // A repeated 0.0 is let through, unlike the repeated 0.506. The 0.001 after it is a tiny step,
    // but it passes because its text is new.
    report({0.0, QStringLiteral("Encoding")});
    report({0.001, QStringLiteral("Writing tags")});
    // Waits for the six expected events and then settles, so that a seventh one let through by
    // mistake would be caught as well.
    ASSERT_TRUE(waitUntil([&] { return rig.log.events.size() >= 6; }));
    rig.settle();
    QList<double> applied;
    for (const auto& e : rig.log.events)
        if (const auto* p = e.get<QueueServiceEvent::Progress>())
            applied << p->fraction;
    EXPECT_EQ(applied, (QList<double>{0.5, 0.506, 1.0, 0.0, 0.0, 0.001}));
    rig.exporter->complete(0);
    await(running);
    // Not running any more: ignored.
    rig.settle();
    rig.log.clear();
    report({0.7, QStringLiteral("Late")});
    rig.settle();
    EXPECT_EQ(rig.log.kinds().filter("progress"), QStringList());
}

TEST_F(QueueServiceTest, SubscriberDuringAHaltGetsTheListThenTheHalt)
{
    const QueueJob job = add("A.m4b");
    rig.exporter->script(fileError(ENOSPC));
    await(service().run());
    // Subscribed only after the halt, so it never saw the halt happen. It has to be told from the
    // current state: first the list, then the message. After clearHalt() a new subscriber gets the
    // list alone.
    EventLog late;
    subscribe(service(), late);
    ASSERT_TRUE(waitUntil([&] { return late.events.size() == 2; }));
    EXPECT_EQ(late.kinds(), (QStringList{"stateChanged", "halted"}));
    EXPECT_EQ(late.events[1].get<QueueServiceEvent::Halted>()->message, QueueFailures::outOfSpaceText());
    await(service().clearHalt());
    EventLog after;
    subscribe(service(), after);
    rig.settle();
    EXPECT_EQ(after.kinds(), QStringList{"stateChanged"});
}

TEST_F(QueueServiceTest, ADestroyedSubscriberIsDropped)
{
    auto gone = std::make_unique<EventLog>();
    subscribe(service(), *gone);
    // The log is destroyed without unsubscribing. The two enqueues that follow both announce, and
    // neither may call into the freed object.
    gone.reset();
    add("A.m4b");
    add("B.m4b");
    EXPECT_EQ(rig.state().jobs.size(), 2u);
}

TEST_F(QueueServiceTest, AFailedSaveKeepsTheJobForTheNextCommit)
{
    add("A.m4b");
    const QString file = rig.store->queueFileURL();
    const QByteArray before = readBytes(file);
    QFile::remove(file);
    // A folder in place of the queue file makes the next save fail.
    QDir().mkpath(file + "/blocked");
    rig.settle();
    rig.log.clear();
    QueueJob b = bookJob(QUuid::createUuid(), rig.outURL("B.m4b"));
    // The caller gets the error, but the job stays in memory and nothing is announced, because
    // announcing comes after a successful save.
    EXPECT_TRUE(errorOf(service().enqueue(b, {})));
    EXPECT_EQ(rig.state().jobs.size(), 2u);
    rig.settle();
    EXPECT_TRUE(rig.log.events.empty());
    QDir(file).removeRecursively();
    // Each save writes the whole list, so adding C also brings B to the disk: A, B and C make 3.
    add("C.m4b");
    EXPECT_EQ(fileJobs().size(), 3u);
}

// A queue file this launch cannot read (newer, or unreadable) is never
// overwritten: the service takes no job and saves nothing until the next launch.
TEST_F(QueueServiceTest, UnloadableQueueFileStaysByteIdentical)
{
    const QString file = rig.store->queueFileURL();
    for (bool asFolder : {false, true}) {
        SCOPED_TRACE(asFolder ? "folder" : "newer version");
        // The path may hold a file or a folder, and neither call removes the other kind, so both
        // are made.
        QFile::remove(file);
        QDir(file).removeRecursively();
        const QByteArray newer = "{\"schemaVersion\":2,\"jobs\":[{\"future\":true}]}";
        if (asFolder)
            QDir().mkpath(file + "/x");
        else
            writeBytes(file, newer);
        rig.start();
        EXPECT_TRUE(errorOf(service().loadAtLaunch()));
        const QueueJob job = bookJob(QUuid::createUuid(), rig.outURL("A.m4b"));
        // The caller can tell this refusal from an ordinary failed save by its type. The job is
        // not kept in memory either, unlike after a failed save.
        std::exception_ptr error = errorOf(service().enqueue(job, {}));
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), QueueUnavailableError);
        EXPECT_TRUE(rig.state().jobs.empty());
        EXPECT_FALSE(rig.state().isAvailable);
        (void)errorOf(service().cancel(job.id));
        (void)errorOf(service().remove(job.id));
        (void)errorOf(service().clearFinished());
        // The list is empty, so row 0 does not exist. The call still has to return and leave the
        // file alone.
        await(service().moveJobs({0}, 1));
        await(service().clearHalt());
        await(service().run());
        if (asFolder)
            EXPECT_TRUE(QFileInfo(file + "/x").isDir());
        else
            EXPECT_EQ(readBytes(file), newer);
        // The file is not moved aside either: it must still be in its place, unchanged, for a
        // later launch that can read it.
        EXPECT_FALSE(QFileInfo::exists(rig.store->quarantineURL()));
    }
}
