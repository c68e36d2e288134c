#include "media/video/VideoAudioProbe.h"

#include "media/BinaryResolver.h"
#include "media/FFmpegConfigurationService.h"
#include "media/video/VideoToolRun.h"
#include "platform/Localization.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString fileText(const char* key, const char* english, const char* note, const QString& filename)
{
    return Localization::text(key, english, note).replace(QStringLiteral("%@"), filename);
}

std::optional<QString> firstMatch(const QString& line, const QRegularExpression& rx)
{
    const QRegularExpressionMatch m = rx.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

// Which block of ffmpeg's text a line belongs to.
struct ProbeSection {
    enum class Kind { container, attachment, picture, audio, other };
    Kind kind = Kind::other;
    int audioIndex = -1;
};

} // namespace

VideoProbeError VideoProbeError::timedOut(const QString& filename)
{
    return {Kind::timedOut, filename,
            fileText("video.probe.error.timeout", "Inspecting “%@” timed out.", "Video probe timeout, %@ is filename",
                     filename)};
}

VideoProbeError VideoProbeError::noAudioStreams(const QString& filename)
{
    return {Kind::noAudioStreams, filename,
            fileText("video.probe.error.noaudio", "“%@” has no audio track to import.",
                     "Video has no audio, %@ is filename", filename)};
}

VideoProbeError VideoProbeError::binaryUnavailable()
{
    return {Kind::binaryUnavailable, {},
            Localization::text("video.probe.error.binary", "The bundled media engine is unavailable.",
                               "Video probe error: ffmpeg missing")};
}

VideoProbeError VideoProbeError::cancelled()
{
    return {Kind::cancelled, {},
            Localization::text("video.extract.error.cancelled", "Audio extraction was cancelled.",
                               "Extraction cancelled")};
}

QString resolveVideoFFmpegPath(const std::optional<QString>& ffmpegPath,
                               std::shared_ptr<FFmpegConfigurationService> configService)
{
    if (ffmpegPath)
        return *ffmpegPath;
    if (!configService)
        configService = FFmpegConfigurationService::current();
    if (configService) {
        if (const auto path = configService->embeddedInfo().path)
            return *path;
    }
    return BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg")).value_or(QString());
}

VideoAudioProbe::VideoAudioProbe(std::optional<QString> ffmpegPath,
                                 std::shared_ptr<FFmpegConfigurationService> configService)
    : m_ffmpegPath(resolveVideoFFmpegPath(ffmpegPath, std::move(configService)))
{
}

VideoProbeResult VideoAudioProbe::probe(const QUrl& video, const std::function<bool()>& isCancelled) const
{
    if (m_ffmpegPath.isEmpty() || !QFileInfo::exists(m_ffmpegPath))
        throw VideoProbeError::binaryUnavailable();
    const VideoProbeResult result = parse(runInspection(video, isCancelled));
    if (result.audioStreams.isEmpty())
        throw VideoProbeError::noAudioStreams(video.fileName());
    return result;
}

QString VideoAudioProbe::runInspection(const QUrl& video, const std::function<bool()>& isCancelled) const
{
    VideoToolRun::Request request;
    request.program = m_ffmpegPath;
    request.arguments = {QStringLiteral("-nostdin"), QStringLiteral("-i"), video.toLocalFile()};
    request.timeLimit = std::chrono::milliseconds(kTimeLimitMs);
    request.isCancelled = isCancelled;
    const VideoToolRun::Outcome outcome = VideoToolRun::run(request);
    if (outcome.cancelled)
        throw VideoProbeError::cancelled();
    if (outcome.timedOut)
        throw VideoProbeError::timedOut(video.fileName());
    return outcome.stderrText;
}

VideoProbeResult VideoAudioProbe::parse(const QString& text)
{
    static const QRegularExpression chapterLine(QStringLiteral("^\\s*Chapter #"));
    static const QRegularExpression streamLine(QStringLiteral("Stream #\\d+:(\\d+)"));

    VideoProbeResult result;
    ProbeSection section;
    int audioCounter = 0;
    bool pictureSeen = false;

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("Input #"))) {
            section = {ProbeSection::Kind::container};
            continue;
        }
        if (const auto duration = parseDuration(line))
            result.duration = *duration;
        if (chapterLine.match(line).hasMatch()) {
            result.hasChapters = true;
            section = {ProbeSection::Kind::other};
            continue;
        }
        if (const QRegularExpressionMatch stream = streamLine.match(line); stream.hasMatch()) {
            if (line.contains(QLatin1String(": Audio:"))) {
                result.audioStreams << parseAudioStream(line, audioCounter);
                section = {ProbeSection::Kind::audio, audioCounter};
                ++audioCounter;
            } else if (line.contains(QLatin1String(": Attachment:"))) {
                section = {ProbeSection::Kind::attachment};
            } else if (!pictureSeen && line.contains(QLatin1String(": Video:"))
                       && line.contains(QLatin1String("(attached pic)"))) {
                // A cover picture shows as a one-frame video stream.
                pictureSeen = true;
                result.attachedPictureStream = stream.captured(1).toInt();
                section = {ProbeSection::Kind::picture};
            } else {
                section = {ProbeSection::Kind::other};
            }
            continue;
        }

        switch (section.kind) {
        case ProbeSection::Kind::audio:
            if (const auto title = titleValue(line)) {
                for (VideoAudioStream& s : result.audioStreams)
                    if (s.audioIndex == section.audioIndex) {
                        if (!s.title)
                            s.title = *title;
                        break;
                    }
            }
            break;
        case ProbeSection::Kind::container:
            if (const auto title = titleValue(line); title && !result.containerTitle)
                result.containerTitle = *title;
            break;
        case ProbeSection::Kind::attachment:
            if (!result.attachmentImageFilename) {
                if (const auto name = metadataValue(line, QStringLiteral("filename"));
                    name && isSafeAttachmentFilename(*name))
                    result.attachmentImageFilename = *name;
            }
            break;
        case ProbeSection::Kind::picture:
            // A picture whose file name is not a plain image name is not used.
            if (const auto name = metadataValue(line, QStringLiteral("filename"));
                name && !isSafeAttachmentFilename(*name))
                result.attachedPictureStream.reset();
            break;
        case ProbeSection::Kind::other:
            break;
        }
    }
    return result;
}

VideoAudioStream VideoAudioProbe::parseAudioStream(const QString& line, int audioIndex)
{
    static const QRegularExpression languageRx(QStringLiteral("\\(([a-zA-Z]{2,3})\\): Audio:"));
    static const QRegularExpression codecRx(QStringLiteral("Audio: ([a-zA-Z0-9_]+)"));
    static const QRegularExpression profileRx(QStringLiteral("aac \\(([^)]+)\\)"));
    static const QRegularExpression rateRx(QStringLiteral("(\\d+) Hz"));
    static const QRegularExpression channelsRx(QStringLiteral("(\\d+) channels"));
    static const QRegularExpression bitrateRx(QStringLiteral(", (\\d+) kb/s"));

    VideoAudioStream stream;
    stream.audioIndex = audioIndex;

    if (const auto m = firstMatch(line, languageRx)) {
        const qsizetype open = m->indexOf(QLatin1Char('('));
        const qsizetype close = m->indexOf(QLatin1Char(')'));
        const QString tag = m->mid(open + 1, close - open - 1).toLower();
        if (tag != QLatin1String("und") && tag != QLatin1String("none"))
            stream.language = tag;
    }
    if (const auto m = firstMatch(line, codecRx)) {
        stream.codec = QString(*m).remove(QStringLiteral("Audio: "));
        if (stream.codec.toLower() == QLatin1String("aac")) {
            if (const auto profile = firstMatch(line, profileRx)) {
                const QString lower = profile->toLower();
                if (lower.contains(QLatin1String("he-aac")) || lower.contains(QLatin1String("sbr")))
                    stream.codec = QStringLiteral("he-aac");
            }
        }
    }
    if (const auto m = firstMatch(line, rateRx)) {
        bool ok = false;
        const int rate = QString(*m).remove(QStringLiteral(" Hz")).toInt(&ok);
        if (ok)
            stream.sampleRate = rate;
    }

    struct Layout {
        const char* word;
        int channels;
    };
    static constexpr Layout layouts[] = {{"mono", 1}, {"stereo", 2}, {"7.1", 8}, {"6.1", 7}, {"5.1", 6}, {"quad", 4}};
    bool found = false;
    for (const Layout& layout : layouts)
        if (line.contains(QLatin1String(layout.word))) {
            stream.channels = layout.channels;
            stream.channelLayout = QString::fromLatin1(layout.word);
            found = true;
            break;
        }
    if (!found) {
        if (const auto m = firstMatch(line, channelsRx)) {
            bool ok = false;
            const int channels = QString(*m).remove(QStringLiteral(" channels")).toInt(&ok);
            if (ok)
                stream.channels = channels;
        }
    }
    if (const auto m = firstMatch(line, bitrateRx)) {
        QString digits;
        for (const QChar c : *m)
            if (c.isDigit())
                digits += c;
        bool ok = false;
        const qint64 kbps = digits.toLongLong(&ok);
        // A figure too large for bits per second is left out.
        if (ok && kbps <= std::numeric_limits<qint64>::max() / 1000)
            stream.bitrate = kbps * 1000;
    }
    stream.isDefault = line.contains(QLatin1String("(default)"));
    return stream;
}

std::optional<double> VideoAudioProbe::parseDuration(const QString& line)
{
    static const QRegularExpression durationRx(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+\\.?\\d*)"));
    static const QRegularExpression timeRx(QStringLiteral("(\\d+):(\\d+):(\\d+\\.?\\d*)"));
    const auto matched = firstMatch(line, durationRx);
    if (!matched)
        return std::nullopt;
    const QRegularExpressionMatch m = timeRx.match(*matched);
    if (!m.hasMatch())
        return std::nullopt;
    const double h = m.captured(1).toDouble();
    const double min = m.captured(2).toDouble();
    const double s = m.captured(3).toDouble();
    return h * 3600 + min * 60 + s;
}

std::optional<QString> VideoAudioProbe::titleValue(const QString& line)
{
    return metadataValue(line, QStringLiteral("title"));
}

std::optional<QString> VideoAudioProbe::metadataValue(const QString& line, const QString& key)
{
    const QRegularExpression rx(QStringLiteral("^\\s+") + key + QStringLiteral("\\s*:\\s*(.+)$"));
    const auto m = firstMatch(line, rx);
    if (!m)
        return std::nullopt;
    QString value = m->mid(m->indexOf(QLatin1Char(':')) + 1);
    qsizetype start = 0, end = value.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(value[start]))
        ++start;
    while (end > start && blank(value[end - 1]))
        --end;
    value = value.mid(start, end - start);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool VideoAudioProbe::isSafeAttachmentFilename(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+\\.(?i:jpe?g|png)$"));
    if (name.isEmpty() || name.size() > 255)
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."))
        || name.contains(QChar(0)))
        return false;
    if (name.startsWith(QLatin1Char('.')))
        return false;
    return allowed.match(name).hasMatch();
}
