/*
 * Reads source formats, decides whether a source has to be re-encoded, and builds the texts that
 * describe source and output. Format checks prefer the codec cached on a track, and isAACSource
 * opens the file when none is cached. TranscodeDecisionService works on traits it is handed and
 * reports the first reason that applies. SourceAnalyzer estimates the output size and finds the
 * parts of a split book. FormatStringService turns the same summary and settings into short
 * labels, with a dash where a value is unknown.
 */
#include "export/settings/SourceFormatServices.h"

#include "model/AACEncoderLimits.h"
#include "export/settings/ExportSettingsServices.h"
#include "media/LibavAudioInspector.h"
#include "model/DurationFormatter.h"
#include "model/UnitText.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>

namespace source_format_detail {

// Placeholder text for a value that is not known, shared by the size estimate and the label
// functions.
const QString emDash = QStringLiteral("—");

std::optional<FormatInspector::FileFormat> readInProcess(const QString& path)
{
    try {
        LibavAudioInspector inspector;
        // Bounds the inspection, so a slow or stalled source cannot hold the caller indefinitely.
        inspector.setTimeLimit(std::chrono::seconds(10));
        const AudioSourceFormat f = inspector.inspect(path);
        // Any exception from the inspector becomes an empty result, so callers see an unreadable
        // file as an unknown format and need no error handling of their own.
        return FormatInspector::FileFormat{f.isAAC(), f.sampleRate, f.channels};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace source_format_detail

using source_format_detail::emDash;

std::optional<FormatInspector::FileFormat> FormatInspector::read(const QUrl& url) const
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    // When readFile is set it replaces the built-in reader. It receives a plain path for local
    // files and the full URL text otherwise.
    return readFile ? readFile(path) : source_format_detail::readInProcess(path);
}

bool FormatInspector::isAACSource(const QUrl& url, const TrackLookup& tracks) const
{
    // A cached codec settles the question without opening the file, even when the answer is no.
    if (const Track* t = tracks.find(url); t && t->cachedCodec()) {
        static const QStringList aac{"aac", "mp4a", "aac-lc", "he-aac", "he-aacv2"};
        return aac.contains(t->cachedCodec()->toLower());
    }
    const auto format = read(url);
    // A source that cannot be read counts as not AAC.
    return format && format->isAAC;
}

bool FormatInspector::cachedCodecMatchesTarget(const QUrl& url, AudioCodec target,
                                               const TrackLookup& tracks) const
{
    const Track* t = tracks.find(url);
    // With nothing cached there is no evidence of a mismatch, so the answer is yes. No file is
    // opened here to find out.
    if (!t || !t->cachedCodec())
        return true;
    const QString codec = t->cachedCodec()->toLower();
    // HE-AAC needs an explicit HE-AAC name, so a plain "aac" does not match. The AAC-LC list below
    // is wider and accepts the HE-AAC names too.
    if (target == AudioCodec::heAAC)
        return codec == QLatin1String("he-aac") || codec == QLatin1String("he-aacv2");
    static const QStringList lc{"aac-lc", "aac", "mp4a", "he-aac", "he-aacv2"};
    return lc.contains(codec);
}

std::optional<QString> TranscodeDecisionService::transcodeReason(const SourceTraits& traits,
                                                                 const ExportSettings& settings) const
{
    // The checks run in order and the first hit is returned, so a source with several differences
    // reports just one. An empty result at the end means that no reason to re-encode was found.
    if (traits.isXHEAAC)
        return QStringLiteral("xHE-AAC source — re-encoding required");
    if (!traits.codec)
        return QStringLiteral("unknown source codec");
    const auto name = [](AudioCodec c) { return c == AudioCodec::heAAC ? QStringLiteral("heAAC") : QStringLiteral("aacLC"); };
    // Differing codecs call for re-encoding, except an HE-AAC source with an AAC-LC target, which
    // passes on to the remaining checks.
    if (*traits.codec != settings.codec && !(*traits.codec == AudioCodec::heAAC && settings.codec == AudioCodec::aacLC))
        return QStringLiteral("codec mismatch (source: ") + name(*traits.codec) + QStringLiteral(", target: ")
            + name(settings.codec) + QStringLiteral(")");
    if (settings.channels == ChannelSetting::mono && traits.channels != 1)
        return QStringLiteral("channels change (→ mono)");
    if (settings.channels == ChannelSetting::stereo && traits.channels != 2)
        return QStringLiteral("channels change (→ stereo)");
    // An automatic rate has no number to compare, so it gives no reason to re-encode.
    if (const auto hz = sampleRateHz(settings.sampleRate); hz && *hz != traits.sampleRate) {
        switch (settings.sampleRate) {
        case SampleRateOption::hz22050: return QStringLiteral("sample rate change (→ 22.05 kHz)");
        case SampleRateOption::hz32000: return QStringLiteral("sample rate change (→ 32 kHz)");
        case SampleRateOption::hz44100: return QStringLiteral("sample rate change (→ 44.1 kHz)");
        default: return QStringLiteral("sample rate change (→ 48 kHz)");
        }
    }
    const auto t = settings.cbrBitrateKbps;
    // The source may exceed the target by a tenth, or by 5 kbps for targets below 50. A target of
    // 64 accepts sources up to 70 and a target of 32 up to 37. A missing source or target rate is
    // reported with the same reason.
    if (!traits.bitrateKbps || !t || *t < 1 || *t + (*t >= 50 ? *t / 10 : 5) < *traits.bitrateKbps)
        return QStringLiteral("requested < source (bitrate reduction)");
    return std::nullopt;
}

QString SourceAnalyzer::byteCountText(std::int64_t bytes)
{
    // The unit is picked from the exact count before rounding, so 999999 bytes read "1000 KB", not
    // "1 MB".
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1000000)
        return QString::asprintf("%.0f KB", double(bytes) / 1000.0);
    if (bytes < 1000000000)
        return QString::asprintf("%.0f MB", double(bytes) / 1000000.0);
    return QString::asprintf("%.0f GB", double(bytes) / 1000000000.0);
}

SourceAnalyzer::SizeEstimate SourceAnalyzer::outputSizeEstimate(const ExportSettings& settings) const
{
    double d = 0;
    // The summary's total takes precedence. The track durations are summed when there is no
    // summary.
    if (sourceInfo) {
        d = sourceInfo->totalDuration;
    } else {
        for (const Bookmark& b : bookmarks)
            for (const Track& t : b.tracks)
                d += t.duration();
    }
    if (!(d > 0))
        return {0, emDash, QStringLiteral("No duration available")};
    const std::int64_t k = settings.bitrateKbps();
    // One kbps is 125 bytes per second, and 2 percent is added on top for everything besides the
    // audio data. 3600 s at 64 kbps is 28,800,000 bytes, about 29.4 million with the addition,
    // shown as "29 MB".
    const auto raw = std::floor(d * double(k) * 125.0);
    const auto bytes = std::int64_t(std::floor(raw * 1.02));
    return {bytes, byteCountText(bytes),
            QStringLiteral("CBR at ") + QString::number(k) + QStringLiteral(" kbps, ") + DurationFormatter::format(d)};
}

QList<QUrl> SourceAnalyzer::splitPartURLs(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    // completeBaseName drops just the last extension, so dots inside a title survive.
    const QString base = info.completeBaseName();
    const QString suffix = QStringLiteral(" - Part 1");
    // Expansion starts from the first part alone. A name ending in " - Part 2" or " - Part 11"
    // comes back as a single URL.
    if (!base.endsWith(suffix))
        return {url};
    const QString stem = base.left(base.size() - suffix.size());
    const QString ext = info.suffix();
    QList<QUrl> out;
    // Parts are probed on disk in number order up to 200, and the first gap ends the search: with
    // parts 1, 2 and 4 present, 1 and 2 are returned.
    for (int n = 1; n <= 200; ++n) {
        const QString path = info.dir().filePath(stem + QStringLiteral(" - Part ") + QString::number(n)
                                                 + (ext.isEmpty() ? QString() : QStringLiteral(".") + ext));
        if (!QFileInfo::exists(path))
            break;
        out << QUrl::fromLocalFile(path);
    }
    // If not even part 1 exists on disk, the given URL is returned, so the list has at least one
    // entry.
    return out.isEmpty() ? QList<QUrl>{url} : out;
}

QString FormatStringService::kilohertzText(std::int64_t hertz)
{
    // Whole kilohertz are shown without decimals, so 48000 reads as 48 and 44100 as 44.1.
    if (hertz % 1000 == 0)
        return UnitText::of(double(hertz / 1000), 0, UnitText::Unit::kilohertz);
    return UnitText::of(double(hertz) / 1000.0, 1, UnitText::Unit::kilohertz);
}

QString FormatStringService::sourceBitrateText() const
{
    if (!sourceInfo)
        return emDash;
    QList<std::int64_t> kbps
        = ZedudizokSourceInfo::bitratesKbpsSnapped(sourceInfo->bitratesBps, sourceInfo->hasHEAAC());
    // Rates below 1 carry no information and would pull the low end of the range to zero. Sorting
    // has to precede unique, which removes only neighbouring duplicates.
    kbps.removeIf([](std::int64_t v) { return v < 1; });
    std::sort(kbps.begin(), kbps.end());
    kbps.erase(std::unique(kbps.begin(), kbps.end()), kbps.end());
    if (kbps.isEmpty())
        return emDash;
    const std::int64_t lo = kbps.first();
    const std::int64_t hi = kbps.last();
    const std::int64_t allowance = std::int64_t(std::floor(double(hi) * 0.1));
    const std::int64_t spread = hi - lo;
    // Rates within a tenth of the highest are shown as one number, the highest: 60 and 64 differ
    // by 4, within the allowance of 6, and read as 64. 64 and 128 appear as a range. Below 10 kbps
    // the allowance truncates to 0, and a difference of 1 is tolerated instead.
    const bool single = kbps.size() == 1 || (allowance == 0 ? spread < 2 : spread <= allowance);
    const QString unit = UnitText::name(UnitText::Unit::kbps);
    if (single)
        return QString::number(hi) + QLatin1Char(' ') + unit;
    return QString::number(lo) + QStringLiteral("–") + QString::number(hi) + QLatin1Char(' ') + unit;
}

QString FormatStringService::sourceSampleRateText() const
{
    if (!sourceInfo || sourceInfo->sampleRates.isEmpty())
        return emDash;
    // Dereferencing both iterators relies on the empty check above.
    const auto [lo, hi] = std::minmax_element(sourceInfo->sampleRates.begin(), sourceInfo->sampleRates.end());
    if (*lo == *hi)
        return kilohertzText(*lo);
    return kilohertzText(*lo) + QStringLiteral(" – ") + kilohertzText(*hi);
}

QString FormatStringService::sourceChannelsText() const
{
    if (!sourceInfo || sourceInfo->channels.isEmpty())
        return emDash;
    const auto [lo, hi] = std::minmax_element(sourceInfo->channels.begin(), sourceInfo->channels.end());
    if (*lo != *hi)
        return QStringLiteral("Mix");
    return QString::number(*lo) + QStringLiteral("ch");
}

QString FormatStringService::outputBitrateText(const ExportSettings& settings) const
{
    const QString unit = UnitText::name(UnitText::Unit::kbps);
    if (!settings.cbrBitrateKbps)
        return emDash;
    const std::int64_t t = *settings.cbrBitrateKbps;
    // For MP3 the set rate is shown as it is. The source-dependent lowering below applies to the
    // AAC formats.
    if (settings.outputFormat == OutputFormat::mp3)
        return QString::number(t) + QLatin1Char(' ') + unit;
    std::optional<std::int64_t> s = sourceBitrateKbps;
    const bool x = sourceInfo && sourceInfo->hasXHEAAC();
    const bool mono = settings.channels == ChannelSetting::mono;
    // A down-mix carries half the source rate, so 128 kbps stereo is compared as 64.
    if (mono && sourceInfo && SourceSummary::highestChannels(sourceInfo) == 2 && s)
        s = *s / 2;
    std::int64_t shown = t;
    if (settings.codec == AudioCodec::heAAC) {
        // The source lowers the shown rate when it is known, below the target and not xHE-AAC. The
        // minimum keeps the ladder step from rising above the target.
        if (!(x || !s || *s >= t))
            shown = std::min(t, AACEncoderLimits::heAACBitrateAtLeast(*s, mono));
    } else {
        // Unlike HE-AAC, the result is held to the floor and raised to a ladder step even when the
        // target itself is used, so the text may show more than the set rate.
        std::int64_t v = (x || !s) ? t : std::min(*s, t);
        v = std::max<std::int64_t>(v, AACEncoderLimits::minimumBitrate(mono));
        shown = AACEncoderLimits::bitrateAtLeast(v, mono);
    }
    return QString::number(shown) + QLatin1Char(' ') + unit;
}

QString FormatStringService::outputSampleRateText(const ExportSettings& settings) const
{
    if (settings.sampleRate != SampleRateOption::automatic)
        return SampleRateOptionsService::optionLabel(settings.sampleRate);
    const auto m = SourceSummary::highestSampleRate(sourceInfo);
    if (!m)
        return emDash;
    // Automatic follows the highest source rate, mapped to one the encoder supports, so the text
    // may differ from the source's own rate.
    return kilohertzText(AACEncoderLimits::supportedSampleRate(*m));
}

QString FormatStringService::outputChannelsText(const ExportSettings& settings) const
{
    if (settings.channels == ChannelSetting::mono)
        return QStringLiteral("1ch");
    if (settings.channels == ChannelSetting::stereo)
        return QStringLiteral("2ch");
    const auto c = SourceSummary::highestChannels(sourceInfo);
    if (!c)
        return emDash;
    // Sources with more than two channels also read as "2ch" under the automatic setting.
    return *c == 1 ? QStringLiteral("1ch") : QStringLiteral("2ch");
}

QString FormatStringService::outputFormatLabel(const ExportSettings& settings)
{
    // Returned before the codec is looked at, since the codec field distinguishes AAC variants and
    // says nothing about an MP3.
    if (settings.outputFormat == OutputFormat::mp3)
        return QStringLiteral("MP3");
    return (settings.outputFormat == OutputFormat::m4a ? QStringLiteral("M4A (") : QStringLiteral("M4B ("))
        + (settings.codec == AudioCodec::heAAC ? QStringLiteral("HE-AAC") : QStringLiteral("AAC-LC"))
        + QStringLiteral(")");
}
