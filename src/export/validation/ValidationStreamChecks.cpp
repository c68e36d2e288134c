/*
 * Judges the audio stream and chapter list of an exported book and reports the verdicts as
 * ValidationCheck rows. The codec, sample rate, channel and bitrate checks need only the probed
 * AudioSourceFormat and the ExportSettings, while the duration check adds up the source tracks and
 * takes its tolerance from framePerPart. Chapters arrive as ParsedChapter lists, either from
 * readChapterDump, which opens the file itself, or from parseChapterDump, which scans ffmpeg text;
 * checkChapterList then compares such a list with the source bookmarks. The checks keep no state
 * between calls, so they can run in any order.
 */
#include "export/validation/ExportValidationService.h"

#include "export/validation/ValidationFileReaders.h"
#include "media/MediaAsset.h"
#include "platform/Localization.h"

#include <QLocale>

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <cmath>

namespace stream_checks_detail {

// Leaving out the detail gives a row without an explanation, which is how the plain passes and
// simple mismatches below are reported.
ValidationCheck make(const QString& category, ValidationStatus status, const QString& expected, const QString& actual,
                     std::optional<QString> detail = std::nullopt)
{
    return ValidationCheck{category, status, expected, actual, std::move(detail)};
}

QString hz(std::int64_t rate)
{
    return QString::number(rate) + QStringLiteral(" Hz");
}

QString kbps(std::int64_t value)
{
    return QString::number(value) + QStringLiteral(" kbps");
}

// Adds up the tracks of every bookmark in seconds; an empty list gives 0, which checkDuration
// takes as nothing to compare with.
double bookDuration(const QList<Bookmark>& chapters)
{
    double total = 0;
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks)
            total += t.duration();
    return total;
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

} // namespace stream_checks_detail

// Matches lower-case names only, so checkCodec lowers the probed name first. A bare "aac" without
// a profile is shown as AAC-LC, and a name not listed here is upper-cased, so "mp3" becomes "MP3".
QString ExportValidationService::codecDisplayName(const QString& c)
{
    if (c == QLatin1String("he-aacv2"))
        return QStringLiteral("HE-AAC v2");
    if (c == QLatin1String("he-aac"))
        return QStringLiteral("HE-AAC");
    if (c == QLatin1String("xhe-aac"))
        return QStringLiteral("xHE-AAC");
    if (c == QLatin1String("aac-lc") || c == QLatin1String("aac"))
        return QStringLiteral("AAC-LC");
    return c.toUpper();
}

// With AAC-LC configured, only the two plain AAC names pass. For the other setting an HE-AAC name
// passes at once, and plain AAC gets a second chance through its bitrate, because a probe may miss
// the HE profile.
QList<ValidationCheck> ExportValidationService::checkCodec(const AudioSourceFormat& format,
                                                           const ExportSettings& settings)
{
    using stream_checks_detail::make;
    const QString c = format.codec.toLower();
    const QString display = codecDisplayName(c);
    const bool plainAAC = c == QLatin1String("aac-lc") || c == QLatin1String("aac");
    const QString cat = QStringLiteral("Codec");
    if (settings.codec == AudioCodec::aacLC)
        return {make(cat, plainAAC ? ValidationStatus::pass : ValidationStatus::fail, QStringLiteral("AAC-LC"), display)};
    const QString expected = QStringLiteral("HE-AAC");
    // A substring test, so that "he-aacv2" passes as well as "he-aac".
    if (c.contains(QLatin1String("he-aac")))
        return {make(cat, ValidationStatus::pass, expected, display)};
    if (plainAAC) {
        // The probed bitrate is in bits per second; the division drops the remainder, so 64999 is
        // reported as 64 kbps.
        const auto whole = format.bitrate ? std::optional<std::int64_t>(*format.bitrate / 1000) : std::nullopt;
        // Plain AAC of 1 to 64 whole kbps is accepted as HE-AAC: 48000 passes with a detail that
        // explains why, 65000 fails. Without a probed bitrate there is no evidence for HE, and the
        // check fails too.
        if (format.bitrate && *format.bitrate >= 1000 && *format.bitrate <= 64999)
            return {make(cat, ValidationStatus::pass, expected, QStringLiteral("HE-AAC"),
                         QStringLiteral("FFprobe reports AAC (no profile) at ") + QString::number(*whole)
                             + QStringLiteral(" kbps"))};
        return {make(cat, ValidationStatus::fail, expected, display,
                     QStringLiteral("FFprobe reports AAC-LC (no HE-AAC profile detected)"))};
    }
    return {make(cat, ValidationStatus::fail, expected, display)};
}

// Passes on the exact configured rate, or on half of it when HE-AAC is involved. No expected rate
// means the auto setting, which is skipped.
QList<ValidationCheck> ExportValidationService::checkSampleRate(const AudioSourceFormat& format,
                                                                const ExportSettings& settings)
{
    using namespace stream_checks_detail;
    const QString cat = QStringLiteral("Sample Rate");
    const auto expectedRate = sampleRateHz(settings.sampleRate);
    if (!expectedRate)
        return {make(cat, ValidationStatus::skip, QStringLiteral("auto"), hz(format.sampleRate),
                     QStringLiteral("Auto mode — skipped"))};
    // Either the probed name or the setting is enough, since a probe may call an HE-AAC stream
    // plain AAC.
    const bool he = format.codec.toLower().contains(QLatin1String("he-aac")) || settings.codec == AudioCodec::heAAC;
    // SBR codes the core at half the output rate, and a probe may report that core rate: with
    // 44100 Hz configured, 22050 Hz passes here. A stream reported at the full 44100 Hz passes by
    // the exact comparison below.
    if (he && format.sampleRate == *expectedRate / 2)
        return {make(cat, ValidationStatus::pass, hz(*expectedRate), hz(format.sampleRate),
                     QStringLiteral("HE-AAC SBR: core rate ") + QString::number(format.sampleRate)
                         + QStringLiteral(" Hz, effective ~") + QString::number(*expectedRate) + QStringLiteral(" Hz"))};
    return {make(cat, format.sampleRate == *expectedRate ? ValidationStatus::pass : ValidationStatus::fail,
                 hz(*expectedRate), hz(format.sampleRate))};
}

// Compares the probed channel count with the setting, with an allowance for mono HE-AAC; the
// automatic setting is skipped and only shows what was found.
QList<ValidationCheck> ExportValidationService::checkChannels(const AudioSourceFormat& format,
                                                              const ExportSettings& settings)
{
    using stream_checks_detail::make;
    const QString cat = QStringLiteral("Channels");
    const std::int64_t n = format.channels;
    const QString nch = QString::number(n) + QStringLiteral("ch");
    switch (settings.channels) {
    case ChannelSetting::automatic:
        return {make(cat, ValidationStatus::skip, QStringLiteral("auto"),
                     n == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo"), QStringLiteral("Auto mode — skipped"))};
    case ChannelSetting::mono: {
        const QString actual = n == 1 ? QStringLiteral("Mono") : nch;
        if (n == 1)
            return {make(cat, ValidationStatus::pass, QStringLiteral("Mono (1)"), actual)};
        // Two reported channels are accepted for a mono export only when HE-AAC is configured; the
        // same count under AAC-LC falls through to the failure below.
        if (n == 2 && settings.codec == AudioCodec::heAAC)
            return {make(cat, ValidationStatus::pass, QStringLiteral("Mono (1)"), actual,
                         QStringLiteral("HE-AAC SBR: ffprobe reports 2ch but actual content is mono"))};
        return {make(cat, ValidationStatus::fail, QStringLiteral("Mono (1)"), actual)};
    }
    case ChannelSetting::stereo:
        return {make(cat, n == 2 ? ValidationStatus::pass : ValidationStatus::fail, QStringLiteral("Stereo (2)"),
                     n == 2 ? QStringLiteral("Stereo") : nch)};
    }
    // Reached only by a value outside the three enumerators; the empty list then adds no row to
    // the report.
    return {};
}

// The order of the tests sets the severity: within 20% of the target passes, then the lower mono
// target is tried, then a bitrate that is too low only warns, and what remains is too high and
// fails.
QList<ValidationCheck> ExportValidationService::checkBitrate(const AudioSourceFormat& format,
                                                             const ExportSettings& settings)
{
    using namespace stream_checks_detail;
    const QString cat = QStringLiteral("Bitrate");
    const auto a = format.bitrate ? std::optional<std::int64_t>(*format.bitrate / 1000) : std::nullopt;
    if (!settings.cbrBitrateKbps)
        return {make(cat, ValidationStatus::skip, QStringLiteral("default"), a ? kbps(*a) : QStringLiteral("unknown"),
                     QStringLiteral("No explicit bitrate configured"))};
    const std::int64_t k = *settings.cbrBitrateKbps;
    if (!a)
        return {make(cat, ValidationStatus::warn, kbps(k), QStringLiteral("unknown"),
                     QStringLiteral("Could not determine actual bitrate"))};
    // Both ends are included. For a rate of 64 the range runs from 51.2 to 76.8, so whole values
    // from 52 to 76 pass.
    const auto inRange = [](double value, std::int64_t rate) {
        const double low = double(rate) - double(rate) * 0.2;
        const double high = double(rate) + double(rate) * 0.2;
        return low <= value && value <= high;
    };
    if (inRange(double(*a), k))
        return {make(cat, ValidationStatus::pass, kbps(k) + QStringLiteral(" (+/- 20%)"), kbps(*a))};
    // A mono stream may run at about half the configured bitrate. Targets under 66 share the value
    // 32, others are halved: 64 gives 32 and accepts 26 to 38, while 128 gives 64 and accepts 52
    // to 76.
    if (format.channels == 1) {
        const std::int64_t m = k < 66 ? 32 : k / 2;
        if (inRange(double(*a), m))
            return {make(cat, ValidationStatus::pass,
                         QString::number(k) + QStringLiteral(" kbps (mono → ") + QString::number(m) + QStringLiteral(")"),
                         kbps(*a))};
    }
    // Too low is a warning because a low-bitrate source or the encoder may be the cause. The
    // percentage is cut, not rounded: 40 of 64 is 62.5 and shows as 62.
    if (*a < k)
        return {make(cat, ValidationStatus::warn, kbps(k), kbps(*a),
                     QStringLiteral("Actual bitrate ") + QString::number(qint64(double(*a) / double(k) * 100.0))
                         + QStringLiteral("% of expected — possibly source-capped or encoder limitation"))};
    // The limits are recomputed for the message and lose their fractions there, so a target of 64
    // is shown as 51–76 kbps.
    const double low = double(k) - double(k) * 0.2;
    const double high = double(k) + double(k) * 0.2;
    return {make(cat, ValidationStatus::fail, kbps(k) + QStringLiteral(" (+/- 20%)"), kbps(*a),
                 QStringLiteral("Outside tolerance range ") + QString::number(qint64(low)) + QStringLiteral("–")
                     + QString::number(qint64(high)) + QStringLiteral(" kbps"))};
}

double ExportValidationService::framePerPart(const AudioSourceFormat& format, const QList<Bookmark>& chapters)
{
    // A set of URLs, because several tracks may point into the same file, and such a file counts
    // as one part.
    QSet<QUrl> parts;
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks)
            parts.insert(t.url());
    const QString codec = format.codec.toLower();
    // Samples per frame: 1152 for MP3, 2048 for HE-AAC, where SBR doubles the 1024 of the AAC
    // core, and 1024 for everything else.
    const int samples = codec.contains(QLatin1String("mp3")) ? 1152
        : codec.startsWith(QLatin1String("he-aac"))          ? 2048
                                                             : 1024;
    // An unknown sample rate gives 0 and thereby no tolerance, which also avoids a division by
    // zero. The part count below is at least 1, so an empty chapter list still gives one frame.
    const double frame = format.sampleRate > 0 ? double(samples) / double(format.sampleRate) : 0.0;
    return frame * double(std::max<qsizetype>(parts.size(), 1));
}

// Compares the built length with the sum of the source tracks. Within the frame tolerance it
// passes, up to failureThreshold it warns, and beyond that it fails.
QList<ValidationCheck> ExportValidationService::checkDuration(const AudioSourceFormat& format,
                                                              const QList<Bookmark>& chapters)
{
    using namespace stream_checks_detail;
    const QString cat = QStringLiteral("Duration");
    const double expected = bookDuration(chapters);
    // Written as a negation so that a NaN total is skipped as well, not just zero or less.
    if (chapters.isEmpty() || !(expected > 0))
        return {make(cat, ValidationStatus::skip, QStringLiteral("unknown"), formatTime(format.duration),
                     QStringLiteral("No track durations available"))};
    // A part ends on a whole frame, so the book may gain or lose up to a
    // frame per part. A join of coded parts also plays every later part's
    // priming (up to two frames) as a decoder does, so the book may be that
    // much longer; a book shorter than that lacks audio of its parts.
    const bool shorter = format.duration < expected;
    // The tolerance depends on the direction of the difference. The report texts below give the
    // frame counts in words, so they have to follow these two constants when either changes.
    const double allowed = framePerPart(format, chapters) * (shorter ? framesShortPerPart : framesLongPerPart);
    const double d = std::fabs(format.duration - expected);
    if (d <= allowed)
        return {make(cat, ValidationStatus::pass, formatTime(expected), formatTime(format.duration))};
    // The numbers in the detail follow the user's locale, for example in the decimal separator.
    const QLocale locale;
    const QString seconds = locale.toString(d, 'f', 3);
    const QString limit = locale.toString(allowed, 'f', 3);
    const QString detail = shorter
        ? Localization::text("validation.duration.shorter",
                             "The book is %1 s shorter than the imported total of its parts (%2 s allowed: one "
                             "frame per part)",
                             "Validation report: the built book is shorter than its sources; %1 and %2 are seconds")
              .arg(seconds, limit)
        : Localization::text("validation.duration.longer",
                             "The book is %1 s longer than the imported total of its parts (%2 s allowed: three "
                             "frames per part)",
                             "Validation report: the built book is longer than its sources; %1 and %2 are seconds")
              .arg(seconds, limit);
    // The tolerance was tested first, so a book with many parts can pass even when its difference
    // exceeds failureThreshold.
    return {make(cat, d <= failureThreshold ? ValidationStatus::warn : ValidationStatus::fail, formatTime(expected),
                 formatTime(format.duration), detail)};
}

// Lists the chapters of the file in their stored order, numbered from 0. A file that can't be
// opened gives an empty list, the same result as a file without chapters.
QList<ParsedChapter> ExportValidationService::readChapterDump(const QString& path)
{
    // Read in this process: the chapters as ffmpeg's input description lists
    // them (times to the microsecond, a missing title as "Chapter N").
    std::unique_ptr<MediaAsset> asset;
    try {
        // The deadline bounds the wait for a slow or stuck file; whatever open throws ends in the
        // empty list below.
        asset = MediaAsset::open(path, MediaAsset::Clock::now() + loadDeadline);
    } catch (...) {
        return {};
    }
    // Rounds to six decimals, so 1.23456789 becomes 1.234568.
    const auto micro = [](double seconds) { return std::round(seconds * 1e6) / 1e6; };
    QList<ParsedChapter> out;
    // A reference into the asset, so the asset has to outlive the loop.
    const auto& chapters = asset->chapters();
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const MediaAsset::Chapter& c = chapters.at(i);
        // White space, not line breaks, is trimmed; only the first line shows.
        QString title = c.title.section(QLatin1Char('\n'), 0, 0);
        if (title.endsWith(QLatin1Char('\r')))
            title.chop(1);
        qsizetype from = 0, to = title.size();
        while (from < to && (title.at(from) == QLatin1Char(' ') || title.at(from) == QLatin1Char('\t')))
            ++from;
        while (to > from && (title.at(to - 1) == QLatin1Char(' ') || title.at(to - 1) == QLatin1Char('\t')))
            --to;
        title = title.mid(from, to - from);
        // The index counts from 0 but the substitute title from 1: an untitled first chapter has
        // index 0 and is called "Chapter 1". A title of blanks only counts as missing too, since
        // the trimming comes first.
        out << ParsedChapter{std::int64_t(i), micro(c.start), micro(c.end),
                             title.isEmpty() ? QStringLiteral("Chapter ") + QString::number(i + 1) : title};
    }
    return out;
}

// Scans ffmpeg's text line by line. A line such as "Chapter #0:3: start 10.5, end 20.0" opens a
// chapter with index 3, and the lines after it may supply the title.
QList<ParsedChapter> ExportValidationService::parseChapterDump(const QString& text)
{
    static const QRegularExpression chapterLine(
        QStringLiteral(R"(Chapter #(\d+):(\d+): start ([\d.]+), end ([\d.]+))"));
    static const QRegularExpression titleLine(QStringLiteral(R"(^\s+title\s+:\s+(.+)$)"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<ParsedChapter> out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto m = chapterLine.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        bool ok = false;
        // The second number is the chapter's index. If it is too large for 64 bits, the count of
        // chapters read so far takes its place.
        std::int64_t index = m.captured(2).toLongLong(&ok);
        if (!ok)
            index = out.size();
        bool startOk = false;
        bool endOk = false;
        double start = m.captured(3).toDouble(&startOk);
        double end = m.captured(4).toDouble(&endOk);
        // A time that matches the pattern but is no number, such as "1.2.3", becomes 0. The title
        // set here stays unless a title line is found, so index 3 gives "Chapter 4".
        ParsedChapter chapter{index, startOk ? start : 0, endOk ? end : 0,
                              QStringLiteral("Chapter ") + QString::number(index + 1)};
        // The title is sought in at most the three following lines, and the first match ends the
        // search.
        for (qsizetype j = i + 1; j <= i + 3 && j < lines.size(); ++j) {
            QString candidate = lines.at(j);
            // Text with Windows line ends leaves a carriage return after the split, which would
            // otherwise become part of the title.
            if (candidate.endsWith(QLatin1Char('\r')))
                candidate.chop(1);
            const auto t = titleLine.match(candidate);
            if (t.hasMatch()) {
                QString title = t.captured(1);
                // White space, not line breaks, is trimmed.
                qsizetype b = 0, e = title.size();
                while (b < e && (title.at(b) == QLatin1Char(' ') || title.at(b) == QLatin1Char('\t')))
                    ++b;
                while (e > b && (title.at(e - 1) == QLatin1Char(' ') || title.at(e - 1) == QLatin1Char('\t')))
                    --e;
                chapter.title = title.mid(b, e - b);
                break;
            }
        }
        out << chapter;
    }
    return out;
}

// Adds a row for the count, one for the titles and, if the file has chapters, one for the start
// times. Chapters are paired by position, not by index or time.
QList<ValidationCheck> ExportValidationService::checkChapterList(const QList<ParsedChapter>& parsed,
                                                                 const QList<Bookmark>& chapters)
{
    using namespace stream_checks_detail;
    const auto b = chapters.size();
    const auto p = parsed.size();
    QList<ValidationCheck> out;
    out << make(QStringLiteral("Chapter Count"), b == p ? ValidationStatus::pass : ValidationStatus::fail,
                QString::number(b), QString::number(p));
    QStringList differences;
    // Only the shared length is compared, so a count mismatch doesn't read past the shorter list.
    // Outer white space is ignored, but the message shows the titles as they are.
    for (qsizetype k = 0; k < std::min(b, p); ++k) {
        if (trimmed(chapters.at(k).title) != trimmed(parsed.at(k).title))
            differences << QStringLiteral("[") + QString::number(k + 1) + QStringLiteral("] expected \"")
                    + chapters.at(k).title + QStringLiteral("\", got \"") + parsed.at(k).title + QStringLiteral("\"");
    }
    const QString cat = QStringLiteral("Chapter Titles");
    // Differing titles are reported ahead of a differing count, as they say more. Two empty lists
    // have neither and pass as "all match".
    if (!differences.isEmpty())
        out << make(cat, ValidationStatus::fail, QString::number(b) + QStringLiteral(" titles"),
                    QString::number(p) + QStringLiteral(" titles"), differences.join(QStringLiteral("; ")));
    else if (b == p)
        out << make(cat, ValidationStatus::pass, QStringLiteral("all match"), QStringLiteral("all match"));
    else
        out << make(cat, ValidationStatus::fail, QString::number(b) + QStringLiteral(" titles"),
                    QString::number(p) + QStringLiteral(" titles"), QStringLiteral("Count mismatch"));
    if (p > 0) {
        bool monotonic = true;
        // Equal neighbouring start times are accepted; only a step backwards breaks the order.
        for (qsizetype k = 1; k < p; ++k)
            if (parsed.at(k).startTime < parsed.at(k - 1).startTime)
                monotonic = false;
        // The first chapter may start up to, but not at, 0.1 s. Its failure and a broken order are
        // collected separately, so one row can name both.
        const bool firstGood = parsed.first().startTime < 0.1;
        const QString expected = QStringLiteral("monotonic, first ~0");
        if (monotonic && firstGood) {
            out << make(QStringLiteral("Chapter Timestamps"), ValidationStatus::pass, expected, QStringLiteral("OK"));
        } else {
            QStringList issues;
            if (!firstGood)
                issues << QStringLiteral("First chapter starts at ") + QString::asprintf("%.3f", parsed.first().startTime)
                        + QStringLiteral("s (expected ~0)");
            if (!monotonic)
                issues << QStringLiteral("Timestamps not monotonically increasing");
            out << make(QStringLiteral("Chapter Timestamps"), ValidationStatus::fail, expected, QStringLiteral("issue"),
                        issues.join(QStringLiteral("; ")));
        }
    }
    return out;
}
