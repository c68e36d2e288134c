/*
 * Turns the results of an import into framed text blocks for the diagnostic log, and binds the
 * sink that carries them there. The block builders take finished values and return lines without
 * writing them, so the caller decides whether and when they reach the log. Body lines are gathered
 * first and then handed to frame together with a header. Nothing is kept between calls. Long lists
 * are cut at one shared limit, while the counts and running times still cover the whole book.
 */
#include "ui/import/ImportLog.h"

#include "export/strategies/MultiFileExportStrategy.h"
#include "platform/ExportDiagnosticLogger.h"
#include "import/DetectedTagsLog.h"
#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

// The lambdas capture nothing and look the shared logger up on each call, so a copied sink keeps
// working and isActive reflects the session at that moment, not at the time the sink was made.
ImportLogSink ImportLogSink::diagnosticLogger()
{
    ImportLogSink sink;
    sink.isActive = [] { return ExportDiagnosticLogger::shared().isActive(); };
    sink.log = [](const QString& line) { ExportDiagnosticLogger::shared().log(line); };
    sink.logRaw = [](const QString& text) { ExportDiagnosticLogger::shared().logRaw(text); };
    sink.logDetectedTags = [](const QList<Track>& tracks) { DetectedTagsLog::startLoggingDetectedSourceTags(tracks); };
    return sink;
}

namespace ImportLog {

namespace {

// Caps the listed tracks and chapters, not the totals: 503 tracks give 500 lines and a closing "+3
// more".
constexpr int listLimit = 500;

QString rule()
{
    return QString(60, QChar(0x2550));
}

QString header(const QString& text)
{
    return QStringLiteral("📥 IMPORT: ") + text;
}

} // namespace

// The unit is chosen before rounding, so 0.25 gives "250 ms", 1.5 gives "1.50 s", and 0.9996 still
// gives "1000 ms".
QString formatElapsed(double seconds)
{
    if (seconds < 1.0)
        return QString::asprintf("%.0f ms", seconds * 1000.0);
    return QString::asprintf("%.2f s", seconds);
}

// Borrows the exporter's formatter so that times in the import and export parts of the log read
// alike.
QString formatClock(double seconds)
{
    return MultiFileExportStrategy::formatClock(seconds);
}

QStringList frame(const QString& headerLine, const QStringList& body)
{
    QStringList lines{rule(), headerLine, rule()};
    lines << body;
    lines << rule();
    return lines;
}

// The total is printed as the caller measured it. It is not the sum of the other two, so time
// spent in further steps can show up in it.
QStringList timingSummaryLines(int fileCount, double collection, double loading, double total)
{
    return frame(header(QStringLiteral("Timing Summary")),
                 {QStringLiteral("Files: ") + QString::number(fileCount),
                  QStringLiteral("File Collection: ") + formatElapsed(collection),
                  QStringLiteral("Metadata Loading: ") + formatElapsed(loading),
                  QStringLiteral("Total: ") + formatElapsed(total)});
}

QStringList finalTrackOrderLines(const QList<Track>& tracks)
{
    if (tracks.isEmpty())
        return {};
    QStringList body;
    for (qsizetype i = 0; i < tracks.size() && i < listLimit; ++i) {
        const Track& t = tracks[i];
        // File name and clock go in through one two-argument call, which replaces both places in a
        // single pass. A "%3" inside a file name therefore stays as it is instead of being filled
        // with the duration.
        QString line = QStringLiteral("  [%1] %2 (%3)").arg(i + 1).arg(t.url().fileName(), formatClock(t.duration()));
        if (!t.chapters().isEmpty())
            line += QStringLiteral(" — %1 embedded chapters").arg(t.chapters().size());
        body << line;
    }
    if (tracks.size() > listLimit)
        body << QStringLiteral("  … +%1 more tracks not listed").arg(tracks.size() - listLimit);
    return frame(header(QStringLiteral("Final Track Order (%1 tracks)").arg(tracks.size())), body);
}

// Explains where the chapters came from, then lists them with start times worked out from the
// durations. Bookmarks supply the sidecar count; tracks supply the embedded marks and the videos.
QStringList chapterLayoutLines(const QList<Bookmark>& bookmarks, const QList<Track>& tracks, bool initialImport)
{
    if (bookmarks.isEmpty())
        return {};
    const qsizetype n = bookmarks.size();
    const qsizetype s = std::count_if(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) { return b.isSidecarChapter; });
    qsizetype k = 0, m = 0, v = 0;
    for (const Track& t : tracks) {
        if (!t.chapters().isEmpty())
            ++k;
        m += t.chapters().size();
        if (t.fromVideo())
            ++v;
    }
    const qsizetype total = tracks.size();
    QStringList body;
    QStringList parts;
    if (s > 0)
        parts << QStringLiteral("%1 from a sidecar file").arg(s);
    if (m > 0)
        parts << QStringLiteral("%1 embedded chapter marks in %2 of %3 file(s)").arg(m).arg(k).arg(total);
    if (v > 0)
        parts << QStringLiteral("%1 video file(s) joined into one bookmark each").arg(v);
    if (parts.isEmpty())
        parts << QStringLiteral("one bookmark per file");
    body << QStringLiteral("Built from: ") + parts.join(QStringLiteral(" · "));
    // The difference has this meaning only for a new book without sidecar chapters or videos;
    // otherwise bookmarks and marks count different things. With 12 marks and 10 bookmarks the
    // note reports 2.
    if (initialImport && m > 0 && s == 0 && v == 0 && m - n > 0)
        body << QStringLiteral("Note: %1 chapter mark(s) collapsed — closer than 0.25 s to the previous one").arg(m - n);
    // Start of the current chapter: the sum of the durations before it. Chapters of 60 s and 90 s
    // start at 0 and 60, and leave 150 for the total line.
    double running = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const Bookmark& b = bookmarks[i];
        if (i < listLimit) {
            QStringList tags;
            if (b.startOffset > 0)
                tags << QStringLiteral("src+") + formatClock(b.startOffset);
            // One track is the normal case and gets no tag; a chapter without tracks shows up as
            // "0 parts".
            if (b.tracks.size() != 1)
                tags << QStringLiteral("%1 parts").arg(b.tracks.size());
            if (b.artworkData)
                tags << QStringLiteral("art");
            const QString tagText = tags.isEmpty() ? QString() : QStringLiteral(" [") + tags.join(QStringLiteral(", ")) + QLatin1Char(']');
            body << QStringLiteral("  ch[%1] %2 (%3)%4 \"%5\"")
                        .arg(QString::asprintf("%03lld", (long long)(i + 1)), formatClock(running),
                             formatClock(b.duration), tagText, b.title);
        }
        // Runs for chapters past the list limit too, because the total needs them. A negative or
        // NaN duration is left out so that it cannot turn the clock back or spoil the sum.
        if (b.duration >= 0)
            running += b.duration;
    }
    if (n > listLimit)
        body << QStringLiteral("  … +%1 more chapters not listed").arg(n - listLimit);
    body << QStringLiteral("Total: ") + formatClock(running);
    return frame(header(QStringLiteral("Chapter Layout (%1 chapters, %2)")
                            .arg(n)
                            .arg(initialImport ? QStringLiteral("initial import") : QStringLiteral("added to existing book"))),
                 body);
}

QStringList sourceAnalysisLines(const ZedudizokSourceInfo& info, const std::optional<QByteArray>& artworkData,
                                const std::optional<QSize>& imageSize)
{
    QStringList body;
    QStringList extensions(info.fileExtensions.begin(), info.fileExtensions.end());
    // Sorted so that the line reads the same whatever order the container yields.
    extensions.sort();
    body << (QStringLiteral("Files: %1 ").arg(info.totalFileCount) + extensions.join(QStringLiteral(", ")).toUpper());

    QStringList codecs = info.codecs;
    codecs.sort();
    // A substring test in lower case, so "HE-AAC" counts as well as "aac".
    const bool aacCompatible = std::all_of(codecs.begin(), codecs.end(), [](const QString& c) {
        const QString lower = c.toLower();
        return lower.contains(QLatin1String("aac")) || lower.contains(QLatin1String("alac"));
    });
    body << QStringLiteral("Codec: ") + codecs.join(QStringLiteral(", ")) + QStringLiteral(" (")
                + (aacCompatible ? QStringLiteral("AAC-compatible") : QStringLiteral("not AAC-compatible"))
                + QLatin1Char(')');

    QString bitrate;
    // Known bitrates come first, then the calculated average marked with "~", then a dash when
    // neither exists.
    if (!info.bitratesBps.isEmpty()) {
        QList<std::int64_t> kbps;
        for (std::int64_t bps : info.bitratesBps)
            kbps << bps / 1000;
        std::sort(kbps.begin(), kbps.end());
        if (kbps.size() == 1) {
            bitrate = QStringLiteral("%1 kbps").arg(kbps.first());
        } else {
            // A plain mean in whole kbps, not weighted by file length: 64, 128 and 129 add up to
            // 321 and give "64–129 kbps (avg: 107)".
            std::int64_t sum = 0;
            for (std::int64_t k : kbps)
                sum += k;
            bitrate = QStringLiteral("%1–%2 kbps (avg: %3)").arg(kbps.first()).arg(kbps.last()).arg(sum / kbps.size());
        }
    } else if (info.avgBitrateKbpsFallback) {
        bitrate = QStringLiteral("~%1 kbps (calculated)").arg(*info.avgBitrateKbpsFallback);
    } else {
        bitrate = QStringLiteral("—");
    }
    body << QStringLiteral("Bitrate: ") + bitrate;

    QList<std::int64_t> rates(info.sampleRates.begin(), info.sampleRates.end());
    std::sort(rates.begin(), rates.end());
    QStringList rateTexts;
    for (std::int64_t r : rates)
        rateTexts << QStringLiteral("%1 Hz").arg(r);
    body << QStringLiteral("Sample Rate: ") + rateTexts.join(QStringLiteral(", "));

    QList<std::int64_t> channels(info.channels.begin(), info.channels.end());
    // The downmix test below reads the last entry as the largest channel count, so it depends on
    // this sort.
    std::sort(channels.begin(), channels.end());
    QStringList channelTexts;
    for (std::int64_t c : channels)
        channelTexts << (c == 1 ? Localization::text("audio.channels.mono", "mono", "Mono channel")
                                : QStringLiteral("%1ch").arg(c));
    body << QStringLiteral("Channels: ") + channelTexts.join(QStringLiteral(", "));
    // A book is built in mono or stereo: sources of more channels are mixed down.
    if (!channels.isEmpty() && channels.last() > 2)
        body << QStringLiteral("Downmix: %1ch mixed down to the book's stereo (centre and surrounds at −3 dB) or mono")
                    .arg(channels.last());

    // Converting NaN or infinity to an integer is undefined, so such a duration counts as 0.
    // Seconds are dropped from the text: 3599 gives 59 minutes, 5400 gives 1 hour 30 minutes.
    const long long seconds = std::isfinite(info.totalDuration) ? (long long)info.totalDuration : 0;
    QString duration;
    if (seconds < 3600)
        duration = ImportTexts::fill(Localization::text("duration.format.minutes", "%ldm",
                                                        "Duration format with minutes only"),
                                     {QString::number((seconds % 3600) / 60)});
    else
        duration = ImportTexts::fill(Localization::text("duration.format.hours.minutes", "%ldh %ldm",
                                                        "Duration format with hours and minutes"),
                                     {QString::number(seconds / 3600), QString::number((seconds % 3600) / 60)});
    body << QStringLiteral("Duration: ") + duration;

    if (!artworkData) {
        body << QStringLiteral("Cover: No");
    } else {
        const QByteArray& data = *artworkData;
        QString kind = QStringLiteral("unknown");
        // The signature test reads bytes 0 to 2, so shorter data stays "unknown".
        if (data.size() > 2) {
            const auto b = [&](int i) { return quint8(data[i]); };
            if (b(0) == 0x89 && b(1) == 0x50 && b(2) == 0x4E)
                kind = QStringLiteral("PNG");
            else if (b(0) == 0xFF && b(1) == 0xD8 && b(2) == 0xFF)
                kind = QStringLiteral("JPEG");
        }
        // QBuffer wants a pointer to a non-const array. The copy shares its data with the original
        // and must outlive the reader.
        QByteArray copy = data;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QSize size = reader.size();
        QString sizeText;
        // The size found in the bytes wins over the caller's; when neither is known, the text
        // leaves it out.
        if (size.isValid() && size.width() > 0 && size.height() > 0)
            sizeText = QStringLiteral(" %1×%2").arg(size.width()).arg(size.height());
        else if (imageSize)
            sizeText = QStringLiteral(" %1×%2").arg(imageSize->width()).arg(imageSize->height());
        // Whole KB, rounded down: a cover of 1000 bytes shows as 0 KB.
        body << QStringLiteral("Cover: Yes (%1%2, %3 KB)").arg(kind, sizeText).arg(data.size() / 1024);
    }
    return frame(header(QStringLiteral("Source Analysis")), body);
}

} // namespace ImportLog
