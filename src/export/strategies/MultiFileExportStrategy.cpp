// The run of a one-file-per-chapter build and the planning of its chapter
// files: names, protection of the book's own sources, copy or encode.

#include "export/strategies/MultiFileExportStrategy.h"

#include "export/ChapterTiming.h"
#include "export/encoding/ChainedOggLinks.h"

#include "export/HardwareInfo.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/replace/OutputPart.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "export/replace/FileSetCommit.h"
#include "export/strategies/StrategySupport.h"
#include "export/tags/ExportDestination.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/tags/CoverImageProcessor.h"
#include "import/tags/MetadataSanitizer.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "model/RawValue.h"
#include "model/TextHelpers.h"
#include "platform/Localization.h"
#include "platform/MadeFolders.h"
#include "platform/WorkArea.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QUuid>

#include <cerrno>

namespace multifile_detail {

void log(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

QString extensionOf(OutputFormat format)
{
    switch (format) {
    case OutputFormat::mp3: return QStringLiteral("mp3");
    case OutputFormat::m4a: return QStringLiteral("m4a");
    default: return QStringLiteral("m4b");
    }
}

} // namespace multifile_detail

MultiFileExportStrategy::MultiFileExportStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                                                 std::shared_ptr<FFmpegAudioEncoder> encoder)
    : MultiFileExportStrategy(std::move(metadataService), std::move(encoder), BinaryResolver::shared())
{
}

MultiFileExportStrategy::MultiFileExportStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                                                 std::shared_ptr<FFmpegAudioEncoder> encoder,
                                                 const BinaryResolver& tools)
    : BaseExportStrategy(std::move(metadataService)), m_encoder(std::move(encoder)), m_tools(tools)
{
}

void MultiFileExportStrategy::run(const ExportContext& asked)
{
    using multifile_detail::log;
    const OutputFormat format = asked.settings.outputFormat;
    if (format != OutputFormat::mp3 && format != OutputFormat::m4a)
        throw FFmpegEncoderError::unsupportedOutputFormat(rawValue(format));

    // Folders this build makes are taken away again when it fails and
    // leaves them empty; a folder that was there stays.
    MadeFolders made;
    ExportContext context = asked;
    QString folder = asked.outputURL.toLocalFile();
    // The folder as it was when the build was asked for decides: one that
    // was not there then is this book's own.
    const bool wasThere = asked.heldAtStart ? asked.heldAtStart->wasFolder
                                            : QFileInfo(folder).isDir() && !FileSetCommit::isNewFolderOfABuild(folder);
    if (wasThere) {
        if (!made.make(folder))
            throw ExportError::underlying(std::make_exception_ptr(
                std::runtime_error(("could not create the folder " + folder).toStdString())));
    } else {
        // A new book's folder is its own: one that another build makes
        // under the name first (another instance's book of the same name)
        // is not shared, and this set goes into the first free numbered
        // folder beside it ("Book 2").
        bool madeOne = false;
        for (int attempt = 0; attempt < 5 && !madeOne; ++attempt) {
            const std::optional<QString> free = ExportDestination::firstFreeURL(asked.outputURL.toLocalFile(), 999, {});
            if (!free)
                break;
            madeOne = made.makeNew(*free);
            if (madeOne)
                folder = *free;
            else if (errno != EEXIST)
                break;
        }
        if (!madeOne)
            throw ExportError::underlying(std::make_exception_ptr(
                std::runtime_error(("could not create the folder " + folder).toStdString())));
        if (folder != asked.outputURL.toLocalFile()) {
            log(QStringLiteral("[MultiFile] '") + multifile_detail::fileNameOf(asked.outputURL.toLocalFile())
                + QStringLiteral("' was made by another build meanwhile; this book goes into '")
                + multifile_detail::fileNameOf(folder) + QLatin1Char('\''));
            context.outputURL = QUrl::fromLocalFile(folder);
        }
    }
    const auto removeMadeFolder = [&made] {
        for (const QString& removed : made.removeEmpty())
            log(QStringLiteral("[MultiFile] removed the empty folder this build had made: '")
                + multifile_detail::fileNameOf(removed) + QLatin1Char('\''));
    };

    // A new book's folder is held from its making until its set folder is
    // in it, so that another build looking at it then knows it for another
    // new book's.
    std::optional<FileSetCommit::FolderHold> makingHold;
    if (!wasThere)
        makingHold.emplace(folder, true);
    // What interrupted builds left here first: files an older build set
    // aside return, a half-done swap of a set is finished or undone.
    BuildJournal::recoverIn(folder);
    // The new set (chapter files and cover) is written into a hidden folder
    // and swapped in as a unit; until then the folder is as it was.
    std::optional<FileSetCommit> set;
    try {
        set.emplace(folder, !wasThere);
        makingHold.reset();
    } catch (...) {
        removeMadeFolder();
        throw ExportError::underlying(std::current_exception());
    }
    std::optional<QString> sharedCover;
    const auto removeSharedCover = [&sharedCover] {
        if (sharedCover)
            QFile::remove(*sharedCover);
        sharedCover.reset();
    };

    // A chained Ogg source is read link by link; the links live as long as the build.
    ChainedOggLinks chainedLinks;
    QList<ChapterTask> tasks;
    QList<QUrl> finalURLs;
    QStringList setNames{QStringLiteral("cover.jpg")};
    std::vector<std::unique_ptr<OutputPart>> parts;
    try {
        const QList<ChapterInput> inputs = chainedLinks.expand(makeChapterInputs(context.bookmarks));
        reportProgress(Localization::text("export.progress.cover", "Exporting cover…", "Export progress: cover phase"),
                       context, 0.0);
        const bool hasCover = context.metadata.coverImageData && !context.metadata.coverImageData->isEmpty();
        CoverFileExporter::writeCoverFile(set->stagingFolder(), context.metadata, context.settings);
        throwIfCancelled(context);

        reportProgress(StrategySupport::phaseText(StrategySupport::Phase::encoding), context, 0.05);
        const int chapterCount = int(context.bookmarks.size());
        const int workers
            = chapterWorkerCount(HardwareInfo::exportWorkerCount(std::max(chapterCount, 1), QSettings()), inputs);

        tasks = planChapterTasks(context, inputs, context.allTracks, context.outputURL, format);
        // What the set's names hold as the build begins is all it may replace.
        for (const ChapterTask& task : tasks)
            setNames.append(QFileInfo(task.outputURL.toLocalFile()).fileName());
        if (context.heldAtStart) {
            FileSetCommit::Held held;
            for (const QString& name : setNames)
                held.insert(name, context.heldAtStart->of(QDir(context.outputURL.toLocalFile()).filePath(name)));
            set->holdAsAtStart(held);
        } else {
            set->holdNames(setNames);
        }
        // Each chapter file is written under a hidden part name in the set's
        // hidden folder; the earlier files of the same names stay as they are
        // until the whole set is built and swapped in.
        for (ChapterTask& task : tasks) {
            finalURLs.append(task.outputURL);
            parts.push_back(std::make_unique<OutputPart>(set->stagedPath(task.outputURL.toLocalFile())));
            task.outputURL = parts.back()->url();
        }
        const auto withArtwork = std::count_if(tasks.begin(), tasks.end(), [](const ChapterTask& t) {
            return t.bookmark.artworkData && !t.bookmark.artworkData->isEmpty();
        });
        if (withArtwork > 0)
            log(QStringLiteral("[ChapterArtwork] %1 of %2 chapters have their own cover — embedding per-file (%3)")
                    .arg(withArtwork)
                    .arg(tasks.size())
                    .arg(multifile_detail::extensionOf(format).toUpper()));

        if (hasCover) {
            const QString path = WorkArea::newPath(QStringLiteral("cover-shared-"), QStringLiteral(".jpg"));
            sharedCover = path;
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)
                || file.write(*context.metadata.coverImageData) != context.metadata.coverImageData->size()) {
                const FileOperationError error
                    = FileOperationError::ofWrite(QStringLiteral("could not write the shared cover: "), file, errno);
                file.close();
                if (error.code() != 0)
                    throw ExportError::underlying(std::make_exception_ptr(error));
                throw ExportError::underlying(
                    std::make_exception_ptr(std::runtime_error(error.description().toStdString())));
            }
        }

        const QList<std::exception_ptr> errors
            = runChapterTasks(tasks, context, workers, chapterCount, context.allTracks, format, sharedCover);
        if (!errors.isEmpty())
            std::rethrow_exception(errors.first());
        throwIfCancelled(context);
        if (format == OutputFormat::m4a)
            finalizeM4AFiles(tasks, context);
        throwIfCancelled(context);
        QList<OutputPart*> pending;
        for (const auto& part : parts)
            pending.append(part.get());
        OutputPart::commitAll(pending);
        // A name that came to hold another file keeps it; the chapter went beside it.
        const QList<BuildJournal::Notice> beside = set->commit(setNames);
        for (qsizetype i = 0; i < tasks.size() && i < finalURLs.size(); ++i) {
            tasks[i].outputURL = finalURLs.at(i);
            const QString name = QFileInfo(finalURLs.at(i).toLocalFile()).fileName();
            for (const BuildJournal::Notice& notice : beside)
                if (notice.name == name)
                    tasks[i].outputURL = QUrl::fromLocalFile(notice.keptAs);
        }
    } catch (...) {
        // Nothing of this build reached the folder: the earlier set is as it was.
        removeSharedCover();
        parts.clear();
        set->abandon();
        removeMadeFolder();
        throw;
    }

    const QString finalizing = StrategySupport::phaseText(StrategySupport::Phase::finalizing);
    reportProgress(finalizing, context, 0.97);
    // Chapter order shows as date order in folder views sorted by date.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        QFile file(tasks.at(i).outputURL.toLocalFile());
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(now.addSecs(i), QFileDevice::FileModificationTime);
    }
    reportProgress(finalizing, context, 0.99);
    reportProgress(QStringLiteral("Complete"), context, 1.0);
    // The folder holds only the build's files before the caller hears it is done.
    removeSharedCover();
    StrategySupport::completeWithSuccess(context);
}

// MARK: - planning

QList<ChapterInput> MultiFileExportStrategy::makeChapterInputs(const QList<Bookmark>& bookmarks)
{
    QList<ChapterInput> inputs;
    for (const Bookmark& bookmark : bookmarks) {
        ChapterInput input = ChapterInput::make(bookmark);
        QSet<QUrl> distinct;
        for (const Track& track : bookmark.tracks)
            distinct.insert(track.url());
        const bool cut = distinct.size() == 1 && bookmark.tracks.size() >= 2
            && (bookmark.startOffset > 0 || bookmark.duration > 0);
        // A stretch of one file: its pieces never start before the file or run backwards.
        if (cut && input.segmentRanges)
            for (MediaTimeRange& range : *input.segmentRanges)
                range = MediaTimeRange::fromSeconds(std::max(range.startSeconds(), 0.0),
                                                    std::max(range.durationSeconds(), 0.0));
        inputs.append(input);
    }
    return inputs;
}

QString MultiFileExportStrategy::chapterFileTitle(int chapterNumber, const QString& title)
{
    const QString cleaned = MetadataSanitizer().clean(title, MetadataSanitizer::FieldKind::chapterTitle);
    return cleaned.isEmpty() ? QStringLiteral("Chapter ") + QString::number(chapterNumber) : cleaned;
}

QString MultiFileExportStrategy::chapterFileName(int chapterNumber, const QString& title, OutputFormat format)
{
    const QString used = chapterFileTitle(chapterNumber, title);
    return QString::asprintf("%02d", chapterNumber) + QStringLiteral(" - ") + sanitizeFileName(used)
        + QLatin1Char('.') + multifile_detail::extensionOf(format);
}

QList<MultiFileExportStrategy::ChapterTask> MultiFileExportStrategy::planChapterTasks(
    const ExportContext& context, const QList<ChapterInput>& inputs, const QList<Track>& allTracks,
    const QUrl& outputFolder, OutputFormat format)
{
    const QDir folder(outputFolder.toLocalFile());
    const int target = int(context.settings.bitrateKbps());
    const auto isProtected = [&](const QString& path) {
        return context.protectedSourceIdentities.contains(ExportInputs::identity(path));
    };
    const FileSeconds fileSeconds = ChapterTiming::measuredOnce();
    QList<ChapterTask> tasks;
    for (qsizetype i = 0; i < context.bookmarks.size() && i < inputs.size(); ++i) {
        const Bookmark& bookmark = context.bookmarks.at(i);
        double duration = 0;
        for (const Track& track : bookmark.tracks)
            duration += track.duration();
        const QString name = chapterFileName(int(i + 1), bookmark.title, format);
        QString output = folder.filePath(name);
        if (isProtected(output)) {
            const QFileInfo info(name);
            const QString base = info.completeBaseName();
            const QString ext = info.suffix();
            QString found;
            for (int n = 2; n <= 999 && found.isEmpty(); ++n) {
                const QString candidate = folder.filePath(ext.isEmpty() ? base + QLatin1Char(' ') + QString::number(n)
                                                                        : base + QLatin1Char(' ') + QString::number(n)
                                                                              + QLatin1Char('.') + ext);
                if (!QFileInfo::exists(candidate) && !isProtected(candidate))
                    found = candidate;
            }
            if (found.isEmpty())
                throw ExportError::validationFailed(
                    Localization::text("export.error.no.free.name",
                                       "Tolvane can't find a free name for “%@” in this folder — it would have to "
                                       "write over one of the book's own files.",
                                       "Error when every candidate output name is taken and the original one belongs "
                                       "to a source file")
                        .replace(QStringLiteral("%@"), name));
            output = found;
        }
        ChapterTask task;
        task.index = i;
        task.chapterIndex = i + 1;
        task.bookmark = bookmark;
        // Every tag and name of the chapter's file is made from its title as the file carries it.
        task.bookmark.title = chapterFileTitle(int(i + 1), bookmark.title);
        task.chapterInput = inputs.at(i);
        task.chapterInput.title = task.bookmark.title;
        task.outputURL = QUrl::fromLocalFile(output);
        const std::optional<CopyRefusal> refusal
            = copyRefusal(inputs.at(i), format, target, allTracks, context.settings.channels, fileSeconds);
        task.canPassthrough = !refusal;
        if (refusal && *refusal != CopyRefusal::otherFormat) {
            static const char* const why[] = {"it is not the whole of one file", "", "its bit rate is above the target's or not known",
                                              "it has more channels than the book"};
            multifile_detail::log(QStringLiteral("[MultiFile] Chapter %1 is encoded, not copied: %2")
                                      .arg(i + 1)
                                      .arg(QLatin1String(why[int(*refusal)])));
        }
        task.duration = duration;
        tasks.append(task);
    }
    return tasks;
}

std::optional<MultiFileExportStrategy::CopyRefusal>
MultiFileExportStrategy::copyRefusal(const ChapterInput& input, OutputFormat format, int targetKbps,
                                     const QList<Track>& allTracks, ChannelSetting channels,
                                     const FileSeconds& fileSeconds)
{
    if (input.files.size() != 1 || input.segmentRanges)
        return CopyRefusal::notOneWholeFile;
    const int tolerance = targetKbps > 49 ? targetKbps / 10 : 5;
    const QUrl file = input.files.first();
    if (format == OutputFormat::mp3) {
        if (!FFmpegAudioEncoder::isMP3Source(file, allTracks))
            return CopyRefusal::otherFormat;
    } else if (format == OutputFormat::m4a) {
        if (!FFmpegAudioEncoder::isAACSource(file, allTracks))
            return CopyRefusal::otherFormat;
    } else {
        return CopyRefusal::otherFormat;
    }
    const auto track = std::find_if(allTracks.begin(), allTracks.end(), [&](const Track& t) { return t.url() == file; });
    if (track == allTracks.end() || !track->cachedBitrate())
        return CopyRefusal::bitRate;
    QList<std::int64_t> bookSources;
    for (const Track& t : allTracks)
        bookSources.append(t.cachedChannels().value_or(0));
    if (const auto book = FFmpegAudioEncoder::bookChannels(channels, bookSources);
        book && track->cachedChannels() && *track->cachedChannels() > *book)
        return CopyRefusal::channels;
    if (targetKbps + tolerance < *track->cachedBitrate() / 1000)
        return CopyRefusal::bitRate;
    // A chapter recorded as the whole of its one file (as a saved book
    // records one, with its span) is that file.
    if (const auto& range = input.timeRange) {
        const double length = fileSeconds ? fileSeconds(file) : ChapterTiming::measuredDuration(file);
        if (!(range->startSeconds() < ChapterInput::touchTolerance && length > 0
              && std::abs(range->durationSeconds() - length) < ChapterInput::touchTolerance))
            return CopyRefusal::notOneWholeFile;
    }
    return std::nullopt;
}

int MultiFileExportStrategy::chapterWorkerCount(int workerCount, const QList<ChapterInput>& inputs)
{
    QSet<QUrl> sources;
    for (const ChapterInput& input : inputs)
        for (const QUrl& file : input.files)
            sources.insert(file);
    // Many chapters cut out of one file all read that one file: more jobs only contend for it.
    if (inputs.size() > 3 && sources.size() == 1)
        return std::max(1, std::min(workerCount, 3));
    return std::max(1, workerCount);
}
