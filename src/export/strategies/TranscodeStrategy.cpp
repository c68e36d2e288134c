/*
 * Re-encodes a book and hands the result on for tags, chapters and cover. run() first flattens the
 * export context into a list of inputs, each tied to a bookmark, and settles the encoder settings.
 * It then tries up to three ways of encoding, in order, and takes the first that yields a book;
 * the last goes through chapter files that are checked, muxed, timed and then deleted. Each way
 * turns its part starts into chapters through chapterList() and ends in finishBook(). The inputs
 * and their map to bookmarks are matched by position, so both must keep the same order throughout.
 */
#include "export/strategies/TranscodeStrategy.h"

#include "export/ChapterTiming.h"
#include "export/HardwareInfo.h"
#include "export/encoding/ChainedOggLinks.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/StrategySupport.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "model/ExportError.h"
#include "model/RawValue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cmath>

using StrategySupport::Phase;
using StrategySupport::phaseText;

namespace transcode_detail {

void log(const QString& line)
{
    ExportDiagnosticLogger::shared().log(QStringLiteral("[Transcode] ") + line);
}

// The seconds a chapter's sources promise: its spans, else its files'
// imported durations.
double promisedSeconds(const ChapterInput& chapter, const TrackLookup& tracks)
{
    // A file without a known track counts as 0 seconds. That can only lower the promise, so an
    // unknown length does not make a chapter look short.
    return chapter.playedSeconds([&](const QUrl& file) {
        const Track* track = tracks.find(file);
        return track ? track->duration() : 0.0;
    });
}

} // namespace transcode_detail

// The two lists are matched by position and compared only as far as the shorter one reaches.
std::optional<QString> TranscodeStrategy::shortSourceMessage(const QList<ChapterInput>& chapters,
                                                            const QList<double>& writtenSeconds,
                                                            const TrackLookup& tracks)
{
    for (qsizetype i = 0; i < chapters.size() && i < writtenSeconds.size(); ++i) {
        const ChapterInput& chapter = chapters.at(i);
        const double promised = transcode_detail::promisedSeconds(chapter, tracks);
        const double written = writtenSeconds.at(i);
        // A frame or two per file is the encoders' rounding; more is audio
        // the source does not have.
        const double tolerance = 0.1 + 0.05 * double(std::max<qsizetype>(1, chapter.files.size()));
        // With three files the tolerance is 0.1 + 3 * 0.05 = 0.25 s: of 600 s promised, 599.8 s
        // written passes and 599.7 s does not. A chapter with nothing promised or with a length
        // that could not be read (not finite) is passed over, as there is nothing to compare.
        if (promised <= 0 || !std::isfinite(written) || promised - written <= tolerance)
            continue;
        // Only the chapter's total is known, not which file fell short, so all its files are
        // named.
        QStringList names;
        for (const QUrl& file : chapter.files)
            names << file.fileName();
        return StrategySupport::shortSourceText(names, promised - written, promised);
    }
    return std::nullopt;
}

TranscodeStrategy::TranscodeStrategy(std::shared_ptr<MetadataWritingService> metadataService, std::shared_ptr<FFmpegAudioEncoder> encoder)
    : BaseExportStrategy(std::move(metadataService)), m_encoder(std::move(encoder))
{
    // A gapless book keeps a room for its moov at the front, as the copy road's does.
    setFastStart(StrategySupport::placeMoovAtFront);
}

std::pair<double, double> TranscodeStrategy::trackChapterTiming(double fallbackStart, const Track& track)
{
    return {ChapterInput::parseChapterStart(track.comment()).value_or(fallbackStart), track.duration()};
}

// Two sources of inputs: one audio file with several bookmarks is cut by time ranges taken from
// the bookmarks, and everything else uses the plan's chapters as they are. Both branches must fill
// chapters and inputToBookmark in step, since the sum at the end and chapterList() look up the
// owner of input k at position k.
TranscodeStrategy::PreparedInputs TranscodeStrategy::prepareInputs(const ExportContext& context)
{
    PreparedInputs prepared;
    const auto& bookmarks = context.bookmarks;
    bool fromBookmarks = false;
    if (context.plan.uniqueURLs.size() == 1 && bookmarks.size() > 1) {
        const QUrl source = context.plan.uniqueURLs.first();
        // The length only decides whether this branch is taken. If it cannot be measured, the
        // plan's chapters are used; the ranges themselves come from the bookmarks.
        const double length = ChapterTiming::measuredDuration(source);
        if (length > 0) {
            fromBookmarks = true;
            for (qsizetype i = 0; i < bookmarks.size(); ++i) {
                const Bookmark& bookmark = bookmarks.at(i);
                // Several tracks that all point at the same file are chapters inside that file
                // grouped under one bookmark. Each becomes an input of its own, and all of them
                // map to bookmark i.
                const bool embedded = bookmark.tracks.size() > 1
                    && std::all_of(bookmark.tracks.begin(), bookmark.tracks.end(),
                                   [&](const Track& t) { return t.url() == bookmark.tracks.first().url(); });
                auto add = [&](double start, double duration, const QString& title) {
                    ChapterInput input;
                    input.title = title;
                    input.files = {source};
                    input.timeRange = MediaTimeRange::fromSeconds(std::max(start, 0.0), std::max(duration, 0.0));
                    prepared.chapters.append(input);
                    prepared.inputToBookmark.append(int(i));
                };
                if (embedded) {
                    // `running` is where the next track begins if its note gives no start. From an
                    // offset of 100 s, tracks of 30 s and 40 s without notes give 100-130 and
                    // 130-170; if the second note says 135, it spans 135-175 and a third track
                    // would start at 175 by default.
                    double running = bookmark.startOffset;
                    for (const Track& track : bookmark.tracks) {
                        const auto [start, duration] = trackChapterTiming(running, track);
                        add(start, duration, track.title());
                        running = start + duration;
                    }
                } else {
                    add(bookmark.startOffset, bookmark.duration, bookmark.title);
                }
            }
            prepared.inputURLs = {source};
        }
    }
    if (!fromBookmarks) {
        prepared.chapters = context.plan.chapters;
        const int lastBookmark = int(bookmarks.size()) - 1;
        for (qsizetype k = 0; k < prepared.chapters.size(); ++k) {
            prepared.inputURLs.append(prepared.chapters.at(k).files);
            // Where the plan's map is too short, input k goes to bookmark k, or to the last
            // bookmark if there are fewer. Without bookmarks the fallback is -1, which the owner
            // check further down leaves out of the sum.
            prepared.inputToBookmark.append(k < context.plan.chapterToBookmarkMap.size()
                                                ? context.plan.chapterToBookmarkMap.at(k)
                                                : std::min(int(k), lastBookmark));
        }
    }
    const TrackLookup tracks(context.allTracks);
    for (qsizetype k = 0; k < prepared.chapters.size(); ++k) {
        const ChapterInput& input = prepared.chapters.at(k);
        // The imported duration is preferred because it is at hand; the file is measured only when
        // its track is unknown or has no positive duration.
        const double seconds = input.playedSeconds([&](const QUrl& file) {
            const Track* track = tracks.find(file);
            const double known = track ? track->duration() : 0;
            return known > 0 ? known : ChapterTiming::measuredDuration(file);
        });
        const int owner = prepared.inputToBookmark.at(k);
        if (owner >= 0 && owner < bookmarks.size())
            prepared.selectionSeconds += seconds;
    }
    return prepared;
}

// Only the first track with the first input's URL is looked at. If its rate is known but its
// channel count is not, the rate is kept and 2 channels are assumed.
std::pair<int, int> TranscodeStrategy::referenceSourceFormat(const QList<QUrl>& inputURLs, const QList<Track>& tracks)
{
    if (inputURLs.isEmpty())
        return {44100, 2};
    for (const Track& track : tracks) {
        if (track.url() != inputURLs.first())
            continue;
        if (!track.cachedSampleRate())
            return {44100, 2};
        return {int(*track.cachedSampleRate()), int(track.cachedChannels().value_or(2))};
    }
    return {44100, 2};
}

ExportSettings TranscodeStrategy::effectiveSettings(const ExportSettings& settings, std::pair<int, int> reference)
{
    ExportSettings effective = settings;
    effective.normalize();
    // This has to come before the automatic values are resolved, or the source's channel count
    // would decide instead of mono.
    if (effective.sampleRate == SampleRateOption::hz22050 && effective.channels == ChannelSetting::automatic)
        effective.channels = ChannelSetting::mono;
    effective.passthroughPolicy = PassthroughPolicy::disabled;
    if (effective.sampleRate == SampleRateOption::automatic || effective.channels == ChannelSetting::automatic)
        effective.resolveAutoValues(reference.first, reference.second);
    // Judged after the automatic values are settled, so that it sees the final rate and channels.
    // The bitrate is then held to 32-64 kbps: 128 becomes 64, 24 becomes 32.
    if (effective.sampleRate == SampleRateOption::hz22050 && effective.channels == ChannelSetting::mono)
        effective.cbrBitrateKbps = std::clamp<std::int64_t>(effective.bitrateKbps(), 32, 64);
    return effective;
}

QList<ChapterInfo> TranscodeStrategy::chapterList(const QList<Bookmark>& bookmarks, const QList<double>& partStarts,
                                                  double audioEnd, const QList<int>& inputToBookmark, bool grouped,
                                                  bool stopAtMissingFile)
{
    QList<ChapterInfo> chapters;
    if (partStarts.isEmpty() || bookmarks.isEmpty())
        return chapters;
    // The start of each bookmark: the start of its first part.
    QList<std::optional<double>> starts(bookmarks.size());
    if (grouped) {
        // The first part of a bookmark sets its start and later ones are ignored. With owners 0,
        // 0, 1 and part starts 0, 30, 70, the bookmarks start at 0 and 70.
        for (qsizetype k = 0; k < partStarts.size() && k < inputToBookmark.size(); ++k) {
            const int owner = inputToBookmark.at(k);
            if (owner >= 0 && owner < starts.size() && !starts[owner])
                starts[owner] = partStarts.at(k);
        }
    } else {
        for (qsizetype j = 0; j < bookmarks.size() && j < partStarts.size(); ++j)
            starts[j] = partStarts.at(j);
    }
    double previousEnd = 0;
    for (qsizetype j = 0; j < bookmarks.size(); ++j) {
        const bool hasPart = starts.at(j).has_value();
        double start = audioEnd;
        if (hasPart) {
            start = *starts.at(j);
        } else if (grouped) {
            // A chapter without parts of its own begins where the next part does.
            start = audioEnd;
            for (qsizetype n = j + 1; n < starts.size(); ++n)
                if (starts.at(n)) {
                    start = *starts.at(n);
                    break;
                }
            // previousEnd holds the start of the chapter listed just before, so a chapter without
            // parts cannot land ahead of it. With starts 0, none, 70 the middle chapter gets 70;
            // if no later bookmark has a part, it gets the end of the audio.
            start = std::max(start, previousEnd);
        }
        chapters.append({ChapterTiming::chapterTitle(bookmarks.at(j).title, j), std::max(0.0, start),
                         bookmarks.at(j).artworkData});
        previousEnd = start;
        // Checked after the append, so the first bookmark without a part is still listed and only
        // those behind it are dropped.
        if (!hasPart && !grouped && stopAtMissingFile)
            break;
    }
    return chapters;
}

// Deletes the files and then the whole folder of the first one, with anything else in it. The
// files must therefore lie in a folder that holds nothing worth keeping. An empty list does
// nothing.
void TranscodeStrategy::removeChapterFiles(const QList<QUrl>& files)
{
    for (const QUrl& file : files)
        QFile::remove(file.toLocalFile());
    if (!files.isEmpty())
        QDir(QFileInfo(files.first().toLocalFile()).path()).removeRecursively();
}

void TranscodeStrategy::run(const ExportContext& context)
{
    using transcode_detail::log;
    log(QStringLiteral("========== STRATEGY STARTED =========="));
    log(QStringLiteral("Preparing inputs..."));
    PreparedInputs prepared = prepareInputs(context);
    // A chained Ogg source is read link by link; the links live as long as the build.
    ChainedOggLinks chainedLinks;
    // Only the chapters are replaced. inputToBookmark stays as it was, so the expanded list must
    // match it position by position, and inputURLs still names the sources by which
    // referenceSourceFormat() finds the track.
    prepared.chapters = chainedLinks.expand(prepared.chapters);
    log(QStringLiteral("Prepared: %1 chapters, %2 input URLs, selectionSeconds=%3")
            .arg(prepared.chapters.size())
            .arg(prepared.inputURLs.size())
            .arg(QString::asprintf("%.1f", prepared.selectionSeconds)));
    const int workers = HardwareInfo::exportWorkerCount(int(prepared.chapters.size()), QSettings());
    const ExportSettings effective
        = effectiveSettings(context.settings, referenceSourceFormat(prepared.inputURLs, context.allTracks));
    // The encoder writes AAC-LC for every setting.
    const double referenceDuration = prepared.selectionSeconds;
    log(QStringLiteral("Codec=%1 referenceDuration=%2s")
            .arg(rawValue(effective.codec), QString::asprintf("%.1f", referenceDuration)));
    log(QStringLiteral("Effective: bitrate=%1kbps channels=%2 sampleRate=%3 concurrency=%4")
            .arg(effective.cbrBitrateKbps ? QString::number(*effective.cbrBitrateKbps) : QStringLiteral("nil"),
                 rawValue(effective.channels), rawValue(effective.sampleRate))
            .arg(workers));

    throwIfCancelled(context);
    log(QStringLiteral("===== ENCODING PHASE START ====="));
    reportProgress(phaseText(Phase::encoding), context, 0.0);

    const auto token = context.cancelToken;
    // The token is captured by value, and a null token means the export cannot be cancelled.
    const auto isCancelled = [token] { return token && token->isCancelled(); };
    const auto encodeProgress = [this, &context](double p) {
        // Encoding fills the first 80 % of the bar: 0.5 is reported as 0.4, a negative value as 0,
        // and both NaN and anything from 1 up as 0.8.
        double fraction = 0.8;
        if (!std::isnan(p) && p < 1)
            fraction = 0.8 * std::max(p, 0.0);
        reportProgress(phaseText(Phase::encoding), context, fraction);
    };
    log(QStringLiteral("Using AAC-LC segment encoding; concurrency=%1 files=%2")
            .arg(workers)
            .arg(prepared.chapters.size()));
    QElapsedTimer timer;
    timer.start();
    // Preferred: a few long runs whose parts join without a gap.
    // Its parts are stretches of audio, not chapters, so the chapter count does not bound them.
    const int partWorkers = HardwareInfo::exportWorkerCount(1 << 20, QSettings());
    // Shared end of the first two ways, which both give back chapter starts and the length of the
    // audio. The cancel check stands here so that a cancelled export does not go on to the
    // metadata.
    auto finishGapless = [&](const FFmpegAudioEncoder::GaplessBook& book) {
        log(QStringLiteral("Encoded and joined %1 gapless parts in %2s")
                .arg(book.parts)
                .arg(QString::asprintf("%.2f", timer.elapsed() / 1000.0)));
        throwIfCancelled(context);
        // Unequal counts mean that bookmarks own several inputs, such as 12 inputs for 3
        // bookmarks, and the map is needed. With equal counts part j is bookmark j.
        const bool grouped = prepared.chapters.size() != context.bookmarks.size();
        finishBook(context, chapterList(context.bookmarks, book.chapterStarts, book.audioSeconds,
                                        prepared.inputToBookmark, grouped, !grouped));
    };
    // An empty result means this way does not take the book, and the next one is tried. A book
    // that is returned already lies at outputURL.
    if (const auto book = m_encoder->encodeGaplessBook(prepared.chapters, effective, partWorkers, context.outputURL,
                                                       encodeProgress, isCancelled, context.allTracks,
                                                       StrategySupport::moovExtraBytes(context))) {
        finishGapless(*book);
        return;
    }
    // Else every chapter decoded as its sources play, and the decoded book
    // encoded as one: no chapter keeps an encoder's priming or padding.
    // A source cut short after its index decodes to less than it promised:
    // the book would be short with no word said, so it is not built.
    const auto refuseShortSources = [&](const QList<double>& decodedSeconds) {
        // Passed to encodeChapterBook() as a callback, so its throw passes through that call. The
        // chapter files of the last way get the same test below, with lengths read from the files.
        if (const auto message = shortSourceMessage(prepared.chapters, decodedSeconds, context.allTracks)) {
            log(QStringLiteral("SHORT SOURCE: ") + *message);
            throw ExportError::validationFailed(*message);
        }
    };
    if (const auto book = m_encoder->encodeChapterBook(prepared.chapters, effective, partWorkers, context.outputURL,
                                                       encodeProgress, isCancelled, context.allTracks,
                                                       StrategySupport::moovExtraBytes(context), refuseShortSources,
                                                       context.beforeChapterDecode)) {
        finishGapless(*book);
        return;
    }
    const QList<QUrl> files = m_encoder->batchEncodeChapters(prepared.chapters, effective, workers, encodeProgress,
                                                             isCancelled, context.allTracks);
    log(QStringLiteral("Encoded %1 segments in %2s")
            .arg(files.size())
            .arg(QString::asprintf("%.2f", timer.elapsed() / 1000.0)));
    // A source cut short after its index decodes to less than it promised:
    // the book would be short with no word said, so it is not built.
    if (files.size() == prepared.chapters.size()) {
        if (const auto message
            = shortSourceMessage(prepared.chapters, StrategySupport::writtenPartLengths(files), context.allTracks)) {
            log(QStringLiteral("SHORT SOURCE: ") + *message);
            // This throw happens ahead of the try block below, so the chapter files have to be
            // deleted here.
            removeChapterFiles(files);
            throw ExportError::validationFailed(*message);
        }
    }
    try {
        // Inside the try block on purpose: a cancel at this point also deletes the chapter files
        // before it is passed on.
        throwIfCancelled(context);
        log(QStringLiteral("===== MUX PHASE START ====="));
        reportProgress(phaseText(Phase::merging), context, 0.8);
        timer.restart();
        m_encoder->muxChapterFiles(
            files, context.outputURL, effective,
            [this, &context](double p) {
                // Muxing takes the stretch from 0.8 to 0.9, so half done is reported as 0.85; NaN
                // and values from 1 up count as done.
                const double fraction = std::isnan(p) || p >= 1 ? 0.9 : 0.8 + 0.1 * std::max(p, 0.0);
                reportProgress(phaseText(Phase::merging), context, fraction);
            },
            isCancelled, false, true, referenceDuration);
        log(QStringLiteral("Mux completed in %1s").arg(QString::asprintf("%.2f", timer.elapsed() / 1000.0)));
    } catch (...) {
        removeChapterFiles(files);
        throw;
    }

    // Where each part really begins in the output.
    QList<ChapterInfo> chapters;
    const bool grouped = files.size() == prepared.inputToBookmark.size() && files.size() != context.bookmarks.size();
    // This duration only goes to the log. The chapter times are worked out from the parts below.
    const double outputSeconds = ChapterTiming::measuredDuration(context.outputURL);
    {
        const qint64 size = QFileInfo::exists(context.outputURL.toLocalFile())
            ? QFileInfo(context.outputURL.toLocalFile()).size()
            : -1;
        log(QStringLiteral("POST-MUX: measured duration=%1s fileSize=%2")
                .arg(QString::asprintf("%.2f", outputSeconds))
                .arg(size));
        const QList<double> starts = StrategySupport::joinedPartStarts(files, context.outputURL);
        const QList<double> lengths = StrategySupport::writtenPartLengths(files);
        double end = 0;
        for (double length : lengths)
            end += length;
        // The end of the audio in output time: parts of 100 s and 200 s with 0.05 s hidden at the
        // front end at 299.95 s. chapterList() uses it for bookmarks without a part.
        end = std::max(0.0, end - StrategySupport::outputLeadingSkip(context.outputURL));
        chapters = chapterList(context.bookmarks, starts, end, prepared.inputToBookmark, grouped, !grouped);
    }
    // Not earlier, since the starts and lengths above are read from these files.
    removeChapterFiles(files);
    finishBook(context, chapters);
}

void TranscodeStrategy::finishBook(const ExportContext& context, const QList<ChapterInfo>& chapters)
{
    using transcode_detail::log;
    QElapsedTimer timer;
    log(QStringLiteral("===== METADATA PHASE START ====="));
    log(QStringLiteral("Chapter infos: %1 chapters").arg(chapters.size()));
    for (qsizetype i = 0; i < chapters.size(); ++i)
        log(QStringLiteral("  chapter[%1] \"%2\" startTime=%3s")
                .arg(i)
                .arg(chapters.at(i).title, QString::asprintf("%.3f", chapters.at(i).startTime)));
    reportProgress(phaseText(Phase::metadata), context, 0.9);
    timer.restart();
    // If this throws, neither the completion lines nor the success report below are reached.
    finalizeOutput(context, chapters, std::make_pair(0.95, 0.98));
    log(QStringLiteral("Metadata+chapters written in %1s").arg(QString::asprintf("%.2f", timer.elapsed() / 1000.0)));
    const QFileInfo output(context.outputURL.toLocalFile());
    if (output.exists())
        log(QStringLiteral("Output file size: %1KB (%2MB)")
                .arg(output.size() / 1024)
                .arg(QString::asprintf("%.1f", output.size() / 1048576.0)));
    reportProgress(phaseText(Phase::finalizing), context, 1.0);
    log(QStringLiteral("========== STRATEGY COMPLETED =========="));
    ExportDiagnosticLogger::shared().logExportFinished();
    // Success is reported last, once the output is finalized and the export log has been closed
    // off.
    StrategySupport::completeWithSuccess(context);
}
