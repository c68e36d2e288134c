/*
 * Tests the export speed test in steps, from its pure rules to whole runs with ffmpeg. The rule
 * tests feed fixed numbers to the slice plan, the choice of a worker count, the disk limit and the
 * report's JSON. The view-model tests follow a stored report from the application's settings into
 * state, texts and recommendation. The runs rely on the fixture, which sets the tools folder and
 * TMPDIR and undoes both afterwards. The main run also puts a script in front of ffmpeg and a
 * clock of its own into the service, so its outcome does not hang on the machine's speed.
 */
#include "TestMedia.h"
#include "export/speedtest/ExportBenchmarkService.h"
#include "export/speedtest/PerformanceBenchmarkViewModel.h"
#include "media/BinaryResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// The path need not exist: the planning tests hand over each duration together with its URL.
QUrl benchUrl(const char* name)
{
    return QUrl::fromLocalFile(QString::fromUtf8(name));
}

// Waits on the main thread until `done` holds or `ms` passed.
template <class Pred>
bool benchWaitFor(Pred done, int ms)
{
    QElapsedTimer t;
    t.start();
    // Each round spends at most 20 ms on pending events, so work posted to this thread gets done
    // while the test waits.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more, so a condition that came true in the last round counts even when the time is
    // up.
    return done();
}

// The runs below use the application's ffmpeg from the built tools folder.
// Each test gets a temporary folder of its own, so the check for left-over
// working folders never sees those of a test running beside it.
class BenchmarkToolsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        BinaryResolver::setToolsFolderOverride(QStringLiteral(TOLVANE_TOOLS_DIR));
        savedTmp_ = qgetenv("TMPDIR");
        // QDir::tempPath() reads TMPDIR on each call, so folders made from here on land in the
        // private one. That folder was created with the fixture object, before this change, and so
        // lies in the previous temporary folder.
        qputenv("TMPDIR", privateTmp_.path().toLocal8Bit());
    }
    void TearDown() override
    {
        BinaryResolver::setToolsFolderOverride(QString());
        // qgetenv gives an empty value both for an unset and for an empty variable; either way the
        // variable ends up unset.
        if (savedTmp_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp_);
    }

private:
    // Deleted with its contents when the fixture is destroyed, which comes after TearDown has
    // turned TMPDIR away from it.
    QTemporaryDir privateTmp_;
    QByteArray savedTmp_;
};

// Looks in whatever TMPDIR names at the time of the call, so within the fixture it sees the
// private folder alone. The names come back sorted, which lets two snapshots be compared with ==.
QStringList benchmarkFolders()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("export-benchmark-*")}, QDir::Dirs);
}

} // namespace

TEST(ExportBenchmarkPlan, WorkerCountsToTry)
{
    struct Case {
        int p, e, n;
        QList<int> expected;
    };
    // Each expected list rises without repeats, contains the first number and ends with the third.
    // With one core all of this shrinks to the single count 1.
    const Case cases[] = {{4, 4, 8, {2, 3, 4, 6, 8}},
                          {8, 2, 10, {2, 4, 7, 8, 9, 10}},
                          {8, 0, 8, {2, 4, 7, 8}},
                          {1, 0, 1, {1}}};
    for (const Case& c : cases)
        EXPECT_EQ(ExportBenchmarkService::candidateWorkerCounts(c.p, c.e, c.n), c.expected) << c.p << "/" << c.e;
}

TEST(ExportBenchmarkPlan, SlicesSpreadOverTheBook)
{
    // 180 s hold exactly six slices of 30 s, starting at 0, 30 and so on up to 150.
    const auto three = ExportBenchmarkService::selectChunks({{benchUrl("/a.m4a"), 180}}, 2);
    ASSERT_EQ(three.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(three[i], (BenchmarkChunk{benchUrl("/a.m4a"), 30.0 * i, 30}));
    // One second less leaves five whole slices, and the remaining 29 s do not become a sixth.
    EXPECT_EQ(ExportBenchmarkService::selectChunks({{benchUrl("/a.m4a"), 179}}, 2).size(), 5);

    // Short sources never give a slice; a 20 s source gives one from its start.
    const auto mixed = ExportBenchmarkService::selectChunks(
        {{benchUrl("/tiny.m4a"), 4}, {benchUrl("/a.m4a"), 100}, {benchUrl("/b.m4a"), 20}, {benchUrl("/c.m4a"), 120}}, 2);
    // The three usable files add up to 100 + 20 + 120 = 240 s, which is eight times 30 s.
    ASSERT_EQ(mixed.size(), 8);
    for (const auto& c : mixed) {
        EXPECT_NE(c.url, benchUrl("/tiny.m4a"));
        EXPECT_GE(c.duration, 5.0);
        if (c.url == benchUrl("/b.m4a")) {
            EXPECT_EQ(c, (BenchmarkChunk{benchUrl("/b.m4a"), 0, 20}));
        }
    }
    EXPECT_EQ(mixed[3].url, benchUrl("/a.m4a"));
    // A fourth slice at 3 × 30 = 90 s would run to 120 s in a file of 100 s; 70 s is the latest
    // start that still leaves 30 s.
    EXPECT_DOUBLE_EQ(mixed[3].start, 70.0); // moved back to stay inside the file
}

TEST(ExportBenchmarkPlan, BestWorkersAndJson)
{
    const QList<BenchmarkPassResult> passes{{2, 9.0}, {3, 13.5}, {4, 18.0}, {6, 18.6}, {8, 17.2}};
    // The fastest pass reaches 18.6, and 5 % below that is 17.67. Four workers with 18.0 are the
    // smallest count above this line, so they win over six; 13.5 with three is too slow.
    EXPECT_EQ(ExportBenchmarkService::pickBestWorkers(passes, 0.05), 4);
    // A throughput of zero is no measurement, so it yields no choice, just like an empty list.
    EXPECT_EQ(ExportBenchmarkService::pickBestWorkers({{2, 0}}, 0.05), std::nullopt);
    EXPECT_EQ(ExportBenchmarkService::pickBestWorkers({}, 0.05), std::nullopt);
    // One core is left free at 5 and 8, but a count of two is kept whole.
    EXPECT_EQ(ExportHardwareFacts::automaticWorkerCount(5), 4);
    EXPECT_EQ(ExportHardwareFacts::automaticWorkerCount(8), 7);
    EXPECT_EQ(ExportHardwareFacts::automaticWorkerCount(2), 2);

    // The 4 is the best worker count, and the 0 after it is the recommended setting, where 0 means
    // automatic.
    ExportBenchmarkReport report{passes, {850.4, 1534}, 4, 0, true, 25};
    const Json j = report.toJson();
    // Goes through the dumped text rather than the Json object, so the figures must also survive
    // being written and parsed.
    EXPECT_EQ(ExportBenchmarkReport::fromJson(Json::parse(j.dump())), report);
    // No key is optional: taking out any one of them makes the whole report unreadable instead of
    // filling in a default.
    for (const char* key : {"passes", "disk", "bestWorkers", "recommendedSetting", "diskLimited", "requiredReadMBps"}) {
        Json missing = j;
        missing.erase(key);
        EXPECT_FALSE(ExportBenchmarkReport::fromJson(missing)) << key;
    }
    Json wrongType = j;
    // A number in quotes is refused, not converted.
    wrongType["bestWorkers"] = "4";
    EXPECT_FALSE(ExportBenchmarkReport::fromJson(wrongType));
}

TEST(ExportBenchmarkResults, TextAndSpeeds)
{
    // Zero stands for "not measured" and shows as a dash, not as a speed of 0 MB/s.
    EXPECT_EQ(PerformanceBenchmarkViewModel::formatThroughput(0), QStringLiteral("—"));
    EXPECT_EQ(PerformanceBenchmarkViewModel::formatThroughput(850.4), QStringLiteral("850 MB/s"));
    EXPECT_EQ(PerformanceBenchmarkViewModel::formatThroughput(1534), QStringLiteral("1.5 GB/s"));
    // The speeds are chosen for rounding: 12.5 must show as ×13 and 11.4 as ×11. The disk pair
    // holds the read speed first, here unknown, then the write speed.
    const ExportBenchmarkReport report{{{2, 12.5}, {4, 11.4}}, {0, 850.4}, 4, 0, false, 1};
    // An empty model name and a memory size of 0 drop their lines, and without efficiency cores
    // the core line gives just the total. The 7 is the automatic count passed in, while the 4 in
    // the last line comes from the report.
    EXPECT_EQ(PerformanceBenchmarkViewModel::makeResultsText("Chip X", "", 8, 0, 8, 0, 7, report),
              QStringLiteral("Tolvane speed-test results — sharing so defaults can be tuned for this chip.\n\n"
                             "Processor: Chip X\n"
                             "Cores: 8\n"
                             "Auto encoders: 7\n\n"
                             "Throughput by encoder count (× realtime):\n"
                             "  2: ×13\n"
                             "  4: ×11\n\n"
                             "Disk — book read: —, temp write: 850 MB/s\n"
                             "Recommended: Auto (4 encoders)"));
    ExportBenchmarkReport six = report;
    // Any setting other than 0 is named as a plain count, without "Auto".
    six.recommendedSetting = 6;
    six.bestWorkers = 6;
    const QString text = PerformanceBenchmarkViewModel::makeResultsText("Chip X", "Box 1", 6, 4, 10, 32, 5, six);
    EXPECT_TRUE(text.contains(QStringLiteral("\nModel: Box 1\nCores: 10 total — 6 performance + 4 efficiency\nMemory: 32 GB\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nRecommended: 6 encoders")));
}

TEST(ExportBenchmarkResults, WorkerSettingAndRecommendation)
{
    // These settings outlive a single test, and a report left there would start the model in
    // another state.
    QSettings().remove(QStringLiteral("export.benchmarkReport"));
    QSettings().setValue(QStringLiteral("export.workerCount"), 64);
    PerformanceBenchmarkViewModel model;
    // The stored 64 is meant to exceed the cores of the machine, so it reads back cut down to the
    // core count.
    EXPECT_EQ(model.workerSetting(), model.totalCores());
    ExportHardwareFacts facts = ExportHardwareFacts::localReading();
    // Fixes the performance cores at 8, so the 10 set below is too many whatever processor runs
    // the test.
    facts.performanceCores = 8;
    model.setHardwareFacts(facts);
    model.setWorkerSetting(10);
    EXPECT_TRUE(model.isOvercommitted());
    model.setWorkerSetting(0);
    EXPECT_FALSE(model.isOvercommitted());
    // Automatic is kept as the absence of the key, so choosing 0 removes the stored value rather
    // than writing a 0.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("export.workerCount")));

    QSettings store;
    // This report names 10 as the best worker count and recommends the automatic setting. The
    // store is the application's own, where a new model looks for it.
    PerformanceBenchmarkViewModel::saveReport({{{2, 3}}, {}, 10, 0, false, 0}, store);
    PerformanceBenchmarkViewModel withReport;
    withReport.setHardwareFacts(facts);
    ASSERT_TRUE(std::holds_alternative<PerformanceBenchmarkViewModel::Done>(withReport.state()));
    withReport.setWorkerSetting(10);
    // The same 10 on the same 8 performance cores is no longer too many, because the measured best
    // count is 10.
    EXPECT_FALSE(withReport.isOvercommitted());
    withReport.applyRecommendation();
    EXPECT_EQ(withReport.workerSetting(), 0);
    EXPECT_TRUE(withReport.isRecommendationApplied());
    EXPECT_TRUE(withReport.resultsText().has_value());

    // The notice goes through a shared notifier, so a model that is already alive falls back to
    // Idle without a call on it.
    PerformanceBenchmarkNotifier::instance().postDidReset();
    EXPECT_TRUE(std::holds_alternative<PerformanceBenchmarkViewModel::Idle>(withReport.state()));
    store.setValue(QStringLiteral("export.benchmarkReport"), QByteArray("{broken"));
    PerformanceBenchmarkViewModel broken;
    EXPECT_TRUE(std::holds_alternative<PerformanceBenchmarkViewModel::Idle>(broken.state()));
    // Asks whether something is stored, not whether it can be read: the broken text leaves the
    // model Idle and still counts here.
    EXPECT_TRUE(PerformanceBenchmarkViewModel::hasStoredReport(store));
    store.remove(QStringLiteral("export.benchmarkReport"));
}

TEST(ExportBenchmarkResults, LoadedBookTitles)
{
    PerformanceBenchmarkViewModel model;
    QList<Bookmark> book;
    const auto chapter = [](const char* path, double seconds) {
        Bookmark b;
        TrackFields f;
        f.url = QUrl::fromLocalFile(QString::fromUtf8(path));
        f.duration = seconds;
        b.tracks << Track(f);
        return b;
    };
    book << chapter("/a.mp3", 100) << chapter("/a.mp3", 100) << chapter("/b.mp3", 50);
    // Captures the list by reference and is asked again on each call, so the chapter added further
    // down shows without setting the provider anew.
    model.setLoadedBookProvider([&] { return book; });
    EXPECT_EQ(model.loadedBookSources().size(), 2);
    EXPECT_EQ(model.runButtonTitle(), QStringLiteral("Choose Book & Run Test")); // 150 s of distinct files
    book << chapter("/c.mp3", 30);
    // The extra 30 s bring the distinct files to 180 s, which is just enough to test on the loaded
    // book.
    EXPECT_EQ(model.runButtonTitle(), QStringLiteral("Run Test"));
    EXPECT_EQ(model.rerunButtonTitle(), QStringLiteral("Rerun Test"));
}

TEST(ExportBenchmarkResults, ChosenAudioTooShortFails)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("sub/deeper"));
    for (const char* name : {"sub/one.mp3", "sub/deeper/two.m4a", "sub/notes.txt"}) {
        // Opening for writing creates an empty file; the name and its place in the folders are all
        // this test needs.
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const auto files = PerformanceBenchmarkViewModel::expandAudioFiles(
        {QUrl::fromLocalFile(dir.filePath("sub")), QUrl::fromLocalFile(dir.filePath("sub/notes.txt"))});
    EXPECT_EQ(files.size(), 3); // two audio files in the folder, and the chosen file as it is

    PerformanceBenchmarkViewModel model;
    // The files hold no audio, so their length has to come from here: two at 59.5 s each, while
    // the text file in the folder does not count.
    model.setDurationReader([](const QString&) { return std::optional<double>(59.5); });
    model.runOnChosenItems({QUrl::fromLocalFile(dir.filePath("sub"))}); // 119 s
    // The state may change only after runOnChosenItems has returned, hence the wait with running
    // events.
    ASSERT_TRUE(benchWaitFor([&] { return std::holds_alternative<PerformanceBenchmarkViewModel::Failed>(model.state()); },
                             5000));
    EXPECT_EQ(std::get<PerformanceBenchmarkViewModel::Failed>(model.state()).message,
              QStringLiteral("That audio is too short for a reliable test. Choose a book with at least a few minutes of "
                             "audio."));
}

// The whole test on a 30 s lavfi source offered six times, with a clock that
// runs twice as fast so the fixed budgets pass in a fraction of the time.
TEST_F(BenchmarkToolsFixture, ShortSourceWithFastClock)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(source, 30, 22050, 1));
    QList<BenchmarkSource> sources;
    for (int i = 0; i < 6; ++i)
        sources << BenchmarkSource{QUrl::fromLocalFile(source), 30};
    const QStringList before = benchmarkFolders();

    // ffmpeg runs through a script that notes each encode it starts.
    const QString counter = dir.filePath(QStringLiteral("encode-starts.txt"));
    const QString wrapper = dir.filePath(QStringLiteral("ffmpeg-wrapper"));
    const auto realFFmpeg = BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg"));
    ASSERT_TRUE(realFFmpeg);
    {
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The loop looks through the arguments and writes one line for each that has the form of a
        // test output. The exec then replaces the shell by the real ffmpeg, so exit code and
        // signals are ffmpeg's own.
        script.write(QStringLiteral("#!/bin/sh\nfor a; do case \"$a\" in */bench-*.m4a) echo \"$a\" >> '%1';; esac; done\n"
                                    "exec '%2' \"$@\"\n")
                         .arg(counter, *realFFmpeg)
                         .toLocal8Bit());
        // Has to be closed before it is run: the text must be on disk, and a file still open for
        // writing may be refused by the system.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The file does not exist until the first encode starts, which reads as zero starts.
    const auto encodeStarts = [counter] {
        QFile f(counter);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : qsizetype(0);
    };

    // The test's own clock, so every budget runs out after the same readings
    // however busy the machine is. Readings on the test's thread (the disk
    // measurement, the start of each pass) move it a quarter second on. The
    // pass timer's readings move it a second on, but only once the pass has
    // finished an encode: with one worker, a second encode start in the pass
    // means the first one is done and counted.
    struct {
        std::mutex lock;
        std::thread::id testThread = std::this_thread::get_id();
        double seconds = 0;
        qsizetype startsBeforePass = 0;
    } clock;
    ExportBenchmarkService service(std::make_shared<FFmpegWrapper>(wrapper));
    service.setClock([&clock, &encodeStarts] {
        std::lock_guard guard(clock.lock);
        if (std::this_thread::get_id() == clock.testThread) {
            // Renews the baseline at each reading on this thread, so the pass timer counts only
            // encodes started since the latest one. With 3 starts noted here, time moves on once 5
            // are noted.
            clock.startsBeforePass = encodeStarts();
            clock.seconds += 0.25;
        } else if (encodeStarts() - clock.startsBeforePass >= 2) {
            clock.seconds += 1.0;
        }
        return clock.seconds;
    });
    // One core leaves one worker count to try, which is why the report below has a single pass.
    service.setCoreCounts({1, 0, 1});
    std::mutex lock;
    QList<ExportBenchmarkProgress> seen;
    FFmpegCancellationToken token;
    const ExportBenchmarkReport report = service.run(sources, token, [&](const ExportBenchmarkProgress& p) {
        std::lock_guard guard(lock);
        seen << p;
    });
    ASSERT_EQ(report.passes.size(), 1);
    EXPECT_EQ(report.passes[0].workers, 1);
    EXPECT_GT(report.passes[0].throughput, 0.0);
    EXPECT_EQ(report.bestWorkers, 1);
    EXPECT_EQ(report.recommendedSetting, 0); // 1 is the automatic count of a one-core machine
    EXPECT_GT(report.requiredReadMBps, 0.0);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), (ExportBenchmarkProgress{{ExportBenchmarkPhase::MeasuringDisk{}}, 0.0}));
    EXPECT_EQ(seen.last(), (ExportBenchmarkProgress{{ExportBenchmarkPhase::Encoding{1, 2, 2}}, 1.0}));
    // The last phase must also have been reported at 0.6 on the way to 1.0. The small tolerance
    // allows for a fraction that is calculated.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ExportBenchmarkProgress& p) {
        return p.phase == ExportBenchmarkPhase{ExportBenchmarkPhase::Encoding{1, 2, 2}} && std::abs(p.fraction - 0.6) < 1e-9;
    }));
    EXPECT_EQ(benchmarkFolders(), before);

    // 179 s is one second short of what a run needs. The empty callback shows that progress
    // reports are optional.
    EXPECT_THROW(service.run({{QUrl::fromLocalFile(source), 179}}, token, {}), ExportBenchmarkError);
    FFmpegCancellationToken cancelled;
    cancelled.cancel();
    try {
        service.run(sources, cancelled, {});
        // FAIL records the failure and returns; it does not throw, so the handler below sees
        // nothing but the service's own error.
        FAIL() << "a cancelled test must throw";
    } catch (const ExportBenchmarkError& e) {
        EXPECT_EQ(e.kind(), ExportBenchmarkError::Kind::cancelled);
        EXPECT_EQ(e.description(), QStringLiteral("Speed test canceled."));
    }
    EXPECT_EQ(benchmarkFolders(), before);
}

TEST_F(BenchmarkToolsFixture, FailingEncodeEndsTheTest)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.m4a"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    ExportBenchmarkService service(std::make_shared<FFmpegWrapper>());
    service.setCoreCounts({1, 0, 1});
    FFmpegCancellationToken token;
    try {
        // The claimed 200 s get past the length check, so the run reaches ffmpeg, which cannot
        // read the 4096 letters as audio.
        service.run({{QUrl::fromLocalFile(junk), 200}}, token, {});
        FAIL() << "a failing encode must end the test";
    } catch (const ExportBenchmarkError& e) {
        EXPECT_EQ(e.kind(), ExportBenchmarkError::Kind::encodeFailed);
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("A test encode failed: ")));
    }
}

// The drive counts as the limit only when it reads below 1.3 times what the
// fastest conversion needs, and never when either figure is unknown.
TEST(ExportBenchmarkRules, TheDiskLimitsOnlyBelowOnePointThreeTimesTheNeed)
{
    struct Case {
        double read;
        double required;
        bool limited;
    };
    // Both sides of the border are tried with a need of 100, where 1.3 times is 130. A negative
    // reading is treated like a missing one.
    const Case cases[] = {
        {0, 10, false},     // no read measured
        {5, 0, false},      // nothing needed
        {129.9, 100, true}, // just below 1.3 times
        {130, 100, false},  // exactly 1.3 times
        {40, 10, false},    // fast enough
        {1, 10, true},      // far too slow
        {-1, 10, false},    // a failed measurement
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportBenchmarkService::isDiskLimited(c.read, c.required), c.limited) << c.read << " / " << c.required;
}
