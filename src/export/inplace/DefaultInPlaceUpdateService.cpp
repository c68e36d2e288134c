/*
 * Runs an in-place update in three steps: take a backup, write the file, then keep the backup on
 * success or drop it on failure. updateMetadata hands a multi-file mode to updateMultipleFiles;
 * for one file it picks the path by format and by whether the file belongs to a set. MP4 writes
 * meet in writeMp4Items, which turns to ffmpeg when the container is reported corrupted; other
 * formats go to the tag writer in one call. The backup must exist before the first write, since
 * MP4 writes receive its path as their restore source. Failures are wrapped on the way up, and
 * isCancellation and findWriteInterruption look back through that wrapping.
 */
#include "export/inplace/DefaultInPlaceUpdateService.h"

#include "platform/CancellationToken.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/inplace/MetadataWritingInPlaceAdapter.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "export/strategies/OutOfSpace.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "mp4/Mp4ChangeRecord.h"
#include "mp4/Mp4MovieFile.h"
#include "import/tags/BookMetadataMappingService.h"
#include "import/tags/MetadataSanitizer.h"
#include "import/tags/TagItemReader.h"
#include "model/TextHelpers.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "platform/Localization.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace inplace_detail {

void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// Log lines go through this so that they carry a file's name without its folders.
QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The function-local static is built on first use, and the language makes that thread-safe, so the
// counter works however early it is called.
std::mutex& counterLock()
{
    static std::mutex m;
    return m;
}
// Returns a reference to the shared count, so a caller must hold counterLock() for as long as it
// reads or changes it.
int& counterValue()
{
    static int value = 0;
    return value;
}

// An exception_ptr can only be examined by throwing it again, hence the try block used as a type
// test. The pointer must not be null: rethrowing a null one is undefined behaviour.
bool isCorruptedContainer(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        return e.is<ExportError::CorruptedSourceRequiresTranscode>();
    } catch (...) {
        return false;
    }
}

// Two decimals, for the log only: 75.456 becomes "75.46".
QString chapterStart(double seconds) { return QString::asprintf("%.2f", seconds); }

// Tells a failure to keep the change record from a failure to write the book; writeMp4Items
// reports the first as a backup failure. Needs a non-null pointer, like isCorruptedContainer.
bool isRecordFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Mp4ChangeRecord::Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// What the record of an edit of `path` may take: the moov twice (the old one
// and the room the new one is written into), with some to spare.
qint64 recordBytes(const QString& path)
{
    // Stays 0 when the scan throws Mp4FileError or finds no moov, so the estimate then falls back
    // to the spare 64 KiB alone. With several moov boxes the largest counts.
    qint64 moov = 0;
    try {
        qint64 garbage = -1;
        for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage))
            if (box.type == "moov")
                moov = std::max(moov, box.size);
    } catch (const Mp4FileError&) {
    }
    // For a moov of 3 MiB: 2 * 3145728 + 65536 = 6356992 bytes.
    return 2 * moov + (64 << 10);
}

// A missing file counts as 0 bytes, so the sums built on this do not go negative.
qint64 sizeOf(const QString& path) { return std::max<qint64>(0, QFileInfo(path).size()); }

} // namespace inplace_detail

// Returns the very same pointer when there is nothing to add. createBackup and createChangeRecord
// rely on that: they compare the result with what they passed in to decide whether to rethrow the
// original.
std::exception_ptr DefaultInPlaceUpdateService::withSpaceFigures(const std::exception_ptr& error,
                                                                 const QList<SpaceNeed>& needs)
{
    // A write that left a rescued copy is told as that, whatever its text says.
    if (!error || needs.isEmpty() || !OutOfSpace::isOutOfSpace(error) || SafeFileReplace::writeInterruptedError(error))
        return error;
    // Rethrown only to read its type. An out-of-space error with neededBytes of 0 or more goes
    // back untouched; anything else falls through the empty handler and gets figures below.
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        // Already told with its figures.
        if (const auto* full = std::get_if<ExportError::OutOfSpace>(&e.value()); full && full->neededBytes >= 0)
            return error;
    } catch (...) {
    }
    // The place short of its room, read now that the failed write's partial
    // copies are gone; the first place when none is (the room came back).
    SpaceNeed short_ = needs.first();
    // The order of needs matters, as the first short place wins. With needs of 302 MB in the
    // book's folder (500 MB free) and 604 MB in the work area (400 MB free), the work area is
    // named. A negative free figure does not count as short.
    for (const SpaceNeed& need : needs) {
        const qint64 free = OutOfSpace::freeBytes(need.place);
        if (free >= 0 && free < need.bytes) {
            short_ = need;
            break;
        }
    }
    // The original text is logged here because the error returned below replaces it and does not
    // carry it along.
    inplace_detail::logLine(QStringLiteral("[InPlaceUpdate] OUT OF SPACE on '") + OutOfSpace::volumeName(short_.place)
                            + QStringLiteral("': ") + localizedDescription(error));
    return std::make_exception_ptr(OutOfSpace::errorFor(short_.place, short_.bytes));
}

// A 300 MB book given 2 MB of pictures makes a version of 302 MB: 302 MB needed in its own folder
// and 604 MB in the work area. The size is read after the failure, from the file as it then
// stands.
std::exception_ptr DefaultInPlaceUpdateService::writeFailure(const std::exception_ptr& error, const QString& path,
                                                             qint64 pictureBytes)
{
    // The new version of the file is staged beside it before it takes its
    // place: its folder needs room for all of it. It is made in the work
    // area, from a copy of the file, beside a second copy while a picture
    // goes in: room for twice as much there.
    const qint64 version = inplace_detail::sizeOf(path) + std::max<qint64>(0, pictureBytes);
    return withSpaceFigures(error, {{QFileInfo(path).absolutePath(), version}, {WorkArea::folder(), 2 * version}});
}

// Sums the stored pictures as they are, without looking for repeats: a 200 KB cover and the same
// 50 KB picture on two chapters give 300 KB.
qint64 DefaultInPlaceUpdateService::pictureBytes(const BookMetadata& metadata, const QList<ChapterInfo>& chapters)
{
    qint64 total = metadata.coverImageData ? metadata.coverImageData->size() : 0;
    for (const ChapterInfo& chapter : chapters)
        if (chapter.artworkData)
            total += chapter.artworkData->size();
    return total;
}

// The switch has no default, so a compiler can warn when a phase is added without a text. A value
// outside the enum gives an empty string.
QString inPlaceUpdatePhaseText(InPlaceUpdatePhase phase)
{
    switch (phase) {
    case InPlaceUpdatePhase::creatingBackup:
        return Localization::text("inplace.progress.creating.backup", "Creating backup...",
                                  "Progress phase: creating backup");
    case InPlaceUpdatePhase::writingMetadata:
        return Localization::text("inplace.progress.writing.metadata", "Writing metadata...",
                                  "Progress phase: writing metadata");
    case InPlaceUpdatePhase::writingChapters:
        return Localization::text("inplace.progress.writing.chapters", "Writing chapters...",
                                  "Progress phase: writing chapters");
    case InPlaceUpdatePhase::writingCover:
        return Localization::text("inplace.progress.writing.cover", "Writing cover art...",
                                  "Progress phase: writing cover");
    case InPlaceUpdatePhase::completed:
        return Localization::text("inplace.progress.completed", "Completed", "Progress phase: completed");
    }
    return {};
}

// The callback is optional, and calling an empty std::function would throw std::bad_function_call,
// so progress goes through this check.
void DefaultInPlaceUpdateService::report(const InPlaceProgress& progress, double fraction, InPlaceUpdatePhase phase)
{
    if (progress)
        progress(fraction, phase);
}

// These numbers are a contract with writeTags, which receives them as plain ints, so they must not
// be renumbered on this side alone. Both M4B and M4A take the default.
int DefaultInPlaceUpdateService::tagContainerKind(InPlaceSourceFormat format)
{
    switch (format) {
    case InPlaceSourceFormat::mp3: return 0;
    case InPlaceSourceFormat::flac: return 2;
    case InPlaceSourceFormat::oggVorbis: return 3;
    case InPlaceSourceFormat::aiff: return 4;
    default: return 1;
    }
}

int InPlaceWriteCounter::value()
{
    std::lock_guard guard(inplace_detail::counterLock());
    return inplace_detail::counterValue();
}

void InPlaceWriteCounter::increment()
{
    std::lock_guard guard(inplace_detail::counterLock());
    ++inplace_detail::counterValue();
}

// Clamped so that an unmatched call cannot push the count below zero and hide a later update: at 0
// it computes max(0, -1) and stays 0.
void InPlaceWriteCounter::decrement()
{
    std::lock_guard guard(inplace_detail::counterLock());
    inplace_detail::counterValue() = std::max(0, inplace_detail::counterValue() - 1);
}

// Without a writer the adapter is created here, so m_writing is not null afterwards. The
// FileOperations pointer is borrowed, not owned: whoever passes one must keep it alive as long as
// the service.
DefaultInPlaceUpdateService::DefaultInPlaceUpdateService(std::shared_ptr<InPlaceMetadataWriting> writing,
                                                         FileOperations* files)
    : m_writing(writing ? std::move(writing) : std::make_shared<MetadataWritingInPlaceAdapter>()), m_files(files)
{
}

// A null m_files means the standard operations, looked up on each call.
FileOperations& DefaultInPlaceUpdateService::files() const
{
    return m_files ? *m_files : FileOperations::standard();
}

QString DefaultInPlaceUpdateService::updateMetadata(const InPlaceUpdateMode& mode, const BookMetadata& metadata,
                                                    const QList<ChapterInfo>& chapters,
                                                    const CancellationToken& token, const InPlaceProgress& progress)
{
    using inplace_detail::logLine;
    // Counted before the first log line or backup, so the whole update shows as in progress.
    InPlaceWriteCounter::increment();
    // The destructor gives the count back on every way out, whether a return or an exception. It
    // must stay directly after the increment so that the two remain paired.
    struct CounterRelease {
        ~CounterRelease() { InPlaceWriteCounter::decrement(); }
    } release;

    logLine(QStringLiteral("[InPlaceUpdate] === STARTING updateMetadata ==="));
    logLine(QStringLiteral("[InPlaceUpdate] metadata.title='") + metadata.title + QStringLiteral("' author='")
            + metadata.author.value_or(QStringLiteral("nil")) + QStringLiteral("'"));
    logLine(QStringLiteral("[InPlaceUpdate] chapters: ") + QString::number(chapters.size()) + QStringLiteral(" items"));
    for (int i = 0; i < chapters.size(); ++i)
        logLine(QStringLiteral("[InPlaceUpdate]   chapter[") + QString::number(i) + QStringLiteral("] title='")
                + chapters.at(i).title + QStringLiteral("' startTime=")
                + inplace_detail::chapterStart(chapters.at(i).startTime));

    if (const auto* multiple = std::get_if<InPlaceUpdateMode::MultipleFiles>(&mode.value)) {
        logLine(QStringLiteral("[InPlaceUpdate] Mode: multipleFiles (") + QString::number(multiple->files.size())
                + QStringLiteral(" files)"));
        for (int i = 0; i < multiple->files.size(); ++i)
            logLine(QStringLiteral("[InPlaceUpdate]   file[") + QString::number(i) + QStringLiteral("] '")
                    + inplace_detail::fileName(multiple->files.at(i).url.toLocalFile())
                    + QStringLiteral("' chapterTitle='") + multiple->files.at(i).chapterTitle + QStringLiteral("'"));
        // Leaves before the single-file backup below is made; the string returned is whatever
        // updateMultipleFiles gives back.
        return updateMultipleFiles(multiple->files, metadata, token, progress);
    }

    const auto& single = std::get<InPlaceUpdateMode::SingleFile>(mode.value);
    const QString path = single.url.toLocalFile();
    logLine(QStringLiteral("[InPlaceUpdate] Mode: singleFile '") + inplace_detail::fileName(path)
            + QStringLiteral("' format=") + inPlaceSourceFormatName(single.format));
    report(progress, 0, InPlaceUpdatePhase::creatingBackup);
    // An MP4 file is edited where it stands: its backup records what the
    // edit replaces. Any other file is rewritten whole: a whole copy.
    const bool mp4 = single.format == InPlaceSourceFormat::m4b || single.format == InPlaceSourceFormat::m4a;
    // Taken outside the try block and before the guard exists: if this throws, the file has not
    // been touched and there is no backup path to remove. The path returned is passed to the MP4
    // writers as their restore source.
    const QString backup = mp4 ? createChangeRecord(path, std::nullopt) : createBackup(path, std::nullopt);
    report(progress, 0.2, InPlaceUpdatePhase::creatingBackup);
    // A refused or failed update leaves the file as it was: its backup goes
    // (one that names a rescued copy of a damaged file stays).
    struct BackupGuard {
        QString path;
        // False until the outcome is known, so an early exit nobody planned for removes the
        // backup.
        bool keep = false;
        ~BackupGuard()
        {
            if (!keep)
                DefaultInPlaceUpdateService::removeBackup(path);
        }
    } guard{backup};
    // Must be called from inside a catch handler, because std::current_exception() is null
    // elsewhere and the backup would then be dropped even after an interrupted write.
    const auto keepOnInterruption = [&] {
        guard.keep = findWriteInterruption(std::current_exception()) != nullptr;
    };
    try {

    const QString folder = QFileInfo(path).absolutePath();
    // A file of a set of one file per chapter, opened alone, keeps its place
    // in the set and stays a chapter's file (its title the chapter's); a file
    // of several chapters is a book of its own, whatever its track tag says.
    // (An M4B is a book whatever its track tag says: its tags are not read for it.)
    const std::optional<std::pair<int, int>> place =
        single.format == InPlaceSourceFormat::m4b ? std::nullopt : trackOfFile(path);
    // Track 3/12 with one chapter is part of a set. A bare "3" is too, because trackOfFile reads
    // it as 3 of 3; a bare "1" becomes 1 of 1 and is not. An empty chapter list also qualifies.
    const bool ofASet = place && place->second > 1 && chapters.size() <= 1;
    // A file without chapters falls back to the book's title.
    const QString title = chapters.isEmpty() ? metadata.title : chapters.first().title;
    if (single.format == InPlaceSourceFormat::m4a && ofASet) {
        report(progress, 0.3, InPlaceUpdatePhase::writingMetadata);
        // No separate artwork is passed, so the item list keeps the book's own cover.
        writePerFileM4A(path, metadata, title, place->first, place->second, std::nullopt, backup, token);
        report(progress, 0.9, InPlaceUpdatePhase::writingMetadata);
        // Comes after the tags are written, so a failed write leaves the folder's picture alone.
        // Without a new cover the picture is not touched either.
        if (metadata.coverImageData)
            updateExternalCover(folder, *metadata.coverImageData);
    } else if (single.format == InPlaceSourceFormat::m4b || single.format == InPlaceSourceFormat::m4a) {
        writeM4BMetadata(path, metadata, chapters, backup, token, progress);
        // Limited to M4A: updating an M4B leaves a cover picture in its folder as it is.
        if (single.format == InPlaceSourceFormat::m4a && metadata.coverImageData)
            updateExternalCover(folder, *metadata.coverImageData);
    } else {
        report(progress, 0.3, InPlaceUpdatePhase::writingMetadata);
        {
            try {
                // A file outside a set is tagged as track 1 of 1. Chapters do not go into this
                // call except through the title, which is why the failure below counts the cover's
                // bytes alone.
                m_writing->writeTags(metadata, title, ofASet ? place->first : 1, ofASet ? place->second : 1, path,
                                     tagContainerKind(single.format));
            } catch (...) {
                throw InPlaceUpdateError::metadataWriteFailed(
                    writeFailure(std::current_exception(), path, pictureBytes(metadata, {})));
            }
        }
        report(progress, 0.9, InPlaceUpdatePhase::writingMetadata);
        if (metadata.coverImageData)
            updateExternalCover(folder, *metadata.coverImageData);
    }
    } catch (...) {
        // The guard lives outside the try block, so its destructor runs only after this handler
        // has set keep. Moving the guard inside would remove the backup before the error could be
        // examined.
        keepOnInterruption();
        throw;
    }
    // From here the backup belongs to the caller. Set before the last report, so a callback that
    // throws does not cost the backup of a file already changed.
    guard.keep = true;
    report(progress, 1.0, InPlaceUpdatePhase::completed);
    return backup;
}

// Tries an atomic write first and a direct one second, and keeps the errors of both to the log.
// This matters because the tags are already written: an exception here would reach the handler in
// updateMetadata, and the backup of a changed file would be removed.
void DefaultInPlaceUpdateService::updateExternalCover(const QString& folder, const QByteArray& cover)
{
    // Finds which existing file is the folder's cover; its own name and path are reused for the
    // new bytes.
    const auto found = DefaultBookMetadataMappingService::findFolderCover(QUrl::fromLocalFile(folder));
    if (!found)
        return;
    const QString path = found->url.toLocalFile();
    const QString name = inplace_detail::fileName(path);
    try {
        files().writeFileAtomically(path, cover);
        inplace_detail::logLine(QStringLiteral("[InPlaceUpdate] Updated external cover: '") + name
                                + QStringLiteral("'"));
        return;
    } catch (...) {
    }
    // The first attempt's error is dropped without a log line; only a failure of this second
    // attempt is reported.
    try {
        files().writeFileDirectly(path, cover);
        inplace_detail::logLine(QStringLiteral("[InPlaceUpdate] Updated external cover (direct write): '") + name
                                + QStringLiteral("'"));
    } catch (...) {
        inplace_detail::logLine(QStringLiteral("[InPlaceUpdate] Warning: failed to update external cover '") + name
                                + QStringLiteral("': ") + localizedDescription(std::current_exception()));
    }
}

void DefaultInPlaceUpdateService::writeMp4Items(const QString& path, const QList<MetadataItem>& items,
                                                const QList<ChapterInfo>& chapters,
                                                const std::optional<QString>& restoreSource,
                                                const CancellationToken& token, qint64 pictureBytes)
{
    // The kind of backup selects the writer call: a reserved record is filled during the edit,
    // while a whole copy, or no backup, takes the plain call.
    try {
        // A backup taken for a record is filled by the writer with what it replaces.
        if (restoreSource && InPlaceBackups::isReserved(*restoreSource))
            m_writing->writeMetadataAndChaptersRecorded(items, chapters, path, &token, *restoreSource);
        else
            m_writing->writeMetadataAndChaptersFromBackup(items, chapters, path, false, &token, restoreSource);
    } catch (...) {
        // Held in a variable because the nested handler below has a current exception of its own,
        // and the checks that follow need the first one.
        const std::exception_ptr error = std::current_exception();
        // The record of what the edit replaces could not be kept where
        // backups are: the book was left as it was.
        if (restoreSource && inplace_detail::isRecordFailure(error))
            throw InPlaceUpdateError::backupFailed(withSpaceFigures(
                error, {{QFileInfo(*restoreSource).absolutePath(), inplace_detail::recordBytes(path)}}));
        // Other failures, a cancel included, leave here wrapped as metadataWriteFailed. Code that
        // must recognise a cancel or an interrupted write therefore has to use isCancellation or
        // findWriteInterruption, not the outer type.
        if (!inplace_detail::isCorruptedContainer(error))
            throw InPlaceUpdateError::metadataWriteFailed(writeFailure(error, path, pictureBytes));
        // The record has to become a whole copy before the fallback runs, since afterwards the
        // path holds the new file and the old bytes could no longer be copied. A full disk in
        // either step ends in the same handler.
        try {
            // The fallback replaces the whole file: its backup is a whole copy
            // of the book as it was (the one edit put back what it wrote).
            if (restoreSource && InPlaceBackups::isChangeRecord(*restoreSource))
                InPlaceBackups::makeWholeCopy(*restoreSource, path, files());
            writeM4BMetadataViaFFmpeg(path, items, chapters, restoreSource, token);
        } catch (...) {
            // The fallback's own errors stand as they are; a full disk is told with its figures.
            const std::exception_ptr fallbackError = std::current_exception();
            if (OutOfSpace::isOutOfSpace(fallbackError))
                throw InPlaceUpdateError::metadataWriteFailed(writeFailure(fallbackError, path, pictureBytes));
            // Rethrows the fallback's error with its type intact, so an interrupted write arrives
            // bare; findWriteInterruption accepts both the bare and the wrapped form.
            throw;
        }
    }
}

// Builds the items from the metadata, then lets writeMp4Items do the writing and the wrapping of
// errors. The success line and the 0.9 report are reached only if that call did not throw.
void DefaultInPlaceUpdateService::writeM4BMetadata(const QString& path, const BookMetadata& metadata,
                                                   const QList<ChapterInfo>& chapters,
                                                   const std::optional<QString>& restoreSource,
                                                   const CancellationToken& token, const InPlaceProgress& progress)
{
    using inplace_detail::logLine;
    report(progress, 0.3, InPlaceUpdatePhase::writingMetadata);
    const QList<MetadataItem> items = m_writing->makeItems(metadata);
    const QString name = inplace_detail::fileName(path);
    logLine(QStringLiteral("[InPlaceUpdate] writeM4BMetadata: ") + QString::number(items.size())
            + QStringLiteral(" metadata items for '") + name + QStringLiteral("'"));
    logLine(QStringLiteral("[InPlaceUpdate] chapters: ") + QString::number(chapters.size()));
    for (int i = 0; i < chapters.size(); ++i)
        logLine(QStringLiteral("[InPlaceUpdate]   ch[") + QString::number(i) + QStringLiteral("] '")
                + chapters.at(i).title + QStringLiteral("' at ") + inplace_detail::chapterStart(chapters.at(i).startTime)
                + QStringLiteral("s"));
    // Measured only for the error path: it adds the new pictures to the room quoted if the disk
    // fills up.
    const qint64 pictures = pictureBytes(metadata, chapters);
    writeMp4Items(path, items, chapters, restoreSource, token, pictures);
    logLine(QStringLiteral("[InPlaceUpdate] writeM4BMetadata: SUCCESS for '") + name + QStringLiteral("'"));
    report(progress, 0.9, InPlaceUpdatePhase::writingChapters);
}

// Track 3 of 12 gives 00 00 00 03 00 0C 00 00, eight bytes in all.
QByteArray DefaultInPlaceUpdateService::trackNumberBytes(int number, int count)
{
    // Appends a number high byte first: 300 gives 300 / 256 = 1 and 300 % 256 = 44, so 01 2C. A
    // negative number is written as 0.
    const auto put = [](QByteArray& bytes, int n) {
        const int v = std::max(0, n);
        bytes.append(char(std::min(v / 256, 255)));
        bytes.append(char(v % 256));
    };
    // The standard "trkn" layout the item builder and the tag tools read:
    // 00 00, number, count, 00 00.
    QByteArray bytes(2, '\0');
    put(bytes, number);
    put(bytes, count);
    bytes.append(2, '\0');
    return bytes;
}

// Sets the identifier as well as the key, because perFileItems finds the album entry by identifier
// when it replaces it.
MetadataItem DefaultInPlaceUpdateService::makeAlbumItem(const QString& album)
{
    MetadataItem item;
    item.keySpace = MetadataKeySpace::iTunes;
    item.key = QStringLiteral("\u00A9alb");
    item.identifier = MetadataIdentifier::iTunesAlbum;
    item.commonKey = MetadataCommonKey::albumName;
    item.stringValue = album;
    return item;
}

// Leaves the identifier unset, so items made here have to be looked up by their key, as
// perFileItems does.
MetadataItem DefaultInPlaceUpdateService::makeTextItem(const QString& key, const QString& value)
{
    MetadataItem item;
    item.keySpace = MetadataKeySpace::iTunes;
    item.key = key;
    item.stringValue = value;
    return item;
}

// The value goes into dataValue as raw bytes and stringValue stays unset, unlike the text items.
MetadataItem DefaultInPlaceUpdateService::makeTrackNumberItem(int number, int count)
{
    MetadataItem item;
    item.keySpace = MetadataKeySpace::iTunes;
    item.key = QStringLiteral("trkn");
    item.dataValue = trackNumberBytes(number, count);
    return item;
}

// Reads the file's tags in one pass, then merges a total kept in a separate tag. Only items with a
// text value are considered.
std::optional<std::pair<int, int>> DefaultInPlaceUpdateService::trackOfFile(const QString& path)
{
    // "3/12" gives 3 of 12, "3" gives 3 of 3, and "5/2" gives 5 of 5, since the total is raised to
    // at least the number. Text that is no number, or a number below 1, gives none.
    const auto pair = [](const QString& text) -> std::optional<std::pair<int, int>> {
        const QStringList parts = text.split(u'/');
        bool ok = false;
        const int number = parts.value(0).trimmed().toInt(&ok);
        if (!ok || number < 1)
            return std::nullopt;
        const int total = parts.size() > 1 ? parts.at(1).trimmed().toInt() : 0;
        return std::pair{number, std::max(total, number)};
    };
    std::optional<std::pair<int, int>> found;
    std::optional<int> total;
    // The first track entry that parses wins; a later one is tried only while none has. For totals
    // it is the reverse, and the last one read stands.
    for (const MetadataItem& item : TagItemReader::read(path).all) {
        const QString key = item.keyText().value_or(QString());
        if (!item.stringValue)
            continue;
        if (key == u"trkn" || key == u"TRCK" || key.compare(u"TRACKNUMBER", Qt::CaseInsensitive) == 0)
            found = found ? found : pair(*item.stringValue);
        else if (key.compare(u"TRACKTOTAL", Qt::CaseInsensitive) == 0 || key.compare(u"TOTALTRACKS", Qt::CaseInsensitive) == 0)
            total = item.stringValue->trimmed().toInt();
    }
    // Done after the loop because the total may come before the number among the items. It can
    // only raise the total: "3" with a total tag of 12 becomes 3 of 12, while a total tag of 2
    // changes nothing.
    if (found && total && *total > found->second)
        found->second = *total;
    return found;
}

// Lets the writer build the usual book items from a copy with the chapter's title, then replaces
// the entries that must differ. Each replacement removes before it appends, so the list ends with
// one entry of that kind even if makeItems had produced its own.
QList<MetadataItem> DefaultInPlaceUpdateService::perFileItems(const BookMetadata& metadata,
                                                              const QString& chapterTitle, int trackNumber,
                                                              int trackCount,
                                                              const std::optional<QByteArray>& artwork)
{
    // Worked on as a copy because the untouched metadata is needed further down for the album and
    // its sort form.
    BookMetadata copy = metadata;
    copy.title = chapterTitle;
    if (artwork)
        copy.coverImageData = artwork;
    QList<MetadataItem> items = m_writing->makeItems(copy);
    // The title is a chapter's, cleaned and sorted as the build writes it.
    for (MetadataItem& item : items)
        if (item.identifier == MetadataIdentifier::iTunesSongName)
            item.identifier = DefaultMetadataWritingService::chapterSongNameIdentifier;
    items.removeIf([](const MetadataItem& item) { return item.keyText() == QStringLiteral("sonm"); });
    items.append(makeTextItem(QStringLiteral("sonm"),
                              makeSortTitle(MetadataSanitizer().clean(chapterTitle, MetadataSanitizer::FieldKind::chapterTitle))));
    items.removeIf([](const MetadataItem& item) { return item.identifier == MetadataIdentifier::iTunesAlbum; });
    // Uses metadata.title and not copy.title, which by now holds the chapter's title.
    items.append(makeAlbumItem(metadata.title));
    items.removeIf([](const MetadataItem& item) { return item.keyText() == QStringLiteral("soal"); });
    // Computed from the original metadata for the same reason: the copy would give the chapter's
    // title to the sort album.
    items.append(makeTextItem(QStringLiteral("soal"), m_writing->sortAlbum(metadata)));
    items.removeIf([](const MetadataItem& item) { return item.keyText() == QStringLiteral("trkn"); });
    items.append(makeTrackNumberItem(trackNumber, trackCount));
    return items;
}

void DefaultInPlaceUpdateService::writePerFileM4A(const QString& path, const BookMetadata& metadata,
                                                  const QString& chapterTitle, int trackNumber, int trackCount,
                                                  const std::optional<QByteArray>& artwork,
                                                  const std::optional<QString>& restoreSource,
                                                  const CancellationToken& token)
{
    const QList<MetadataItem> items = perFileItems(metadata, chapterTitle, trackNumber, trackCount, artwork);
    // The file is written with exactly one chapter, starting at 0 and without a picture of its
    // own, so only the cover counts towards the room needed.
    const QList<ChapterInfo> chapters = {ChapterInfo{chapterTitle, 0, std::nullopt}};
    const QString name = inplace_detail::fileName(path);
    inplace_detail::logLine(QStringLiteral("[InPlaceUpdate] writePerFileM4A: '") + name + QStringLiteral("' track ")
                            + QString::number(trackNumber) + QStringLiteral("/") + QString::number(trackCount)
                            + QStringLiteral(" \u00A9nam='") + chapterTitle + QStringLiteral("' \u00A9alb='")
                            + metadata.title + QStringLiteral("'"));
    // Follows the choice made in perFileItems: given artwork takes the place of the book's cover,
    // so only one of the two is counted.
    const qint64 pictures = artwork ? artwork->size() : (metadata.coverImageData ? metadata.coverImageData->size() : 0);
    writeMp4Items(path, items, chapters, restoreSource, token, pictures);
    inplace_detail::logLine(QStringLiteral("[InPlaceUpdate] writePerFileM4A: SUCCESS for '") + name
                            + QStringLiteral("'"));
}

// Recognises a cancel in three forms: the export's own error, a stopped tool run, and either of
// these inside a metadataWriteFailed wrapper. The recursion handles nested wrappers, and the null
// check ends it when a wrapper has nothing underneath.
bool DefaultInPlaceUpdateService::isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        return e.is<ExportError::Cancelled>();
    } catch (const ToolRunError& e) {
        return e.kind() == ToolRunError::Kind::cancelled;
    } catch (const InPlaceUpdateError& e) {
        return e.kind() == InPlaceUpdateError::Kind::metadataWriteFailed && isCancellation(e.underlying());
    } catch (...) {
        return false;
    }
}

// Returns the interruption itself rather than its wrapper, so a caller can rethrow it directly.
// Null means there was none; wrappers of another kind, such as backupFailed, are not opened.
std::exception_ptr DefaultInPlaceUpdateService::findWriteInterruption(const std::exception_ptr& error)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const SafeFileReplace::WriteInterruptedError&) {
        return error;
    } catch (const InPlaceUpdateError& e) {
        if (e.kind() == InPlaceUpdateError::Kind::metadataWriteFailed)
            return findWriteInterruption(e.underlying());
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

QString DefaultInPlaceUpdateService::createBackup(const QString& path, const std::optional<QString>& sessionFolder)
{
    try {
        return InPlaceBackups::createBackup(path, sessionFolder, files());
    } catch (const InPlaceUpdateError& e) {
        // A backup refused for want of room names the data folder's volume and the file's size.
        const std::exception_ptr inner = e.kind() == InPlaceUpdateError::Kind::backupFailed ? e.underlying() : nullptr;
        // The place named in the error: the session folder when one is given, otherwise the
        // release folder.
        const QString folder = sessionFolder ? *sessionFolder : AppFolders::releaseFolder();
        const std::exception_ptr told = withSpaceFigures(inner, {{folder, inplace_detail::sizeOf(path)}});
        // Two exception pointers are equal when they refer to the same exception, so equality
        // means no figures were added. For an error of another kind both are null, and the bare
        // throw passes it on unchanged.
        if (told == inner)
            throw;
        throw InPlaceUpdateError::backupFailed(told);
    }
}

// Handles errors as createBackup does but asks for far less room: a 1 GB book with a 3 MiB moov
// needs about 6 MiB for its record, not another 1 GB.
QString DefaultInPlaceUpdateService::createChangeRecord(const QString& path, const std::optional<QString>& sessionFolder)
{
    try {
        return InPlaceBackups::createChangeRecord(path, sessionFolder, files());
    } catch (const InPlaceUpdateError& e) {
        const std::exception_ptr inner = e.kind() == InPlaceUpdateError::Kind::backupFailed ? e.underlying() : nullptr;
        const QString folder = sessionFolder ? *sessionFolder : AppFolders::releaseFolder();
        const std::exception_ptr told = withSpaceFigures(inner, {{folder, inplace_detail::recordBytes(path)}});
        if (told == inner)
            throw;
        throw InPlaceUpdateError::backupFailed(told);
    }
}

QString DefaultInPlaceUpdateService::createSessionFolder() { return InPlaceBackups::createSessionFolder(files()); }

void DefaultInPlaceUpdateService::purgeOldBackups() { InPlaceBackups::purgeOldBackups(FileOperations::standard()); }

void DefaultInPlaceUpdateService::purgeBackups(const QString& folder, qint64 maxAgeSeconds)
{
    InPlaceBackups::purgeBackups(folder, maxAgeSeconds, FileOperations::standard());
}

// Static so that the guard in updateMetadata can call it without the service. It therefore uses
// the standard operations, not the ones given to the constructor.
void DefaultInPlaceUpdateService::removeBackup(const QString& path)
{
    InPlaceBackups::removeBackup(path, FileOperations::standard());
}

// Only 0, 4 and 5 have words; another value keeps its number, so 3 gives "status=3".
QString DefaultInPlaceUpdateService::exportStatusDescription(int status)
{
    switch (status) {
    case 0: return QStringLiteral("unknown");
    case 4: return QStringLiteral("failed");
    case 5: return QStringLiteral("cancelled");
    default: return QStringLiteral("status=") + QString::number(status);
    }
}
