// Joining chapter files (or source files) into the one output file: a stream
// copy through ffmpeg's concat demuxer, a cascade for long lists, and one AAC
// re-encode when the copy fails on a damaged source.

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/LibavAudioInput.h"
#include "platform/Libav.h"
#include "model/AACEncoderLimits.h"
#include "platform/PrivateFolder.h"

#include "mp4/FastStartRelocator.h"
#include "mp4/FtypPatcher.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "export/replace/SafeFileReplace.h"
#include "import/tags/MetadataSortKeys.h"
#include "export/encoding/FFmpegMetadataBuilder.h"
#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "model/TextHelpers.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace chapter_mux_detail {

void log(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// Returns a fresh path and leaves creating the folder to muxChapterFiles, which makes it before
// any list or group file is written and removes it on success and failure alike.
QString workFolderPath()
{
    return WorkArea::newPath(QStringLiteral("FFmpegMux-"));
}

// Brand patch, then (unless deferred) the moov relocation; a relocation
// failure is not a failure of the join.
void finishOutput(const QString& outputPath, bool deferFastStart)
{
    // A failed brand patch is swallowed without a log line, so the finished join stands and the
    // relocation below is still tried.
    try {
        FtypPatcher::patchMajorBrandToM4B(outputPath);
    } catch (...) {
    }
    // Deferral skips the relocation alone; by this point the brand patch has already been
    // attempted.
    if (deferFastStart)
        return;
    try {
        FastStartRelocator::relocate(outputPath, true);
    } catch (...) {
        // An interrupted write-back is told apart from other relocation failures because it leaves
        // the output itself damaged. It has to reach the caller with the path of the intact copy,
        // while other failures end in a log line and the join counts as done.
        if (const auto interrupted = SafeFileReplace::writeInterruptedError(std::current_exception())) {
            log(QStringLiteral("[Mux] faststart put-back INTERRUPTED for '") + QFileInfo(outputPath).fileName()
                + QStringLiteral("' — output DAMAGED; complete copy preserved at ") + interrupted->recoveryPath());
            throw SafeFileReplace::WriteInterruptedError(interrupted->fileName(), interrupted->recoveryPath());
        }
        log(QStringLiteral("[Mux] faststart FAILED for '") + QFileInfo(outputPath).fileName()
            + QStringLiteral("' (non-fatal): ") + encoderErrorDescription(std::current_exception()));
    }
}

} // namespace chapter_mux_detail

// Reads the start of the first part and turns it into sample counts for evenPacketTimingArguments.
// An unreadable start, or a frame size or sample rate that is not positive, leaves the matching
// JoinTiming default in place, so the caller still gets usable values instead of an error.
FFmpegAudioEncoder::JoinTiming FFmpegAudioEncoder::joinTiming(const QString& firstPartPath)
{
    JoinTiming timing;
    const auto start = AudioPacketTimeline::readStart(firstPartPath);
    if (!start)
        return timing;
    if (start->frameSize > 0)
        timing.frameSamples = start->frameSize;
    // The leading skip is in seconds and is rounded to whole samples: 0.048 s at 44100 Hz is
    // 2116.8, so 2117. Truncating would lose a sample whenever the product falls just under an
    // integer.
    if (start->sampleRate > 0)
        timing.leadingSkipSamples = int(std::lround(start->leadingSkip * start->sampleRate));
    return timing;
}

QStringList FFmpegAudioEncoder::evenPacketTimingArguments(const JoinTiming& timing)
{
    // SR*TB converts samples into the stream's time base.
    const QString frame = QString::number(timing.frameSamples);
    // Restamps each copied packet from its running number N, which keeps counting across file
    // boundaries, so rounding in the parts' own timestamps cannot open gaps or overlaps at the
    // joins. With 1024-sample frames, a skip of 2112 and a time base of 1/SR, packet 0 gets -2112,
    // packet 2 gets -64 and packet 3 gets 960, which puts the priming before zero. This relies on
    // every packet holding the same number of samples.
    return {QStringLiteral("-bsf:a"),
            QStringLiteral("setts=ts=(N*%1-%2)/(SR*TB):duration=%1/(SR*TB)")
                .arg(frame, QString::number(timing.leadingSkipSamples))};
}

// Builds the stream-copy command. With two or more files inputPath must be a concat list; with one
// it must be the audio file itself, because the concat demuxer is then left out. Options placed
// before -i apply to the input, those after it to the output, so the order of the appends matters.
QStringList FFmpegAudioEncoder::copyJoinArguments(int fileCount, const QString& inputPath, bool trimPriming,
                                                  const QString& outputPath, const std::optional<JoinTiming>& timing,
                                                  int movieRate)
{
    QStringList args;
    // Trimmed joins keep the demuxer's decode timestamps, while untrimmed ones drop them and are
    // restamped below when timing is given. "-safe 0" is needed because the concat demuxer
    // otherwise rejects absolute paths in the list.
    if (fileCount >= 2)
        args << QStringLiteral("-fflags") << (trimPriming ? QStringLiteral("+genpts") : QStringLiteral("+genpts+igndts"))
             << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0");
    args << QStringLiteral("-i") << inputPath << QStringLiteral("-c") << QStringLiteral("copy");
    if (fileCount >= 2 && timing)
        args << evenPacketTimingArguments(*timing);
    args << QStringLiteral("-map_metadata") << QStringLiteral("-1") << sourceAudioMap()
         << movieTimescaleArguments(movieRate) << QStringLiteral("-f") << QStringLiteral("ipod") << QStringLiteral("-y")
         << outputPath;
    return args;
}

// Takes the same inputPath as copyJoinArguments, with the same rule about list or single file. No
// JoinTiming is passed, since the packets here are newly made by the encoder and not copied. The
// final -y lets it replace whatever the failed copy left at outputPath.
QStringList FFmpegAudioEncoder::reencodeJoinArguments(int fileCount, const QString& inputPath,
                                                      const ExportSettings& settings, const QString& outputPath,
                                                      int movieRate)
{
    QStringList args{QStringLiteral("-fflags"), QStringLiteral("+genpts+igndts")};
    if (fileCount >= 2)
        args << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0");
    const std::int64_t floor = AACEncoderLimits::minimumBitrate(settings.channels == ChannelSetting::mono);
    // Raises a request below the encoder's floor and leaves higher ones alone: if the floor were
    // 64, a request for 48 would give "64k" and one for 96 would stay "96k".
    const std::int64_t kbps = std::max(settings.bitrateKbps(), floor);
    args << QStringLiteral("-i") << inputPath << sourceAudioMap() << QStringLiteral("-vn") << QStringLiteral("-c:a")
         << QStringLiteral("aac") << QStringLiteral("-b:a") << QString::number(kbps) + QLatin1Char('k')
         << channelArguments(settings) << fixedSampleRateArguments(settings) << QStringLiteral("-map_metadata")
         << QStringLiteral("-1") << QStringLiteral("-metadata")
         << QStringLiteral("encoding_tool=") + escapeFFmpegMetadata(EncodingToolTag::value())
         << movieTimescaleArguments(sampleRateHz(settings.sampleRate).value_or(movieRate)) << QStringLiteral("-f")
         << QStringLiteral("ipod") << QStringLiteral("-y") << outputPath;
    return args;
}

// Serves both levels of the cascade, the group runs and the final run over the group files. Unlike
// copyJoinArguments it uses the concat demuxer even when the list names one file, which happens
// when the last group has a single member.
QStringList FFmpegAudioEncoder::cascadeRunArguments(const QString& listPath, const QString& fflags,
                                                    const QString& outputPath, const std::optional<JoinTiming>& timing,
                                                    int movieRate)
{
    QStringList args{QStringLiteral("-fflags"), fflags,          QStringLiteral("-f"), QStringLiteral("concat"),
                     QStringLiteral("-safe"),   QStringLiteral("0"), QStringLiteral("-i"), listPath,
                     QStringLiteral("-c"),      QStringLiteral("copy")};
    if (timing)
        args << evenPacketTimingArguments(*timing);
    args << QStringLiteral("-map_metadata") << QStringLiteral("-1") << sourceAudioMap()
         << movieTimescaleArguments(movieRate) << QStringLiteral("-f") << QStringLiteral("ipod") << QStringLiteral("-y")
         << outputPath;
    return args;
}

// Sets the scale in which the movie header counts durations. At the audio sample rate one unit is
// one sample, so lengths are not rounded to a coarser step. A rate of 0, audioSampleRate's answer
// for an unreadable file, omits the option and leaves the choice to the muxer.
QStringList FFmpegAudioEncoder::movieTimescaleArguments(int rate)
{
    if (rate <= 0)
        return {};
    return {QStringLiteral("-movie_timescale"), QString::number(rate)};
}

int FFmpegAudioEncoder::audioSampleRate(const QString& path)
{
    int stream = -1;
    const LibavAudioInput::Format input = LibavAudioInput::open(path, &stream);
    if (!input || stream < 0)
        return 0;
    return std::max(input->streams[stream]->codecpar->sample_rate, 0);
}

// Returns an empty string when the file passes, otherwise the message for the exception. The cheap
// checks on existence and size come first, so the blocking loaders run only on a plausible file;
// exactly 1024 bytes is still refused.
QString FFmpegAudioEncoder::validateReencodedOutput(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("Output file was not created");
    if (info.size() <= 1024)
        return QStringLiteral("Re-encoded file is too small or empty");
    if (!BlockingAssetLoaders::loadIsReadableBlocking(path))
        return QStringLiteral("Re-encoded file validation failed: file is not readable");
    const auto duration = BlockingAssetLoaders::loadDurationBlocking(path);
    // Written as a negated comparison so that a NaN duration is refused along with zero and
    // negative ones.
    if (!duration || !(*duration > 0))
        return QStringLiteral("Re-encoded file validation failed: file is not readable");
    return {};
}

// Joins the files, at least one, into outputURL. Short lists are handled here by a stream copy
// with a re-encode as fallback; lists longer than cascadeThreshold go to cascadedConcat, which
// finishes the output itself. Both routes run inside one try block, so cleanup happens in one
// place.
void FFmpegAudioEncoder::muxChapterFiles(const QList<QUrl>& files, const QUrl& outputURL,
                                         const ExportSettings& requestedSettings, const ProgressCallback& progress,
                                         const CancelCheck& isCancelledIn, bool trimPriming, bool deferFastStart,
                                         double totalDuration)
{
    // An empty callback is replaced by one that answers false, so the code below and
    // cascadedConcat can call it without testing it.
    const CancelCheck isCancelled = isCancelledIn ? isCancelledIn : CancelCheck([] { return false; });
    const ExportSettings settings = effectiveSettings(requestedSettings);
    const QString outputPath = validatePath(outputURL);
    // Must be read before ffmpeg runs, since afterwards a new partial output could not be told
    // from a file that was there already. The catch block depends on it.
    const bool outputExisted = QFileInfo::exists(outputPath);
    const QString folder = chapter_mux_detail::workFolderPath();
    if (!PrivateFolder::make(folder))
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not create the mux folder ") + folder);

    try {
        const double frame = aacFrameDuration(settings);
        QStringList paths;
        QList<bool> inpoints;
        for (int i = 0; i < files.size(); ++i) {
            paths.append(validatePath(files[i]));
            // The first file keeps its start and later ones are marked for an inpoint: three files
            // with trimming give false, true, true.
            inpoints.append(trimPriming && i > 0);
        }
        const QString listPath = QDir(folder).filePath(QStringLiteral("concat_list.txt"));
        writeTextFile(listPath, concatListText(paths, inpoints, frame, false, folder));

        if (files.size() > cascadeThreshold) {
            cascadedConcat(files, outputURL, settings, progress, isCancelled, trimPriming, deferFastStart,
                           totalDuration, folder, frame);
        } else {
            // This choice has to match the argument builders, which add the concat demuxer from
            // two files up.
            const QString input = files.size() == 1 ? paths.first() : listPath;
            auto report = [&](double f) {
                if (progress)
                    progress(f);
            };
            LinkedFFmpegCancellationToken copyToken(isCancelled);
            std::optional<JoinTiming> timing;
            // Even restamping is for untrimmed joins of several files; a trimmed join, or a single
            // file, keeps its own timing.
            if (!trimPriming && files.size() >= 2)
                timing = joinTiming(paths.first());
            const int rate = audioSampleRate(paths.first());
            const FFmpegResult copy = run(copyJoinArguments(int(files.size()), input, trimPriming, outputPath, timing, rate),
                                          totalDuration, report, copyToken);
            if (!copy.success) {
                const CorruptSource corrupt = detectCorruptSource(copy);
                // Only a failure recognised as a damaged source earns the slower re-encode. Others
                // are thrown with ffmpeg's own message, since encoding again would hide the cause.
                if (!corrupt.isCorrupt)
                    throw FFmpegEncoderError::executionFailed(copy.error.value_or(QStringLiteral("FFmpeg mux failed")));
                chapter_mux_detail::log(QStringLiteral("[Mux] copy join failed (") + corrupt.reason
                                        + QStringLiteral("): re-encoding"));
                LinkedFFmpegCancellationToken encodeToken(isCancelled);
                const FFmpegResult encoded = run(reencodeJoinArguments(int(files.size()), input, settings, outputPath, rate),
                                                 totalDuration, report, encodeToken);
                if (!encoded.success)
                    throw FFmpegEncoderError::executionFailed(
                        encoded.error.value_or(QStringLiteral("FFmpeg mux failed")));
                // A successful exit is not taken as proof here, because the input is known to be
                // damaged; the result must also open and have a length.
                const QString problem = validateReencodedOutput(outputPath);
                if (!problem.isEmpty())
                    throw FFmpegEncoderError::executionFailed(problem);
            }
            chapter_mux_detail::finishOutput(outputPath, deferFastStart);
        }
    } catch (...) {
        // An interruption thrown by finishOutput passes through here too. The bare throw at the
        // end keeps the exception's type, and with it the recovery path.
        TemporaryItems::removeTemporaryItem(folder);
        // A failed join leaves no partial output; a file that was there before is not ours to remove.
        if (!outputExisted)
            TemporaryItems::removeTemporaryItem(outputPath);
        throw;
    }
    TemporaryItems::removeTemporaryItem(folder);
}

// Joins in two levels: groups of cascadeGroupSize files are copied into intermediate files in
// workFolder, then those are copied into the output. Both levels are stream copies with no
// re-encode behind them, so a failed run throws, and muxChapterFiles removes the folder with its
// intermediates.
void FFmpegAudioEncoder::cascadedConcat(const QList<QUrl>& files, const QUrl& outputURL,
                                        const ExportSettings& settings, const ProgressCallback& progress,
                                        const CancelCheck& isCancelled, bool trimPriming, bool deferFastStart,
                                        double totalDuration, const QString& workFolder, double frame)
{
    Q_UNUSED(settings);
    const int total = int(files.size());
    // Rounds up so a remainder gets its own group: 120 files in groups of 50 give (120 + 49) / 50
    // = 3, the last holding files 100 to 119.
    const int groupCount = (total + cascadeGroupSize - 1) / cascadeGroupSize;
    chapter_mux_detail::log(QStringLiteral("[Mux] Cascaded concat: %1 segments → %2 groups of ~%3")
                                .arg(total)
                                .arg(groupCount)
                                .arg(cascadeGroupSize));
    const QDir folder(workFolder);
    const QString fflags = trimPriming ? QStringLiteral("+genpts") : QStringLiteral("+genpts+igndts");
    QStringList groupFiles;
    for (int g = 0; g < groupCount; ++g) {
        // Stops between groups; while ffmpeg is running, the token passed to run carries the same
        // check.
        if (isCancelled())
            throw FFmpegEncoderError::cancelled();
        QStringList paths;
        QList<bool> inpoints;
        for (int i = g * cascadeGroupSize; i < std::min(total, (g + 1) * cascadeGroupSize); ++i) {
            paths.append(validatePath(files[i]));
            // The index counts over the whole book, not within the group, so the first file of
            // each later group is trimmed as well. Testing the position in the group would leave
            // priming at every group boundary.
            inpoints.append(trimPriming && i >= 1);
        }
        const QString listPath = folder.filePath(QStringLiteral("cascade_list_%1.txt").arg(g));
        writeTextFile(listPath, concatListText(paths, inpoints, frame, false, folder.path()));
        const QString groupFile = folder.filePath(QString::asprintf("cascade_group_%03d.m4a", g));
        LinkedFFmpegCancellationToken token(isCancelled);
        std::optional<JoinTiming> timing;
        if (!trimPriming)
            timing = joinTiming(paths.first());
        const FFmpegResult result = run(cascadeRunArguments(listPath, fflags, validatePath(groupFile), timing), 0,
                                        [&](double f) {
                                            // Groups share the first 80 percent equally: halfway
                                            // through the second of four groups is (0.5 + 1) / 4 *
                                            // 0.8 = 0.3.
                                            if (progress)
                                                progress((f + g) / groupCount * 0.8);
                                        },
                                        token);
        if (!result.success)
            throw FFmpegEncoderError::executionFailed(QStringLiteral("Cascade group %1 failed: ").arg(g)
                                                      + result.error.value_or(QStringLiteral("unknown")));
        groupFiles.append(groupFile);
    }
    if (isCancelled())
        throw FFmpegEncoderError::cancelled();
    chapter_mux_detail::log(QStringLiteral("[Mux] Cascaded final concat: %1 groups").arg(groupCount));
    const QString finalList = folder.filePath(QStringLiteral("cascade_final_list.txt"));
    // No inpoints here: any trimming was done inside the groups, and a second cut would remove
    // real audio at each group boundary.
    writeTextFile(finalList, concatListText(groupFiles, {}, 0, false));
    const QString outputPath = validatePath(outputURL);
    LinkedFFmpegCancellationToken token(isCancelled);
    std::optional<JoinTiming> finalTiming;
    // Timing is read from the first group file, not the first source, because the group file is
    // what this run takes as input.
    if (!trimPriming && !groupFiles.isEmpty())
        finalTiming = joinTiming(groupFiles.first());
    const int rate = groupFiles.isEmpty() ? 0 : audioSampleRate(groupFiles.first());
    const FFmpegResult result = run(cascadeRunArguments(finalList, QStringLiteral("+genpts+igndts"), outputPath, finalTiming, rate),
                                    totalDuration,
                                    [&](double f) {
                                        // The last fifth belongs to this run, so f = 0.5 reports
                                        // 0.9. Without a known total duration the bar stays at
                                        // 0.8.
                                        if (progress)
                                            progress(totalDuration > 0 ? 0.8 + 0.2 * f : 0.8);
                                    },
                                    token);
    if (!result.success)
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Cascade final concat failed: ")
                                                  + result.error.value_or(QStringLiteral("unknown")));
    chapter_mux_detail::finishOutput(outputPath, deferFastStart);
    chapter_mux_detail::log(QStringLiteral("[Mux] Cascaded concat completed: %1 groups → 1 file").arg(groupCount));
}
