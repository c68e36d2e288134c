/*
 * Puts a finished file in the place of an existing one, trying three ways from the least to the
 * most risky for the old contents. replace() tries a direct swap, then a swap through a staged
 * copy; overwriteInPlace() comes last and writes over the old bytes once it has a source to
 * restore them from. The staging error travels along as the one to report while the destination is
 * still untouched. After a failed overwrite the caller gets the overwrite's error if the old bytes
 * are back, or a WriteInterruptedError naming the rescued copy if they are not.
 */
#include "export/replace/SafeFileReplace.h"

#include "platform/CancellationToken.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "export/replace/RecoveredOriginals.h"
#include "export/strategies/OutOfSpace.h"
#include "platform/ExportDiagnosticLogger.h"
#include "model/ExportError.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

namespace safereplace_detail {

void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool isCancelled(const std::exception_ptr& error) { return ExportError::isCancellation(error); }

} // namespace safereplace_detail

SafeFileReplace::WriteInterruptedError::WriteInterruptedError(QString fileName, QString recoveryPath)
    : m_fileName(std::move(fileName)), m_recoveryPath(std::move(recoveryPath))
{
}

QString SafeFileReplace::WriteInterruptedError::errorDescription() const
{
    QString text = Localization::text(
        "export.error.write.interrupted.recovery",
        "Tolvane couldn't finish writing “%1$@”, and couldn't put the previous contents back — the disk may have "
        "been disconnected. A complete copy is kept here:\n\n%2$@",
        "Error when an interrupted write left the destination damaged and a recovery copy was preserved");
    // Positional placeholders; fill both in one pass so a path holding "%2$@" stays as it is.
    QString result;
    // A matched placeholder is four characters long: i moves on by 3 here and by 1 in the loop
    // header. The inserted text goes to `result` and is not scanned again.
    for (int i = 0; i < text.size(); ++i) {
        if (text.mid(i, 4) == QStringLiteral("%1$@")) {
            result += m_fileName;
            i += 3;
        } else if (text.mid(i, 4) == QStringLiteral("%2$@")) {
            result += m_recoveryPath;
            i += 3;
        } else {
            result += text.at(i);
        }
    }
    return result;
}

const char* SafeFileReplace::WriteInterruptedError::what() const noexcept
{
    // what() must not throw, while building the text allocates memory, so a fixed literal stands
    // in on failure. The text is kept in the mutable member because the returned pointer has to
    // outlive this call; another call replaces it.
    try {
        m_what = errorDescription().toStdString();
    } catch (...) {
        return "write interrupted";
    }
    return m_what.c_str();
}

void SafeFileReplace::replace(const QString& destination, const QString& replacement, const Rollback& rollback,
                              const CancellationToken* token)
{
    replace(destination, replacement, rollback, token, FileOperations::standard());
}

void SafeFileReplace::replace(const QString& destination, const QString& replacement, const Rollback& rollback,
                              const CancellationToken* token, FileOperations& files)
{
    // Attempt 1: the atomic swap. Its failure is not reported.
    try {
        // The token is not looked at before this swap, so a cancelled task can still see it
        // succeed.
        files.replaceItem(destination, replacement);
        return;
    } catch (...) {
    }

    // Attempt 2: a staged copy beside the destination, swapped in.
    const QString staging = QFileInfo(destination).absolutePath() + QLatin1Char('/')
        + WorkArea::markedName(QStringLiteral("safereplace"), QStringLiteral(".tmp"));
    const WorkArea::RememberedItem stagingNote(staging);
    std::exception_ptr stagingError;
    try {
        // With a token the staged copy is filled by copyContents, which takes the token and so can
        // be stopped; without one a single copyItem does the work. The file is created with mode
        // 0600, readable and writable by its owner only.
        if (token) {
            const QString refused = QStringLiteral("Cannot create the staging copy '") + staging + QStringLiteral("'");
            try {
                files.createFile(staging, 0600);
            } catch (const FileOperationError& e) {
                // The system's reason stays with it (a full disk is told by its code).
                throw FileOperationError(refused, e.code());
            } catch (...) {
                throw FileOperationError(refused);
            }
            files.copyContents(staging, replacement, token);
        } else {
            files.copyItem(replacement, staging);
        }
        files.replaceItem(destination, staging);
        return;
    } catch (...) {
        // Kept beyond the handler because the third attempt reports this error whenever it decides
        // not to touch the destination.
        stagingError = std::current_exception();
    }
    // The staging file goes before the third attempt starts, so the free room measured there
    // includes the space it took.
    files.removeItemQuietly(staging);
    // A cancel ends the whole replacement here; any other failure leads on to the overwrite.
    if (safereplace_detail::isCancelled(stagingError))
        std::rethrow_exception(stagingError);

    // Attempt 3.
    overwriteInPlace(destination, replacement, rollback, token, stagingError, files);
}

void SafeFileReplace::overwriteInPlace(const QString& destination, const QString& replacement,
                                       const Rollback& rollback, const CancellationToken* token,
                                       std::exception_ptr stagingError, FileOperations& files)
{
    // From here to the overwrite, giving up means rethrowing the staging error: it tells why the
    // safer way failed, and the destination still holds its old bytes.
    if (!files.exists(destination) || !files.exists(replacement))
        std::rethrow_exception(stagingError);
    try {
        files.probeWritable(destination);
    } catch (...) {
        std::rethrow_exception(stagingError);
    }
    const QString name = QFileInfo(destination).fileName();
    // Staging refused for want of room: the new bytes go over the old ones
    // only when they fit in the room the old ones leave. Otherwise the
    // overwrite could only stop half way, and the file stays as it is.
    if (OutOfSpace::isOutOfSpace(stagingError)) {
        const auto oldSize = files.fileSize(destination);
        const auto newSize = files.fileSize(replacement);
        const qint64 free = OutOfSpace::freeBytes(destination);
        // With 300 MB of old file and 50 MB free, a new file of 400 MB is over the 350 MB limit
        // and is refused, while one of 340 MB goes ahead. When a size or the free room is unknown,
        // the check is passed over.
        if (oldSize && newSize && free >= 0 && qint64(*newSize) > qint64(*oldSize) + free) {
            safereplace_detail::logLine(QStringLiteral("[SafeFileReplace] staging beside '") + name
                                        + QStringLiteral("' ran out of space; the new version (%1 bytes) does not fit "
                                                         "in the %2 bytes the old one and the free room give — the "
                                                         "file is left as it was")
                                              .arg(*newSize)
                                              .arg(qint64(*oldSize) + free));
            std::rethrow_exception(stagingError);
        }
    }
    safereplace_detail::logLine(QStringLiteral("[SafeFileReplace] staging beside '") + name
                                + QStringLiteral("' failed (") + localizedDescription(stagingError)
                                + QStringLiteral(") — overwriting the file in place"));
    // The last moment at which a cancel costs nothing; once the overwrite has begun, stopping
    // means restoring.
    if (token && token->isCancelled())
        throw ExportError::cancelled();

    // The restore source: the caller's backup when it is a complete copy, else a parked copy.
    std::optional<QString> parked;
    QString restoreSource;
    // The caller's backup is used only when its size equals the destination's. One that was cut
    // short differs in size, and a fresh copy is parked instead.
    if (rollback.existing && files.fileSizesMatch(*rollback.existing, destination)) {
        restoreSource = *rollback.existing;
    } else {
        const QString parkPath = AppFolders::temporaryDirectory() + QStringLiteral("/safereplace-restore-")
            + safereplace_detail::newUuid() + QStringLiteral(".bak");
        try {
            // Without a full copy there would be no way back, so a failure here removes the
            // partial copy and ends the attempt before the destination is opened for writing.
            files.copyItem(destination, parkPath);
        } catch (...) {
            files.removeItemQuietly(parkPath);
            std::rethrow_exception(stagingError);
        }
        try {
            // The parked copy's age should count from now and not from a date taken over from the
            // destination. Failing to set the date does not hinder a restore, so the error is
            // dropped.
            files.setCreationDate(parkPath, QDateTime::currentDateTimeUtc());
        } catch (...) {
        }
        parked = parkPath;
        restoreSource = parkPath;
    }

    std::exception_ptr overwriteError;
    try {
        files.copyContents(destination, replacement, token);
        safereplace_detail::logLine(QStringLiteral("[SafeFileReplace] in-place overwrite OK"));
        removeParkedCopy(parked, files);
        return;
    } catch (...) {
        overwriteError = std::current_exception();
    }
    safereplace_detail::logLine(QStringLiteral("[SafeFileReplace] in-place overwrite FAILED (")
                                + localizedDescription(overwriteError) + QStringLiteral(") — restoring the original"));
    std::exception_ptr restoreError;
    try {
        // No token is passed: the cancel that stopped the overwrite would otherwise stop the
        // restore too and leave the file half written.
        files.copyContents(destination, restoreSource, nullptr);
    } catch (...) {
        restoreError = std::current_exception();
    }
    if (!restoreError) {
        // The old contents are back, so the parked copy has served its purpose and the caller
        // hears only of the failed write.
        removeParkedCopy(parked, files);
        std::rethrow_exception(overwriteError);
    }

    // Even the restore failed: keep a complete copy where the user can find it.
    std::optional<QString> recovery = RecoveredOriginals::preserve(restoreSource, destination, parked.has_value(), files);
    // If the rescue folder could not take the copy, the parked one stays where it is and its path
    // is reported. The call above moves a parked copy but only copies the caller's backup, which
    // is not this class's to take away.
    if (!recovery && parked && files.exists(*parked))
        recovery = parked;
    QString line = QStringLiteral("[SafeFileReplace] CRITICAL: restore failed (") + localizedDescription(restoreError)
        + QStringLiteral("); ");
    if (recovery)
        line += QStringLiteral("a complete copy is preserved at ") + *recovery;
    else
        line += QStringLiteral("NO recovery copy could be parked — the session backup in ") + InPlaceBackups::backupsRootPath()
            + QStringLiteral(", if any, is the remaining path");
    safereplace_detail::logLine(line);
    if (recovery)
        throw WriteInterruptedError(name, *recovery);
    std::rethrow_exception(overwriteError);
}

std::optional<SafeFileReplace::WriteInterruptedError>
SafeFileReplace::writeInterruptedError(const std::exception_ptr& error)
{
    // A null pointer ends the search, which also covers a wrapper that carries no inner error.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const WriteInterruptedError& e) {
        return e;
    } catch (const InPlaceUpdateError& e) {
        // Only these three kinds are searched further, through their underlying error; the
        // function calls itself until it meets the wanted type or something that wraps nothing.
        // The match is returned by value, so it does not depend on the exception staying alive.
        switch (e.kind()) {
        case InPlaceUpdateError::Kind::backupFailed:
        case InPlaceUpdateError::Kind::metadataWriteFailed:
        case InPlaceUpdateError::Kind::chaptersWriteFailed:
            return writeInterruptedError(e.underlying());
        default:
            return std::nullopt;
        }
    } catch (const ExportError& e) {
        if (const auto* u = std::get_if<ExportError::Underlying>(&e.value()))
            return writeInterruptedError(u->error);
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

void SafeFileReplace::removeParkedCopy(const std::optional<QString>& parked, FileOperations& files)
{
    // Empty when the restore source was the caller's own backup, which is thereby left alone.
    if (parked)
        files.removeItemQuietly(*parked);
}
