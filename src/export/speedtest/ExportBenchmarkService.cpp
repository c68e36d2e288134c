/*
 * Times how fast slices of the book convert to AAC with different numbers of parallel ffmpeg
 * processes, and how fast the disk reads and writes. run() drives the steps in a fixed order:
 * choose slices, make the working folder, measure the disk, warm up, time the encode passes,
 * derive the report. In runPass() the worker threads draw job numbers from one shared tally while
 * a timer thread ends the pass at its budget. Separate tokens keep that deadline apart from the
 * caller's cancel, which alone makes the test end as canceled. A disk speed of 0 means no usable
 * measurement.
 */
#include "export/speedtest/ExportBenchmarkService.h"
#include "platform/PrivateFolder.h"

#include "platform/ExportHardwareFacts.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace benchmark_detail {

constexpr qint64 kBlock = 4 * 1024 * 1024;
// One byte below 512 MiB: after 128 full blocks the total is 536870912, which is over the limit,
// so both disk loops stop there.
constexpr qint64 kMeasureLimit = 536870911;

// A monotonic clock, so a change of the system time during a pass cannot distort the elapsed
// seconds.
double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Work below the file cache: the drive, not memory, is measured.
void dropCache(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// State shared by the workers and the timer of one pass. Every access while they run goes through
// the lock.
struct Tally {
    std::mutex lock;
    double completedSeconds = 0;
    // Audio seconds done so far by each unfinished conversion, keyed by job number. An entry
    // appears with the first progress message and goes when the job ends.
    std::map<qint64, double> inflightSeconds;
    std::optional<double> snapshot;
    qint64 nextJob = 0;
    std::exception_ptr firstError;

    // Called with the lock held.
    void takeSnapshot()
    {
        // Once set, the total is frozen: jobs that end later still change the other fields but not
        // the result of the pass.
        if (snapshot)
            return;
        double total = completedSeconds;
        // Unfinished slices count with the part already converted. With 90 s completed and two
        // jobs at 12 s and 18 s, the snapshot is 120 s.
        for (const auto& [job, seconds] : inflightSeconds)
            total += seconds;
        snapshot = total;
    }
};

// Removes the working folder on every way out.
struct FolderGuard {
    QString path;
    ~FolderGuard()
    {
        // An empty path means that no folder was made. The check matters because QDir takes an
        // empty path as the current directory, which would then be deleted.
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

} // namespace benchmark_detail

ExportBenchmarkError ExportBenchmarkError::encodeFailed(const QString& detail)
{
    // The detail goes in after the text is looked up, so a translation can put the placeholder
    // wherever its grammar needs it.
    return {Kind::encodeFailed,
            Localization::text("benchmark.error.encodeFailed", "A test encode failed: %@",
                               "Speed test error: ffmpeg pass failed, %@ = detail")
                .replace(QStringLiteral("%@"), detail)};
}

ExportBenchmarkError ExportBenchmarkError::bookTooShort()
{
    return {Kind::bookTooShort,
            Localization::text("benchmark.error.bookTooShort",
                               "The loaded book is too short for a meaningful test. Load a book with at least a few "
                               "minutes of audio.",
                               "Speed test error: not enough audio material")};
}

ExportBenchmarkError ExportBenchmarkError::cancelled()
{
    return {Kind::cancelled,
            Localization::text("benchmark.error.cancelled", "Speed test canceled.", "Speed test error: user canceled")};
}

// The key names and nesting must stay in step with fromJson(), which rejects a report that lacks
// one of them.
Json ExportBenchmarkReport::toJson() const
{
    Json passList = Json::array();
    for (const BenchmarkPassResult& p : passes)
        passList.push_back(Json{{"workers", p.workers}, {"throughput", p.throughput}});
    return Json{{"passes", passList},
                {"disk", Json{{"readMBps", disk.readMBps}, {"writeMBps", disk.writeMBps}}},
                {"bestWorkers", bestWorkers},
                {"recommendedSetting", recommendedSetting},
                {"diskLimited", diskLimited},
                {"requiredReadMBps", requiredReadMBps}};
}

std::optional<ExportBenchmarkReport> ExportBenchmarkReport::fromJson(const Json& j)
{
    const auto number = [](const Json& o, const char* key) -> std::optional<double> {
        // The type checks come before at(), so a malformed report gives nothing instead of an
        // exception. A whole number is accepted too: 3 reads as 3.0.
        if (!o.is_object() || !o.contains(key) || !o.at(key).is_number())
            return std::nullopt;
        return o.at(key).get<double>();
    };
    const auto integer = [](const Json& o, const char* key) -> std::optional<int> {
        // Stricter than the helper above: a value stored as 4.0 is not an integer here and makes
        // the whole report invalid.
        if (!o.is_object() || !o.contains(key) || !o.at(key).is_number_integer())
            return std::nullopt;
        return o.at(key).get<int>();
    };
    // Only the presence of "disk" is checked here; if it is not an object, the number() calls on
    // it below give nothing.
    if (!j.is_object() || !j.contains("passes") || !j.at("passes").is_array() || !j.contains("disk")
        || !j.contains("diskLimited") || !j.at("diskLimited").is_boolean())
        return std::nullopt;
    ExportBenchmarkReport r;
    for (const Json& p : j.at("passes")) {
        const auto workers = integer(p, "workers");
        const auto throughput = number(p, "throughput");
        if (!workers || !throughput)
            return std::nullopt;
        r.passes << BenchmarkPassResult{*workers, *throughput};
    }
    const auto read = number(j.at("disk"), "readMBps");
    const auto write = number(j.at("disk"), "writeMBps");
    const auto best = integer(j, "bestWorkers");
    const auto recommended = integer(j, "recommendedSetting");
    const auto required = number(j, "requiredReadMBps");
    if (!read || !write || !best || !recommended || !required)
        return std::nullopt;
    r.disk = {*read, *write};
    r.bestWorkers = *best;
    r.recommendedSetting = *recommended;
    r.diskLimited = j.at("diskLimited").get<bool>();
    r.requiredReadMBps = *required;
    return r;
}

ExportBenchmarkService::ExportBenchmarkService(std::shared_ptr<FFmpegWrapper> wrapper) : m_wrapper(std::move(wrapper))
{
}

double ExportBenchmarkService::now() const
{
    // A replaced clock shortens the budgets, but the timer in runPass() still wakes by real time,
    // every 250 ms.
    return m_clock ? m_clock() : benchmark_detail::steadySeconds();
}

ExportBenchmarkService::CoreCounts ExportBenchmarkService::cores() const
{
    if (m_cores)
        return *m_cores;
    const ExportHardwareFacts facts = ExportHardwareFacts::current();
    return {facts.performanceCores, std::max(facts.efficiencyCores, 0), facts.activeCores};
}

// The set sorts the counts and drops repeats; run() relies on the last one being the largest. For
// 8 performance, 4 efficiency and 12 active cores, the raw 2, 4, 4, 7, 8, 10, 12 become 2, 4, 7,
// 8, 10, 12. With a single active core everything is clamped to 1.
QList<int> ExportBenchmarkService::candidateWorkerCounts(int p, int e, int n)
{
    const QList<int> raw = e < 1 ? QList<int>{2, 4, n / 2, n - 1, n} : QList<int>{2, 4, p / 2, p - 1, p, p + e / 2, p + e};
    std::set<int> unique;
    for (int v : raw)
        unique.insert(std::clamp(v, 1, std::max(n, 1)));
    return QList<int>(unique.begin(), unique.end());
}

// Spreads the slices evenly over all kept sources, laid end to end as one timeline. The result is
// empty when less than 30 s of usable audio remains.
QList<BenchmarkChunk> ExportBenchmarkService::selectChunks(const QList<BenchmarkSource>& sources, int maxWorkers)
{
    QList<BenchmarkSource> kept;
    double total = 0;
    for (const BenchmarkSource& s : sources)
        if (s.duration >= 5.0) {
            kept << s;
            total += s.duration;
        }
    if (kept.isEmpty() || !(total > 0))
        return {};
    const double byLength = std::floor(total / 30.0);
    if (byLength < 1)
        return {};
    // At least 16 slices or three per worker, but no more than 48 and no more than one per 30 s of
    // audio. For 8 workers and one hour: max(24, 16) = 24, below 120 and 48, so 24 slices, 150 s
    // apart.
    const int n = int(std::min({double(std::max(3 * maxWorkers, 16)), byLength, 48.0}));
    QList<BenchmarkChunk> out;
    for (int i = 0; i < n; ++i) {
        double p = double(i) * total / double(n);
        // Walks the timeline to the source that holds position p. With sources of 100 s and 200 s,
        // position 150 falls 50 s into the second.
        for (const BenchmarkSource& s : kept) {
            if (p < s.duration) {
                // Near the end of a source the start moves back to keep a full slice: position 90
                // of 100 s starts at 70. A source shorter than 30 s is taken whole from 0.
                const double start = std::min(std::max(s.duration - 30.0, 0.0), p);
                const double length = std::min(s.duration - start, 30.0);
                if (length >= 5.0)
                    out << BenchmarkChunk{s.url, start, length};
                break;
            }
            p -= s.duration;
        }
    }
    return out;
}

// Chooses the fewest workers whose speed is within the tolerance of the fastest, so small gains do
// not cost extra processes. With 60, 97 and 100 for 2, 4 and 8 workers and a tolerance of 0.05,
// the bar is 95 and the answer is 4. If no pass converted anything, there is no answer.
std::optional<int> ExportBenchmarkService::pickBestWorkers(const QList<BenchmarkPassResult>& passes, double tolerance)
{
    if (passes.isEmpty())
        return std::nullopt;
    double best = 0;
    for (const auto& p : passes)
        best = std::max(best, p.throughput);
    if (!(best > 0))
        return std::nullopt;
    std::optional<int> out;
    for (const auto& p : passes)
        if (p.throughput >= (1.0 - tolerance) * best && (!out || p.workers < *out))
            out = p.workers;
    return out;
}

bool ExportBenchmarkService::isDiskLimited(double readMBps, double requiredReadMBps)
{
    // When 100 MB/s are required, 129 counts as limited and 130 does not.
    return readMBps > 0 && requiredReadMBps > 0 && readMBps < 1.3 * requiredReadMBps;
}

double ExportBenchmarkService::sourceBytesPerSecond(const QList<BenchmarkSource>& sources)
{
    double bytes = 0;
    double seconds = 0;
    for (const BenchmarkSource& s : sources) {
        // A source without a duration or a file is left out of both sums; counting it in only one
        // would skew the average.
        if (!(s.duration > 0))
            continue;
        const QFileInfo info(s.url.toLocalFile());
        if (!info.exists() || !info.isFile())
            continue;
        bytes += double(info.size());
        seconds += s.duration;
    }
    return seconds > 0 ? bytes / seconds : 0;
}

QStringList ExportBenchmarkService::jobArguments(const BenchmarkChunk& chunk, const QString& outputPath)
{
    // "-ss" and "-t" stand before "-i" and so apply to the input: ffmpeg seeks to the slice and
    // reads only its length. The short stats period keeps the in-flight seconds in runPass() fresh
    // for the snapshot. Cover art and subtitles are dropped, so only audio work is timed.
    return {QStringLiteral("-stats_period"), QStringLiteral("0.1"), QStringLiteral("-ss"),
            QString::asprintf("%.3f", chunk.start), QStringLiteral("-t"), QString::asprintf("%.3f", chunk.duration),
            QStringLiteral("-i"), chunk.url.toLocalFile(), QStringLiteral("-vn"), QStringLiteral("-sn"),
            QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-ar"), QStringLiteral("44100"),
            QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-y"), outputPath};
}

double ExportBenchmarkService::measureReadSpeed(const QStringList& paths, const FFmpegCancellationToken& cancelToken) const
{
    using namespace benchmark_detail;
    std::vector<char> buffer(kBlock, 0);
    const double start = now();
    qint64 total = 0;
    bool stop = false;
    for (const QString& path : paths) {
        if (stop)
            break;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is skipped; the others still give a speed.
        if (fd < 0)
            continue;
        dropCache(fd);
        while (true) {
            if (cancelToken.isCancelled()) {
                stop = true;
                break;
            }
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            total += n;
            // The time and size limits cover all files together, so later files may not be read at
            // all.
            if (total > kMeasureLimit || now() - start >= 2.5) {
                stop = true;
                break;
            }
        }
        dropCache(fd);
        ::close(fd);
    }
    const double elapsed = now() - start;
    // Too little data or time for a meaningful rate gives 0, which isDiskLimited() treats as
    // unknown.
    if (total <= 0 || !(elapsed > 0.02))
        return 0;
    return double(total) / 1048576.0 / elapsed;
}

double ExportBenchmarkService::measureWriteSpeed(const QString& folder, const FFmpegCancellationToken& cancelToken) const
{
    using namespace benchmark_detail;
    const QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral("disk-write-probe.bin")));
    std::vector<char> buffer(kBlock, char(0xA5));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::unlink(probe.constData());
        return 0;
    }
    const double start = now();
    qint64 total = 0;
    while (total <= kMeasureLimit && !cancelToken.isCancelled()) {
        const ssize_t n = ::write(fd, buffer.data(), buffer.size());
        // A failed write, for example on a full disk, ends the loop; what was written until then
        // still counts.
        if (n < 1)
            break;
        total += n;
        if (now() - start >= 0.5)
            break;
    }
    ::fsync(fd);
    // This has to follow the fsync, because pages not yet written to the drive are not dropped
    // from the cache.
    dropCache(fd);
    // Taken after the flush, so the time the drive needs to store the data is included, not just
    // the copy into memory.
    const double elapsed = now() - start;
    ::close(fd);
    ::unlink(probe.constData());
    if (total <= 0 || !(elapsed > 0.02))
        return 0;
    return double(total) / 1048576.0 / elapsed;
}

// Keeps the given number of conversions running until the budget is used up, repeating slices as
// needed. `chunks` must not be empty, since the slice is found by a remainder of its size. Blocks
// until all threads have ended, then throws on cancel or on the first failed conversion.
double ExportBenchmarkService::runPass(const QList<BenchmarkChunk>& chunks, int workers, const QString& folder,
                                       const FFmpegCancellationToken& cancelToken,
                                       const std::function<void(double)>& progress, double budget)
{
    using namespace benchmark_detail;
    // Stops the conversions of this pass only; the caller's token is never canceled from here.
    FFmpegCancellationToken passToken;
    Tally tally;
    const double started = now();

    // The pass timer: every 0.25 s it reports progress and, at the deadline,
    // freezes the total and stops the conversions still running.
    std::mutex timerLock;
    std::condition_variable timerWake;
    bool timerStopped = false;
    std::thread timer([&] {
        std::unique_lock lock(timerLock);
        while (!timerStopped) {
            if (timerWake.wait_for(lock, std::chrono::milliseconds(250), [&] { return timerStopped; }))
                break;
            // The conversions listen only to the pass token, so a cancel by the caller is handed
            // on here, at most about 250 ms late.
            if (cancelToken.isCancelled()) {
                passToken.cancel();
                break;
            }
            const double elapsed = now() - started;
            // The callback runs on the timer thread, not on the thread that called runPass().
            if (progress)
                progress(std::min(elapsed / budget, 1.0));
            if (elapsed >= budget) {
                {
                    // The snapshot must come before the cancel: stopped jobs remove their
                    // in-flight seconds without adding to the completed ones, so their work would
                    // be lost.
                    std::lock_guard guard(tally.lock);
                    tally.takeSnapshot();
                }
                passToken.cancel();
                break;
            }
        }
    });
    const auto stopTimer = [&] {
        {
            std::lock_guard guard(timerLock);
            timerStopped = true;
        }
        timerWake.notify_all();
        if (timer.joinable())
            timer.join();
    };

    const auto worker = [&] {
        while (true) {
            if (passToken.isCancelled() || cancelToken.isCancelled())
                return;
            qint64 job = 0;
            {
                std::lock_guard guard(tally.lock);
                // No new job starts after an error or once the result is frozen, even if the pass
                // token is not canceled yet.
                if (tally.firstError || tally.snapshot)
                    return;
                job = tally.nextJob++;
            }
            // Slices are reused in turn: with 24 slices, job 25 converts slice 1 again. The output
            // is named after the job, not the slice, so two jobs on the same slice never share a
            // file.
            const BenchmarkChunk& chunk = chunks.at(int(job % chunks.size()));
            const QString output = QDir(folder).filePath(QStringLiteral("bench-%1.m4a").arg(job));
            const auto onProgress = [&](const FFmpegProgress& p) {
                std::lock_guard guard(tally.lock);
                // Capped at the slice length, so a partial job cannot count for more than a
                // finished one.
                tally.inflightSeconds[job] = std::min(p.currentTime, chunk.duration);
            };
            try {
                const FFmpegResult result
                    = m_wrapper->execute(jobArguments(chunk, output), onProgress, passToken, chunk.duration);
                std::lock_guard guard(tally.lock);
                // Removing the partial seconds and adding the full ones happens under one lock, so
                // a snapshot cannot count the job twice.
                tally.inflightSeconds.erase(job);
                if (result.success)
                    tally.completedSeconds += chunk.duration;
                else if (!passToken.isCancelled() && !tally.firstError)
                    tally.firstError = std::make_exception_ptr(
                        ExportBenchmarkError::encodeFailed(result.error.value_or(QStringLiteral("ffmpeg exit"))));
            } catch (...) {
                std::lock_guard guard(tally.lock);
                tally.inflightSeconds.erase(job);
                // A conversion stopped by the pass token may end with an exception, which is no
                // error of the test. Real ones are kept for the calling thread, since an exception
                // leaving a std::thread would end the program.
                if (!passToken.isCancelled() && !tally.firstError)
                    tally.firstError = std::current_exception();
            }
            QFile::remove(output);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < std::max(workers, 1); ++i)
        threads.emplace_back(worker);
    // The workers are joined before the timer is stopped, because it is normally the timer that
    // makes them finish.
    for (auto& t : threads)
        t.join();
    stopTimer();
    passToken.cancel();

    // Checked before the stored error, so a canceled test is reported as canceled even if a
    // conversion failed as well.
    if (cancelToken.isCancelled())
        throw ExportBenchmarkError::cancelled();
    std::lock_guard guard(tally.lock);
    if (tally.firstError)
        std::rethrow_exception(tally.firstError);
    const double converted = tally.snapshot.value_or(tally.completedSeconds);
    // 600 s of audio converted within a budget of 5 s gives 120.
    return converted / budget;
}

ExportBenchmarkReport ExportBenchmarkService::run(const QList<BenchmarkSource>& sources,
                                                  const FFmpegCancellationToken& cancelToken,
                                                  const std::function<void(const ExportBenchmarkProgress&)>& progress)
{
    using namespace benchmark_detail;
    const auto report = [&](ExportBenchmarkPhase phase, double fraction) {
        if (progress)
            progress(ExportBenchmarkProgress{phase, fraction});
    };
    const CoreCounts counts = cores();
    const QList<int> workerCounts = candidateWorkerCounts(counts.performance, counts.efficiency, counts.active);
    const int maxWorkers = workerCounts.isEmpty() ? 1 : workerCounts.last();
    const QList<BenchmarkChunk> chunks = selectChunks(sources, maxWorkers);
    // Six slices need at least 180 s of audio in sources of 5 s or longer.
    if (chunks.size() < 6)
        throw ExportBenchmarkError::bookTooShort();

    // Security-scoped access has no counterpart here: the files are simply read.
    QStringList distinctFiles;
    for (const BenchmarkChunk& c : chunks)
        if (!distinctFiles.contains(c.url.toLocalFile()))
            distinctFiles << c.url.toLocalFile();

    FolderGuard folder;
    const QString folderPath
        = WorkArea::newPath(QStringLiteral("export-benchmark-"));
    if (!PrivateFolder::make(folderPath))
        throw MediaError(QStringLiteral("The folder “%1” could not be created.").arg(folderPath));
    // Set only after the folder exists, so the guard removes nothing when creation failed. From
    // here on it also cleans up when an exception is thrown.
    folder.path = folderPath;

    report({ExportBenchmarkPhase::MeasuringDisk{}}, 0.0);
    const double readSpeed = measureReadSpeed(distinctFiles, cancelToken);
    const double writeSpeed = measureWriteSpeed(folderPath, cancelToken);
    // The two measurements just return early on cancel, perhaps with a partial speed, so the token
    // is checked here before their values are used.
    if (cancelToken.isCancelled())
        throw ExportBenchmarkError::cancelled();

    report({ExportBenchmarkPhase::WarmingUp{}}, 0.12);
    // The speed of this pass is discarded, but its errors are not: if ffmpeg cannot convert the
    // sources, the test ends here.
    runPass(chunks, std::min(maxWorkers, 4), folderPath, cancelToken, {}, 2.5);

    // Each count is measured once on the way up and once on the way down: 2, 4, 8 run as 2, 4, 8,
    // 8, 4, 2. A steady drift in speed, such as from a warming processor, then affects all
    // averages alike.
    QList<int> order = workerCounts;
    for (auto it = workerCounts.crbegin(); it != workerCounts.crend(); ++it)
        order << *it;
    const int passCount = int(order.size());
    std::map<int, QList<double>> measured;
    for (int k = 1; k <= passCount; ++k) {
        const int w = order.at(k - 1);
        if (cancelToken.isCancelled())
            throw ExportBenchmarkError::cancelled();
        const ExportBenchmarkPhase phase{ExportBenchmarkPhase::Encoding{w, k, passCount}};
        // The passes share the range from 0.2 to 1.0 equally. With 6 passes, the third starts at
        // 0.2 + 0.8 * 2 / 6, about 0.47, and covers about 0.13.
        const double base = 0.2 + 0.8 * double(k - 1) / double(passCount);
        report(phase, base);
        const double throughput = runPass(
            chunks, w, folderPath, cancelToken,
            [&](double t) { report(phase, base + 0.8 / double(passCount) * t); }, 5.0);
        measured[w] << throughput;
    }

    ExportBenchmarkReport result;
    for (int w : workerCounts) {
        const QList<double>& values = measured[w];
        double sum = 0;
        for (double v : values)
            sum += v;
        result.passes << BenchmarkPassResult{w, values.isEmpty() ? 0 : sum / double(values.size())};
    }
    const auto best = pickBestWorkers(result.passes, 0.05);
    // Happens when every pass averaged 0, that is, no audio was converted at all.
    if (!best)
        throw ExportBenchmarkError::encodeFailed(QStringLiteral("empty result set"));
    double highest = 0;
    for (const auto& p : result.passes)
        highest = std::max(highest, p.throughput);
    result.bestWorkers = *best;
    const int automatic = ExportHardwareFacts::automaticWorkerCount(cores().performance);
    // 0 stands for the automatic count, so a best value equal to it is not stored as a fixed
    // number.
    result.recommendedSetting = result.bestWorkers == automatic ? 0 : result.bestWorkers;
    // Uses the highest speed, which can lie slightly above that of the chosen count. Sources of
    // 16000 bytes per second converted at 200 times realtime need 3200000 bytes per second, about
    // 3.05 MB/s.
    result.requiredReadMBps = sourceBytesPerSecond(sources) * highest / 1048576.0;
    result.diskLimited = isDiskLimited(readSpeed, result.requiredReadMBps);
    result.disk = {readSpeed, writeSpeed};
    report({ExportBenchmarkPhase::Encoding{result.bestWorkers, passCount, passCount}}, 1.0);
    return result;
}
