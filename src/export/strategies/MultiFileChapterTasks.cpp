// The chapter tasks of a one-file-per-chapter build: a bounded set of
// workers, each chapter copied or encoded, progress merged by weight.

#include "export/strategies/MultiFileExportStrategy.h"

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/StrategySupport.h"
#include "import/tags/MetadataSortKeys.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

// Runs the planned chapter tasks of a build on a bounded set of threads and folds their progress
// into one overall fraction. The workers take tasks from a shared atomic counter, and each task is
// either copied with new tags or encoded by ffmpeg into its output file. Progress goes through one
// merge object under a lock, weighted by each chapter's share of the total duration. Exceptions
// are collected under a second lock and returned after all threads have joined, so a failing
// chapter does not stop the others and the caller decides what to throw.
MultiFileExportStrategy::ProgressMerge MultiFileExportStrategy::ProgressMerge::forTasks(const QList<ChapterTask>& tasks,
                                                                                        int chapterCount)
{
    ProgressMerge merge;
    // At least 1, because the equal share used when durations are missing divides by it.
    merge.chapterCount = std::max(chapterCount, 1);
    double total = 0;
    for (const ChapterTask& task : tasks)
        total += task.duration;
    for (const ChapterTask& task : tasks)
        merge.weights.insert(task.index, total > 0 ? task.duration / total : 1.0 / merge.chapterCount);
    return merge;
}

// Fractions are absolute per task, so only the change since the task's last report is added;
// repeating a value adds nothing. With chapters of 30 and 90 seconds the weights are 0.25 and
// 0.75: the first at 0.5 gives completed 0.125 and returns 0.05 + 0.9 * 0.125 = 0.1625. The caller
// must hold the lock that guards the merge.
double MultiFileExportStrategy::ProgressMerge::update(qint64 index, double fraction)
{
    const double previous = byTask.value(index, 0);
    const double weight = weights.contains(index) ? weights.value(index) : 1.0 / chapterCount;
    byTask.insert(index, fraction);
    completed += (fraction - previous) * weight;
    return 0.05 + 0.9 * completed;
}

QString MultiFileExportStrategy::formatClock(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    // Clamped before the cast, since converting a double outside the range of long long is
    // undefined. The fraction is cut off, not rounded: 3725.9 becomes 3725 and prints as 1:02:05,
    // while 75 prints as 1:15.
    const long long n = (long long)std::trunc(std::clamp(seconds, -9.0e15, 9.0e15));
    if (n < 3600)
        return QString::asprintf("%lld:%02lld", n / 60, n % 60);
    return QString::asprintf("%lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
}

QList<std::exception_ptr> MultiFileExportStrategy::runChapterTasks(const QList<ChapterTask>& tasks,
                                                                   const ExportContext& context, int workerCount,
                                                                   int chapterCount, const QList<Track>& allTracks,
                                                                   OutputFormat format,
                                                                   const std::optional<QString>& sharedCoverFile)
{
    const QString encoding = StrategySupport::phaseText(StrategySupport::Phase::encoding);
    const QString finishing = Localization::text("export.progress.finalizing.chapters", "Finalizing chapters…",
                                                 "Export progress: finalizing chapters phase");
    const QString sortArtistText = MetadataSortKeys::sortArtist(context.metadata);
    const std::optional<QString> sortArtist
        = sortArtistText.isEmpty() ? std::nullopt : std::optional<QString>(sortArtistText);
    const QString sortAlbum = MetadataSortKeys::sortAlbum(context.metadata);

    std::mutex progressLock;
    ProgressMerge merge = ProgressMerge::forTasks(tasks, chapterCount);
    std::mutex resultsLock;
    QList<std::exception_ptr> errors;
    std::atomic<qsizetype> next{0};

    const auto worker = [&] {
        for (;;) {
            // fetch_add hands out each position once, so no two workers run the same task; a
            // position past the end tells the worker to stop.
            const qsizetype at = next.fetch_add(1);
            if (at >= tasks.size())
                return;
            const ChapterTask& task = tasks.at(at);
            // The index is captured by value and is the zero-based key of the merge weights, not
            // the chapter number used in tags.
            const auto progress = [&, index = task.index](double fraction) {
                double overall = 0;
                bool finishingPhase = false;
                {
                    // Both the merge and the phase derived from it are read under the lock; the
                    // report itself is made after it is released, so a slow listener does not hold
                    // up the other workers' merging.
                    std::lock_guard lock(progressLock);
                    overall = merge.update(index, fraction);
                    finishingPhase = ProgressMerge::isFinishingPhase(merge.completed);
                }
                reportProgress(finishingPhase ? finishing : encoding, context, overall);
            };
            try {
                // After a cancel the remaining tasks are drained without work and without an
                // error, so an empty error list does not prove that every chapter was written. The
                // caller has to check for cancellation itself.
                if (context.isCancelled())
                    continue;
                runChapterTask(task, context, chapterCount, allTracks, format, sharedCoverFile, sortAlbum, sortArtist,
                               progress);
                // Copying reports no progress of its own and encoding stops at 0.99, so this is
                // what completes a chapter's share.
                progress(1.0);
            } catch (...) {
                std::lock_guard lock(resultsLock);
                // Errors are kept in the order they were caught, which need not be chapter order.
                errors.append(std::current_exception());
            }
        }
    };
    // Never more threads than tasks: 8 workers for 3 tasks gives 3. The inner maximum keeps the
    // upper bound at 1 for an empty list, where the single thread returns at once.
    const int count = int(std::clamp<qsizetype>(workerCount, 1, std::max<qsizetype>(tasks.size(), 1)));
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (int i = 0; i < count; ++i)
        threads.emplace_back(worker);
    // The worker captures this function's locals by reference, so every thread must be joined
    // before returning.
    for (std::thread& thread : threads)
        thread.join();
    return errors;
}

void MultiFileExportStrategy::runChapterTask(const ChapterTask& task, const ExportContext& context, int chapterCount,
                                             const QList<Track>& allTracks, OutputFormat format,
                                             const std::optional<QString>& sharedCoverFile, const QString& sortAlbum,
                                             const std::optional<QString>& sortArtist,
                                             const std::function<void(double)>& progress)
{
    const int number = int(task.chapterIndex);
    if (task.canPassthrough && !task.chapterInput.files.isEmpty()) {
        const QString title = task.bookmark.title.isEmpty() ? QStringLiteral("Chapter ") + QString::number(number)
                                                            : task.bookmark.title;
        const QUrl source = task.chapterInput.files.first();
        if (format == OutputFormat::mp3) {
            // The chapter's own artwork replaces the shared cover; if its file can't be written,
            // the shared one stays in use.
            std::optional<QString> cover = sharedCoverFile;
            // Kept apart from the cover in use so that only this chapter's temporary file is
            // removed, on success and on failure alike; other tasks may still need the shared
            // file.
            std::optional<QString> ownCover;
            if (task.bookmark.artworkData && !task.bookmark.artworkData->isEmpty()) {
                if (const auto path = WorkArea::writeNewFile(QStringLiteral("cover-ch%1-").arg(number),
                                                             QStringLiteral(".jpg"), *task.bookmark.artworkData)) {
                    ownCover = *path;
                    cover = *path;
                }
            }
            try {
                copyMP3Chapter(source, task.outputURL, title, number, chapterCount, context.metadata, cover,
                               context.cancelToken);
            } catch (...) {
                if (ownCover)
                    QFile::remove(*ownCover);
                throw;
            }
            if (ownCover)
                QFile::remove(*ownCover);
        } else {
            copyM4AChapter(source, task.outputURL, title, number, chapterCount, context.metadata, sortAlbum, sortArtist,
                           context.cancelToken);
        }
        return;
    }

    // The build's cancel stops the running ffmpeg within its polling interval,
    // also while it reports no progress (cutting pieces, writing the header).
    const auto exportToken = context.cancelToken;
    LinkedFFmpegCancellationToken token([exportToken] { return exportToken && exportToken->isCancelled(); });
    std::optional<QByteArray> cover;
    // Only MP3 gets its picture here, the chapter's own before the book's. For M4A the cover stays
    // unset, and the caller runs a finalizing pass over the files once all tasks are done.
    if (format == OutputFormat::mp3) {
        if (task.bookmark.artworkData && !task.bookmark.artworkData->isEmpty())
            cover = task.bookmark.artworkData;
        else if (context.metadata.coverImageData && !context.metadata.coverImageData->isEmpty())
            cover = context.metadata.coverImageData;
    }
    m_encoder->encodeChapterFile(
        task.chapterInput, task.outputURL, format, context.settings, number, chapterCount, context.metadata, cover,
        [&](double fraction) {
            if (context.isCancelled()) {
                token.cancel();
                return;
            }
            // Held below 1 until the encoder has returned; the worker then reports the full
            // chapter.
            progress(std::min(fraction, 0.99));
        },
        token, allTracks);
}
