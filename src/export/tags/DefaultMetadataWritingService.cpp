#include "export/tags/DefaultMetadataWritingService.h"

#include "platform/CancellationToken.h"
#include "mp4/Mp4FileHandle.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "export/strategies/OutOfSpace.h"
#include "mp4/FtypPatcher.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MoovReserve.h"
#include "mp4/Mp4AudioConfig.h"
#include "mp4/Mp4ChangeRecord.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MoovBatch.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4ToolCommandSupport.h"
#include "mp4/Mp4ToolCommands.h"
#include "export/tags/ChapterArtworkTrackWriter.h"
#include "export/tags/MP4ToolServices.h"
#include "export/tags/MetadataToolSupport.h"
#include "media/BinaryResolver.h"
#include "media/BlockingBridge.h"
#include "model/ExportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

namespace mts = MetadataToolSupport;

const QString kTagLine = QStringLiteral("[MetadataWriting] ");

void writerLog(const QString& text)
{
    mts::log(kTagLine + text);
}

CoverImageSanitizer::Configuration writerImageConfig()
{
    CoverImageSanitizer::Configuration config;
    config.maxSizeBytes = 20'971'520;
    config.stripMetadata = true;
    config.maxDimension = 2048;
    config.maxPixels = 100'000'000;
    return config;
}

// The default put-back: the project's safe replacement.
void replaceSafely(const QString& destination, const QString& replacement, const std::optional<QString>& existing,
                   const CancellationToken* token)
{
    SafeFileReplace::replace(destination, replacement,
                             existing ? SafeFileReplace::Rollback::fromExisting(*existing)
                                      : SafeFileReplace::Rollback::snapshot(),
                             token);
}

// Removes the working folder (and the cover file) on every way out.
struct WorkingSetGuard {
    QString folder;
    std::optional<QString> coverFile;
    ~WorkingSetGuard()
    {
        if (coverFile)
            mts::removeTemporaryItem(*coverFile);
        mts::removeTemporaryItem(folder);
    }
};

// Makes the working folder and the working copy; logs the copy line.
// Returns the working copy's path and whether it came from the backup.
std::pair<QString, bool> makeWorkingCopy(const QString& folder, const QString& path,
                                         const std::optional<QString>& sessionBackup)
{
    const QString source = DefaultMetadataWritingService::workingCopySource(path, sessionBackup);
    const QString workingCopy = QDir(folder).filePath(QFileInfo(path).fileName());
    QElapsedTimer timer;
    timer.start();
    mts::copyFile(source, workingCopy);
    const bool fromBackup = source != path;
    writerLog(QStringLiteral("Copied M4B to temp")
              + (fromBackup ? QStringLiteral(" (cloned from session backup, book not re-read)") : QString())
              + QStringLiteral(" in ") + mts::elapsed(timer));
    return {workingCopy, fromBackup};
}

// The working file of a fresh build written in place: a link in the working
// folder to the build's own output, so the tools find the chapter file beside
// it there and write through it into the output. The link is replaced by a
// real file only by the ffmpeg cover fallback, which then needs a put-back.
QString linkToFreshBuild(const QString& folder, const QString& path)
{
    const QString link = QDir(folder).filePath(QFileInfo(path).fileName());
    if (!QFile::link(QFileInfo(path).absoluteFilePath(), link))
        throw std::runtime_error(QStringLiteral("Cannot link %1 into %2").arg(path, folder).toStdString());
    writerLog(QStringLiteral("Working on the fresh build in place (no working copy)"));
    return link;
}

bool isInPlaceLink(const QString& workingCopy)
{
    return QFileInfo(workingCopy).isSymLink();
}

// Whether the file's item list may hold a cover ("covr"): false only when its
// moov was read and has none; any doubt counts as true.
bool mayCarryCoverArt(const QString& path)
{
    try {
        const MP4MoovReader::MoovBuffer moov = MP4MoovReader::read(path);
        const auto ilst = MP4BoxIO::findPath(moov.data, {QStringLiteral("moov"), QStringLiteral("udta"),
                                                         QStringLiteral("meta"), QStringLiteral("ilst")});
        if (!ilst)
            return false;
        const BoxRef& list = ilst->last();
        return MP4BoxIO::findChild(moov.data, QStringLiteral("covr"), list.contentOffset, list.offset + list.size)
            .has_value();
    } catch (...) {
        return true;
    }
}

bool isM4BFile(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("m4b"), Qt::CaseInsensitive) == 0;
}

} // namespace

// ------------------------------------------------------------------ errors

MetadataWritingError::MetadataWritingError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(description().toStdString())
{
}

QString MetadataWritingError::description() const
{
    switch (m_kind) {
    case Kind::mp4chapsFailed:
        return QStringLiteral("mp4chaps failed: ") + m_message;
    case Kind::mp4tagsFailed:
        return QStringLiteral("mp4tags failed: ") + m_message;
    case Kind::mp4artFailed:
        break;
    }
    return QStringLiteral("mp4art failed: ") + m_message;
}

// ------------------------------------------------------------- construction

DefaultMetadataWritingService::DefaultMetadataWritingService()
    : DefaultMetadataWritingService(BinaryResolver::shared())
{
}

DefaultMetadataWritingService::DefaultMetadataWritingService(const BinaryResolver& resolver, Hooks hooks)
    : imageSanitizer(writerImageConfig()), m_resolver(resolver), m_hooks(std::move(hooks))
{
    if (!m_hooks.replace)
        m_hooks.replace = replaceSafely;
    if (!m_hooks.isXHEAACFile) {
        m_hooks.isXHEAACFile = [](const QString& p) { return BlockingAssetLoaders::isXHEAACFile(p); };
        m_ownXHEAACCheck = true;
    }
}

// ------------------------------------------------------------ shared rules

QString DefaultMetadataWritingService::workingCopySource(const QString& path,
                                                         const std::optional<QString>& sessionBackup)
{
    if (sessionBackup && FileOperations::standard().fileSizesMatch(path, *sessionBackup))
        return *sessionBackup;
    return path;
}

double DefaultMetadataWritingService::toolTimeoutSeconds(qint64 bytes, bool localVolume)
{
    const double computed = double(std::max<qint64>(bytes, 0)) / 157'286'400.0 * 60.0;
    return std::max(300.0, std::min(computed, localVolume ? 1800.0 : 5400.0));
}

void DefaultMetadataWritingService::removeCoverTempFile(const AnyMetadataArgsResult& result, const QString&)
{
    if (result.coverFile)
        mts::removeTemporaryItem(*result.coverFile);
}

AnyMetadataArgsResult DefaultMetadataWritingService::buildAnyMetadataArgs(const QList<MetadataItem>& items) const
{
    return buildMetadataArgs(items);
}

// --------------------------------------------------------- interface slots

void DefaultMetadataWritingService::writeChapters(const QList<ChapterInfo>& chapters, const QString& path)
{
    writeChapters(chapters, path, nullptr, std::nullopt);
}

void DefaultMetadataWritingService::writeMetadataAndChapters(const QList<MetadataItem>& items,
                                                             const QList<ChapterInfo>& chapters, const QString& path,
                                                             bool isFreshExport, const CancellationToken* cancelToken)
{
    writeMetadataAndChapters(items, chapters, path, isFreshExport, cancelToken, std::nullopt);
}

void DefaultMetadataWritingService::writeMetadataAndChaptersFromBackup(
    const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters, const QString& path, bool isFreshExport,
    const CancellationToken* cancelToken, const std::optional<QString>& sessionBackup)
{
    writeMetadataAndChapters(items, chapters, path, isFreshExport, cancelToken, sessionBackup);
}

// ------------------------------------------------------------ chapters only

void DefaultMetadataWritingService::writeChapters(const QList<ChapterInfo>& chapters, const QString& path,
                                                  const CancellationToken* cancelToken,
                                                  const std::optional<QString>& sessionBackup)
{
    if (chapters.isEmpty()) {
        writerLog(QStringLiteral("skipping writeChapters: empty"));
        return;
    }
    if (m_hooks.isXHEAACFile(path)) {
        runFFmpegMetadataPass({}, chapters, path, true, false, QStringLiteral("USAC"), cancelToken, sessionBackup);
        return;
    }
    writerLog(QStringLiteral("writeChapters: %1 chapters for %2").arg(chapters.size()).arg(QFileInfo(path).fileName()));
    const QString mp4chaps = mts::findTool(m_resolver, QStringLiteral("mp4chaps"));
    writerLog(QStringLiteral("mp4chaps binary: ") + mp4chaps);

    WorkingSetGuard guard{mts::makeWorkFolder(QStringLiteral("metawrite-")), std::nullopt};
    const auto [workingCopy, fromBackup] = makeWorkingCopy(guard.folder, path, sessionBackup);

    mts::writeTextFile(Mp4Chapters::chapterFilePath(workingCopy), makeChaptersText(chapters));
    runChapterPasses(mp4chaps, workingCopy, cancelToken);
    writeChapterArtwork(chapters, std::nullopt, workingCopy, cancelToken);

    QElapsedTimer timer;
    timer.start();
    keepFastStart(path, workingCopy);
    m_hooks.replace(path, workingCopy, fromBackup ? sessionBackup : std::nullopt, cancelToken);
    writerLog(QStringLiteral("Chapters: copied back in ") + mts::elapsed(timer));
}

void DefaultMetadataWritingService::runChapterPasses(const QString& mp4chaps, const QString& workingCopy,
                                                     const CancellationToken* cancelToken) const
{
    struct Pass {
        const char* flag;
        const char* name;
    };
    for (const Pass pass : {Pass{"--chapter-qt", "QuickTime"}, Pass{"--chapter-nero", "Nero"}}) {
        const QString name = QString::fromLatin1(pass.name);
        QElapsedTimer timer;
        timer.start();
        const auto result = mts::run(m_resolver, mp4chaps,
                                     {QStringLiteral("--import"), QString::fromLatin1(pass.flag), workingCopy},
                                     QStringLiteral("mp4chaps"), workingCopy, cancelToken);
        if (result.exitCode != 0) {
            writerLog(QStringLiteral("mp4chaps (%1) FAILED: exit=%2 stderr=%3").arg(name).arg(result.exitCode).arg(result.err));
            throw MetadataWritingError::mp4chapsFailed(name + QStringLiteral(": ") + result.errorText());
        }
        writerLog(QStringLiteral("mp4chaps (%1) OK in ").arg(name) + mts::elapsed(timer));
    }
}

// --------------------------------------------------------------- tags only

void DefaultMetadataWritingService::writeMetadata(const QList<MetadataItem>& items, const QString& path,
                                                  bool isFreshExport, const CancellationToken* cancelToken,
                                                  const std::optional<QString>& sessionBackup)
{
    if (items.isEmpty()) {
        writerLog(QStringLiteral("skipping writeMetadata: empty"));
        return;
    }
    if (m_hooks.isXHEAACFile(path)) {
        runFFmpegMetadataPass(items, {}, path, true, false, QStringLiteral("USAC"), cancelToken, sessionBackup);
        return;
    }
    writerLog(QStringLiteral("writeMetadata: %1 items for %2").arg(items.size()).arg(QFileInfo(path).fileName()));
    if (isFreshExport && m_freshBuildsInPlace)
        parkMuxedRoom(path);

    WorkingSetGuard guard{mts::makeWorkFolder(QStringLiteral("metawrite-")), std::nullopt};
    const bool inPlace = isFreshExport && m_freshBuildsInPlace;
    const auto [workingCopy, fromBackup] = inPlace ? std::pair{linkToFreshBuild(guard.folder, path), false}
                                                   : makeWorkingCopy(guard.folder, path, sessionBackup);
    const QString mp4tags = mts::findTool(m_resolver, QStringLiteral("mp4tags"));
    const QString mp4art = mts::findTool(m_resolver, QStringLiteral("mp4art"));

    const MetadataArgsResult tags = buildMetadataArgs(items);
    guard.coverFile = tags.coverFile;

    runTags(mp4tags, tags, workingCopy, cancelToken);
    // The backup only serves the cover fallback: without a cover it would be deleted unused.
    const QString backup = inPlace ? QString() : QDir(guard.folder).filePath(QStringLiteral("pre-mp4art-backup.m4b"));
    if (tags.coverFile && !inPlace)
        mts::copyFile(workingCopy, backup);
    replaceCover(mp4art, tags, workingCopy, backup, isFreshExport, std::nullopt, cancelToken);
    writeLanguageAndCustomAtoms(tags.language, tags.ffmpegMetadata, workingCopy);

    if (isInPlaceLink(workingCopy)) {
        writerLog(QStringLiteral("Metadata: written in place"));
        return;
    }
    keepFastStart(path, workingCopy);
    QElapsedTimer timer;
    timer.start();
    m_hooks.replace(path, workingCopy, fromBackup ? sessionBackup : std::nullopt,
                    isFreshExport ? nullptr : cancelToken);
    writerLog(QStringLiteral("Metadata: copied back in ") + mts::elapsed(timer));
}

void DefaultMetadataWritingService::runTags(const QString& mp4tags, const MetadataArgsResult& tags,
                                            const QString& workingCopy, const CancellationToken* cancelToken) const
{
    const QStringList args = tags.args + QStringList{workingCopy};
    writerLog(QStringLiteral("mp4tags args: %1 items, hasCover=%2")
                  .arg(args.size())
                  .arg(tags.coverFile ? QStringLiteral("true") : QStringLiteral("false")));
    QElapsedTimer timer;
    timer.start();
    const auto result = mts::run(m_resolver, mp4tags, args, QStringLiteral("mp4tags"), workingCopy, cancelToken);
    if (result.exitCode != 0) {
        writerLog(QStringLiteral("mp4tags FAILED: exit=%1").arg(result.exitCode));
        throw MetadataWritingError::mp4tagsFailed(result.errorText());
    }
    writerLog(QStringLiteral("mp4tags OK in ") + mts::elapsed(timer));
}

void DefaultMetadataWritingService::replaceCover(const QString& mp4art, const MetadataArgsResult& tags,
                                                 const QString& workingCopy, const QString& backup,
                                                 bool isFreshExport, const std::optional<QString>& retagWith,
                                                 const CancellationToken* cancelToken) const
{
    if (isFreshExport && tags.coverFile) {
        // mp4art --add keeps exactly one cover, so a cover a copied source
        // already carries is replaced, never kept beside the new one.
        writerLog(QStringLiteral("mp4art --remove: skipped (fresh export output has no pre-existing art)"));
    } else if (!mayCarryCoverArt(workingCopy)) {
        // The removal would find nothing to remove; the tool run is spared.
        writerLog(QStringLiteral("mp4art --remove: skipped (the file carries no cover art)"));
    } else {
        QElapsedTimer timer;
        timer.start();
        const auto removed = mts::run(m_resolver, mp4art, {QStringLiteral("--remove"), workingCopy},
                                      QStringLiteral("mp4art"), workingCopy, cancelToken);
        writerLog(QStringLiteral("mp4art --remove: exit=%1 in ").arg(removed.exitCode) + mts::elapsed(timer));
    }
    if (!tags.coverFile) {
        mts::removeTemporaryItem(backup);
        return;
    }
    writerLog(QStringLiteral("mp4art --add cover..."));
    QElapsedTimer timer;
    timer.start();
    const auto added = mts::run(m_resolver, mp4art, {QStringLiteral("--add"), *tags.coverFile, workingCopy},
                                QStringLiteral("mp4art"), workingCopy, cancelToken);
    if (added.exitCode == 0) {
        writerLog(QStringLiteral("mp4art --add OK in ") + mts::elapsed(timer));
        mts::removeTemporaryItem(backup);
        return;
    }

    // The cover fallback: start again from the backup and embed with ffmpeg.
    writerLog(QStringLiteral("mp4art --add FAILED: exit=%1 stderr=%2").arg(added.exitCode).arg(added.err));
    if (backup.isEmpty()) {
        writerLog(QStringLiteral("Falling back to FFmpeg for cover embedding..."));
    } else {
        writerLog(QStringLiteral("Restoring backup and falling back to FFmpeg for cover embedding..."));
        QFile::remove(workingCopy);
        mts::copyFile(backup, workingCopy);
        if (retagWith) {
            // The backup predates the tags: write them again, and fail when that fails.
            runTags(*retagWith, tags, workingCopy, cancelToken);
        }
    }
    try {
        // The items ffmpeg does not keep come back with the cover.
        const bool itemsKept = MP4ArtService(m_resolver).embedCoverWithFFmpeg(
            workingCopy, *tags.coverFile, QFileInfo(workingCopy).absolutePath(), cancelToken);
        // The "ipod" muxer writes the brand "M4A "; a book stays "M4B ".
        if (isM4BFile(workingCopy))
            FtypPatcher::patchMajorBrandToM4B(workingCopy);
        // Items that could not be read before go back as far as this write knows them.
        if (const QList<Item> dropped = itemsFfmpegDrops(tags.args); !itemsKept && !dropped.isEmpty())
            writeCustomAtoms(dropped, workingCopy);
        writerLog(QStringLiteral("FFmpeg cover fallback OK in ") + mts::elapsed(timer));
        mts::removeTemporaryItem(backup);
    } catch (const ToolRunError& e) {
        if (e.kind() == ToolRunError::Kind::cancelled)
            throw;
        writerLog(QStringLiteral("FFmpeg cover fallback also FAILED: ") + e.description());
        throw MetadataWritingError::mp4artFailed(added.errorText());
    } catch (const MediaError& e) {
        writerLog(QStringLiteral("FFmpeg cover fallback also FAILED: ") + e.description());
        throw MetadataWritingError::mp4artFailed(added.errorText());
    } catch (const MP4ArtService::Error& e) {
        writerLog(QStringLiteral("FFmpeg cover fallback also FAILED: ") + e.description());
        throw MetadataWritingError::mp4artFailed(added.errorText());
    } catch (const std::exception& e) {
        writerLog(QStringLiteral("FFmpeg cover fallback also FAILED: ") + QString::fromUtf8(e.what()));
        throw MetadataWritingError::mp4artFailed(added.errorText());
    }
}

// ------------------------------------------------- tags, cover and chapters

void DefaultMetadataWritingService::writeMetadataAndChapters(const QList<MetadataItem>& items,
                                                             const QList<ChapterInfo>& chapters, const QString& path,
                                                             bool isFreshExport, const CancellationToken* cancelToken,
                                                             const std::optional<QString>& sessionBackup)
{
    if (items.isEmpty() && chapters.isEmpty())
        return;
    // A book of another run (Update Metadata) gets its tags, cover and
    // chapters in one edit of its moov in place, whatever of them changes.
    if (!isFreshExport && m_oneEditInPlace && writeInOneEdit(items, chapters, path, false, cancelToken))
        return;
    writeWithTools(items, chapters, path, isFreshExport, cancelToken, sessionBackup);
}

void DefaultMetadataWritingService::writeMetadataAndChaptersRecorded(const QList<MetadataItem>& items,
                                                                     const QList<ChapterInfo>& chapters,
                                                                     const QString& path,
                                                                     const CancellationToken* cancelToken,
                                                                     const QString& backup)
{
    if (items.isEmpty() && chapters.isEmpty()) {
        Mp4ChangeRecord(backup, path).finish();
        return;
    }
    if (m_oneEditInPlace) {
        // An edit of the book cut short earlier is settled before this one is recorded.
        try {
            Mp4MovieFile::finishInterruptedEdit(path);
        } catch (const Mp4FileError&) {
        }
        Mp4ChangeRecord record(backup, path);
        if (writeInOneEdit(items, chapters, path, false, cancelToken, &record)) {
            record.finish();
            return;
        }
    }
    // The tools replace the whole book: the backup is a whole copy of it.
    copyFileContents(backup, path);
    writeWithTools(items, chapters, path, false, cancelToken, backup);
}

void DefaultMetadataWritingService::writeWithTools(const QList<MetadataItem>& items,
                                                   const QList<ChapterInfo>& chapters, const QString& path,
                                                   bool isFreshExport, const CancellationToken* cancelToken,
                                                   const std::optional<QString>& sessionBackup)
{
    if (items.isEmpty()) {
        writeChapters(chapters, path, cancelToken, sessionBackup);
        return;
    }
    if (chapters.isEmpty()) {
        writeMetadata(items, path, isFreshExport, cancelToken, sessionBackup);
        return;
    }
    if (isFreshExport && m_freshBuildsInPlace && m_oneEditForFreshBuilds && BinaryResolver::fileSize(path) < largeBookBytes
        && writeFreshBuildInOneEdit(items, chapters, path, cancelToken))
        return;
    if (isFreshExport && m_freshBuildsInPlace)
        parkMuxedRoom(path);
    if (m_hooks.isXHEAACFile(path)) {
        runFFmpegMetadataPass(items, chapters, path, true, false, QStringLiteral("USAC"), cancelToken, sessionBackup);
        return;
    }
    if (isFreshExport && BinaryResolver::fileSize(path) >= largeBookBytes) {
        writerLog(QStringLiteral("large book \u2014 routing metadata write through memory-safe FFmpeg -c copy path"));
        runFFmpegMetadataPass(items, chapters, path, false, true, QStringLiteral("LargeBook"), cancelToken,
                              std::nullopt);
        return;
    }

    writerLog(QStringLiteral("writeMetadataAndChapters: %1 items + %2 chapters (single-copy)")
                  .arg(items.size())
                  .arg(chapters.size()));
    WorkingSetGuard guard{mts::makeWorkFolder(QStringLiteral("metawrite-")), std::nullopt};
    const bool inPlace = isFreshExport && m_freshBuildsInPlace;
    const auto [workingCopy, fromBackup] = inPlace ? std::pair{linkToFreshBuild(guard.folder, path), false}
                                                   : makeWorkingCopy(guard.folder, path, sessionBackup);
    const QString mp4tags = mts::findTool(m_resolver, QStringLiteral("mp4tags"));
    const QString mp4art = mts::findTool(m_resolver, QStringLiteral("mp4art"));

    const MetadataArgsResult tags = buildMetadataArgs(items);
    guard.coverFile = tags.coverFile;
    // The untagged backup only serves the cover fallback: without a cover it would
    // be deleted unused, so the whole-file copy is not made at all. A build's own
    // file needs none: a failed tool run leaves it as it was.
    const QString backup = inPlace ? QString() : QDir(guard.folder).filePath(QStringLiteral("pre-mp4v2-backup.m4b"));
    if (tags.coverFile && !inPlace)
        mts::copyFile(workingCopy, backup);

    runTags(mp4tags, tags, workingCopy, cancelToken);
    checkReadable(workingCopy);
    replaceCover(mp4art, tags, workingCopy, backup, isFreshExport, mp4tags, cancelToken);

    const QString mp4chaps = mts::findTool(m_resolver, QStringLiteral("mp4chaps"));
    mts::writeTextFile(Mp4Chapters::chapterFilePath(workingCopy), makeChaptersText(chapters));
    runChapterPasses(mp4chaps, workingCopy, cancelToken);
    writeChapterArtwork(chapters, tags.coverFile, workingCopy, cancelToken);
    writeLanguageAndCustomAtoms(tags.language, tags.ffmpegMetadata, workingCopy);

    if (isInPlaceLink(workingCopy)) {
        writerLog(QStringLiteral("Combined: written in place"));
        return;
    }
    keepFastStart(path, workingCopy);
    QElapsedTimer timer;
    timer.start();
    m_hooks.replace(path, workingCopy, fromBackup ? sessionBackup : std::nullopt,
                    isFreshExport ? nullptr : cancelToken);
    writerLog(QStringLiteral("Combined: copied back in ") + mts::elapsed(timer));
}

void DefaultMetadataWritingService::keepFastStart(const QString& original, const QString& workingCopy)
{
    // The tools put a grown moov behind the media and leave the old one as a
    // free box: a file that started playing before it was fully read would
    // no longer do so, and would grow by a whole moov. Its copy is laid out
    // again as it was, moov first, with a small room after it. A file whose
    // moov followed its media keeps it there, without the free boxes the
    // tools left between: its size then follows what it holds, not how
    // often it was edited.
    try {
        const bool moovFirst = MoovReserve::moovLeadsMedia(original);
        const qint64 before = QFileInfo(workingCopy).size();
        if (moovFirst)
            FastStartRelocator::compact(workingCopy);
        else
            FastStartRelocator::compactBehindMedia(workingCopy);
        writerLog(QStringLiteral("%1: %2 -> %3 bytes")
                      .arg(moovFirst ? QStringLiteral("fast start kept") : QStringLiteral("layout kept tight"))
                      .arg(before)
                      .arg(QFileInfo(workingCopy).size()));
    } catch (const std::exception& e) {
        writerLog(QStringLiteral("fast start could not be kept: ") + QString::fromUtf8(e.what()));
    }
}

void DefaultMetadataWritingService::parkMuxedRoom(const QString& path)
{
    // The tools write their moov behind the media; the room the muxer left
    // at the front is cleared for the finished one.
    try {
        if (const auto room = MoovReserve::park(path))
            writerLog(QStringLiteral("room of %1 bytes at the front kept for the finished moov").arg(*room));
    } catch (const std::exception& e) {
        writerLog(QStringLiteral("the room at the front could not be kept: ") + QString::fromUtf8(e.what()));
    }
}

bool DefaultMetadataWritingService::writeFreshBuildInOneEdit(const QList<MetadataItem>& items,
                                                             const QList<ChapterInfo>& chapters, const QString& path,
                                                             const CancellationToken* cancelToken)
{
    return writeInOneEdit(items, chapters, path, true, cancelToken);
}

bool DefaultMetadataWritingService::writeInOneEdit(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                                   const QString& path, bool isFreshExport,
                                                   const CancellationToken* cancelToken, Mp4ChangeRecord* record)
{
    QElapsedTimer timer;
    timer.start();
    if (!m_ownXHEAACCheck && m_hooks.isXHEAACFile(path))
        return false;
    writerLog(QStringLiteral("writeMetadataAndChapters: %1 items + %2 chapters (one edit in place)")
                  .arg(items.size())
                  .arg(chapters.size()));
    // The join's media is still on its way to the disk: it goes while the moov is edited.
    if (isFreshExport) {
        try {
            Mp4FileHandle(path, Mp4FileHandle::Mode::Read).startWriteback();
        } catch (const Mp4FileError&) {
        }
    }
    const MetadataArgsResult tags = buildMetadataArgs(items);
    struct CoverGuard {
        std::optional<QString> file;
        ~CoverGuard()
        {
            if (file)
                mts::removeTemporaryItem(*file);
        }
    } coverGuard{tags.coverFile};
    qint64 prepared = 0;
    qint64 written = 0;
    QString placement = QStringLiteral("behind the media");
    auto declined = [&](const QString& why) {
        writerLog(QStringLiteral("one-edit write declined (%1): using the tools").arg(why));
        return false;
    };
    try {
        // A book that is no build of this run is opened as the tools open
        // it: what they refuse is refused here, with their words, and the
        // write proves the audio kept as theirs do.
        std::optional<Mp4MovieFile> opened;
        if (isFreshExport) {
            opened = Mp4MovieFile::open(path);
        } else {
            try {
                opened = Mp4ToolCommands::openMovie(path);
            } catch (const Mp4ToolCommands::UsageError& e) {
                writerLog(QStringLiteral("one-edit write refused: ") + e.message);
                throw MetadataWritingError::mp4tagsFailed(QStringLiteral("mp4tags: ") + e.message);
            }
        }
        Mp4MovieFile& movie = *opened;
        const std::optional<int> objectType = Mp4AudioConfig::objectType(movie.moov());
        if (!objectType)
            return declined(QStringLiteral("the audio's sample description is not MPEG-4 audio"));
        if (*objectType == 42)
            return declined(QStringLiteral("xHE-AAC"));
        if (Mp4Chapters::firstAudioTrackId(movie.moov()) == 0)
            return declined(QStringLiteral("no audio track"));

        Mp4MoovBatch batch;
        if (!items.isEmpty()) {
            // mp4tags
            batch.add([options = tags.args](Mp4Box& moov) { Mp4ToolCommands::applyTagOptions(moov, options); });
            // mp4art: the new cover, or none
            if (tags.coverFile) {
                const Mp4ItemList::ItemData cover = Mp4ToolCommands::coverItem(*tags.coverFile);
                batch.add(
                    [cover](Mp4Box& moov) { Mp4ItemList::set(Mp4BoxTree::ensureItemList(moov), "covr", {cover}); });
            } else {
                batch.add([](Mp4Box& moov) {
                    if (Mp4Box* ilst = Mp4BoxTree::itemList(moov))
                        Mp4ItemList::remove(*ilst, "covr");
                });
            }
        }
        const quint64 duration = movie.playingDuration();
        if (!chapters.isEmpty()) {
            // mp4chaps, QuickTime then Nero, from the very text the tool would import
            QString parseError;
            const auto marks = Mp4Chapters::parseChapterText(makeChaptersText(chapters).toUtf8(), &parseError);
            if (!marks)
                return declined(parseError);
            const quint32 timescale = movie.movieTimescale();
            // A book that holds these very chapters keeps their track and samples.
            const bool sameChapters = !isFreshExport && Mp4Chapters::hasQuickTimeChapters(movie.moov())
                && !Mp4Chapters::quickTimeChaptersInFragments(movie)
                && Mp4Chapters::readQuickTimeChapters(movie) == *marks;
            if (!sameChapters)
                batch.addWithMedia(Mp4Chapters::quickTimeSamples(*marks),
                                   [marks, timescale, duration](Mp4Box& moov, qint64 at) {
                                       Mp4Chapters::replaceQuickTimeChapters(moov, *marks, timescale, duration, at);
                                   });
            if (marks->size() > Mp4Chapters::maxChplEntries)
                writerLog(QStringLiteral("%1 chapters are more than a Nero chapter list holds: QuickTime chapters only")
                              .arg(marks->size()));
            batch.add([marks](Mp4Box& moov) { Mp4Chapters::replaceChpl(moov, *marks); });
        }
        // the chapters' pictures
        std::optional<QByteArray> fallback;
        if (tags.coverFile) {
            QFile file(*tags.coverFile);
            if (file.open(QIODevice::ReadOnly))
                fallback = file.readAll();
        }
        QList<ChapterArtworkTrackWriter::SampleRun> runs;
        try {
            runs = ChapterArtworkTrackWriter::runsFor(chapters, fallback, cancelToken);
        } catch (const ToolRunError& e) {
            if (e.kind() == ToolRunError::Kind::cancelled)
                throw;
            return declined(e.description());
        }
        if (!runs.isEmpty())
            batch.addWithMedia(ChapterArtworkTrackWriter::pictureData(runs),
                               [runs, duration](Mp4Box& moov, qint64 at) {
                                   moov = ChapterArtworkTrackWriter::imageTrackBuilder(moov, runs, duration).build(at);
                               });
        // language and own atoms
        if (tags.language || !tags.ffmpegMetadata.isEmpty())
            batch.add([language = tags.language, own = tags.ffmpegMetadata](Mp4Box& moov) {
                QByteArray bytes = moov.serialize();
                if (!editLanguageAndCustomAtoms(language, own, bytes))
                    return;
                auto edited = Mp4Box::parse(bytes);
                if (!edited)
                    throw Mp4FileError(QStringLiteral("the language and own atoms left a moov that does not parse"));
                moov = std::move(*edited);
            });

        if (cancelToken && cancelToken->isCancelled())
            throw ToolRunError::cancelled(QStringLiteral("mp4tags"));
        prepared = timer.elapsed();
        if (const auto problem = movie.sampleDataProblem())
            return declined(*problem);
        const Mp4Box original = movie.moov();
        if (!isFreshExport) {
            // A book that already holds all of it is left as it is.
            if (batch.media().isEmpty() && batch.apply(original, -1) == original) {
                writerLog(QStringLiteral("Combined: the book already holds these tags and chapters in %1")
                              .arg(mts::elapsed(timer)));
                return true;
            }
            movie.setChangeRecord(record);
            batch.commit(movie);
            if (MoovReserve::moovLeadsMedia(path))
                placement = QStringLiteral("in front of the media");
            writerLog(QStringLiteral("Combined: written in place in one edit %1 in %2 (read and edit %3 s, write "
                                     "%4 s)")
                          .arg(placement, mts::elapsed(timer))
                          .arg(prepared / 1000.0, 0, 'f', 2)
                          .arg((timer.elapsed() - prepared) / 1000.0, 0, 'f', 2));
            return true;
        }
        // A file still holding the muxer's room at its front gets the finished
        // moov there; any other file gets it as the tools would write it.
        qint64 needed = 0;
        // The finished moov gets room beside its item list for the edits of the tags that follow.
        const MoovReserve::Filled filled = MoovReserve::fill(
            path,
            [&](qint64 at) {
                Mp4Box moov = batch.apply(original, at);
                Mp4BoxTree::ensureItemListRoom(moov);
                return moov;
            },
            batch.media(), &needed);
        if (filled == MoovReserve::Filled::filled) {
            placement = QStringLiteral("into the room at the front");
        } else {
            if (filled == MoovReserve::Filled::tooSmall)
                writerLog(QStringLiteral("the room at the front is too small (%1 bytes needed): the moov is written "
                                         "as the tools write it")
                              .arg(needed));
            batch.commit(movie);
            // A moov that led the media still does (laid out again in one pass).
            if (MoovReserve::moovLeadsMedia(path))
                placement = QStringLiteral("in front of the media");
        }
        written = timer.elapsed();
    } catch (const Mp4ToolCommands::UsageError& e) {
        return declined(e.message);
    } catch (const ChapterArtworkTrackWriter::WriterError& e) {
        return declined(e.description());
    } catch (const ToolRunError&) {
        throw;
    } catch (const MetadataWritingError&) {
        throw;
    } catch (const Mp4ChangeRecord::Error&) {
        // The backup could not be kept: the book was left as it was.
        throw;
    } catch (const std::exception& e) {
        // Every failed write leaves the file with its old moov or the new one
        // complete. A full disk, told by the write's own code, is no reason
        // to try the tools: they need the same room and more.
        if (OutOfSpace::isOutOfSpace(std::current_exception())) {
            writerLog(QStringLiteral("one-edit write ran out of space: ") + QString::fromUtf8(e.what()));
            throw;
        }
        // A book of another run whose write its own checks refused was left
        // as it was: the tools would refuse it in the same words.
        if (!isFreshExport) {
            writerLog(QStringLiteral("one-edit write refused: ") + QString::fromUtf8(e.what()));
            throw MetadataWritingError::mp4tagsFailed(QStringLiteral("mp4tags: ") + QString::fromUtf8(e.what()));
        }
        return declined(QString::fromUtf8(e.what()));
    }
    // The tables of the audio were copied as they were; what the edit wrote
    // is read back: one moov that parses, tables inside the media, a length.
    // A read refused for want of room is that, not a damaged container.
    bool readsBack = false;
    try {
        const Mp4MovieFile written = Mp4MovieFile::open(path);
        readsBack = !written.sampleDataProblem() && written.movieDuration() > 0
            && Mp4Chapters::firstAudioTrackId(written.moov()) != 0;
    } catch (const std::exception&) {
        if (OutOfSpace::isOutOfSpace(std::current_exception()))
            throw;
    }
    if (!readsBack) {
        writerLog(QStringLiteral("the moov written in one edit does not read back — triggering transcode retry"));
        throw ExportError::corruptedSourceRequiresTranscode(
            QStringLiteral("the moov written in one edit does not read back"));
    }
    writerLog(QStringLiteral("Combined: written in place in one edit %5 in %1 (read and edit %2 s, write %3 s, "
                             "read-back %4 s)")
                  .arg(mts::elapsed(timer))
                  .arg(prepared / 1000.0, 0, 'f', 2)
                  .arg((written - prepared) / 1000.0, 0, 'f', 2)
                  .arg((timer.elapsed() - written) / 1000.0, 0, 'f', 2)
                  .arg(placement));
    return true;
}

void DefaultMetadataWritingService::checkReadable(const QString& workingCopy) const
{
    // One open answers both questions (readable, and its duration), each within 10 s.
    bool readable = false;
    try {
        const auto asset = MediaAsset::open(workingCopy, MediaAsset::Clock::now() + std::chrono::seconds(10));
        readable = asset != nullptr;
        if (readable && std::isfinite(asset->duration()) && asset->duration() <= 0)
            readable = false;
    } catch (const MediaError&) {
        readable = false;
    }
    if (readable)
        return;
    writerLog(QStringLiteral(
        "mp4tags corrupted moov atom \u2014 triggering transcode retry for container normalization"));
    throw ExportError::corruptedSourceRequiresTranscode(
        QStringLiteral("mp4v2 corrupted moov atom on exotic MP4 container (mp4tags exit=0 but file unreadable)"));
}
