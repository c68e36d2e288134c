// The book encode in a few long ffmpeg runs: the book's sources are counted
// to the sample, cut into stretches on the AAC frame grid (one per worker, or
// for a long book a queue of more, shorter towards the end, that the workers
// take in book order), each stretch encoded with a few frames of overlap on
// both sides, and the parts joined by packet copy so that no encoder priming
// or padding stays inside. An encoder left without a part takes over the
// later half of the part that holds up the book most, which is then cut there.
// A part that begins inside a source decodes it from a seek point shortly
// before its stretch, not from the source's start.

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/GaplessJoin.h"
#include "export/encoding/GaplessParts.h"
#include "export/encoding/GaplessPieces.h"
#include "export/encoding/SourceSampleScan.h"
#include "export/replace/FileOperations.h"
#include "export/strategies/OutOfSpace.h"

#include "mp4/FtypPatcher.h"
#include "mp4/MoovReserve.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/PrivateFolder.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace gapless_encoding_detail {

void log(const QString& line) { ExportDiagnosticLogger::shared().log(QStringLiteral("[GaplessEncoding] ") + line); }
QString fileName(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }

} // namespace gapless_encoding_detail

QList<FFmpegAudioEncoder::GaplessInput> FFmpegAudioEncoder::gaplessPartInputs(
    const QList<GaplessSource>& sources, const std::optional<SourceSampleScan::SeekStart>& from)
{
    // Opus and Vorbis decoders carry state from one file into the next
    // (Vorbis even gives the first packet of the next file as audio).
    auto ownDecoder = [](const SourceSampleScan& scan) {
        return scan.codec == QLatin1String("opus") || scan.codec == QLatin1String("vorbis");
    };
    QList<GaplessInput> inputs;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const SourceSampleScan& scan = sources[i].scan;
        // A source that plays nothing adds nothing to the part.
        if (scan.samples <= 0 && !(i == 0 && from))
            continue;
        // One list is read by one decoder: a source of another codec starts an input of its own.
        const bool joins = !inputs.isEmpty() && inputs.last().stream == scan.stream && !ownDecoder(scan)
                           && !ownDecoder(sources[i - 1].scan) && scan.codec == sources[i - 1].scan.codec;
        if (!joins) {
            GaplessInput input;
            input.stream = std::max(scan.stream, 0);
            input.fromSeekPoint = i == 0 && from.has_value();
            if (input.fromSeekPoint)
                input.keepFrom = std::max<std::int64_t>(from->keep.sample - from->landing.sample, 0);
            inputs.append(input);
        }
        const std::int64_t skipped = i == 0 && from ? from->keep.sample : 0;
        inputs.last().paths.append(sources[i].path);
        inputs.last().decoded.append(std::max<std::int64_t>(scan.samples + scan.decodedPastEnd - skipped, 0));
        inputs.last().pastEnd.append(scan.decodedPastEnd);
    }
    return inputs;
}

QStringList FFmpegAudioEncoder::gaplessPartArguments(const QList<GaplessInput>& inputs, std::int64_t trimStart,
                                                     std::int64_t trimEnd, const QStringList& codecArguments,
                                                     int threads, const QString& outputPath, const QString& outputFormat,
                                                     const QString& outputFilter)
{
    // Timestamps are made from the sample count, so the cut does not depend
    // on how the sources' own timestamps line up. A list that seeks into its
    // first source starts at the landing point's packet (timed 0) and keeps
    // what is timed from the keep point's packet on: what ffmpeg decodes
    // before that (from the landing point, or a packet or more early) primes
    // the decoder and is dropped. The timestamps are kept as read: shifted to
    // start at 0, a packet landed early would move every sample by its length.
    // Status lines ten times a second: a run whose rest went to another run
    // is stopped soon after it has written what it keeps.
    QStringList arguments{QStringLiteral("-stats_period"), QStringLiteral("0.1")};
    if (std::any_of(inputs.begin(), inputs.end(), [](const GaplessInput& input) { return input.fromSeekPoint; }))
        arguments.append(QStringLiteral("-copyts"));
    QStringList graph;
    QString joined;
    for (qsizetype k = 0; k < inputs.size(); ++k) {
        const GaplessInput& input = inputs[k];
        arguments += QStringList{QStringLiteral("-fflags"), QStringLiteral("+genpts+igndts"), QStringLiteral("-f"),
                                 QStringLiteral("concat"),  QStringLiteral("-safe"),          QStringLiteral("0"),
                                 QStringLiteral("-i"),      validatePath(input.listPath)};
        QString chain = QStringLiteral("[%1:%2]").arg(k).arg(input.stream);
        if (input.fromSeekPoint)
            chain += QStringLiteral("atrim=start_pts=%1,").arg(input.keepFrom);
        chain += QStringLiteral("asetpts=N/SR/TB");
        // What a source decodes past its end is cut out: between sources by
        // splitting the input there, after the last one by its end.
        QStringList points;
        std::int64_t at = 0;
        std::int64_t plays = 0;
        for (qsizetype j = 0; j < input.decoded.size(); ++j) {
            const std::int64_t cut = std::clamp<std::int64_t>(input.pastEnd.value(j), 0, input.decoded[j]);
            at += input.decoded[j];
            plays += input.decoded[j] - cut;
            if (cut > 0 && j + 1 < input.decoded.size())
                points << QString::number(at - cut) << QString::number(at);
        }
        const QString label = QStringLiteral("[in%1]").arg(k);
        if (!points.isEmpty()) {
            QString outputs;
            QString kept;
            for (qsizetype n = 0; n <= points.size(); ++n) {
                const QString segment = QStringLiteral("[in%1s%2]").arg(k).arg(n);
                outputs += segment;
                if (n % 2 == 0)
                    kept += segment;
                else
                    graph << segment + QStringLiteral("anullsink");
            }
            graph << chain + QStringLiteral(",asegment=samples=") + points.join(QLatin1Char('|')) + outputs;
            chain = kept + QStringLiteral("concat=n=%1:v=0:a=1").arg(points.size() / 2 + 1);
        }
        if (plays < at)
            chain += QStringLiteral(",atrim=end_sample=%1").arg(plays);
        graph << chain + label;
        joined += label;
    }
    QString tail = QStringLiteral("asetpts=N/SR/TB,atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB")
                       .arg(trimStart)
                       .arg(trimEnd);
    if (!outputFilter.isEmpty())
        tail += QLatin1Char(',') + outputFilter;
    tail += QStringLiteral("[out]");
    if (inputs.size() > 1)
        tail.prepend(QStringLiteral("concat=n=%1:v=0:a=1,").arg(inputs.size()));
    graph << joined + tail;
    return arguments
           + QStringList{QStringLiteral("-filter_complex"), graph.join(QLatin1Char(';')), QStringLiteral("-map"),
                         QStringLiteral("[out]"), QStringLiteral("-vn"), QStringLiteral("-map_metadata"),
                         QStringLiteral("-1"), QStringLiteral("-threads"), QString::number(threads)}
           + codecArguments
           + QStringList{QStringLiteral("-f"), outputFormat, QStringLiteral("-y"), validatePath(outputPath)};
}

QString FFmpegAudioEncoder::gaplessPartList(const QStringList& paths,
                                            const std::optional<SourceSampleScan::SeekStart>& from,
                                            std::int64_t firstSourceSamples, int rate, const QString& linkFolder)
{
    if (!from || paths.isEmpty() || rate <= 0)
        return concatListText(paths, {}, 0, true, linkFolder);
    // The first source's own length from the landing point on times the
    // next source, whatever length its container claims.
    const SourceSampleScan::SeekPoint& landing = from->landing;
    return concatListText(paths.mid(0, 1), {true}, double(landing.timestampMicroseconds) / 1e6, true, linkFolder)
           + QString::asprintf("duration %.6f\n", double(std::max<std::int64_t>(firstSourceSamples - landing.sample, 0)) / rate)
           + concatListText(paths.mid(1), {}, 0, true, linkFolder);
}

AudioSourceFormat FFmpegAudioEncoder::highestBitRateSource(const QList<QUrl>& sources, const ExportSettings& settings,
                                                           const std::optional<QList<Track>>& allTracks,
                                                           int workers) const
{
    const QHash<QUrl, AudioSourceFormat> formats
        = cachedSourceFormats(sources, allTracks.value_or(QList<Track>{}), *m_inspector, std::clamp(workers, 1, 4),
                              m_formatMemo.get());
    AudioSourceFormat best = formats.value(sources.value(0));
    for (const QUrl& url : sources) {
        const AudioSourceFormat format = formats.value(url);
        if (cappedKbps(format, settings) > cappedKbps(best, settings))
            best = format;
    }
    return best;
}

std::optional<FFmpegAudioEncoder::GaplessBook> FFmpegAudioEncoder::encodeGaplessBook(
    const QList<ChapterInput>& chapters, const ExportSettings& requestedSettings, int workers, const QUrl& outputURL,
    const ProgressCallback& progress, const CancelCheck& isCancelledIn, const std::optional<QList<Track>>& allTracks,
    qint64 moovExtraBytes, const std::optional<AudioSourceFormat>& bitRateSource)
{
    using namespace gapless_encoding_detail;
    const CancelCheck isCancelled = isCancelledIn ? isCancelledIn : CancelCheck([] { return false; });
    const ExportSettings settings = effectiveSettings(requestedSettings);
    if (chapters.isEmpty())
        return std::nullopt;

    // Every distinct source, counted to the sample (in parallel).
    QList<QUrl> distinct;
    {
        QSet<QUrl> seen;
        for (const ChapterInput& chapter : chapters)
            for (const QUrl& url : chapter.files)
                if (!seen.contains(url)) {
                    seen.insert(url);
                    distinct.append(url);
                }
    }
    for (const QUrl& url : distinct)
        validatePath(url);
    QHash<QUrl, SourceSampleScan> scans;
    QHash<QUrl, QString> unreadable;
    log(QStringLiteral("Counting the samples of %1 sources").arg(distinct.size()));
    {
        std::mutex lock;
        QThreadPool pool;
        pool.setObjectName(QStringLiteral("tolvane.sourceScan"));
        pool.setMaxThreadCount(std::clamp(workers, 1, 8));
        for (const QUrl& url : distinct)
            pool.start([&, url] {
                if (isCancelled())
                    return;
                QString why;
                const auto scan = SourceSampleScan::read(url.toLocalFile(), &why);
                std::lock_guard guard(lock);
                if (scan)
                    scans.insert(url, *scan);
                else
                    unreadable.insert(url, why);
            });
        pool.waitForDone();
    }
    if (isCancelled())
        throw FFmpegEncoderError::cancelled();
    for (const QUrl& url : distinct)
        if (unreadable.contains(url)) {
            log(QStringLiteral("Cannot read ") + fileName(url) + QStringLiteral(": ") + unreadable.value(url));
            throw FFmpegEncoderError::executionFailed(
                QStringLiteral("The source \"%1\" cannot be read (%2)").arg(fileName(url), unreadable.value(url)));
        }

    // One piece per source file, in book order; chapters that are spans of one
    // file share its piece.
    QString why;
    const auto layout = GaplessPieces::lay(chapters, scans, &why);
    if (!layout) {
        log(QStringLiteral("Chapters are not whole files or spans that tile their file (%1): encoding chapter by chapter")
                .arg(why));
        return std::nullopt;
    }
    const QList<QUrl>& pieces = layout->pieces;
    const QList<std::int64_t>& pieceSamples = layout->pieceSamples;
    const SourceSampleScan& reference = scans.value(pieces.first());
    for (const QUrl& url : distinct) {
        const SourceSampleScan& scan = scans.value(url);
        if (scan.codec != reference.codec || scan.sampleRate != reference.sampleRate
            || scan.channels != reference.channels) {
            log(QStringLiteral("Sources differ in codec, rate or channels: encoding chapter by chapter"));
            return std::nullopt;
        }
    }
    const int rate = reference.sampleRate;

    // The codec block: the book's one bit rate (the highest any source allows).
    AudioSourceFormat best = bitRateSource ? *bitRateSource : highestBitRateSource(distinct, settings, allTracks, workers);
    best.sampleRate = rate;
    best.channels = reference.channels;
    if (!sampleRateArguments(best, settings).isEmpty() && sampleRateArguments(best, settings).value(1).toInt() != rate) {
        log(QStringLiteral("The output sample rate differs from the sources': encoding chapter by chapter"));
        return std::nullopt;
    }
    QStringList codec = segmentCodecArguments(best, settings, FFmpegEncodingStrategy::transcode);
    for (qsizetype i = 0; i + 1 < codec.size(); ++i)
        if (codec[i] == QLatin1String("-ar"))
            codec.remove(i, 2);

    const int workerCount = std::max(workers, 1);
    const auto minimum = std::int64_t(std::llround(std::max(m_minimumPartSeconds, 0.0) * rate));
    const auto queued = std::int64_t(std::llround(std::max(m_queuedPartSeconds, 0.0) * rate));
    const int frame = GaplessParts::frameSamples;
    const int lead = GaplessParts::leadFrames;
    const int warmUp = int(std::llround(std::max(m_warmUpSeconds, 0.0) * rate / frame));
    // A source without seek points is decoded from its start by every part
    // that begins inside it: such a source gets fewer, longer parts.
    QList<bool> seekable;
    for (const QUrl& piece : pieces)
        seekable.append(!scans.value(piece).seekPoints.isEmpty());
    const GaplessPlan plan = [&] {
        const GaplessPlan queuedPlan = GaplessParts::planQueue(pieceSamples, workerCount, minimum, queued, frame, lead,
                                                               GaplessParts::tailFrames, warmUp);
        QList<std::int64_t> cuts;
        for (qsizetype at = 1; at < queuedPlan.parts.size(); ++at)
            cuts.append(queuedPlan.parts[at].supplyStart);
        const QList<std::int64_t> priced
            = GaplessParts::pricedCuts(pieceSamples, seekable, cuts, unseekableDecodeCost, frame, lead, warmUp);
        if (priced.size() == cuts.size())
            return queuedPlan;
        log(QStringLiteral("%1 of %2 parts would decode a source without seek points from its start: %3 parts")
                .arg(cuts.size() - priced.size())
                .arg(cuts.size() + 1)
                .arg(priced.size() + 1));
        return GaplessParts::planWithCuts(pieceSamples, priced, frame, lead, GaplessParts::tailFrames, warmUp);
    }();
    if (plan.totalSamples <= 0 || plan.parts.isEmpty())
        return std::nullopt;
    // Every input of a run holds files open; a part of more inputs than
    // this (sources that each need a decoder of their own) is left to the
    // chapter encode.
    for (const GaplessPart& part : plan.parts) {
        QList<GaplessSource> sources;
        for (int i = part.firstPiece; i <= part.lastPiece; ++i)
            sources.append({QString(), scans.value(pieces[i])});
        if (const qsizetype inputs = gaplessPartInputs(sources, std::nullopt).size(); inputs > maximumGaplessInputs) {
            log(QStringLiteral("A part would read %1 sources each on its own: encoding chapter by chapter").arg(inputs));
            return std::nullopt;
        }
    }
    log(QStringLiteral("%1 chapters in %2 sources, %3 samples at %4 Hz, %5 parts")
            .arg(chapters.size())
            .arg(pieces.size())
            .arg(plan.totalSamples)
            .arg(rate)
            .arg(plan.parts.size()));

    const QString folder = WorkArea::newPath(QStringLiteral("FFmpegExport-"));
    if (!PrivateFolder::make(folder))
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not create the encode folder ") + folder);
    const QString outputPath = validatePath(outputURL);
    const bool outputExisted = QFileInfo::exists(outputPath);
    bool fellBack = false;
    int partCount = 0;
    try {
        const int count = int(plan.parts.size());
        const int concurrency = std::min(workerCount, count);
        const int threads = threadsPerJob(processorCount(), concurrency);
        // A part that begins inside a source reads it from a seek point far
        // enough before its first sample for the decoder to settle, not from
        // the source's start; a source without seek points is read whole.
        const auto settle = std::int64_t(std::llround(segmentSeekPreroll * rate));
        using Clock = std::chrono::steady_clock;
        // One ffmpeg run: the part it encodes, how far it has come, and, once
        // the rest of its part went to another run, where it may stop.
        struct Run {
            GaplessPart part;
            QList<std::pair<QString, QString>> lists; // each input's list: its path and text
            QString file;
            QStringList arguments;
            // The arguments again with the encoder's input under another ceiling.
            std::function<QStringList(const Headroom&)> argumentsAt;
            QStringList sources;
            bool started = false;
            bool written = false;
            bool handedOver = false;
            Clock::time_point firstProgressAt;
            std::int64_t firstProgress = -1; // encode samples at its first progress report
            std::int64_t encoded = 0;        // encode samples written, as last reported
            std::int64_t stopAfter = -1;     // encode samples after which it may stop; -1: at its end
        };
        const int handOverLimit = m_handOverSeconds > 0 && concurrency > 1 ? 2 * concurrency : 0;
        std::vector<Run> runs;
        // Never grows past this, so a run stays where it is while others are added.
        runs.reserve(std::size_t(count + handOverLimit));
        std::int64_t warmedUp = 0; // samples encoded and dropped before the runs' leads
        auto addRun = [&](const GaplessPart& part) {
            const int k = int(runs.size());
            Run r;
            r.part = part;
            if (part.supplyStart > 0)
                warmedUp += std::max<std::int64_t>(0, part.supplyStart - part.encodeStart - std::int64_t(lead) * frame);
            QList<GaplessSource> sources;
            for (int i = part.firstPiece; i <= part.lastPiece; ++i) {
                sources.append({validatePath(pieces[i]), scans.value(pieces[i])});
                r.sources.append(fileName(pieces[i]));
            }
            std::optional<SourceSampleScan::SeekStart> from;
            if (part.trimStart > settle)
                from = scans.value(pieces[part.firstPiece]).seekStartFor(part.trimStart, settle);
            const std::int64_t skipped = from ? from->keep.sample : 0;
            const std::int64_t landed = from ? from->landing.sample : 0;
            QList<GaplessInput> inputs = gaplessPartInputs(sources, from);
            // The next source is timed after all the first one decodes.
            const SourceSampleScan& firstScan = sources.first().scan;
            for (qsizetype n = 0; n < inputs.size(); ++n) {
                inputs[n].listPath = QDir(folder).filePath(QStringLiteral("part_%1_%2.txt").arg(k).arg(n));
                r.lists.append({inputs[n].listPath,
                                gaplessPartList(inputs[n].paths, n == 0 ? from : std::nullopt,
                                                firstScan.samples + firstScan.decodedPastEnd, rate, folder)});
            }
            log(QStringLiteral("Part %1 reads %2 from %3 s: %4 samples decoded before its first kept one")
                    .arg(k)
                    .arg(r.sources.first(), QString::number(double(landed) / rate, 'f', 3))
                    .arg(part.trimStart - landed));
            r.file = QDir(folder).filePath(QString::asprintf("part_%03d.m4a", k));
            const QString mix = channelMixFilter(settings, int(sources.first().scan.channels));
            r.argumentsAt = [=, file = r.file](const Headroom& headroom) {
                return gaplessPartArguments(inputs, part.trimStart - skipped, part.trimEnd - skipped, codec, threads,
                                            file, QStringLiteral("ipod"), joinedFilters({mix, headroomFilter(headroom)}));
            };
            r.arguments = r.argumentsAt(Headroom{});
            runs.push_back(std::move(r));
            return k;
        };
        for (const GaplessPart& part : plan.parts)
            addRun(part);
        // The parts in book order, each by its run.
        GaplessPlan current = plan;
        QList<int> order;
        for (int k = 0; k < count; ++k)
            order.append(k);
        // What the join takes from the part at `at`: a run cut short may hold
        // any number of packets past those it supplies.
        auto joinPart = [&](qsizetype at) {
            const Run& r = runs[std::size_t(order[at])];
            const GaplessPart& part = current.parts[at];
            return GaplessJoin::Part{r.file, part.firstKeptPacket, part.keptPackets,
                                     r.handedOver ? 0 : r.part.expectedPackets(frame)};
        };
        QList<GaplessJoin::Part> joinParts;
        for (int at = 0; at < count; ++at)
            joinParts.append(joinPart(at));
        const qint64 room = moovExtraBytes < 0
            ? 0
            : MoovReserve::reserveBytes(plan.totalSamples / frame + qint64(count + handOverLimit) + 2, moovExtraBytes);

        // The runs, `concurrency` at a time: each encoder takes the next part
        // in book order as soon as it is free, writing its list first. Once
        // the queue is empty, a free encoder takes the later half of what the
        // run with the most time left has still to encode, and that run stops
        // once it has written what it keeps. The join takes each part as soon
        // as it and those before it are written, so only the parts that
        // finish last are left to join at the end. The first failure (of a
        // run or of the join) stops the others, and no part is started after it.
        std::atomic<bool> stopped{false};
        std::mutex lock;
        std::condition_variable partWritten;
        std::exception_ptr firstError;
        double reported = 0;
        auto report = [&](int k, double f) {
            double done = 0;
            {
                std::lock_guard guard(lock);
                Run& r = runs[std::size_t(k)];
                r.encoded = std::max(r.encoded, std::int64_t(std::clamp(f, 0.0, 1.0) * double(r.part.encodeSamples())));
                if (r.firstProgress < 0 && r.encoded > 0) {
                    r.firstProgress = r.encoded;
                    r.firstProgressAt = Clock::now();
                }
                for (qsizetype at = 0; at < order.size(); ++at) {
                    const GaplessPart& part = current.parts[at];
                    done += double(std::clamp<std::int64_t>(part.encodeStart + runs[std::size_t(order[at])].encoded
                                                                - part.supplyStart,
                                                            0, part.supplyEnd - part.supplyStart));
                }
                // A hand-over moves audio between runs, never back out of the done.
                done = std::max(done, reported);
                reported = done;
            }
            if (progress)
                progress(0.95 * done / double(plan.totalSamples));
        };
        auto stop = [&] {
            {
                std::lock_guard guard(lock);
                stopped = true;
            }
            partWritten.notify_all();
        };
        // A new run for the later part of the running one with the most time
        // left: its index; -1 when none has enough left to be worth a new
        // run, -2 when a run's speed is not known yet.
        auto handOver = [&]() -> int {
            std::lock_guard guard(lock);
            if (stopped || int(runs.size()) >= count + handOverLimit)
                return -1;
            const auto now = Clock::now();
            qsizetype victimAt = -1;
            double longest = 0, speed = 0;
            bool unknown = false;
            for (qsizetype at = 0; at < order.size(); ++at) {
                const Run& r = runs[std::size_t(order[at])];
                if (!r.started || r.written)
                    continue;
                const double since = std::chrono::duration<double>(now - r.firstProgressAt).count();
                if (r.firstProgress < 0 || since < 0.3 || r.encoded <= r.firstProgress) {
                    unknown = true;
                    continue;
                }
                const double samplesPerSecond = double(r.encoded - r.firstProgress) / since;
                const GaplessPart& part = current.parts[at];
                const double left = double(part.supplyEnd - part.encodeStart - r.encoded) / samplesPerSecond;
                if (left > longest) {
                    longest = left;
                    victimAt = at;
                    speed = samplesPerSecond;
                }
            }
            if (victimAt < 0 || longest < m_handOverSeconds)
                return unknown ? -2 : -1;
            // The run keeps what it encodes in about half the time it has
            // left, a little more since the new run has to start first, warm
            // up, and decode from the start a source it cannot seek into.
            const GaplessPart& part = current.parts[victimAt];
            Run& victim = runs[std::size_t(order[victimAt])];
            const double warmUpSeconds = double(std::int64_t(lead + warmUp) * frame) / speed;
            auto reachSeconds = [&](std::int64_t cut) {
                const std::int64_t encodeStart = std::max<std::int64_t>(0, cut - std::int64_t(lead + warmUp) * frame);
                int piece = -1;
                for (int i = 0; i < pieceSamples.size(); ++i)
                    if (pieceSamples[i] > 0 && current.pieceStarts[i] <= encodeStart)
                        piece = i;
                if (piece < 0 || seekable.value(piece, true))
                    return 0.0;
                return double(encodeStart - current.pieceStarts[piece]) * unseekableDecodeCost / speed;
            };
            auto cutAfter = [&](double keep) {
                return (part.encodeStart + victim.encoded + std::int64_t(keep * speed)) / frame * frame;
            };
            double keep = (longest + handOverStartSeconds + warmUpSeconds) / 2;
            double reach = reachSeconds(cutAfter(keep));
            if (reach > 0) {
                keep = (longest + handOverStartSeconds + warmUpSeconds + reach) / 2;
                reach = reachSeconds(cutAfter(keep));
            }
            // A new run that would take longer than the run has left relieves nothing.
            if (handOverStartSeconds + warmUpSeconds + reach >= longest)
                return unknown ? -2 : -1;
            const std::int64_t cut = cutAfter(keep);
            const std::int64_t shortest
                = std::max<std::int64_t>(minimum, std::int64_t(GaplessParts::leadFrames + GaplessParts::tailFrames + 2) * frame);
            if (cut - part.supplyStart < shortest || part.supplyEnd - cut < shortest)
                return unknown ? -2 : -1;
            // The cuts as they stand (where each part but the first begins), and the new one.
            QList<std::int64_t> cuts{cut};
            for (qsizetype at = 1; at < current.parts.size(); ++at)
                cuts.append(current.parts[at].supplyStart);
            std::sort(cuts.begin(), cuts.end());
            const GaplessPlan next
                = GaplessParts::planWithCuts(pieceSamples, cuts, frame, lead, GaplessParts::tailFrames, warmUp);
            if (next.parts.size() != current.parts.size() + 1 || next.parts[victimAt + 1].supplyStart != cut
                || next.parts[victimAt].encodeStart != part.encodeStart)
                return -1;
            const int k = addRun(next.parts[victimAt + 1]);
            runs[std::size_t(k)].started = true;
            // It stops past the frames that overlap the cut, with a second to spare.
            victim.handedOver = true;
            victim.stopAfter = cut - part.encodeStart + std::int64_t(GaplessParts::tailFrames) * frame + rate;
            log(QStringLiteral("Part %1 hands its audio from %2 s on to part %3 (%4 s of encoding left)")
                    .arg(order[victimAt])
                    .arg(QString::number(double(cut) / rate, 'f', 3))
                    .arg(k)
                    .arg(QString::number(longest, 'f', 2)));
            current = next;
            order.insert(victimAt + 1, k);
            return k;
        };
        auto mayStopEarly = [&](int k) {
            std::lock_guard guard(lock);
            const Run& r = runs[std::size_t(k)];
            return r.stopAfter >= 0 && r.encoded >= r.stopAfter;
        };
        log(QStringLiteral("Encoding %1 parts, %2 at a time").arg(count).arg(concurrency));
        QThreadPool pool;
        pool.setObjectName(QStringLiteral("tolvane.gaplessEncode"));
        pool.setMaxThreadCount(concurrency);
        // However this scope is left, no run outlives it.
        const auto waitForRuns = qScopeGuard([&] {
            stop();
            pool.waitForDone();
        });
        auto encodePart = [&](int k) {
            QList<std::pair<QString, QString>> lists;
            QStringList arguments, sources;
            std::function<QStringList(const Headroom&)> argumentsAt;
            QString file;
            double seconds = 0;
            {
                std::lock_guard guard(lock);
                Run& r = runs[std::size_t(k)];
                r.started = true;
                lists = r.lists;
                arguments = r.arguments;
                argumentsAt = r.argumentsAt;
                file = r.file;
                sources = r.sources;
                seconds = double(r.part.encodeSamples()) / rate;
            }
            LinkedFFmpegCancellationToken token([&] { return stopped.load() || isCancelled(); },
                                                [&, k] { return mayStopEarly(k); });
            for (const auto& [listPath, list] : lists)
                writeTextFile(listPath, list);
            // A part whose encoded sound reaches full scale is encoded again
            // with more headroom, whole (its later half may have gone to
            // another run, which the join then takes).
            bool first = true;
            const bool encoded = encodeUnderFullScale(
                file, headroomTries,
                [&](const Headroom& headroom) {
                    LinkedFFmpegCancellationToken again([&] { return stopped.load() || isCancelled(); });
                    const FFmpegResult result
                        = first ? run(arguments, seconds, [&](double f) { report(k, f); }, token)
                                : run(argumentsAt(headroom), seconds, {}, again);
                    const bool cancelled = first ? token.isCancelled() : again.isCancelled();
                    first = false;
                    if (result.success)
                        return true;
                    if (cancelled)
                        return false;
                    throw FFmpegEncoderError::executionFailed(
                        QStringLiteral("Encoding %1 failed: %2")
                            .arg(sources.join(QStringLiteral(", ")),
                                 result.error.value_or(QStringLiteral("ffmpeg failed"))));
                },
                [&](qsizetype places) {
                    log(QStringLiteral("Part %1 reaches full scale after the encoder in %2 places: encoding it "
                                       "again with less there")
                            .arg(k)
                            .arg(places));
                });
            if (!encoded)
                return false;
            report(k, 1.0);
            log(QStringLiteral("Part %1 encoded").arg(k));
            bool all = false;
            {
                std::lock_guard guard(lock);
                runs[std::size_t(k)].written = true;
                all = std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.written; });
            }
            partWritten.notify_all();
            if (all)
                log(QStringLiteral("All %1 parts encoded").arg(runs.size()));
            return true;
        };
        std::atomic<int> nextPart{0};
        for (int encoder = 0; encoder < concurrency; ++encoder)
            pool.start([&, encoder] {
                int taken = 0;
                try {
                    while (!stopped && !isCancelled()) {
                        int k = nextPart.fetch_add(1);
                        if (k >= count) {
                            k = handOver();
                            if (k == -2) {
                                // Asked again once the runs' speeds are known.
                                std::unique_lock guard(lock);
                                partWritten.wait_for(guard, std::chrono::milliseconds(100));
                                continue;
                            }
                            if (k < 0)
                                break;
                        }
                        if (!encodePart(k))
                            return;
                        ++taken;
                    }
                    if (!stopped && !isCancelled())
                        log(QStringLiteral("Encoder %1 has no part left after %2 parts").arg(encoder).arg(taken));
                } catch (...) {
                    {
                        std::lock_guard guard(lock);
                        if (!stopped)
                            firstError = std::current_exception();
                    }
                    stop();
                }
            });

        GaplessJoin::Options joinOptions;
        joinOptions.waitForPart = [&](qsizetype at) {
            std::unique_lock guard(lock);
            // A cancel is only asked for, never told: it is looked at now and then.
            while (!runs[std::size_t(order[at])].written && !stopped) {
                guard.unlock();
                if (isCancelled())
                    return false;
                guard.lock();
                partWritten.wait_for(guard, std::chrono::milliseconds(50));
            }
            return runs[std::size_t(order[at])].written && !stopped;
        };
        joinOptions.partCount = [&] {
            std::lock_guard guard(lock);
            return order.size();
        };
        joinOptions.partAt = [&](qsizetype at) {
            std::lock_guard guard(lock);
            return joinPart(at);
        };
        bool countMismatch = false;
        bool roomTooSmall = false;
        int writeCode = 0;
        joinOptions.outputErrorCode = &writeCode;
        // The book plays its sources' samples and not the last frame's padding.
        joinOptions.presentedSamples = plan.totalSamples;
        log(QStringLiteral("Joining %1 parts as they are written").arg(count));
        QString joinError
            = GaplessJoin::join(joinParts, outputPath, isCancelled, &countMismatch, room, &roomTooSmall, joinOptions);
        if (!joinError.isEmpty())
            stop();
        pool.waitForDone();
        if (isCancelled())
            throw FFmpegEncoderError::cancelled();
        if (firstError)
            std::rethrow_exception(firstError);
        partCount = int(order.size());
        log(QStringLiteral("Warm-ups: %1 s of audio encoded and dropped by %2 runs")
                .arg(QString::number(double(warmedUp) / rate, 'f', 2))
                .arg(runs.size()));
        if (roomTooSmall && !isCancelled()) {
            log(QStringLiteral("The %1 bytes reserved for the moov were too few: joining again without a room")
                    .arg(room));
            joinParts.clear();
            for (qsizetype at = 0; at < order.size(); ++at)
                joinParts.append(joinPart(at));
            GaplessJoin::Options again;
            again.outputErrorCode = &writeCode;
            again.presentedSamples = plan.totalSamples;
            joinError = GaplessJoin::join(joinParts, outputPath, isCancelled, &countMismatch, 0, nullptr, again);
        }
        if (isCancelled())
            throw FFmpegEncoderError::cancelled();
        if (countMismatch) {
            // A source decoded to another length than its packets promised: the
            // cuts would not meet, so the book is left to the chapter encode.
            log(QStringLiteral("A part came out at another length than planned (%1): encoding chapter by chapter")
                    .arg(joinError));
            fellBack = true;
        } else if (!joinError.isEmpty() && OutOfSpace::isOutOfSpaceCode(writeCode)) {
            // A full disk is told by the write's code, whatever the language of its text.
            throw FileOperationError(QStringLiteral("Joining the encoded parts failed: ") + joinError, writeCode);
        } else if (!joinError.isEmpty()) {
            throw FFmpegEncoderError::executionFailed(QStringLiteral("Joining the encoded parts failed: ") + joinError);
        }
        if (!fellBack) {
            log(QStringLiteral("Joined %1 parts").arg(partCount));
            try {
                FtypPatcher::patchMajorBrandToM4B(outputPath);
            } catch (...) {
            }
        }
    } catch (...) {
        TemporaryItems::removeTemporaryItem(folder);
        if (!outputExisted)
            TemporaryItems::removeTemporaryItem(outputPath);
        throw;
    }
    TemporaryItems::removeTemporaryItem(folder);
    if (fellBack) {
        if (!outputExisted)
            TemporaryItems::removeTemporaryItem(outputPath);
        return std::nullopt;
    }
    if (progress)
        progress(1.0);

    GaplessBook book;
    book.parts = partCount;
    book.audioSeconds = double(plan.totalSamples) / rate;
    for (const GaplessPieces::Mark& mark : layout->chapterMarks)
        book.chapterStarts.append(double(plan.pieceStarts[mark.piece] + mark.offset) / rate);
    return book;
}
