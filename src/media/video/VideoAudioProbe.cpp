/*
 * Turns a video into a VideoProbeResult by two separate routes that share the same naming rules.
 * The in-process route goes from probe() through MediaAsset::open() to describe(), which hands
 * each audio track to describeAudioStream(). The text route is parse(), which walks ffmpeg's
 * printed lines, remembers which block it is in, and hands audio lines to parseAudioStream(). Both
 * number audio streams from 0 among audio streams alone, look up channel layouts in one table and
 * filter picture names with isSafeAttachmentFilename(). Only probe() throws for a video without
 * audio; describe() and parse() return an empty list.
 */
#include "media/video/VideoAudioProbe.h"

#include "media/BinaryResolver.h"
#include "media/FFmpegConfigurationService.h"
#include "platform/Localization.h"

#include "media/FFprobeInspector.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <atomic>
#include <exception>
#include <thread>

namespace {

// The name is put in after the translation is looked up, so a translated text must keep its "%@"
// to show it.
QString fileText(const char* key, const char* english, const char* note, const QString& filename)
{
    return Localization::text(key, english, note).replace(QStringLiteral("%@"), filename);
}

// Gives the whole matched text, not a capture group, so callers cut the fixed words off
// themselves: "48000 Hz" comes back complete and " Hz" is removed afterwards.
std::optional<QString> firstMatch(const QString& line, const QRegularExpression& rx)
{
    const QRegularExpressionMatch m = rx.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

// The channel layouts known by name, in the order they are looked for.
struct NamedLayout {
    const char* word;
    int channels;
};
// Callers test these words as substrings and stop at the first hit, so "5.1(side)" yields the word
// "5.1" and 6 channels. When a text holds two of the words, the one listed earlier here wins.
const std::array<NamedLayout, 6>& namedLayouts()
{
    static constexpr std::array<NamedLayout, 6> layouts{
        {{"mono", 1}, {"stereo", 2}, {"7.1", 8}, {"6.1", 7}, {"5.1", 6}, {"quad", 4}}};
    return layouts;
}

// Which block of ffmpeg's text a line belongs to.
struct ProbeSection {
    enum class Kind { container, attachment, picture, audio, other };
    Kind kind = Kind::other;
    // Set only for an audio block, where it equals the audioIndex of the stream that the following
    // lines describe; -1 elsewhere.
    int audioIndex = -1;
};

} // namespace

VideoProbeError VideoProbeError::timedOut(const QString& filename)
{
    return {Kind::timedOut, filename,
            fileText("video.probe.error.timeout", "Inspecting “%@” timed out.", "Video probe timeout, %@ is filename",
                     filename)};
}

// Also the answer when the library cannot open the file at all, see probe().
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

// Shares the extraction's message key, so a cancel while probing reads the same to the user as a
// cancel while extracting.
VideoProbeError VideoProbeError::cancelled()
{
    return {Kind::cancelled, {},
            Localization::text("video.extract.error.cancelled", "Audio extraction was cancelled.",
                               "Extraction cancelled")};
}

QString resolveVideoFFmpegPath(const std::optional<QString>& ffmpegPath,
                               std::shared_ptr<FFmpegConfigurationService> configService)
{
    // A given path is taken as it is, even when empty or pointing nowhere; probe() tests for the
    // file later.
    if (ffmpegPath)
        return *ffmpegPath;
    if (!configService)
        configService = FFmpegConfigurationService::current();
    if (configService) {
        // A service without a tool path is no error: the search goes on to the resolver.
        if (const auto path = configService->toolPath())
            return *path;
    }
    return BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg")).value_or(QString());
}

VideoAudioProbe::VideoAudioProbe(std::optional<QString> ffmpegPath,
                                 std::shared_ptr<FFmpegConfigurationService> configService)
    : m_ffmpegPath(resolveVideoFFmpegPath(ffmpegPath, std::move(configService)))
{
}

// Runs the read on the calling thread and, when there is a question to ask, a second thread that
// polls it. isCancelled is therefore called from both threads and must allow that; it must not
// throw on the watcher, since an exception leaving a std::thread ends the program.
VideoProbeResult VideoAudioProbe::probe(const QUrl& video, const std::function<bool()>& isCancelled) const
{
    // Tested before the video is touched, so a missing ffmpeg is reported even when the video
    // itself could not be read.
    if (m_ffmpegPath.isEmpty() || !QFileInfo::exists(m_ffmpegPath))
        throw VideoProbeError::binaryUnavailable();
    const QString filename = video.fileName();
    // Read in this process; the cancellation question is polled beside the
    // read and stops it through the library's interrupt.
    std::atomic<bool> cancelled{isCancelled && isCancelled()};
    // Tells the watcher that the read is over; without it the loop would end only on a cancel.
    std::atomic<bool> finished{false};
    std::thread watcher;
    // No thread is started without a question, or when the first answer was already yes; in that
    // case open() receives a flag that is set from the start.
    if (isCancelled && !cancelled) {
        // The lambda holds references to locals of this call, so the thread must be joined before
        // the function returns or throws.
        watcher = std::thread([&] {
            while (!finished.load()) {
                if (isCancelled()) {
                    cancelled = true;
                    return;
                }
                // The pause bounds both delays: a cancel is noticed about 20 ms late at worst,
                // plus the time the question takes, and the join below waits about as long.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    std::unique_ptr<MediaAsset> asset;
    // An exception from open() is kept here instead of passing straight out, because destroying a
    // std::thread that is still joinable calls std::terminate.
    std::exception_ptr failure;
    try {
        asset = MediaAsset::open(video.toLocalFile(),
                                 MediaAsset::Clock::now() + std::chrono::milliseconds(kTimeLimitMs), &cancelled);
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before the join, which would otherwise wait for a loop that has no reason to stop.
    finished = true;
    if (watcher.joinable())
        watcher.join();
    if (failure) {
        // Rethrown now that the watcher is gone, to sort it by type. Exceptions of other types
        // than the two caught below leave this function unchanged.
        try {
            std::rethrow_exception(failure);
        } catch (const MediaLoadInterrupted& e) {
            // One exception type covers both ways of stopping the read: the cancel flag and the
            // deadline given to open().
            if (e.wasCancelled())
                throw VideoProbeError::cancelled();
            throw VideoProbeError::timedOut(filename);
        } catch (const MediaError&) {
            // A file the library cannot open shows no audio stream either.
            throw VideoProbeError::noAudioStreams(filename);
        }
    }
    const VideoProbeResult result = describe(*asset);
    // Callers of probe() can count on at least one audio stream in what they get back.
    if (result.audioStreams.isEmpty())
        throw VideoProbeError::noAudioStreams(filename);
    return result;
}

// Goes over the tracks once, in the asset's order, which decides the audio numbering and which of
// several pictures is used.
VideoProbeResult VideoAudioProbe::describe(const MediaAsset& asset)
{
    // Text of blanks alone counts as no text, so an empty title is left unset.
    const auto trimmed = [](const QString& value) -> std::optional<QString> {
        const QString t = value.trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    };
    VideoProbeResult result;
    result.duration = FFprobeInspector::summaryDuration(asset);
    result.hasChapters = !asset.chapters().isEmpty();
    // The first title item that has a string ends the search, whatever the case of its key. If
    // that string is blank, the container title stays unset and later title items are not tried.
    for (const MediaAsset::MetadataItem& item : asset.metadata())
        if (item.key.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0 && item.stringValue) {
            result.containerTitle = trimmed(*item.stringValue);
            break;
        }
    bool pictureSeen = false;
    // Counts audio tracks only. With video at 0 and audio at 1 and 2, the audio tracks get the
    // indices 0 and 1, not their places in the container.
    int audioCounter = 0;
    for (const MediaAsset::Track& track : asset.tracks()) {
        if (track.kind == MediaAsset::TrackKind::audio) {
            result.audioStreams << describeAudioStream(track, audioCounter++);
        } else if (track.isAttachment) {
            // The first attachment with an acceptable image name is kept; fonts and other
            // attachments are passed over.
            if (!result.attachmentImageFilename && isSafeAttachmentFilename(track.filename))
                result.attachmentImageFilename = track.filename;
        } else if (!pictureSeen && track.kind == MediaAsset::TrackKind::video && track.attachedPicture) {
            // A cover picture is a one-frame video stream; one whose file
            // name is not a plain image name is not used.
            pictureSeen = true;
            // This is the track's own index in the container, unlike the audio counter. Since
            // pictureSeen is already set, a refused name here means no later picture is
            // considered.
            if (track.filename.isEmpty() || isSafeAttachmentFilename(track.filename))
                result.attachedPictureStream = track.index;
        }
    }
    return result;
}

// Fills in only what the track really states; a fact that is missing or zero leaves the field at
// its default.
VideoAudioStream VideoAudioProbe::describeAudioStream(const MediaAsset::Track& track, int audioIndex)
{
    VideoAudioStream stream;
    stream.audioIndex = audioIndex;
    static const QRegularExpression languageRx(QStringLiteral("^[a-zA-Z]{2,3}$"));
    const QString tag = track.language.toLower();
    // "und" and "none" fit the three- and two-to-three-letter idea of a tag or look like one, but
    // name no language, so they must not reach the label. A tag such as "en-US" fails the pattern
    // and is left out too.
    if (languageRx.match(tag).hasMatch() && tag != QLatin1String("und") && tag != QLatin1String("none"))
        stream.language = tag;
    if (!track.title.trimmed().isEmpty())
        stream.title = track.title.trimmed();
    if (!track.codecName.isEmpty())
        stream.codec = track.codecName;
    // Plain and high-efficiency AAC share one codec name and differ only in the profile, so
    // "HE-AAC" and "HE-AACv2" both turn the codec into "he-aac".
    if (stream.codec.toLower() == QLatin1String("aac")) {
        const QString profile = track.profileName.toLower();
        if (profile.contains(QLatin1String("he-aac")) || profile.contains(QLatin1String("sbr")))
            stream.codec = QStringLiteral("he-aac");
    }
    if (track.sampleRate > 0)
        stream.sampleRate = track.sampleRate;
    for (const auto& [word, channels] : namedLayouts())
        if (track.channelLayout.contains(QLatin1String(word))) {
            stream.channels = channels;
            stream.channelLayout = QString::fromLatin1(word);
            break;
        }
    // Reached with a count still unset when the layout has no word in the table: "3.0" with 3
    // channels gives the count 3 and no layout name.
    if (!stream.channels && track.channels > 0)
        stream.channels = track.channels;
    // Integer division drops the part below a whole kilobit, so 192123 becomes 192000, the same
    // precision the printed "kb/s" figure gives parseAudioStream().
    if (track.summaryBitRate > 0)
        stream.bitrate = track.summaryBitRate / 1000 * 1000;
    stream.isDefault = track.isDefault;
    return stream;
}

// A small state machine over the lines: a heading line sets the section, and the indented lines
// after it are read according to that section. Text without any known heading gives an empty
// result, not an error.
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
            // From here until the first stream or chapter heading, a title belongs to the video as
            // a whole.
            section = {ProbeSection::Kind::container};
            continue;
        }
        // Tried on every line that is not an input heading, whatever the section; a later match
        // replaces an earlier one.
        if (const auto duration = parseDuration(line))
            result.duration = *duration;
        if (chapterLine.match(line).hasMatch()) {
            result.hasChapters = true;
            // Leaves the container section, so that a chapter's own title is not taken for the
            // video's.
            section = {ProbeSection::Kind::other};
            continue;
        }
        // The captured number is the stream's place in its input: "Stream #0:2" gives 2. Only the
        // picture branch needs it, since audio streams are counted separately.
        if (const QRegularExpressionMatch stream = streamLine.match(line); stream.hasMatch()) {
            if (line.contains(QLatin1String(": Audio:"))) {
                result.audioStreams << parseAudioStream(line, audioCounter);
                // The section must hold the index before the counter moves on, so that a title
                // below this heading finds the stream just added.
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
                // Ordinary video, subtitles and further pictures land here, which keeps their
                // titles and file names out of the result.
                section = {ProbeSection::Kind::other};
            }
            continue;
        }

        switch (section.kind) {
        case ProbeSection::Kind::audio:
            if (const auto title = titleValue(line)) {
                for (VideoAudioStream& s : result.audioStreams)
                    if (s.audioIndex == section.audioIndex) {
                        // The first title under a stream stays; later ones in the same block are
                        // ignored.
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
        // pictureSeen stays true after the reset, so another picture further down does not step
        // in. A picture without a file name line is kept, as describe() keeps one with an empty
        // name.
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

// Each fact is searched for on its own, so a missing one does not hinder the rest. For "Stream
// #0:1(eng): Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s (default)" the result is eng, aac,
// 48000, 2 channels with layout "stereo", 128000 and default.
VideoAudioStream VideoAudioProbe::parseAudioStream(const QString& line, int audioIndex)
{
    // The tag must stand right before ": Audio:", which keeps other bracketed words, such as a
    // profile, from passing as a language.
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
        // The match is "(eng): Audio:", with brackets at 0 and 4, so three characters from
        // position 1 are taken.
        const QString tag = m->mid(open + 1, close - open - 1).toLower();
        if (tag != QLatin1String("und") && tag != QLatin1String("none"))
            stream.language = tag;
    }
    if (const auto m = firstMatch(line, codecRx)) {
        stream.codec = QString(*m).remove(QStringLiteral("Audio: "));
        if (stream.codec.toLower() == QLatin1String("aac")) {
            // Looks at the first bracket after "aac" only: "aac (HE-AAC)" changes the codec, "aac
            // (LC)" does not.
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
        // toInt() reports failure for a number beyond the int range, and the rate then stays
        // unset.
        if (ok)
            stream.sampleRate = rate;
    }

    bool found = false;
    for (const auto& [word, channels] : namedLayouts())
        if (line.contains(QLatin1String(word))) {
            stream.channels = channels;
            stream.channelLayout = QString::fromLatin1(word);
            found = true;
            break;
        }
    // Without a known layout word, a printed count such as "3 channels" is the fallback and the
    // layout name stays unset.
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
        // The match still carries its surroundings, as in ", 128 kb/s"; keeping the digits alone
        // leaves "128".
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

// Seconds from hours, minutes and seconds: "Duration: 01:02:03.50" gives 3600 + 120 + 3.5 =
// 3723.5. "Duration: N/A" has no digits to match and gives nothing.
std::optional<double> VideoAudioProbe::parseDuration(const QString& line)
{
    static const QRegularExpression durationRx(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+\\.?\\d*)"));
    static const QRegularExpression timeRx(QStringLiteral("(\\d+):(\\d+):(\\d+\\.?\\d*)"));
    const auto matched = firstMatch(line, durationRx);
    if (!matched)
        return std::nullopt;
    // firstMatch() returned text without its groups, so the three numbers are matched again inside
    // it.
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

// The key goes into the pattern unescaped, so it must hold no characters special to regular
// expressions. Leading white space is required, which limits matches to indented lines.
std::optional<QString> VideoAudioProbe::metadataValue(const QString& line, const QString& key)
{
    const QRegularExpression rx(QStringLiteral("^\\s+") + key + QStringLiteral("\\s*:\\s*(.+)$"));
    const auto m = firstMatch(line, rx);
    if (!m)
        return std::nullopt;
    // Cuts at the first colon only, so "  title : Part 1: Dawn" keeps its second colon and gives
    // "Part 1: Dawn".
    QString value = m->mid(m->indexOf(QLatin1Char(':')) + 1);
    qsizetype start = 0, end = value.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(value[start]))
        ++start;
    while (end > start && blank(value[end - 1]))
        --end;
    value = value.mid(start, end - start);
    // The pattern also accepts a value made of blanks, which the trimming above reduces to
    // nothing.
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Accepts plain ASCII image names such as "cover.jpg" or "Front-1.PNG"; a space or an accented
// letter is enough to refuse one. describe() and parse() both depend on it, so a change here
// alters which covers each of them reports.
bool VideoAudioProbe::isSafeAttachmentFilename(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+\\.(?i:jpe?g|png)$"));
    if (name.isEmpty() || name.size() > 255)
        return false;
    // The pattern below would let "a..png" through, so double dots need this test of their own.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."))
        || name.contains(QChar(0)))
        return false;
    // A hidden name like ".cover.jpg" also fits the pattern and is refused here.
    if (name.startsWith(QLatin1Char('.')))
        return false;
    return allowed.match(name).hasMatch();
}
