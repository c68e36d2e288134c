#include "export/strategies/PassthroughStrategies.h"

#include "export/ChapterTiming.h"
#include "export/encoding/ChapterPlan.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/GaplessJoin.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "export/strategies/OutOfSpace.h"
#include "mp4/FtypPatcher.h"
#include "mp4/MoovReserve.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "export/strategies/StrategySupport.h"
#include "model/ExportError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cmath>

using StrategySupport::Phase;
using StrategySupport::phaseText;

// MARK: - whole file

namespace {

// A copy that failed where the file would not fit ran out of room: Qt's copy
// reports only that a block could not be written.
void throwIfNoRoomFor(const QString& sourcePath, const QString& targetPath)
{
    const qint64 free = OutOfSpace::freeBytes(targetPath);
    if (free >= 0 && free < QFileInfo(sourcePath).size())
        throw FileOperationError::fromErrno(QStringLiteral("Could not copy to"), targetPath, ENOSPC);
}

} // namespace

void PassthroughEntireFileStrategy::run(const ExportContext& context)
{
    if (context.plan.uniqueURLs.isEmpty())
        throw ExportDomainError(QStringLiteral("Export"), -1, QStringLiteral("No source URL found"));
    const QUrl source = context.plan.uniqueURLs.first();
    reportProgress(phaseText(Phase::copying), context, 0.0);
    throwIfCancelled(context);
    // The copy would carry a source's damage into the book, where the tag
    // writer would meet it in a work file: the source is named now.
    if (const auto damage = StrategySupport::copiedSourceDamage(source.toLocalFile(), sourceDuration(source, context))) {
        if (damage->cutShort)
            throw ExportError::validationFailed(damage->text);
        throw ExportError::corruptedSourceRequiresTranscode(damage->text);
    }
    copySource(source, context.outputURL, context);
    reportProgress(phaseText(Phase::metadata), context, 0.9);
    const QList<ChapterInfo> chapters = wholeFileChapters(context, source);
    finalizeOutput(context, chapters, std::make_pair(0.95, 0.98));
    reportProgress(phaseText(Phase::finalizing), context, 1.0);
    StrategySupport::completeWithSuccess(context);
}

void PassthroughEntireFileStrategy::copySource(const QUrl& source, const QUrl& output, const ExportContext& context)
{
    throwIfCancelled(context);
    const QString sourcePath = source.toLocalFile();
    const QString outputPath = output.toLocalFile();
    if (!QFileInfo::exists(outputPath)) {
        QFile file(sourcePath);
        if (!file.copy(outputPath)) {
            throwIfNoRoomFor(sourcePath, outputPath);
            throw ExportError::underlying(std::make_exception_ptr(std::runtime_error(
                ("could not copy " + QFileInfo(sourcePath).fileName() + ": " + file.errorString()).toStdString())));
        }
        return;
    }
    // Never delete the file that stands there first: copy beside, then replace safely.
    const QString temporary = QDir::temp().filePath(QStringLiteral("passthrough-")
                                                    + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                    + QLatin1Char('.') + QFileInfo(outputPath).suffix());
    QFile file(sourcePath);
    if (!file.copy(temporary)) {
        QFile::remove(temporary);
        throwIfNoRoomFor(sourcePath, temporary);
        throw ExportError::underlying(std::make_exception_ptr(std::runtime_error(
            ("could not copy " + QFileInfo(sourcePath).fileName() + ": " + file.errorString()).toStdString())));
    }
    try {
        SafeFileReplace::replace(outputPath, temporary, SafeFileReplace::Rollback::snapshot(), nullptr);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    QFile::remove(temporary);
}

QList<ChapterInfo> PassthroughEntireFileStrategy::wholeFileChapters(const ExportContext& context,
                                                                    const QUrl& source) const
{
    const double total = sourceDuration(source, context);
    const auto ranges = ChapterTiming::chapterTimeRanges(context.bookmarks, total);
    QList<ChapterInfo> chapters;
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const qsizetype owner = ranges.at(i).bookmarkIndex;
        const bool hasBookmark = owner >= 0 && owner < context.bookmarks.size();
        ChapterInfo info;
        info.title = hasBookmark && !context.bookmarks.at(owner).title.isEmpty()
            ? context.bookmarks.at(owner).title
            : QStringLiteral("Chapter ") + QString::number(owner + 1);
        info.startTime = ranges.at(i).start;
        if (hasBookmark)
            info.artworkData = context.bookmarks.at(owner).artworkData;
        chapters.append(info);
    }
    return chapters;
}

// MARK: - concatenation

PassthroughConcatStrategy::PassthroughConcatStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                                                     std::shared_ptr<FFmpegAudioEncoder> encoder)
    : BaseExportStrategy(std::move(metadataService)), m_encoder(std::move(encoder))
{
    setFastStart(StrategySupport::placeMoovAtFront);
}

namespace {

void concatLog(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

} // namespace

std::optional<FFmpegAudioEncoder::JoinTiming>
PassthroughConcatStrategy::copyJoinTiming(const QList<std::optional<AudioPacketTimeline>>& heads)
{
    if (heads.isEmpty())
        return FFmpegAudioEncoder::JoinTiming{};
    const auto& first = heads.first();
    bool even = true;
    for (const auto& head : heads)
        even = even && head && head->joinsEvenly() && head->frameSize == first->frameSize
            && head->sampleRate == first->sampleRate;
    if (even)
        return std::nullopt;
    FFmpegAudioEncoder::JoinTiming timing;
    if (first && first->frameSize > 0)
        timing.frameSamples = first->frameSize;
    if (first && first->sampleRate > 0)
        timing.leadingSkipSamples = int(std::lround(first->leadingSkip * first->sampleRate));
    return timing;
}

std::int64_t PassthroughConcatStrategy::playedAfterPriming(const QList<std::optional<AudioPacketTimeline>>& heads,
                                                          int frame, std::int64_t priming)
{
    if (heads.isEmpty() || frame <= 0)
        return 0;
    std::int64_t samples = 0;
    for (const auto& head : heads) {
        if (!head || head->indexedPackets <= 0)
            return 0;
        samples += head->indexedPackets * frame;
    }
    const AudioPacketTimeline& last = *heads.last();
    if (last.sampleRate <= 0 || last.streamSeconds <= 0)
        return 0;
    // What the last part's audio stream plays after its own priming; the
    // rest of its last frame (or two) is the encoder's padding.
    const std::int64_t own = last.indexedPackets * frame;
    const std::int64_t played = std::llround(last.streamSeconds * last.sampleRate);
    const std::int64_t padding = own - std::llround(last.leadingSkip * last.sampleRate) - played;
    if (padding <= 0 || padding > 2 * frame)
        return 0;
    return samples - priming - padding;
}

qint64 PassthroughConcatStrategy::estimatedMoovReserve(const ExportContext& context, qint64 samples)
{
    return MoovReserve::reserveBytes(samples, StrategySupport::moovExtraBytes(context));
}

bool PassthroughConcatStrategy::joinWithReservedRoom(const ExportContext& context, const QList<QUrl>& sources,
                                                     const QList<std::optional<AudioPacketTimeline>>& heads)
{
    // The parts are opened one after another, so a book of any length joins here.
    if (sources.size() < 2)
        return false;
    qint64 samples = 0;
    for (const auto& head : heads) {
        if (!head || head->indexedPackets <= 0)
            return false;
        samples += head->indexedPackets;
    }
    const qint64 reserve = m_fixedReserve.value_or(estimatedMoovReserve(context, samples));
    const QString outputPath = FFmpegAudioEncoder::validatePath(context.outputURL);
    const bool outputExisted = QFileInfo::exists(outputPath);
    const auto timing = copyJoinTiming(heads);
    if (!timing)
        concatLog(QStringLiteral("[Mux] every part joins evenly: the packets keep the times a plain stream copy gives"));
    // The packets are copied here, each timed one whole frame after the one
    // before and the first part's priming hidden by the edit list: the
    // timing a stream copy with the packet-time rewrite gives, and for parts
    // that join evenly the very times a plain stream copy gives them.
    QList<GaplessJoin::Part> parts;
    for (qsizetype i = 0; i < sources.size(); ++i)
        parts.append({FFmpegAudioEncoder::validatePath(sources.at(i)), 0, heads.at(i)->indexedPackets,
                      heads.at(i)->indexedPackets});
    GaplessJoin::Options options;
    options.frameSamples = timing ? timing->frameSamples : heads.first()->frameSize;
    options.primingSamples = timing ? timing->leadingSkipSamples : 0;
    // The book ends where the last part's audio does.
    options.presentedSamples = playedAfterPriming(heads, options.frameSamples, options.primingSamples);

    // The joined book goes to the disk while the join still runs, so the one
    // sync that makes the finished file durable has little left to wait for.
    std::optional<Mp4FileHandle> growing;
    QElapsedTimer sinceWriteback;
    auto startWriteback = [&] {
        if (sinceWriteback.isValid() && sinceWriteback.elapsed() < 500)
            return;
        sinceWriteback.start();
        try {
            if (!growing && QFileInfo::exists(outputPath))
                growing.emplace(outputPath, Mp4FileHandle::Mode::Read);
            if (growing)
                growing->startWriteback();
        } catch (const Mp4FileError&) {
        }
    };
    options.progress = [this, &context, &startWriteback, samples](std::int64_t written) {
        reportProgress(phaseText(Phase::merging), context, 0.9 * std::min(1.0, double(written) / double(samples)));
        startWriteback();
    };
    const auto token = context.cancelToken;
    bool tooSmall = false;
    concatLog(QStringLiteral("[Mux] Joining %1 parts in process").arg(sources.size()));
    QString error;
    int writeCode = 0;
    options.outputErrorCode = &writeCode;
    try {
        error = GaplessJoin::join(parts, outputPath, [token] { return token && token->isCancelled(); }, nullptr,
                                  reserve, &tooSmall, options);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    throwIfCancelled(context);
    // A join refused room on the disk is not tried again another way: the
    // next one needs the same room. The write's own code tells it; its text
    // is in the user's language.
    if (!error.isEmpty() && OutOfSpace::isOutOfSpaceCode(writeCode)) {
        concatLog(QStringLiteral("[Mux] the in-process join ran out of space: ") + error);
        if (!outputExisted)
            TemporaryItems::removeTemporaryItem(outputPath);
        throw FileOperationError(QStringLiteral("joining the parts failed: ") + error, writeCode);
    }
    // The layout tells whether the moov really went into its room.
    std::optional<qint64> room;
    if (error.isEmpty()) {
        try {
            room = MoovReserve::room(outputPath);
        } catch (const std::exception& e) {
            concatLog(QStringLiteral("[Mux] joined file unreadable after the reserved join: ") + QString::fromUtf8(e.what()));
        }
    }
    if (!room) {
        concatLog(QStringLiteral("[Mux] join with %1 bytes reserved for the moov failed (%2): joining again without "
                                 "the reserve")
                      .arg(reserve)
                      .arg(error.isEmpty() ? QStringLiteral("the layout is not as reserved")
                           : tooSmall   ? QStringLiteral("the room was too small")
                                        : error));
        if (!outputExisted)
            TemporaryItems::removeTemporaryItem(outputPath);
        return false;
    }
    try {
        FtypPatcher::patchMajorBrandToM4B(outputPath);
    } catch (...) {
    }
    concatLog(QStringLiteral("[Mux] joined %1 files with %2 bytes reserved for the moov at the front")
                  .arg(sources.size())
                  .arg(*room));
    return true;
}

QList<QUrl> PassthroughConcatStrategy::sourceList(const ExportContext& context)
{
    QList<QUrl> sources;
    QSet<QUrl> taken;
    for (const ChapterInput& chapter : context.plan.chapters)
        for (const QUrl& file : chapter.files)
            if (!taken.contains(file)) {
                taken.insert(file);
                sources.append(file);
            }
    return sources;
}

void PassthroughConcatStrategy::run(const ExportContext& context)
{
    reportProgress(phaseText(Phase::preparing), context, 0.0);
    const QList<QUrl> sources = sourceList(context);
    if (sources.isEmpty())
        throw ExportDomainError(QStringLiteral("Export"), -1, QStringLiteral("No source URLs found"));
    // A part whose sample table promises more audio than its file holds
    // would be joined short, with every later chapter mark misplaced: such a
    // part takes the transcoding road, which reads what is really there.
    // Each part's packet count, frame and priming are read in the same visit:
    // the room for the moov and the chapter starts both come from them.
    // The parts are visited side by side.
    QList<std::optional<QString>> problems(sources.size());
    QList<std::optional<AudioPacketTimeline>> heads(sources.size());
    {
        QThreadPool pool;
        pool.setObjectName(QStringLiteral("tolvane.copySources"));
        pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 8));
        for (qsizetype i = 0; i < sources.size(); ++i)
            pool.start([&, i] {
                const QString path = sources.at(i).toLocalFile();
                // Raw AAC has no sample table to promise more than it holds: its frames are what it holds.
                const bool adts = QFileInfo(path).suffix().compare(QLatin1String("aac"), Qt::CaseInsensitive) == 0;
                try {
                    if (!adts)
                        problems[i] = Mp4MovieFile::open(path).sampleDataProblem();
                } catch (const std::exception& e) {
                    problems[i] = QString::fromUtf8(e.what());
                }
                if (!problems[i])
                    heads[i] = AudioPacketTimeline::readStart(path);
            });
        pool.waitForDone();
    }
    // A part cut short cannot be mended by re-encoding it: the build stops
    // and names it with the seconds it lacks. Other damage of its tables is
    // left to the re-encode, which reads what the part holds.
    for (qsizetype i = 0; i < sources.size(); ++i)
        if (problems[i]) {
            const QString path = sources.at(i).toLocalFile();
            const StrategySupport::SourceDamage damage
                = StrategySupport::sourceDamage(path, *problems[i], sourceDuration(sources.at(i), context));
            if (damage.cutShort)
                throw ExportError::validationFailed(damage.text);
            throw ExportError::corruptedSourceRequiresTranscode(damage.text);
        }
    QList<double> durations;
    double total = 0;
    for (const QUrl& source : sources) {
        durations.append(sourceDuration(source, context));
        total += durations.last();
    }
    throwIfCancelled(context);
    reportProgress(phaseText(Phase::merging), context, 0.0);
    const auto token = context.cancelToken;
    if (!joinWithReservedRoom(context, sources, heads)) {
        try {
            m_encoder->muxChapterFiles(
                sources, context.outputURL, context.settings,
                [this, &context](double p) {
                    const double fraction = std::isnan(p) ? 0.9 : std::min(std::max(p, 0.0), 1.0) * 0.9;
                    reportProgress(phaseText(Phase::merging), context, fraction);
                },
                [token] { return token && token->isCancelled(); }, false, true, total);
        } catch (...) {
            // A full disk is no damage of a source: a re-encode would meet the same full disk.
            if (OutOfSpace::isOutOfSpace(std::current_exception()))
                throw;
            throw ExportError::corruptedSourceRequiresTranscode(localizedDescription(std::current_exception()));
        }
    }
    reportProgress(phaseText(Phase::metadata), context, 0.9);
    const QList<double> starts = StrategySupport::copiedPartStarts(sources, context.outputURL, durations, heads);
    const QList<ChapterInfo> chapters = concatenatedChapters(context, sources, starts);
    finalizeOutput(context, chapters, std::make_pair(0.95, 0.98));
    reportProgress(phaseText(Phase::finalizing), context, 1.0);
    StrategySupport::completeWithSuccess(context);
}

QList<ChapterInfo> PassthroughConcatStrategy::concatenatedChapters(const ExportContext& context,
                                                                   const QList<QUrl>& sources,
                                                                   const QList<double>& partStarts)
{
    QList<ChapterInfo> chapters;
    const auto& bookmarks = context.bookmarks;
    const bool allSidecar = std::all_of(bookmarks.begin(), bookmarks.end(),
                                        [](const Bookmark& b) { return b.isSidecarChapter; });
    double running = 0;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const Bookmark& bookmark = bookmarks.at(i);
        double start = 0;
        if (allSidecar) {
            start = running;
            running += bookmark.duration;
        } else {
            if (bookmark.tracks.isEmpty())
                continue;
            const qsizetype at = sources.indexOf(bookmark.tracks.first().url());
            start = (at >= 0 ? partStarts.value(at, 0) : 0) + bookmark.startOffset;
        }
        chapters.append({ChapterTiming::chapterTitle(bookmark.title, i), start, bookmark.artworkData});
    }
    return chapters;
}
