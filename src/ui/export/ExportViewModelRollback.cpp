// The export window model: cancelling an in-place metadata update, putting
// the files back from the update's backup, and discarding the backup once the
// user has left the completed screen.

#include "ui/export/ExportViewModel.h"

#include "export/inplace/InPlaceBackups.h"
#include "export/replace/FileOperations.h"
#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace exportrollback_detail {

// Undoes an update the user no longer wants. cancelInPlaceUpdate only makes the run outdated and
// signals its token; the files go back later, when the worker's success finds its id gone and
// runInPlaceUpdate calls rollBackInPlaceUpdate in the background. Trouble with a file is collected
// in the result instead of being thrown, and decides whether the backup may be deleted. The backup
// of an accepted update stays until discardMetadataBackup.
void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// Puts `copy` in the place of `file`; what went wrong goes into `result` and the log.
void restore(const QString& file, const QString& copy, ExportViewModel::MetadataRollbackResult& result)
{
    const QString name = QFileInfo(file).fileName();
    // Each failure is caught here, so one file that can't be put back doesn't stop the others.
    try {
        InPlaceBackups::restore(file, copy, FileOperations::standard());
    } catch (const SafeFileReplace::WriteInterruptedError& interrupted) {
        logLine(QStringLiteral("[InPlaceUpdate] CRITICAL: rollback of '") + name
                + QStringLiteral("' was itself interrupted; ") + QStringLiteral("a complete copy is preserved at ")
                + interrupted.recoveryPath());
        // Only the first interruption is kept for the window; later ones appear in the log alone.
        if (!result.interruption)
            result.interruption = interrupted;
        result.backupRemovable = false;
    } catch (...) {
        logLine(QStringLiteral("[InPlaceUpdate] CRITICAL: rollback FAILED for '") + name + QStringLiteral("': ")
                + localizedDescription(std::current_exception()) + QStringLiteral("; the session backup in ")
                + QFileInfo(copy).absolutePath() + QStringLiteral(" is the remaining recovery path"));
        result.backupRemovable = false;
    }
}

} // namespace exportrollback_detail

// Covers both stages: clearing the pending id stops a start still in its pause, clearing the
// current id outdates a running one. The window returns to Idle without waiting for the worker.
void ExportViewModel::cancelInPlaceUpdate()
{
    m_currentMetadataUpdateId.reset();
    m_pendingMetadataStartId.reset();
    if (m_metadataCancelToken) {
        // Dropping the pointer afterwards doesn't disturb the worker, which shares ownership of
        // the token.
        m_metadataCancelToken->cancel();
        m_metadataCancelToken.reset();
    }
    stopMetadataProgressSmoothing();
    exportrollback_detail::logLine(QStringLiteral("[InPlaceUpdate] Cancelled by user \u2014 rolling back from backup"));
    setState(ExportState::Idle{});
}

// Runs on a worker thread and touches no model state. backupPath is the copy itself for a single
// file, but the session folder for several.
ExportViewModel::MetadataRollbackResult ExportViewModel::rollBackInPlaceUpdate(const QString& backupPath,
                                                                               const InPlaceUpdateMode& mode)
{
    using namespace exportrollback_detail;
    InPlaceWriteCounter::increment();
    MetadataRollbackResult result;
    if (const auto* single = std::get_if<InPlaceUpdateMode::SingleFile>(&mode.value)) {
        restore(single->url.toLocalFile(), backupPath, result);
    } else {
        for (const InPlaceUpdateMode::FileUpdate& file : std::get<InPlaceUpdateMode::MultipleFiles>(mode.value).files) {
            const QString path = file.url.toLocalFile();
            const QString name = QFileInfo(path).fileName();
            // Checked for every file, so each one that can't be restored gets its own log line.
            try {
                // The session folder has to be readable for its list of copies to count.
                (void)FileOperations::standard().contentsOfDirectory(backupPath);
            } catch (...) {
                logLine(QStringLiteral("[InPlaceUpdate] CRITICAL: rollback FAILED for '") + name
                        + QStringLiteral("': ") + localizedDescription(std::current_exception())
                        + QStringLiteral("; the session backup in ") + backupPath
                        + QStringLiteral(" is the remaining recovery path"));
                result.backupRemovable = false;
                continue;
            }
            // Only the copy the update recorded for this very file: names alone can
            // point at another file's copy when two names reduce to the same backup name.
            const std::optional<QString> copy = InPlaceBackups::recordedCopyOf(backupPath, path, FileOperations::standard());
            // Without a recorded copy the file keeps its updated content, and the backup is kept
            // as well.
            if (!copy) {
                logLine(QStringLiteral("[InPlaceUpdate] rollback: no backup found for '") + name
                        + QStringLiteral("' \u2014 file left as updated"));
                result.backupRemovable = false;
                continue;
            }
            restore(path, *copy, result);
        }
    }
    InPlaceWriteCounter::decrement();
    return result;
}

// Posted after the rollback, when the update's id is already gone, so it checks none and replaces
// whatever state the window shows.
void ExportViewModel::reportRollbackInterruption(const SafeFileReplace::WriteInterruptedError& record)
{
    setErrorMessage(record.errorDescription());
    setRecoveredCopyURL(QUrl::fromLocalFile(record.recoveryPath()));
    setState(ExportState::Error{ExportError::underlying(std::make_exception_ptr(record))});
    bringExportWindowToFront();
}

void ExportViewModel::discardMetadataBackup()
{
    if (!m_lastMetadataBackupURL)
        return;
    // Emptying the member first makes a second call return early. The task owns its copy of the
    // path and doesn't need the model.
    const QString backup = *std::exchange(m_lastMetadataBackupURL, std::nullopt);
    QThreadPool::globalInstance()->start([backup] { DefaultInPlaceUpdateService::removeBackup(backup); },
                                         QThread::LowPriority);
}
