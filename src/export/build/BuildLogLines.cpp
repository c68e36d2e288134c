/*
 * Formats facts about a build as text lines for its log: the tags written to the output, the
 * export mode and a summary of the source. The functions only build and return strings, so writing
 * them to the log is up to the caller. Rows share one layout, a label followed by dots and a
 * value, and missing values get a visible placeholder, so a gap in the metadata shows up in the
 * log.
 */
#include "export/build/BuildLogLines.h"

#include "import/tags/MetadataSortKeys.h"
#include "model/RawValue.h"

#include <algorithm>

namespace BuildLogLines {

namespace {

// Counted in QString's UTF-16 units, not bytes; it bounds long texts such as descriptions so that
// they do not flood the log.
constexpr qsizetype logValueLimit = 120;

bool hasText(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

QString dots(qsizetype width, const QString& label)
{
    // The dots fill up what the label leaves of the width, so the values line up: "Output" has 6
    // characters and gets 22 dots at width 28. At least three are drawn, so a label longer than 25
    // pushes its value to the right.
    return QString(std::max<qsizetype>(3, width - label.size()), QLatin1Char('.'));
}

} // namespace

QString shortValue(const std::optional<QString>& value)
{
    if (!hasText(value))
        return QStringLiteral("(none)");
    // Exactly 120 units pass unchanged; a longer text is cut to 120 and gains the ellipsis as a
    // sign that something is missing.
    if (value->size() <= logValueLimit)
        return *value;
    return value->left(logValueLimit) + QChar(0x2026);
}

QString tagRow(const QString& label, const QString& value)
{
    return QStringLiteral("       ") + label + QLatin1Char(' ') + dots(28, label) + QLatin1Char(' ') + value;
}

QString sortTagRow(const QString& label, const QString& value, bool custom)
{
    // An empty sort value reads "(cleared)" rather than "(none)", which sets these rows apart from
    // the plain tags. The mark is added independently, so "(cleared)  [custom]" is possible.
    QString shown = value.isEmpty() ? QStringLiteral("(cleared)") : value;
    if (custom)
        shown += QStringLiteral("  [custom]");
    return tagRow(label, shown);
}

QString coverSizeText(const std::optional<QByteArray>& cover)
{
    if (!cover)
        return QStringLiteral("(none)");
    // Whole kibibytes, rounded down, with 1 as the lowest: 2047 bytes show as 1 KB, and so does a
    // cover that is present but under 1024 bytes.
    const qsizetype kb = cover->size() >= 1024 ? cover->size() / 1024 : 1;
    return QStringLiteral("present (%1 KB)").arg(kb);
}

QStringList writtenTagsReport(const QUrl& output, const BookMetadata& m, qsizetype chapterCount)
{
    // A URL that is not a local file has no local path, so its path part is shown instead.
    const QString path = output.isLocalFile() ? output.toLocalFile() : output.path();
    const QString name = output.fileName();
    QStringList lines;
    lines << QString();
    lines << QStringLiteral("---- WRITTEN TAGS (output: ") + name + QStringLiteral(") ") + QString(20, QLatin1Char('-'));
    lines << tagRow(QStringLiteral("Output"), path);
    lines << QString();
    lines << tagRow(QStringLiteral("Title (\u00a9nam)"), shortValue(m.title));
    lines << tagRow(QStringLiteral("Author (\u00a9ART)"), shortValue(m.author));
    lines << tagRow(QStringLiteral("Narrator (\u00a9wrt)"), shortValue(m.narrator));
    lines << tagRow(QStringLiteral("Year (\u00a9day)"), shortValue(m.year));
    lines << tagRow(QStringLiteral("Genre (\u00a9gen)"), shortValue(m.genre));
    lines << tagRow(QStringLiteral("Language (\u00a9lan)"), shortValue(m.language));
    lines << tagRow(QStringLiteral("Comment (\u00a9cmt)"), shortValue(m.comment));
    lines << tagRow(QStringLiteral("Description (desc)"), shortValue(m.description));
    lines << tagRow(QStringLiteral("Summary (ldes)"), shortValue(m.summary));
    lines << tagRow(QStringLiteral("Copyright (cprt)"), shortValue(m.copyright));
    lines << tagRow(QStringLiteral("Publisher"), shortValue(m.publisher));
    lines << tagRow(QStringLiteral("Encoded By (\u00a9enc)"), shortValue(m.encodedBy));
    lines << QString();
    lines << tagRow(QStringLiteral("Series Name"), shortValue(m.seriesName));
    lines << tagRow(QStringLiteral("Series Index"),
                    m.seriesIndex ? QString::number(*m.seriesIndex) : QStringLiteral("(none)"));
    lines << QString();
    // The shown text comes from MetadataSortKeys, while the last argument only tells whether the
    // book has its own text for that field.
    lines << sortTagRow(QStringLiteral("Sort Title (sonm)"), MetadataSortKeys::sortTitle(m), hasText(m.sortTitle));
    lines << sortTagRow(QStringLiteral("Sort Artist (soar)"), MetadataSortKeys::sortArtist(m), hasText(m.sortAuthor));
    // A sort title of its own also marks the album row as custom, even when no sort album is
    // given.
    lines << sortTagRow(QStringLiteral("Sort Album (soal)"), MetadataSortKeys::sortAlbum(m),
                        hasText(m.sortAlbum) || hasText(m.sortTitle));
    // The book's own album artist wins; otherwise the row repeats the sort artist's value, and its
    // mark then depends on sortAuthor.
    if (hasText(m.sortAlbumArtist))
        lines << sortTagRow(QStringLiteral("Sort Album Artist (soaa)"), *m.sortAlbumArtist, true);
    else
        lines << sortTagRow(QStringLiteral("Sort Album Artist (soaa)"), MetadataSortKeys::sortArtist(m),
                            hasText(m.sortAuthor));
    lines << QString();
    lines << tagRow(QStringLiteral("Cover Art (covr)"), coverSizeText(m.coverImageData));
    lines << tagRow(QStringLiteral("Chapters"), QString::number(chapterCount) + QStringLiteral(" chapters"));
    lines << QString();
    return lines;
}

QString exportModeLine(const ExportModeFacts& f)
{
    QString mode;
    // The preset and its "(customized)" note appear only for the presets tab; otherwise both facts
    // are ignored and the mode reads "Custom".
    if (f.presetsTab) {
        mode = QStringLiteral("Presets \u2192 ") + rawValue(f.preset);
        if (f.customized)
            mode += QStringLiteral(" (customized)");
    } else {
        mode = QStringLiteral("Custom");
    }
    const ExportSettings& s = f.settings;
    // An unset bitrate prints "?" so that the field keeps its place in the line.
    const QString bitrate = s.cbrBitrateKbps ? QString::number(*s.cbrBitrateKbps) + QStringLiteral("kbps")
                                             : QStringLiteral("?");
    return QStringLiteral("Export mode: ") + mode + QStringLiteral(" | codec=") + rawValue(s.codec)
        + QStringLiteral(" bitrate=") + bitrate + QStringLiteral(" channels=") + rawValue(s.channels)
        + QStringLiteral(" sampleRate=") + rawValue(s.sampleRate) + QStringLiteral(" format=")
        + rawValue(s.outputFormat) + QStringLiteral(" passthrough=") + rawValue(s.passthroughPolicy);
}

QString sourceLine(const QString& label, const QString& value)
{
    // Narrower than tagRow's column, as the labels here are short: "Audio" gets 17 dots.
    return QStringLiteral("[Source] ") + label + QLatin1Char(' ') + dots(22, label) + QLatin1Char(' ') + value;
}

QStringList sourceSummaryLines(const SourceFacts& f, const BookMetadata& m)
{
    // Stands in for a missing format label or total size, so the audio row always has five fields.
    // The other three are printed as they come.
    const QString dash = QStringLiteral("\u2014");
    const QString bullet = QStringLiteral(" \u2022 ");
    QStringList lines;
    lines << sourceLine(QStringLiteral("Audio"), f.formatLabel.value_or(dash) + bullet + f.bitrateText + bullet
                                                     + f.sampleRateText + bullet + f.channelsText + bullet
                                                     + f.totalSizeText.value_or(dash));
    lines << sourceLine(QStringLiteral("Files"),
                        QString::number(f.distinctFiles) + QStringLiteral(" (") + f.summary + QLatin1Char(')'));
    lines << sourceLine(QStringLiteral("Title"), shortValue(m.title));
    lines << sourceLine(QStringLiteral("Author"), shortValue(m.author));
    lines << sourceLine(QStringLiteral("Narrator"), shortValue(m.narrator));
    // The row depends on the name: an index without one is not shown here, although
    // writtenTagsReport prints it on its own row. With both, the value reads like "Name #3".
    if (hasText(m.seriesName)) {
        QString series = *m.seriesName;
        if (m.seriesIndex)
            series += QStringLiteral(" #") + QString::number(*m.seriesIndex);
        lines << sourceLine(QStringLiteral("Series"), series);
    }
    lines << sourceLine(QStringLiteral("Year"), shortValue(m.year));
    lines << sourceLine(QStringLiteral("Genre"), shortValue(m.genre));
    lines << sourceLine(QStringLiteral("Language"), shortValue(m.language));
    // The summary stands in only when no description is set. One that is set but empty is still
    // the one chosen, and the row is then left out.
    const std::optional<QString>& description = m.description ? m.description : m.summary;
    // Only the length is logged, which keeps a long text out of the summary.
    if (hasText(description))
        lines << sourceLine(QStringLiteral("Description"),
                            QString::number(description->size()) + QStringLiteral(" chars"));
    // Uses the same rounding and minimum as coverSizeText, but without the word "present".
    if (m.coverImageData)
        lines << sourceLine(QStringLiteral("Cover"),
                            QString::number(std::max<qsizetype>(1, m.coverImageData->size() / 1024))
                                + QStringLiteral(" KB"));
    else
        lines << sourceLine(QStringLiteral("Cover"), QStringLiteral("(none)"));
    return lines;
}

} // namespace BuildLogLines
