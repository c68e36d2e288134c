// The build's prologue checks the sources, the room at the destination and
// copies the sources on a worker thread. These tests hold the worker back so
// that the window's own steps (a cancel, a close) come while that work is
// still to run, and check what comes back from it.

#include "ExportBuildTestSupport.h"

#include "SmallVolume.h"

#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace {

// Holds the worker threads the window's background steps run on: work
// started meanwhile waits in the pool's queue until release() (at the latest
// when the hold ends), then runs in the order it was started.
class WorkerPoolHold {
public:
    WorkerPoolHold()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        pool->start([this] {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    ~WorkerPoolHold()
    {
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    WorkerPoolHold(const WorkerPoolHold&) = delete;
    WorkerPoolHold& operator=(const WorkerPoolHold&) = delete;

    void release()
    {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    int m_threads = 1;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
};

// Lets the held work run and hands its results back to the main thread.
bool finishBackgroundWork(WorkerPoolHold& hold)
{
    hold.release();
    if (!QThreadPool::globalInstance()->waitForDone(60000))
        return false;
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    return true;
}

} // namespace

class BuildPrologueTest : public BuildRoadFixture {
protected:
    // A book whose first chapter plays a file that is not there.
    void setBookWithMissingFile()
    {
        setBook({QDir(sources).filePath(QStringLiteral("gone.mp3")), QDir(sources).filePath(QStringLiteral("01.mp3"))});
    }

    // Starts a build whose prologue waits for the held worker.
    void startHeld(ExportViewModel& vm)
    {
        vm.startBuild();
        ASSERT_TRUE(roadWaitFor([&] { return vm.isPreparingSources(); }));
        // The window goes on answering while the checks wait.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(vm.state().is<ExportState::Progress>()) << vm.state().caseName().toStdString();
        EXPECT_FALSE(vm.errorMessage().has_value());
    }
};

// A cancel, or the window closing, while the prologue's checks and copies are
// still to run: no refusal is shown for the cancelled build, nothing is
// built, no copies stay behind and no log session is started for it.
TEST_F(BuildPrologueTest, ACancelOrACloseBeforeTheWorkerRunsEndsTheBuild)
{
    struct Case {
        const char* name;
        bool missingFile;
        bool closeWindow;
    };
    for (const Case c : {Case{"cancel, sources there", false, false}, Case{"cancel, a source missing", true, false},
                         Case{"close, sources there", false, true}, Case{"close, a source missing", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.missingFile)
            setBookWithMissingFile();
        else
            setBook({QDir(sources).filePath(QStringLiteral("01.mp3")), QDir(sources).filePath(QStringLiteral("02.mp3"))});
        ExportDiagnosticLogger::shared().endSession();
        singleExport.clear();
        auto vm = makeBuildModel();
        WorkerPoolHold hold;
        startHeld(*vm);
        if (c.closeWindow)
            vm.reset();
        else
            vm->cancelExport();
        ASSERT_TRUE(finishBackgroundWork(hold));

        EXPECT_TRUE(service->calls.empty());
        EXPECT_TRUE(workFolderEmpty());
        EXPECT_FALSE(ExportDiagnosticLogger::shared().isActive());
        if (vm) {
            EXPECT_TRUE(vm->state().is<ExportState::Idle>()) << vm->state().caseName().toStdString();
            EXPECT_FALSE(vm->errorMessage().has_value());
            EXPECT_FALSE(vm->isPreparingSources());
            ASSERT_FALSE(singleExport.isEmpty());
            EXPECT_FALSE(singleExport.last());
        }
    }
}

// A cancel, or the window closing, after the worker has done its part (the
// copies made, the build's log session started) but before its result reached
// the window: the copies are removed and the log session it started is ended,
// so the next build does not write into a stale one.
TEST_F(BuildPrologueTest, ACancelOrACloseAfterTheWorkerRanEndsItsLogSession)
{
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "close" : "cancel");
        setBook({QDir(sources).filePath(QStringLiteral("01.mp3")), QDir(sources).filePath(QStringLiteral("02.mp3"))});
        ExportDiagnosticLogger::shared().endSession();
        auto vm = makeBuildModel();
        WorkerPoolHold hold;
        startHeld(*vm);
        // The worker runs to its end; its result waits for the main thread.
        hold.release();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
        ASSERT_TRUE(ExportDiagnosticLogger::shared().isActive());
        if (closeWindow)
            vm.reset();
        else
            vm->cancelExport();
        ASSERT_TRUE(roadWaitFor([&] { return !ExportDiagnosticLogger::shared().isActive() && workFolderEmpty(); }));
        EXPECT_TRUE(service->calls.empty());
        if (vm) {
            EXPECT_TRUE(vm->state().is<ExportState::Idle>()) << vm->state().caseName().toStdString();
        }
    }
}

// A build cancelled while its checks wait, and started again at once: the
// first one's late result leaves the second in charge. The queue is still
// told that a build of the window runs, and only the second build is made.
TEST_F(BuildPrologueTest, ALateResultOfACancelledStartLeavesTheNewerBuildInCharge)
{
    setBook({QDir(sources).filePath(QStringLiteral("01.mp3")), QDir(sources).filePath(QStringLiteral("02.mp3"))});
    ExportDiagnosticLogger::shared().endSession();
    service->autoFinish = false;
    auto vm = makeBuildModel();
    WorkerPoolHold hold;
    startHeld(*vm);
    vm->cancelExport();
    startHeld(*vm);
    singleExport.clear();
    hold.release();
    ASSERT_TRUE(roadWaitFor([&] { return service->calls.size() == 1; }));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(service->calls.size(), 1u);
    EXPECT_FALSE(singleExport.contains(false));
    EXPECT_TRUE(vm->state().is<ExportState::Progress>()) << vm->state().caseName().toStdString();
    service->succeed(0);
    ASSERT_TRUE(settled(*vm));
    ASSERT_FALSE(singleExport.isEmpty());
    EXPECT_FALSE(singleExport.last());
}

// The refusals come back from the worker as they came before, in the order
// of the checks: files that cannot be read first, then the room at the
// destination. A book that passes both is built from its copies.
TEST_F(BuildPrologueTest, RefusalsComeBackFromTheWorkerInTheOrderOfTheChecks)
{
    struct Case {
        const char* name;
        bool missingFile;
        bool full;
    };
    const QString small = dir.filePath(QStringLiteral("small"));
    SmallVolume volume(small, 8);
    volume.standIn();
    for (const Case c : {Case{"missing file and no room", true, true}, Case{"no room", false, true},
                         Case{"neither", false, false}}) {
        SCOPED_TRACE(c.name);
        if (c.missingFile)
            setBookWithMissingFile();
        else
            setBook({QDir(sources).filePath(QStringLiteral("01.mp3")), QDir(sources).filePath(QStringLiteral("02.mp3"))});
        const QString folder = c.full ? small : out;
        env.build.defaultExportFolder = [folder] { return std::optional<QUrl>(QUrl::fromLocalFile(folder)); };
        const std::size_t callsBefore = service->calls.size();
        singleExport.clear();
        auto vm = makeBuildModel();
        ExportSettings s = vm->settings();
        s.passthroughPolicy = PassthroughPolicy::disabled;
        vm->setSettings(s);
        WorkerPoolHold hold;
        startHeld(*vm);
        ASSERT_TRUE(finishBackgroundWork(hold));
        ASSERT_TRUE(settled(*vm));

        if (!c.missingFile && !c.full) {
            ASSERT_EQ(service->calls.size(), callsBefore + 1);
            // The service reads the copies, never the sources themselves.
            for (const Bookmark& b : service->calls.back().bookmarks)
                for (const Track& t : b.tracks)
                    EXPECT_TRUE(t.url().toLocalFile().startsWith(work)) << t.url().toLocalFile().toStdString();
            EXPECT_TRUE(vm->state().is<ExportState::Completed>()) << vm->state().caseName().toStdString();
            continue;
        }
        EXPECT_EQ(service->calls.size(), callsBefore);
        ASSERT_TRUE(vm->state().is<ExportState::Error>()) << vm->state().caseName().toStdString();
        const ExportError& error = vm->state().get<ExportState::Error>()->error;
        const QString message = vm->errorMessage().value_or(QString());
        if (c.missingFile) {
            EXPECT_TRUE(error.is<ExportError::NoSourceFiles>());
            EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot access the following files:\n\ngone.mp3\n\n")))
                << message.toStdString();
        } else {
            EXPECT_TRUE(error.is<ExportError::OutOfSpace>());
            EXPECT_TRUE(message.startsWith(QString::fromUtf8("Not enough space on \u201C"))) << message.toStdString();
        }
        ASSERT_FALSE(singleExport.isEmpty());
        EXPECT_FALSE(singleExport.last());
        EXPECT_TRUE(workFolderEmpty());
        EXPECT_TRUE(roadListing(small).empty());
    }
}

// The build log counts the files of the book as it was at the Build click,
// the book that is built: the count is made with the copies, off the
// window's thread, not from the chapters as they are when the log is written.
TEST_F(BuildPrologueTest, TheLogCountsTheFilesOfTheBookAsItWasAtTheClick)
{
    roadWriteFile(QDir(sources).filePath(QStringLiteral("03.mp3")), "SOURCE-3");
    ExportDiagnosticLogger::shared().endSession();
    QStringList lines;
    ExportDiagnosticLogger::shared().setOnLine([&](const QString& line) { lines << line; });
    auto vm = makeBuildModel();
    WorkerPoolHold hold;
    startHeld(*vm);
    // An edit while the copies are made: a third file joins the book.
    setBook({QDir(sources).filePath(QStringLiteral("01.mp3")), QDir(sources).filePath(QStringLiteral("02.mp3")),
             QDir(sources).filePath(QStringLiteral("03.mp3"))});
    ASSERT_TRUE(finishBackgroundWork(hold));
    ASSERT_TRUE(settled(*vm));
    ASSERT_TRUE(roadWaitFor([&] { return lines.filter(QStringLiteral("[Source] Files ")).size() == 1; }, 3000));
    ExportDiagnosticLogger::shared().setOnLine({});
    ASSERT_EQ(service->calls.size(), 1u);
    EXPECT_EQ(service->calls.back().bookmarks.size(), 2);
    EXPECT_TRUE(lines.filter(QStringLiteral("[Source] Files ")).first().contains(QStringLiteral("Files ................. 2 (")))
        << lines.filter(QStringLiteral("[Source] Files ")).first().toStdString();
}
