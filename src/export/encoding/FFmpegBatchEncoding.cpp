// The book encode: one AAC segment file per chapter (or per group of whole
// files of a long chapter), several ffmpeg runs at once, with the pieces that
// cross file boundaries cut out first.
//
// Each level has its own local thread pool: planning, the run and the piece
// cuts. Piece cuts wait inside running jobs, so they must never share a pool
// with the jobs.

#include "export/encoding/FFmpegAudioEncoder.h"
#include "platform/PrivateFolder.h"

#include "platform/ExportDiagnosticLogger.h"
#include "export/encoding/SourceSampleScan.h"
#include "media/FFprobeInspector.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace batch_encoding_detail {

void log(const QString& line) { ExportDiagnosticLogger::shared().log(line); }
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString fileName(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }

QString encodeFolderPath()
{
    // Gives a path and creates nothing: batchEncodeChapters makes the folder itself, and can tell
    // a failure there from a failure of the encode.
    return WorkArea::newPath(QStringLiteral("FFmpegExport-"));
}

// Fires a check every 100 ms (first after 0.1 s) on its own thread until
// stopped or until the action ran once.
class CancellationTimer {
public:
    CancellationTimer(std::function<bool()> isCancelled, std::function<void()> onCancel)
    {
        // Started in the body, not in the initialiser list, so the lock, the condition and the
        // flag already exist when the thread first touches them.
        m_thread = std::thread([this, isCancelled = std::move(isCancelled), onCancel = std::move(onCancel)] {
            std::unique_lock guard(m_lock);
            while (!m_stopped) {
                // Waits with the lock released. True means stop() was called; false means 100 ms
                // passed and the check is due. The predicate also covers a stop() that came before
                // the wait began, whose notify would otherwise be missed.
                if (m_wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return m_stopped; }))
                    break;
                // Both callbacks run without the lock. onCancel takes other locks and cancels
                // running jobs, and holding m_lock through that would keep stop() from setting its
                // flag.
                guard.unlock();
                const bool cancelled = isCancelled && isCancelled();
                if (cancelled)
                    onCancel();
                guard.lock();
                if (cancelled)
                    break;
            }
        });
    }
    ~CancellationTimer() { stop(); }
    // May be called more than once: the run stops the timer itself and the destructor calls this
    // again, when the thread is no longer joinable. It returns after any check or action in
    // progress has ended, so what the callbacks capture can be destroyed afterwards. Neither
    // callback may call it, since a thread can't join itself.
    void stop()
    {
        {
            std::lock_guard guard(m_lock);
            m_stopped = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace batch_encoding_detail

// ---- entry ---------------------------------------------------------------

QList<QUrl> FFmpegAudioEncoder::batchEncodeChapters(const QList<ChapterInput>& chapters,
                                                    const ExportSettings& requestedSettings, int concurrency,
                                                    const ProgressCallback& progress, const CancelCheck& isCancelledIn,
                                                    const std::optional<QList<Track>>& allTracks)
{
    using namespace batch_encoding_detail;
    // An empty check becomes one that answers false, so the steps below can pass it on and call it
    // without testing for null.
    const CancelCheck isCancelled = isCancelledIn ? isCancelledIn : CancelCheck([] { return false; });
    const QString folder = encodeFolderPath();
    if (!PrivateFolder::make(folder))
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not create the encode folder ") + folder);

    // From here on, any failure or cancel removes the whole encode folder with every finished
    // segment in it. On success the folder stays, because the returned URLs point into it:
    // removing it is then up to the caller.
    try {
        if (requestedSettings.codec == AudioCodec::heAAC)
            log(QStringLiteral("[BatchEncoding] HE-AAC is not available here: encoding as AAC-LC"));
        // Everything below must use these settings, not requestedSettings, or planning and
        // encoding would disagree about the codec.
        ExportSettings settings = effectiveSettings(requestedSettings);

        // Each job carries its chapter's index. Chapter 0 split in three and chapter 1 left whole
        // give (0,a), (0,b), (0,c), (1,d). The order of this list is the order of the audio:
        // plans, outputs and the final merge all rely on it.
        QList<std::pair<int, ChapterInput>> jobs;
        for (int c = 0; c < chapters.size(); ++c) {
            if (const auto groups = splitIntoParallelGroups(chapters[c])) {
                log(QStringLiteral("[BatchEncoding] Chapter %1: splitting %2 full tracks into %3 parallel groups")
                        .arg(c)
                        .arg(chapters[c].files.size())
                        .arg(groups->size()));
                for (const ChapterInput& group : *groups)
                    jobs.append({c, group});
            } else {
                jobs.append({c, chapters[c]});
            }
        }

        // The caller's figure can raise the number of parallel jobs but not lower it: a worker
        // count of 6 with a concurrency of 2 still gives 6.
        const int effective = std::max(workerCount(int(jobs.size())), concurrency);

        // A file that runs across chapters turns up in several jobs. Collecting each URL once, in
        // order of first use, has it probed a single time.
        QList<QUrl> distinct;
        QSet<QUrl> seen;
        for (const auto& job : jobs)
            for (const QUrl& url : job.second.files)
                if (!seen.contains(url)) {
                    seen.insert(url);
                    distinct.append(url);
                }

        QHash<QUrl, AudioSourceFormat> formats;
        if (allTracks) {
            // The count handed on is capped at 4, however many encodes will run at once.
            formats = cachedSourceFormats(distinct, *allTracks, *m_inspector, std::min(effective, 4),
                                          m_formatMemo.get());
        } else {
            for (const QUrl& url : distinct) {
                try {
                    formats.insert(url, m_inspector->inspect(url.toLocalFile()));
                } catch (...) {
                    // A file that can't be probed doesn't fail the book: it gets a format derived
                    // from its extension. So every file has an entry, and planChapter, which
                    // refuses a job whose first file has none, can go on.
                    log(QStringLiteral("[BatchEncoding] FFprobe failed for ") + fileName(url) + QStringLiteral(": ")
                        + encoderErrorDescription(std::current_exception()) + QStringLiteral(". Using fallback."));
                    formats.insert(url, AudioSourceFormat::fromFileExtension(url.toLocalFile(), 0));
                }
            }
        }

        // Mono or stereo, as the sources hold, where the settings leave it
        // open: every piece of a chapter is mixed to the book's layout.
        if (const auto channels = bookChannels(settings.channels, formats))
            settings.channels = channelSetting(*channels);

        // The layout has to be settled before this call: the plans choose their strategy from
        // these settings, and the run builds its arguments from the same ones.
        const ChapterPlans planned = buildChapterPlans(jobs, folder, formats, settings, isCancelled);
        const QList<QUrl> outputs = runPlannedJobs(planned, folder, settings, effective, isCancelled, progress);

        // Pairs with outputs by position. That holds because the plans come back in job order and
        // runPlannedJobs throws unless there is one output for each plan.
        QList<int> chapterIndexes;
        for (const auto& job : jobs)
            chapterIndexes.append(job.first);
        const QList<QUrl> result =
            mergeChapterGroups(outputs, chapterIndexes, int(chapters.size()), folder, settings, isCancelled);
        // Sent after the merge, since the run reports its jobs alone and a split chapter still has
        // its groups to join.
        if (progress)
            progress(1.0);
        return result;
    } catch (...) {
        TemporaryItems::removeTemporaryItem(folder);
        throw;
    }
}

// Runs the plans and removes the concat lists written while planning, whether the run succeeds or
// throws. Lists of cut pieces aren't among them; they go with their job's own folder.
QList<QUrl> FFmpegAudioEncoder::runPlannedJobs(const ChapterPlans& planned, const QString& encodeFolder,
                                               const ExportSettings& settings, int concurrency,
                                               const CancelCheck& isCancelled, const ProgressCallback& progress)
{
    QList<QUrl> outputs;
    try {
        outputs = runParallelEncoding(planned.plans, encodeFolder, settings, concurrency, isCancelled, progress);
    } catch (...) {
        for (const QUrl& list : planned.concatLists)
            TemporaryItems::removeTemporaryItem(list);
        throw;
    }
    for (const QUrl& list : planned.concatLists)
        TemporaryItems::removeTemporaryItem(list);
    // Asked before the count is compared. A cancelled run skips its waiting jobs without recording
    // an error, so its outputs are short, and it would otherwise be reported as an incomplete
    // encode.
    if (isCancelled && isCancelled())
        throw FFmpegEncoderError::cancelled();
    if (outputs.size() < planned.plans.size())
        throw FFmpegEncoderError::incompleteEncoding(int(planned.plans.size()), int(outputs.size()));
    return outputs;
}

// Divides a chapter made of whole files into runs of neighbouring files of about equal length, to
// be encoded side by side and joined by mergeChapterGroups. Returning nothing means the chapter
// stays one job. A chapter with any partial file isn't split, nor one whose ranges or flags don't
// match its files in number.
std::optional<QList<ChapterInput>> FFmpegAudioEncoder::splitIntoParallelGroups(const ChapterInput& chapter) const
{
    const qsizetype n = chapter.files.size();
    if (!chapter.segmentRanges || !chapter.segmentFullTrack || chapter.segmentRanges->size() != n
        || chapter.segmentFullTrack->size() != n)
        return std::nullopt;
    for (bool whole : *chapter.segmentFullTrack)
        if (!whole)
            return std::nullopt;
    // Asks for at least two files per group on average: with four workers, a chapter of seven
    // files stays whole and one of eight may be split.
    const int g = workerCount(int(n));
    if (g < 2 || n < 2 * g)
        return std::nullopt;

    double sum = 0;
    for (const auto& range : *chapter.segmentRanges)
        sum += range.durationSeconds();
    const double target = sum / g;

    QList<QList<qsizetype>> groups(g);
    QList<double> totals(g, 0.0);
    int k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Moves on once the current group has reached its share, tested before the file is added,
        // so a group can exceed the target by part of its last file. Lengths 30, 10, 10, 10 in two
        // groups have a target of 30 and give {30} and {10, 10, 10}. The last group takes whatever
        // remains, and files are never reordered.
        if (target <= totals[k] && k < g - 1)
            ++k;
        groups[k].append(i);
        totals[k] += (*chapter.segmentRanges)[i].durationSeconds();
    }
    QList<ChapterInput> result;
    for (const auto& members : groups) {
        // Groups can stay empty. With lengths 1, 1, 1, 57 and a target of 30, the first group is
        // still at 3 when the long file arrives and takes it too, leaving nothing for the second.
        // With all lengths 0 the target is 0, and the very first file already moves on to the
        // second group.
        if (members.isEmpty())
            continue;
        ChapterInput group;
        group.title = chapter.title;
        QList<MediaTimeRange> ranges;
        QList<bool> flags;
        for (qsizetype i : members) {
            group.files.append(chapter.files[i]);
            ranges.append((*chapter.segmentRanges)[i]);
            flags.append(true);
        }
        group.segmentRanges = ranges;
        group.segmentFullTrack = flags;
        result.append(group);
    }
    // One group left means nothing would run in parallel, so the chapter goes on undivided and
    // needs no merge.
    if (result.size() <= 1)
        return std::nullopt;
    return result;
}

// ---- plans ---------------------------------------------------------------

QUrl FFmpegAudioEncoder::writeConcatList(const QList<QUrl>& files, int jobIndex, const QString& encodeFolder)
{
    QStringList paths;
    for (const QUrl& url : files)
        paths.append(validatePath(url));
    // Named by job index, because several plans are written at the same time into the same folder.
    const QString path = QDir(encodeFolder).filePath(QStringLiteral("concat_%1.txt").arg(jobIndex));
    writeTextFile(path, concatListText(paths, {}, 0, true, encodeFolder));
    return QUrl::fromLocalFile(path);
}

// Decides how a job will be read: one file directly, a list over the source files, or pieces that
// the run must cut first. Nothing is encoded here; at most a concat list is written. It runs on
// several threads at once and so keeps all its results in the plan it returns.
ChapterPlan FFmpegAudioEncoder::planChapter(int jobIndex, const ChapterInput& chapter, const QString& encodeFolder,
                                            const QHash<QUrl, AudioSourceFormat>& formats,
                                            const ExportSettings& settings) const
{
    if (chapter.files.isEmpty())
        throw FFmpegEncoderError::noInputFiles(jobIndex);
    ChapterPlan plan;
    plan.chapter = chapter;
    const qsizetype n = chapter.files.size();
    const auto first = formats.constFind(chapter.files.first());
    // The first file's format is required, because it stands in below for any file without one and
    // picks the strategy for the whole job.
    if (first == formats.constEnd())
        throw FFmpegEncoderError::noSourceFormat(batch_encoding_detail::fileName(chapter.files.first()));
    // Appends one entry per file, so fileFormats stays parallel to chapter.files; the run takes
    // each piece's channel count from it by position.
    for (const QUrl& file : chapter.files)
        plan.fileFormats.append(formats.value(file, *first));
    // Whole files of other rates or channel counts read through one list
    // would change the decoder's layout mid-stream, and the mix chosen for
    // the first would be applied to the rest: they are cut as pieces of
    // their own instead, each mixed from its own layout.
    const bool filesDiffer = std::any_of(plan.fileFormats.begin(), plan.fileFormats.end(), [&](const auto& format) {
        return format.channels != plan.fileFormats.first().channels
            || format.sampleRate != plan.fileFormats.first().sampleRate;
    });
    // Files that differ but came without usable ranges are given one full range each, from 0 to
    // their duration, with a negative duration taken as 0. That sends them down the piece road
    // below.
    if (filesDiffer && !(chapter.segmentRanges && chapter.segmentRanges->size() == n)) {
        QList<MediaTimeRange> ranges;
        for (const AudioSourceFormat& format : std::as_const(plan.fileFormats))
            ranges.append(MediaTimeRange::fromSeconds(0, std::max(format.duration, 0.0)));
        plan.chapter.segmentRanges = ranges;
        plan.chapter.segmentFullTrack = QList<bool>(n, true);
    }
    // Ranges count only when there is exactly one per file. A list of another length is passed
    // over, and the job is planned as if it had none.
    if (plan.chapter.segmentRanges && plan.chapter.segmentRanges->size() == n) {
        bool allWhole = plan.chapter.segmentFullTrack && plan.chapter.segmentFullTrack->size() == n;
        if (allWhole)
            for (bool whole : *plan.chapter.segmentFullTrack)
                allWhole = allWhole && whole;
        // Whole files of one rate and layout can be read straight from the sources through one
        // list. A single partial file, or any difference in format, sends the whole job to the
        // cutting step.
        if (allWhole && !filesDiffer) {
            batch_encoding_detail::log(
                QStringLiteral("[BatchEncoding] Chapter %1: %2 full tracks → direct concat (skip PCM intermediate)")
                    .arg(jobIndex)
                    .arg(n));
            plan.inputURL = writeConcatList(chapter.files, jobIndex, encodeFolder);
            plan.isConcatList = true;
        } else {
            plan.inputURL = QUrl::fromLocalFile(encodeFolder);
            plan.isConcatList = true;
            plan.needsExtraction = true;
        }
    } else if (n == 1) {
        // A lone file is opened directly and isn't marked as a list, which is what lets
        // segmentEncodeArguments apply the chapter's time range by seeking.
        plan.inputURL = chapter.files.first();
    } else {
        plan.inputURL = writeConcatList(chapter.files, jobIndex, encodeFolder);
        plan.isConcatList = true;
    }
    // The first file speaks for the whole job when the strategy is chosen.
    plan.sourceFormat = plan.fileFormats.first();
    plan.strategy = FFmpegEncodingStrategies::choose(plan.sourceFormat, settings);
    // Numbered by job, not by chapter, so the groups of a split chapter don't overwrite each
    // other. Job 7 writes segment_007.m4a; numbers past 999 simply grow a digit.
    plan.outputURL = QUrl::fromLocalFile(QDir(encodeFolder).filePath(QString::asprintf("segment_%03d.m4a", jobIndex)));
    return plan;
}

// Plans the jobs in parallel and returns the plans in job order, or throws with the concat lists
// it recorded removed. The worker lambdas refer to this function's locals, so nothing may leave it
// before waitForDone.
FFmpegAudioEncoder::ChapterPlans FFmpegAudioEncoder::buildChapterPlans(const QList<std::pair<int, ChapterInput>>& jobs,
                                                                       const QString& encodeFolder,
                                                                       const QHash<QUrl, AudioSourceFormat>& formats,
                                                                       const ExportSettings& settings,
                                                                       const CancelCheck& isCancelled) const
{
    const int w = std::max(workerCount(int(jobs.size())), 1);
    // Holds the loop back until a worker is free. Without it all jobs would be queued at once, and
    // the test for a cancel or an error at the top of the loop would be over before the first plan
    // was done.
    QSemaphore permits(w);
    QThreadPool pool;
    pool.setObjectName(QStringLiteral("tolvane.buildChapterPlans"));
    pool.setMaxThreadCount(w);
    std::mutex plansLock;
    QHash<int, ChapterPlan> plans;
    QHash<int, QUrl> lists;
    std::mutex errorLock;
    std::exception_ptr firstError;
    auto hasError = [&] {
        std::lock_guard guard(errorLock);
        return bool(firstError);
    };

    for (int i = 0; i < jobs.size(); ++i) {
        if ((isCancelled && isCancelled()) || hasError())
            break;
        permits.acquire();
        pool.start([&, i] {
            // Asked again on the worker, because a cancel or another plan's error may have come
            // between queueing and starting.
            if (!(isCancelled && isCancelled()) && !hasError()) {
                try {
                    ChapterPlan plan = planChapter(i, jobs[i].second, encodeFolder, formats, settings);
                    std::lock_guard guard(plansLock);
                    // Plans awaiting extraction are left out: their inputURL is the encode folder,
                    // and recording it here would have the later clean-up delete the whole folder.
                    if (plan.isConcatList && !plan.needsExtraction)
                        lists.insert(i, plan.inputURL);
                    plans.insert(i, std::move(plan));
                } catch (...) {
                    std::lock_guard guard(errorLock);
                    // Keeps the first error alone. It stops further planning and is thrown once
                    // the workers have finished; an exception must not leave a pool thread.
                    if (!firstError)
                        firstError = std::current_exception();
                }
            }
            // Placed after the try block so that it runs for a skipped or failed plan too. A
            // permit not given back would leave the loop waiting in acquire.
            permits.release();
        });
    }
    pool.waitForDone();

    ChapterPlans result;
    result.concatLists = lists;
    auto removeLists = [&] {
        for (const QUrl& list : lists)
            TemporaryItems::removeTemporaryItem(list);
    };
    // A cancel takes precedence over an error found at the same time. The workers are done by now,
    // so firstError and the maps can be read without their locks.
    if (isCancelled && isCancelled()) {
        removeLists();
        throw FFmpegEncoderError::cancelled();
    }
    if (firstError) {
        removeLists();
        std::rethrow_exception(firstError);
    }
    // Plans finish in any order, so the list is put together by index.
    for (int i = 0; i < jobs.size(); ++i)
        if (plans.contains(i))
            result.plans.append(plans.value(i));
    // A plan can be missing without an error if its job was skipped for a cancel that no longer
    // reads as set. A gap would shift later outputs onto the wrong chapters, so the batch stops
    // here.
    if (result.plans.size() < jobs.size()) {
        removeLists();
        throw FFmpegEncoderError::incompleteEncoding(int(jobs.size()), int(result.plans.size()));
    }
    return result;
}

// ---- merging split chapters ------------------------------------------------

QStringList FFmpegAudioEncoder::groupMergeArguments(const QString& listPath, const QString& outputPath,
                                                    const std::optional<JoinTiming>& timing)
{
    // Joins by copying packets, with no second encode. The concat demuxer rejects absolute paths
    // unless `-safe 0` is given, and `-fflags`, `-f` and `-safe` belong to the input, so they must
    // stand before `-i`.
    QStringList args{QStringLiteral("-fflags"), QStringLiteral("+genpts"), QStringLiteral("-f"), QStringLiteral("concat"),
                     QStringLiteral("-safe"),   QStringLiteral("0"),       QStringLiteral("-i"), listPath,
                     QStringLiteral("-c"),      QStringLiteral("copy")};
    // These are output options: they have to come after the input and before the output path.
    if (timing)
        args << evenPacketTimingArguments(*timing);
    args << sourceAudioMap() << QStringLiteral("-f") << QStringLiteral("mp4") << QStringLiteral("-y") << outputPath;
    return args;
}

// Joins the encoded groups of one chapter into one file. The list is a temporary file removed on
// success and on failure alike. A partial output isn't removed here: the exception reaches
// batchEncodeChapters, which deletes the folder holding it.
void FFmpegAudioEncoder::concatenateGroupFiles(const QList<QUrl>& files, const QUrl& outputURL,
                                               const ExportSettings& settings, const CancelCheck& isCancelled)
{
    Q_UNUSED(settings);
    // Every group keeps its priming packet: cutting it (an in-point one
    // frame in) loses the group's first real frame and garbles the next.
    QStringList paths;
    for (const QUrl& file : files)
        paths.append(validatePath(file));
    const QString text = concatListText(paths, {}, 0, false);
    // Read from the first group and used for all of them, as they were encoded under the same
    // settings.
    const std::optional<JoinTiming> timing = paths.isEmpty() ? std::nullopt : std::optional(joinTiming(paths.first()));
    const QString listPath = WorkArea::newPath(QStringLiteral("merge_"), QStringLiteral(".txt"));
    LinkedFFmpegCancellationToken token(isCancelled);
    FFmpegResult result;
    try {
        writeTextFile(listPath, text);
        // Expected duration 0 and no callback: the merge reports no progress, but the linked token
        // still lets a cancel stop it.
        result = run(groupMergeArguments(listPath, validatePath(outputURL), timing), 0, {}, token);
    } catch (...) {
        TemporaryItems::removeTemporaryItem(listPath);
        throw;
    }
    TemporaryItems::removeTemporaryItem(listPath);
    if (!result.success)
        throw FFmpegEncoderError::executionFailed(result.error.value_or(QStringLiteral("merge concat failed")));
}

// Turns one output per job into one file per chapter. Groups are joined in the order of the jobs,
// which is the order of the chapter's audio.
QList<QUrl> FFmpegAudioEncoder::mergeChapterGroups(const QList<QUrl>& outputs, const QList<int>& chapterIndexes,
                                                   int chapterCount, const QString& encodeFolder,
                                                   const ExportSettings& settings, const CancelCheck& isCancelled)
{
    QHash<int, QList<QUrl>> byChapter;
    for (int j = 0; j < outputs.size() && j < chapterIndexes.size(); ++j)
        byChapter[chapterIndexes[j]].append(outputs[j]);
    QList<QUrl> result;
    for (int c = 0; c < chapterCount; ++c) {
        const QList<QUrl> parts = byChapter.value(c);
        // Skipping a chapter would move the later ones up a place: callers read the result by
        // position, so entry c must be chapter c.
        if (parts.isEmpty())
            throw FFmpegEncoderError::incompleteEncoding(chapterCount, int(result.size()));
        // An unsplit chapter keeps the file its job wrote, name included. After a chapter 0 split
        // in three, chapter 1 is segment_003.m4a, so names say nothing reliable about chapter
        // numbers; the position in the list does.
        if (parts.size() == 1) {
            result.append(parts.first());
            continue;
        }
        const QUrl merged =
            QUrl::fromLocalFile(QDir(encodeFolder).filePath(QString::asprintf("chapter_%03d_merged.m4a", c)));
        concatenateGroupFiles(parts, merged, settings, isCancelled);
        // Removed once the merge has succeeded, since the joined file is made from these.
        for (const QUrl& part : parts)
            TemporaryItems::removeTemporaryItem(part);
        result.append(merged);
    }
    return result;
}

// ---- the parallel run ------------------------------------------------------

int FFmpegAudioEncoder::threadsPerJob(int processorCount, int concurrency)
{
    // Shares the processors out so that parallel ffmpeg runs don't each claim them all. 16
    // processors over 6 jobs give 2 threads each; 4 over 8 would give 0 and are raised to 1.
    return std::max(processorCount / std::max(concurrency, 1), 1);
}

// The length against which a job's progress is measured. It doesn't cut anything: the length of
// the audio is set by the arguments.
double FFmpegAudioEncoder::segmentExpectedDuration(const ChapterPlan& plan)
{
    if (plan.isConcatList) {
        if (plan.chapter.segmentRanges) {
            double sum = 0;
            for (const auto& range : *plan.chapter.segmentRanges)
                sum += range.durationSeconds();
            return sum;
        }
        return plan.sourceFormat.duration;
    }
    if (plan.chapter.timeRange && plan.chapter.timeRange->isValid())
        return plan.chapter.timeRange->durationSeconds();
    return plan.sourceFormat.duration;
}

// Builds the ffmpeg call for a job that playedSourcesArguments can't serve. A list is read from
// its beginning; a single file may be entered by a seek. ffmpeg applies options to the file that
// follows them, so the order in which the arguments are added matters throughout.
QStringList FFmpegAudioEncoder::segmentEncodeArguments(const ChapterPlan& plan, const QString& inputPath,
                                                       const ExportSettings& settings, int threads)
{
    QStringList args;
    const QString output = validatePath(plan.outputURL);
    const bool decodedOnly = !plan.decodedCodec.isEmpty();
    // False when packets are copied: under the copy strategy, and under the capped one when the
    // source is already AAC. ffmpeg refuses filters on a copied stream, so each filter below
    // depends on this.
    const bool decodes = decodedOnly
        || (plan.strategy != FFmpegEncodingStrategy::copy
            && !(plan.strategy == FFmpegEncodingStrategy::qualityCapped && plan.sourceFormat.isAAC()));
    // A source mixed down to fewer channels is mixed in the job's filter
    // chain, where its limiter holds the mix under full scale (cut pieces
    // hold the book's layout already).
    const std::int64_t sourceChannels = plan.needsExtraction ? 0 : plan.sourceFormat.channels;
    if (plan.isConcatList) {
        args << QStringLiteral("-fflags") << QStringLiteral("+genpts+igndts") << QStringLiteral("-f")
             << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0") << QStringLiteral("-i")
             << validatePath(inputPath) << sourceAudioMap() << QStringLiteral("-vn") << QStringLiteral("-map_metadata")
             << QStringLiteral("-1") << QStringLiteral("-threads") << QString::number(threads);
        // The list keeps the first file's own start: an MP3 or AAC file whose
        // decoder skips its encoder delay starts a little after 0. Encoded
        // from there, the segment's AAC priming would start at or after 0 and
        // play as a gap instead of being hidden by the segment's edit list,
        // and the join would place the chapter's mark before its audio.
        const QStringList codec
            = decodedOnly ? plan.decodedCodec : segmentCodecArguments(plan.sourceFormat, settings, plan.strategy);
        if (decodes)
            args << QStringLiteral("-af")
                 << joinedFilters({QStringLiteral("asetpts=PTS-STARTPTS"), downmixFilter(codec, sourceChannels),
                                   decodedOnly ? QString() : headroomFilter()});
        args << codec;
    } else {
        double start = 0;
        double length = 0;
        if (plan.chapter.timeRange) {
            const double s = plan.chapter.timeRange->startSeconds();
            const double d = plan.chapter.timeRange->durationSeconds();
            // A start that is negative or not finite becomes 0. A length of 0 means no limit: `-t`
            // is then left out and the file is read to its end.
            start = std::isfinite(s) && s >= 0 ? s : 0;
            length = std::isfinite(d) ? std::max(d, 0.0) : 0;
        }
        // A decoder started by a seek in the middle of a file gives silence or
        // noise for its first frames (MP3's bit reservoir, AAC's overlap):
        // when decoding, the input seek stops half a second early and that
        // pre-roll is decoded and dropped, so the cut is sample-exact.
        const double preroll = decodes ? std::min(start, segmentSeekPreroll) : 0.0;
        // The seek before `-i` is an input option. With a half-second pre-roll, a decoded cut at
        // 12 s seeks to 11.5 and drops 0.5 after decoding; a cut at 0.2 s seeks nowhere and drops
        // 0.2. A copied cut at 12 s has no pre-roll and seeks to 12.
        if (start - preroll > 0)
            args << QStringLiteral("-ss") << QString::asprintf("%.6f", start - preroll);
        // xHE-AAC sources are refused at import; ffmpeg's own decoder reads the rest.
        args << QStringLiteral("-i") << validatePath(inputPath) << sourceAudioMap() << QStringLiteral("-vn")
             << QStringLiteral("-threads") << QString::number(threads);
        QStringList codec;
        if (decodedOnly) {
            codec = plan.decodedCodec;
        } else {
            switch (plan.strategy) {
            case FFmpegEncodingStrategy::copy: codec = {QStringLiteral("-c:a"), QStringLiteral("copy")}; break;
            case FFmpegEncodingStrategy::transcode: codec = transcodeArguments(plan.sourceFormat, settings); break;
            case FFmpegEncodingStrategy::qualityCapped:
                codec = qualityCappedArguments(plan.sourceFormat, settings);
                break;
            }
        }
        args << codec;
        // A decoder's first samples are not always timed at the file's
        // start: Vorbis in Matroska times them at its second block, Opus in
        // WebM after its codec delay, both in whole milliseconds. A job read
        // from the file's start is timed by its samples instead, as the
        // decoder gives them, so that it neither opens on a gap nor loses as
        // much of its end to `-t`; where they start at 0 and run on
        // unbroken, this is the timing they have. (The expression is
        // reckoned in floating point and truncated: rounded, it is the
        // sample's own index.)
        const QString filters
            = joinedFilters({decodes && start == 0 ? QStringLiteral("asetpts=round(N/SR/TB)") : QString(),
                             decodes ? downmixFilter(codec, sourceChannels) : QString(),
                             decodes && !decodedOnly ? headroomFilter() : QString()});
        // Empty when packets are copied, and then `-af` must not appear at all.
        if (!filters.isEmpty())
            args << QStringLiteral("-af") << filters;
        // After the input, `-ss` is an output option: it discards sound already decoded, which is
        // how the pre-roll is dropped.
        if (preroll > 0)
            args << QStringLiteral("-ss") << QString::asprintf("%.6f", preroll);
        if (length > 0)
            args << QStringLiteral("-t") << QString::asprintf("%.6f", length);
    }
    // The container is named outright: ffmpeg would otherwise choose it by the output's extension.
    // `ipod` is its M4A muxer.
    args << QStringLiteral("-f") << (decodedOnly ? QStringLiteral("flac") : QStringLiteral("ipod"))
         << QStringLiteral("-y") << output;
    return args;
}

// Builds a call that reads each whole file for exactly the samples it plays, so that no encoder
// delay or padding is heard between files. Returning nothing sends the caller to
// segmentEncodeArguments. The paths of the lists it writes go into listsOut, and the caller must
// keep those files until ffmpeg has ended, then remove them.
std::optional<QStringList> FFmpegAudioEncoder::playedSourcesArguments(const ChapterPlan& plan,
                                                                      const ExportSettings& settings, int threads,
                                                                      const QString& listStem, QStringList* listsOut)
{
    const qsizetype n = plan.chapter.files.size();
    // A chapter decoded for the chapter road reads even one whole file so,
    // which drops what ffmpeg would decode past the file's end (an M4A
    // source's padding).
    const bool decoding = !plan.decodedCodec.isEmpty();
    const bool wholeFiles = plan.isConcatList || (decoding && !plan.chapter.timeRange);
    // An ordinary encode of one file gains nothing here and needs at least two; a chapter being
    // decoded takes this road with one.
    if (!wholeFiles || n < (decoding ? 1 : 2))
        return std::nullopt;
    // Only whole files: a chapter of ranges is cut into pieces first.
    if (plan.chapter.segmentRanges
        && !(plan.chapter.segmentFullTrack && plan.chapter.segmentFullTrack->size() == n
             && std::all_of(plan.chapter.segmentFullTrack->begin(), plan.chapter.segmentFullTrack->end(),
                            [](bool whole) { return whole; })))
        return std::nullopt;
    const std::optional<QList<GaplessSource>> alike = alikeSources(plan.chapter.files);
    if (!alike)
        return std::nullopt;
    const QList<GaplessSource>& sources = *alike;
    // The exact length of the result in samples, added up from the scans and not from durations,
    // which would bring rounding in.
    std::int64_t plays = 0;
    for (const GaplessSource& source : sources)
        plays += source.scan.samples;
    QList<GaplessInput> inputs = gaplessPartInputs(sources, std::nullopt);
    // Too many inputs for one run is refused here. decodedInGroups is called beforehand to bring
    // long chapters under that limit.
    if (inputs.isEmpty() || inputs.size() > maximumGaplessInputs || plays <= 0)
        return std::nullopt;
    const QString folder = QFileInfo(listStem).path();
    for (qsizetype k = 0; k < inputs.size(); ++k) {
        inputs[k].listPath = listStem + QString::number(k) + QStringLiteral(".txt");
        // Noted before the file is written, so a write that throws halfway still leaves the path
        // for the caller to remove.
        listsOut->append(inputs[k].listPath);
        writeTextFile(inputs[k].listPath,
                      gaplessPartList(inputs[k].paths, std::nullopt, 0, sources.first().scan.sampleRate, folder));
    }
    // Packets copied from file to file would keep each file's priming and
    // padding (and take the audio of a file whose audio is not its first
    // stream from another stream): a chapter of several files is encoded.
    const bool copies = plan.strategy == FFmpegEncodingStrategy::copy
        || (plan.strategy == FFmpegEncodingStrategy::qualityCapped && plan.sourceFormat.isAAC());
    const FFmpegEncodingStrategy strategy = copies ? FFmpegEncodingStrategy::transcode : plan.strategy;
    // A decoded chapter is written as FLAC with its own mix filter and without the headroom
    // filter; the encode below adds it.
    if (!plan.decodedCodec.isEmpty())
        return gaplessPartArguments(inputs, 0, plays, plan.decodedCodec, threads, validatePath(plan.outputURL),
                                    QStringLiteral("flac"),
                                    decodedChapterMixFilter(plan.decodedCodec, int(sources.first().scan.channels)));
    const QString mix = channelMixFilter(settings, int(sources.first().scan.channels));
    return gaplessPartArguments(inputs, 0, plays, segmentCodecArguments(plan.sourceFormat, settings, strategy),
                                threads, validatePath(plan.outputURL), QStringLiteral("ipod"),
                                joinedFilters({mix, headroomFilter()}));
}

// Scans each file and returns them all, or nothing as soon as one can't be scanned or differs from
// the first in rate or channel count. An empty list of files gives an empty result, not a refusal,
// so callers check the number of files before they use the first.
std::optional<QList<FFmpegAudioEncoder::GaplessSource>> FFmpegAudioEncoder::alikeSources(const QList<QUrl>& files)
{
    QList<GaplessSource> sources;
    for (const QUrl& url : files) {
        const auto scan = SourceSampleScan::read(url.toLocalFile());
        if (!scan || (!sources.isEmpty()
                      && (scan->sampleRate != sources.first().scan.sampleRate
                          || scan->channels != sources.first().scan.channels)))
            return std::nullopt;
        sources.append({validatePath(url), *scan});
    }
    return sources;
}

// Brings a chapter with more files than one run may read within reach: each block of files is
// decoded to a temporary FLAC, and the returned plan has those FLACs as its files. Returning
// nothing means the plan can be used as it stands. Every file it creates is listed in `made`, also
// when it throws, and must live until the chapter is encoded.
std::optional<ChapterPlan> FFmpegAudioEncoder::decodedInGroups(const ChapterPlan& plan, const QString& stem,
                                                              int threads, const FFmpegCancellationToken& token,
                                                              QStringList* made) const
{
    const qsizetype n = plan.chapter.files.size();
    if (!plan.isConcatList || plan.needsExtraction || n <= maximumGaplessInputs)
        return std::nullopt;
    if (plan.chapter.segmentFullTrack
        && std::any_of(plan.chapter.segmentFullTrack->begin(), plan.chapter.segmentFullTrack->end(),
                       [](bool whole) { return !whole; }))
        return std::nullopt;
    const std::optional<QList<GaplessSource>> alike = alikeSources(plan.chapter.files);
    if (!alike)
        return std::nullopt;
    const QList<GaplessSource>& sources = *alike;
    // One input can hold several files, so a chapter with many files may still need few inputs. It
    // is then read in one run without this detour.
    if (gaplessPartInputs(sources, std::nullopt).size() <= maximumGaplessInputs)
        return std::nullopt;
    const int rate = sources.first().scan.sampleRate;
    const QString folder = QFileInfo(stem).path();
    ChapterPlan grouped = plan;
    grouped.chapter.files.clear();
    QList<MediaTimeRange> ranges;
    // Each group is at most as many files as one run may read each on its own.
    for (qsizetype from = 0, g = 0; from < n; from += maximumGaplessInputs, ++g) {
        QList<GaplessInput> inputs = gaplessPartInputs(sources.mid(from, maximumGaplessInputs), std::nullopt);
        std::int64_t plays = 0;
        for (const GaplessSource& source : sources.mid(from, maximumGaplessInputs))
            plays += source.scan.samples;
        for (qsizetype k = 0; k < inputs.size(); ++k) {
            inputs[k].listPath = stem + QStringLiteral("g%1_%2.txt").arg(g).arg(k);
            made->append(inputs[k].listPath);
            writeTextFile(inputs[k].listPath, gaplessPartList(inputs[k].paths, std::nullopt, 0, rate, folder));
        }
        const QString decoded = stem + QStringLiteral("g%1.flac").arg(g);
        made->append(decoded);
        if (plays > 0) {
            // 24-bit samples carried in a 32-bit format, so the detour costs ordinary sources no
            // precision. Level 0 is the quickest to write, and size matters little for a file
            // removed with the job.
            const QStringList codec{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-compression_level"),
                                    QStringLiteral("0"), QStringLiteral("-sample_fmt"), QStringLiteral("s32"),
                                    QStringLiteral("-bits_per_raw_sample"), QStringLiteral("24")};
            const FFmpegResult result = run(gaplessPartArguments(inputs, 0, plays, codec, threads, decoded, QStringLiteral("flac")),
                                            double(plays) / rate, {}, token);
            if (!result.success)
                throw FFmpegEncoderError::executionFailed(
                    result.error.value_or(QStringLiteral("FFmpeg could not decode the chapter's files")));
        }
        grouped.chapter.files.append(QUrl::fromLocalFile(decoded));
        // The length comes from the sample count: 441000 samples at 44100 Hz are exactly 10 s.
        ranges.append(MediaTimeRange::fromSeconds(0, double(plays) / rate));
    }
    grouped.chapter.segmentRanges = ranges;
    // Marked as whole files so that playedSourcesArguments accepts them. The plan's sourceFormat
    // still describes the original sources, so the codec arguments follow those and not the FLACs
    // between.
    grouped.chapter.segmentFullTrack = QList<bool>(ranges.size(), true);
    return grouped;
}

// Encodes all plans on a local pool and returns the finished files in plan order. The first error
// is thrown once all jobs have ended. A cancel may leave the list shorter than the plans with no
// error thrown, so the caller has to compare the counts.
QList<QUrl> FFmpegAudioEncoder::runParallelEncoding(const QList<ChapterPlan>& plans, const QString& encodeFolder,
                                                    const ExportSettings& settings, int concurrencyIn,
                                                    const CancelCheck& isCancelledIn, const ProgressCallback& progress)
{
    using namespace batch_encoding_detail;
    const CancelCheck isCancelled = isCancelledIn ? isCancelledIn : CancelCheck([] { return false; });
    const int concurrency = std::max(concurrencyIn, 1);
    const int threads = threadsPerJob(processorCount(), concurrency);
    const int count = int(plans.size());
    log(QStringLiteral("[BatchEncoding] Starting parallel encoding: %1 segments, concurrency=%2, threadsPerJob=%3")
            .arg(count)
            .arg(concurrency)
            .arg(threads));

    std::mutex resultsLock;
    QHash<int, QUrl> results;
    QList<std::exception_ptr> errors;
    std::mutex progressLock;
    QHash<int, double> progressTable;
    std::mutex tokenLock;
    QHash<int, std::shared_ptr<FFmpegCancellationToken>> tokens;
    // Atomics because the timer and failing jobs write the flags while others read them. At least
    // one element is allocated, and each is set by hand, since before C++20 a default-made atomic
    // holds no defined value.
    std::unique_ptr<std::atomic<bool>[]> operationCancelled(new std::atomic<bool>[std::max(count, 1)]);
    for (int i = 0; i < count; ++i)
        operationCancelled[i] = false;
    // Holds back jobs that haven't started. Those already running go on to their end unless their
    // token is cancelled too.
    auto cancelPendingOperations = [&] {
        for (int i = 0; i < count; ++i)
            operationCancelled[i] = true;
    };

    // Averages over all jobs, with those not begun counting as 0: of four jobs, two done and one
    // halfway give 2.5 / 4 = 0.625. The callback runs on the worker threads and outside the lock,
    // so it has to cope with calls from several threads.
    auto report = [&](int i, double value) {
        double overall = 0;
        {
            std::lock_guard guard(progressLock);
            progressTable.insert(i, value);
            for (double v : std::as_const(progressTable))
                overall += v;
        }
        if (progress && count > 0)
            progress(overall / count);
    };

    // Declared after the tables and locks its jobs use, so it is destroyed before them; the pool's
    // destructor waits for its jobs.
    QThreadPool pool;
    pool.setObjectName(QStringLiteral("tolvane.parallelEncode"));
    pool.setMaxThreadCount(concurrency);

    // The flags are set before the tokens are collected, so a job starting in between sees its
    // flag. One already past that test but without a token yet is caught by the check in the
    // progress callback. The tokens are copied under the lock and cancelled outside it.
    CancellationTimer timer(isCancelled, [&] {
        cancelPendingOperations();
        QList<std::shared_ptr<FFmpegCancellationToken>> copy;
        {
            std::lock_guard guard(tokenLock);
            copy = tokens.values();
        }
        for (const auto& token : copy)
            token->cancel();
    });

    auto encodeSegment = [&](int i) {
        const ChapterPlan& plan = plans[i];
        // Skipping leaves neither a result nor an error: the caller recognises it by the missing
        // output.
        const bool globalCancel = isCancelled();
        const bool opCancel = operationCancelled[i].load();
        if (globalCancel || opCancel) {
            log(QStringLiteral("[BatchEncoding] Segment[%1] skipped: globalCancel=%2 opCancel=%3")
                    .arg(i)
                    .arg(boolText(globalCancel), boolText(opCancel)));
            return;
        }
        log(QStringLiteral("[BatchEncoding] Segment[%1] started: %2 strategy=%3 isConcat=%4 pendingExtract=%5")
                .arg(i)
                .arg(fileName(plan.inputURL), FFmpegEncodingStrategies::name(plan.strategy),
                     boolText(plan.isConcatList), boolText(plan.needsExtraction)));
        // Shared, because the timer may hold a copy and cancel it just as this job ends and drops
        // its own.
        auto token = std::make_shared<FFmpegCancellationToken>();
        {
            std::lock_guard guard(tokenLock);
            tokens.insert(i, token);
        }
        std::optional<QString> extractionFolder;
        // The error is kept instead of thrown, so the token and the folder below are cleared away
        // in either case and nothing escapes the pool thread.
        std::exception_ptr failure;
        try {
            QString inputPath = plan.inputURL.toLocalFile();
            if (plan.needsExtraction) {
                if (!plan.chapter.segmentRanges)
                    throw FFmpegEncoderError::segmentExtractionFailed(
                        QStringLiteral("Pending extraction without segmentRanges"));
                // Must be the same name extractCrossFileSegments builds for its folder. It is set
                // before the call so that pieces already cut are removed even if the call throws.
                extractionFolder = QDir(encodeFolder).filePath(QStringLiteral("xfile_%1").arg(i));
                report(i, 0.001);
                QList<std::int64_t> pieceChannels;
                for (const AudioSourceFormat& format : plan.fileFormats)
                    pieceChannels.append(format.channels);
                inputPath = extractCrossFileSegments(plan.chapter, i, encodeFolder, *plan.chapter.segmentRanges,
                                                     settings, isCancelled, token.get(), pieceChannels)
                                .toLocalFile();
                // Cutting counts as the first 30% of such a job and the encode as the rest:
                // halfway through the encode it stands at 0.3 + 0.7 × 0.5 = 0.65.
                report(i, 0.3);
            }
            QStringList lists;
            // Removes the temporary lists and group FLACs when the try block is left, by success
            // or by exception. It sits outside the branch that fills the list because ffmpeg still
            // reads those files during the encode further down.
            const struct ListRemover {
                QStringList& lists;
                ~ListRemover()
                {
                    for (const QString& list : lists)
                        TemporaryItems::removeTemporaryItem(list);
                }
            } removeLists{lists};
            std::optional<QStringList> played;
            const QString stem = QDir(encodeFolder).filePath(QStringLiteral("played_%1_").arg(i));
            // A job with cut pieces is left out: its input is the list of pieces, not the source
            // files.
            if (!plan.needsExtraction) {
                // More files than one run may read are decoded in groups first.
                ChapterPlan reading = plan;
                if (const auto grouped = decodedInGroups(plan, stem, threads, *token, &lists)) {
                    log(QStringLiteral("[BatchEncoding] Segment[%1]: %2 files decoded in %3 groups first")
                            .arg(i)
                            .arg(plan.chapter.files.size())
                            .arg(grouped->chapter.files.size()));
                    reading = *grouped;
                }
                played = playedSourcesArguments(reading, settings, threads, stem, &lists);
            }
            if (played)
                log(QStringLiteral("[BatchEncoding] Segment[%1]: %2 files decoded as they play and encoded")
                        .arg(i)
                        .arg(plan.chapter.files.size()));
            // One decoder reads a list of files of one codec only: files of
            // several that cannot be read each as it plays are cut one by one.
            ChapterPlan encoded = plan;
            // The list road was planned by rate and channel count alone, so files of different
            // codecs can still reach this point together. The comparison ignores case.
            const bool severalCodecs
                = std::any_of(plan.fileFormats.begin(), plan.fileFormats.end(), [&](const AudioSourceFormat& format) {
                      return format.codec.compare(plan.fileFormats.first().codec, Qt::CaseInsensitive) != 0;
                  });
            if (!played && plan.isConcatList && !plan.needsExtraction && severalCodecs) {
                log(QStringLiteral("[BatchEncoding] Segment[%1]: files of several codecs cut one by one").arg(i));
                QList<MediaTimeRange> ranges;
                QList<std::int64_t> pieceChannels;
                for (const AudioSourceFormat& format : plan.fileFormats) {
                    ranges.append(MediaTimeRange::fromSeconds(0, std::max(format.duration, 0.0)));
                    pieceChannels.append(format.channels);
                }
                // Changed on a copy, since the plans are shared and constant. Setting this makes
                // segmentEncodeArguments skip the downmix, which the pieces already hold, and puts
                // progress on the scale for cut jobs.
                encoded.needsExtraction = true;
                encoded.chapter.segmentRanges = ranges;
                encoded.chapter.segmentFullTrack = QList<bool>(ranges.size(), true);
                extractionFolder = QDir(encodeFolder).filePath(QStringLiteral("xfile_%1").arg(i));
                inputPath = extractCrossFileSegments(encoded.chapter, i, encodeFolder, ranges, settings, isCancelled,
                                                     token.get(), pieceChannels)
                                .toLocalFile();
            }
            const QStringList args = played ? *played : segmentEncodeArguments(encoded, inputPath, settings, threads);
            const double expected = segmentExpectedDuration(encoded);
            const bool extracted = encoded.needsExtraction;
            // An encoded segment whose sound reaches full scale is made again with more headroom.
            const QString held = headroomFilter();
            // Looks for the filter's text in the finished arguments, whichever road built them. A
            // job that copies packets or writes FLAC doesn't contain it and gets a single try.
            const bool limited = plan.decodedCodec.isEmpty() && args.join(QLatin1Char(' ')).contains(held);
            encodeUnderFullScale(
                plan.outputURL.toLocalFile(), limited ? headroomTries : 1,
                [&](const Headroom& headroom) {
                    QStringList at = args;
                    // Each try starts again from the original arguments and swaps the filter's
                    // text for one with the headroom asked for, so changes don't pile up.
                    for (QString& argument : at)
                        argument.replace(held, headroomFilter(headroom));
                    // Progress is the first encode's; one again is a short tail.
                    const bool first = at == args;
                    const FFmpegResult result = run(at, expected,
                                                    [&](double f) {
                                                        // Checked here as well as by the timer, which acts
                                                        // once and may have done so before this job's token
                                                        // was in the table.
                                                        if (isCancelled())
                                                            token->cancel();
                                                        if (first)
                                                            report(i, extracted ? 0.3 + 0.7 * f : f);
                                                    },
                                                    *token);
                    if (!result.success)
                        throw FFmpegEncoderError::executionFailed(result.error.value_or(
                            plan.isConcatList ? QStringLiteral("FFmpeg concat encoding failed")
                                              : QStringLiteral("FFmpeg encoding failed")));
                    return true;
                },
                [&](qsizetype places) {
                    log(QStringLiteral("[BatchEncoding] Segment[%1] reaches full scale after the encoder in %2 "
                                       "places: encoding it again with less there")
                            .arg(i)
                            .arg(places));
                });
            log(QStringLiteral("[BatchEncoding] Segment[%1] completed OK").arg(i));
            std::lock_guard guard(resultsLock);
            // Recorded only after the last try has succeeded, so a job ends up in results or in
            // errors, not in both.
            results.insert(i, plan.outputURL);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(tokenLock);
            tokens.remove(i);
        }
        // All pieces and their list lie in this one folder, and the encode that read them is over.
        if (extractionFolder)
            TemporaryItems::removeTemporaryItem(*extractionFolder);
        if (failure) {
            // A failed job leaves no partial segment behind.
            TemporaryItems::removeTemporaryItem(plan.outputURL);
            log(QStringLiteral("[BatchEncoding] Segment[%1] FAILED: ").arg(i) + encoderErrorDescription(failure));
            bool wasFirst = false;
            {
                std::lock_guard guard(resultsLock);
                wasFirst = errors.isEmpty();
                errors.append(failure);
            }
            if (wasFirst)
                log(QStringLiteral("[BatchEncoding] First error — cancelling remaining operations"));
            // Waiting jobs are skipped from now on. Jobs already running finish, and their errors
            // are logged, but the first one is what gets thrown.
            cancelPendingOperations();
        }
    };

    // The index is captured by value, because the loop changes it while jobs wait. All are queued
    // at once; the pool's thread limit sets how many run.
    for (int i = 0; i < count; ++i)
        pool.start([&, i] { encodeSegment(i); });
    pool.waitForDone();
    // Kept going until the last job has ended so that a cancel still reaches it, and stopped
    // before the function returns because its action uses the locals above.
    timer.stop();

    int completed = 0;
    int errorCount = 0;
    {
        std::lock_guard guard(resultsLock);
        completed = int(results.size());
        errorCount = int(errors.size());
    }
    log(QStringLiteral("[BatchEncoding] All operations finished: completed=%1 errors=%2 globalCancelled=%3")
            .arg(completed)
            .arg(errorCount)
            .arg(boolText(isCancelled())));
    if (!errors.isEmpty())
        std::rethrow_exception(errors.first());
    QList<QUrl> outputs;
    // Jobs finish in any order; reading by index restores the order of the plans.
    for (int i = 0; i < count; ++i)
        if (results.contains(i))
            outputs.append(results.value(i));
    return outputs;
}

// ---- cross-file pieces -----------------------------------------------------

QStringList FFmpegAudioEncoder::pieceExtractionArguments(const ChapterInput& chapter, int piece,
                                                         const QList<MediaTimeRange>& ranges,
                                                         const ExportSettings& settings, const QString& piecePath,
                                                         std::int64_t sourceChannels, std::int64_t resampled,
                                                         int rate)
{
    const double start = ranges[piece].startSeconds();
    const double length = ranges[piece].durationSeconds();
    // A missing or too short flag list counts as not whole, and the piece is then cut by its
    // range.
    const bool whole = chapter.segmentFullTrack && piece < chapter.segmentFullTrack->size()
                       && (*chapter.segmentFullTrack)[piece];
    QStringList filters;
    // A partial piece is trimmed to its range. For a whole file the range is ignored, and a trim
    // is added only where the decoder would run past the file's end.
    if (!whole) {
        if (const QString cut = spanTrimFilter(chapter.files[piece].toLocalFile(), start, length); !cut.isEmpty())
            filters << cut;
    } else if (const QString end = playedEndFilter(chapter.files[piece].toLocalFile()); !end.isEmpty()) {
        filters << end;
    }
    // The pieces join as their sources play on, with no fade: a cut is
    // sample-exact, and each piece holds the book's rate and layout (mixed
    // from its own, `sourceChannels`), so the list of pieces decodes as one
    // stream. Its 16-bit samples would clip a mix past full scale.
    if (const QString downmix = downmixFilter(channelArguments(settings), sourceChannels); !downmix.isEmpty())
        filters << downmix;
    // The rate set for the book, or else the one agreed among the pieces; 0 leaves the piece at
    // its own.
    const int target = sampleRateHz(settings.sampleRate).value_or(rate);
    // Has to follow the trim, whose bounds count samples at the source's own rate. A negative
    // length means that no exact resampling is wanted.
    if (target > 0 && resampled >= 0)
        filters << exactResampleFilter(target, resampled);
    QStringList args = QStringList{QStringLiteral("-i"), validatePath(chapter.files[piece])} + sourceAudioMap()
        + QStringList{QStringLiteral("-vn")};
    if (!filters.isEmpty())
        args << QStringLiteral("-af") << filters.join(QLatin1Char(','));
    // `-ar` is given even without the resample filter. When a source couldn't be scanned there is
    // no exact length, and this alone brings the piece to the common rate.
    args << channelArguments(settings)
         << (target > 0 ? QStringList{QStringLiteral("-ar"), QString::number(target)} : QStringList{});
    args << QStringLiteral("-c:a") << QStringLiteral("flac") << QStringLiteral("-sample_fmt") << QStringLiteral("s16")
         << QStringLiteral("-compression_level") << QStringLiteral("0") << QStringLiteral("-y")
         << validatePath(piecePath);
    return args;
}

// Gives a filter that ends a whole file at its last played sample, or nothing when the scan
// reports no excess. A file of 441000 samples whose decoder yields more gets
// atrim=end_sample=441000. A count of 0 gives no filter, as it would drop all sound.
QString FFmpegAudioEncoder::playedEndFilter(const QString& path)
{
    const auto scan = SourceSampleScan::read(path);
    if (!scan || scan->decodedPastEnd <= 0 || scan->samples <= 0)
        return {};
    return QStringLiteral("atrim=end_sample=%1").arg(scan->samples);
}

// Turns a range in seconds into sample positions within the file. At 44100 Hz, 1.5 s for 2 s
// becomes samples 66150 to 154350. Start and end are rounded the same way, so a range that begins
// where another ends shares its sample, with no gap or overlap. Values that aren't finite count as
// 0.
FFmpegAudioEncoder::SampleSpan FFmpegAudioEncoder::sampleSpan(const SourceSampleScan& scan, double start,
                                                              double duration)
{
    SampleSpan span;
    const double rate = scan.sampleRate;
    const double first = std::isfinite(start) ? std::max(start, 0.0) : 0.0;
    const double last = first + (std::isfinite(duration) ? std::max(duration, 0.0) : 0.0);
    span.first = std::clamp<std::int64_t>(std::llround(first * rate), 0, scan.samples);
    // A range ending within the tolerance of the file's end is taken to its very last sample, so a
    // rounded duration doesn't shave some off. The rate is tested first because the next term
    // divides by it.
    span.toFileEnd = rate <= 0 || last >= double(scan.samples) / rate - spanEndTolerance;
    // The lower bound is span.first, so the end can't fall before the start and the count is at
    // least 0.
    span.end = span.toFileEnd ? scan.samples : std::clamp<std::int64_t>(std::llround(last * rate), span.first, scan.samples);
    return span;
}

// Works out how many samples each piece should have at the common rate by rounding the positions
// of its edges, not its length. Three pieces of 1000 samples from 44100 to 48000 Hz give 1088,
// 1089 and 1088, together 3265. Rounding each alone would give 3 × 1088 = 3264, and the error
// would grow with the number of pieces.
QList<std::int64_t> FFmpegAudioEncoder::resampledLengths(const QList<std::int64_t>& samples, const QList<int>& rates,
                                                         int rate)
{
    QList<std::int64_t> lengths;
    double at = 0; // seconds of the pieces before
    for (qsizetype k = 0; k < samples.size(); ++k) {
        const int own = rates.value(k);
        if (own == rate || own <= 0 || rate <= 0) {
            lengths.append(samples[k]);
        } else {
            const double end = at + double(samples[k]) / own;
            lengths.append(std::max<std::int64_t>(std::llround(end * rate) - std::llround(at * rate), 0));
        }
        // Advanced for pieces that keep their rate too, because later edges are measured from the
        // start of the chapter.
        at += own > 0 ? double(samples[k]) / own : 0.0;
    }
    return lengths;
}

QString FFmpegAudioEncoder::exactResampleFilter(int rate, std::int64_t samples)
{
    // A resampler may return slightly more or fewer samples than reckoned: the padding fills up to
    // the count and the trim cuts down to it. For 48000 and 1088 this reads
    // aresample=48000,apad=whole_len=1088,atrim=end_sample=1088.
    return QStringLiteral("aresample=%1,apad=whole_len=%2,atrim=end_sample=%2").arg(rate).arg(samples);
}

// Gives each piece its exact length after resampling, or -1 where it needs none. The lengths
// depend on one another through their place in the chapter, so they are worked out together.
QList<std::int64_t> FFmpegAudioEncoder::pieceLengthsAt(const QList<QUrl>& files, const QList<MediaTimeRange>& ranges,
                                                       const QList<bool>& whole, int rate)
{
    const qsizetype count = std::min(files.size(), ranges.size());
    const QList<std::int64_t> none(count, -1);
    if (rate <= 0)
        return none;
    QList<std::int64_t> samples;
    QList<int> rates;
    for (qsizetype k = 0; k < count; ++k) {
        const auto scan = SourceSampleScan::read(files[k].toLocalFile());
        // One unreadable file gives up the exact lengths of all: the pieces after it would have no
        // known starting point.
        if (!scan || scan->sampleRate <= 0)
            return none;
        const SampleSpan span = whole.value(k) ? SampleSpan{0, scan->samples, true}
                                               : sampleSpan(*scan, ranges[k].startSeconds(), ranges[k].durationSeconds());
        samples.append(span.end - span.first);
        rates.append(scan->sampleRate);
    }
    QList<std::int64_t> lengths = resampledLengths(samples, rates, rate);
    // Set after the calculation, not before, since pieces already at the rate still shift the
    // edges of those that follow.
    for (qsizetype k = 0; k < count; ++k)
        if (rates[k] == rate)
            lengths[k] = -1;
    return lengths;
}

QString FFmpegAudioEncoder::spanTrimFilter(const QString& path, double start, double duration)
{
    const auto scan = SourceSampleScan::read(path);
    // Without a usable scan the cut is given in seconds: a start of 1.5 and a length of 2 give
    // atrim=start=1.500000:end=3.500000.
    if (!scan || scan->sampleRate <= 0 || scan->samples <= 0)
        return QStringLiteral("atrim=start=%1:end=%2,asetpts=PTS-STARTPTS")
            .arg(QString::asprintf("%.6f", start), QString::asprintf("%.6f", start + duration));
    const SampleSpan span = sampleSpan(*scan, start, duration);
    QStringList bounds;
    if (span.first > 0)
        bounds << QStringLiteral("start_sample=%1").arg(span.first);
    // An end is needed when the range stops short of the file's end, or when the decoder would
    // give more than the file plays. Otherwise the file simply runs out at the right place.
    if (!span.toFileEnd || scan->decodedPastEnd > 0)
        bounds << QStringLiteral("end_sample=%1").arg(span.end);
    // No bounds means the range covers the file exactly as it decodes, so no filter is needed.
    if (bounds.isEmpty())
        return {};
    // atrim keeps the original times of the samples, so the clock is set back to 0; otherwise the
    // piece would open with a gap as long as what was cut.
    return QStringLiteral("atrim=") + bounds.join(QLatin1Char(':')) + QStringLiteral(",asetpts=PTS-STARTPTS");
}

// Cuts the chapter's pieces in parallel to FLAC files in a folder of the job's own and returns a
// concat list naming them in chapter order. The caller removes that folder once the encode has
// read it. This blocks the job's thread until all cuts have ended, on success and on failure.
QUrl FFmpegAudioEncoder::extractCrossFileSegments(const ChapterInput& chapter, int jobIndex,
                                                  const QString& encodeFolder, const QList<MediaTimeRange>& ranges,
                                                  const ExportSettings& settings, const CancelCheck& isCancelledIn,
                                                  const CancellationToken* jobToken,
                                                  const QList<std::int64_t>& pieceChannels)
{
    const CancelCheck isCancelled = isCancelledIn ? isCancelledIn : CancelCheck([] { return false; });
    const QDir folder(QDir(encodeFolder).filePath(QStringLiteral("xfile_%1").arg(jobIndex)));
    if (!PrivateFolder::make(folder.path()))
        throw FFmpegEncoderError::segmentExtractionFailed(QStringLiteral("Could not create ") + folder.path());
    // Stops with the build's cancel and with the job's own token.
    LinkedFFmpegCancellationToken shared([&] { return isCancelled() || (jobToken && jobToken->isCancelled()); });

    // Ranges and files are paired by position; whatever one list has beyond the other is left out.
    const int count = int(std::min(ranges.size(), chapter.files.size()));
    // Pieces of other rates are each brought to the book's at the length
    // that keeps the chapter's count of samples.
    QList<bool> whole;
    for (int k = 0; k < count; ++k)
        whole.append(chapter.segmentFullTrack && chapter.segmentFullTrack->value(k));
    // At the automatic rate, pieces of other rates take the first one's:
    // one list of pieces is read by one decoder.
    int rate = sampleRateHz(settings.sampleRate).value_or(0);
    if (rate == 0) {
        QList<int> rates;
        for (int k = 0; k < count; ++k)
            if (const auto scan = SourceSampleScan::read(chapter.files[k].toLocalFile()))
                rates.append(scan->sampleRate);
        // Files at 44100, 44100 and 48000 Hz give 44100. When all agree the rate stays 0, and
        // nothing is resampled.
        if (!rates.isEmpty() && rates.count(rates.first()) != rates.size())
            rate = rates.first();
    }
    const QList<std::int64_t> resampled = pieceLengthsAt(chapter.files, ranges, whole, rate);
    QStringList piecePaths;
    for (int k = 0; k < count; ++k)
        piecePaths.append(folder.filePath(QStringLiteral("seg%1.flac").arg(k)));

    const int w = std::max(workerCount(count), 1);
    QSemaphore permits(w);
    QThreadPool pool;
    pool.setObjectName(QStringLiteral("tolvane.crossFileExtract"));
    pool.setMaxThreadCount(w);
    std::mutex errorLock;
    std::exception_ptr firstError;
    // Keeps the first error and stops the other cuts. Those then fail because of the stop, and
    // their errors must not replace the one that caused it.
    auto record = [&](std::exception_ptr error) {
        std::lock_guard guard(errorLock);
        if (!firstError) {
            firstError = error;
            shared.cancel();
        }
    };

    for (int k = 0; k < count; ++k) {
        if (isCancelled() || (jobToken && jobToken->isCancelled())) {
            shared.cancel();
            break;
        }
        // Waits for a free worker, so the cancel test above is made shortly before each cut and
        // not for all of them at the start.
        permits.acquire();
        pool.start([&, k] {
            bool skip = isCancelled();
            {
                std::lock_guard guard(errorLock);
                skip = skip || bool(firstError);
            }
            if (!skip) {
                try {
                    const QStringList args = pieceExtractionArguments(chapter, k, ranges, settings, piecePaths[k],
                                                                       pieceChannels.value(k), resampled.value(k, -1), rate);
                    const FFmpegResult result = run(args, ranges[k].durationSeconds(), {}, shared);
                    if (!result.success)
                        record(std::make_exception_ptr(FFmpegEncoderError::segmentExtractionFailed(
                            QStringLiteral("Cross-file segment extraction failed: ")
                            + result.error.value_or(QStringLiteral("unknown")))));
                } catch (...) {
                    record(std::current_exception());
                }
            }
            permits.release();
        });
    }
    pool.waitForDone();
    // Comes before the error, because a cancel makes running cuts fail and would otherwise be
    // reported as a failed extraction.
    if (isCancelled() || (jobToken && jobToken->isCancelled()))
        throw FFmpegEncoderError::cancelled();
    if (firstError)
        std::rethrow_exception(firstError);

    QStringList validated;
    for (const QString& path : piecePaths)
        validated.append(validatePath(path));
    // Placed beside the pieces, so removing the one folder clears both.
    const QString listPath = folder.filePath(QStringLiteral("concat.txt"));
    writeTextFile(listPath, concatListText(validated, {}, 0, true));
    return QUrl::fromLocalFile(listPath);
}
