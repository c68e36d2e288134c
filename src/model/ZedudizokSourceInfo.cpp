/*
 * Sums up the source files behind a list of chapters and turns the result into interface text and
 * source traits. The function make flattens the chapters into tracks, groups them by file URL and
 * gathers each file's size and format facts into totals and sets. Only then does it build the two
 * summary lines, because they read those fields. The queries further down work from the gathered
 * fields and do not go back to the tracks. Unknown facts are simply missing from the sets, and the
 * text functions have a placeholder for when there is nothing to show.
 */
#include "model/ZedudizokSourceInfo.h"

#include "model/AACEncoderLimits.h"
#include "model/DurationFormatter.h"
#include "model/SortPart.h"
#include "model/UnitText.h"
#include "platform/Localization.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
const QString bulletSeparator = QStringLiteral(" \u2022 ");

// Avoids an out-of-range cast, which C++ leaves undefined. The negated test also sends NaN to 0,
// and the upper limit lies just below 2^64, about 1.845e19.
std::uint64_t truncatedBytes(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= 1.8e19)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

// Bytes of the file that the book uses (see the size estimate rules).
std::uint64_t sizeContribution(const Track& first, double seconds)
{
    const std::uint64_t size = first.cachedFileSize().value_or(0);
    const std::int64_t rate = first.cachedBitrate().value_or(0);
    // Seconds times bits per second over 8 gives the bytes played, capped at the file's size: 300
    // s at 128000 b/s is 4,800,000 bytes, even of a 10 MB file. With one of the two facts known,
    // that one decides; with neither, the file adds 0.
    if (size > 0 && rate >= 1)
        return std::min(size, truncatedBytes(seconds * double(rate) * 0.125));
    if (size > 0)
        return size;
    if (rate >= 1)
        return truncatedBytes(seconds * double(rate) * 0.125);
    return 0;
}

// 4,800,000 bytes over 300 s give 128. None when size or duration is missing or the result rounds
// below 1; the upper limit keeps the cast within a signed 64-bit integer.
std::optional<std::int64_t> averageKbps(std::uint64_t totalSize, double totalDuration)
{
    if (!(totalDuration > 0) || totalSize == 0)
        return std::nullopt;
    const double kbps = std::round(double(totalSize) * 8.0 / (totalDuration * 1000.0));
    if (!(kbps >= 1) || kbps > 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(kbps);
}

std::int64_t highest(const QSet<std::int64_t>& values, std::int64_t fallback)
{
    if (values.isEmpty())
        return fallback;
    return *std::max_element(values.begin(), values.end());
}
}

// Compares the whole name, ignoring case, so xhe-aac does not count here.
bool ZedudizokSourceInfo::isHEAACCodec(const QString& codec)
{
    const QString c = codec.toLower();
    return c == u"he-aac" || c == u"he-aacv2";
}

bool ZedudizokSourceInfo::isPlainAACCodec(const QString& codec)
{
    const QString c = codec.toLower();
    return c == u"aac-lc" || c == u"aac" || c == u"mp4a";
}

std::optional<ZedudizokSourceInfo> ZedudizokSourceInfo::make(const QList<Bookmark>& chapters)
{
    // Pointers into the caller's chapters, used only during this call.
    QList<const Track*> tracks;
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks)
            tracks.append(&t);
    if (tracks.isEmpty())
        return std::nullopt;

    ZedudizokSourceInfo info;
    info.totalDuration = Bookmark::totalDuration(chapters);
    info.chapterCount = chapters.size();

    // Each file once, in the order it first plays, with the seconds all its
    // tracks play: one look-up per track (every edit of a book of thousands
    // of files makes this again).
    struct File {
        const Track* first = nullptr;
        double seconds = 0;
    };
    QList<File> files;
    // Holds positions in files, not pointers, because appending may move the list's elements.
    QHash<QUrl, qsizetype> fileAt;
    fileAt.reserve(tracks.size());
    for (const Track* t : tracks) {
        auto at = fileAt.constFind(t->url());
        if (at == fileAt.constEnd()) {
            // The current size is the position the append below fills, so it must be stored first.
            at = fileAt.insert(t->url(), files.size());
            files.append({t, 0});
        }
        // Two tracks of 100 s and 200 s from one file end as one entry of 300 s.
        files[*at].seconds += t->duration();
    }

    QSet<QString> codecSet;
    for (const File& file : std::as_const(files)) {
        const Track* t = file.first;
        // The facts come from the file's first track while the seconds cover all its tracks, so a
        // file cut into many tracks is counted once.
        info.totalSize += sizeContribution(*t, file.seconds);
        const QString extension = fileExtension(t->url()).toLower();
        if (!extension.isEmpty())
            info.fileExtensions.insert(extension);
        if (t->cachedCodec()) {
            codecSet.insert(*t->cachedCodec());
            ++info.cachedFileCount;
        }
        if (t->cachedSampleRate())
            info.sampleRates.insert(*t->cachedSampleRate());
        if (t->cachedChannels())
            info.channels.insert(*t->cachedChannels());
        if (t->cachedBitrate() && *t->cachedBitrate() >= 1)
            info.bitratesBps.insert(*t->cachedBitrate());
    }
    info.totalFileCount = files.size();
    // A hash set has no fixed order; sorting gives the same codecs the same list each time.
    info.codecs = QStringList(codecSet.begin(), codecSet.end());
    std::sort(info.codecs.begin(), info.codecs.end());
    // Needs the finished totalSize, and must come before secondaryLine, which may show this
    // average.
    info.avgBitrateKbpsFallback = averageKbps(info.totalSize, info.totalDuration);

    info.formattedPrimaryLine = info.primaryLine();
    info.formattedSecondaryLine = info.secondaryLine();
    return info;
}

QString ZedudizokSourceInfo::primaryLine() const
{
    return durationText(totalDuration) + bulletSeparator + chapterCountText(chapterCount) + bulletSeparator
        + fileSizeText(totalSize);
}

QString ZedudizokSourceInfo::secondaryLine() const
{
    return fileTypeText(fileExtensions) + bulletSeparator
        + bitrateText(bitratesBps, avgBitrateKbpsFallback, allCodecsHEAAC()) + bulletSeparator
        + channelsText(channels);
}

// Different rates can round to one value, such as 127,900 and 128,100 to 128. Duplicates stay, in
// the set's arbitrary order; bitrateText removes them.
QList<std::int64_t> ZedudizokSourceInfo::bitratesKbps(const QSet<std::int64_t>& bitratesBps)
{
    QList<std::int64_t> out;
    out.reserve(bitratesBps.size());
    for (std::int64_t bps : bitratesBps)
        out.append(static_cast<std::int64_t>(std::llround(double(bps) / 1000.0)));
    return out;
}

QList<std::int64_t> ZedudizokSourceInfo::bitratesKbpsSnapped(const QSet<std::int64_t>& bitratesBps, bool snap)
{
    QList<std::int64_t> out = bitratesKbps(bitratesBps);
    if (snap)
        for (std::int64_t& kbps : out)
            kbps = AACEncoderLimits::nearestHEAACSourceBitrate(kbps);
    return out;
}

bool ZedudizokSourceInfo::allCodecsHEAAC() const
{
    // all_of is true for an empty list, so without the first test unknown codecs would pass as
    // HE-AAC.
    return !codecs.isEmpty() && std::all_of(codecs.begin(), codecs.end(), isHEAACCodec);
}

std::optional<std::int64_t> ZedudizokSourceInfo::sourceBitrateKbps() const
{
    if (bitratesBps.isEmpty())
        return avgBitrateKbpsFallback;
    // Rounding to kb/s and snapping to the ladder keep the order: the highest
    // rate gives the answer, without a list of every file's rate (a book of
    // thousands of files has thousands, and the export window asks often).
    const std::int64_t highest = *std::max_element(bitratesBps.begin(), bitratesBps.end());
    return bitratesKbpsSnapped({highest}, allCodecsHEAAC()).first();
}

bool ZedudizokSourceInfo::hasHEAAC() const
{
    return std::any_of(codecs.begin(), codecs.end(), isHEAACCodec);
}

bool ZedudizokSourceInfo::hasXHEAAC() const
{
    return std::any_of(codecs.begin(), codecs.end(), [](const QString& c) { return c.toLower() == u"xhe-aac"; });
}

// Broader than isPlainAACCodec: the substring test also accepts HE-AAC and xHE-AAC names.
bool ZedudizokSourceInfo::hasAAC() const
{
    return std::any_of(codecs.begin(), codecs.end(), [](const QString& c) {
        const QString lower = c.toLower();
        return lower.contains(u"aac") || lower == u"mp4a";
    });
}

// An unknown average passes. The mono limit applies when the highest known channel count is 1;
// unknown channels give 0 and a mix of mono and stereo gives 2, so both take the other limit.
bool ZedudizokSourceInfo::meetsAACLCMinimumBitrate() const
{
    if (!avgBitrateKbpsFallback)
        return true;
    const std::int64_t threshold = AACEncoderLimits::minimumBitrate(highest(channels, 0) == 1);
    return *avgBitrateKbpsFallback >= threshold;
}

// Adds the AAC profile when the only file type is M4B or M4A, for example "M4B (HE-AAC)". Two or
// more of the three kinds together give Mixed; with none of them the plain type text stays.
QString ZedudizokSourceInfo::formatLabel() const
{
    const QString text = fileTypeText(fileExtensions);
    if (fileExtensions.size() != 1)
        return text;
    const QString only = *fileExtensions.begin();
    if (only != u"m4b" && only != u"m4a")
        return text;
    const bool plain = std::any_of(codecs.begin(), codecs.end(), isPlainAACCodec);
    const bool he = hasHEAAC();
    const bool xhe = hasXHEAAC();
    const int flags = int(plain) + int(he) + int(xhe);
    if (flags == 0)
        return text;
    const QString profile = flags >= 2 ? QStringLiteral("Mixed")
        : xhe                          ? QStringLiteral("xHE-AAC")
        : he                           ? QStringLiteral("HE-AAC")
                                       : QStringLiteral("AAC-LC");
    return text + QStringLiteral(" (") + profile + u')';
}

// HE-AAC is tested first, so a mix with AAC-LC counts as HE-AAC. xHE-AAC alone gives none;
// sourceTraits reports it through its own flag.
std::optional<AudioCodec> ZedudizokSourceInfo::codecClass() const
{
    if (hasHEAAC())
        return AudioCodec::heAAC;
    if (std::any_of(codecs.begin(), codecs.end(), isPlainAACCodec))
        return AudioCodec::aacLC;
    return std::nullopt;
}

std::optional<std::int64_t> ZedudizokSourceInfo::traitsBitrateKbps() const
{
    return sourceBitrateKbps();
}

// Differing files are described by their highest values: 44100 and 48000 Hz give 48000. Where
// nothing is known, 2 channels and 44100 Hz stand in, while codec and bitrate may stay none.
SourceTraits ZedudizokSourceInfo::sourceTraits() const
{
    SourceTraits traits;
    traits.duration = totalDuration;
    traits.codec = codecClass();
    traits.channels = highest(channels, 2);
    traits.sampleRate = highest(sampleRates, 44100);
    traits.bitrateKbps = traitsBitrateKbps();
    traits.isXHEAAC = hasXHEAAC();
    return traits;
}

QString ZedudizokSourceInfo::durationText(double seconds)
{
    if (!(seconds > 0))
        return Localization::text("info.duration.placeholder", "Duration", "Placeholder when duration unknown");
    return DurationFormatter::hoursMinutes(
        seconds, Localization::text("info.duration.hours.short", "h", "Short form for hours"),
        Localization::text("info.duration.minutes.short", "m", "Short form for minutes"));
}

QString ZedudizokSourceInfo::chapterCountText(std::int64_t count)
{
    if (count < 1)
        return Localization::text("info.chapters.placeholder", "Chapters", "Placeholder when chapter count unknown");
    return Localization::plural("info.chapters.plural", count, "%d chapter", "%d chapters", "Chapter count")
        .replace(QStringLiteral("%d"), Localization::number(count));
}

QString ZedudizokSourceInfo::fileSizeText(std::uint64_t bytes)
{
    if (bytes == 0)
        return Localization::text("info.filesize.placeholder", "File Size", "Placeholder when file size unknown");
    // fileSize takes a signed count; without the cap a value beyond its range would turn negative
    // and be shown in bytes.
    return UnitText::fileSize(std::int64_t(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max())));
}

QString ZedudizokSourceInfo::fileTypeText(const QSet<QString>& extensions)
{
    if (extensions.isEmpty())
        return Localization::text("info.filetype.placeholder", "File Type", "Placeholder when file type unknown");
    QStringList sorted(extensions.begin(), extensions.end());
    std::sort(sorted.begin(), sorted.end());
    for (QString& e : sorted)
        e = e.toUpper();
    return sorted.join(QStringLiteral(", "));
}

// Shows one rate when all lie within a tenth of the highest, else a range. For 118 and 128 the
// tolerance is 12 and the spread 10, giving "128 kbps"; 64 and 128 are 64 apart and show both
// ends.
QString ZedudizokSourceInfo::bitrateText(const QSet<std::int64_t>& bitratesBps, std::optional<std::int64_t> average,
                                         bool snap)
{
    const QString unit = UnitText::name(UnitText::Unit::kbps);
    QSet<std::int64_t> positive;
    for (std::int64_t bps : bitratesBps)
        if (bps > 0)
            positive.insert(bps);
    QList<std::int64_t> values;
    // Rounding and snapping can make different rates equal, so each value goes in once.
    for (std::int64_t kbps : bitratesKbpsSnapped(positive, snap))
        if (kbps >= 1 && !values.contains(kbps))
            values.append(kbps);
    std::sort(values.begin(), values.end());

    if (values.isEmpty()) {
        if (average && *average >= 1)
            return QStringLiteral("\u2248 ") + QString::number(*average) + u' ' + unit;
        return Localization::text("info.bitrate.placeholder", "Bitrate", "Placeholder when bitrate unknown");
    }
    const std::int64_t lo = values.first();
    const std::int64_t hi = values.last();
    if (values.size() == 1)
        return QString::number(hi) + u' ' + unit;
    const std::int64_t tolerance = static_cast<std::int64_t>(double(hi) * 0.1);
    const std::int64_t spread = hi - lo;
    // Below 10 kbps a tenth truncates to 0, so a spread of 1 is allowed instead: 8 and 9 show as
    // 9.
    if ((tolerance < 1 && spread < 2) || (tolerance >= 1 && spread <= tolerance))
        return QString::number(hi) + u' ' + unit;
    return QString::number(lo) + QChar(0x2013) + QString::number(hi) + u' ' + unit;
}

QString ZedudizokSourceInfo::channelsText(const QSet<std::int64_t>& channels)
{
    if (channels.isEmpty())
        return Localization::text("info.channels.placeholder", "Channels", "Placeholder when channels unknown");
    QList<std::int64_t> sorted(channels.begin(), channels.end());
    std::sort(sorted.begin(), sorted.end());
    // Only exactly these sets have a name; any other is spelled out in number order, so 1, 2 and 6
    // give "1ch/2ch/6ch".
    if (sorted == QList<std::int64_t>{1})
        return Localization::text("info.channels.mono", "Mono", "Mono audio");
    if (sorted == QList<std::int64_t>{2})
        return Localization::text("info.channels.stereo", "Stereo", "Stereo audio");
    if (sorted == QList<std::int64_t>{1, 2})
        return Localization::text("info.channels.mixed", "Mixed", "Mixed channel configuration");
    QStringList parts;
    for (std::int64_t c : sorted)
        parts.append(QString::number(c) + QStringLiteral("ch"));
    return parts.join(u'/');
}
