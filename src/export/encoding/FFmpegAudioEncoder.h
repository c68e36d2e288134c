#pragma once

// The chapter encoder over ffmpeg: cached source-format probing, the parallel
// encode of a book's chapters into AAC segment files, cuts of pieces that
// cross file boundaries, the join into the output file, and one finished file
// per chapter. Every ffmpeg run goes through the wrapper (and so through the
// child-process registry); every path handed to ffmpeg is checked first.
//
// The AAC encoder here is ffmpeg's "aac" (AAC-LC only). A build that asks for
// HE-AAC is made as AAC-LC at the bit rate of the AAC-LC rules; the log says
// so and `heAACFallbackNotice` gives the text a window can show.

#include "export/encoding/ChapterInput.h"
#include "export/encoding/ChapterPlan.h"
#include "export/encoding/FFmpegEncoderError.h"
#include "export/encoding/SourceSampleScan.h"
#include "media/AudioSourceFormat.h"
#include "media/FFmpegWrapper.h"
#include "model/BookMetadata.h"
#include "model/ExportSettings.h"
#include "model/Track.h"
#include "platform/FileContentIdentity.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class FFprobeInspector;

// An ffmpeg cancellation token that also reads as cancelled when a check says
// so (the build's cancel callback, the token of the job it works for). The
// wrapper polls it every 100 ms, so a linked token stops its run promptly.
// A second check, when given, tells when the run may finish early.
class LinkedFFmpegCancellationToken : public FFmpegCancellationToken {
public:
    explicit LinkedFFmpegCancellationToken(std::function<bool()> check, std::function<bool()> finishEarly = {})
        : m_check(std::move(check)), m_finishEarly(std::move(finishEarly))
    {
    }
    bool isCancelled() const override;
    bool wantsEarlyFinish() const override { return m_finishEarly && m_finishEarly(); }

private:
    std::function<bool()> m_check;
    std::function<bool()> m_finishEarly;
};

class FFmpegAudioEncoder {
public:
    using ProgressCallback = std::function<void(double)>;
    using CancelCheck = std::function<bool()>;
    // How many encode jobs run at once for a job count (between 1 and the count).
    using WorkerCountFunction = std::function<int(int jobCount)>;

    FFmpegAudioEncoder(std::shared_ptr<FFmpegWrapper> wrapper, std::shared_ptr<FFprobeInspector> inspector,
                       WorkerCountFunction workerCount = {});

    const QString& logPrefix() const { return m_logPrefix; }
    FFmpegWrapper& wrapper() const { return *m_wrapper; }
    const FFprobeInspector& inspector() const { return *m_inspector; }

    // The worker count used for a job count (the installed function, else the
    // processor count less one, at least 1), limited to 1 … jobCount.
    int workerCount(int jobCount) const;
    // The processor count that sets ffmpeg's threads per job; replaceable for tests.
    void setProcessorCount(int count) { m_processorCount = count; }
    int processorCount() const;

    // ---- shared rules ---------------------------------------------------
    // The "-map" of the audio a run reads from its input `input`: that
    // input's first audio stream (see LibavAudioInput.h), never the one
    // ffmpeg would pick by itself (the one marked default, or with the most
    // channels).
    static QStringList sourceAudioMap(int input = 0);
    // Throws FFmpegEncoderError::invalidPath; returns the file-system path.
    static QString validatePath(const QUrl& url);
    static QString validatePath(const QString& path);
    // What a failed ffmpeg run's messages show, the first that matches: no
    // room on the volume written to (full disk, quota, file size limit), a
    // read-only volume, a file the run may not open, a damaged source, or
    // nothing known. `reason` names what was found, in a few words.
    enum class FailureCause { outOfSpace, readOnlyVolume, permissionDenied, damagedSource, unknown };
    struct FailureReading {
        FailureCause cause = FailureCause::unknown;
        QString reason;
    };
    static FailureReading readFailure(const QString& messages);
    struct CorruptSource {
        bool isCorrupt = false;
        QString reason;
    };
    // A damaged source as readFailure finds it in the run's standard error.
    static CorruptSource detectCorruptSource(const FFmpegResult& result);
    static void progressFraction(double elapsed, double total, const std::function<void(double)>& report);
    static double fractionOf(double elapsed, double total);

    // The settings an encode really uses: HE-AAC becomes AAC-LC here.
    static ExportSettings effectiveSettings(const ExportSettings& settings);
    // A line for the user when the settings asked for HE-AAC; none otherwise.
    static std::optional<QString> heAACFallbackNotice(const ExportSettings& settings);
    // One AAC frame of the encoded output in seconds (1024 samples at the output rate, 44100 for automatic).
    static double aacFrameDuration(const ExportSettings& settings);

    // Concat-list text: one "file '<path>'" line per path (apostrophes as '\''),
    // an "inpoint <%.6f>" line after every path whose flag is set, lines joined
    // by line feeds, with or without a final one. A list line cannot carry a
    // line break (ffmpeg ends a line at CR or LF) nor another control
    // character: such a path is listed through a symbolic link made in
    // `linkFolder` (appended to `linksMade`), and refused with invalidPath
    // when no folder is given.
    static QString concatListText(const QStringList& paths, const QList<bool>& inpointAfter, double inpoint,
                                  bool finalLineFeed, const QString& linkFolder = {},
                                  QStringList* linksMade = nullptr);
    // Writes text atomically as UTF-8; throws FFmpegEncoderError::executionFailed when it cannot.
    static void writeTextFile(const QString& path, const QString& text);

    // ---- source formats -------------------------------------------------
    // Formats from the tracks' cached facts when the file is unchanged, else
    // inspected (in parallel), else guessed from the file name. Keyed by the full path.
    // With a memo, what was inspected once is kept under the file's identity
    // (a private copy of a source counts as its source) and not inspected again.
    class SourceFormatMemo {
    public:
        std::optional<AudioSourceFormat> find(const QString& path) const;
        void keep(const QString& path, const AudioSourceFormat& format);

    private:
        mutable std::mutex m_lock;
        QHash<FileContentIdentity, AudioSourceFormat> m_formats;
    };
    static QHash<QUrl, AudioSourceFormat> cachedSourceFormats(const QList<QUrl>& urls, const QList<Track>& tracks,
                                                              const FFprobeInspector& inspector, int maxParallel,
                                                              SourceFormatMemo* memo = nullptr);
    static QString codecDisplayName(const QString& codec);
    static QString containerName(const QUrl& url);
    // Sum of the files' durations; unreadable files add nothing.
    double totalDuration(const QList<QUrl>& urls) const;

    // ---- book encode ----------------------------------------------------
    // One AAC file per chapter, in chapter order, inside a new encode folder
    // that the caller owns (and removes). On failure the folder is gone.
    QList<QUrl> batchEncodeChapters(const QList<ChapterInput>& chapters, const ExportSettings& settings,
                                    int concurrency, const ProgressCallback& progress, const CancelCheck& isCancelled,
                                    const std::optional<QList<Track>>& allTracks = std::nullopt);

    std::optional<QList<ChapterInput>> splitIntoParallelGroups(const ChapterInput& chapter) const;

    struct ChapterPlans {
        QList<ChapterPlan> plans;
        QHash<int, QUrl> concatLists; // job index → list written by writeConcatList
    };
    ChapterPlans buildChapterPlans(const QList<std::pair<int, ChapterInput>>& jobs, const QString& encodeFolder,
                                   const QHash<QUrl, AudioSourceFormat>& formats, const ExportSettings& settings,
                                   const CancelCheck& isCancelled) const;
    ChapterPlan planChapter(int jobIndex, const ChapterInput& chapter, const QString& encodeFolder,
                            const QHash<QUrl, AudioSourceFormat>& formats, const ExportSettings& settings) const;
    static QUrl writeConcatList(const QList<QUrl>& files, int jobIndex, const QString& encodeFolder);
    QList<QUrl> mergeChapterGroups(const QList<QUrl>& outputs, const QList<int>& chapterIndexes, int chapterCount,
                                   const QString& encodeFolder, const ExportSettings& settings,
                                   const CancelCheck& isCancelled);
    void concatenateGroupFiles(const QList<QUrl>& files, const QUrl& outputURL, const ExportSettings& settings,
                               const CancelCheck& isCancelled);
    // How the joined parts' packets are timed in the output: every packet one
    // whole frame after the one before (priming and padding of each part
    // included, as a decoder plays them), the first part's priming hidden.
    // Without it the concat demuxer gives each part only its trimmed length,
    // so the packets at a join overlap and players either drop real audio or
    // play past the container's timeline.
    struct JoinTiming {
        int frameSamples = 1024;
        int leadingSkipSamples = 0;
    };
    static QStringList groupMergeArguments(const QString& listPath, const QString& outputPath,
                                           const std::optional<JoinTiming>& timing = {});

    // ---- gapless book encode --------------------------------------------
    // The whole book encoded in ffmpeg runs over stretches of the book, each
    // read through a concat list, at most `workers` at a time, and the parts
    // joined without a gap into `outputURL` (see GaplessParts.h). A long book
    // has more parts than workers, taken in book order by whichever encoder is
    // free, so fast and slow processors end close together. Chapter starts
    // come from the sources' exact sample counts; chapters that are spans of
    // one file read that file once and start where their spans do, rounded to
    // the sample (see GaplessPieces.h).
    struct GaplessBook {
        QList<double> chapterStarts; // seconds, one per chapter (a whole sample count over the rate)
        double audioSeconds = 0;     // the sources' total
        int parts = 0;
    };
    // None, with nothing done, when the book does not suit it: a chapter that
    // is neither whole source files nor a span that tiles its file with its
    // neighbours' spans, sources that differ in codec, sample
    // rate or channel count, or an output sample rate other than the sources',
    // or (found once the parts are encoded) a source that decoded to another
    // length than its packets promised. A source that cannot be read is an
    // error that names it.
    // With `moovExtraBytes` of 0 or more, the joined file keeps a room at its
    // front for a moov that also carries that many bytes of tags, cover and
    // chapters, so the finished moov needs no relocation pass.
    std::optional<GaplessBook> encodeGaplessBook(const QList<ChapterInput>& chapters, const ExportSettings& settings,
                                                 int workers, const QUrl& outputURL, const ProgressCallback& progress,
                                                 const CancelCheck& isCancelled,
                                                 const std::optional<QList<Track>>& allTracks = std::nullopt,
                                                 qint64 moovExtraBytes = -1,
                                                 const std::optional<AudioSourceFormat>& bitRateSource = std::nullopt);
    // Of `sources`, the one whose own bit rate allows the highest bit rate
    // under `settings`: the book's one bit rate is set by it.
    AudioSourceFormat highestBitRateSource(const QList<QUrl>& sources, const ExportSettings& settings,
                                           const std::optional<QList<Track>>& allTracks, int workers) const;

    // ---- chapter book encode --------------------------------------------
    // The book the gapless road declines (sources that differ in codec, rate
    // or channels from each other or from the output, chapters cut from
    // inside files): every chapter decoded on its own, as its sources play,
    // into a lossless file at the book's sample rate and channel count
    // (several at a time), and those files encoded by the gapless road as a
    // book of one file per chapter. No chapter keeps an encoder's priming or
    // padding then: each is as long as its sources decode to, its mark lies
    // where its audio begins, and the chapters join without a click. The
    // bit rate is the one the sources allow, as on the gapless road.
    // `decoded`, when given, is told every chapter's decoded seconds before
    // the encode and may throw to stop the build; `beforeDecode`, when given,
    // is told the decoded chapters' rate and channel count before anything is
    // written and may throw to refuse the book (its room is checked there). None, with nothing written,
    // when the gapless road declines even the decoded chapters.
    std::optional<GaplessBook> encodeChapterBook(const QList<ChapterInput>& chapters, const ExportSettings& settings,
                                                 int workers, const QUrl& outputURL, const ProgressCallback& progress,
                                                 const CancelCheck& isCancelled,
                                                 const std::optional<QList<Track>>& allTracks = std::nullopt,
                                                 qint64 moovExtraBytes = -1,
                                                 const std::function<void(const QList<double>&)>& decoded = {},
                                                 const std::function<void(int rate, int channels)>& beforeDecode = {});
    // The share of encodeChapterBook's progress that its decode takes.
    static constexpr double chapterDecodeShare = 0.15;
    // The most the decoded chapters of `seconds` of audio in `chapters`
    // files take in the work area: their 24-bit samples (FLAC stores no more
    // than that, in frames that hold them verbatim at worst), with 1 % for
    // sources that play a little longer than the book says, every frame's
    // header and every file's own header and padding. Below 0 when the
    // length is not known.
    static qint64 decodedChapterBytes(double seconds, int rate, int channels, int chapters);
    // The codec block of a decoded chapter: 24-bit FLAC at `rate` and `channels`.
    static QStringList decodedChapterArguments(int rate, int channels);
    // For a run whose audio comes out of a filter graph of its own (which
    // the codec block's mixing option does not reach): the filter that mixes
    // its channels down as the codec block does, held under full scale where
    // `sourceChannels` are mixed into fewer (channelMixFilter); empty when
    // none is needed.
    static QString decodedChapterMixFilter(const QStringList& decodedCodec, int sourceChannels = 0);
    // For a run whose codec block mixes `sourceChannels` down to fewer with
    // "-ac": the same mix with its limiter, to go into the run's own filter
    // chain; empty where the codec block mixes nothing down.
    static QString downmixFilter(const QStringList& codecArguments, std::int64_t sourceChannels);
    // The shortest stretch of audio worth a part of its own (a shorter book is one part).
    void setMinimumPartSeconds(double seconds) { m_minimumPartSeconds = seconds; }
    double minimumPartSeconds() const { return m_minimumPartSeconds; }
    // The shortest part of a book long enough to be cut into more parts than
    // workers (see GaplessParts::planQueue); never under the minimum above.
    // Every part is one more ffmpeg start, so only a book of over an hour or
    // so at the usual worker counts is queued; a shorter one keeps one part
    // per worker.
    void setQueuedPartSeconds(double seconds) { m_queuedPartSeconds = seconds; }
    double queuedPartSeconds() const { return m_queuedPartSeconds; }
    // Once no part is left to take, a free encoder takes over the later half
    // of a running part that has at least this many seconds of encoding
    // left (at the speed it runs), so that a run on a slow processor does not
    // hold up the book; 0: never. A new run costs a start of ffmpeg, which
    // the split counts as `handOverStartSeconds`.
    void setHandOverSeconds(double seconds) { m_handOverSeconds = seconds; }
    double handOverSeconds() const { return m_handOverSeconds; }
    static constexpr double handOverStartSeconds = 0.3;
    // Every part but the book's first encodes this many seconds before its
    // own audio and drops them, so that the encoder has reached the quality
    // of a long encode by its first kept sample; 0: only the few frames of
    // overlap a join needs. The encoder's rate control settles slowly on
    // tones: started 6 s ahead, the seconds after a part start lie up to
    // 7 dB below one continuous encode at 128 kb/s, started 12 s ahead within
    // about 1 dB, on speech-like and music-like sound too.
    void setWarmUpSeconds(double seconds) { m_warmUpSeconds = seconds; }
    double warmUpSeconds() const { return m_warmUpSeconds; }
    // What decoding a second of a source that cannot be sought into costs,
    // as a share of what encoding a second of the book costs: a part that
    // begins inside such a source decodes it from its start, and so does a
    // run that takes over the rest of a part there.
    static constexpr double unseekableDecodeCost = 0.2;
    // One input of a part's run: sources read one after another through a
    // concat list by one decoder, each as it plays.
    struct GaplessInput {
        QStringList paths;
        QString listPath;
        int stream = 0;              // the place of the sources' audio stream, the same in each
        bool fromSeekPoint = false;  // the list seeks into its first source (see SourceSampleScan.h)
        std::int64_t keepFrom = 0;   // then: the samples from its landing point to its keep point, dropped
        QList<std::int64_t> decoded; // what each source decodes to here (the first from its keep point)
        QList<std::int64_t> pastEnd; // of which what a source does not play, at its end
    };
    // A part's sources as inputs: one input as long as the sources keep their
    // audio in the same place, share a codec and their decoder may run on
    // from one to the next; an Opus or Vorbis source, whose decoder must
    // start afresh, is an input of its own. `from` is where the first source
    // is read from.
    struct GaplessSource {
        QString path;
        SourceSampleScan scan;
    };
    // Whole files as sources, when each can be scanned and all share the
    // first one's rate and channels.
    static std::optional<QList<GaplessSource>> alikeSources(const QList<QUrl>& files);
    static constexpr int maximumGaplessInputs = 256; // inputs of one run, at most
    static QList<GaplessInput> gaplessPartInputs(const QList<GaplessSource>& sources,
                                                 const std::optional<SourceSampleScan::SeekStart>& from);
    // The arguments of one part's run: its inputs decoded one after another,
    // samples [trimStart, trimEnd) of them (counted from the start of the
    // first input's first source, or from its keep point) encoded.
    static QStringList gaplessPartArguments(const QList<GaplessInput>& inputs, std::int64_t trimStart,
                                            std::int64_t trimEnd, const QStringList& codecArguments, int threads,
                                            const QString& outputPath,
                                            const QString& outputFormat = QStringLiteral("ipod"),
                                            const QString& outputFilter = {});
    // The concat list of one part's sources: read whole, or the first one
    // from the landing point of `from` (of a source of `firstSourceSamples`).
    static QString gaplessPartList(const QStringList& paths, const std::optional<SourceSampleScan::SeekStart>& from,
                                   std::int64_t firstSourceSamples, int rate, const QString& linkFolder);

    // ---- parallel run ---------------------------------------------------
    QList<QUrl> runParallelEncoding(const QList<ChapterPlan>& plans, const QString& encodeFolder,
                                    const ExportSettings& settings, int concurrency, const CancelCheck& isCancelled,
                                    const ProgressCallback& progress);
    // runParallelEncoding over planned jobs, whose concat lists are removed
    // afterwards whatever happens; a cancel, or a job without its output, is thrown.
    QList<QUrl> runPlannedJobs(const ChapterPlans& planned, const QString& encodeFolder, const ExportSettings& settings,
                               int concurrency, const CancelCheck& isCancelled, const ProgressCallback& progress);
    static int threadsPerJob(int processorCount, int concurrency);
    // Seconds decoded and dropped before a cut inside a file (see segmentEncodeArguments),
    // at least, so that the decoder has settled by the first sample kept.
    static constexpr double segmentSeekPreroll = 0.5;
    // The ffmpeg arguments of one job once its input is known.
    static QStringList segmentEncodeArguments(const ChapterPlan& plan, const QString& inputPath,
                                              const ExportSettings& settings, int threads);
    // A job of several whole files (or of one, when it decodes a chapter for
    // the chapter road): its files decoded as they play (each
    // one's own start and end, its audio stream wherever it lies), as the
    // gapless road reads its sources, and encoded (also where one file alone
    // would be copied); the lists it writes go to `listsOut`. None when a
    // file cannot be counted, or when the files differ in rate or channels
    // (one decoder then reads them all through the list).
    static std::optional<QStringList> playedSourcesArguments(const ChapterPlan& plan, const ExportSettings& settings,
                                                             int threads, const QString& listStem,
                                                             QStringList* listsOut);
    // For a job of whole files that one run could not read (more of them
    // needing a decoder of their own than maximumGaplessInputs): its files
    // decoded as they play, in groups one run can read, into lossless files
    // of their rate and layout, and the job made of those files. None when
    // the job needs no such step, or its files cannot be counted. The lists
    // and decoded files it writes go to `made` (the caller removes them).
    std::optional<ChapterPlan> decodedInGroups(const ChapterPlan& plan, const QString& stem, int threads,
                                               const FFmpegCancellationToken& token, QStringList* made) const;
    // The expected duration of one job's run.
    static double segmentExpectedDuration(const ChapterPlan& plan);

    // ---- cross-file pieces ----------------------------------------------
    // Cuts every piece of the chapter into "xfile_<job>/seg<k>.flac" and returns
    // the concat list of the pieces. `jobToken` (when given) stops the cuts too.
    // `pieceChannels` gives each piece's own channel count (see below).
    QUrl extractCrossFileSegments(const ChapterInput& chapter, int jobIndex, const QString& encodeFolder,
                                  const QList<MediaTimeRange>& ranges, const ExportSettings& settings,
                                  const CancelCheck& isCancelled, const CancellationToken* jobToken = nullptr,
                                  const QList<std::int64_t>& pieceChannels = {});
    // The pieces join without a fade; a whole file is cut where it stops
    // playing (playedEndFilter). A piece of a source of `sourceChannels`
    // mixed down to fewer is mixed in its filter chain, with the limiter
    // (downmixFilter).
    // `resampled` (0 or more) is the piece's length at the settings' fixed
    // rate, or else at `rate`, when the source has another (resampledLengths).
    static QStringList pieceExtractionArguments(const ChapterInput& chapter, int piece,
                                                const QList<MediaTimeRange>& ranges, const ExportSettings& settings,
                                                const QString& piecePath, std::int64_t sourceChannels = 0,
                                                std::int64_t resampled = -1, int rate = 0);

    // The filter that cuts off what a whole file decodes past the end of
    // what it plays (an MP4 file's padding, which would play as a gap where
    // the next file joins it); empty where there is none, or where the
    // file cannot be read.
    static QString playedEndFilter(const QString& path);
    // The samples of a source that the span [start, start + duration)
    // seconds covers, at the rate its decoder gives (`scan`): from the
    // first, and to `end`, or to what the file plays when the span reaches
    // its end (within spanEndTolerance: a span kept in whole milliseconds
    // falls short of it by less than that).
    struct SampleSpan {
        std::int64_t first = 0;
        std::int64_t end = 0;
        bool toFileEnd = false;
    };
    static constexpr double spanEndTolerance = 0.0015;
    static SampleSpan sampleSpan(const SourceSampleScan& scan, double start, double duration);
    // The filter that cuts that span out of the source at `path`, counted
    // in samples from the first one its decoder gives
    // ("atrim=start_sample=…:end_sample=…", then its timestamps from 0):
    // a cut does not depend on how the source times its packets. A span
    // that runs to the file's end is decoded to what the file plays. A
    // source that cannot be counted is cut by its timestamps.
    static QString spanTrimFilter(const QString& path, double start, double duration);
    // Pieces brought to `rate` one by one are each rounded to that rate's
    // samples: the lengths they are given instead, for pieces of
    // `samples` samples at `rates` laid one after another, end each piece
    // where all the pieces up to it end at `rate`, rounded once, so that
    // the rounding never adds up over a chapter. A piece at `rate` keeps its
    // own length.
    static QList<std::int64_t> resampledLengths(const QList<std::int64_t>& samples, const QList<int>& rates, int rate);
    // The filter that brings a piece to `rate` and then to exactly `samples`
    // samples (padding the sample or so the resampler may give less).
    static QString exactResampleFilter(int rate, std::int64_t samples);

    // ---- per-chapter files ----------------------------------------------
    static bool isMP3Source(const QUrl& url, const std::optional<QList<Track>>& tracks);
    static bool isAACSource(const QUrl& url, const std::optional<QList<Track>>& tracks);
    static void perChapterCodecArguments(bool isMP3, const ExportSettings& settings, const AudioSourceFormat& source,
                                         QStringList& arguments);

    void encodeChapterFile(const ChapterInput& chapter, const QUrl& outputURL, OutputFormat format,
                           const ExportSettings& settings, int chapterNumber, int totalChapters,
                           const BookMetadata& metadata, const std::optional<QByteArray>& coverData,
                           const ProgressCallback& progress, const FFmpegCancellationToken& cancellationToken,
                           const std::optional<QList<Track>>& tracks = std::nullopt);

    // State of one per-chapter encode that the cutting steps add to.
    struct ChapterFileWork {
        QStringList arguments;
        QStringList temporaryFiles;
        bool extracted = false;
    };
    // The channels a chapter file of files of `fileChannels` is made with:
    // the setting's; at Auto the files' own where they all have one count
    // and no more than the book's (bookChannels of the tracks, else of the
    // files), otherwise the book's.
    static ChannelSetting chapterFileChannels(ChannelSetting setting, const QList<std::int64_t>& fileChannels,
                                              const std::optional<QList<Track>>& tracks);
    // Each piece is mixed from its own layout (`pieceChannels`) and, with
    // `rate` above 0 and no fixed rate set, resampled to `rate`.
    void cutCrossFilePieces(const ChapterInput& chapter, const QList<MediaTimeRange>& ranges,
                            const ExportSettings& settings, ChapterFileWork& work, const ProgressCallback& progress,
                            const FFmpegCancellationToken& token, double weight,
                            const QList<std::int64_t>& pieceChannels = {}, int rate = 0);
    void cutFileRanges(const ChapterInput& chapter, const QList<MediaTimeRange>& ranges, ChapterFileWork& work,
                       const ProgressCallback& progress, const FFmpegCancellationToken& token, double weight);
    void cutSingleRange(const ChapterInput& chapter, ChapterFileWork& work, const ProgressCallback& progress,
                        const FFmpegCancellationToken& token, double weight);
    void cutPieces(const QList<MediaTimeRange>& ranges, const QString& namePattern, double minimum,
                   const std::function<QStringList(int, double, double, const QString&)>& arguments,
                   const std::function<QString(int)>& failure, ChapterFileWork& work, const ProgressCallback& progress,
                   const FFmpegCancellationToken& token, double weight);
    static void removeChapterTemporaryFiles(const ChapterFileWork& work, const std::optional<QString>& coverFile);
    // The argument list of a cross-file piece cut to WAV, with no fade
    // (mixed down as pieceExtractionArguments mixes; `rate` as above).
    static QStringList crossFilePieceArguments(const QString& inputPath, double start, double duration,
                                               const ExportSettings& settings, const QString& outputPath,
                                               std::int64_t sourceChannels = 0, int rate = 0,
                                               std::int64_t resampled = -1);
    // The pieces' lengths at `rate` (resampledLengths) from their sources'
    // counts; -1 for a piece already at `rate`, and for all of them where a
    // source cannot be counted or `rate` is 0.
    static QList<std::int64_t> pieceLengthsAt(const QList<QUrl>& files, const QList<MediaTimeRange>& ranges,
                                              const QList<bool>& whole, int rate);
    // The argument list of a plain range cut to WAV.
    static QStringList rangeCutArguments(const QString& inputPath, double start, double duration,
                                         const QString& outputPath);
    // "[0:a:0][1:a:0]…concat=n=N:v=0:a=1[aout]"; an input with a filter
    // chain in `inputFilters` is joined through it.
    static QString concatFilterGraph(int inputCount, const QStringList& inputFilters = {});

    // ---- tags -----------------------------------------------------------
    static void chapterMetadataArguments(const QString& title, OutputFormat format, int chapterNumber,
                                         int totalChapters, const BookMetadata& metadata, QStringList& arguments);
    static void mp3ChapterTagArguments(const BookMetadata& metadata, QStringList& arguments);
    static void m4aChapterTagArguments(const BookMetadata& metadata, QStringList& arguments);

    // ---- join -----------------------------------------------------------
    void muxChapterFiles(const QList<QUrl>& files, const QUrl& outputURL, const ExportSettings& settings,
                         const ProgressCallback& progress, const CancelCheck& isCancelled, bool trimPriming,
                         bool deferFastStart, double totalDuration);
    void cascadedConcat(const QList<QUrl>& files, const QUrl& outputURL, const ExportSettings& settings,
                        const ProgressCallback& progress, const CancelCheck& isCancelled, bool trimPriming,
                        bool deferFastStart, double totalDuration, const QString& workFolder, double frame);
    static constexpr int cascadeThreshold = 80;
    static constexpr int cascadeGroupSize = 50;
    // From the first part (frame size and hidden priming); AAC-LC defaults when unreadable.
    static JoinTiming joinTiming(const QString& firstPartPath);
    static QStringList evenPacketTimingArguments(const JoinTiming& timing);
    // `movieRate`: the rate the output's movie counts in (movieTimescaleArguments).
    static QStringList copyJoinArguments(int fileCount, const QString& inputPath, bool trimPriming,
                                         const QString& outputPath, const std::optional<JoinTiming>& timing = {},
                                         int movieRate = 0);
    static QStringList reencodeJoinArguments(int fileCount, const QString& inputPath, const ExportSettings& settings,
                                             const QString& outputPath, int movieRate = 0);
    static QStringList cascadeRunArguments(const QString& listPath, const QString& fflags,
                                           const QString& outputPath, const std::optional<JoinTiming>& timing = {},
                                           int movieRate = 0);
    // Empty when the re-encoded file passes, else the reason.
    static QString validateReencodedOutput(const QString& path);

    // ---- codec blocks of segment encodes ---------------------------------
    static QStringList segmentCodecArguments(const AudioSourceFormat& source, const ExportSettings& settings,
                                             FFmpegEncodingStrategy strategy);
    static QStringList qualityCappedArguments(const AudioSourceFormat& source, const ExportSettings& settings);
    static QStringList transcodeArguments(const AudioSourceFormat& source, const ExportSettings& settings);
    static QStringList aacLCBitrateArguments(const AudioSourceFormat& source, const ExportSettings& settings);
    static QStringList sampleRateArguments(const AudioSourceFormat& source, const ExportSettings& settings);
    static QStringList channelArguments(const ExportSettings& settings);
    // The channel count a book is made with: the setting's, or at Auto one
    // where every source of a known count (of `sourceChannels`, 0 for one
    // not known) is mono and two otherwise, as the window shows it: a book
    // is mono or stereo, and a source of more channels is mixed down. None
    // at Auto when no count is known.
    static std::optional<int> bookChannels(ChannelSetting setting, const QList<std::int64_t>& sourceChannels);
    static std::optional<int> bookChannels(ChannelSetting setting, const QHash<QUrl, AudioSourceFormat>& formats);
    static ChannelSetting channelSetting(int channels)
    {
        return channels == 1 ? ChannelSetting::mono : ChannelSetting::stereo;
    }
    // For a run whose audio comes out of a filter graph of its own (which
    // the codec block's mixing option does not reach): the filter that mixes
    // its channels to `channels` (1 or 2) as channelArguments does; empty
    // for other counts, or for settings that keep the sources' channels.
    // Where `sourceChannels` are more than `channels`, a limiter follows the
    // mix: it leaves every sample under its ceiling alone and holds the
    // peaks of a mix that would pass full scale under it.
    static QString channelMixFilter(int channels, int sourceChannels = 0);
    static QString channelMixFilter(const ExportSettings& settings, int sourceChannels = 0);
    // Headroom for the encoder: its input is held under a ceiling 1 dB
    // under full scale (a limiter that passes every sample under the
    // ceiling unchanged), and an encoded file whose decoded sound still
    // reaches full scale somewhere (a lossy encoder overshoots a loud
    // onset or a dense mix by several dB) is encoded again with the
    // ceiling lowered there, by as much as it overshot, the rest at its
    // level; or, where the overshoot wanders off to new places, lowered
    // for the whole file (moreHeadroom). At most headroomTries encodes in all.
    static constexpr double encodeCeiling = 0.891251;
    static constexpr double fullScale = 0.9999;
    static constexpr int headroomTries = 6;
    struct Headroom {
        struct Stretch {
            double from = 0; // seconds of the encoder's input
            double to = 0;
            double ceiling = 0;
        };
        double ceiling = encodeCeiling;
        QList<Stretch> lowered; // in order, apart
        double ceilingAt(double from, double to) const;
    };
    static QString headroomFilter(const Headroom& headroom);
    static QString headroomFilter() { return headroomFilter(Headroom{}); }
    // Filters joined into one chain, the empty ones left out.
    static QString joinedFilters(const QStringList& filters);
    // The headroom to encode again with when the file an encode under
    // `headroom` wrote decodes to a sample at full scale; none when no
    // sample reaches it (or the file cannot be decoded).
    static std::optional<Headroom> moreHeadroom(const QString& encodedPath, const Headroom& headroom);
    // Encodes with `encode` under the default headroom and, while the file
    // it wrote at `encodedPath` still reaches full scale, again under more,
    // at most `tries` encodes in all; `retold` hears how many stretches each
    // new encode lowers. False as soon as `encode` gives false (stopped).
    static bool encodeUnderFullScale(const QString& encodedPath, int tries,
                                     const std::function<bool(const Headroom&)>& encode,
                                     const std::function<void(qsizetype places)>& retold);
    // "-ar" for a fixed rate option only.
    static QStringList fixedSampleRateArguments(const ExportSettings& settings);
    static std::int64_t sourceKbps(const AudioSourceFormat& source, const ExportSettings& settings);
    static std::int64_t cappedKbps(const AudioSourceFormat& source, const ExportSettings& settings);

    // The output options that make ffmpeg's MP4 muxer count the movie in
    // `rate`'s samples (its own count is in milliseconds, which cuts the
    // edit list, and so the audio, short of its last sample); none for a
    // rate of 0 or less.
    static QStringList movieTimescaleArguments(int rate);
    // The sample rate of the file's first audio stream; 0 when it cannot be read.
    static int audioSampleRate(const QString& path);

    // Runs ffmpeg through the wrapper, mapping the wrapper's refusals to invalidPath.
    FFmpegResult run(const QStringList& arguments, double totalDuration,
                     const std::function<void(double)>& fraction, const FFmpegCancellationToken& token) const;

private:
    std::shared_ptr<FFmpegWrapper> m_wrapper;
    std::shared_ptr<FFprobeInspector> m_inspector;
    std::shared_ptr<SourceFormatMemo> m_formatMemo = std::make_shared<SourceFormatMemo>();
    WorkerCountFunction m_workerCount;
    int m_processorCount = 0;
    double m_minimumPartSeconds = 30;
    double m_queuedPartSeconds = 300;
    double m_handOverSeconds = 0.6;
    double m_warmUpSeconds = 12;
    QString m_logPrefix = QStringLiteral("[FFmpegEncoder]");
};
