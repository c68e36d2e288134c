// The export window model: the in-place metadata update's tooltip, start,
// run in the background, smoothed progress and outcome.

#include "ui/export/ExportViewModel.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "export/replace/BuildOutputOwnership.h"
#include "model/AppSettingsService.h"
#include "platform/BackgroundWork.h"
#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "ui/export/InPlaceUpdateViewModel.h"

#include <QApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace exportinplace_detail {

// Writes edited tags and chapter data into the original files. startInPlaceUpdate checks on the
// GUI thread that an update may run and copies its input, then reaches runInPlaceUpdate directly
// for a single file or after a short pause for several. The writing happens on a worker thread,
// which posts progress and outcome back to the GUI thread. m_currentMetadataUpdateId ties those
// posts to their run: under an outdated id progress is dropped, a success is rolled back, and a
// failure is shown only if it left a recovery copy.
void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// The update's own pool: a long update never waits behind other background work.
QThreadPool& updatePool()
{
    // Built on first use and then shared by the updates and rollbacks of every export model in the
    // process.
    static BackgroundWork::Pool pool(2);
    return pool;
}

// Runs `work` on the GUI thread; dropped when the application is gone.
void onMainThread(std::function<void()> work)
{
    // Queued even when the caller is already on the GUI thread, so the work runs on a later pass
    // of the event loop. Calls posted from one thread run in the order they were posted, which
    // keeps a worker's progress ahead of its outcome.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// Empty for a single file, and startInPlaceUpdate relies on that to tell the two modes apart. For
// several files, /books/a/01.mp3 as the first gives /books/a, without the trailing slash.
std::optional<QUrl> folderOfFirstFile(const InPlaceUpdateMode& mode)
{
    const auto* multiple = std::get_if<InPlaceUpdateMode::MultipleFiles>(&mode.value);
    if (!multiple || multiple->files.isEmpty())
        return std::nullopt;
    return multiple->files.first().url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
}

} // namespace exportinplace_detail

// Tooltip.

QString ExportViewModel::updateMetadataTooltip() const
{
    const auto enabled = [] {
        return Localization::text("export.idle.update.metadata.tooltip.enabled",
                                  "Update metadata in the original files without re-encoding",
                                  "Metadata update enabled tooltip");
    };
    // While the files are being looked at, no reason is known yet.
    if (m_inPlaceUpdateViewModel && m_inPlaceUpdateViewModel->isChecking())
        return Localization::text("export.idle.update.metadata.tooltip.checking",
                                  "Checking whether the original files can be updated\u2026",
                                  "Metadata update tooltip while the files are being checked");
    // The order of the checks sets which text wins: ineligibility first, then changed chapter
    // structure, and only then the edits that can be written. Without a view model the reason list
    // is empty.
    if (!m_inPlaceUpdateViewModel || !m_inPlaceUpdateViewModel->isEligible())
        return ineligibilityTooltip(m_inPlaceUpdateViewModel ? m_inPlaceUpdateViewModel->ineligibilityReasons()
                                                             : QList<IneligibilityReason>());
    if (m_bookmarksStore && m_bookmarksStore->chaptersChangedSinceSnapshot())
        return Localization::text("export.idle.update.metadata.tooltip.chapters.changed",
                                  "Chapter structure was modified. Export as new file instead.",
                                  "Metadata update chapters changed tooltip");
    if (m_bookMetaStore && m_bookMetaStore->originalFingerprint()
        && !(m_bookMetaStore->makeFingerprint() == *m_bookMetaStore->originalFingerprint()))
        return enabled();
    if (chapterTitlesChangedSinceLoad())
        return enabled();
    return Localization::text("export.idle.update.metadata.tooltip.no.changes", "No metadata changes to update",
                              "Metadata update no changes tooltip");
}

// Start.

void ExportViewModel::startInPlaceUpdate()
{
    using exportinplace_detail::logLine;
    // The counter is shared by all models, and rollbacks raise it too. A start is therefore
    // refused while files are still being put back after a cancelled update.
    if (InPlaceWriteCounter::value() >= 1) {
        logLine(QStringLiteral("[InPlaceUpdate] refused: another in-place write is still running"));
        beep();
        return;
    }
    // Without the library these callbacks aren't consulted. Here the refusal is silent and leaves
    // the state untouched, unlike the returns to Idle further down.
    if (libraryEnabled()) {
        const bool building = m_env.currentBookIsBuilding && m_env.currentBookIsBuilding();
        const bool singleActive = m_env.singleExportActive && m_env.singleExportActive();
        if (building || singleActive)
            return;
        if (m_env.exclusiveOperationInProgress && m_env.exclusiveOperationInProgress())
            return;
    }
    if (!m_inPlaceUpdateViewModel) {
        setState(ExportState::Idle{});
        return;
    }
    // Refreshed before the cached result is read, so the decision doesn't rest on what an earlier
    // look at the files found.
    m_inPlaceUpdateViewModel->refreshEligibility();
    const std::optional<InPlaceEligibility>& eligibility = m_inPlaceUpdateViewModel->cachedEligibility();
    // Both optionals have to be checked before `mode` is read through them.
    if (!m_inPlaceUpdateViewModel->isEligible() || !eligibility || !eligibility->mode) {
        setState(ExportState::Idle{});
        return;
    }
    // A copy, because `eligibility` refers into the view model and a later refresh could change it
    // while the update runs.
    const InPlaceUpdateMode mode = *eligibility->mode;

    // Taken before the folder pause, so the duration shown at the end includes that wait.
    const QDateTime startDate = QDateTime::currentDateTimeUtc();
    setState(ExportState::MetadataProgress{ProgressInfo{
        0, Localization::text("export.metadata.progress.phase", "Updating metadata\u2026",
                              "Metadata update progress phase")}});

    ExportDiagnosticLogger& log = ExportDiagnosticLogger::shared();
    // Opens a silent session only when none is active. The ends of an update close a session only
    // in silent mode, so one that was opened otherwise stays open.
    if (!log.isActive())
        log.startSilentSession();
    logLine(QStringLiteral("========== METADATA UPDATE STARTED =========="));
    if (const auto* multiple = std::get_if<InPlaceUpdateMode::MultipleFiles>(&mode.value)) {
        const std::optional<QUrl> folder = exportinplace_detail::folderOfFirstFile(mode);
        logLine(QStringLiteral("[InPlaceUpdate] Target: ") + QString::number(multiple->files.size())
                + QStringLiteral(" files in ") + (folder ? folder->toLocalFile() : QStringLiteral("?")));
    } else {
        logLine(QStringLiteral("[InPlaceUpdate] Target: ")
                + std::get<InPlaceUpdateMode::SingleFile>(mode.value).url.toLocalFile());
    }

    std::shared_ptr<InPlaceUpdateService> service = inPlaceUpdateService();
    if (!service) {
        // Nothing can write the files: back to idle, and the log session this start opened is closed.
        logLine(QStringLiteral("[InPlaceUpdate] no update service available"));
        if (log.isSilentMode())
            log.endSession();
        setState(ExportState::Idle{});
        return;
    }
    // Metadata and chapters are copied here, before the worker starts, so the worker never touches
    // the stores.
    const BookMetadata metadata = m_bookMetaStore ? m_bookMetaStore->makeBookMetadata() : BookMetadata{};
    const QList<ChapterInfo> chapters = chapterInfos(m_bookmarksStore ? m_bookmarksStore->bookmarks()
                                                                      : QList<Bookmark>());

    if (const std::optional<QUrl> folder = exportinplace_detail::folderOfFirstFile(mode)) {
        QPointer<ExportViewModel> self(this);
        const QUuid pending = QUuid::createUuid();
        // Marks the start as waiting. cancelInPlaceUpdate clears this id and a newer start
        // replaces it; either way the timer finds a mismatch when it fires.
        m_pendingMetadataStartId = pending;
        // With `this` as context, Qt drops the timer call if the model is destroyed during the
        // pause.
        QTimer::singleShot(m_env.folderAccessDelayMs, this,
                           [self, pending, folder = *folder, mode, metadata, chapters, service, startDate] {
                               // Cancelled or started again during the pause (there is no grant
                               // panel to decline here): this start runs nothing.
                               if (self && self->m_pendingMetadataStartId == pending)
                                   self->requestMetadataFolderAccess(folder, mode, metadata, chapters, service,
                                                                     startDate);
                           });
        return;
    }
    // A single file has no folder step and starts at once.
    runInPlaceUpdate(mode, metadata, chapters, service, startDate, std::nullopt);
}

std::shared_ptr<InPlaceUpdateService> ExportViewModel::inPlaceUpdateService() const
{
    return m_env.inPlaceUpdateService;
}

// Gives each chapter a start in the whole book. A positive startOffset is taken as it is,
// otherwise the running end of the earlier chapters is used. Offsets 0, 0, 100 with durations 60,
// 30, 20 give starts 0, 60, 100 and leave `running` at 120.
QList<ChapterInfo> ExportViewModel::chapterInfos(const QList<Bookmark>& chapters)
{
    QList<ChapterInfo> out;
    double running = 0;
    for (const Bookmark& chapter : chapters) {
        const double start = chapter.startOffset > 0 ? chapter.startOffset : running;
        out.append(ChapterInfo{chapter.title, start, chapter.artworkData});
        // Without a duration the first track's length moves the running position on; a chapter
        // with neither leaves it where it was.
        if (chapter.duration > 0)
            running = start + chapter.duration;
        else if (!chapter.tracks.isEmpty())
            running += chapter.tracks.first().duration();
    }
    return out;
}

// Reached from the timer once the pause is over and the id still matches. The pending id is
// cleared because from here on the update is tracked by m_currentMetadataUpdateId.
void ExportViewModel::requestMetadataFolderAccess(const QUrl& folder, const InPlaceUpdateMode& mode,
                                                  const BookMetadata& metadata, const QList<ChapterInfo>& chapters,
                                                  std::shared_ptr<InPlaceUpdateService> service,
                                                  const QDateTime& startDate)
{
    // Files are reached through their permissions here: there is no grant to
    // ask for, so the update runs with the files' own folder as its folder.
    m_pendingMetadataStartId.reset();
    runInPlaceUpdate(mode, metadata, chapters, std::move(service), startDate, folder);
}

// Run.

void ExportViewModel::runInPlaceUpdate(const InPlaceUpdateMode& mode, const BookMetadata& metadata,
                                       const QList<ChapterInfo>& chapters,
                                       std::shared_ptr<InPlaceUpdateService> service, const QDateTime& startDate,
                                       const std::optional<QUrl>& grantedFolder)
{
    using exportinplace_detail::onMainThread;
    m_activeMetadataFolderURL = grantedFolder;
    // Collects the files that the last build produced and this update is about to rewrite.
    // finishInPlaceUpdate and failInPlaceUpdate use the list to bring the build record up to date.
    m_rewrittenOwnOutputs.clear();
    if (m_env.build.currentLastBuild)
        if (const std::optional<BuildRecord> last = m_env.build.currentLastBuild()) {
            // Paths are cleaned on both sides before comparing, so /books/x/../a.m4b matches
            // /books/a.m4b.
            QSet<QString> targets;
            if (const auto* single = std::get_if<InPlaceUpdateMode::SingleFile>(&mode.value))
                targets.insert(QDir::cleanPath(single->url.toLocalFile()));
            else if (const auto* multiple = std::get_if<InPlaceUpdateMode::MultipleFiles>(&mode.value))
                for (const InPlaceUpdateMode::FileUpdate& file : multiple->files)
                    targets.insert(QDir::cleanPath(file.url.toLocalFile()));
            // Keeps the overlap only: with outputs a and b and an update of b and c, the list
            // holds just b.
            for (const QUrl& output : BuildOutputOwnership::asBuiltOutputs(*last))
                if (targets.contains(QDir::cleanPath(output.toLocalFile())))
                    m_rewrittenOwnOutputs.append(output);
        }
    // A new id per run makes every callback still queued from an earlier run outdated.
    const QUuid id = QUuid::createUuid();
    m_currentMetadataUpdateId = id;
    // Shared by model and worker: the model can cancel and drop its pointer while the worker goes
    // on reading the token through its own.
    auto token = std::make_shared<ManualCancellationToken>();
    m_metadataCancelToken = token;
    QPointer<ExportViewModel> self(this);
    // A copy for the rollback path, since the member is emptied when an outcome arrives and
    // refilled by the next run.
    const QList<QUrl> ownOutputs = m_rewrittenOwnOutputs;

    // The worker holds its inputs by value and the model only through `self`, which is read on the
    // GUI thread alone, so the model may go away during the run. Dropping the future is fine:
    // QFuture's destructor doesn't wait.
    [[maybe_unused]] QFuture<void> running = QtConcurrent::run(&exportinplace_detail::updatePool(), [=] {
        // Called on the worker, applied on the GUI thread. The id is compared there, at the last
        // moment, so a report still queued when the user cancels can't pull the window out of
        // Idle.
        const InPlaceProgress progress = [self, id](double fraction, InPlaceUpdatePhase phase) {
            onMainThread([self, id, fraction, phase] {
                if (!self || self->m_currentMetadataUpdateId != id)
                    return;
                self->applyMetadataProgress(metadataPhaseText(phase), fraction);
            });
        };
        try {
            const QString backup = service->updateMetadata(mode, metadata, chapters, *token, progress);
            const double duration = double(startDate.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
            const std::optional<QUrl> sourceURL = metadataUpdateSourceURL(mode);
            onMainThread([self, id, backup, sourceURL, duration, mode, ownOutputs] {
                // An update whose model is gone has nobody to accept it and is undone like a
                // cancelled one.
                const bool rollBack = !self || self->finishInPlaceUpdate(id, backup, sourceURL, duration);
                if (!rollBack)
                    return;
                // The files go back in the background. The count is raised here, before the hop,
                // so that no new update can start between this outcome and the rollback.
                InPlaceWriteCounter::increment();
                [[maybe_unused]] QFuture<void> rollback = QtConcurrent::run(&exportinplace_detail::updatePool(), [=] {
                    // rollBackInPlaceUpdate raises and lowers the counter itself. Starting from
                    // zero it goes 1 in the callback, 2 during the rollback, back to 1, and 0 with
                    // the decrement that follows.
                    const MetadataRollbackResult result = rollBackInPlaceUpdate(backup, mode);
                    InPlaceWriteCounter::decrement();
                    // The backup goes only when no file had trouble; otherwise it may be the one
                    // good copy left.
                    if (result.backupRemovable)
                        DefaultInPlaceUpdateService::removeBackup(backup);
                    // The files put back are the application's own writing too.
                    onMainThread([self, ownOutputs] {
                        if (self)
                            self->rememberOwnRewrites(ownOutputs);
                    });
                    if (result.interruption)
                        onMainThread([self, record = *result.interruption] {
                            if (self)
                                self->reportRollbackInterruption(record);
                        });
                });
            });
        } catch (...) {
            // The exception pointer keeps the error alive, with its type, across the change of
            // thread, so failInPlaceUpdate can still tell an interrupted write from other
            // failures.
            const std::exception_ptr error = std::current_exception();
            onMainThread([self, id, error] {
                if (self)
                    self->failInPlaceUpdate(id, error);
            });
        }
        // The granted folder's access ends with the run: nothing to give back here.
    });
}

QString ExportViewModel::metadataPhaseText(InPlaceUpdatePhase phase) { return inPlaceUpdatePhaseText(phase); }

// Can be called with no smoother running. deleteLater puts the deletion off to the event loop, so
// a call made from within the smoother's own event doesn't destroy it midway.
void ExportViewModel::stopMetadataProgressSmoothing()
{
    if (MetadataProgressSmoother* smoother = m_metadataProgressSmoothingTimer) {
        smoother->stop();
        smoother->deleteLater();
    }
    m_metadataProgressSmoothingTimer = nullptr;
}

void ExportViewModel::applyMetadataProgress(const QString& text, double fraction)
{
    // The old smoother stops first, or its next step could overwrite the value just reported.
    stopMetadataProgressSmoothing();
    // A fraction outside the range is pulled to its edge: 1.2 becomes 1.0 and -0.1 becomes 0.
    const double f = std::clamp(fraction, 0.0, 1.0);
    setProgress(f);
    setState(ExportState::MetadataProgress{ProgressInfo{f, text}});
    if (MetadataProgressSmoother::creepsFrom(f))
        m_metadataProgressSmoothingTimer = new MetadataProgressSmoother(this, f, text, this);
}

// The single file itself, or the folder of the first of several. The completed screen gets this,
// and so does logWrittenTags.
std::optional<QUrl> ExportViewModel::metadataUpdateSourceURL(const InPlaceUpdateMode& mode)
{
    if (const auto* single = std::get_if<InPlaceUpdateMode::SingleFile>(&mode.value))
        return single->url;
    return exportinplace_detail::folderOfFirstFile(mode);
}

void ExportViewModel::bringExportWindowToFront() const
{
    // A callback from the environment replaces the window search altogether.
    if (m_env.build.bringWindowToFront) {
        m_env.build.bringWindowToFront();
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Found by object name, so the window has to carry exactly this name; with no match
        // nothing happens.
        if (window->objectName() != QLatin1String("export.window"))
            continue;
        window->show();
        window->raise();
        window->activateWindow();
        return;
    }
}

void ExportViewModel::playExportCompletionSound() const
{
    if (m_env.build.playCompletionSound)
        m_env.build.playCompletionSound();
    else
        AppSettingsService::shared().playExportCompletionSound();
}

// Outcome.

void ExportViewModel::rememberOwnRewrites(const QList<QUrl>& rewritten)
{
    // An update that touched none of the last build's outputs leaves the record alone. The later
    // steps call all three callbacks, so each must be set.
    if (rewritten.isEmpty() || !m_env.build.rememberLastBuild || !m_env.build.currentLastBuild
        || !m_env.build.currentBook)
        return;
    const std::optional<ActiveBookCoordinator::BuildStartToken> book = m_env.build.currentBook();
    const std::optional<BuildRecord> last = m_env.build.currentLastBuild();
    if (!book || !last)
        return;
    m_env.build.rememberLastBuild(book->bookID, BuildOutputOwnership::rememberedAfterRewrite(*last, rewritten));
}

// Returns true when the caller must undo what was written, false when the update is accepted. It
// runs on the GUI thread, as cancelling does, so an update is either cancelled before this check
// or accepted.
bool ExportViewModel::finishInPlaceUpdate(const QUuid& updateId, const QString& backupPath,
                                          const std::optional<QUrl>& sourceURL, double duration)
{
    stopMetadataProgressSmoothing();
    // The id no longer matches after a cancel or a newer run. The files have been written by then,
    // so the rollback is left to the caller and no completion is shown.
    if (m_currentMetadataUpdateId != updateId) {
        m_activeMetadataFolderURL.reset();
        return true;
    }
    m_activeMetadataFolderURL.reset();
    m_currentMetadataUpdateId.reset();
    // Exchanging with an empty list hands the files over once and leaves nothing behind for a
    // later outcome.
    rememberOwnRewrites(std::exchange(m_rewrittenOwnOutputs, {}));
    // The backup outlives the success and is removed only by discardMetadataBackup.
    m_lastMetadataBackupURL = backupPath;
    setState(ExportState::MetadataCompleted{sourceURL, duration});

    playExportCompletionSound();
    bringExportWindowToFront();

    // What was written is the new baseline: Update Metadata has nothing to do until the next edit.
    if (m_bookMetaStore) {
        // The new baseline has to be in place before the observers are told, or they would still
        // find the tags changed.
        m_bookMetaStore->captureOriginalFingerprint();
        m_bookMetaStore->update([](BookMetadataFields&) {}); // tells its observers, changes nothing
    }
    if (m_bookmarksStore)
        m_bookmarksStore->captureChapterSnapshot();

    ExportDiagnosticLogger& log = ExportDiagnosticLogger::shared();
    if (log.isActive()) {
        log.log(QStringLiteral("========== METADATA UPDATE FINISHED (total: ") + QString::asprintf("%.1f", duration)
                + QStringLiteral("s) =========="));
        // The tags are logged while the session is still open, so this comes before endSession.
        if (sourceURL)
            logWrittenTags(*sourceURL);
        if (log.isSilentMode())
            log.endSession();
    }
    return false;
}

// Takes errors of any type. A current failure clears the run, brings the build record up to date
// and shows the error; an outdated one is mostly dropped.
void ExportViewModel::failInPlaceUpdate(const QUuid& updateId, const std::exception_ptr& error)
{
    stopMetadataProgressSmoothing();
    // Worked out before the id check because both paths need it.
    const std::optional<SafeFileReplace::WriteInterruptedError> interruption
        = SafeFileReplace::writeInterruptedError(error);
    if (m_currentMetadataUpdateId != updateId) {
        // A late failure, usually of a cancelled update: only a damaged file with a rescued copy is news.
        m_activeMetadataFolderURL.reset();
        if (!interruption)
            return;
        setErrorMessage(interruption->errorDescription());
        setRecoveredCopyURL(QUrl::fromLocalFile(interruption->recoveryPath()));
        setState(ExportState::Error{ExportError::underlying(std::make_exception_ptr(*interruption))});
        bringExportWindowToFront();
        return;
    }
    m_activeMetadataFolderURL.reset();
    m_currentMetadataUpdateId.reset();
    // What the update wrote, or put back, is the application's own writing.
    rememberOwnRewrites(std::exchange(m_rewrittenOwnOutputs, {}));
    // The text of an interrupted write is kept as it is; any other message is anonymized before it
    // reaches the log and the window.
    QString message = localizedDescription(error);
    if (!interruption)
        message = ExportDiagnosticLogger::anonymize(message);

    ExportDiagnosticLogger& log = ExportDiagnosticLogger::shared();
    // The closing entry is logged first, then the lines are joined into the message, and only then
    // is a silent session ended, so the user sees the complete log.
    if (log.isActive()) {
        log.log(QStringLiteral("[InPlaceUpdate] FAILED: ") + message);
        log.logExportFinished();
        setErrorMessage(message + QStringLiteral("\n\n") + log.joinedLines());
        if (log.isSilentMode())
            log.endSession();
    } else {
        setErrorMessage(message);
    }
    // Set to empty for other failures, so a recovery copy from an earlier error isn't offered
    // again.
    setRecoveredCopyURL(interruption ? std::optional<QUrl>(QUrl::fromLocalFile(interruption->recoveryPath()))
                                     : std::nullopt);
    setState(ExportState::Error{ExportError::underlying(error)});
    bringExportWindowToFront();
}
