// One finished MP3 or M4A file per chapter: the chapter's audio (cut out of
// its sources into temporary WAV pieces where it covers only part of them),
// the cover as an attached picture and the book's tags, in one ffmpeg run.

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/tags/Id3TagFinisher.h"
#include "model/AACEncoderLimits.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/FFprobeInspector.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>

namespace chapter_file_detail {

QString tempPath(const QString& name) { return QDir(WorkArea::folder()).filePath(name); }
// A fresh id goes into each temporary name, so chapters encoded at the same time in the one work
// folder do not overwrite each other's files.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void report(const FFmpegAudioEncoder::ProgressCallback& progress, double value)
{
    if (progress)
        progress(value);
}

// Writes the piece list (every line ends with a line feed), adds the concat
// input to the arguments and the list to the temporary files.
void appendPieceList(FFmpegAudioEncoder::ChapterFileWork& work, const QStringList& pieces)
{
    // Every path is validated before anything is written, so a rejected piece throws without
    // leaving a list behind.
    QStringList validated;
    for (const QString& piece : pieces)
        validated.append(FFmpegAudioEncoder::validatePath(piece));
    const QString listPath = tempPath(QStringLiteral("concat-") + newId() + QStringLiteral(".txt"));
    QStringList links;
    const QString text
        = FFmpegAudioEncoder::concatListText(validated, {}, 0, true, QFileInfo(listPath).path(), &links);
    // The links handed back with the list text are recorded before the list is written: if the
    // write throws, the caller's cleanup still finds them.
    work.temporaryFiles.append(links);
    FFmpegAudioEncoder::writeTextFile(listPath, text);
    work.temporaryFiles.append(listPath);
    // "-safe 0" lets the concat demuxer open the absolute paths in the list, which it refuses by
    // default.
    work.arguments << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0")
                   << QStringLiteral("-i") << listPath;
}

void removeFiles(const QStringList& files)
{
    for (const QString& file : files)
        TemporaryItems::removeTemporaryItem(file);
}

} // namespace chapter_file_detail

// Builds the graph in two strings: `chains` holds the inputs that need filters, `graph` the labels
// in play order. With two inputs and the filters {"", "aresample=44100"} the result is
// "[1:a:0]aresample=44100[in1];[0:a:0][in1]concat=n=2:v=0:a=1[aout]". The labels follow the input
// numbers, so the order of the join does not depend on which inputs are filtered.
QString FFmpegAudioEncoder::concatFilterGraph(int inputCount, const QStringList& inputFilters)
{
    QString chains;
    QString graph;
    for (int k = 0; k < inputCount; ++k) {
        const QString input = QStringLiteral("[%1:a:0]").arg(k);
        // value() gives an empty string past the end, so a filter list shorter than the inputs
        // leaves the remaining inputs unfiltered.
        if (inputFilters.value(k).isEmpty()) {
            graph += input;
            continue;
        }
        chains += input + inputFilters[k] + QStringLiteral("[in%1];").arg(k);
        graph += QStringLiteral("[in%1]").arg(k);
    }
    // encodeChapterFile cuts "[aout]" off the end of this text to add its headroom filter there.
    // The label has to stay last and keep its spelling.
    return chains + graph + QStringLiteral("concat=n=%1:v=0:a=1[aout]").arg(inputCount);
}

// Sets neither "-ar" nor "-ac", so the piece keeps its source's rate and channels. The mix down is
// left to the final run, which reads the piece as if it were the source.
QStringList FFmpegAudioEncoder::rangeCutArguments(const QString& inputPath, double start, double duration,
                                                  const QString& outputPath)
{
    QStringList args = QStringList{QStringLiteral("-i"), validatePath(inputPath)} + sourceAudioMap()
                       + QStringList{QStringLiteral("-vn")};
    // An empty filter means there is nothing to trim; "-af" is then left out, since ffmpeg would
    // otherwise take the next argument as its filter.
    if (const QString cut = spanTrimFilter(inputPath, start, duration); !cut.isEmpty())
        args << QStringLiteral("-af") << cut;
    return args
           + QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-y"),
                         validatePath(outputPath)};
}

QStringList FFmpegAudioEncoder::crossFilePieceArguments(const QString& inputPath, double start, double duration,
                                                        const ExportSettings& settings, const QString& outputPath,
                                                        std::int64_t sourceChannels, int rate, std::int64_t resampled)
{
    // No fade where the pieces meet: each is cut to the sample and holds
    // the chapter file's rate and layout, so the list plays as its sources do.
    const QString input = validatePath(inputPath);
    // The filters run in this order: cut, mix, resample. The sample count given to the resampler
    // is that of the piece alone, so the cut has to come before it.
    QStringList filters{spanTrimFilter(input, start, duration)};
    filters.removeAll(QString());
    // downmixFilter answers only where the source has more channels than the settings ask for. A
    // source with fewer, such as mono going to stereo, is left to the "-ac" of the channel
    // arguments.
    if (const QString downmix = downmixFilter(channelArguments(settings), sourceChannels); !downmix.isEmpty())
        filters << downmix;
    // A rate fixed by the settings wins over `rate`, the common rate of files that differ. With
    // neither, no "-ar" is given and the piece keeps its source's rate.
    QStringList rateArguments = fixedSampleRateArguments(settings);
    if (rateArguments.isEmpty() && rate > 0)
        rateArguments = {QStringLiteral("-ar"), QString::number(rate)};
    // value(1) is the number behind "-ar". A negative `resampled` means the piece's length is not
    // known; "-ar" alone then does the conversion, without an exact sample count.
    if (!rateArguments.isEmpty() && resampled >= 0)
        filters << exactResampleFilter(rateArguments.value(1).toInt(), resampled);
    QStringList args = QStringList{QStringLiteral("-i"), input} + sourceAudioMap() + QStringList{QStringLiteral("-vn")};
    if (!filters.isEmpty())
        args << QStringLiteral("-af") << filters.join(QLatin1Char(','));
    return args + channelArguments(settings) + rateArguments
           + QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-y"),
                         validatePath(outputPath)};
}

// Cuts every range into its own WAV piece, in order, then adds the piece list
// as the input. `arguments` builds one cut (piece index, start, duration,
// output); `failure` names a failed piece; pieces shorter than `minimum` are skipped.
void FFmpegAudioEncoder::cutPieces(const QList<MediaTimeRange>& ranges, const QString& namePattern, double minimum,
                                   const std::function<QStringList(int, double, double, const QString&)>& arguments,
                                   const std::function<QString(int)>& failure, ChapterFileWork& work,
                                   const ProgressCallback& progress, const FFmpegCancellationToken& token,
                                   double weight)
{
    // encodeChapterFile reads this flag afterwards: it moves the encode's progress behind the
    // share of the cuts and takes the expected duration from the ranges, not from the source.
    work.extracted = true;
    const int n = int(ranges.size());
    // One id serves all pieces of this call and the index tells them apart. A UUID holds no
    // percent sign, so the second arg() below can only fill the pattern's own %2.
    const QString id = chapter_file_detail::newId();
    QStringList pieces;
    for (int i = 0; i < n; ++i) {
        const double s = ranges[i].startSeconds();
        const double d = ranges[i].durationSeconds();
        // A skipped range still uses up its index, so `i` keeps pointing at the right file and
        // channel count for the ranges after it.
        if (d < minimum)
            continue;
        const QString output = chapter_file_detail::tempPath(namePattern.arg(id).arg(i));
        // Recorded before ffmpeg starts, so that a partial piece is removed even when the run
        // throws.
        work.temporaryFiles.append(output);
        // The run gets no progress callback of its own; progress moves on once per finished piece.
        const FFmpegResult result = run(arguments(i, s, d, output), d, {}, token);
        if (!result.success) {
            chapter_file_detail::removeFiles(work.temporaryFiles);
            throw FFmpegEncoderError::segmentExtractionFailed(failure(i)
                                                              + result.error.value_or(QStringLiteral("unknown error")));
        }
        pieces.append(output);
        // With a weight of 0.4 and four ranges, the second piece reports 0.4 * 2 / 4 = 0.2, and
        // the last one the full 0.4.
        chapter_file_detail::report(progress, weight * (i + 1) / n);
    }
    chapter_file_detail::appendPieceList(work, pieces);
}

// Range i is cut from file i, so `ranges` must not be longer than the chapter's files;
// encodeChapterFile comes here only when the two counts are equal. Unlike cutFileRanges, the
// pieces leave here already mixed and resampled, because a concat list needs pieces of one format.
void FFmpegAudioEncoder::cutCrossFilePieces(const ChapterInput& chapter, const QList<MediaTimeRange>& ranges,
                                            const ExportSettings& settings, ChapterFileWork& work,
                                            const ProgressCallback& progress, const FFmpegCancellationToken& token,
                                            double weight, const QList<std::int64_t>& pieceChannels, int rate)
{
    // 0 when the settings leave the rate open and the caller gave no common rate.
    const int target = sampleRateHz(settings.sampleRate).value_or(rate);
    // The lengths are worked out for all pieces together, before the first cut, and stay in the
    // order of the ranges; a piece without an entry gets -1 below.
    const QList<std::int64_t> resampled = pieceLengthsAt(chapter.files, ranges, {}, target);
    cutPieces(
        ranges, QStringLiteral("xseg-%1-%2.wav"), 0.02,
        [&](int i, double s, double d, const QString& output) {
            return crossFilePieceArguments(chapter.files[i].toLocalFile(), s, d, settings, output,
                                           pieceChannels.value(i), rate, resampled.value(i, -1));
        },
        [](int i) { return QStringLiteral("Failed to extract cross-file segment %1: ").arg(i + 1); }, work, progress,
        token, weight);
}

// All ranges come from the chapter's one file, so the pieces share a format without any
// conversion. The minimum of -1 keeps even a range of zero length, where cutCrossFilePieces drops
// those under 0.02 seconds.
void FFmpegAudioEncoder::cutFileRanges(const ChapterInput& chapter, const QList<MediaTimeRange>& ranges,
                                       ChapterFileWork& work, const ProgressCallback& progress,
                                       const FFmpegCancellationToken& token, double weight)
{
    const QString input = chapter.files.first().toLocalFile();
    cutPieces(
        ranges, QStringLiteral("segment-%1-%2.wav"), -1,
        [&](int, double s, double d, const QString& output) { return rangeCutArguments(input, s, d, output); },
        [](int j) { return QStringLiteral("Failed to extract segment %1: ").arg(j + 1); }, work, progress, token,
        weight);
}

void FFmpegAudioEncoder::cutSingleRange(const ChapterInput& chapter, ChapterFileWork& work,
                                        const ProgressCallback& progress, const FFmpegCancellationToken& token,
                                        double weight)
{
    const QString input = chapter.files.first().toLocalFile();
    // The chapter's own time range comes first, and the first segment range stands in only when
    // there is none. A time range that is present but invalid is not replaced: the whole file is
    // used.
    std::optional<MediaTimeRange> range = chapter.timeRange;
    if (!range && chapter.segmentRanges && !chapter.segmentRanges->isEmpty())
        range = chapter.segmentRanges->first();
    // The source itself becomes the input and `extracted` stays false, which is how
    // encodeChapterFile knows that it is reading a whole file and may have to limit it with "-t".
    if (!range || !range->isValid()) {
        work.arguments << QStringLiteral("-i") << validatePath(input);
        return;
    }
    work.extracted = true;
    const double s = range->startSeconds();
    const double d = range->durationSeconds();
    const QString output = chapter_file_detail::tempPath(QStringLiteral("segment-") + chapter_file_detail::newId()
                                                         + QStringLiteral(".wav"));
    // Listed before the run, so the caller's cleanup covers the piece if the run throws.
    work.temporaryFiles.append(output);
    const FFmpegResult result = run(rangeCutArguments(input, s, d, output), d, {}, token);
    if (!result.success) {
        TemporaryItems::removeTemporaryItem(output);
        throw FFmpegEncoderError::segmentExtractionFailed(QStringLiteral("Failed to extract segment: ")
                                                          + result.error.value_or(QStringLiteral("unknown error")));
    }
    // The single cut counts for the whole share that cutPieces would spread over its pieces.
    chapter_file_detail::report(progress, weight);
    // One piece needs no concat list; it is read directly as input 0.
    work.arguments << QStringLiteral("-i") << validatePath(output);
}

// Called on success and on failure alike, so it has to cope with work that stopped at any step:
// the list holds what had been recorded by then, and the cover is unset if its step was not
// reached.
void FFmpegAudioEncoder::removeChapterTemporaryFiles(const ChapterFileWork& work,
                                                     const std::optional<QString>& coverFile)
{
    chapter_file_detail::removeFiles(work.temporaryFiles);
    if (coverFile)
        TemporaryItems::removeTemporaryItem(*coverFile);
}

// Turns the automatic setting into a fixed one only where the chapter's files need mixing. If the
// book comes out at 2 channels, files of {2, 2} or {1} stay automatic, {1, 2} are fixed because
// they differ, and {6} is fixed because it is wider than the book. A setting the user chose is
// returned as it is.
ChannelSetting FFmpegAudioEncoder::chapterFileChannels(ChannelSetting setting, const QList<std::int64_t>& fileChannels,
                                                       const std::optional<QList<Track>>& tracks)
{
    if (setting != ChannelSetting::automatic || fileChannels.isEmpty())
        return setting;
    QList<std::int64_t> bookSources;
    // A track with no recorded channel count is passed on as 0, so the list still has an entry for
    // each track.
    if (tracks)
        for (const Track& track : *tracks)
            bookSources.append(track.cachedChannels().value_or(0));
    // The whole book's tracks are asked first, so that its chapter files agree on a layout; the
    // chapter's own files decide only when the tracks give no answer.
    std::optional<int> book = bookChannels(setting, bookSources);
    if (!book)
        book = bookChannels(setting, fileChannels);
    const bool alike = std::all_of(fileChannels.begin(), fileChannels.end(),
                                   [&](std::int64_t channels) { return channels == fileChannels.first(); });
    if (!book || (alike && fileChannels.first() <= *book))
        return setting;
    return channelSetting(*book);
}

void FFmpegAudioEncoder::encodeChapterFile(const ChapterInput& chapter, const QUrl& outputURL, OutputFormat format,
                                           const ExportSettings& requestedSettings, int chapterNumber,
                                           int totalChapters, const BookMetadata& metadata,
                                           const std::optional<QByteArray>& coverData,
                                           const ProgressCallback& progress,
                                           const FFmpegCancellationToken& cancellationToken,
                                           const std::optional<QList<Track>>& tracks)
{
    if (format != OutputFormat::mp3 && format != OutputFormat::m4a)
        throw FFmpegEncoderError::unsupportedOutputFormat(QStringLiteral("m4b"));
    // Thrown before any temporary file exists, so there is nothing to clean up. The code below
    // relies on a first file being there.
    if (chapter.files.isEmpty())
        throw FFmpegEncoderError::noInputFiles(chapterNumber);
    if (format == OutputFormat::m4a && requestedSettings.codec == AudioCodec::heAAC)
        ExportDiagnosticLogger::shared().log(QStringLiteral("[OutputFormats] HE-AAC is not available here: encoding as AAC-LC"));
    ExportSettings settings = effectiveSettings(requestedSettings);
    const QString outputPath = validatePath(outputURL);
    // Has to be asked before ffmpeg runs: afterwards the path may exist because of this very
    // encode, and the cleanup could no longer tell an earlier file from a partial one.
    const bool outputExisted = QFileInfo::exists(outputPath);

    // What a file holds: the facts its track recorded, else what inspection finds.
    const auto formatOf = [&](const QUrl& file) {
        AudioSourceFormat format;
        const Track* cached = nullptr;
        // The first track with the same URL is taken, and a match spares the file an inspection.
        if (tracks)
            for (const Track& track : *tracks)
                if (track.url() == file) {
                    cached = &track;
                    break;
                }
        if (cached) {
            format.codec = cached->cachedCodec().value_or(QStringLiteral("unknown"));
            format.codecLongName.clear();
            format.bitrate = cached->cachedBitrate();
            // Facts the track never recorded are filled with 44100 Hz and stereo, so the rate and
            // channel comparisons below have a number for every file.
            format.sampleRate = cached->cachedSampleRate().value_or(44100);
            format.channels = cached->cachedChannels().value_or(2);
            format.duration = cached->duration();
            format.format.reset();
            return format;
        }
        try {
            return m_inspector->inspect(file.toLocalFile());
        } catch (...) {
            // A failed inspection does not stop the chapter: the reason is logged and the format
            // is guessed from the file's extension.
            ExportDiagnosticLogger::shared().log(QStringLiteral("[OutputFormats] FFprobe failed for ")
                                                 + QFileInfo(file.toLocalFile()).fileName() + QStringLiteral(": ")
                                                 + encoderErrorDescription(std::current_exception())
                                                 + QStringLiteral(". Using fallback."));
            return AudioSourceFormat::fromFileExtension(file.toLocalFile(), 0);
        }
    };
    // The first file stands for the chapter: its format shapes the codec arguments, and its rate
    // is the one the other files are brought to.
    const QUrl first = chapter.files.first();
    const AudioSourceFormat source = formatOf(first);
    // The files a chapter joins are each mixed from their own layout, to one
    // rate and layout for them all.
    QList<std::int64_t> fileChannels{source.channels};
    // Both lists run parallel to chapter.files, and the cuts and the join below look them up by
    // the file's index.
    QList<std::int64_t> fileRates{source.sampleRate};
    for (qsizetype k = 1; k < chapter.files.size(); ++k) {
        const AudioSourceFormat format = formatOf(chapter.files[k]);
        fileChannels.append(format.channels);
        fileRates.append(format.sampleRate);
    }
    // Kept to tell whether chapterFileChannels changed the setting, which is the only case worth
    // logging.
    const ChannelSetting asked = settings.channels;
    settings.channels = chapterFileChannels(asked, fileChannels, tracks);
    if (settings.channels != asked)
        ExportDiagnosticLogger::shared().log(
            QStringLiteral("[OutputFormats] Chapter %1: sources of up to %2 channels mixed to the book's %3")
                .arg(chapterNumber)
                .arg(*std::max_element(fileChannels.begin(), fileChannels.end()))
                .arg(settings.channels == ChannelSetting::mono ? QStringLiteral("mono") : QStringLiteral("stereo")));
    // At the automatic rate, files of other rates take the first one's.
    const bool ratesDiffer = fileRates.count(source.sampleRate) != fileRates.size();
    // 0 means that no common rate has to be forced, either because the settings fix one or because
    // the files already agree. Files of 48000 and 44100 Hz at the automatic rate get the supported
    // rate for 48000, since the first file decides.
    const int pieceRate = settings.sampleRate == SampleRateOption::automatic && ratesDiffer
        ? int(AACEncoderLimits::supportedSampleRate(source.sampleRate))
        : 0;

    QStringList codec;
    // Has to follow the choice of channels above: the codec block carries the "-ac" that
    // downmixFilter reads in the next step.
    perChapterCodecArguments(format == OutputFormat::mp3, settings, source, codec);
    const QString downmix = downmixFilter(codec, source.channels);
    ChapterFileWork work;
    std::optional<QString> coverFile;
    try {
        const int fileCount = int(chapter.files.size());
        // -1 stands for no range list at all. It takes the same branches as an empty list or a
        // list of one range, since the first two branches ask for at least two.
        const int rangeCount = chapter.segmentRanges ? int(chapter.segmentRanges->size()) : -1;
        // Also the input number of the cover, which is added after the audio: 1 behind a single
        // file, cut or piece list, and 3 behind three joined files, which are inputs 0 to 2.
        int audioInputs = 1;
        bool fromGraph = false;
        QString graph;
        bool piecesMixed = false;
        // Cutting takes the first 0.4 of the progress. The encode's callback below writes out the
        // same split as 0.4 + 0.6, so the two must be changed together.
        constexpr double weight = 0.4;
        if (rangeCount >= 2 && fileCount >= 2 && fileCount == rangeCount) {
            cutCrossFilePieces(chapter, *chapter.segmentRanges, settings, work, progress, cancellationToken, weight,
                               fileChannels, pieceRate);
            // Keeps the downmix out of the final filters; the pieces already have the chapter
            // file's channels.
            piecesMixed = true;
        } else if (rangeCount >= 2 && fileCount == 1) {
            cutFileRanges(chapter, *chapter.segmentRanges, work, progress, cancellationToken, weight);
        } else if (fileCount == 1) {
            cutSingleRange(chapter, work, progress, cancellationToken, weight);
            // A whole MP4 file ends where its container says: the AAC decoder
            // runs on to the end of the last coded frame (the padding), which
            // would make every chapter file that much longer than its chapter.
            // (Other containers mark their own end in the stream.)
            if (!work.extracted && containerName(first).startsWith(QLatin1String("mov,mp4"))
                && std::isfinite(source.duration) && source.duration > 0)
                work.arguments = QStringList{QStringLiteral("-t"), QString::asprintf("%.6f", source.duration)}
                                 + work.arguments;
        } else {
            // Each file is cut where it stops playing, and mixed and
            // resampled to the chapter file's layout and rate before the
            // join (which would otherwise bring them to one by itself).
            QStringList inputFilters;
            // Without an answer here, no file gets a mix filter of its own.
            const std::optional<int> joined = bookChannels(settings.channels, QList<std::int64_t>{});
            // 0 when the rate is automatic and the files agree, in which case no resampler is
            // added.
            const int joinedRate = sampleRateHz(settings.sampleRate).value_or(pieceRate);
            // Default ranges and a flag of true for each file: the files are joined whole, so no
            // range is passed for them.
            const QList<std::int64_t> resampled
                = pieceLengthsAt(chapter.files, QList<MediaTimeRange>(chapter.files.size()),
                                 QList<bool>(chapter.files.size(), true), joinedRate);
            for (qsizetype k = 0; k < chapter.files.size(); ++k) {
                const QString path = validatePath(chapter.files[k]);
                work.arguments << QStringLiteral("-i") << path;
                QStringList chain{playedEndFilter(path)};
                if (joined && fileChannels[k] != *joined)
                    chain << channelMixFilter(*joined, int(fileChannels[k]));
                // With a known length the resampler is told the exact sample count. Otherwise a
                // plain aresample is added, and only where it is needed: for a joined rate of
                // 44100, a 48000 Hz file gets "aresample=44100" and a 44100 Hz file gets nothing.
                if (joinedRate > 0 && resampled.value(k, -1) >= 0)
                    chain << exactResampleFilter(joinedRate, resampled[k]);
                else if (joinedRate > 0 && fileRates[k] != joinedRate)
                    chain << QStringLiteral("aresample=%1").arg(joinedRate);
                // An empty part would leave a stray comma in the chain. If nothing remains, the
                // joined string is empty and concatFilterGraph wires the input in directly.
                chain.removeAll(QString());
                inputFilters.append(chain.join(QLatin1Char(',')));
            }
            graph = concatFilterGraph(fileCount, inputFilters);
            audioInputs = fileCount;
            fromGraph = true;
        }

        if (coverData) {
            // The name is stored before the file is opened, so the catch block also removes a
            // cover that was only partly written.
            coverFile = chapter_file_detail::tempPath(QStringLiteral("cover-") + chapter_file_detail::newId()
                                                      + QStringLiteral(".jpg"));
            QFile cover(*coverFile);
            // A short write counts as a failure too, so ffmpeg is not handed a truncated picture.
            if (!cover.open(QIODevice::WriteOnly) || cover.write(*coverData) != coverData->size())
                throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not write the cover picture: ")
                                                          + cover.errorString());
            // Closing flushes what QFile still buffers; ffmpeg opens the file by its path and
            // would otherwise miss those bytes.
            cover.close();
            work.arguments << QStringLiteral("-i") << validatePath(*coverFile);
        }
        // The encoder's input is held under the ceiling that gives it headroom.
        const QStringList inputs = work.arguments;
        // Builds the full command anew for each try from the same inputs, so a second try changes
        // only the headroom and reuses the cuts, the piece list and the cover.
        const auto argumentsAt = [&](const Headroom& headroom) {
            QStringList args = inputs;
            if (fromGraph) {
                // The headroom filter goes between the join and its label:
                // "concat=n=2:v=0:a=1[aout]" becomes "concat=n=2:v=0:a=1,", the filter, then
                // "[aout]". It works on a copy, because the next try needs the graph without it.
                QString held = graph;
                held.chop(QStringLiteral("[aout]").size());
                args << QStringLiteral("-filter_complex")
                     << held + QLatin1Char(',') + headroomFilter(headroom) + QStringLiteral("[aout]")
                     << QStringLiteral("-map") << QStringLiteral("[aout]");
            } else {
                args << sourceAudioMap();
            }
            if (coverData) {
                args << QStringLiteral("-map") << QStringLiteral("%1:v").arg(audioInputs) << QStringLiteral("-c:v")
                     << QStringLiteral("mjpeg");
                // The two formats mark a cover differently: the MP3 muxer takes the picture's
                // description and type from the stream's title and comment, while MP4 needs the
                // attached picture disposition, without which the cover would be an ordinary video
                // track.
                if (format == OutputFormat::mp3)
                    args << QStringLiteral("-metadata:s:v") << QStringLiteral("title=Album cover")
                         << QStringLiteral("-metadata:s:v") << QStringLiteral("comment=Cover (front)");
                else
                    args << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
            } else {
                args << QStringLiteral("-vn");
            }
            // Read from the source or from a cut that keeps its channels, they
            // are mixed down here with the limiter that holds the mix under full
            // scale (cross-file pieces and the joined files are mixed already).
            if (!fromGraph)
                args << QStringLiteral("-af")
                     << joinedFilters({piecesMixed ? QString() : downmix, headroomFilter(headroom)});
            args << codec;
            chapterMetadataArguments(chapter.title, format, chapterNumber, totalChapters, metadata, args);
            if (format == OutputFormat::m4a) {
                // The chapter file ends where its audio does, to the sample.
                const qsizetype rateAt = codec.indexOf(QStringLiteral("-ar"));
                // The rate the file will really have: the encoder's "-ar" if there is one, then
                // the common rate of the pieces, then the source's own. In a timescale of 1000,
                // one tick at 44100 Hz would span 44.1 samples, too coarse to state the audio's
                // end exactly.
                const int rate = rateAt >= 0 ? codec.value(rateAt + 1).toInt()
                                 : pieceRate > 0 ? pieceRate
                                                 : int(source.sampleRate);
                args << movieTimescaleArguments(rate);
            }
            // "ipod" is ffmpeg's name for its M4A muxer. "-y" is needed for the retries as well,
            // which write over the file of the try before.
            args << QStringLiteral("-f") << (format == OutputFormat::mp3 ? QStringLiteral("mp3") : QStringLiteral("ipod"))
                 << QStringLiteral("-y") << outputPath;
            return args;
        };

        // Given to the run as the length to expect. For a chapter cut into ranges of 10 and 5
        // seconds it is 15, not the duration of the source.
        double expected = source.duration;
        if (work.extracted) {
            if (chapter.timeRange && chapter.timeRange->isValid()) {
                expected = chapter.timeRange->durationSeconds();
            } else if (chapter.segmentRanges) {
                expected = 0;
                for (const auto& range : *chapter.segmentRanges)
                    expected += range.durationSeconds();
            }
        }
        const bool extracted = work.extracted;
        // A file whose encoded sound reaches full scale is made again with more headroom.
        encodeUnderFullScale(
            outputPath, headroomTries,
            [&](const Headroom& headroom) {
                const FFmpegResult result = run(argumentsAt(headroom), expected,
                                                [&](double f) {
                                                    // The encode stops at 0.9 of its share, as the check
                                                    // for full scale and the tags still follow. After a
                                                    // cut, f = 0.5 reports 0.4 + 0.6 * 0.5 = 0.7 and f =
                                                    // 1 reports 0.94; without a cut the highest value is
                                                    // 0.9.
                                                    const double g = std::min(f, 0.9);
                                                    chapter_file_detail::report(progress,
                                                                                extracted ? 0.4 + 0.6 * g : g);
                                                },
                                                cancellationToken);
                if (!result.success)
                    throw FFmpegEncoderError::executionFailed(
                        result.error.value_or(QStringLiteral("FFmpeg chapter encoding failed")));
                // A failed run leaves by the exception above, so returning at all means that the
                // file was written.
                return true;
            },
            [&](qsizetype places) {
                ExportDiagnosticLogger::shared().log(
                    QStringLiteral("[OutputFormats] Chapter %1 reaches full scale after the encoder in %2 places: "
                                   "encoding it again with less there")
                        .arg(chapterNumber)
                        .arg(places));
            });
        // Comes after the last try, because another encode would overwrite the finished tags. It
        // is still inside the try block, so a failure here also clears away the output.
        if (format == OutputFormat::mp3)
            Id3TagFinisher::finish(outputPath);
    } catch (...) {
        removeChapterTemporaryFiles(work, coverFile);
        // A failed or cancelled chapter leaves no partial file; an earlier file there is not ours to remove.
        if (!outputExisted)
            TemporaryItems::removeTemporaryItem(outputPath);
        // The caller gets the original exception, with its type and message, once the files are
        // gone.
        throw;
    }
    // Not earlier, since each new try reads the cuts, the list and the cover again.
    removeChapterTemporaryFiles(work, coverFile);
}
