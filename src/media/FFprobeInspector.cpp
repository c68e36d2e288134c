/*
 * Turns an audio source into one AudioSourceFormat by either of two routes. inspect opens the path
 * as a MediaAsset with a deadline and hands it to describe, while parseOutput picks the same facts
 * out of a printed text. Both settle AAC names through aacCodecName, prefer the stream's bit rate
 * to the container's, and throw when there is no audio stream. inspectBatch runs inspect on a
 * thread pool of its own. The object's two members serve only the lookup of the executable and
 * play no part in reading.
 */
#include "media/FFprobeInspector.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BinaryResolver.h"
#include "media/FFmpegConfigurationService.h"
#include "media/MediaAsset.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

#include <exception>
#include <limits>
#include <mutex>

namespace {

// The facts both readings give, as one format.
AudioSourceFormat summaryFormat(const QString& codec, std::optional<std::int64_t> bitrate, std::int64_t sampleRate,
                                std::int64_t channels, double duration, const std::optional<QString>& format)
{
    AudioSourceFormat result;
    result.codec = codec;
    // Neither reading supplies a longer name, so the short one fills both fields.
    result.codecLongName = codec;
    result.bitrate = bitrate;
    result.sampleRate = sampleRate;
    result.channels = channels;
    result.duration = duration;
    result.format = format;
    return result;
}

void diagnostic(const QString& line)
{
    ExportDiagnosticLogger::shared().log(line);
}

// Gives the whole match, label and unit included, not a group; callers cut the value out in a
// second step. An empty string means no match, which is unambiguous because none of the patterns
// passed here can match empty text.
QString firstMatch(const QString& pattern, const QString& text)
{
    const QRegularExpression re(pattern);
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

// Returns group 1, so the pattern needs a pair of parentheses. It runs on a piece that firstMatch
// has already cut out: "bitrate: 128 kb/s" gives "128".
std::optional<QString> firstCapture(const QString& pattern, const QString& text)
{
    const QRegularExpression re(pattern);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

// Keeps an unknown rate apart from a rate of 0 in the log.
QString orNil(const std::optional<std::int64_t>& v)
{
    return v ? QString::number(*v) : QStringLiteral("nil");
}

} // namespace

FFprobeInspector::FFprobeInspector(std::optional<QString> executablePath,
                                   std::shared_ptr<FFmpegConfigurationService> configService)
    : m_explicitPath(std::move(executablePath)), m_configService(std::move(configService))
{
}

// The constructor's path wins, even when it is an empty string; then comes the tool path of the
// given or else the current configuration service, then the resolver's choice. Nothing is stored,
// so each call walks this order anew. When none has a path the result is empty.
QString FFprobeInspector::ffprobePath() const
{
    if (m_explicitPath)
        return *m_explicitPath;
    const auto service = m_configService ? m_configService : FFmpegConfigurationService::current();
    if (service) {
        if (auto path = service->toolPath())
            return *path;
    }
    return BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg")).value_or(QString());
}

// An absent profile counts as AAC-LC. Matching ignores case, and the short form must equal "lc" in
// full, since a search for these two letters could hit longer texts. A profile that fits no test
// falls back to the printed codec: "Main" with "aac" gives "aac".
QString FFprobeInspector::aacCodecName(const std::optional<QString>& profile, const QString& printedCodec)
{
    if (!profile)
        return QStringLiteral("aac-lc");
    const QString p = profile->toLower();
    if (p.contains(QLatin1String("he-aac")) || p.contains(QLatin1String("sbr")))
        return p.contains(QLatin1String("ps")) ? QStringLiteral("he-aacv2") : QStringLiteral("he-aac");
    if (p == QLatin1String("lc") || p.contains(QLatin1String("low complexity")))
        return QStringLiteral("aac-lc");
    return printedCodec;
}

// Each fact is searched for separately and has a fallback, so only a missing audio stream line
// makes this throw. exitCode has no influence on the result and goes only to the failure log:
// ffmpeg started with an input but no output file exits with an error even after a full summary.
AudioSourceFormat FFprobeInspector::parseOutput(const QString& output, const QString& filename, int exitCode)
{
    std::optional<QString> format;
    // For "Input #0, mov,mp4,m4a, from" the match is "Input #0, mov,", and the text between the
    // first ", " and the next comma is "mov".
    if (const QString input = firstMatch(QStringLiteral(R"(Input #\d+, ([^,]+),)"), output); !input.isEmpty()) {
        const auto comma = input.indexOf(QLatin1String(", "));
        if (comma >= 0) {
            const auto next = input.indexOf(QLatin1Char(','), comma + 2);
            if (next >= 0)
                format = input.mid(comma + 2, next - comma - 2);
        }
    }

    double duration = 0;
    // "Duration: 01:02:03.45" becomes 3600 + 120 + 3.45 = 3723.45 seconds. "N/A" does not match
    // and leaves 0, which is logged below but not refused.
    if (const QString d = firstMatch(QStringLiteral(R"(Duration: (\d+):(\d+):(\d+\.?\d*))"), output); !d.isEmpty()) {
        const QRegularExpression parts(QStringLiteral(R"((\d+):(\d+):(\d+\.?\d*))"));
        const auto m = parts.match(d);
        if (m.hasMatch())
            duration = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }

    std::optional<std::int64_t> containerBitrate;
    if (const QString b = firstMatch(QStringLiteral(R"(bitrate: (\d+) kb/s)"), output); !b.isEmpty()) {
        if (auto digits = firstCapture(QStringLiteral(R"((\d+))"), b))
            containerBitrate = digits->toLongLong() * 1000;
    }

    // The dot does not cross a line end, so the match stays within one line, and the first audio
    // line wins when there are several. Codec, rate and channels are searched for in this piece
    // alone, so numbers of other streams do not mix in.
    const QString stream = firstMatch(QStringLiteral(R"(Stream #\d+:\d+.*Audio: [^\n]+)"), output);
    if (stream.isEmpty()) {
        diagnostic(QStringLiteral("[Inspect] FAILED: No audio stream found for ") + filename
                   + QStringLiteral(". exitCode=") + QString::number(exitCode) + QStringLiteral(" outputLen=")
                   + QString::number(output.size()));
        diagnostic(QStringLiteral("[Inspect] Full FFmpeg output: ") + output.left(2000));
        throw InspectionError::noAudioTrack(filename);
    }

    QString codec = QStringLiteral("unknown");
    if (const QString c = firstMatch(QStringLiteral(R"(Audio: ([a-zA-Z0-9_-]+))"), stream); !c.isEmpty())
        codec = QString(c).remove(QStringLiteral("Audio: "));

    std::optional<QString> profile;
    if (codec.toLower() == QLatin1String("aac")) {
        const QString p = firstMatch(QStringLiteral(R"(aac \(([^)]+)\))"), stream);
        if (!p.isEmpty()) {
            const auto open = p.indexOf(QLatin1Char('('));
            const auto close = p.indexOf(QLatin1Char(')'));
            profile = p.mid(open + 1, close - open - 1);
        }
    }

    std::int64_t sampleRate = 44100;
    if (const QString hz = firstMatch(QStringLiteral(R"((\d+) Hz)"), stream); !hz.isEmpty()) {
        if (auto digits = firstCapture(QStringLiteral(R"((\d+))"), hz)) {
            bool ok = false;
            const auto v = digits->toLongLong(&ok);
            if (ok)
                sampleRate = v;
        }
    }

    // Layout words are tried first, then a printed count such as "6 channels"; 2 is what remains
    // when none of them is there.
    std::int64_t channels = 2;
    if (stream.contains(QLatin1String("mono"))) {
        channels = 1;
    } else if (stream.contains(QLatin1String("stereo"))) {
        channels = 2;
    } else if (const QString ch = firstMatch(QStringLiteral(R"((\d+) channels)"), stream); !ch.isEmpty()) {
        if (auto digits = firstCapture(QStringLiteral(R"((\d+))"), ch)) {
            bool ok = false;
            const auto v = digits->toLongLong(&ok);
            if (ok)
                channels = v;
        }
    }

    std::optional<std::int64_t> streamBitrate;
    if (const QString sb = firstMatch(QStringLiteral(R"(, (\d+) kb/s)"), stream); !sb.isEmpty()) {
        if (auto digits = firstCapture(QStringLiteral(R"((\d+))"), sb))
            streamBitrate = digits->toLongLong() * 1000;
    }

    // The name is replaced only now because the profile search above compares codec with the plain
    // "aac".
    if (codec.toLower() == QLatin1String("aac"))
        codec = aacCodecName(profile, codec);
    // The container's rate also covers other streams and overhead, so it is only a substitute:
    // with 128000 for the stream and 131000 for the container, 128000 is reported.
    const auto bitrate = streamBitrate ? streamBitrate : containerBitrate;

    diagnostic(QStringLiteral("[Inspect] ") + filename + QStringLiteral(": codec=") + codec + QStringLiteral(" profile=")
               + profile.value_or(QStringLiteral("nil")) + QStringLiteral(" sampleRate=") + QString::number(sampleRate)
               + QStringLiteral(" channels=") + QString::number(channels) + QStringLiteral(" duration=")
               + QString::asprintf("%.2f", duration) + QStringLiteral("s bitrate=") + orNil(bitrate)
               + QStringLiteral(" streamBitrate=") + orNil(streamBitrate) + QStringLiteral(" containerBitrate=")
               + orNil(containerBitrate) + QStringLiteral(" format=") + format.value_or(QStringLiteral("nil"))
               + QStringLiteral(" outputLen=") + QString::number(output.size()));
    if (duration == 0)
        diagnostic(QStringLiteral("[Inspect] WARNING: duration=0 for ") + filename
                   + QStringLiteral(". Raw output (first 800 chars): ") + output.left(800));
    if (output.size() < 100)
        diagnostic(QStringLiteral("[Inspect] WARNING: very short output (") + QString::number(output.size())
                   + QStringLiteral(" chars) for ") + filename + QStringLiteral(". Full output: ") + output);

    return summaryFormat(codec, bitrate, sampleRate, channels, duration, format);
}

// An interrupted opening becomes InspectionTimeoutError, and a framework error becomes the same
// noAudioTrack that describe throws for a file without audio. Exceptions of other types pass
// through unchanged. Both handlers throw, so describe runs only after open has returned.
AudioSourceFormat FFprobeInspector::inspect(const QString& path) const
{
    const QString filename = QFileInfo(path).fileName();
    std::unique_ptr<MediaAsset> asset;
    try {
        // The summary's duration is the container's.
        asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10), nullptr, std::nullopt,
                                 MediaAsset::Length::listed);
    } catch (const MediaLoadInterrupted&) {
        diagnostic(QStringLiteral("[Inspect] TIMEOUT: reading hung for 10s on ") + filename);
        throw InspectionTimeoutError(filename);
    } catch (const MediaFrameworkError& e) {
        // What ffmpeg cannot open shows it no audio stream either.
        diagnostic(QStringLiteral("[Inspect] FAILED: No audio stream found for ") + filename + QStringLiteral(". ")
                   + e.description());
        throw InspectionError::noAudioTrack(filename);
    }
    return describe(*asset, filename);
}

// Works in whole microseconds, so no floating-point error can shift the rounding: 12345678 plus
// 5000 is 12350678, which cuts to 12 seconds and 35 hundredths, giving 12.35.
double FFprobeInspector::summaryDuration(const MediaAsset& asset)
{
    const auto us = asset.containerDurationMicroseconds();
    if (!us)
        return 0;
    std::int64_t d = *us;
    // Adding to a value within 5000 of the largest 64-bit number would overflow, which is
    // undefined for signed integers, so such a value is only cut.
    if (d <= std::numeric_limits<std::int64_t>::max() - 5000)
        d += 5000;
    const std::int64_t seconds = d / 1000000;
    const std::int64_t hundredths = (d % 1000000) * 100 / 1000000;
    // Division cuts toward zero, so -995000 gives 0 seconds but -99 hundredths; both parts must be
    // tested to catch a negative duration.
    if (seconds < 0 || hundredths < 0)
        return 0;
    return double(seconds) + double(hundredths) / 100.0;
}

// Uses the same defaults and preferences as parseOutput. Change them in both places, or the two
// readings drift apart.
AudioSourceFormat FFprobeInspector::describe(const MediaAsset& asset, const QString& filename)
{
    // The container's first short name, as the summary's "Input #0, mov, from" names it.
    std::optional<QString> format;
    if (!asset.containerNames().isEmpty())
        format = asset.containerNames().section(QLatin1Char(','), 0, 0);

    // The summary rounds the duration to the hundredth of a second and both
    // bit rates down to whole kb/s.
    const double duration = summaryDuration(asset);
    std::optional<std::int64_t> containerBitrate;
    // A rate of 0 counts as unknown and stays absent. Integer division drops the rest: 127999
    // becomes 127000.
    if (asset.bitRate() != 0)
        containerBitrate = asset.bitRate() / 1000 * 1000;

    const auto audio = asset.tracks(MediaAsset::TrackKind::audio);
    if (audio.isEmpty()) {
        diagnostic(QStringLiteral("[Inspect] FAILED: No audio stream found for ") + filename);
        throw InspectionError::noAudioTrack(filename);
    }
    const MediaAsset::Track& track = audio.first();

    QString codec = track.codecName;
    std::optional<QString> profile;
    // An empty profile name stays absent, which aacCodecName reads as AAC-LC.
    if (codec.toLower() == QLatin1String("aac") && !track.profileName.isEmpty())
        profile = track.profileName;
    const std::int64_t sampleRate = track.sampleRate > 0 ? track.sampleRate : 44100;
    const std::int64_t channels = track.channels > 0 ? track.channels : 2;
    std::optional<std::int64_t> streamBitrate;
    if (track.summaryBitRate != 0)
        streamBitrate = track.summaryBitRate / 1000 * 1000;

    if (codec.toLower() == QLatin1String("aac"))
        codec = aacCodecName(profile, codec);
    // This ffmpeg names no profile for xHE-AAC (USAC), which it cannot decode:
    // report such a source as what it is rather than as AAC-LC.
    const bool xhe = (codec == QLatin1String("aac-lc") || codec == QLatin1String("he-aac")
                      || codec == QLatin1String("he-aacv2") || codec == QLatin1String("aac"))
        && MediaAsset::audioObjectType(track.extradata) == 42;
    // Overrides the name that aacCodecName chose. The extradata is examined only for codecs under
    // one of the AAC names, because the && stops before the call for others.
    if (xhe)
        codec = QStringLiteral("xhe-aac");
    const auto bitrate = streamBitrate ? streamBitrate : containerBitrate;

    diagnostic(QStringLiteral("[Inspect] ") + filename + QStringLiteral(": codec=") + codec + QStringLiteral(" profile=")
               + profile.value_or(QStringLiteral("nil")) + QStringLiteral(" sampleRate=") + QString::number(sampleRate)
               + QStringLiteral(" channels=") + QString::number(channels) + QStringLiteral(" layout=")
               + (track.channelLayout.isEmpty() ? QStringLiteral("nil") : track.channelLayout)
               + QStringLiteral(" duration=") + QString::asprintf("%.2f", duration) + QStringLiteral("s start=")
               + QString::asprintf("%.6f", asset.startTime()) + QStringLiteral(" bitrate=") + orNil(bitrate)
               + QStringLiteral(" streamBitrate=") + orNil(streamBitrate) + QStringLiteral(" containerBitrate=")
               + orNil(containerBitrate) + QStringLiteral(" format=") + format.value_or(QStringLiteral("nil"))
               + QStringLiteral(" streams=") + QString::number(asset.tracks().size()) + QStringLiteral(" chapters=")
               + QString::number(asset.chapters().size()));
    if (xhe)
        diagnostic(QStringLiteral("[Inspect] ") + filename + QStringLiteral(": xHE-AAC (USAC) stream"));
    if (duration == 0)
        diagnostic(QStringLiteral("[Inspect] WARNING: duration=0 for ") + filename);

    return summaryFormat(codec, bitrate, sampleRate, channels, duration, format);
}

// One failure does not stop the other inspections: the throw comes after all have ended, and the
// finished results are then lost. A path listed twice is inspected twice and fills one entry.
QHash<QString, AudioSourceFormat> FFprobeInspector::inspectBatch(const QStringList& paths, int maxConcurrent) const
{
    QHash<QString, AudioSourceFormat> results;
    if (paths.isEmpty())
        return results;
    std::mutex lock;
    std::exception_ptr firstError;

    // A pool of its own keeps the limit to this call and leaves the global pool's threads free. A
    // limit of 0 or less becomes 1.
    QThreadPool pool;
    pool.setMaxThreadCount(qMax(1, maxConcurrent));
    for (const QString& path : paths) {
        pool.start([this, path, &lock, &results, &firstError] {
            try {
                // Reading happens before the lock is taken; under the lock the inspections would
                // run one after another.
                AudioSourceFormat format = inspect(path);
                std::lock_guard guard(lock);
                results.insert(path, format);
            } catch (...) {
                // An exception must not escape a pool task, so it is kept here and carried to the
                // calling thread. First means first in time, not in the order of paths.
                std::lock_guard guard(lock);
                if (!firstError)
                    firstError = std::current_exception();
            }
        });
    }
    // The tasks hold references to lock, results and firstError, so the function must not go on
    // before they end. After this the locals can be read without the lock.
    pool.waitForDone();
    if (firstError)
        std::rethrow_exception(firstError);
    return results;
}
