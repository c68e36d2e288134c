// The chapter road: a book the gapless road declines is decoded chapter by
// chapter into lossless files of one rate and channel count, and those files
// are encoded as one book by the gapless road. Encoding each chapter on its
// own would leave every chapter an encoder's priming at its start and
// padding at its end (up to two frames longer than its sources); cutting
// those frames out of separate encodes would leave the decoder's overlap at
// each join without its partner, which clicks.

#include "export/encoding/FFmpegAudioEncoder.h"

#include "export/encoding/SourceSampleScan.h"
#include "model/AACEncoderLimits.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/PrivateFolder.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace chapter_book_detail {

void log(const QString& line)
{
    ExportDiagnosticLogger::shared().log(QStringLiteral("[ChapterBook] ") + line);
}

} // namespace chapter_book_detail

QStringList FFmpegAudioEncoder::decodedChapterArguments(int rate, int channels)
{
    // Channels are mixed as the gapless road mixes them (decodedChapterMixFilter),
    // and kept in 24 bits: the mix, resampled, loses nothing a 16-bit
    // source held before the book is encoded.
    QStringList arguments{QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-compression_level"),
                          QStringLiteral("0"), QStringLiteral("-sample_fmt"), QStringLiteral("s32"),
                          QStringLiteral("-bits_per_raw_sample"), QStringLiteral("24")};
    arguments << QStringLiteral("-ar") << QString::number(rate) << QStringLiteral("-ac") << QString::number(channels);
    return arguments;
}

qint64 FFmpegAudioEncoder::decodedChapterBytes(double seconds, int rate, int channels, int chapters)
{
    if (!(seconds > 0) || rate <= 0 || channels <= 0)
        return -1;
    // A FLAC frame holds at least 1152 samples under a header, a footer and
    // each channel's subframe header, under 32 bytes in all; a file begins
    // with its stream info, its encoder's comment and ffmpeg's 8 KiB of padding.
    const auto samples = qint64(std::ceil(seconds * 1.01 * double(rate)));
    const qint64 frames = (samples + 1151) / 1152 + std::max(chapters, 1);
    return samples * channels * 3 + frames * 32 + qint64(std::max(chapters, 1)) * 16 * 1024;
}

namespace chapter_book_detail {

// The channel count a codec block's "-ac" mixes to, 0 without one.
int mixedChannels(const QStringList& codecArguments)
{
    const qsizetype at = codecArguments.indexOf(QStringLiteral("-ac"));
    return at >= 0 ? codecArguments.value(at + 1).toInt() : 0;
}

} // namespace chapter_book_detail

QString FFmpegAudioEncoder::decodedChapterMixFilter(const QStringList& decodedCodec, int sourceChannels)
{
    // Mixed in floating point, the integer conversion after it has no channels left to mix.
    return channelMixFilter(chapter_book_detail::mixedChannels(decodedCodec), sourceChannels);
}

QString FFmpegAudioEncoder::downmixFilter(const QStringList& codecArguments, std::int64_t sourceChannels)
{
    const int channels = chapter_book_detail::mixedChannels(codecArguments);
    if (channels <= 0 || sourceChannels <= channels)
        return {};
    return channelMixFilter(channels, int(sourceChannels));
}

std::optional<FFmpegAudioEncoder::GaplessBook>
FFmpegAudioEncoder::encodeChapterBook(const QList<ChapterInput>& chapters, const ExportSettings& requestedSettings,
                                      int workers, const QUrl& outputURL, const ProgressCallback& progress,
                                      const CancelCheck& isCancelledIn, const std::optional<QList<Track>>& allTracks,
                                      qint64 moovExtraBytes, const std::function<void(const QList<double>&)>& decoded,
                                      const std::function<void(int, int)>& beforeDecode)
{
    using chapter_book_detail::log;
    const CancelCheck isCancelled = isCancelledIn ? isCancelledIn : CancelCheck([] { return false; });
    if (chapters.isEmpty())
        return std::nullopt;
    ExportSettings settings = effectiveSettings(requestedSettings);
    QList<QUrl> distinct;
    {
        QSet<QUrl> seen;
        for (const ChapterInput& chapter : chapters) {
            if (chapter.files.isEmpty())
                return std::nullopt;
            for (const QUrl& url : chapter.files)
                if (!seen.contains(url)) {
                    seen.insert(url);
                    distinct.append(url);
                }
        }
    }
    const int jobWorkers = std::max(workerCount(int(chapters.size())), std::max(workers, 1));
    const QHash<QUrl, AudioSourceFormat> formats = cachedSourceFormats(
        distinct, allTracks.value_or(QList<Track>{}), *m_inspector, std::min(jobWorkers, 4), m_formatMemo.get());
    // The book's rate: the settings', else the first source's. Its channels:
    // the settings', else mono or stereo as its sources hold; every piece of
    // a chapter is mixed to them from its own layout.
    const AudioSourceFormat first = formats.value(distinct.first());
    const int rate =
        sampleRateHz(settings.sampleRate)
            .value_or(int(AACEncoderLimits::supportedSampleRate(first.sampleRate > 0 ? first.sampleRate : 44100)));
    const int channels = bookChannels(settings.channels, formats).value_or(2);
    settings.channels = channelSetting(channels);
    AudioSourceFormat bitRateSource = first;
    for (const QUrl& url : distinct)
        if (cappedKbps(formats.value(url), settings) > cappedKbps(bitRateSource, settings))
            bitRateSource = formats.value(url);
    bitRateSource.sampleRate = rate;
    bitRateSource.channels = channels;

    if (beforeDecode)
        beforeDecode(rate, channels);
    const QString folder = WorkArea::newPath(QStringLiteral("FFmpegChapters-"));
    if (!PrivateFolder::make(folder))
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not create the decode folder ") + folder);
    try {
        log(QStringLiteral("Decoding %1 chapters to %2 Hz, %3 channels, %4 at a time")
                .arg(chapters.size())
                .arg(rate)
                .arg(channels)
                .arg(jobWorkers));
        QList<std::pair<int, ChapterInput>> jobs;
        for (int c = 0; c < chapters.size(); ++c)
            jobs.append({c, chapters[c]});
        ChapterPlans planned = buildChapterPlans(jobs, folder, formats, settings, isCancelled);
        for (qsizetype c = 0; c < planned.plans.size(); ++c) {
            planned.plans[c].decodedCodec = decodedChapterArguments(rate, channels);
            planned.plans[c].outputURL =
                QUrl::fromLocalFile(QDir(folder).filePath(QString::asprintf("chapter_%04d.flac", int(c))));
        }
        const QList<QUrl> outputs
            = runPlannedJobs(planned, folder, settings, jobWorkers, isCancelled, [&](double f) {
                  if (progress)
                      progress(chapterDecodeShare * std::clamp(f, 0.0, 1.0));
              });

        QList<ChapterInput> decodedChapters;
        QList<double> seconds;
        for (qsizetype c = 0; c < chapters.size(); ++c) {
            ChapterInput chapter;
            chapter.title = chapters[c].title;
            chapter.files = {outputs[c]};
            decodedChapters.append(chapter);
            if (decoded) {
                const auto scan = SourceSampleScan::read(outputs[c].toLocalFile());
                seconds.append(scan && scan->sampleRate > 0 ? double(scan->samples) / scan->sampleRate : 0.0);
            }
        }
        if (decoded)
            decoded(seconds);
        const std::optional<GaplessBook> book = encodeGaplessBook(
            decodedChapters, settings, workers, outputURL,
            [&](double f) {
                if (progress)
                    progress(chapterDecodeShare + (1 - chapterDecodeShare) * std::clamp(f, 0.0, 1.0));
            },
            isCancelled, std::nullopt, moovExtraBytes, bitRateSource);
        if (!book)
            log(QStringLiteral("The gapless road declined the decoded chapters"));
        TemporaryItems::removeTemporaryItem(folder);
        return book;
    } catch (...) {
        TemporaryItems::removeTemporaryItem(folder);
        throw;
    }
}
