// The per-file batch of the in-place update: back up every file into one
// session folder, write the files one by one, and on a cancel put back the
// files written so far, newest first.

#include "export/inplace/DefaultInPlaceUpdateService.h"

#include "platform/CancellationToken.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "platform/ExportDiagnosticLogger.h"
#include "model/ExportError.h"

#include <QFileInfo>

namespace inplacebatch_detail {

void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

} // namespace inplacebatch_detail

// Progress runs from 0 to 0.3 while backups are made and from 0.3 to 1.0 while files are written.
// No file is written until every backup exists. On success the session folder stays and its path
// is returned. A cancel undoes the finished files, whereas a plain failure leaves them written and
// keeps the session.
QString DefaultInPlaceUpdateService::updateMultipleFiles(const QList<InPlaceUpdateMode::FileUpdate>& fileList,
                                                         const BookMetadata& metadata,
                                                         const CancellationToken& token,
                                                         const InPlaceProgress& progress)
{
    const int count = int(fileList.size());
    report(progress, 0, InPlaceUpdatePhase::creatingBackup);
    // Created before the empty-list check, so an empty list also returns a real folder.
    const QString session = createSessionFolder();
    if (count == 0) {
        report(progress, 0.3, InPlaceUpdatePhase::writingMetadata);
        report(progress, 1.0, InPlaceUpdatePhase::completed);
        return session;
    }

    QList<QString> backups;
    for (int i = 0; i < count; ++i) {
        // No file has been changed at this stage, so a cancel has nothing to put back.
        if (token.isCancelled())
            throw ExportError::cancelled();
        // An M4A or M4B file is edited where it stands: its backup records what
        // the edit replaces; any other file is rewritten whole.
        const QString path = fileList.at(i).url.toLocalFile();
        const auto format = inPlaceSourceFormatFromFileExtension(QFileInfo(path).suffix());
        const bool mp4 = format && (*format == InPlaceSourceFormat::m4b || *format == InPlaceSourceFormat::m4a);
        // One backup is appended per file, in list order, so backups.at(i) belongs to
        // fileList.at(i); putBackAfterCancel relies on this. An unknown extension gets a whole
        // copy here and is refused in the write loop.
        backups.append(mp4 ? createChangeRecord(path, session) : createBackup(path, session));
        // With four files, the second backup reports 2 / 4 × 0.3 = 0.15.
        report(progress, double(i + 1) / count * 0.3, InPlaceUpdatePhase::creatingBackup);
    }
    report(progress, 0.3, InPlaceUpdatePhase::writingMetadata);

    // A cancel (or a cancelled write) puts back what was written; the session
    // folder goes only when everything went back.
    const auto cancelOutcome = [&](int n, const std::exception_ptr& error) {
        // Putting back comes first, whatever is thrown afterwards; each path out of this lambda
        // throws. `n` counts the finished files, so the file at index n is not among those
        // restored here.
        const PutBackOutcome outcome = putBackAfterCancel(fileList, backups, n);
        // An interrupted write outranks an interrupted put-back, and both outrank the plain
        // cancel. Either one leaves before the session folder can be removed.
        if (const auto inner = findWriteInterruption(error))
            std::rethrow_exception(inner);
        if (outcome.interrupted)
            std::rethrow_exception(outcome.interrupted);
        // Without an error the cancel was seen between two files, and the put-back result alone
        // decides. With one, the error must itself be a cancellation: a real failure that merely
        // coincides with a cancel keeps the session, because the failing file was not put back
        // here.
        const bool removeSession = error ? outcome.allRestored && isCancellation(error) : outcome.allRestored;
        if (removeSession)
            files().removeItemQuietly(session);
        throw ExportError::cancelled();
    };

    for (int i = 0; i < count; ++i) {
        // Files 0 to i - 1 are finished at this point, so i is also the number to put back.
        if (token.isCancelled())
            cancelOutcome(i, nullptr);
        const InPlaceUpdateMode::FileUpdate& file = fileList.at(i);
        const QString path = file.url.toLocalFile();
        // Carried out of the try block so that one place below sorts cancels from failures for
        // both kinds of writer.
        std::exception_ptr error;
        try {
            const auto format = inPlaceSourceFormatFromFileExtension(QFileInfo(path).suffix());
            if (!format)
                throw InPlaceUpdateError::unsupportedFormat();
            if (*format == InPlaceSourceFormat::m4b || *format == InPlaceSourceFormat::m4a) {
                // The writer receives this file's own backup, because putBackAfterCancel handles
                // just the files before it.
                const std::optional<QString> restore =
                    i < backups.size() ? std::optional<QString>(backups.at(i)) : std::nullopt;
                // The position is passed counting from one: the third of twelve files gets 3 and
                // 12.
                writePerFileM4A(path, metadata, file.chapterTitle, i + 1, count, file.artworkData, restore, token);
            } else {
                // A fresh copy for each file, so one file's picture cannot carry over to the next.
                // A file without its own picture keeps the book's cover.
                BookMetadata copy = metadata;
                if (file.artworkData)
                    copy.coverImageData = file.artworkData;
                const int kind = tagContainerKind(*format);
                try {
                    m_writing->writeTags(copy, file.chapterTitle, i + 1, count, path, kind);
                } catch (...) {
                    throw InPlaceUpdateError::metadataWriteFailed(
                        writeFailure(std::current_exception(), path, pictureBytes(copy, {})));
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // A plain failure rolls nothing back: if the third of ten files fails, the first two
            // keep their new tags and the session keeps their backups. A set token turns any error
            // into the cancel path, even one that is not a cancellation.
            if (!isCancellation(error) && !token.isCancelled()) {
                // Nothing was written yet (the first file's write was refused
                // or failed, leaving it as it was): no backup is kept. Once a
                // file was written, the session is its way back.
                if (i == 0 && !findWriteInterruption(error))
                    files().removeItemQuietly(session);
                std::rethrow_exception(error);
            }
            cancelOutcome(i, error);
        }
        // With four files, finishing the second reports 0.3 + 0.7 × 2 / 4 = 0.65.
        report(progress, 0.3 + 0.7 * double(i + 1) / count, InPlaceUpdatePhase::writingMetadata);
    }

    if (metadata.coverImageData) {
        report(progress, 0.95, InPlaceUpdatePhase::writingCover);
        // first() is valid because an empty list returned early. The folder of the first file
        // alone is used, even if the files lie in several folders.
        updateExternalCover(QFileInfo(fileList.first().url.toLocalFile()).absolutePath(), *metadata.coverImageData);
    }
    report(progress, 1.0, InPlaceUpdatePhase::completed);
    return session;
}

// Restores the first `n` files from their backups and keeps going after a failure, so one bad file
// does not hold back the rest. Errors are not thrown from the restore loop but gathered in the
// outcome, which the caller turns into its own exception.
DefaultInPlaceUpdateService::PutBackOutcome
DefaultInPlaceUpdateService::putBackAfterCancel(const QList<InPlaceUpdateMode::FileUpdate>& fileList,
                                                const QList<QString>& backups, int n)
{
    PutBackOutcome outcome;
    if (n <= 0)
        return outcome;
    inplacebatch_detail::logLine(QStringLiteral("[InPlaceUpdate] cancelled after ") + QString::number(n)
                                 + QStringLiteral(" of ") + QString::number(fileList.size())
                                 + QStringLiteral(" file(s) \u2014 putting them back"));
    // With n = 3 the indexes are 2, 1, 0. An index beyond either list is skipped.
    for (int i = n - 1; i >= 0; --i) {
        if (i >= backups.size() || i >= fileList.size())
            continue;
        const QUrl url = fileList.at(i).url;
        const QString path = url.toLocalFile();
        const QString name = QFileInfo(path).fileName();
        try {
            InPlaceBackups::restore(path, backups.at(i), files());
        } catch (const SafeFileReplace::WriteInterruptedError& w) {
            // The first interruption is kept for the caller to rethrow; later ones reach the log
            // alone, each with the path of its preserved copy.
            if (!outcome.interrupted)
                outcome.interrupted = std::current_exception();
            inplacebatch_detail::logLine(QStringLiteral("[InPlaceUpdate] CRITICAL: putting '") + name
                                         + QStringLiteral("' back was itself interrupted; ")
                                         + QStringLiteral("a complete copy is preserved at ") + w.recoveryPath());
            // This makes the caller keep the session folder.
            outcome.allRestored = false;
        } catch (...) {
            inplacebatch_detail::logLine(QStringLiteral("[InPlaceUpdate] CRITICAL: could not put '") + name
                                         + QStringLiteral("' back after cancel ") + QStringLiteral("(")
                                         + localizedDescription(std::current_exception())
                                         + QStringLiteral("); its backup ") + backups.at(i)
                                         + QStringLiteral(" is the remaining path"));
            // Nothing is stored in `interrupted` here, so the caller may still report an ordinary
            // cancel; the log line is what names the backup to recover from.
            outcome.allRestored = false;
        }
    }
    return outcome;
}
