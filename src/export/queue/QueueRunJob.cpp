// Building one job of the queue: mark it running with a fresh attempt, gather
// the book (or the queued folder's files), check sources and destination,
// settle a free output name, hand it to the export and record how it ended.
// Every way out stops exactly the access this build started.

#include "export/queue/QueueServiceEngine.h"

#include "export/queue/QueueOutputNames.h"
#include "export/queue/QueueSecurityScope.h"
#include "export/queue/QueueStore.h"
#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/OutputPart.h"
#include "export/replace/OutputReplacement.h"
#include "export/service/DefaultExportService.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/MadeFolders.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>

#include <atomic>

using Engine = QueueService::Engine;

namespace {

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void logLine(const QString& message)
{
    Log::line(QStringLiteral("Queue"), message);
}

bool existsAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The job's output goes to `url`; the name it was asked to write stays with
// it, in the form the build's settings give that name. `keptOff`: the name
// that holds the file that kept the book off it, when that is not the name
// asked for.
void moveJobOutput(QueueJob& job, const QUrl& url, const ExportSettings& settings,
                   const std::optional<QUrl>& keptOff = std::nullopt)
{
    job.requestedOutputURL =
        QueueOutputNames::normalizedOutputURL(keptOff.value_or(job.requestedOutputURL.value_or(job.outputURL)), settings);
    job.outputURL = url;
}

// What one build holds that its ways out must give back.
struct Held {
    std::function<QFuture<void>()> releaseAccess;
    QList<QUrl> scopedSources;
    std::optional<QUrl> folderScope;
    // A rebuild over the book's previous build: the new one is made beside
    // it, and the previous build keeps its name until the new one is whole.
    std::optional<OutputReplacement> replacement;
};

Track makeCandidateTrack(const QUrl& url, int position)
{
    TrackFields fields;
    fields.id = QUuid::createUuid();
    fields.url = url;
    fields.title = QFileInfo(url.toLocalFile()).completeBaseName();
    fields.duration = 0;
    fields.trackNumber = position + 1;
    return Track(fields);
}

} // namespace

AsyncTask<JobOutcome> Engine::runJob(QUuid id)
{
    JobAttempt attempt;
    attempt.id = QUuid::createUuid();
    attempt.startedAt = QDateTime::currentDateTimeUtc();
    attempt.outcome = JobAttempt::Outcome::cancelled();

    auto finish = [&attempt](JobAttempt::Outcome outcome, std::exception_ptr error) {
        attempt.endedAt = QDateTime::currentDateTimeUtc();
        attempt.outcome = std::move(outcome);
        return JobOutcome{std::nullopt, std::move(error), attempt};
    };
    auto failure = [](JobAttempt::ErrorClass errorClass, const QString& message) {
        return JobAttempt::Outcome::failure(errorClass, message);
    };
    auto runError = [](QueueRunError::Kind kind) { return std::make_exception_ptr(QueueRunError(kind)); };
    const auto sourcesUnavailable = JobAttempt::ErrorClass::sourcesUnavailable;
    QueueSecurityScope& scope = *m_parts.securityScope;

    Held held;
    // Gives back what this build holds: the book's source access, the
    // candidate files, the destination folder, and a previous build set aside.
    auto releaseAll = [this, &held, &scope](bool restorePrevious) -> AsyncTask<void> {
        if (auto release = std::exchange(held.releaseAccess, nullptr))
            co_await wait(release());
        for (const QUrl& url : std::exchange(held.scopedSources, {}))
            scope.stopAccessing(url);
        if (auto folder = std::exchange(held.folderScope, std::nullopt))
            scope.stopAccessing(*folder);
        if (restorePrevious)
            held.replacement.reset();
    };

    // 1. Start.
    QueueJob* job = findJob(id);
    if (!job)
        co_return JobOutcome{std::nullopt, runError(QueueRunError::Kind::jobVanished), attempt};
    job->status = QueueJobStatus::running;
    job->progress = 0;
    job->progressPhase.reset();
    m_currentJobID = id;
    const QueueJob snapshot = *job;
    try {
        co_await commitJobs();
    } catch (...) {
    }

    // 2.
    if (cancelRequested(id))
        co_return finish(JobAttempt::Outcome::cancelled(), std::make_exception_ptr(ExportError::cancelled()));

    // What a killed build of this job left beside its output is settled
    // before anything else: only then do the recorded previous outputs find
    // the previous build under its name.
    {
        const QFileInfo own(QDir::cleanPath(snapshot.outputURL.toLocalFile()));
        if (snapshot.outputURL.isLocalFile() && own.isAbsolute() && own.dir().exists())
            BuildJournal::recoverIn(own.path());
    }

    // 3. Gather the input.
    QList<Bookmark> chapters;
    BookMetadata metadata;
    ExportSettings settings;
    qint64 revision = 0;
    QList<QUrl> previousOutputs;
    // The records of those outputs, by path key.
    QHash<QString, BuildRecord::Output> previousRecords;
    // Names of the book's last build that hold another file now.
    QSet<QString> takenOwnNames;
    std::optional<QUuid> bookID;
    if (const auto* book = snapshot.origin.bookCase()) {
        bookID = book->id;
        std::optional<QueueBuildInput> input = co_await m_parts.bookSource->loadBuildInput(book->id, m_gate);
        if (!input)
            co_return finish(failure(sourcesUnavailable, QueueFailures::bookRemovedText()),
                             runError(QueueRunError::Kind::bookRemoved));
        held.releaseAccess = input->releaseAccess;
        for (const BuildRecord::Output& output : input->previousBuildOutputs) {
            if (!output.bookmark)
                continue;
            const std::optional<QUrl> resolved = scope.resolve(*output.bookmark);
            if (!resolved)
                continue;
            const bool started = scope.startAccessing(*resolved);
            // Only the very file that build wrote is the previous build: a
            // file put under its name since is another's, and stays.
            if (BuildOutputOwnership::isSameFile(*resolved, output.url)) {
                if (BuildOutputOwnership::isAsBuilt(output)) {
                    previousOutputs.append(*resolved);
                    previousRecords.insert(QueueOutputNames::outputPathKey(*resolved), output);
                }
                else
                    takenOwnNames.insert(QueueOutputNames::outputPathKey(output.url));
            }
            if (started)
                scope.stopAccessing(*resolved);
        }
        settings = snapshot.effectiveSettings(input->settings);
        QStringList paths;
        for (const Bookmark& chapter : input->bookmarks)
            for (const Track& track : chapter.tracks)
                paths.append(track.url().toLocalFile());
        if (!paths.isEmpty() && std::none_of(paths.begin(), paths.end(), [](const QString& p) { return existsAt(p); })) {
            co_await releaseAll(true);
            co_return finish(failure(sourcesUnavailable, QueueFailures::sourcesLostText()),
                             runError(QueueRunError::Kind::sourcesUnreachable));
        }
        chapters = input->bookmarks;
        metadata = input->metadata;
        revision = input->revision;
    } else if (const auto* candidate = snapshot.origin.candidateCase()) {
        int position = 0;
        for (const auto& file : candidate->audioFiles) {
            QUrl url = QUrl::fromLocalFile(file.path);
            if (file.bookmarkData) {
                if (const std::optional<QUrl> resolved = scope.resolve(*file.bookmarkData)) {
                    url = *resolved;
                    if (scope.startAccessing(url))
                        held.scopedSources.append(url);
                }
            }
            Bookmark chapter;
            chapter.id = QUuid::createUuid();
            const Track track = makeCandidateTrack(url, position++);
            chapter.title = track.title();
            chapter.tracks = {track};
            chapters.append(chapter);
        }
        metadata.title = candidate->title;
        metadata.author = candidate->author;
        metadata.narrator = candidate->narrator;
        metadata.year = candidate->year;
        metadata.coverImageData = candidate->coverImageData;
        settings = snapshot.settings;
    }

    // 4.
    if (cancelRequested(id)) {
        co_await releaseAll(true);
        co_return finish(JobAttempt::Outcome::cancelled(), std::make_exception_ptr(ExportError::cancelled()));
    }

    // 5. Destination.
    if (snapshot.outputBookmarkData) {
        const std::optional<QUrl> folder = scope.resolve(*snapshot.outputBookmarkData);
        if (!folder || !scope.startAccessing(*folder)) {
            co_await releaseAll(true);
            co_return finish(failure(sourcesUnavailable, QueueFailures::destinationErrorText()),
                             runError(QueueRunError::Kind::destinationUnavailable));
        }
        held.folderScope = *folder;
    }

    // 6. Output URL.
    const bool singleFile = QueueOutputNames::isSingleFile(settings);
    QUrl candidateURL = QueueOutputNames::normalizedOutputURL(snapshot.outputURL, settings);
    // The book's last build lies under a numbered name of the job's (it went
    // beside a file that held the name): the rebuild replaces it there rather
    // than leave another copy of the book beside it.
    const QString jobKey = QueueOutputNames::outputPathKey(candidateURL);
    if (std::none_of(previousOutputs.begin(), previousOutputs.end(),
                     [&](const QUrl& url) { return QueueOutputNames::outputPathKey(url) == jobKey; }))
        for (const QUrl& previous : previousOutputs)
            if (QueueOutputNames::isNumberedSibling(previous, candidateURL, singleFile)) {
                candidateURL = previous;
                break;
            }
    const QString parentFolder = QFileInfo(QDir::cleanPath(candidateURL.toLocalFile())).path();
    if (QFileInfo(parentFolder).isDir()) {
        BuildJournal::recoverIn(parentFolder);
        // An interrupted run of this job leaves at most its part file beside the name.
        for (const QUrl& own : {snapshot.outputURL, candidateURL})
            if (const int removed = OutputPart::removeDeadParts(QDir::cleanPath(own.toLocalFile())))
                logLine(QStringLiteral("runJob jobID=%1 removed %2 part file(s) of an interrupted run")
                            .arg(idText(id))
                            .arg(removed));
    }
    QSet<QString> queued;
    for (const QueueJob& other : m_jobs) {
        if (other.id == id)
            continue;
        if (other.status == QueueJobStatus::pending || other.status == QueueJobStatus::running
            || other.status == QueueJobStatus::failed || other.status == QueueJobStatus::interrupted)
            queued.insert(QueueOutputNames::outputPathKey(other.outputURL));
    }
    QSet<QString> protectedPaths;
    for (const QUrl& url : previousOutputs)
        protectedPaths.insert(QueueOutputNames::outputPathKey(url));
    const QueueJob* const jobNow = findJob(id);
    const bool retried = jobNow && !jobNow->attempts.empty();
    if (retried) {
        // A retry keeps its own name only while nothing is there: a file there
        // that is not one of the book's previous outputs belongs to someone else.
        for (const QUrl& own : {snapshot.outputURL, candidateURL})
            if (!existsAt(own.toLocalFile()))
                protectedPaths.insert(QueueOutputNames::outputPathKey(own));
    }
    QUrl outputURL = QueueOutputNames::uniqueQueueOutputURL(candidateURL, singleFile, protectedPaths, queued);
    const QString candidateKey = QueueOutputNames::outputPathKey(candidateURL);
    if (outputURL != candidateURL && existsAt(candidateURL.toLocalFile()) && !protectedPaths.contains(candidateKey)
        && (retried || takenOwnNames.contains(candidateKey))) {
        // The name this job or the book's last build wrote holds another file
        // (or the build's own, changed by another program since): that file
        // stays as it is and the book is built beside it, which the user is told.
        const QString name = QFileInfo(QDir::cleanPath(candidateURL.toLocalFile())).fileName();
        logLine(QStringLiteral("runJob jobID=%1 '%2' holds another file, which stays as it is: the book is built as '%3'")
                    .arg(idText(id), name, QFileInfo(outputURL.toLocalFile()).fileName()));
        BuildJournal::tellKeptAside({name, QDir::cleanPath(outputURL.toLocalFile()),
                                     takenOwnNames.contains(candidateKey)
                                         ? BuildJournal::Notice::Cause::changedOutside
                                         : BuildJournal::Notice::Cause::nameTaken});
    }
    // The name the job heads for holds one of the book's own sources (the
    // book was switched to the build that name holds): that file, not the
    // first name the job was asked to write, is what kept the book off it.
    const QSet<QString> identities = ExportInputs::protectedSourceIdentities(chapters);
    std::optional<QUrl> keptOff;
    if (outputURL != candidateURL && candidateURL.isLocalFile()
        && !ExportInputs::sourceReplacedBy(QDir::cleanPath(candidateURL.toLocalFile()), chapters, identities).isEmpty())
        keptOff = candidateURL;
    if (outputURL != snapshot.outputURL) {
        if (QueueJob* current = findJob(id)) {
            moveJobOutput(*current, outputURL, settings, keptOff);
            try {
                co_await commitJobs();
            } catch (...) {
            }
        }
    }

    // 7. The book's previous build in the way keeps its name while the new
    // one is made beside it; the new one takes the name when it is whole.
    const QString outputKey = QueueOutputNames::outputPathKey(outputURL);
    const bool previousInTheWay = std::any_of(previousOutputs.begin(), previousOutputs.end(), [&](const QUrl& url) {
        return QueueOutputNames::outputPathKey(url) == outputKey;
    });
    bool builtBeside = false;
    if (previousInTheWay && existsAt(outputURL.toLocalFile())) {
        try {
            held.replacement.emplace(outputURL.toLocalFile());
        } catch (const std::exception& e) {
            // Nothing would tell a killed rebuild from a finished one: the
            // previous build goes to the Trash before the build instead, as
            // long as it is still the file that build wrote.
            const QString reason = ExportDiagnosticLogger::anonymize(QString::fromUtf8(e.what()));
            const auto recorded = previousRecords.constFind(outputKey);
            if (recorded != previousRecords.cend() && BuildOutputOwnership::isAsBuilt(*recorded)) {
                logLine(QStringLiteral("runJob jobID=") + idText(id)
                        + QStringLiteral(" could not keep the previous build beside the new one (") + reason
                        + QStringLiteral("); it goes to the Trash first"));
                BuildOutputOwnership::moveToTrash(outputURL);
            } else {
                // Another program changed it or put another file under its
                // name since it was looked up: that file stays as it is,
                // and the book is built beside it.
                protectedPaths.remove(outputKey);
                const QUrl beside = QueueOutputNames::uniqueQueueOutputURL(outputURL, singleFile, protectedPaths, queued);
                const QString name = QFileInfo(QDir::cleanPath(outputURL.toLocalFile())).fileName();
                logLine(QStringLiteral("runJob jobID=%1 '%2' no longer holds the previous build, which stays as it is "
                                       "(%3): the book is built as '%4'")
                            .arg(idText(id), name, reason, QFileInfo(beside.toLocalFile()).fileName()));
                BuildJournal::tellKeptAside({name, QDir::cleanPath(beside.toLocalFile()),
                                             BuildJournal::Notice::Cause::changedOutside});
                outputURL = beside;
                builtBeside = true;
            }
        }
    }
    if (builtBeside)
        if (QueueJob* current = findJob(id)) {
            moveJobOutput(*current, outputURL, settings);
            try {
                co_await commitJobs();
            } catch (...) {
            }
        }
    const QString outputPath = outputURL.toLocalFile();
    // Where the export writes.
    const QUrl exportURL = held.replacement ? QUrl::fromLocalFile(held.replacement->stagedPath()) : outputURL;

    // 8. Folders; those made here go again when the build fails and leaves them empty.
    MadeFolders madeFolders;
    bool foldersMade = madeFolders.make(QFileInfo(outputPath).path());
    if (foldersMade && !singleFile)
        foldersMade = madeFolders.make(exportURL.toLocalFile());
    if (!foldersMade) {
        madeFolders.removeEmpty();
        co_await releaseAll(true);
        co_return finish(failure(sourcesUnavailable, QueueFailures::destinationMkdirText()),
                         runError(QueueRunError::Kind::destinationUnavailable));
    }

    // 9.
    logLine(QStringLiteral("runJob jobID=%1 → outputURL=%2 bookmarks=%3 scopedURLs=%4 folderScope=%5")
                .arg(idText(id), outputPath)
                .arg(chapters.size())
                .arg(held.scopedSources.size())
                .arg(held.folderScope ? QStringLiteral("true") : QStringLiteral("false")));

    // 10.
    if (chapters.isEmpty()) {
        madeFolders.removeEmpty();
        co_await releaseAll(true);
        co_return finish(failure(sourcesUnavailable, QueueFailures::noSourcesText()),
                         std::make_exception_ptr(ExportError::noSourceFiles()));
    }

    // 11.
    ExportDiagnosticLogger::shared().startSilentSession();

    // 12. Hand the job to the export and wait for its one completion.
    auto promise = std::make_shared<QPromise<ExportOutcome>>();
    promise->start();
    const QFuture<ExportOutcome> exported = promise->future();
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<Gate> gate = m_gate;
    auto progress = [gate, id](const ExportProgress& p) {
        gate->post([id, p](Engine& engine) { engine.handleProgress(id, p.fraction, p.phase); });
    };
    auto completion = [promise, delivered](const ExportOutcome& outcome) {
        if (delivered->exchange(true))
            return;
        promise->addResult(outcome);
        promise->finish();
    };
    std::shared_ptr<ExportTask> task;
    std::exception_ptr startError;
    try {
        task = m_parts.exportService->exportBook(chapters, metadata, exportURL, settings, identities, progress,
                                                 completion);
    } catch (...) {
        startError = std::current_exception();
    }
    if (startError)
        completion(ExportOutcome::failure(startError));
    m_currentTask = task;
    if (task && cancelRequested(id))
        task->cancel();
    ExportOutcome result = co_await wait(exported);

    // 13.
    if (auto release = std::exchange(held.releaseAccess, nullptr))
        co_await wait(release());
    if (result.succeeded() && held.replacement) {
        // The new book is whole: one rename puts it under the name, and the
        // previous build goes to the Trash.
        try {
            result = ExportOutcome::success(QUrl::fromLocalFile(held.replacement->place()));
        } catch (...) {
            result = ExportOutcome::failure(std::current_exception());
        }
    }
    held.replacement.reset();
    // Another program changed the previous build, or another build took the
    // name, during the build: that file stayed, and the book is beside it.
    if (result.succeeded() && result.url && *result.url != outputURL)
        if (QueueJob* current = findJob(id)) {
            moveJobOutput(*current, *result.url, settings);
            try {
                co_await commitJobs();
            } catch (...) {
            }
        }
    attempt.endedAt = QDateTime::currentDateTimeUtc();
    JobOutcome outcome{result.url, result.error, attempt};
    if (result.succeeded()) {
        outcome.attempt.outcome = JobAttempt::Outcome::success(result.url->toLocalFile());
        logLine(QStringLiteral("runJob jobID=%1 ✓ success → %2").arg(idText(id), result.url->toLocalFile()));
        if (bookID && m_parts.onBookBuilt)
            co_await wait(m_parts.onBookBuilt(*bookID, revision, *result.url, settings));
    } else {
        madeFolders.removeEmpty();
        const FailureClassification classified = QueueFailures::classify(result.error);
        const QString message = ExportDiagnosticLogger::anonymize(localizedDescription(result.error));
        outcome.attempt.outcome = JobAttempt::Outcome::failure(classified.errorClass, message);
        const QString lines = ExportDiagnosticLogger::shared().joinedLines();
        if (!lines.isEmpty()) {
            const QString logPath = co_await wait(m_parts.store->logURL(id));
            QSaveFile file(logPath);
            const QByteArray bytes = ExportDiagnosticLogger::anonymize(lines).toUtf8();
            if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
                outcome.attempt.logPath = logPath;
        }
        logLine(QStringLiteral("runJob jobID=%1 ✗ failed: %2 (class=%3)")
                    .arg(idText(id), message, rawValue(classified.errorClass)));
    }

    // 14.
    ExportDiagnosticLogger::shared().endSession();
    co_await releaseAll(false);
    co_return outcome;
}
