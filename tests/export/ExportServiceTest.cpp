/*
 * Drives the export service from request to outcome with scripted strategies in place of real
 * encoding, and checks which strategy is chosen, what reaches the caller and which files are left.
 * ServiceHarness builds a service whose parts record what it asks for; a test sets the script,
 * calls exportBook and pumps events until the completion has filled an optional. The script runs
 * on a worker thread and the success it reports is queued to the main thread, so a wait has to
 * process events and not just sleep. Scripts and completions capture locals by reference, so those
 * must outlive the jobs.
 */
#include "Eventually.h"
#include "export/service/DefaultExportService.h"

#include "platform/ExportDiagnosticLogger.h"
#include "model/ExportError.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "media/ProcessSupervision.h"
#include "platform/SoundPriority.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <sys/resource.h>

namespace {

// A strategy whose behaviour each test sets.
class ScriptedStrategy : public ExportStrategy {
public:
    explicit ScriptedStrategy(std::function<void(const ExportContext&)> script) : m_script(std::move(script)) {}
    void run(const ExportContext& context) override { m_script(context); }

private:
    std::function<void(const ExportContext&)> m_script;
};

// The lambdas made in make() capture this, so the harness has to stay in place and outlive every
// job that may still call them. asked and inhibitCalls have no lock; the tests read them once an
// outcome has arrived.
struct ServiceHarness {
    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    QString prefsPath = dir.filePath("prefs.ini");
    // Atomic because the worker raises it while a test may be polling it.
    std::atomic<int> runs{0};
    QList<ExportDecision::Strategy> asked;
    std::function<void(ExportDecision::Strategy, const ExportContext&)> script;
    int inhibitCalls = 0;

    std::shared_ptr<DefaultExportService> make()
    {
        DefaultExportService::Parts parts;
        // Records the decision when the service asks for a strategy, while runs counts strategies
        // that really start. A retry inside one export therefore adds a second entry to asked.
        parts.strategyFactory = [this](ExportDecision::Strategy s) -> std::unique_ptr<ExportStrategy> {
            asked.append(s);
            // Looks up script through this at the time of the run, not when the service is made,
            // so a test may set a new script after make() as long as no job is using it.
            return std::make_unique<ScriptedStrategy>([this, s](const ExportContext& c) {
                ++runs;
                script(s, c);
            });
        };
        // Keeps the first occurrence of each URL, in book order; two chapters cut from one file
        // would give a single entry.
        parts.planBuilder = [](const QList<Bookmark>& bookmarks, const ExportSettings&) {
            ExportPlanBuilder::Plan plan;
            for (const Bookmark& b : bookmarks)
                for (const Track& t : b.tracks)
                    if (!plan.uniqueURLs.contains(t.url()))
                        plan.uniqueURLs.append(t.url());
            return plan;
        };
        // Answers as a system without logind would: an error text and -1. An export that still
        // succeeds shows that a missing sleep lock does not stop it.
        parts.inhibit = [this](const QString&, QString* error) {
            ++inhibitCalls;
            *error = "no logind here";
            return -1;
        };
        // The path is copied so that the preferences lambda does not need the harness. Each call
        // opens its own QSettings, which lets a test change a stored value between two exports of
        // the same service.
        const QString path = prefsPath;
        parts.preferences = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
        return DefaultExportService::create(parts);
    }
};

// Makes one chapter per file, so files = 3 gives src0 to src2 titled "Chapter 1" to "Chapter 3".
// The source files are only named, not created, which is enough while the script never reads them.
// The cached codec follows the extension: "mp3" gives mp3 and anything else aac.
QList<Bookmark> serviceBook(const QString& folder, int files, const QString& ext = "m4b")
{
    QList<Bookmark> book;
    for (int i = 0; i < files; ++i) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(QDir(folder).filePath(QString("src%1.%2").arg(i).arg(ext)));
        f.duration = 10;
        f.cachedCodec = ext == "mp3" ? "mp3" : "aac";
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    return book;
}

// Runs the main thread's event loop in short rounds, because the completion that fills the outcome
// is delivered there. The 2 ms sleep keeps the loop from spinning. On timeout it returns false and
// leaves the outcome empty; an outcome that lands in the last round still counts.
bool waitForOutcome(const std::optional<ExportOutcome>& outcome, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!outcome && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return outcome.has_value();
}

// Gives one "name:hash" entry per item, so two equal listings mean that no file was added, removed
// or changed. Hidden files are included to catch leftover working files. A subfolder cannot be
// opened for reading and hashes as empty content, so changes inside it do not show.
QStringList folderListing(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFile f(info.filePath());
        f.open(QIODevice::ReadOnly);
        out << info.fileName() + ":" + QString::number(qHash(f.readAll()));
    }
    return out;
}

// The error is held as an exception pointer, so it is thrown again to get at its type. An error of
// any other type gives false instead of escaping into the test. The outcome must have failed:
// rethrowing an empty pointer is undefined.
bool isCase(const ExportOutcome& outcome, auto probe)
{
    try {
        std::rethrow_exception(outcome.error);
    } catch (const ExportError& e) {
        return probe(e);
    } catch (...) {
        return false;
    }
}

// A strategy stand-in that reports success on the main thread without writing anything.
// What a strategy that builds writes: a file with a movie box, which the
// service checks before it puts the file in place.
void writeSmallMovie(const QString& path)
{
    using namespace Mp4Test;
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    // The length 12 is needed because the text contains zero bytes: without it QByteArray would
    // stop after the first four characters.
    out.write(box("ftyp", QByteArray("M4B \0\0\0\0M4B ", 12)) + box("moov", {fullBox("mvhd", QByteArray(96, '\0'))})
              + box("mdat", QByteArray("audio")));
}

// Writes the file on the calling thread, then queues the completion to the application object's
// thread. The strategy's run() can thus return before the success is reported, and the service has
// to cope with that order.
void serviceSucceedsAtOnce(ExportDecision::Strategy, const ExportContext& c)
{
    writeSmallMovie(c.outputURL.toLocalFile());
    // Copied out because the context is only a reference and may be gone by the time the queued
    // call runs.
    const auto completion = c.completion;
    const QUrl url = c.outputURL;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [completion, url] { completion(ExportOutcome::success(url)); },
                              Qt::QueuedConnection);
}

} // namespace

// One service handles the three exports in turn, all to the same output, so the second and third
// also replace a file that is already there. A single m4b is passed through whole, three are
// joined, and mp3 sources for an m4b have to be transcoded.
TEST(ExportServiceTest, StrategyFollowsTheDecisionAndSuccessReachesTheCaller)
{
    ServiceHarness h;
    h.script = [](ExportDecision::Strategy, const ExportContext& c) {
        serviceSucceedsAtOnce({}, c);
    };
    auto service = h.make();
    struct Case { int files; QString ext; OutputFormat format; ExportDecision::Strategy expected; };
    const Case cases[] = {
        {1, "m4b", OutputFormat::m4b, ExportDecision::Strategy::passthroughEntireFile},
        {3, "m4b", OutputFormat::m4b, ExportDecision::Strategy::passthroughConcat},
        {2, "mp3", OutputFormat::m4b, ExportDecision::Strategy::transcode},
    };
    for (const Case& c : cases) {
        // Emptied for each case, since the size check below expects exactly one request per
        // export.
        h.asked.clear();
        ExportSettings settings;
        settings.outputFormat = c.format;
        std::optional<ExportOutcome> outcome;
        const QUrl output = QUrl::fromLocalFile(h.dir.filePath("out.m4b"));
        service->exportBook(serviceBook(h.dir.path(), c.files, c.ext), {}, output, settings, {}, {},
                            [&](const ExportOutcome& o) { outcome = o; });
        ASSERT_TRUE(waitForOutcome(outcome));
        EXPECT_TRUE(outcome->succeeded());
        ASSERT_EQ(h.asked.size(), 1);
        EXPECT_EQ(h.asked.first(), c.expected);
    }
}

// A build's own work runs below the player: the thread the build runs on,
// a thread pool it starts and an encoder it starts all run at the lowered
// nice level, and the thread that asked for the build keeps its own.
TEST(ExportServiceTest, ABuildRunsBelowThePlayer)
{
    // On Linux, getpriority with an id of 0 reports the calling thread, not the whole process.
    // That is what lets one lambda measure the build, the pool and the caller separately.
    const auto niceLevel = [] {
        errno = 0;
        return getpriority(PRIO_PROCESS, 0);
    };
    const int callers = niceLevel();
    // -100 lies outside the nice range of -20 to 19, so a probe that never ran cannot match the
    // expected level by chance.
    std::atomic<int> body {-100}, pooled {-100}, child {-100};
    ServiceHarness h;
    h.script = [&](ExportDecision::Strategy, const ExportContext& c) {
        body = niceLevel();
        // A new pool made here starts its thread from the build's thread and inherits that
        // thread's nice level. The global pool could hand out a thread started elsewhere.
        QThreadPool pool;
        pool.start([&] { pooled = niceLevel(); });
        pool.waitForDone();
        QProcess shell;
        ProcessSupervision::prepareChild(shell);
        // Field 19 of the stat line is the nice value. /proc/self is the cut process itself, a
        // child of the shell, and its name holds no space that would shift the fields.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cut -d' ' -f19 /proc/self/stat")});
        if (shell.waitForFinished(60000))
            child = shell.readAllStandardOutput().trimmed().toInt();
        serviceSucceedsAtOnce({}, c);
    };
    auto service = h.make();
    std::optional<ExportOutcome> outcome;
    service->exportBook(serviceBook(h.dir.path(), 1), {}, QUrl::fromLocalFile(h.dir.filePath("out.m4b")), {}, {}, {},
                        [&](const ExportOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitForOutcome(outcome, 60000));
    EXPECT_TRUE(outcome->succeeded());
    // A larger nice value means a lower priority, hence the maximum: if the tests already run at a
    // level nicer than the service's own, for example 19, the build stays there and is not raised.
    const int lowered = std::max(callers, belowPlaybackNiceLevel);
    EXPECT_EQ(body.load(), lowered);
    EXPECT_EQ(pooled.load(), lowered);
    EXPECT_EQ(child.load(), lowered);
    EXPECT_EQ(niceLevel(), callers);
}

// The first export holds the worker while the second, queued behind it, is cancelled. The second
// must end as cancelled without its strategy running, and the user's file must keep its bytes.
TEST(ExportServiceTest, CancelBeforeStartRunsNothingAndKeepsTheExistingFile)
{
    ServiceHarness h;
    h.script = [](ExportDecision::Strategy, const ExportContext&) { FAIL() << "no strategy may run"; };
    auto service = h.make();
    const QString output = h.dir.filePath("book.m4b");
    QFile existing(output);
    existing.open(QIODevice::WriteOnly);
    existing.write("the user's file");
    existing.close();
    // Taken before either export is asked for, so a file left behind by the first, failing one
    // would show up as well.
    const QStringList before = folderListing(h.dir.path());

    std::optional<ExportOutcome> outcome;
    // Block the queue so the cancel lands before the body starts.
    std::atomic<bool> release{false};
    h.script = [&](ExportDecision::Strategy, const ExportContext&) {
        while (!release)
            QThread::msleep(5);
        // Fails on purpose, so that the first export leaves no other.m4b and the folder can be
        // compared as a whole.
        throw ExportError::failedToWrite();
    };
    service->exportBook(serviceBook(h.dir.path(), 1), {}, QUrl::fromLocalFile(h.dir.filePath("other.m4b")), {}, {}, {},
                        [](const ExportOutcome&) {});
    auto task = service->exportBook(serviceBook(h.dir.path(), 1), {}, QUrl::fromLocalFile(output), {}, {}, {},
                                    [&](const ExportOutcome& o) { outcome = o; });
    task->cancel();
    // Must come after the cancel. The other way round, the first job could end and the second
    // start its strategy in between, and runs would be 2.
    release = true;
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(isCase(*outcome, [](const ExportError& e) { return e.is<ExportError::Cancelled>(); }));
    EXPECT_EQ(h.runs.load(), 1); // only the first export's strategy ran
    EXPECT_EQ(folderListing(h.dir.path()), before);
}

// Both rounds fail in the same way and differ only in whether the output existed beforehand. The
// script throws a plain std::runtime_error, so this also covers errors that are not an
// ExportError: their text has to reach the caller unchanged.
TEST(ExportServiceTest, FailureRemovesOnlyWhatTheExportCreated)
{
    ServiceHarness h;
    h.script = [](ExportDecision::Strategy, const ExportContext& c) {
        QFile out(c.outputURL.toLocalFile());
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write("half written");
        out.close();
        throw std::runtime_error("disk full");
    };
    auto service = h.make();
    const QString fresh = h.dir.filePath("fresh.m4b");
    const QString existing = h.dir.filePath("existing.m4b");
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(existing).open(QIODevice::WriteOnly);

    for (const QString& output : {fresh, existing}) {
        std::optional<ExportOutcome> outcome;
        service->exportBook(serviceBook(h.dir.path(), 1), {}, QUrl::fromLocalFile(output), {}, {}, {},
                            [&](const ExportOutcome& o) { outcome = o; });
        ASSERT_TRUE(waitForOutcome(outcome));
        EXPECT_FALSE(outcome->succeeded());
        EXPECT_EQ(localizedDescription(outcome->error), "disk full");
    }
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(existing)); // never taken away, though its content is the strategy's business
}

// Two m4b chapters start as a concat. The corrupted-source error makes the service ask for a
// transcode within the same export, so the caller gets one outcome while asked holds two
// strategies.
TEST(ExportServiceTest, DamagedSourceIsRetriedOnceByTranscoding)
{
    ServiceHarness h;
    h.script = [](ExportDecision::Strategy s, const ExportContext& c) {
        if (s != ExportDecision::Strategy::transcode)
            throw ExportError::corruptedSourceRequiresTranscode("bad packet");
        serviceSucceedsAtOnce({}, c);
    };
    auto service = h.make();
    std::optional<ExportOutcome> outcome;
    QList<ExportProgress> progress;
    service->exportBook(serviceBook(h.dir.path(), 2), {}, QUrl::fromLocalFile(h.dir.filePath("o.m4b")), {}, {},
                        [&](const ExportProgress& p) { progress.append(p); }, [&](const ExportOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(h.asked, (QList<ExportDecision::Strategy>{ExportDecision::Strategy::passthroughConcat,
                                                        ExportDecision::Strategy::transcode}));
    ASSERT_FALSE(progress.isEmpty());
    // The script sends no progress, so this first entry comes from the service: the retry starts
    // again at zero under its own phase text.
    EXPECT_EQ(progress.first().fraction, 0.0);
    EXPECT_EQ(progress.first().phase, "Encoding audio…");

    // A retry that fails too is reported as such, with both errors.
    h.asked.clear();
    h.script = [](ExportDecision::Strategy s, const ExportContext&) {
        if (s != ExportDecision::Strategy::transcode)
            throw ExportError::corruptedSourceRequiresTranscode("bad packet");
        // Throws the very error that triggers a retry, which would loop if the service did not
        // stop after one transcode.
        throw ExportError::corruptedSourceRequiresTranscode("still bad");
    };
    // Without this the wait below would return at once with the outcome of the first export.
    outcome.reset();
    service->exportBook(serviceBook(h.dir.path(), 2), {}, QUrl::fromLocalFile(h.dir.filePath("o.m4b")), {}, {}, {},
                        [&](const ExportOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(isCase(*outcome, [](const ExportError& e) { return e.is<ExportError::TranscodeFailedAfterRetry>(); }));
    EXPECT_EQ(h.asked.size(), 2); // no second retry
}

// The cancel arrives from inside the second attempt. Although a failing retry is otherwise
// reported as TranscodeFailedAfterRetry, here the caller has to see Cancelled.
TEST(ExportServiceTest, CancelDuringTheRetryIsReportedAsCancelled)
{
    ServiceHarness h;
    std::shared_ptr<ExportTask> task;
    std::mutex taskLock;
    h.script = [&](ExportDecision::Strategy s, const ExportContext& c) {
        if (s != ExportDecision::Strategy::transcode)
            throw ExportError::corruptedSourceRequiresTranscode("bad packet");
        {
            // The worker can get here before exportBook has returned on the main thread. Waiting
            // for the lock makes sure that task has been assigned.
            std::lock_guard lock(taskLock);
            task->cancel();
        }
        if (c.isCancelled())
            throw ExportDomainError::cancelled();
    };
    auto service = h.make();
    std::optional<ExportOutcome> outcome;
    {
        // Held across both the call and the assignment. This relies on exportBook returning
        // without waiting for the job, since the script needs the same lock.
        std::lock_guard lock(taskLock);
        task = service->exportBook(serviceBook(h.dir.path(), 2), {}, QUrl::fromLocalFile(h.dir.filePath("o.m4b")), {},
                                   {}, {}, [&](const ExportOutcome& o) { outcome = o; });
    }
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(isCase(*outcome, [](const ExportError& e) { return e.is<ExportError::Cancelled>(); }));
}

// No folder can be created under /proc, not even by root, so the refusal does not depend on who
// runs the tests. The error carries only the last folder's name, not the whole path.
TEST(ExportServiceTest, RefusedDestinationFailsWithItsFolderName)
{
    ServiceHarness h;
    h.script = [](ExportDecision::Strategy, const ExportContext&) { FAIL() << "no strategy may run"; };
    auto service = h.make();
    std::optional<ExportOutcome> outcome;
    service->exportBook(serviceBook(h.dir.path(), 1), {}, QUrl::fromLocalFile("/proc/no-such-folder/out.m4b"), {}, {},
                        {}, [&](const ExportOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(isCase(*outcome, [](const ExportError& e) {
        const auto* c = std::get_if<ExportError::DestinationNotWritable>(&e.value());
        return c && c->folder == "no-such-folder";
    }));
}

// The service is made once and the preference changes between the exports, so it has to be read
// for each export. inhibitCalls adds up over both rounds: 0 after the first, 1 after the second.
TEST(ExportServiceTest, SleepIsPreventedOnlyWhenAskedAndItsAbsenceIsNotFatal)
{
    ServiceHarness h;
    h.script = serviceSucceedsAtOnce;
    auto service = h.make();
    for (bool prevent : {false, true}) {
        QSettings(h.prefsPath, QSettings::IniFormat).setValue("preventSystemSleepDuringExport", prevent);
        std::optional<ExportOutcome> outcome;
        service->exportBook(serviceBook(h.dir.path(), 1), {}, QUrl::fromLocalFile(h.dir.filePath("o.m4b")), {}, {}, {},
                            [&](const ExportOutcome& o) { outcome = o; });
        ASSERT_TRUE(waitForOutcome(outcome));
        EXPECT_TRUE(outcome->succeeded());
        EXPECT_EQ(h.inhibitCalls, prevent ? 1 : 0);
    }
}

// In every case the rate becomes the highest option not above the target's: 47999 gives 44100 even
// though 48000 was chosen. Automatic channels take the target's count, a chosen mono stays mono
// beside a stereo target, and a chosen stereo drops to mono when the target has one channel.
TEST(ExportServiceTest, SettingsAreNormalisedToTheCommonFormat)
{
    struct Case { SampleRateOption rate; ChannelSetting channels; NormalizationTarget target;
                  SampleRateOption expectedRate; ChannelSetting expectedChannels; };
    const Case cases[] = {
        {SampleRateOption::automatic, ChannelSetting::automatic, {48000, 2}, SampleRateOption::hz48000, ChannelSetting::stereo},
        {SampleRateOption::hz48000, ChannelSetting::mono, {47999, 2}, SampleRateOption::hz44100, ChannelSetting::mono},
        {SampleRateOption::hz44100, ChannelSetting::stereo, {22050, 1}, SampleRateOption::hz22050, ChannelSetting::mono},
        {SampleRateOption::automatic, ChannelSetting::automatic, {32000, 1}, SampleRateOption::hz32000, ChannelSetting::mono},
    };
    for (const Case& c : cases) {
        ExportSettings s;
        s.sampleRate = c.rate;
        s.channels = c.channels;
        // Set to force so that the check below proves the policy is overridden, not merely left at
        // some default.
        s.passthroughPolicy = PassthroughPolicy::force;
        const ExportSettings n = DefaultExportService::normalizedSettings(s, c.target);
        EXPECT_EQ(n.sampleRate, c.expectedRate);
        EXPECT_EQ(n.channels, c.expectedChannels);
        EXPECT_EQ(n.passthroughPolicy, PassthroughPolicy::disabled);
    }
}

TEST(ExportServiceTest, DetectedTagsOfTheFirstSourceReachAnActiveLog)
{
    ServiceHarness h;
    h.script = serviceSucceedsAtOnce;
    auto service = h.make();
    const QList<Bookmark> book = serviceBook(h.dir.path(), 2, "mp3");
    // Only src0.mp3 is written as real audio, because its tags are the ones to be read. src1.mp3
    // stays a mere name and must not appear in the log.
    ASSERT_TRUE(TestMedia::makeTone(book.first().tracks.first().url().toLocalFile(), 0.5));
    auto& logger = ExportDiagnosticLogger::shared();
    ExportDiagnosticLogger::setLogFolder(h.dir.filePath("logs"));
    logger.startSilentSession();
    std::optional<ExportOutcome> outcome;
    service->exportBook(book, {}, QUrl::fromLocalFile(h.dir.filePath("out.m4b")), ExportSettings{}, {}, {},
                        [&](const ExportOutcome& o) { outcome = o; });
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_TRUE(outcome->succeeded());
    // Written by a task of its own that the build does not wait for.
    QElapsedTimer timer;
    timer.start();
    // Sleeps without processing events, so the awaited line has to be written by another thread.
    while (!logger.joinedLines().contains("---- DETECTED TAGS (source: src0.mp3) ") && timer.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(logger.joinedLines().contains("---- DETECTED TAGS (source: src0.mp3) "));
    EXPECT_FALSE(logger.joinedLines().contains("src1.mp3) "));
    // The logger is shared by the whole process and its folder lies in this test's temporary
    // directory, so both are put back before that directory goes.
    logger.endSession();
    ExportDiagnosticLogger::setLogFolder(QString());
}

// A running job may hold the service's last reference: the service then ends
// on its own worker thread, and the worker must not touch it afterwards.
TEST(ExportServiceTest, ServiceWhoseLastReferenceIsItsRunningJobEndsCleanly)
{
    ServiceHarness h;
    std::atomic<bool> release{false};
    h.script = [&](ExportDecision::Strategy s, const ExportContext& c) {
        while (!release)
            QThread::msleep(1);
        serviceSucceedsAtOnce(s, c);
    };
    auto service = h.make();
    const auto book = serviceBook(h.dir.path(), 2);
    std::optional<ExportOutcome> first;
    std::optional<ExportOutcome> queued;
    // Both task handles stay in scope to the end, so the expiry checked below also shows that
    // holding a task does not keep the service alive.
    const auto running = service->exportBook(book, {}, QUrl::fromLocalFile(h.dir.filePath("a.m4b")), {}, {}, {},
                                             [&](const ExportOutcome& o) { first = o; });
    const auto waiting = service->exportBook(book, {}, QUrl::fromLocalFile(h.dir.filePath("b.m4b")), {}, {}, {},
                                             [&](const ExportOutcome& o) { queued = o; });
    // Waits until the script is running. Dropping the service earlier would test a job that has
    // not started instead of one in progress.
    ASSERT_EVENTUALLY(h.runs == 1);
    const std::weak_ptr<DefaultExportService> weak = service;
    service.reset();
    EXPECT_FALSE(weak.expired()) << "the running job holds the service";
    release = true;
    ASSERT_TRUE(waitForOutcome(first));
    EXPECT_TRUE(first->succeeded());
    ASSERT_EVENTUALLY(weak.expired());
    // The job queued behind it went with its service: whatever the worker
    // posted here before it ended arrives before a marker posted now.
    QObject marker;
    bool drained = false;
    QMetaObject::invokeMethod(&marker, [&drained] { drained = true; }, Qt::QueuedConnection);
    ASSERT_EVENTUALLY(drained);
    // The dropped job ends without calling its completion, and runs stays at 1 because its
    // strategy never started.
    EXPECT_FALSE(queued);
    EXPECT_EQ(h.runs, 1);
}
