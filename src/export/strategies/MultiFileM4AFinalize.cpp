// The last pass over the M4A chapter files: each chapter's cover (its own
// picture, else the book's), the tags only mp4tags writes, and the language.
// A file that gets a cover is edited as a copy that replaces the chapter file
// safely; a failure that cannot have damaged anything only leaves the
// chapter as encoded.

#include "export/strategies/MultiFileExportStrategy.h"
#include "platform/PrivateFolder.h"

#include "export/encoding/FFmpegMetadataBuilder.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "export/replace/SafeFileReplace.h"
#include "export/strategies/StrategySupport.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/tags/CoverImageProcessor.h"
#include "export/tags/MP4ToolServices.h"
#include "import/tags/MetadataSortKeys.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "model/TextHelpers.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace m4a_finalize_detail {

// The book-wide values (language, sort keys, each processed picture) are worked out once, then
// every chapter is handled in turn. A chapter with a cover is edited as a copy in the work folder
// and put back at the end; one without a cover has its tags and language written straight into the
// chapter file. That difference decides how errors count: a tag writer that timed out on the copy
// costs only the copy, on the chapter file itself it ends the export. A cancelled tool always
// leaves as the export's own cancel error, while most other tool failures are logged and passed
// over.
void log(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// Rethrows the error to get at its type, as an exception_ptr cannot be inspected directly. A
// cancel may come as the tool runner's error or as the export's own, and both count. The pointer
// must not be null; the callers pass the exception they are just handling.
bool isToolCancel(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ToolRunError& e) {
        return e.kind() == ToolRunError::Kind::cancelled;
    } catch (const ExportError& e) {
        return e.is<ExportError::Cancelled>();
    } catch (...) {
        return false;
    }
}

// True only for a tool run that hit its time limit. It is told apart from other failures because
// such a tool may have been stopped in the middle of a write.
bool isToolTimeout(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ToolRunError& e) {
        return e.kind() == ToolRunError::Kind::timedOut;
    } catch (...) {
        return false;
    }
}

} // namespace m4a_finalize_detail

// Chapters go one after another through one work folder, which is removed on both the normal and
// the failing road. An error that leaves finalizeM4AFile stops the remaining chapters.
void MultiFileExportStrategy::finalizeM4AFiles(const QList<ChapterTask>& tasks, const ExportContext& context)
{
    const BookMetadata& metadata = context.metadata;
    // An empty language string is treated as no language, so the language step is skipped for
    // every chapter.
    const std::optional<QString> language
        = metadata.language && !metadata.language->isEmpty() ? metadata.language : std::nullopt;
    const std::optional<QString> code = FFmpegMetadataBuilder::languageCode(language);
    const QString sortAlbum = MetadataSortKeys::sortAlbum(metadata);
    const QString artist = MetadataSortKeys::sortArtist(metadata);
    const std::optional<QString> sortArtist = artist.isEmpty() ? std::nullopt : std::optional<QString>(artist);

    const auto hasData = [](const std::optional<QByteArray>& data) { return data && !data->isEmpty(); };
    const bool anyCover = hasData(metadata.coverImageData)
        || std::any_of(tasks.begin(), tasks.end(), [&](const ChapterTask& t) { return hasData(t.bookmark.artworkData); });
    const bool allCopied = std::all_of(tasks.begin(), tasks.end(), [](const ChapterTask& t) { return t.canPassthrough; });
    // Copied chapters got their tags with the copy, so only a picture could bring them work.
    // Twelve copied chapters without any picture end here, before a folder is made or progress is
    // reported.
    if (allCopied && !anyCover)
        return;

    const QString phase = StrategySupport::phaseText(StrategySupport::Phase::metadata);
    reportProgress(phase, context, 0.95);
    const QString workFolder = WorkArea::newPath(QStringLiteral("m4a-finalize-"));
    if (!PrivateFolder::make(workFolder))
        throw ExportError::underlying(std::make_exception_ptr(
            std::runtime_error(("could not create the folder " + workFolder).toStdString())));
    // Keyed by the picture's bytes: a book cover shared by thirty chapters is processed once. A
    // picture that yielded no cover is remembered too and not tried again.
    QHash<QByteArray, std::optional<QByteArray>> processed;
    try {
        for (const ChapterTask& task : tasks) {
            throwIfCancelled(context);
            std::optional<QByteArray> data;
            if (hasData(task.bookmark.artworkData))
                data = task.bookmark.artworkData;
            else if (hasData(metadata.coverImageData))
                data = metadata.coverImageData;
            // Neither a cover nor tags are due here. An encoded chapter without a picture still
            // goes on, for its tags and language.
            if (!data && task.canPassthrough)
                continue;
            std::optional<QByteArray> cover;
            if (data) {
                if (!processed.contains(*data))
                    processed.insert(*data, CoverImageProcessor::processCover(*data, context.settings));
                cover = processed.value(*data);
            }
            finalizeM4AFile(task, context, workFolder, cover, !task.canPassthrough, language, code, sortAlbum,
                            sortArtist);
        }
    } catch (...) {
        QDir(workFolder).removeRecursively();
        throw;
    }
    reportProgress(phase, context, 0.96);
    QDir(workFolder).removeRecursively();
}

// Returns normally also when a step failed but the chapter file can still be used. It throws for a
// cancel, for a tag timeout on the chapter file itself and for a put-back that broke off midway.
void MultiFileExportStrategy::finalizeM4AFile(const ChapterTask& task, const ExportContext& context,
                                              const QString& workFolder, const std::optional<QByteArray>& cover,
                                              bool needsTags, const std::optional<QString>& language,
                                              const std::optional<QString>& languageCode, const QString& sortAlbum,
                                              const std::optional<QString>& sortArtist)
{
    using m4a_finalize_detail::log;
    const QString chapterPath = task.outputURL.toLocalFile();
    const QString name = QFileInfo(chapterPath).fileName();
    const CancellationToken* token = context.cancelToken.get();
    if (!cover && !needsTags)
        return;

    // While `copy` is empty the edits go to the chapter file itself. `changed` turns true once any
    // edit has succeeded, and a copy without one is never put back.
    std::optional<QString> copy;
    bool changed = false;
    const auto dropCopy = [&copy] {
        if (copy)
            QFile::remove(*copy);
    };
    if (cover) {
        const QString path = QDir(workFolder).filePath(name);
        // QFile::copy refuses to overwrite, so a file of this name left in the folder would make
        // the copy fail.
        QFile::remove(path);
        QFile source(chapterPath);
        if (!source.copy(path)) {
            log(QStringLiteral("[MultiFile] could not take '") + name + QStringLiteral("' for finalizing ")
                + QStringLiteral("(") + source.errorString() + QStringLiteral(") — chapter left as encoded"));
            // Ends the whole pass for this chapter, tags and language included; the chapter file
            // has only been read so far.
            return;
        }
        copy = path;
        try {
            MP4ArtService(m_tools).embedCover(path, *cover, token);
            changed = true;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (m4a_finalize_detail::isToolCancel(error)) {
                dropCopy();
                throw ExportError::cancelled();
            }
            log(QStringLiteral("[MultiFile] cover FAILED for '") + name + QStringLiteral("'") + QStringLiteral(": ")
                + localizedDescription(error));
            if (!needsTags) {
                dropCopy();
                return;
            }
        }
    }
    const QString target = copy.value_or(chapterPath);

    if (needsTags) {
        MP4TagsService::ExtendedMetadata extended;
        extended.encodedBy = context.metadata.encodedBy;
        extended.longDescription = context.metadata.summary;
        // The chapter number is already 1-based: an untitled chapter with chapterIndex 7 gets its
        // sort title from "Chapter 7".
        extended.sortTitle = makeSortTitle(task.bookmark.title.isEmpty()
                                               ? QStringLiteral("Chapter ") + QString::number(task.chapterIndex)
                                               : task.bookmark.title);
        extended.sortArtist = sortArtist;
        extended.sortAlbum = sortAlbum;
        extended.sortAlbumArtist = sortArtist;
        extended.mediaType = MP4TagsService::ExtendedMetadata::MediaType::zedudizok;
        try {
            MP4TagsService(m_tools).writeExtendedMetadata(target, extended, token);
            changed = true;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (m4a_finalize_detail::isToolCancel(error)) {
                dropCopy();
                throw ExportError::cancelled();
            }
            if (m4a_finalize_detail::isToolTimeout(error)) {
                // Without a copy the stopped tool was writing into the chapter file, so the
                // timeout is rethrown as it came and the export fails. With a copy the chapter
                // file is still untouched: the copy is dropped, together with a cover already
                // embedded in it, and the language is not written either.
                if (!copy) {
                    log(QStringLiteral("[MultiFile] mp4tags TIMED OUT while editing final ") + QStringLiteral("'") + name
                        + QStringLiteral("' — integrity unknown, failing the export"));
                    throw;
                }
                log(QStringLiteral("[MultiFile] mp4tags TIMED OUT on the working copy of ") + QStringLiteral("'") + name
                    + QStringLiteral("' — suspect copy discarded; ")
                    + QStringLiteral("chapter keeps the encoded audio without the final tags"));
                dropCopy();
                return;
            }
            log(QStringLiteral("[MultiFile] extended tags FAILED for '") + name + QStringLiteral("'")
                + QStringLiteral(": ") + localizedDescription(error));
        }
        // Also reached when the tags failed for a reason other than a cancel or a timeout, as the
        // language does not depend on them.
        if (language) {
            try {
                MP4LanguageAtomWriter::writeLanguage(*language, languageCode, target);
                changed = true;
            } catch (...) {
                log(QStringLiteral("[MultiFile] language atom FAILED for '") + name + QStringLiteral("'")
                    + QStringLiteral(": ") + localizedDescription(std::current_exception()));
            }
        }
    }
    // Without a copy the edits are already in the chapter file, and nothing is left to put back.
    if (!copy)
        return;
    if (!changed) {
        dropCopy();
        return;
    }
    // Done on the copy before the put-back, so the chapter file is replaced once and not rewritten
    // again afterwards.
    try {
        FastStartRelocator::relocate(*copy);
    } catch (...) {
        log(QStringLiteral("[MultiFile] faststart FAILED for '") + name + QStringLiteral("' (non-fatal): ")
            + localizedDescription(std::current_exception()));
    }
    try {
        SafeFileReplace::replace(chapterPath, *copy, SafeFileReplace::Rollback::snapshot(), nullptr);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Two kinds of failure are told apart. A replacement broken off while writing has damaged
        // the chapter, so the export must fail and pass on where the complete copy lies. After any
        // other failure the chapter still holds its encoded audio, and the build goes on.
        if (const auto interrupted = SafeFileReplace::writeInterruptedError(error)) {
            log(QStringLiteral("[MultiFile] put-back INTERRUPTED for '") + name + QStringLiteral("' — ")
                + QStringLiteral("the chapter is DAMAGED; complete copy preserved at ") + interrupted->recoveryPath());
            dropCopy();
            throw SafeFileReplace::WriteInterruptedError(interrupted->fileName(), interrupted->recoveryPath());
        }
        log(QStringLiteral("[MultiFile] could not put '") + name + QStringLiteral("' back after finalizing ")
            + QStringLiteral("(") + localizedDescription(error) + QStringLiteral(") — chapter keeps the encoded audio without the final tags"));
    }
    dropCopy();
}
