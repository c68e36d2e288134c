/*
 * Runs AudioMetadataService against loader and repairer lambdas that decide by URL, so no real
 * audio is opened, and checks the returned outcomes. A test fills the Options, builds the service
 * from them, then calls a batch method; the lambdas record what happened in local variables
 * captured by reference, which therefore have to outlive the call. ServiceLines swaps Qt's global
 * message handler to read the log, while a QSignalSpy on the shared notifications object sees the
 * total durations.
 */
#include "platform/CancellationToken.h"
#include "import/AudioMetadataService.h"
#include "ImportTestPrinters.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <thread>

// The batch rules with a stand-in single-file loader: chunks, time limit,
// repair road, reasons, cancellation and the total-duration notification.
namespace {

// A new id is drawn on each call, so loading one URL twice gives two distinct tracks; the chunk
// test relies on this.
Track loadingServiceTrack(const QUrl& url, double seconds)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = url;
    f.title = url.fileName();
    f.duration = seconds;
    return Track(f);
}

// The path need not exist, since the loaders look at the URL alone. It lies outside the temporary
// folders, which lets a loader tell an original from a repaired copy by its prefix.
QUrl loadingServiceUrl(const QString& name)
{
    return QUrl::fromLocalFile(QStringLiteral("/books/") + name);
}

// The service's own log lines while it lives (they come from load threads too).
class ServiceLines {
public:
    // The pointer is set before the handler is installed, so a message arriving right after the
    // switch already finds its capture.
    ServiceLines() { current() = this, m_previous = qInstallMessageHandler(&ServiceLines::handler); }
    ~ServiceLines()
    {
        // The old handler goes back first, so new messages stop coming here before the pointer is
        // cleared.
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    // Messages without the service's tag are dropped from the result, so unrelated Qt output
    // cannot upset an exact comparison.
    QStringList lines() const
    {
        std::lock_guard guard(m_lock);
        return m_lines.filter(QStringLiteral("[AudioMetadataService]"));
    }

private:
    // Qt takes a plain function pointer with no user data, so the static handler needs this shared
    // slot to find the object.
    static ServiceLines*& current()
    {
        static ServiceLines* capture = nullptr;
        return capture;
    }
    // Captured messages are not passed on to the previous handler, so they do not reach the usual
    // output during a capture.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (ServiceLines* capture = current()) {
            std::lock_guard guard(capture->m_lock);
            capture->m_lines << message;
        }
    }
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    QStringList m_lines;
};

} // namespace

// What the service writes of a load that fails: one line for a time-out
// (the limit in seconds and the file name) and one for a load that throws,
// with its message; a load that fails with a reason of its own adds none.
TEST(TrackLoadingService, ATimeOutAndAThrownLoadEachWriteOneLine)
{
    using Reason = TrackLoadOutcome::FailureReason;
    // The lines are the full expected log in order; an empty list means the service must stay
    // silent.
    struct Case {
        const char* file;
        std::function<LoadOneResult(const std::atomic<bool>&)> load;
        Reason reason;
        QStringList lines;
    };
    // The int thrown for odd.mp3 is no std::exception and carries no message, hence the expected
    // "unknown error".
    const Case cases[] = {
        {"slow.m4b",
         [](const std::atomic<bool>& cancelled) -> LoadOneResult {
             // Ends only through the cancel flag. The loader then returns "other", yet "timeout"
             // is expected, so the reported reason has to come from the expired limit and not from
             // the loader.
             while (!cancelled.load())
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             return {std::nullopt, Reason::other};
         },
         Reason::timeout,
         {QStringLiteral("[AudioMetadataService] ⏱ Timed out after 1s loading slow.m4b — file may be corrupted")}},
        {"gone.mp3", [](const std::atomic<bool>&) -> LoadOneResult { throw std::runtime_error("the disk went away"); },
         Reason::other, {QStringLiteral("[AudioMetadataService] ⚠️ Failed to load gone.mp3: the disk went away")}},
        {"odd.mp3", [](const std::atomic<bool>&) -> LoadOneResult { throw 7; }, Reason::other,
         {QStringLiteral("[AudioMetadataService] ⚠️ Failed to load odd.mp3: unknown error")}},
        {"empty.mp3", [](const std::atomic<bool>&) -> LoadOneResult { return {std::nullopt, Reason::zeroDuration}; },
         Reason::zeroDuration, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AudioMetadataService::Options options;
        // 1000 ms is what the log line prints as 1s. The other three cases return or throw at
        // once, so just the first one waits this long.
        options.timeLimit = std::chrono::milliseconds(1000);
        options.loader = [&](const QUrl&, const std::atomic<bool>& cancelled) { return c.load(cancelled); };
        AudioMetadataService service(options);
        const ServiceLines log;
        const TrackLoadOutcome out = service.loadBatch({loadingServiceUrl(QString::fromUtf8(c.file))}, false);
        // ASSERT leaves the test here, because the next line would index an empty list.
        ASSERT_EQ(out.unreadableFiles.size(), 1);
        EXPECT_EQ(out.unreadableFiles[0].reason, c.reason);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(TrackLoadingService, ParallelismFollowsCoreCount)
{
    // Pairs of core count and expected parallelism. The rows fit cores minus two, held between 4
    // and 12: 1 core gives 4, 10 give 8, 16 would give 14 and is cut to 12.
    const std::pair<int, int> batch[] = {{1, 4}, {4, 4}, {6, 4}, {10, 8}, {14, 12}, {16, 12}, {64, 12}};
    for (auto [cores, p] : batch)
        EXPECT_EQ(AudioMetadataService::batchParallelism(cores), p) << cores;
    // The same pattern with bounds 6 and 16: 4 cores are raised to 6, 12 give 10, and 20 would
    // give 18 but stop at 16.
    const std::pair<int, int> refresh[] = {{4, 6}, {8, 6}, {12, 10}, {20, 16}, {64, 16}};
    for (auto [cores, p] : refresh)
        EXPECT_EQ(AudioMetadataService::refreshParallelism(cores), p) << cores;
}

TEST(TrackLoadingService, ChunksKeepInputOrderAndBoundConcurrency)
{
    std::atomic<int> running{0}, peak{0};
    AudioMetadataService::Options options;
    // Four cores mean four parallel loads by the table above, which fixes the expected peak.
    options.activeProcessorCount = 4;
    options.loader = [&](const QUrl& url, const std::atomic<bool>&) -> LoadOneResult {
        const int now = ++running;
        int seen = peak.load();
        // Raises the peak to this thread's count. A failed exchange reloads "seen", so a higher
        // value stored by another thread is not overwritten.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Until four loads have overlapped once, each stays until the chunk is
        // full, however slowly a busy machine starts them (the limit only ends
        // a broken run); after that, and in a last short chunk, none waits.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The 14 file URLs split into 4, 4, 4 and 2. The last two could not reach four running,
        // but the peak is 4 by then and lets them through.
        while (peak.load() < 4 && running.load() < 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        if (url.fileName().startsWith(u"bad"))
            return {std::nullopt, TrackLoadOutcome::FailureReason::zeroDuration};
        return {loadingServiceTrack(url, 1.5), std::nullopt};
    };
    AudioMetadataService service(options);
    QList<QUrl> urls;
    // i % 5 == 2 holds for 2, 7 and 12, so ten of these thirteen files load.
    for (int i = 0; i < 13; ++i)
        urls << loadingServiceUrl(QStringLiteral("%1%2.mp3").arg(i % 5 == 2 ? "bad" : "f").arg(i));
    // The web URL is no local file and must be left out without counting as unreadable; the
    // repeated first file brings the good loads to eleven.
    urls << QUrl("https://example.com/x.mp3") << urls.first();

    QSignalSpy spy(&ImportNotifications::shared(), &ImportNotifications::totalDurationUpdated);
    const TrackLoadOutcome out = service.loadBatch(urls, false);
    EXPECT_EQ(peak.load(), 4);
    ASSERT_EQ(out.tracks.size(), 11);  // 14 file URLs, three of them bad
    EXPECT_EQ(out.tracks.first().url(), urls.first());
    EXPECT_EQ(out.tracks.last().url(), urls.first());
    EXPECT_NE(out.tracks.first().id(), out.tracks.last().id());  // the same file twice: two tracks
    ASSERT_EQ(out.unreadableFiles.size(), 3);
    // Failures keep input order too: entries 0, 1 and 2 stand for inputs 2, 7 and 12.
    EXPECT_EQ(out.unreadableFiles[0].url, urls[2]);
    EXPECT_EQ(out.unreadableFiles[2].url, urls[12]);
    EXPECT_EQ(out.unreadableFiles[1].reason, TrackLoadOutcome::FailureReason::zeroDuration);
    ASSERT_EQ(spy.size(), 1);
    // Eleven tracks of 1.5 s each.
    EXPECT_DOUBLE_EQ(spy.first().first().toDouble(), 16.5);

    // Nothing to load: an empty outcome and no notification.
    EXPECT_TRUE(service.loadBatch({QUrl("https://example.com/a.mp3")}, true).tracks.isEmpty());
    EXPECT_TRUE(service.loadBatch({}, true).unreadableFiles.isEmpty());
    EXPECT_EQ(spy.size(), 1);

    // Without outcome: failures are simply missing; the total is the sum of durations.
    const auto [tracks, total] = service.loadTracksWithTotalDuration(urls.mid(0, 4));
    // Of inputs 0 to 3, number 2 is bad, leaving three tracks and 3 × 1.5 = 4.5 s.
    EXPECT_EQ(tracks.size(), 3);
    EXPECT_DOUBLE_EQ(total, 4.5);
}

TEST(TrackLoadingService, TimeLimitStopsTheLoadAndRepairIsKeptDurably)
{
    QTemporaryDir dir;
    const QString repairWork = dir.path() + "/work/TolvaneRepair-1";
    // The repairer does not create this folder itself; without it the open would fail and the
    // repair would count as failed.
    QDir().mkpath(repairWork);
    std::atomic<bool> sawCancel{false};
    std::atomic<int> repairs{0};

    AudioMetadataService::Options options;
    options.timeLimit = std::chrono::milliseconds(200);
    options.durableRepairFolder = dir.path() + "/kept";
    options.loader = [&](const QUrl& url, const std::atomic<bool>& cancelled) -> LoadOneResult {
        // Just a path in the durable folder loads. A second load from the temporary copy would
        // hang until the limit, so success shows the copy was moved before it was loaded.
        if (url.toLocalFile().startsWith(options.durableRepairFolder))
            return {loadingServiceTrack(url, 2), std::nullopt};
        while (!cancelled.load())  // a hanging load that honours cancellation
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawCancel = true;
        return {std::nullopt, TrackLoadOutcome::FailureReason::other};
    };
    options.repairer = [&](const QString& path) -> std::optional<QString> {
        ++repairs;
        const QString copy = repairWork + "/" + QFileInfo(path).fileName();
        QFile f(copy);
        if (!f.open(QIODevice::WriteOnly))
            return std::nullopt;
        f.write("repaired");
        return copy;
    };
    AudioMetadataService service(options);
    const QUrl slow = loadingServiceUrl("slow.m4b");

    const TrackLoadOutcome plain = service.loadBatch({slow}, false);
    EXPECT_TRUE(sawCancel.load());
    ASSERT_EQ(plain.unreadableFiles.size(), 1);
    EXPECT_EQ(plain.unreadableFiles[0].reason, TrackLoadOutcome::FailureReason::timeout);
    // With false as the second argument the repairer stays unused, even though one is set and the
    // load failed.
    EXPECT_EQ(repairs.load(), 0);

    // The original hangs again and times out first, so this also shows that a time-out leads to a
    // repair.
    const TrackLoadOutcome repaired = service.loadTracksWithOutcome({slow});
    ASSERT_EQ(repaired.tracks.size(), 1);
    // The outcome names the original, while the track itself points to the kept copy.
    EXPECT_EQ(repaired.repairedOriginalURLs, QList<QUrl>{slow});
    const QString kept = repaired.tracks[0].url().toLocalFile();
    EXPECT_TRUE(kept.startsWith(dir.path() + "/kept/")) << kept.toStdString();
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(repairWork + "/slow.m4b"));  // moved out of the temporary folder
}

TEST(TrackLoadingService, ReasonsAfterARepairAttempt)
{
    using Reason = TrackLoadOutcome::FailureReason;
    struct Case {
        const char* what;
        Reason first;
        std::optional<Reason> second;  // reason of the load of the repaired copy
        bool repairWorks;
        Reason reported;
        int repairsExpected;
    };
    // In the first row the second load fails without a reason, so the first load's zeroDuration is
    // reported; in the second row brokenAudioStream from the copy replaces it. An unsupported
    // codec must not reach the repairer, although it would succeed.
    const Case cases[] = {
        {"second gives no reason", Reason::zeroDuration, std::nullopt, true, Reason::zeroDuration, 1},
        {"second names its own", Reason::zeroDuration, Reason::brokenAudioStream, true, Reason::brokenAudioStream, 1},
        {"repair fails", Reason::brokenAudioStream, std::nullopt, false, Reason::brokenAudioStream, 1},
        {"never repaired", Reason::unsupportedCodec, std::nullopt, true, Reason::unsupportedCodec, 0},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        int repairs = 0;
        AudioMetadataService::Options options;
        options.durableRepairFolder = dir.path() + "/kept";
        options.loader = [&](const QUrl& url, const std::atomic<bool>&) -> LoadOneResult {
            // A path in the temporary folder can only be the repaired copy, so it gets the second
            // reason.
            if (url.toLocalFile().startsWith(dir.path()))
                return {std::nullopt, c.second};
            return {std::nullopt, c.first};
        };
        options.repairer = [&](const QString&) -> std::optional<QString> {
            ++repairs;
            if (!c.repairWorks)
                return std::nullopt;
            // Opening for writing creates an empty file, which is enough, as the loader judges by
            // path and does not read it.
            QFile f(dir.path() + "/copy.mp3");
            f.open(QIODevice::WriteOnly);
            return f.fileName();
        };
        const TrackLoadOutcome out = AudioMetadataService(options).loadTracksWithOutcome({loadingServiceUrl("x.mp3")});
        ASSERT_EQ(out.unreadableFiles.size(), 1) << c.what;
        EXPECT_EQ(out.unreadableFiles[0].reason, c.reported) << c.what;
        EXPECT_EQ(repairs, c.repairsExpected) << c.what;
        // The durable folder may be absent or empty; a copy that could not be loaded must not
        // remain in it.
        EXPECT_FALSE(QDir(dir.path() + "/kept").exists() && !QDir(dir.path() + "/kept").isEmpty()) << c.what;
    }
    for (Reason r : {Reason::brokenAudioStream, Reason::zeroDuration, Reason::timeout, Reason::other,
                     Reason::unsupportedCodec})
        EXPECT_FALSE(TrackLoadOutcome::message(r).isEmpty());
    EXPECT_EQ(TrackLoadOutcome::message(Reason::zeroDuration), "no readable audio (file is truncated or empty)");
}

TEST(TrackLoadingService, CancellingBetweenChunksKeepsFinishedTracks)
{
    ManualCancellationToken token;
    std::atomic<int> started{0};
    AudioMetadataService::Options options;
    options.activeProcessorCount = 4;
    options.loader = [&](const QUrl& url, const std::atomic<bool>&) -> LoadOneResult {
        // The increment hands each thread a different number, so exactly one load cancels.
        if (++started == 4)
            token.cancel();  // every load of the first chunk has begun
        return {loadingServiceTrack(url, 10), std::nullopt};
    };
    QList<QUrl> urls;
    for (int i = 0; i < 9; ++i)
        urls << loadingServiceUrl(QStringLiteral("%1.mp3").arg(i));
    QSignalSpy spy(&ImportNotifications::shared(), &ImportNotifications::totalDurationUpdated);
    const TrackLoadOutcome out = AudioMetadataService(options).loadBatch(urls, true, &token);
    // Nine files make chunks of 4, 4 and 1. The cancel falls in the first, whose four loads still
    // count; the five files not started are not listed as unreadable.
    EXPECT_EQ(out.tracks.size(), 4);
    EXPECT_TRUE(out.unreadableFiles.isEmpty());
    EXPECT_EQ(started.load(), 4);
    // A cancelled batch still announces its total, here 4 × 10 s.
    ASSERT_EQ(spy.size(), 1);
    EXPECT_DOUBLE_EQ(spy.first().first().toDouble(), 40.0);
}
