/*
 * Runs book exports one after another on a single worker thread and posts their outcomes to the
 * main thread. exportBook packs a request into a context and queues it; on the worker the plan is
 * built, and then body makes one build, or splitBody makes a folder of parts by calling body for
 * each. body picks a strategy, checks the destination and the room, builds under a part name where
 * there is one output file, and turns what the strategy throws into one reported error. The size
 * estimates serve the room checks and rely on the same effective settings the strategy gets.
 */
#include "export/service/DefaultExportService.h"

#include "export/replace/OutputPart.h"

#include "export/strategies/OutOfSpace.h"
#include "export/service/SplitExport.h"

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "export/strategies/PassthroughStrategies.h"
#include "export/strategies/StrategySupport.h"
#include "export/strategies/TranscodeStrategy.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/ExportDestination.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "import/DetectedTagsLog.h"
#include "media/FFprobeInspector.h"
#include "media/FFmpegWrapper.h"
#include "mp4/MoovReserve.h"
#include "model/AACEncoderLimits.h"
#include "model/ExportError.h"
#include "model/ExportFilenameFormat.h"
#include "model/RawValue.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/SoundPriority.h"
#include "platform/WorkArea.h"

#include <QFileInfo>
#include <QSettings>

#include <charconv>
#include <cmath>
#include <typeinfo>

namespace export_service_detail {

void log(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The shortest decimal that reads back as the same double, with at least one digit after the point.
QString secondsText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 12 becomes "12.0". A value such as 100000 comes out as "1e+05", already recognisable as
    // floating point, and infinity and NaN stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString fileName(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }

QString errorCaseText(const ExportError& error)
{
    // The type of the case is tested at compile time, so each branch may read fields that only its
    // own type has. The last branch takes whatever the others did not name, so a newly added case
    // would be logged as noSourceFiles until it gets a branch here.
    return std::visit(
        [&](const auto& value) -> QString {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, ExportError::CorruptedSourceRequiresTranscode>)
                return QStringLiteral("corruptedSourceRequiresTranscode(details: ") + value.details + QLatin1Char(')');
            else if constexpr (std::is_same_v<C, ExportError::DestinationNotWritable>)
                return QStringLiteral("destinationNotWritable(folder: ") + value.folder + QLatin1Char(')');
            else if constexpr (std::is_same_v<C, ExportError::ValidationFailed>)
                return QStringLiteral("validationFailed(message: ") + value.message + QLatin1Char(')');
            else if constexpr (std::is_same_v<C, ExportError::Cancelled>)
                return QStringLiteral("cancelled");
            else if constexpr (std::is_same_v<C, ExportError::TranscodeFailedAfterRetry>)
                return QStringLiteral("transcodeFailedAfterRetry");
            else if constexpr (std::is_same_v<C, ExportError::Underlying>)
                return QStringLiteral("underlying(") + localizedDescription(value.error) + QLatin1Char(')');
            else if constexpr (std::is_same_v<C, ExportError::FailedToWrite>)
                return QStringLiteral("failedToWrite");
            else if constexpr (std::is_same_v<C, ExportError::FFmpegUnavailable>)
                return QStringLiteral("ffmpegUnavailable");
            else if constexpr (std::is_same_v<C, ExportError::OutOfSpace>)
                return QStringLiteral("outOfSpace(volume: %1, needed: %2, free: %3)")
                    .arg(value.volume)
                    .arg(value.neededBytes)
                    .arg(value.freeBytes);
            else
                return QStringLiteral("noSourceFiles");
        },
        error.value());
}

// Whether `error` holds the export's cancellation (its ExportError case, the
// strategies' "Export"/-999 error, or a tool run that was cancelled).
bool isCancellationError(const std::exception_ptr& error)
{
    return ExportDomainError::isCancellation(error) || ExportError::isCancellation(error);
}

bool copiesSources(ExportDecision::Strategy strategy)
{
    return strategy == ExportDecision::Strategy::passthroughEntireFile
        || strategy == ExportDecision::Strategy::passthroughConcat;
}

// The settings whose bit rate a build by `strategy` encodes at: the
// re-encode road fits them to its first source once more.
ExportSettings encodingSettings(const ExportContext& context, ExportDecision::Strategy strategy)
{
    // Only the re-encode road changes the settings again. Its reference format is worked out from
    // the plan's files and the tracks, so both must be in the context before this is called.
    if (strategy != ExportDecision::Strategy::transcode)
        return context.settings;
    return TranscodeStrategy::effectiveSettings(
        context.settings, TranscodeStrategy::referenceSourceFormat(context.plan.uniqueURLs, context.allTracks));
}

// What a build of `context` by `strategy` writes to its output's volume.
qint64 neededBytes(const ExportContext& context, ExportDecision::Strategy strategy)
{
    // A negative result means that no figure could be worked out, and it is handed on unchanged so
    // callers can tell it from a size. Otherwise a quarter is added to the tag bytes: 1000000
    // bytes of cover and chapter data count as 1250000. The multiplication comes before the
    // integer division, so little is lost to rounding.
    const qint64 bytes = DefaultExportService::outputBytes(Bookmark::totalDuration(context.bookmarks),
                                                           context.plan.uniqueURLs, encodingSettings(context, strategy),
                                                           copiesSources(strategy));
    // What the tag writers add at the front (the cover, chapter texts and pictures), as its room is kept.
    return bytes < 0 ? bytes : bytes + StrategySupport::moovExtraBytes(context) * 5 / 4;
}

// Whether `strategy` encodes: the roads whose room is looked at before
// their first encoder starts. The copy roads meet a full disk within their
// first writes.
bool encodes(ExportDecision::Strategy strategy)
{
    // passthroughRange needs its own test: copiesSources leaves it out, and it would otherwise
    // count as a road that encodes.
    return !copiesSources(strategy) && strategy != ExportDecision::Strategy::passthroughRange;
}

// The room a build by `strategy` takes at once: its output, and on the
// re-encode road of one file the encoded parts in the work area, which are
// joined into the output before they are removed; beside them there the
// chapter road's `decodedBytes` of decoded chapters, when it is taken.
QList<OutOfSpace::Need> roomNeeded(const ExportContext& context, ExportDecision::Strategy strategy,
                                   qint64 decodedBytes = 0)
{
    // For an output of 500 MB on the re-encode road with 2000 MB of decoded chapters, the list
    // holds 500 MB for the output's volume, then 500 MB and 2000 MB for the work area. The
    // per-chapter road and the copy roads have no joined parts there and list only their output,
    // unless decoded bytes are given.
    const qint64 output = neededBytes(context, strategy);
    QList<OutOfSpace::Need> needs{{context.outputURL.toLocalFile(), output}};
    if (encodes(strategy) && strategy != ExportDecision::Strategy::multiFile)
        needs.append({WorkArea::folder(), output});
    if (decodedBytes > 0)
        needs.append({WorkArea::folder(), decodedBytes});
    return needs;
}

// Whether `error` is a build refused for want of room before it began: its
// figures stand as they were read.
bool isRefusal(const std::exception_ptr& error)
{
    // Rethrowing is the way to look inside an exception_ptr. Only an OutOfSpace case with its
    // refusedBeforeStart flag set counts; a disk that filled up during the build gives false, and
    // failOutOfSpace then reads fresh figures.
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        const auto* full = std::get_if<ExportError::OutOfSpace>(&e.value());
        return full && full->refusedBeforeStart;
    } catch (...) {
        return false;
    }
}

// The settings a build runs with: the caller's, brought to the sources'
// common format when they differ, and made whole, so that every strategy
// reads a bit rate that is set.
ExportSettings effectiveSettings(const ExportSettings& callerSettings, const ExportDecision& decision)
{
    ExportSettings settings = decision.normalizationTarget
        ? DefaultExportService::normalizedSettings(callerSettings, *decision.normalizationTarget)
        : callerSettings;
    // Runs after the change to the common format, so it works on the final sample rate and
    // channels and not on those the caller asked for.
    settings.normalize();
    return settings;
}

int sampleRateOf(SampleRateOption option, int fallback) { return sampleRateHz(option).value_or(fallback); }

}

using namespace export_service_detail;

std::shared_ptr<DefaultExportService> DefaultExportService::create(Parts parts)
{
    return std::shared_ptr<DefaultExportService>(new DefaultExportService(std::move(parts)));
}

std::shared_ptr<DefaultMetadataWritingService> DefaultExportService::makeMetadataWriter()
{
    auto writer = std::make_shared<DefaultMetadataWritingService>();
    writer->setFreshBuildsInPlace(true);
    writer->setOneEditForFreshBuilds(true);
    return writer;
}

DefaultExportService::DefaultExportService(Parts parts) : m_parts(std::move(parts))
{
    // Parts the caller left empty get their defaults; those given are kept. Later code uses the
    // encoder, the plan builder and the preferences without testing for null, so they have to be
    // in place before the worker starts.
    if (!m_parts.metadataService)
        m_parts.metadataService = makeMetadataWriter();
    if (!m_parts.encoder)
        m_parts.encoder = std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(),
                                                               std::make_shared<FFprobeInspector>());
    if (!m_parts.planBuilder)
        m_parts.planBuilder = [](const QList<Bookmark>& b, const ExportSettings& s) { return ExportPlanBuilder::build(b, s); };
    if (!m_parts.preferences)
        m_parts.preferences = [] { return std::make_unique<QSettings>(); };
    // The serial "export.pipeline.queue": every export body runs here, one after the other.
    m_worker = std::thread([queue = m_queue] {
        // A build's own work (its decoding, joining and scanning in process,
        // the threads it starts for them and its encoders) runs below the
        // player, whose sound a busy machine would otherwise cut.
        lowerBelowPlayback();
        // The loop works through its own captured copy of the queue pointer and does not use the
        // service, which may already be gone when a detached worker goes round again.
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(queue->lock);
                // The condition is tested under the lock, so a wake-up without work goes back to
                // waiting. `stopping` alone does not end the thread: it returns only once the list
                // is empty, and jobs queued before the destructor ran are still taken out.
                queue->signal.wait(lock, [&queue] { return queue->stopping || !queue->items.empty(); });
                if (queue->items.empty())
                    return;
                // The job is moved out under the lock but runs after the lock is released. Held
                // through a whole build, the lock would block each caller of enqueue for that
                // long.
                work = std::move(queue->items.front());
                queue->items.pop_front();
            }
            work();
        }
    });
}

DefaultExportService::~DefaultExportService()
{
    {
        // The flag is set under the same lock the worker holds while it tests its condition.
        // Without it the worker could read the old value, miss the notification and sleep on, and
        // the join below would not return.
        std::lock_guard lock(m_queue->lock);
        m_queue->stopping = true;
    }
    m_queue->signal.notify_all();
    if (m_worker.joinable()) {
        // The worker itself can run this destructor: a job holds a shared pointer to the service
        // while it runs, and that may be the last one. A thread cannot join itself, so it is
        // detached then. From another thread, join waits for the running job and the rest of the
        // list.
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
}

void DefaultExportService::enqueue(std::function<void()> work)
{
    {
        // The inner scope releases the lock before the notification, so the woken worker can take
        // it at once. Only one thread waits on the queue, so waking one is enough.
        std::lock_guard lock(m_queue->lock);
        m_queue->items.push_back(std::move(work));
    }
    m_queue->signal.notify_one();
}

bool DefaultExportService::allSourcesAreM4B(const QList<QUrl>& urls)
{
    return ExportDecisionService::allSourcesAreM4B(urls);
}

bool DefaultExportService::buildsSplitParts(const ExportSettings& settings, const QUrl& outputURL)
{
    // isDir is false for a path that does not exist, so the folder must already be there. If one
    // condition does not hold, the request goes to body as a single build, even with a split mode
    // set.
    return settings.splitMode != SplitMode::off && settings.outputFormat == OutputFormat::m4b && outputURL.isLocalFile()
        && QFileInfo(outputURL.toLocalFile()).isDir();
}

ExportSettings DefaultExportService::normalizedSettings(const ExportSettings& settings, const NormalizationTarget& target)
{
    ExportSettings out = settings;
    // The target's rate is the upper limit, and the result is then brought to an offered rate. A
    // wish for 48000 with a target of 22050 gives 22050. A result of 24000 becomes 32000, 44100
    // stays, and 96000, possible when the setting names no rate, ends at 48000.
    const int rate = std::min(sampleRateOf(settings.sampleRate, target.sampleRate), target.sampleRate);
    if (rate <= 22050)
        out.sampleRate = SampleRateOption::hz22050;
    else if (rate <= 32000)
        out.sampleRate = SampleRateOption::hz32000;
    else if (rate < 48000)
        out.sampleRate = SampleRateOption::hz44100;
    else
        out.sampleRate = SampleRateOption::hz48000;
    // A setting that is neither mono nor stereo takes the target's count. The smaller number wins,
    // so stereo asked for with a mono target gives mono, while a target of six channels with no
    // fixed wish gives min(6, 6) = 6, which the next line turns into stereo.
    const int wanted = settings.channels == ChannelSetting::mono     ? 1
                       : settings.channels == ChannelSetting::stereo ? 2
                                                                     : target.channels;
    out.channels = std::min(wanted, target.channels) == 1 ? ChannelSetting::mono : ChannelSetting::stereo;
    // Sources of differing formats have to be encoded to reach the common one, so copying is ruled
    // out for these settings.
    out.passthroughPolicy = PassthroughPolicy::disabled;
    return out;
}

void DefaultExportService::cleanup(const QUrl& outputURL, bool existedBefore)
{
    const QFileInfo info(outputURL.toLocalFile());
    // exists() follows a symbolic link and is false when the link's target is gone. The second
    // test catches such a dangling link, which still occupies the name. A path with nothing under
    // it needs no clean-up.
    if (!info.exists() && !info.isSymLink())
        return;
    if (info.isDir()) {
        log(QStringLiteral("cleanup: destination is a DIRECTORY (") + info.fileName() + QStringLiteral(") — left untouched; ")
            + QStringLiteral("partial parts may remain, the folder belongs to the user"));
        return;
    }
    if (existedBefore) {
        log(QStringLiteral("cleanup: destination '") + info.fileName() + QStringLiteral("' existed before this export — left in place; ")
            + QStringLiteral("a cancelled or failed export must not take away a file the user already had"));
        return;
    }
    // Reached only by a file or link that was not there when the build began; folders and earlier
    // files have returned above.
    ExportFileSystem().removeIfExists(outputURL);
}

qint64 DefaultExportService::outputBytes(double seconds, const QList<QUrl>& sources, const ExportSettings& settings,
                                         bool copies)
{
    // One packet per 1024 samples at the output's rate (the highest offered
    // when it follows the sources); the room kept at the front for the
    // sample tables grows with them.
    const int rate = std::max(sampleRateHz(settings.sampleRate).value_or(48000), 48000);
    // The rate is taken as at least 48000, so one hour counts 3600 * 48000 / 1024 = 168750
    // packets. Rounding up keeps room for a last packet that is only partly filled. A length of
    // zero or less, or one that is not a number, counts none.
    const qint64 packets = seconds > 0 ? qint64(std::ceil(seconds * double(rate) / 1024.0)) : 0;
    const qint64 tables = MoovReserve::reserveBytes(packets, 0);
    // A copied output is about as large as its sources together, so their file sizes are added up;
    // a file that does not exist adds 0. When the sum is 0 the sizes say nothing, and the estimate
    // from length and bit rate below is used instead.
    if (copies) {
        qint64 total = 0;
        for (const QUrl& source : sources)
            total += std::max<qint64>(0, QFileInfo(source.toLocalFile()).size());
        if (total > 0)
            return total + tables;
    }
    // Written as a negated comparison so that a length that is not a number is caught as well. -1
    // stands for "unknown" and is told apart from a size by its sign.
    if (!(seconds > 0))
        return -1;
    // The AAC encoder was seen to write up to 1.6 % over the bit rate on the
    // hour-long benchmark book (pink noise, 96 kbps) and up to 2 bytes a
    // packet more on short fixtures at 32 kbps; 3 % and 4 bytes a packet
    // cover both.
    // The encoder is never asked for less than the lowest rate of its
    // ladder, and takes the rung at or above the rate asked for.
    const bool mono = settings.channels == ChannelSetting::mono;
    // The rate asked for is first raised to the encoder's minimum and then to a rung of its
    // ladder. The outer max keeps the estimate from falling below the rate asked for, should the
    // ladder give a lower one.
    const std::int64_t asked = settings.bitrateKbps();
    const std::int64_t kbps
        = std::max(asked, AACEncoderLimits::bitrateAtLeast(std::max(AACEncoderLimits::minimumBitrate(mono), asked), mono));
    // One kbps is 125 bytes a second. An hour at 96 kbps is 3600 * 96 * 125 = 43200000 bytes,
    // 44496000 with the 3 %, and 168750 packets add 675000, which makes 45171000 bytes before the
    // tables are added.
    const double audio = seconds * double(kbps) * 125.0 * 1.03 + double(packets) * 4.0;
    return qint64(std::ceil(audio)) + tables;
}

std::optional<qint64> DefaultExportService::encodedOutputBytes(const QList<Bookmark>& bookmarks,
                                                              const ExportSettings& settings)
{
    // As the build reads the book: its plan without opening the sources, and the decision.
    ExportContext context;
    context.bookmarks = bookmarks;
    context.plan = ExportPlanBuilder::build(bookmarks, settings, ExportPlanBuilder::SourceChecks{});
    // The decision and the re-encode road's reference format both read the tracks, so they are
    // gathered before either is asked.
    for (const Bookmark& bookmark : bookmarks)
        context.allTracks.append(bookmark.tracks);
    const ExportDecision decision
        = ExportDecisionService().decide(settings, bookmarks, context.plan.uniqueURLs, context.allTracks);
    // Copy roads give no value, as does a book of unknown length further down. A figure from here
    // is therefore that of an encoded output, and it leaves out the encoded parts that roomNeeded
    // counts in the work area.
    if (!encodes(decision.strategy))
        return std::nullopt;
    context.settings = effectiveSettings(settings, decision);
    const qint64 bytes = neededBytes(context, decision.strategy);
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

std::unique_ptr<ExportStrategy> DefaultExportService::makeStrategy(ExportDecision::Strategy strategy) const
{
    // A factory given in the parts replaces the whole choice below, including the metadata writer
    // and the encoder handed to the strategies.
    if (m_parts.strategyFactory)
        return m_parts.strategyFactory(strategy);
    const auto writer = m_parts.metadataService;
    switch (strategy) {
    case ExportDecision::Strategy::passthroughEntireFile:
        return std::make_unique<PassthroughEntireFileStrategy>(writer);
    case ExportDecision::Strategy::passthroughConcat:
        return std::make_unique<PassthroughConcatStrategy>(writer, m_parts.encoder);
    case ExportDecision::Strategy::multiFile:
        return std::make_unique<MultiFileExportStrategy>(writer, m_parts.encoder);
    // Any other value is built by the re-encode strategy, passthroughRange as well as transcode.
    // The entire-file road above is the only one made without an encoder.
    default:
        return std::make_unique<TranscodeStrategy>(writer, m_parts.encoder);
    }
}

std::shared_ptr<ExportTask> DefaultExportService::exportBook(const QList<Bookmark>& bookmarks,
                                                             const BookMetadata& metadata, const QUrl& outputURL,
                                                             const ExportSettings& settings,
                                                             const QSet<QString>& protectedSourceIdentities,
                                                             std::function<void(const ExportProgress&)> progress,
                                                             std::function<void(const ExportOutcome&)> completion)
{
    auto task = std::make_shared<ExportOperationTask>();
    ExportContext context;
    context.bookmarks = bookmarks;
    context.metadata = metadata;
    context.outputURL = outputURL;
    context.settings = settings;
    // The token holds the task weakly, so a context waiting in the queue does not keep alive a
    // task its caller has dropped.
    context.cancelToken = std::make_shared<ExportTaskCancellationToken>(std::weak_ptr<const CancellableTask>(task));
    context.protectedSourceIdentities = protectedSourceIdentities;
    // What the output holds as the build is asked for is all it may give up.
    context.heldAtStart = ExportContext::HeldAtStart::record(outputURL);
    if (progress)
        context.progressHandler = [progress](double fraction, const QString& phase) { progress({fraction, phase}); };
    context.completion = std::move(completion);
    // The queued job holds the service weakly too. Otherwise waiting jobs would keep it alive; as
    // it is, a job that finds the service gone returns without building.
    std::weak_ptr<DefaultExportService> weakSelf = weak_from_this();
    std::weak_ptr<ExportOperationTask> weakTask = task;
    enqueue([weakSelf, weakTask, context, settings]() mutable {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // A task the caller dropped still runs (its token reads "not cancelled").
        auto running = weakTask.lock();
        if (!running)
            running = std::make_shared<ExportOperationTask>();
        // The plan reads every source's facts (and may open them): here, not on the caller's thread.
        context.plan = self->m_parts.planBuilder(context.bookmarks, settings);
        // The caller's settings are passed beside the context because body replaces
        // context.settings with the effective ones and still needs the originals for the decision
        // and the metadata items.
        if (buildsSplitParts(settings, context.outputURL))
            self->splitBody(running, std::move(context), settings);
        else
            self->body(running, std::move(context), settings);
    });
    return task;
}

std::exception_ptr DefaultExportService::fail(const ExportContext& context, bool existedBefore, bool wroteFinal,
                                              std::exception_ptr error) const
{
    // Clean-up and the rewording of the error come before the completion is posted, so the caller
    // is told only after the output path has been dealt with.
    ExportDiagnosticLogger::shared().logExportFinished();
    // A build through a part file never wrote the final name: nothing there is its own.
    if (wroteFinal)
        cleanup(context.outputURL, existedBefore);
    // A folder that went or stopped taking files mid-build is named, not
    // the hidden file the build was writing into it.
    if (!OutOfSpace::isOutOfSpace(error))
        error = ExportDestination::explainedByFolder(
            context.outputURL.toLocalFile(),
            context.settings.outputFormat != OutputFormat::m4b || context.settings.splitMode != SplitMode::off
                || QFileInfo(context.outputURL.toLocalFile()).isDir(),
            error);
    // Copied out of the context because the posted call runs later, when the context may be gone.
    // It is empty for the parts of a split build.
    const auto completion = context.completion;
    if (completion)
        StrategySupport::postToMain([completion, error] { completion(ExportOutcome::failure(error)); });
    // Returned as well as posted: splitBody gives its parts no completion and learns of a failure
    // from this value.
    return error;
}

std::exception_ptr DefaultExportService::body(const std::shared_ptr<ExportOperationTask>& task, ExportContext context,
                                              ExportSettings callerSettings)
{
    auto preferences = m_parts.preferences();
    const bool preventSleep = preferences->value(QStringLiteral("preventSystemSleepDuringExport"), false).toBool();
    // The guard is a local of body, so it lasts through a retry too and goes away on each way out.
    // Failing to hold off sleep is logged but does not stop the export.
    const auto sleepGuard = SleepPrevention::begin(preventSleep, m_parts.inhibit);
    if (preventSleep && !sleepGuard->isHolding()) {
        const QString line = QStringLiteral("sleep prevention not available (") + sleepGuard->unavailableReason()
            + QStringLiteral(") — the export goes on");
        log(line);
        Log::line(QStringLiteral("Export"), line);
    }

    auto& logger = ExportDiagnosticLogger::shared();
    logger.logExportStarted(QFileInfo(context.outputURL.toLocalFile()).path());
    log(QStringLiteral("Output file: ") + context.outputURL.toLocalFile());
    const QFileInfo outputInfo(context.outputURL.toLocalFile());
    // Read before anything is written, because cleanup later uses it to tell a file the user
    // already had from one this build made. A link whose target is gone counts as present.
    const bool existedBefore = outputInfo.exists() || outputInfo.isSymLink();
    // While this is null, the strategy writes straight to the output path. That is why the failure
    // paths pass `!part` as wroteFinal: with a part there is nothing of this build under the final
    // name to clean up.
    std::unique_ptr<OutputPart> part;
    int trackCount = 0;
    for (const Bookmark& b : context.bookmarks)
        trackCount += int(b.tracks.size());
    log(QStringLiteral("Bookmarks: %1, total tracks: %2").arg(context.bookmarks.size()).arg(trackCount));
    for (qsizetype i = 0; i < context.bookmarks.size(); ++i) {
        const Bookmark& b = context.bookmarks.at(i);
        log(QStringLiteral("  Bookmark[%1] \"%2\": %3 tracks, duration=%4s")
                .arg(i)
                .arg(b.title)
                .arg(b.tracks.size())
                .arg(secondsText(b.duration)));
        // Each track line asks the file system whether the file exists and can be read; that is
        // spared when no log is being kept.
        if (!logger.isActive())
            continue;
        for (qsizetype j = 0; j < b.tracks.size(); ++j) {
            const Track& t = b.tracks.at(j);
            const QFileInfo file(t.url().toLocalFile());
            log(QStringLiteral("    Track[%1] \"%2\" exists=%3 readable=%4 duration=%5s cachedCodec=%6 cachedSR=%7")
                    .arg(j)
                    .arg(file.fileName(), boolText(file.exists()), boolText(file.isReadable()), secondsText(t.duration()),
                         t.cachedCodec().value_or(QStringLiteral("nil")),
                         t.cachedSampleRate() ? QString::number(*t.cachedSampleRate()) : QStringLiteral("nil")));
        }
    }
    const ExportSettings& s = callerSettings;
    log(QStringLiteral("Settings: codec=%1 bitrateMode=%2 cbrBitrate=%3 channels=%4 sampleRate=%5 outputFormat=%6 passthrough=%7")
            .arg(rawValue(s.codec), rawValue(s.bitrateMode),
                 s.cbrBitrateKbps ? QString::number(*s.cbrBitrateKbps) : QStringLiteral("nil"), rawValue(s.channels),
                 rawValue(s.sampleRate), rawValue(s.outputFormat), rawValue(s.passthroughPolicy)));

    // The tracks are appended, so the context must arrive with an empty list. splitBody clears it
    // for each part, or tracks would be counted twice.
    for (const Bookmark& b : context.bookmarks)
        context.allTracks.append(b.tracks);
    DetectedTagsLog::startLoggingDetectedSourceTags(context.allTracks);

    // The task may have been cancelled while it waited in the queue; this is the first place in
    // body that looks.
    if (task->isCancelled()) {
        log(QStringLiteral("CANCELLED before start"));
        return fail(context, existedBefore, !part, std::make_exception_ptr(ExportError::cancelled()));
    }

    log(QStringLiteral("Building metadata items..."));
    context.metadataItems = MP4MetadataItemBuilder::makeItems(context.metadata, callerSettings);
    log(QStringLiteral("Metadata items built: %1 items").arg(context.metadataItems.size()));

    const ExportDecisionService decisionService(m_parts.formatChecks);
    // The decision is made from the caller's settings, since the common format of the sources, if
    // one is needed, only comes out of it. The effective settings are derived from both
    // afterwards.
    const ExportDecision decision
        = decisionService.decide(callerSettings, context.bookmarks, context.plan.uniqueURLs, context.allTracks);
    log(QStringLiteral("Decision: strategy=") + ExportDecision::strategyName(decision.strategy)
        + QStringLiteral(" canPassthrough=") + boolText(decision.canPassthrough));
    log(QStringLiteral("Decision reasons: ") + decision.reasons.join(QStringLiteral(", ")));
    if (decision.normalizationTarget)
        log(QStringLiteral("Normalization target: sampleRate=%1 channels=%2")
                .arg(decision.normalizationTarget->sampleRate)
                .arg(decision.normalizationTarget->channels));
    context.settings = effectiveSettings(callerSettings, decision);
    // The library's files and the book's own are added to what the caller passed. The set has to
    // be complete before the check further down that the output does not replace a source.
    QSet<QString> library = ExportInputs::libraryProtectedSourceIdentities(*preferences);
    if (!library.isEmpty())
        context.protectedSourceIdentities.unite(library);
    // The book's own files are never an output, whatever the caller passed.
    context.protectedSourceIdentities.unite(ExportInputs::protectedSourceIdentities(context.bookmarks));
    const ExportSettings& e = context.settings;
    log(QStringLiteral("Effective settings after normalization: codec=%1 channels=%2 sampleRate=%3 passthrough=%4 "
                       "bitrate=%5kbps")
            .arg(rawValue(e.codec), rawValue(e.channels), rawValue(e.sampleRate), rawValue(e.passthroughPolicy))
            .arg(e.bitrateKbps()));
    log(QStringLiteral("useFFmpegEncoder=") + boolText(m_parts.encoder->wrapper().isAvailable()));
    log(QStringLiteral("Entering strategy selection..."));

    const auto runStrategy = [&](ExportDecision::Strategy which) {
        // Without a part the strategy gets the context as it is, with the caller's completion, and
        // success is not reported a second time here.
        if (!part) {
            makeStrategy(which)->run(context);
            return;
        }
        // Only this copy gets the part's path and the silent completion. `context` keeps the real
        // output and the caller's completion, which a retry, a failure and the final report still
        // need.
        ExportContext building = context;
        building.outputURL = part->url();
        // The caller hears of success only once the book is in place.
        building.completion = [](const ExportOutcome&) {};
        makeStrategy(which)->run(building);
        // A cancel the strategy did not notice is caught before commit, the step that gives the
        // new file its final name. An earlier file there then stays as it was.
        if (task->isCancelled())
            throw ExportError::cancelled();
        part->commit();
        log(QStringLiteral("Output put in place: ") + QFileInfo(part->finalPath()).fileName());
        // A file that came under the name during the build stays: the
        // caller hears where the book went.
        ExportContext placed = context;
        if (part->finalPath() != outputInfo.absoluteFilePath())
            placed.outputURL = QUrl::fromLocalFile(part->finalPath());
        StrategySupport::completeWithSuccess(placed);
    };
    // Out of room is out of room on every road: never read as a damaged
    // source, never answered with a re-encode on the same full disk. The
    // free figure is read once the partial output is gone.
    // The chapter road's decoded chapters are looked at once it is taken:
    // the gapless road declines a book only once it has read its sources.
    qint64 decodedBytes = 0;
    // The hook is copied along with the context into `building` but refers to locals of body, so
    // it may be called only while body runs. decodedBytes keeps the figure it worked out, so a
    // disk that fills up later is judged with the decoded chapters included.
    context.beforeChapterDecode = [&](int rate, int channels) {
        decodedBytes = FFmpegAudioEncoder::decodedChapterBytes(Bookmark::totalDuration(context.bookmarks), rate,
                                                               channels, int(context.bookmarks.size()));
        log(QStringLiteral("Chapter road: up to %1 bytes of decoded chapters in the work area").arg(decodedBytes));
        const std::optional<ExportError> full
            = OutOfSpace::refusal(roomNeeded(context, ExportDecision::Strategy::transcode, decodedBytes));
        if (full) {
            log(QStringLiteral("OUT OF SPACE before the chapters are decoded: ") + errorCaseText(*full));
            throw *full;
        }
    };
    // `road` is the strategy that ran out of room. After a corrupted source that is transcode and
    // not the one first decided on, and the figures have to fit the build that was under way. The
    // error comes back from fail, so the handlers only need to return it.
    const auto failOutOfSpace = [&](const std::exception_ptr& error, ExportDecision::Strategy road) {
        log(QStringLiteral("OUT OF SPACE: ") + localizedDescription(error));
        if (part)
            part->discardContent();
        else
            cleanup(context.outputURL, existedBefore);
        // A refusal already names its volume and figures, and no partial build has changed them
        // since, so it is passed on as it is.
        if (isRefusal(error))
            return fail(context, existedBefore, !part, error);
        // The volume short of room, read now; the output's when none is (the room came back).
        const ExportError full = OutOfSpace::shortfall(roomNeeded(context, road, decodedBytes))
                                     .value_or(OutOfSpace::errorFor(context.outputURL.toLocalFile(),
                                                                    neededBytes(context, road)));
        log(QStringLiteral("Export failed (out of space): ") + errorCaseText(full));
        return fail(context, existedBefore, !part, std::make_exception_ptr(full));
    };
    try {
        // Only `refused` ends the build; other answers are logged and the build goes on. The error
        // names just the folder: for an output /books/out.m4b that is "books", and for an output
        // that is itself a folder it is that folder's own name.
        const DestinationWritability writable = ExportDestination::probeWritability(context.outputURL.toLocalFile());
        log(QStringLiteral("Destination writability: ") + ExportDestination::logText(writable));
        if (writable == DestinationWritability::refused) {
            const QString folder = outputInfo.isDir() ? outputInfo.fileName() : QFileInfo(outputInfo.path()).fileName();
            throw ExportError::destinationNotWritable(folder);
        }
        // One output file replacing a source would destroy the audio it is
        // made from; the per-chapter road picks free names itself.
        if (decision.strategy != ExportDecision::Strategy::multiFile) {
            // An empty answer means that no source would be replaced. The check compares against
            // the enlarged set of protected files and runs before a part is made, so a refused
            // output has not been touched.
            const QString source = ExportInputs::sourceReplacedBy(context.outputURL.toLocalFile(), context.bookmarks,
                                                                  context.protectedSourceIdentities);
            if (!source.isEmpty()) {
                log(QStringLiteral("Output is a source file, refused: ") + source);
                QString text = Localization::text(
                    "export.error.output.is.source",
                    "\u201C%@\u201D is one of the book's source files and can't be replaced by the build. Choose "
                    "another name or folder; the source file was left as it was.",
                    "Error when the chosen output file is one of the files the book is made from");
                throw ExportError::validationFailed(text.replace(QStringLiteral("%@"), outputInfo.fileName()));
            }
        }
        log(QStringLiteral("Checking strategy: multiFile=%1 splitTranscode=false canPassthrough=%2 uniqueURLs=%3")
                .arg(boolText(decision.strategy == ExportDecision::Strategy::multiFile), boolText(decision.canPassthrough))
                .arg(context.plan.uniqueURLs.size()));
        // A book that cannot fit is refused before any encoder starts and
        // before anything is written; its length makes no difference.
        if (encodes(decision.strategy)) {
            if (const std::optional<ExportError> full = OutOfSpace::refusal(roomNeeded(context, decision.strategy))) {
                log(QStringLiteral("OUT OF SPACE before the build: ") + errorCaseText(*full));
                // false for wroteFinal although `part` is still null: nothing has been written
                // yet, so the output path needs no clean-up.
                return fail(context, existedBefore, false, std::make_exception_ptr(*full));
            }
        }
        // One output file is built under a hidden part name beside its final
        // name and renamed over it only when whole; the per-chapter road
        // does the same for each of its files.
        if (decision.strategy != ExportDecision::Strategy::multiFile && !outputInfo.isDir()) {
            // The record was taken when the export was asked for, perhaps long before this job's
            // turn in the queue. The part is given that earlier state, so a file that came under
            // the name while the job waited can be told from the one the user agreed to replace.
            part = context.heldAtStart
                ? std::make_unique<OutputPart>(outputInfo.absoluteFilePath(),
                                               context.heldAtStart->of(outputInfo.absoluteFilePath()))
                : std::make_unique<OutputPart>(outputInfo.absoluteFilePath());
        }
        runStrategy(decision.strategy);
        // A null pointer means success to splitBody; each failure path returns the error instead.
        return nullptr;
    } catch (const ExportError& error) {
        // ExportError has its own handler because one of its cases, a corrupted source, is
        // answered with a second build. Whatever else arrives is dealt with in the general handler
        // below.
        log(QStringLiteral("EXPORT ERROR (ExportError): ") + errorCaseText(error));
        log(QStringLiteral("Error description: ") + error.errorDescription());
        if (!task->isCancelled() && OutOfSpace::isOutOfSpace(std::current_exception()))
            return failOutOfSpace(std::current_exception(), decision.strategy);
        if (const auto* corrupted = std::get_if<ExportError::CorruptedSourceRequiresTranscode>(&error.value())) {
            const QString details = corrupted->details;
            log(QStringLiteral("Corrupted source detected, retrying with TranscodeStrategy. Details: ") + details);
            // The retry starts from the beginning, so the progress goes back to 0 under the
            // encoding phase. The handler and the text are captured by value because the posted
            // call runs later on the main thread.
            if (context.progressHandler) {
                const auto handler = context.progressHandler;
                const QString phase = StrategySupport::phaseText(StrategySupport::Phase::encoding);
                StrategySupport::postToMain([handler, phase] { handler(0.0, phase); });
            }
            try {
                // The first try may have left data in the part. It is dropped before the second
                // one, which builds into the same part under the same final name.
                if (part)
                    part->discardContent();
                runStrategy(ExportDecision::Strategy::transcode);
                return nullptr;
            } catch (...) {
                // Cancellation is tested before lack of room, so when both apply the user is told
                // of the cancel. Only what is neither counts as a second failure.
                const std::exception_ptr retryError = std::current_exception();
                // A cancel during the retry is the user's cancel, not a second failure.
                if (task->isCancelled() || isCancellationError(retryError)) {
                    log(QStringLiteral("CANCELLED during transcode retry"));
                    return fail(context, existedBefore, !part, std::make_exception_ptr(ExportError::cancelled()));
                }
                if (OutOfSpace::isOutOfSpace(retryError))
                    return failOutOfSpace(retryError, ExportDecision::Strategy::transcode);
                log(QStringLiteral("TranscodeStrategy retry ALSO FAILED: ") + localizedDescription(retryError));
                log(QStringLiteral("Retry error description: ") + localizedDescription(retryError));
                // The result carries both errors: the corrupted source, made anew from its saved
                // details, and what stopped the retry.
                return fail(
                    context, existedBefore, !part,
                    std::make_exception_ptr(ExportError::transcodeFailedAfterRetry(
                        std::make_exception_ptr(ExportError::corruptedSourceRequiresTranscode(details)), retryError)));
            }
        }
        log(QStringLiteral("Export failed (ExportError default case): ") + errorCaseText(error));
        // Passes on the caught exception itself, so its case and contents reach the caller unless
        // fail can explain it by the state of the folder.
        return fail(context, existedBefore, !part, std::current_exception());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancel can surface here as a strategy's domain error, as an ended tool run or as some
        // other error thrown while the task was being cancelled. The caller gets the one
        // ExportError::cancelled for all of these.
        if (task->isCancelled() || isCancellationError(error)) {
            log(QStringLiteral("CANCELLED during post-processing"));
            return fail(context, existedBefore, !part, std::make_exception_ptr(ExportError::cancelled()));
        }
        if (OutOfSpace::isOutOfSpace(error))
            return failOutOfSpace(error, decision.strategy);
        QString typeName;
        try {
            // Rethrown only to read the type for the log. typeid on a reference to a polymorphic
            // class gives the type actually thrown; what does not derive from std::exception has
            // no such name and is logged as unknown.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            typeName = QString::fromLatin1(typeid(e).name());
        } catch (...) {
            typeName = QStringLiteral("unknown");
        }
        log(QStringLiteral("EXPORT ERROR (generic): ") + localizedDescription(error));
        log(QStringLiteral("Error type: ") + typeName + QStringLiteral(", description: ") + localizedDescription(error));
        return fail(context, existedBefore, !part, error);
    }
}

void DefaultExportService::splitBody(const std::shared_ptr<ExportOperationTask>& task, ExportContext context,
                                     ExportSettings callerSettings)
{
    const auto completion = context.completion;
    // The one report for the whole split build, posted to the main thread. The completion is
    // captured by value since the call runs after this function may have returned.
    const auto finish = [completion](ExportOutcome outcome) {
        if (completion)
            StrategySupport::postToMain([completion, outcome] { completion(outcome); });
    };
    const QString folder = context.outputURL.toLocalFile();
    // A length rule given in the parts takes the place of the one in the settings.
    const double segment =
        m_parts.splitSegment ? m_parts.splitSegment(callerSettings) : callerSettings.splitSegmentDuration();
    const QList<double> lengths = SplitExport::chapterLengths(context.bookmarks);
    const QList<SplitExport::PartRange> parts =
        SplitExport::plan(lengths, Bookmark::totalDuration(context.bookmarks), segment, callerSettings.snapToChapters);
    // An empty plan is reported before the folder is looked at, so the code below can count on at
    // least one part.
    if (parts.isEmpty()) {
        log(QStringLiteral("Split build: no chapters to split"));
        finish(ExportOutcome::failure(std::make_exception_ptr(ExportError::noSourceFiles())));
        return;
    }

    auto preferences = m_parts.preferences();
    const QString base = ExportFilenameFormat::outputBaseName(
        context.metadata, preferences->value(QStringLiteral("exportFilenameFormat")));
    // Names of protected files and of the book's own sources count as taken too, so a part does
    // not land on one of them.
    QSet<QString> taken = context.protectedSourceIdentities;
    taken.unite(ExportInputs::protectedSourceIdentities(context.bookmarks));
    // Parts are only ever written under names nothing in the folder has yet.
    const std::optional<QString> stem = SplitExport::freeStem(folder, base, int(parts.size()), taken);
    if (!stem) {
        log(QStringLiteral("Split build: no free part names for '") + base + QStringLiteral("'"));
        QString text = Localization::text(
            "export.error.split.no.free.name",
            "There is no free name for the parts of \u201C%@\u201D in the chosen folder. Choose another folder; "
            "nothing was changed.",
            "Error when every name for the parts of a split build is taken");
        finish(ExportOutcome::failure(
            std::make_exception_ptr(ExportError::validationFailed(text.replace(QStringLiteral("%@"), base)))));
        return;
    }
    log(QStringLiteral("Split build: %1 parts as '%2' in %3")
            .arg(parts.size())
            .arg(SplitExport::partFileName(*stem, 1), folder));

    ExportSettings partSettings = callerSettings;
    // Each part is built as an ordinary single file. With the split mode left on, fail would treat
    // a part's output path as a folder when it explains an error.
    partSettings.splitMode = SplitMode::off;
    double total = 0;
    for (const SplitExport::PartRange& part : parts)
        total += part.duration;
    // The whole book's room is looked at before the first part is encoded:
    // every part in the folder, and the longest part's encoded pieces in the
    // work area. Each part's build looks again as it starts.
    {
        QList<Track> tracks;
        for (const Bookmark& b : context.bookmarks)
            tracks.append(b.tracks);
        // Decided for the whole book, while body decides again for each part from that part's
        // chapters alone. This result serves only the check of the room.
        const ExportDecision decision = ExportDecisionService(m_parts.formatChecks)
                                            .decide(partSettings, context.bookmarks, context.plan.uniqueURLs, tracks);
        if (encodes(decision.strategy)) {
            ExportContext whole = context;
            whole.allTracks = tracks;
            whole.settings = effectiveSettings(partSettings, decision);
            // Parts are built one after another, so the work area needs room for the longest only,
            // while the folder has to take them all. With parts of 3600, 3600 and 1800 seconds,
            // the work area is judged by 3600 and the folder by 9000.
            double longest = 0;
            for (const SplitExport::PartRange& part : parts)
                longest = std::max(longest, part.duration);
            const QList<OutOfSpace::Need> needs{
                {folder, neededBytes(whole, decision.strategy)},
                {WorkArea::folder(), outputBytes(longest, {}, encodingSettings(whole, decision.strategy), false)}};
            if (const std::optional<ExportError> full = OutOfSpace::refusal(needs)) {
                log(QStringLiteral("Split build: OUT OF SPACE before the first part: ") + errorCaseText(*full));
                finish(ExportOutcome::failure(std::make_exception_ptr(*full)));
                return;
            }
        }
    }

    const auto progress = context.progressHandler;
    const QDir dir(folder);
    QList<QUrl> written;
    // Takes the list by reference, so it sees the parts added after this point. The list is not
    // emptied, and the log line after a removal can still give its size.
    const auto removeWritten = [&written] {
        for (const QUrl& url : std::as_const(written))
            ExportFileSystem().removeIfExists(url);
    };

    double done = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const SplitExport::PartRange& part = parts.at(i);
        // Each part starts from a fresh copy of the whole request, so nothing body changed for one
        // part carries over to the next.
        ExportContext partContext = context;
        partContext.bookmarks = context.bookmarks.mid(part.firstChapter, part.chapterCount);
        partContext.allTracks.clear();
        partContext.outputURL = QUrl::fromLocalFile(dir.filePath(SplitExport::partFileName(*stem, int(i) + 1)));
        // The plan has to match the part's own chapters; the one in the copied context covers the
        // whole book.
        partContext.plan = m_parts.planBuilder(partContext.bookmarks, partSettings);
        // The caller must hear once, at the end. A completion left here would report each part as
        // if the export were over.
        partContext.completion = nullptr;
        partContext.progressHandler = nullptr;
        if (progress) {
            // Each part fills a share of the bar equal to its share of the length. With parts of
            // 3600, 3600 and 1800 seconds, the second begins at 0.4 and stands at 0.4 + 0.4 * 0.5
            // = 0.6 when half done. Without known lengths the parts share equally: the second of
            // four runs from 0.25 to 0.5.
            const double before = total > 0 ? done / total : double(i) / double(parts.size());
            const double share = total > 0 ? part.duration / total : 1.0 / double(parts.size());
            partContext.progressHandler = [progress, before, share](double fraction, const QString& phase) {
                // The fraction is clamped before scaling, so a part cannot run into the next one's
                // share, and the sum is clamped again against rounding.
                progress(std::clamp(before + share * std::clamp(fraction, 0.0, 1.0), 0.0, 1.0), phase);
            };
        }
        // Parts and chapters are counted from 0 inside and from 1 in the log: firstChapter 3 with
        // 4 chapters is shown as 4-7.
        log(QStringLiteral("Split build: part %1 of %2, chapters %3-%4")
                .arg(i + 1)
                .arg(parts.size())
                .arg(part.firstChapter + 1)
                .arg(part.firstChapter + part.chapterCount));
        // Called directly and not queued: this already runs on the one worker, and a job queued
        // from here could not start before this one ended.
        const std::exception_ptr error = body(task, partContext, partSettings);
        if (QFileInfo::exists(partContext.outputURL.toLocalFile()))
            written.append(partContext.outputURL);
        // A part can be built in full and the task still be cancelled; the parts so far are then
        // removed as well, since a split build is delivered whole or not at all. When `error` is
        // null the task was cancelled, and it is reported as such.
        if (error || task->isCancelled()) {
            const bool cancelled = task->isCancelled() || isCancellationError(error);
            removeWritten();
            log(QStringLiteral("Split build: part %1 %2 — removed the %3 part file(s) this build had written")
                    .arg(i + 1)
                    .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"))
                    .arg(written.size()));
            finish(ExportOutcome::failure(cancelled ? std::make_exception_ptr(ExportError::cancelled()) : error));
            return;
        }
        // Advanced only after a finished part, so the next part's starting point on the bar rests
        // on completed lengths.
        done += part.duration;
    }
    log(QStringLiteral("Split build: all %1 parts written").arg(parts.size()));
    // The caller gets one address for the whole set, that of the first part.
    finish(ExportOutcome::success(
        written.isEmpty() ? QUrl::fromLocalFile(dir.filePath(SplitExport::partFileName(*stem, 1))) : written.first()));
}
