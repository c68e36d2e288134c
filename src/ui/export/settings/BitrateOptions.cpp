/*
 * Computes the bit-rate list in a chain of steps that share no state. offeredBitrates() resolves
 * the channel layout, decides whether the output is 22.05 kHz, picks a base ladder, trims it and
 * caps it to the source. The ladder and the cap work with the resolved layout, but the trim gets
 * the setting as chosen. Ladders must stay ascending, because the cap takes the last entry as the
 * highest.
 */
#include "ui/export/settings/BitrateOptions.h"

#include <algorithm>
#include <cmath>

namespace BitrateOptions {

namespace {

// An empty set has no maximum to dereference, so it gives no value.
std::optional<std::int64_t> highestOf(const QSet<std::int64_t>& values)
{
    if (values.isEmpty())
        return std::nullopt;
    return *std::max_element(values.begin(), values.end());
}

QList<std::int64_t> entriesAtMost(const QList<std::int64_t>& ladder, std::int64_t limit)
{
    QList<std::int64_t> out;
    for (std::int64_t kbps : ladder)
        if (kbps <= limit)
            out << kbps;
    return out;
}

} // namespace

ChannelSetting resolvedChannelCount(ChannelSetting channels, const Source& source)
{
    if (channels != ChannelSetting::automatic)
        return channels;
    // With no channel counts the comparison is against an empty optional, which never equals 1, so
    // the result is stereo.
    if (source && highestOf(source->channels) == 1)
        return ChannelSetting::mono;
    return ChannelSetting::stereo;
}

QList<std::int64_t> baseLadder(AudioCodec codec, ChannelSetting resolvedChannels, OutputFormat format)
{
    if (format == OutputFormat::mp3)
        return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const bool mono = resolvedChannels == ChannelSetting::mono;
    if (codec == AudioCodec::heAAC)
        return mono ? QList<std::int64_t>{16, 20, 24, 32, 40} : QList<std::int64_t>{32, 40, 48, 56, 64};
    return mono ? QList<std::int64_t>{32, 40, 48, 56, 64, 80, 96, 128}
                : QList<std::int64_t>{64, 80, 96, 112, 128, 160, 192, 256, 320};
}

QList<std::int64_t> restrictForCodec(const QList<std::int64_t>& ladder, AudioCodec codec, bool is22kHz,
                                     ChannelSetting channels, OutputFormat format)
{
    // 16 and 24 go in front of a ladder that starts at 32, which keeps it ascending.
    if (format == OutputFormat::mp3)
        return is22kHz ? QList<std::int64_t>{16, 24} + ladder : ladder;
    if (!is22kHz)
        return ladder;
    if (codec == AudioCodec::heAAC)
        return channels == ChannelSetting::mono ? entriesAtMost(ladder, 32) : ladder;
    return entriesAtMost(ladder, channels == ChannelSetting::mono ? 64 : 128);
}

double sourceCapFactor(const Source& source, OutputFormat format)
{
    if (!source)
        return 1.0;
    if (source->hasXHEAAC())
        return format == OutputFormat::mp3 ? 3.0 : 2.0;
    if (format != OutputFormat::mp3)
        return 1.0;
    // This test comes before the search for "aac", so 3.0 wins over 1.5 when both would match.
    if (source->hasHEAAC())
        return 3.0;
    const bool anyAAC = std::any_of(source->codecs.begin(), source->codecs.end(),
                                    [](const QString& codec) { return codec.toLower().contains(QStringLiteral("aac")); });
    return anyAAC ? 1.5 : 1.0;
}

QList<std::int64_t> capToSource(const QList<std::int64_t>& ladder, ChannelSetting resolvedChannels,
                                const Source& source, OutputFormat format)
{
    const std::optional<std::int64_t> sourceKbps = source ? source->sourceBitrateKbps() : std::nullopt;
    if (!sourceKbps)
        return ladder;
    // std::round rounds halves away from zero.
    std::int64_t cap = std::int64_t(std::round(sourceCapFactor(source, format) * double(*sourceKbps)));
    // The factor is applied before the halving: a 128 kbps stereo AAC-LC source gives 192 for MP3,
    // then 96 for mono.
    if (resolvedChannels == ChannelSetting::mono && highestOf(source->channels) == 2)
        cap /= 2;

    QList<std::int64_t> out;
    if (!ladder.isEmpty()) {
        // Starting from the last step keeps the whole ladder when no step reaches the cap. A cap
        // of 100 on 64, 80, 96, 112, 128 stops at 112 and offers 64 to 112.
        std::int64_t threshold = ladder.last();
        for (std::int64_t kbps : ladder) {
            if (kbps >= cap) {
                threshold = kbps;
                break;
            }
        }
        out = entriesAtMost(ladder, threshold);
    }
    // Only an empty ladder gets here, since the threshold is itself one of the ladder's steps.
    if (out.isEmpty()) {
        if (format == OutputFormat::mp3 || resolvedChannels == ChannelSetting::mono)
            return {32};
        return {64};
    }
    return out;
}

QList<std::int64_t> offeredBitrates(const ExportSettings& settings, const Source& source)
{
    const ChannelSetting resolved = resolvedChannelCount(settings.channels, source);
    bool is22kHz = settings.sampleRate == SampleRateOption::hz22050;
    // Only the automatic rate looks at the source; a chosen rate decides alone.
    if (settings.sampleRate == SampleRateOption::automatic)
        is22kHz = source && highestOf(source->sampleRates) == 22050;
    const QList<std::int64_t> ladder = baseLadder(settings.codec, resolved, settings.outputFormat);
    const QList<std::int64_t> restricted
        = restrictForCodec(ladder, settings.codec, is22kHz, settings.channels, settings.outputFormat);
    return capToSource(restricted, resolved, source, settings.outputFormat);
}

} // namespace BitrateOptions
