// The audio codec blocks of the encoder's command lines: segment encodes of a
// single-file build and per-chapter output files.

#include "model/AACEncoderLimits.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "platform/DecodedAudio.h"
#include "export/tags/Id3TagFinisher.h"

#include <QFileInfo>

namespace codec_arguments_detail {

bool isMono(const ExportSettings& settings) { return settings.channels == ChannelSetting::mono; }
std::int64_t floorKbps(const ExportSettings& settings) { return AACEncoderLimits::minimumBitrate(isMono(settings)); }
QString kbpsText(std::int64_t kbps) { return QString::number(kbps) + QLatin1Char('k'); }

} // namespace codec_arguments_detail

namespace codec_arguments_detail {

// The resampler's mixing options for a book of `channels` (1 or 2), as
// (name, value) pairs. Stereo: the standard downmix, not scaled down as a
// whole, the front channels at full level, centre and surrounds at -3 dB
// into left and right (a bound no sum of coefficients reaches keeps the
// matrix as built). Mono from stereo: the matrix scaled so that no sum
// passes full scale, so in-phase stereo keeps its level and never clips.
// Mono from more than two `sourceChannels`: the standard matrix as built
// too, the centre at full level, the fronts at -3 dB and the surrounds at
// -6 dB (the limiter after the mix holds its peaks).
QList<std::pair<QString, QString>> mixOptions(int channels, int sourceChannels = 0)
{
    if (channels == 1 && sourceChannels <= 2)
        return {{QStringLiteral("rematrix_maxval"), QStringLiteral("1")}};
    if (channels == 1 || channels == 2)
        return {{QStringLiteral("rematrix_maxval"), QStringLiteral("1000")}};
    return {};
}

} // namespace codec_arguments_detail

QStringList FFmpegAudioEncoder::channelArguments(const ExportSettings& settings)
{
    int channels = 0;
    switch (settings.channels) {
    case ChannelSetting::mono: channels = 1; break;
    case ChannelSetting::stereo: channels = 2; break;
    case ChannelSetting::automatic: return {};
    }
    QStringList arguments{QStringLiteral("-ac"), QString::number(channels)};
    for (const auto& [name, value] : codec_arguments_detail::mixOptions(channels))
        arguments << QLatin1Char('-') + name << value;
    return arguments;
}

std::optional<int> FFmpegAudioEncoder::bookChannels(ChannelSetting setting, const QList<std::int64_t>& sourceChannels)
{
    switch (setting) {
    case ChannelSetting::mono: return 1;
    case ChannelSetting::stereo: return 2;
    case ChannelSetting::automatic: break;
    }
    const std::int64_t most
        = sourceChannels.isEmpty() ? 0 : *std::max_element(sourceChannels.begin(), sourceChannels.end());
    if (most <= 0)
        return std::nullopt;
    return most == 1 ? 1 : 2;
}

std::optional<int> FFmpegAudioEncoder::bookChannels(ChannelSetting setting,
                                                    const QHash<QUrl, AudioSourceFormat>& formats)
{
    QList<std::int64_t> sourceChannels;
    for (const AudioSourceFormat& format : formats)
        sourceChannels.append(format.channels);
    return bookChannels(setting, sourceChannels);
}

QString FFmpegAudioEncoder::channelMixFilter(int channels, int sourceChannels)
{
    // Mixed as channelArguments mixes, in floating point.
    if (channels != 1 && channels != 2)
        return {};
    QStringList options;
    for (const auto& [name, value] : codec_arguments_detail::mixOptions(channels, sourceChannels))
        options << name + QLatin1Char('=') + value;
    QString filter = QStringLiteral("aresample=") + options.join(QLatin1Char(':'))
        + QStringLiteral(",aformat=sample_fmts=flt|fltp:channel_layouts=") + (channels == 1 ? "mono" : "stereo");
    // The standard downmix adds the centre and surrounds to the fronts at
    // -3 dB, so a source loud in every channel sums past full scale. The
    // limiter (its delay taken back out, its output level left as it is)
    // holds those peaks 1 dB under full scale, room for the encoder's own
    // overshoot, and passes every sample under that unchanged.
    if (sourceChannels > channels)
        filter += QLatin1Char(',') + headroomFilter();
    return filter;
}

namespace codec_arguments_detail {

QString limiterLevel(double ceiling) { return QString::number(ceiling, 'f', 6); }

// Where the encoder's overshoot around a loud sample comes from: the frame
// about it (an AAC or MP3 frame lasts 21 to 26 ms at the usual rates).
constexpr double overshootReach = 0.03;

} // namespace codec_arguments_detail

double FFmpegAudioEncoder::Headroom::ceilingAt(double from, double to) const
{
    double lowest = ceiling;
    for (const Stretch& stretch : lowered)
        if (stretch.from < to && from < stretch.to)
            lowest = std::min(lowest, stretch.ceiling);
    return lowest;
}

QString FFmpegAudioEncoder::joinedFilters(const QStringList& filters)
{
    QStringList chain = filters;
    chain.removeAll(QString());
    return chain.join(QLatin1Char(','));
}

QString FFmpegAudioEncoder::headroomFilter(const Headroom& headroom)
{
    using codec_arguments_detail::limiterLevel;
    // Its delay taken back out, its output level left as it is.
    const QString limiter = QStringLiteral("=limit=%1:level=0:latency=1").arg(limiterLevel(headroom.ceiling));
    if (headroom.lowered.isEmpty())
        return QStringLiteral("alimiter") + limiter;
    // The lower ceilings are set and put back as their stretches pass.
    QStringList commands;
    for (const Headroom::Stretch& stretch : headroom.lowered)
        commands << QStringLiteral("%1-%2 [enter] alimiter@headroom limit %3, [leave] alimiter@headroom limit %4")
                        .arg(QString::number(stretch.from, 'f', 3), QString::number(stretch.to, 'f', 3),
                             limiterLevel(stretch.ceiling), limiterLevel(headroom.ceiling));
    return QStringLiteral("asendcmd=c='") + commands.join(QStringLiteral("; ")) + QStringLiteral("',alimiter@headroom")
           + limiter;
}

std::optional<FFmpegAudioEncoder::Headroom> FFmpegAudioEncoder::moreHeadroom(const QString& encodedPath,
                                                                           const Headroom& headroom)
{
    using codec_arguments_detail::overshootReach;
    const auto loud = DecodedAudio::loudStretches(encodedPath, fullScale, 2 * overshootReach);
    if (!loud || loud->isEmpty())
        return std::nullopt;
    // The overshoot scales with the level the encoder is given: each new
    // ceiling brings its peak a third of a decibel under full scale.
    constexpr double margin = 0.96;
    // Where it overshot once more inside a stretch already lowered (an
    // onset the encoder still overshoots), that stretch is lowered again.
    // Where it overshoots somewhere new once a stretch was lowered, the
    // encoder's choices wander (a loud steady tone, whose every lowered
    // stretch begins a change of level it overshoots in turn): the whole
    // run is held under a ceiling lowered by the most it overshot.
    const bool wanders = !headroom.lowered.isEmpty()
        && std::any_of(loud->begin(), loud->end(), [&](const DecodedAudio::Loud& stretch) {
               return std::none_of(headroom.lowered.begin(), headroom.lowered.end(), [&](const Headroom::Stretch& low) {
                   return stretch.from >= low.from && stretch.to <= low.to;
               });
           });
    Headroom more;
    more.ceiling = headroom.ceiling;
    if (wanders) {
        double worst = 0;
        for (const DecodedAudio::Loud& stretch : *loud)
            worst = std::max(worst, stretch.peak);
        more.ceiling = std::max(headroom.ceiling * margin / worst, 0.0625); // the limiter's lowest
        return more;
    }
    QList<Headroom::Stretch> stretches = headroom.lowered;
    for (const DecodedAudio::Loud& stretch : *loud) {
        const double from = std::max(stretch.from - overshootReach, 0.0);
        const double to = stretch.to + overshootReach;
        stretches.append({from, to, headroom.ceilingAt(from, to) * margin / stretch.peak});
    }
    std::sort(stretches.begin(), stretches.end(),
              [](const Headroom::Stretch& a, const Headroom::Stretch& b) { return a.from < b.from; });
    for (const Headroom::Stretch& stretch : stretches) {
        if (!more.lowered.isEmpty() && stretch.from <= more.lowered.last().to) {
            Headroom::Stretch& last = more.lowered.last();
            last.to = std::max(last.to, stretch.to);
            last.ceiling = std::min(last.ceiling, stretch.ceiling);
        } else {
            more.lowered.append(stretch);
        }
    }
    for (Headroom::Stretch& stretch : more.lowered)
        stretch.ceiling = std::max(stretch.ceiling, 0.0625);
    return more;
}

bool FFmpegAudioEncoder::encodeUnderFullScale(const QString& encodedPath, int tries,
                                              const std::function<bool(const Headroom&)>& encode,
                                              const std::function<void(qsizetype places)>& retold)
{
    Headroom headroom;
    for (int tried = 1;; ++tried) {
        if (!encode(headroom))
            return false;
        const std::optional<Headroom> more = tried < tries ? moreHeadroom(encodedPath, headroom) : std::nullopt;
        if (!more)
            return true;
        retold(more->lowered.size());
        headroom = *more;
    }
}

QString FFmpegAudioEncoder::channelMixFilter(const ExportSettings& settings, int sourceChannels)
{
    switch (settings.channels) {
    case ChannelSetting::mono: return channelMixFilter(1, sourceChannels);
    case ChannelSetting::stereo: return channelMixFilter(2, sourceChannels);
    case ChannelSetting::automatic: break;
    }
    return {};
}

QStringList FFmpegAudioEncoder::fixedSampleRateArguments(const ExportSettings& settings)
{
    if (const auto hz = sampleRateHz(settings.sampleRate))
        return {QStringLiteral("-ar"), QString::number(*hz)};
    return {};
}

QStringList FFmpegAudioEncoder::sampleRateArguments(const AudioSourceFormat& source, const ExportSettings& settings)
{
    if (settings.sampleRate != SampleRateOption::automatic)
        return fixedSampleRateArguments(settings);
    if (AACEncoderLimits::isUnsupportedSampleRate(source.sampleRate))
        return {QStringLiteral("-ar"), QString::number(AACEncoderLimits::supportedSampleRate(source.sampleRate))};
    return {};
}

std::int64_t FFmpegAudioEncoder::sourceKbps(const AudioSourceFormat& source, const ExportSettings& settings)
{
    std::int64_t kbps = source.bitrate ? *source.bitrate / 1000 : 128;
    if (codec_arguments_detail::isMono(settings) && source.channels == 2)
        kbps /= 2;
    return kbps;
}

std::int64_t FFmpegAudioEncoder::cappedKbps(const AudioSourceFormat& source, const ExportSettings& settings)
{
    const std::int64_t requested = settings.bitrateKbps();
    if (source.codec.toLower() == QLatin1String("xhe-aac"))
        return requested;
    return std::min(requested, sourceKbps(source, settings));
}

QStringList FFmpegAudioEncoder::aacLCBitrateArguments(const AudioSourceFormat& source, const ExportSettings& settings)
{
    const ExportSettings effective = effectiveSettings(settings);
    const std::int64_t kbps = AACEncoderLimits::bitrateAtLeast(
        std::max(codec_arguments_detail::floorKbps(effective), cappedKbps(source, effective)),
        codec_arguments_detail::isMono(effective));
    return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), codec_arguments_detail::kbpsText(kbps)};
}

QStringList FFmpegAudioEncoder::qualityCappedArguments(const AudioSourceFormat& source, const ExportSettings& settings)
{
    // Only AAC-LC is written here, so an AAC source capped at its own quality is copied.
    if (source.isAAC())
        return {QStringLiteral("-c:a"), QStringLiteral("copy")};
    return aacLCBitrateArguments(source, settings) + channelArguments(settings) + sampleRateArguments(source, settings);
}

QStringList FFmpegAudioEncoder::transcodeArguments(const AudioSourceFormat& source, const ExportSettings& settings)
{
    return channelArguments(settings) + sampleRateArguments(source, settings) + aacLCBitrateArguments(source, settings);
}

QStringList FFmpegAudioEncoder::segmentCodecArguments(const AudioSourceFormat& source, const ExportSettings& settings,
                                                      FFmpegEncodingStrategy strategy)
{
    if (strategy == FFmpegEncodingStrategy::copy
        || (strategy == FFmpegEncodingStrategy::qualityCapped && source.isAAC()))
        return {QStringLiteral("-c:a"), QStringLiteral("copy")};
    const ExportSettings effective = effectiveSettings(settings);
    const std::int64_t kbps = AACEncoderLimits::nearestBitrate(
        std::max(codec_arguments_detail::floorKbps(effective), cappedKbps(source, effective)),
        codec_arguments_detail::isMono(effective));
    return QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                       codec_arguments_detail::kbpsText(kbps)}
           + sampleRateArguments(source, effective) + channelArguments(effective);
}

// ---- per-chapter output files -------------------------------------------

namespace codec_arguments_detail {

bool sourceMatches(const QUrl& url, const std::optional<QList<Track>>& tracks, const char* firstWord,
                   const char* secondWord, std::initializer_list<const char*> extensions)
{
    if (tracks && !tracks->isEmpty()) {
        for (const Track& track : *tracks) {
            if (track.url() != url)
                continue;
            if (track.cachedCodec()) {
                const QString codec = track.cachedCodec()->toLower();
                return codec.contains(QLatin1String(firstWord)) || codec.contains(QLatin1String(secondWord));
            }
            break;
        }
    }
    const QString extension = QFileInfo(url.path()).suffix().toLower();
    for (const char* candidate : extensions)
        if (extension == QLatin1String(candidate))
            return true;
    return false;
}

} // namespace codec_arguments_detail

bool FFmpegAudioEncoder::isMP3Source(const QUrl& url, const std::optional<QList<Track>>& tracks)
{
    return codec_arguments_detail::sourceMatches(url, tracks, "mp3", "mpeg", {"mp3"});
}

bool FFmpegAudioEncoder::isAACSource(const QUrl& url, const std::optional<QList<Track>>& tracks)
{
    return codec_arguments_detail::sourceMatches(url, tracks, "aac", "mp4a", {"m4a", "m4b"});
}

void FFmpegAudioEncoder::perChapterCodecArguments(bool isMP3, const ExportSettings& settings,
                                                  const AudioSourceFormat& source, QStringList& arguments)
{
    const std::int64_t kbps = settings.bitrateKbps();
    if (isMP3) {
        arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
                  << codec_arguments_detail::kbpsText(kbps) << QStringLiteral("-id3v2_version") << Id3TagFinisher::id3v2VersionArgument
                  << QStringLiteral("-write_id3v1") << QStringLiteral("1");
    } else {
        // HE-AAC is written as AAC-LC here, with the AAC-LC floor.
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
                  << codec_arguments_detail::kbpsText(std::max(codec_arguments_detail::floorKbps(settings), kbps));
    }
    arguments << sampleRateArguments(source, settings) << channelArguments(settings);
}
