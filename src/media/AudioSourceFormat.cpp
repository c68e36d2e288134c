/*
 * Compares a source's codec, bit rate and layout with the wanted output, and guesses a description
 * from a file extension. The layout test goes through isAAC first, while the bit rate test looks
 * at no codec. A guessed description carries no bit rate, so that test answers false for it.
 */
#include "media/AudioSourceFormat.h"

#include <QFileInfo>

// "xhe-aac" is not accepted, so such a source never matches a target layout.
bool AudioSourceFormat::isAAC() const
{
    const QString c = codec.toLower();
    return c == QLatin1String("aac") || c == QLatin1String("aac-lc") || c == QLatin1String("he-aac")
        || c == QLatin1String("he-aacv2");
}

bool AudioSourceFormat::isBelowTargetBitrateKbps(std::optional<std::int64_t> targetKbps) const
{
    if (!bitrate)
        return false;
    const std::int64_t target = targetKbps.value_or(96) * 1000;
    // A 128000 b/s source gives 140800: a target of 128 kb/s is not above it, one of 160 kb/s is.
    return target > std::int64_t(double(*bitrate) * 1.1);
}

bool AudioSourceFormat::matchesTargetLayoutValues(std::optional<int> wantedChannels,
                                                  std::optional<int> wantedSampleRate) const
{
    if (!isAAC())
        return false;
    if (wantedChannels && *wantedChannels != channels)
        return false;
    if (wantedSampleRate && *wantedSampleRate != sampleRate)
        return false;
    return true;
}

AudioSourceFormat AudioSourceFormat::fromFileExtension(const QString& path, double duration)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    AudioSourceFormat f;
    // The name tells nothing of rate or channels, so common values stand in for them.
    f.sampleRate = 44100;
    f.channels = 2;
    f.duration = duration;
    auto set = [&](const char* codec, const char* format) {
        f.codec = QString::fromLatin1(codec);
        f.format = QString::fromLatin1(format);
    };
    if (ext == QLatin1String("mp3"))
        set("mp3", "mp3");
    else if (ext == QLatin1String("m4a") || ext == QLatin1String("m4b"))
        set("aac", "mov,mp4,m4a,3gp,3g2,mj2");
    else if (ext == QLatin1String("flac"))
        set("flac", "flac");
    else if (ext == QLatin1String("wav"))
        set("pcm_s16le", "wav");
    else if (ext == QLatin1String("aiff") || ext == QLatin1String("aif"))
        set("pcm_s16be", "aiff");
    else if (ext == QLatin1String("opus") || ext == QLatin1String("ogg"))
        set("opus", "ogg");
    else if (ext == QLatin1String("wma"))
        set("wmav2", "asf");
    else if (ext == QLatin1String("ape"))
        set("ape", "ape");
    else if (ext == QLatin1String("wv"))
        set("wavpack", "wv");
    else {
        // The extension is kept as the container name; without one the format stays unset.
        f.codec = QStringLiteral("unknown");
        if (!ext.isEmpty())
            f.format = ext;
    }
    f.codecLongName = f.codec;
    return f;
}
