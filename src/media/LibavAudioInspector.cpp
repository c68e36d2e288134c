/*
 * Turns a media file into the format facts the application shows, in two steps: a load bounded by
 * a deadline and a cancellation token, then a description that needs only the loaded asset and the
 * path. The description takes the first audio track, names its codec, refines plain AAC from its
 * configuration and the decoder's profile, and rejects impossible figures before it computes with
 * them. A missing bit rate is derived from the file size less its tags. The static helpers keep no
 * state, and the time limit is the object's only setting.
 */
#include "media/LibavAudioInspector.h"

#include "media/AdtsFrames.h"

#include "platform/CancellationToken.h"
#include "media/MediaAsset.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_id.h>
}

namespace {

// Packs the first character into the highest byte, so "aac " gives 0x61616320.
// MediaAsset::isProtected packs its tags the other way round, so the two kinds of value must not
// be compared. Being constexpr, the result can serve as a case label.
constexpr quint32 fourcc(const char (&s)[5])
{
    return (quint32(quint8(s[0])) << 24) | (quint32(quint8(s[1])) << 16) | (quint32(quint8(s[2])) << 8)
        | quint32(quint8(s[3]));
}

// Indexed by the 4-bit frequency index of an AAC configuration, so the order matters: index 4 is
// 44100. There are 13 entries, and indexes 13 to 15 must be caught before the lookup.
const int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// The four-character identifier the platform's audio description would carry.
std::optional<quint32> formatIdFor(const MediaAsset::Track& track)
{
    switch (AVCodecID(track.codecId)) {
    case AV_CODEC_ID_MP3:
        return fourcc(".mp3");
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
        // Object type 42 is USAC, which shares the codec id with other AAC. It needs the two-byte
        // escape form: 0xF9 0x40 starts with 31, then gives 32 + 10 = 42.
        if (MediaAsset::audioObjectType(track.extradata) == 42)
            return fourcc("usac");
        return fourcc("aac ");
    case AV_CODEC_ID_ALAC:
        return fourcc("alac");
    case AV_CODEC_ID_FLAC:
        return fourcc("flac");
    case AV_CODEC_ID_VORBIS:
        return fourcc("oggv");
    case AV_CODEC_ID_OPUS:
        return fourcc("opus");
    default:
        break;
    }
    // PCM has a separate codec id for each sample layout, so the common name prefix stands for
    // them all.
    if (track.codecName.startsWith(QLatin1String("pcm_")))
        return fourcc("lpcm");
    // Without an identifier, describe falls back to the library's own codec name.
    return std::nullopt;
}

} // namespace

QString LibavAudioInspector::formatIdText(quint32 formatId)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = quint8((formatId >> shift) & 0xFF);
        // One byte outside ASCII discards the whole text, including the characters already
        // gathered.
        if (byte >= 0x80)
            return QStringLiteral("unknown");
        text += QChar(byte);
    }
    while (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    return text;
}

LibavAudioInspector::CodecNames LibavAudioInspector::codecNames(quint32 formatId)
{
    switch (formatId) {
    case fourcc(".mp3"): return {"mp3", "MP3 (MPEG Audio Layer 3)"};
    case fourcc("aac "): return {"aac-lc", "AAC (Advanced Audio Coding)"};
    case fourcc("aach"): return {"he-aac", "AAC-HE (High Efficiency AAC)"};
    case fourcc("aacp"): return {"he-aacv2", "AAC-HEv2 (High Efficiency AAC v2)"};
    case fourcc("celp"):
    case fourcc("hvxc"):
    case fourcc("twvq"): return {"aac-lc", "AAC-LC"};
    case fourcc("usac"): return {"xhe-aac", "xHE-AAC (MPEG-D USAC, Extended HE-AAC)"};
    case fourcc("alac"): return {"alac", "ALAC (Apple Lossless Audio Codec)"};
    case fourcc("flac"): return {"flac", "FLAC (Free Lossless Audio Codec)"};
    case fourcc("lpcm"): return {"pcm", "PCM (Pulse Code Modulation)"};
    case fourcc("oggv"): return {"vorbis", "Vorbis"};
    case fourcc("opus"): return {"opus", "Opus"};
    default: break;
    }
    // An identifier without an entry names itself: "ac-3" gives the short name "ac-3" and the
    // display name "AC-3".
    const QString text = formatIdText(formatId).toLower();
    return {text, text.toUpper()};
}

QString LibavAudioInspector::containerName(const QString& path)
{
    // Only the last suffix counts, in either case, and the content is not looked at. A name
    // without a suffix gives an empty container name.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("m4a") || ext == QLatin1String("m4b") || ext == QLatin1String("mp4"))
        return QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    if (ext == QLatin1String("opus") || ext == QLatin1String("ogg") || ext == QLatin1String("oga"))
        return QStringLiteral("ogg");
    if (ext == QLatin1String("aiff") || ext == QLatin1String("aif"))
        return QStringLiteral("aiff");
    return ext; // mp3, flac, wav and any other: the extension itself
}

LibavAudioInspector::CookieAnalysis LibavAudioInspector::analyseCookie(const QByteArray& cookie,
                                                                                     int streamSampleRate)
{
    // The result for a configuration too short to read: plain AAC with no object type, which later
    // lets describe judge by bit rate.
    CookieAnalysis result{QStringLiteral("aac-lc"), false, std::nullopt};
    const qsizetype n = cookie.size();
    if (n < 2)
        return result;
    auto byte = [&](qsizetype i) { return quint8(cookie[i]); };

    // Looks for the descriptor with tag 5, which wraps the configuration in an MP4 cookie, then
    // skips its length bytes; a set high bit means another one follows. In 05 80 80 80 02 12 10
    // the configuration starts at offset 5. Without such a tag s stays 0 and the bytes are read as
    // a bare configuration.
    qsizetype s = 0;
    for (qsizetype i = 0; i < qMin<qsizetype>(n - 5, 40); ++i) {
        if (byte(i) != 5)
            continue;
        qsizetype j = i + 1;
        while (j < n && (byte(j) & 0x80))
            ++j;
        if (j < n) {
            s = j + 1;
            break;
        }
    }
    if (s + 1 >= n)
        return result;

    // Five bits of object type, then four of frequency index, which straddle the two bytes. 0x12
    // 0x10 gives type 2 and index 4, so 44100 Hz. An index beyond the table takes the stream's
    // rate.
    const quint8 b0 = byte(s), b1 = byte(s + 1);
    const int objectType = b0 >> 3;
    const int frequencyIndex = ((b0 & 7) << 1) | (b1 >> 7);
    const int coreRate = frequencyIndex < 13 ? kSampleRates[frequencyIndex] : streamSampleRate;
    // Stored before the SBR checks, so the caller knows the configuration was readable even when
    // the codec stays "aac-lc".
    result.objectType = objectType;

    // A sync extension (0x2B7, then the SBR object type 5) says whether SBR
    // is present in the bit after it: an encoder that writes AAC-LC at a
    // low rate may say so outright ("no SBR"), and only a set flag is SBR.
    bool signal = false;
    if (s + 2 < n) {
        for (qsizetype k = s; k < qMin<qsizetype>(s + 10, n - 1); ++k) {
            const int p = (byte(k) << 8) | byte(k + 1);
            // 0x56E5 is the 11-bit sync value and the 5-bit type 5 run together, so the flag is
            // the top bit of the next byte. With 13 10 56 E5 98 that bit is set and the core rate
            // is 24000, hence "he-aac"; with 00 as the last byte it stays "aac-lc".
            if (p == 0x56E5) {
                signal = k + 2 < n && (byte(k + 2) & 0x80);
                break;
            }
            if (p == 0x02B7) {
                // Here the sync value fills two whole bytes, so the type sits in the next byte's
                // upper five bits and the flag just below them.
                signal = k + 2 < n && (byte(k + 2) >> 3) == 5 && ((byte(k + 2) >> 2) & 1);
                break;
            }
            if ((byte(k) & 0xF8) == 0x58) {
                signal = true;
                break;
            }
        }
    }
    QString name = QStringLiteral("aac-lc");
    bool candidate = false;
    if (signal) {
        candidate = true;
        if (objectType == 2 || objectType == 5)
            name = QStringLiteral("he-aac");
        else if (objectType == 29)
            name = QStringLiteral("he-aacv2");
    } else if (objectType == 5) {
        name = QStringLiteral("he-aac");
        candidate = true;
    } else if (objectType == 29) {
        name = QStringLiteral("he-aacv2");
        candidate = true;
    }
    // SBR is accepted only over a core rate below 32000. Type 5 at 44100 therefore stays "aac-lc"
    // with the flag unset, though its object type is still reported.
    if (candidate && coreRate < 32000) {
        result.codec = name;
        result.heFlag = true;
    }
    return result;
}

std::uint64_t LibavAudioInspector::tagOverhead(const QString& path, std::uint64_t fileSize)
{
    QFile file(path);
    // An unreadable file counts as having no tags, so the caller's bit rate then rests on the full
    // size.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    std::uint64_t overhead = 0;
    const QByteArray head = file.read(10);
    if (head.size() == 10 && head.startsWith("ID3") && quint8(head[6]) < 0x80 && quint8(head[7]) < 0x80
        && quint8(head[8]) < 0x80 && quint8(head[9]) < 0x80) {
        // An ID3v2 size holds seven bits per byte, which is why a byte of 0x80 or more rules the
        // header out. 00 00 02 01 means 257 bytes, and the 10-byte header is not included in that.
        // Flag 0x10 announces a footer of another 10.
        overhead = (std::uint64_t(quint8(head[6])) << 21) | (std::uint64_t(quint8(head[7])) << 14)
            | (std::uint64_t(quint8(head[8])) << 7) | std::uint64_t(quint8(head[9]));
        overhead += 10;
        if (quint8(head[5]) & 0x10)
            overhead += 10;
    }
    // A shorter file cannot hold the 128-byte ID3v1 tag, and the seek offset would be negative.
    if (fileSize < 128)
        return overhead;
    if (file.seek(qint64(fileSize) - 128) && file.read(3) == "TAG")
        overhead += 128;
    return overhead;
}

AudioSourceFormat LibavAudioInspector::inspect(const QString& path, const CancellationToken* token) const
{
    // The temporary asset lives until the end of this full expression, so describe may work on a
    // reference to it.
    return describe(*open(path, token), path);
}

std::unique_ptr<MediaAsset> LibavAudioInspector::open(const QString& path, const CancellationToken* token) const
{
    const QString filename = QFileInfo(path).fileName();
    const auto deadline = MediaAsset::Clock::now() + m_timeLimit;

    // The cancellation token is mirrored into a flag the media library polls.
    std::atomic<bool> cancelled{token && token->isCancelled()};
    // Tells the watcher to stop once the load is over; without it the thread would run until the
    // token is cancelled.
    std::atomic<bool> finished{false};
    std::thread watcher;
    if (token) {
        watcher = std::thread([&] {
            while (!finished.load()) {
                if (token->isCancelled()) {
                    cancelled = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Declared after the thread and both flags, so it is destroyed before them, also when the load
    // throws. The flag must be set before the join, or the join could wait forever. Leaving a
    // joinable thread to its own destructor would end the program.
    struct Join {
        std::atomic<bool>& finished;
        std::thread& watcher;
        ~Join()
        {
            finished = true;
            if (watcher.joinable())
                watcher.join();
        }
    } join{finished, watcher};

    std::unique_ptr<MediaAsset> asset;
    try {
        asset = MediaAsset::open(path, deadline, &cancelled);
    } catch (const MediaLoadInterrupted& e) {
        // A passed deadline becomes an inspection error with the limit in seconds (30000 ms gives
        // 30), while a cancel travels on unchanged so callers can tell the two apart.
        if (!e.wasCancelled())
            throw InspectionError::timeout(filename, double(m_timeLimit.count()) / 1000.0);
        throw;
    }
    return asset;
}

AudioSourceFormat LibavAudioInspector::describe(const MediaAsset& asset, const QString& path)
{
    const QString filename = QFileInfo(path).fileName();
    const auto audio = asset.tracks(MediaAsset::TrackKind::audio);
    if (audio.isEmpty())
        throw InspectionError::noAudioTrack(filename);
    const MediaAsset::Track& track = audio.first();
    if (AVCodecID(track.codecId) == AV_CODEC_ID_NONE)
        throw InspectionError::noFormatDescription(filename);

    CodecNames names;
    if (const auto id = formatIdFor(track))
        names = codecNames(*id);
    else
        names = {track.codecName.toLower(), track.codecName.toUpper()};
    QString codec = names.shortName;
    // Encrypted audio names the codec it hides, but cannot be decoded: it is
    // told as protected ("paac"), not as the codec or as damaged.
    if (MediaAsset::isProtected(track)) {
        codec = QStringLiteral("paac");
        names.displayName = QStringLiteral("Protected AAC");
    }

    // For other codecs this placeholder stays: no SBR flag and no object type. Protected audio was
    // renamed above, so it skips the AAC analysis as well.
    CookieAnalysis cookie{codec, false, std::nullopt};
    bool profileDeclared = false;
    if (codec == QLatin1String("aac-lc")) {
        // Raw AAC in ADTS frames states its configuration in every frame's header, not beside the stream.
        QByteArray config = track.extradata;
        if (config.isEmpty() && asset.containerNames() == QLatin1String("aac"))
            config = AdtsFrames::audioSpecificConfig(path).value_or(QByteArray());
        cookie = analyseCookie(config, track.sampleRate);
        codec = cookie.codec;
        profileDeclared = cookie.objectType.has_value();
        // What the decoder found in the first frames (the library decodes a
        // few while it reads the stream): SBR or PS without a word in the
        // configuration (implicit signalling) shows only there.
        if (track.profile == FF_PROFILE_AAC_HE || track.profile == FF_PROFILE_AAC_HE_V2) {
            // The decoder's finding overrides the configuration's codec but leaves the cookie's
            // flag alone, so it does not cause the rate to be doubled below.
            codec = track.profile == FF_PROFILE_AAC_HE_V2 ? QStringLiteral("he-aacv2") : QStringLiteral("he-aac");
            profileDeclared = true;
        } else if (track.profile == FF_PROFILE_AAC_LOW && cookie.objectType == 2 && !cookie.heFlag) {
            profileDeclared = true;
        }
    }

    const double duration = asset.duration();
    // An unknown length arrives as NaN, which every comparison would let through, hence the
    // explicit test. Zero is accepted, and the upper bound is 100 hours.
    if (std::isnan(duration) || std::isinf(duration) || duration < 0 || duration > 360000)
        throw InspectionError::invalidDuration(filename, duration);
    const std::int64_t sampleRate = track.sampleRate;
    if (sampleRate < 1 || sampleRate > 192000)
        throw InspectionError::invalidSampleRate(filename, sampleRate);
    const std::int64_t channels = track.channels;
    // The lower bound also protects the division by the channel count further down.
    if (channels < 1 || channels > 8)
        throw InspectionError::invalidChannelCount(filename, channels);

    std::optional<std::int64_t> bitrate;
    if (track.bitRate > 0) {
        bitrate = track.bitRate;
    } else if (duration > 0) {
        // Estimates the average rate from the file: 4,000,128 bytes with an ID3v1 tag over 250
        // seconds give 4,000,000 * 8 / 250 = 128000. If the tags claim the whole file or more, the
        // full size is used, since the unsigned subtraction would wrap.
        const auto size = std::uint64_t(qMax<qint64>(0, QFileInfo(path).size()));
        if (size > 0) {
            const std::uint64_t overhead = tagOverhead(path, size);
            const std::uint64_t payload = overhead >= size ? size : size - overhead;
            const double rate = std::round(double(payload) * 8.0 / duration);
            // A tiny duration can push the rate past what 64 bits hold, and converting such a
            // double is undefined, so the bit rate then stays empty.
            if (std::isfinite(rate) && rate < 9.2e18)
                bitrate = std::int64_t(rate);
        }
    }

    // A flagged stream may still carry its core rate, and SBR doubles it: 22050 is reported as
    // 44100. A rate of 32000 or more is kept as it stands.
    const std::int64_t reportedRate = cookie.heFlag && sampleRate < 32000 ? sampleRate * 2 : sampleRate;
    // Only when the decoder configuration does not tell the object type does
    // the bit rate per channel suggest HE-AAC.
    if (codec == QLatin1String("aac-lc") && !cookie.objectType && bitrate && reportedRate >= 32000
        && *bitrate / channels <= 48000)
        codec = QStringLiteral("he-aac");

    AudioSourceFormat format;
    format.codec = codec;
    // The long name still follows the format identifier, so a stream found to be HE-AAC keeps the
    // general AAC name here.
    format.codecLongName = names.displayName;
    format.bitrate = bitrate;
    format.sampleRate = reportedRate;
    format.channels = channels;
    format.duration = duration;
    format.format = containerName(path);
    // Stays false for codecs other than AAC and for an HE-AAC guessed from the bit rate.
    format.profileDeclared = profileDeclared;
    return format;
}
