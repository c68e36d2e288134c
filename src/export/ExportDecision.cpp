/*
 * Decides whether a book can be built by copying its audio or has to be encoded, and records why.
 * decideForBook collects the distinct files and all tracks, factors answers one question after
 * another about them, reasons turns the answers that rule out copying into texts, and strategy
 * reads that list: for an M4B book, an empty list means copy. Questions about a source use the
 * facts cached on its track first; some open the file when a fact is missing, others treat a
 * missing fact as no obstacle.
 */
#include "export/ExportDecision.h"

#include "export/encoding/ExportPlanBuilder.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "media/MediaAsset.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace decision_detail {

QString lowerExtension(const QUrl& url)
{
    // A URL without a local path is judged by its path part. Only what follows the last dot
    // counts, in lower case: "Book.Part1.M4B" gives "m4b".
    return QFileInfo(url.toLocalFile().isEmpty() ? url.path() : url.toLocalFile()).suffix().toLower();
}

// The first audio track of a file, read with a 10-second limit; none when unreadable.
std::optional<MediaAsset::Track> firstAudioTrack(const QUrl& url)
{
    try {
        // The deadline is set per call, so each file read gets its own ten seconds. Failing to
        // open and having no audio track both end in the same empty result.
        const auto asset = MediaAsset::open(url.toLocalFile(), MediaAsset::Clock::now() + std::chrono::seconds(10));
        const auto audio = asset->tracks(MediaAsset::TrackKind::audio);
        if (!audio.isEmpty())
            return audio.first();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// What a decoder is set up with: the codec with its object type, the sample
// rate and the channel count. Parts whose configurations are equal can be
// joined by stream copy, whatever their average bit rates.
struct SourceFormat {
    // An empty codec or a 0 means that neither the track's cache nor the file supplied the value.
    QString codec;
    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;
    bool operator==(const SourceFormat&) const = default;
};

// One name per AAC object type, whichever way the import spelled it.
QString codecClass(const QString& codec)
{
    const QString lower = codec.toLower();
    if (lower == QLatin1String("aac") || lower == QLatin1String("mp4a") || lower == QLatin1String("aac-lc"))
        return QStringLiteral("aac-lc");
    // Other names are only lowercased, so "he-aac" stays different from "aac-lc" and parts of the
    // two kinds do not compare equal.
    return lower;
}

// The codec class of an opened stream: AAC by the object type of its
// AudioSpecificConfig (the first five bits).
QString codecClass(const MediaAsset::Track& audio)
{
    // Without extradata the object type is unknown and the name alone decides, which makes plain
    // "aac" count as "aac-lc".
    if (audio.codecName.toLower() != QLatin1String("aac") || audio.extradata.isEmpty())
        return codecClass(audio.codecName);
    // The cast matters because char may be signed: object type 29 puts the byte at 232 or above,
    // which would turn negative and shift to a wrong number. A first byte of 0x12 is 00010 010 in
    // bits, giving 2 and so "aac-lc".
    switch (quint8(audio.extradata.at(0)) >> 3) {
    case 2: return QStringLiteral("aac-lc");
    case 5: return QStringLiteral("he-aac");
    case 29: return QStringLiteral("he-aacv2");
    default: return QStringLiteral("aac-%1").arg(quint8(audio.extradata.at(0)) >> 3);
    }
}

SourceFormat formatOf(const QUrl& url, const TrackLookup& tracks)
{
    const Track* track = tracks.find(url);
    // The file stays closed only if all three facts are cached; with one missing it is opened.
    if (track && track->cachedCodec() && track->cachedSampleRate() && track->cachedChannels())
        return {codecClass(*track->cachedCodec()), *track->cachedSampleRate(), *track->cachedChannels()};
    const auto audio = firstAudioTrack(url);
    SourceFormat format;
    if (audio)
        format = {codecClass(*audio), audio->sampleRate, audio->channels};
    // Cached facts replace what was read, so the file only fills the gaps. If it could not be
    // read, the cached values still stand and the rest stay empty or 0.
    if (track) {
        if (track->cachedCodec())
            format.codec = codecClass(*track->cachedCodec());
        if (track->cachedSampleRate())
            format.sampleRate = *track->cachedSampleRate();
        if (track->cachedChannels())
            format.channels = *track->cachedChannels();
    }
    return format;
}

// Containers whose AAC audio the copy road joins as it is.
bool isMp4Container(const QUrl& url)
{
    static const QSet<QString> extensions = {QStringLiteral("m4b"), QStringLiteral("m4a"), QStringLiteral("mp4")};
    // Only the extension is looked at; the file is not opened.
    return extensions.contains(lowerExtension(url));
}

bool isAdts(const QUrl& url) { return lowerExtension(url) == QLatin1String("aac"); }

std::optional<int> rateOf(SampleRateOption option) { return sampleRateHz(option); }

}

QString ExportDecision::strategyName(Strategy strategy)
{
    // There is no default case, so a compiler that checks enum switches can point out a strategy
    // added without a name.
    switch (strategy) {
    case Strategy::passthroughEntireFile: return QStringLiteral("passthroughEntireFile");
    case Strategy::passthroughRange: return QStringLiteral("passthroughRange");
    case Strategy::passthroughConcat: return QStringLiteral("passthroughConcat");
    case Strategy::transcode: return QStringLiteral("transcode");
    case Strategy::splitTranscode: return QStringLiteral("splitTranscode");
    case Strategy::multiFile: return QStringLiteral("multiFile");
    }
    return {};
}

// MARK: - default format checks

bool CachedDecisionFormatChecks::isAACSource(const QUrl& file, const TrackLookup& tracks) const
{
    // A cached codec settles the question without opening the file. Names of both AAC-LC and
    // HE-AAC count, since this asks only for the family; cachedCodecMatchesTarget tells the two
    // apart.
    const Track* track = tracks.find(file);
    if (track && track->cachedCodec()) {
        static const QSet<QString> aac = {"aac", "mp4a", "aac-lc", "he-aac", "he-aacv2"};
        return aac.contains(track->cachedCodec()->toLower());
    }
    // A file that cannot be read, or has no audio track, counts as not AAC and so rules out
    // copying to M4B.
    const auto audio = decision_detail::firstAudioTrack(file);
    return audio && audio->codecName.toLower() == QLatin1String("aac");
}

bool CachedDecisionFormatChecks::cachedCodecMatchesTarget(const QUrl& file, AudioCodec target,
                                                          const TrackLookup& tracks) const
{
    // Never opens a file: an unknown codec counts as a match, and isAACSource is left to find a
    // source that is not AAC.
    const Track* track = tracks.find(file);
    if (!track || !track->cachedCodec())
        return true;
    const QString codec = track->cachedCodec()->toLower();
    // The test is one-sided. An HE-AAC target needs an HE-AAC source, while the other target
    // accepts both kinds, so an HE-AAC source can be copied there as it is.
    if (target == AudioCodec::heAAC)
        return codec == QLatin1String("he-aac") || codec == QLatin1String("he-aacv2");
    static const QSet<QString> lc = {"aac-lc", "aac", "mp4a", "he-aac", "he-aacv2"};
    return lc.contains(codec);
}

bool CachedDecisionFormatChecks::sourcesShareFormat(const QList<QUrl>& files, const TrackLookup& tracks) const
{
    std::optional<decision_detail::SourceFormat> first;
    // Comparing each file with the first is enough, since equality carries over between them. The
    // loop ends at the first difference, leaving later files unopened; an empty list counts as
    // shared.
    for (const QUrl& file : files) {
        const auto format = decision_detail::formatOf(file, tracks);
        if (!first)
            first = format;
        else if (!(format == *first))
            return false;
    }
    return true;
}

bool DecisionFormatChecks::joinsEvenly(const QUrl& file) const
{
    // A file whose start cannot be read does not join evenly, which leads to encoding where a join
    // falls inside a chapter.
    const auto head = AudioPacketTimeline::readStart(file.toLocalFile());
    return head && head->joinsEvenly();
}

// MARK: - factors

ExportDecisionService::ExportDecisionService(std::shared_ptr<const DecisionFormatChecks> inspector)
    : m_inspector(inspector ? std::move(inspector) : std::make_shared<CachedDecisionFormatChecks>())
{
}

bool ExportDecisionService::allSourcesAreAAC(const QList<QUrl>& urls, const TrackLookup& tracks) const
{
    // An empty list passes. The first source that is not AAC ends the loop, so later files are not
    // opened for this question.
    for (const QUrl& url : urls)
        if (!m_inspector->isAACSource(url, tracks))
            return false;
    return true;
}

bool ExportDecisionService::allSourcesAreM4B(const QList<QUrl>& urls)
{
    // M4B, M4A and MP4 are one container: its audio is copied alike. Raw
    // AAC's ADTS frames go into it as they stand, their headers taken off
    // as the first frame shows them: only where every source is raw AAC.
    return std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return decision_detail::isMp4Container(url); })
        || std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return decision_detail::isAdts(url); });
}

bool ExportDecisionService::codecsMatchTarget(const QList<QUrl>& urls, const ExportSettings& settings,
                                              const TrackLookup& tracks) const
{
    for (const QUrl& url : urls)
        if (!m_inspector->cachedCodecMatchesTarget(url, settings.codec, tracks))
            return false;
    return true;
}

std::optional<QString> ExportDecisionService::codecMismatchDescription(bool codecMatches, const QList<QUrl>& urls,
                                                                       const TrackLookup& tracks,
                                                                       const ExportSettings& settings)
{
    if (codecMatches)
        return std::nullopt;
    if (urls.isEmpty())
        return QStringLiteral("codec mismatch");
    // The text names the cached codec of the first file, whichever file caused the mismatch, for
    // example "codec mismatch (aac-lc ↔ heAAC)".
    const Track* track = tracks.find(urls.first());
    if (track && track->cachedCodec())
        return QStringLiteral("codec mismatch (") + *track->cachedCodec() + QStringLiteral(" ↔ ")
            + (settings.codec == AudioCodec::heAAC ? QStringLiteral("heAAC") : QStringLiteral("aacLC"))
            + QStringLiteral(")");
    return QStringLiteral("codec mismatch");
}

bool ExportDecisionService::requiresChannelChange(const ExportSettings& settings, const QList<Track>& tracks)
{
    // Only the first track is asked; differences between files are found by sourcesShareFormat and
    // crossFileNormalization. An unknown count, or one of 0 or less, asks for no change. The test
    // also guards the dereference below.
    if (tracks.isEmpty() || tracks.first().cachedChannels().value_or(0) <= 0)
        return false;
    // At Auto too a book is mono or stereo: a source of more channels is
    // mixed down, so it is never copied.
    const std::int64_t first = *tracks.first().cachedChannels();
    return FFmpegAudioEncoder::bookChannels(settings.channels, {first}) != first;
}

bool ExportDecisionService::requiresResample(const ExportSettings& settings, const QList<Track>& tracks)
{
    // No rate in the settings means none is demanded, so nothing is resampled for it. With a rate
    // of 44100 and a first track cached at 48000 the answer is true; an uncached rate gives false.
    const auto rate = decision_detail::rateOf(settings.sampleRate);
    if (!rate || tracks.isEmpty() || !tracks.first().cachedSampleRate())
        return false;
    return *rate != *tracks.first().cachedSampleRate();
}

bool ExportDecisionService::requiresSnap(const ExportSettings& settings, const QList<QUrl>& urls, bool isSplit,
                                         const QList<Bookmark>& bookmarks)
{
    // With snapping on, copying remains possible in one case only: a single MP4 file, not split,
    // whose first chapter starts at exactly 0 and whose chapters each hold one track of that file.
    // Each test below rules out one departure from it.
    if (!settings.snapToChapters)
        return false;
    if (urls.size() != 1)
        return true;
    if (!decision_detail::isMp4Container(urls.first()) || isSplit)
        return true;
    if (bookmarks.isEmpty())
        return true;
    if (bookmarks.first().startOffset != 0)
        return true;
    for (const Bookmark& bookmark : bookmarks) {
        if (bookmark.tracks.size() != 1)
            return true;
        if (bookmark.tracks.first().url() != urls.first())
            return true;
    }
    return false;
}

ExportDecisionService::BitrateChange ExportDecisionService::bitrateChange(const ExportSettings& settings,
                                                                          const QList<Bookmark>& bookmarks)
{
    if (!settings.cbrBitrateKbps || bookmarks.isEmpty())
        return {};
    // Stays 0 when no track has a cached bit rate, and then no reduction is reported.
    std::int64_t highest = 0;
    QSet<QUrl> seen;
    for (const Bookmark& bookmark : bookmarks) {
        for (const Track& track : bookmark.tracks) {
            // Chapters cut from one file repeat its URL; only the first track seen for a file
            // counts.
            if (seen.contains(track.url()))
                continue;
            seen.insert(track.url());
            // The cached value is in bits per second and is rounded to whole kbps before it is
            // compared: 127,600 becomes 128.
            if (track.cachedBitrate())
                highest = std::max<std::int64_t>(highest, std::llround(*track.cachedBitrate() / 1000.0));
        }
    }
    const std::int64_t target = *settings.cbrBitrateKbps;
    // Integer division, so a target of 128 gives a tolerance of 12 and only a source above 140
    // kbps counts as a reduction. A target of 40 uses 5, so the source must exceed 45. A target
    // above the source asks for nothing, since only reductions matter here.
    const std::int64_t tolerance = target < 50 ? 5 : target / 10;
    if (highest >= 1 && target + tolerance < highest)
        return {true, QStringLiteral("bitrate reduction (source %1 kbps → target %2 kbps)").arg(highest).arg(target)};
    return {};
}

bool ExportDecisionService::hasPartialRanges(const QList<Bookmark>& bookmarks, bool allM4B)
{
    // An empty book also ends here, because all_of is true for an empty list.
    if (std::all_of(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) { return b.isSidecarChapter; }))
        return false;
    const bool singleTracks
        = std::all_of(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) { return b.tracks.size() == 1; });
    if (singleTracks && allM4B) {
        // Each file's chapters, by their places in the book (no copies).
        QList<QList<qsizetype>> groups;
        // Maps a file to its index in groups. An index stays valid while groups grows, which a
        // pointer to an element might not.
        QHash<QUrl, qsizetype> groupOf;
        for (qsizetype i = 0; i < bookmarks.size(); ++i) {
            const QUrl& url = bookmarks.at(i).tracks.first().url();
            auto at = groupOf.find(url);
            if (at == groupOf.end()) {
                at = groupOf.insert(url, groups.size());
                groups.append(QList<qsizetype>());
            }
            groups[*at].append(i);
        }
        bool everyGroupPasses = true;
        for (QList<qsizetype>& group : groups) {
            // Book order may differ from file order, so each group is sorted by offset before
            // looking for gaps. Whether the book changed the order is for chaptersReordered to
            // tell.
            std::stable_sort(group.begin(), group.end(), [&bookmarks](qsizetype a, qsizetype b) {
                return bookmarks.at(a).startOffset < bookmarks.at(b).startOffset;
            });
            // A file whose first chapter starts later would lose its beginning, so it needs a
            // range. Written as a negation so that NaN fails too.
            if (!(bookmarks.at(group.first()).startOffset < 0.01)) {
                everyGroupPasses = false;
                break;
            }
            double previousEnd = 0;
            for (const qsizetype i : group) {
                const Bookmark& bookmark = bookmarks.at(i);
                // Chapters must follow one another within 0.1 seconds, gaps and overlaps alike.
                // After a chapter at 0 lasting 60, a start of 60.05 passes and 60.2 fails. The end
                // of the last chapter is not compared with the file's length.
                if (std::abs(bookmark.startOffset - previousEnd) > 0.1) {
                    everyGroupPasses = false;
                    break;
                }
                previousEnd = bookmark.startOffset + bookmark.duration;
            }
            if (!everyGroupPasses)
                break;
        }
        // Chapters that cover their files without gaps have offsets and durations too, yet cut
        // nothing away, so they must leave before the plain test below.
        if (everyGroupPasses)
            return false;
    }
    return std::any_of(bookmarks.begin(), bookmarks.end(),
                       [](const Bookmark& b) { return b.startOffset > 0 || b.duration > 0; });
}

bool ExportDecisionService::chaptersReordered(const QList<Bookmark>& bookmarks, bool allM4B, const QList<QUrl>& urls)
{
    if (bookmarks.size() < 2 || !allM4B)
        return false;
    if (urls.size() == 1) {
        // Within a single file any step back counts, without the 0.1 second tolerance used for
        // several files.
        for (qsizetype i = 0; i + 1 < bookmarks.size(); ++i)
            if (bookmarks.at(i).startOffset > bookmarks.at(i + 1).startOffset)
                return true;
        return false;
    }
    std::optional<QUrl> previousFile;
    double previousStart = -1;
    // Files the book has already moved on from. Coming back to one, as in A, B, A, means that
    // joining whole files cannot give this order.
    QSet<QUrl> leftBehind;
    for (const Bookmark& bookmark : bookmarks) {
        if (bookmark.tracks.isEmpty())
            continue;
        const QUrl file = bookmark.tracks.first().url();
        const double start = bookmark.startOffset;
        if (previousFile && file == *previousFile) {
            // Compared only within one run of the same file, since offsets in different files are
            // unrelated. Starts of 0, 60 and 30 in one file give true.
            if (start < previousStart - 0.1)
                return true;
        } else {
            if (leftBehind.contains(file))
                return true;
            if (previousFile)
                leftBehind.insert(*previousFile);
            previousFile = file;
        }
        previousStart = start;
    }
    return false;
}

std::optional<NormalizationTarget> ExportDecisionService::crossFileNormalization(const QList<QUrl>& urls,
                                                                                 const TrackLookup& tracks)
{
    if (urls.size() < 2)
        return std::nullopt;
    QList<NormalizationTarget> pairs;
    NormalizationTarget highest;
    for (const QUrl& url : urls) {
        const Track* track = tracks.find(url);
        // Files without a cached rate or channel count are left out, neither raising the target
        // nor causing normalization.
        if (!track || !track->cachedSampleRate() || !track->cachedChannels())
            continue;
        const NormalizationTarget pair{int(*track->cachedSampleRate()), int(*track->cachedChannels())};
        pairs.append(pair);
        // Rate and channels are raised separately, so the result can be a pair no source has:
        // 44100 Hz stereo with 48000 Hz mono gives 48000 Hz stereo.
        highest.sampleRate = std::max(highest.sampleRate, pair.sampleRate);
        highest.channels = std::max(highest.channels, pair.channels);
    }
    if (pairs.isEmpty())
        return std::nullopt;
    // If all known pairs equal the highest one, the files already agree and no target is returned.
    if (std::all_of(pairs.begin(), pairs.end(), [&](const NormalizationTarget& p) { return p == highest; }))
        return std::nullopt;
    return highest;
}

QList<qsizetype> ExportDecisionService::joinsInsideChapters(const QList<Bookmark>& bookmarks, const QList<QUrl>& urls)
{
    // Collects files that open a chapter at, or within the tolerance of, their own beginning. A
    // join before such a file falls on a chapter border.
    QSet<QUrl> chapterStarts;
    for (const Bookmark& bookmark : bookmarks)
        if (!bookmark.tracks.isEmpty() && bookmark.startOffset < ChapterInput::touchTolerance)
            chapterStarts.insert(bookmark.tracks.first().url());
    QList<qsizetype> inside;
    // Starts at 1 because the first file has nothing before it. With chapter one holding a and b
    // and chapter two holding c, only b at position 1 is returned.
    for (qsizetype i = 1; i < urls.size(); ++i)
        if (!chapterStarts.contains(urls.at(i)))
            inside.append(i);
    return inside;
}

ExportDecisionService::DecisionFactors ExportDecisionService::factors(const ExportSettings& settings,
                                                                      const QList<Bookmark>& bookmarks,
                                                                      const QList<QUrl>& uniqueURLs,
                                                                      const QList<Track>& allTracks) const
{
    DecisionFactors f;
    // Each file's cached facts, found once for every question below.
    const TrackLookup tracks(allTracks);
    f.allAAC = allSourcesAreAAC(uniqueURLs, tracks);
    f.allM4B = allSourcesAreM4B(uniqueURLs);
    f.codecMatches = codecsMatchTarget(uniqueURLs, settings, tracks);
    f.codecMismatchDescription = codecMismatchDescription(f.codecMatches, uniqueURLs, tracks, settings);
    f.compatible = m_inspector->sourcesShareFormat(uniqueURLs, tracks);
    f.requiresChannelChange = requiresChannelChange(settings, allTracks);
    f.requiresResample = requiresResample(settings, allTracks);
    f.requiresSplit = false;
    f.requiresSnap = requiresSnap(settings, uniqueURLs, false, bookmarks);
    f.requiresReencode = false;
    const BitrateChange bitrate = bitrateChange(settings, bookmarks);
    f.requiresBitrateChange = bitrate.required;
    f.bitrateChangeReason = bitrate.reason;
    f.policyDisabled = settings.passthroughPolicy == PassthroughPolicy::disabled;
    f.hasPartialRanges = hasPartialRanges(bookmarks, f.allM4B);
    f.chaptersReordered = chaptersReordered(bookmarks, f.allM4B, uniqueURLs);
    // Only a book the copy road would take is read for this.
    if (f.allAAC && f.allM4B && f.compatible && settings.outputFormat == OutputFormat::m4b) {
        // A file between two such joins is asked about twice, once as the right side and once as
        // the left; the table makes it a single read.
        QHash<QUrl, bool> even;
        const auto joinsEvenly = [&](const QUrl& url) {
            auto at = even.find(url);
            if (at == even.end())
                at = even.insert(url, m_inspector->joinsEvenly(url));
            return *at;
        };
        for (const qsizetype i : joinsInsideChapters(bookmarks, uniqueURLs))
            if (!joinsEvenly(uniqueURLs.at(i - 1)) || !joinsEvenly(uniqueURLs.at(i))) {
                f.gapInsideChapter = true;
                break;
            }
    }
    f.crossFileNormalizationTarget = crossFileNormalization(uniqueURLs, tracks);
    f.requiresCrossFileNormalization = f.crossFileNormalizationTarget.has_value();
    return f;
}

QStringList ExportDecisionService::reasons(OutputFormat format, const DecisionFactors& f)
{
    QStringList out;
    // Differences in the sources' format matter only for M4B, the one format that strategy can
    // build by copying. The checks below apply to every format.
    if (format == OutputFormat::m4b) {
        if (!f.allAAC)
            out << QStringLiteral("non-AAC source");
        if (!f.allM4B)
            out << QStringLiteral("source is not M4B (zedudizok format)");
        if (!f.codecMatches)
            out << f.codecMismatchDescription.value_or(QStringLiteral("codec mismatch"));
        if (!f.compatible)
            out << QStringLiteral("format mismatch");
        if (f.gapInsideChapter)
            out << QStringLiteral("parts join inside a chapter (their encoder delay and padding would leave a gap)");
    }
    if (f.policyDisabled)
        out << QStringLiteral("policy disabled");
    if (f.requiresChannelChange)
        out << QStringLiteral("channel count differs from source");
    if (f.requiresResample)
        out << QStringLiteral("sample rate differs from source");
    if (f.requiresSplit)
        out << QStringLiteral("split enabled");
    if (f.requiresSnap)
        out << QStringLiteral("snapToChapters enabled");
    if (f.requiresReencode)
        out << QStringLiteral("re-encoding requested");
    // The text is dereferenced, so both the flag and the text must be present.
    if (f.requiresBitrateChange && f.bitrateChangeReason)
        out << *f.bitrateChangeReason;
    if (f.hasPartialRanges)
        out << QStringLiteral("partial M4B range extraction (startOffset or duration trimming)");
    if (f.chaptersReordered)
        out << QStringLiteral("chapters reordered (drag & drop or deletion)");
    if (f.requiresCrossFileNormalization && f.crossFileNormalizationTarget)
        out << QStringLiteral("audio normalization (%1 Hz, %2)")
                   .arg(f.crossFileNormalizationTarget->sampleRate)
                   .arg(f.crossFileNormalizationTarget->channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
    return out;
}

ExportDecision::Strategy ExportDecisionService::strategy(OutputFormat format, const QStringList& reasons,
                                                         qsizetype uniqueSourceCount)
{
    // These formats come first because reasons do not affect them: they get multiFile even with an
    // empty list.
    if (format == OutputFormat::mp3 || format == OutputFormat::m4a)
        return ExportDecision::Strategy::multiFile;
    if (!reasons.isEmpty())
        return ExportDecision::Strategy::transcode;
    // Any other count, including 0, leads to joining.
    if (uniqueSourceCount == 1)
        return ExportDecision::Strategy::passthroughEntireFile;
    return ExportDecision::Strategy::passthroughConcat;
}

ExportDecision ExportDecisionService::decide(const ExportSettings& settings, const QList<Bookmark>& bookmarks,
                                             const QList<QUrl>& uniqueURLs, const QList<Track>& allTracks) const
{
    const DecisionFactors f = factors(settings, bookmarks, uniqueURLs, allTracks);
    ExportDecision decision;
    decision.reasons = reasons(settings.outputFormat, f);
    decision.strategy = strategy(settings.outputFormat, decision.reasons, uniqueURLs.size());
    // A file copied whole is the book only when it is an MP4 file: ADTS
    // frames are joined into one.
    if (decision.strategy == ExportDecision::Strategy::passthroughEntireFile
        && !decision_detail::isMp4Container(uniqueURLs.first()))
        decision.strategy = ExportDecision::Strategy::passthroughConcat;
    // This reflects the reasons alone and can be true for a multiFile decision as well, which is
    // why copiesAudio looks at the strategy too.
    decision.canPassthrough = decision.reasons.isEmpty();
    decision.normalizationTarget = f.crossFileNormalizationTarget;
    decision.gapInsideChapter = f.gapInsideChapter && settings.outputFormat == OutputFormat::m4b;
    return decision;
}

ExportDecisionService::BookInputs ExportDecisionService::bookInputs(const QList<Bookmark>& bookmarks)
{
    // Only the plan's distinct files are read here; its own source checks
    // (which may open files) and its reasons (the only part the settings
    // change) play no part in the decision.
    BookInputs inputs;
    inputs.uniqueURLs = ExportPlanBuilder::build(bookmarks, ExportSettings::defaults(), ExportPlanBuilder::SourceChecks{})
                            .uniqueURLs;
    for (const Bookmark& bookmark : bookmarks)
        inputs.allTracks.append(bookmark.tracks);
    return inputs;
}

ExportDecision ExportDecisionService::decideForBook(const ExportSettings& settings,
                                                    const QList<Bookmark>& bookmarks) const
{
    return decideForBook(settings, bookmarks, bookInputs(bookmarks));
}

// Inputs made once by bookInputs can serve several decisions with different settings, as long as
// they come from the same bookmarks.
ExportDecision ExportDecisionService::decideForBook(const ExportSettings& settings, const QList<Bookmark>& bookmarks,
                                                    const BookInputs& inputs) const
{
    return decide(settings, bookmarks, inputs.uniqueURLs, inputs.allTracks);
}

bool ExportDecisionService::copiesAudio(const ExportDecision& decision)
{
    // A copying strategy is not enough by itself; the decision must also have no reasons against
    // it. The encoding strategies answer false whatever canPassthrough says.
    switch (decision.strategy) {
    case ExportDecision::Strategy::passthroughEntireFile:
    case ExportDecision::Strategy::passthroughRange:
    case ExportDecision::Strategy::passthroughConcat: return decision.canPassthrough;
    case ExportDecision::Strategy::transcode:
    case ExportDecision::Strategy::splitTranscode:
    case ExportDecision::Strategy::multiFile: return false;
    }
    return false;
}
