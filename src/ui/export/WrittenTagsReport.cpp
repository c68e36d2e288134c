/*
 * Formats a book's metadata as a block of aligned rows in the shared export diagnostic log. write
 * stops early without an active session, then sends one log call per row, with blank lines between
 * the groups. Values are shaped by textValue or sortRow and laid out by row. They come from the
 * metadata passed in and from MetadataSortKeys; the output file itself is not read back.
 */
#include "ui/export/WrittenTagsReport.h"

#include "import/tags/MetadataSortKeys.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QFileInfo>

#include <algorithm>

namespace WrittenTagsReport {

QString textValue(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return QStringLiteral("(none)");
    if (text->size() <= 120)
        return *text;
    return text->left(120) + QStringLiteral("\u2026");
}

QString row(const QString& label, const QString& value)
{
    // Values line up at the same column while a label has at most 25 characters: "Title (©nam)"
    // has 12 and gets 16 dots, "Sort Album Artist (soaa)" has 24 and gets 4. Longer labels keep 3
    // dots and push their value right.
    const qsizetype dots = std::max<qsizetype>(3, 28 - label.size());
    return QString(7, QLatin1Char(' ')) + label + QLatin1Char(' ') + QString(dots, QLatin1Char('.'))
        + QLatin1Char(' ') + value;
}

QString sortRow(const QString& label, const QString& value, bool custom)
{
    // The two marks are independent: an empty value with custom set reads "(cleared)  [custom]".
    QString shown = value.isEmpty() ? QStringLiteral("(cleared)") : value;
    if (custom)
        shown += QStringLiteral("  [custom]");
    return row(label, shown);
}

void write(const QUrl& output, const BookMetadata& m, int chapterCount)
{
    ExportDiagnosticLogger& log = ExportDiagnosticLogger::shared();
    if (!log.isActive())
        return;
    const auto set = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    // toLocalFile gives an empty string for a URL that is not a local file, so those show the path
    // part of the URL.
    const QString path = output.isLocalFile() ? output.toLocalFile() : output.path();
    log.log(QString());
    log.log(QStringLiteral("---- WRITTEN TAGS (output: ") + QFileInfo(path).fileName() + QStringLiteral(") ")
            + QString(20, QLatin1Char('-')));
    log.log(row(QStringLiteral("Output"), path));
    log.log(QString());
    log.log(row(QStringLiteral("Title (\u00A9nam)"), textValue(m.title)));
    log.log(row(QStringLiteral("Author (\u00A9ART)"), textValue(m.author)));
    log.log(row(QStringLiteral("Narrator (\u00A9wrt)"), textValue(m.narrator)));
    log.log(row(QStringLiteral("Year (\u00A9day)"), textValue(m.year)));
    log.log(row(QStringLiteral("Genre (\u00A9gen)"), textValue(m.genre)));
    log.log(row(QStringLiteral("Language (\u00A9lan)"), textValue(m.language)));
    log.log(row(QStringLiteral("Comment (\u00A9cmt)"), textValue(m.comment)));
    log.log(row(QStringLiteral("Description (desc)"), textValue(m.description)));
    log.log(row(QStringLiteral("Summary (ldes)"), textValue(m.summary)));
    log.log(row(QStringLiteral("Copyright (cprt)"), textValue(m.copyright)));
    log.log(row(QStringLiteral("Publisher"), textValue(m.publisher)));
    log.log(row(QStringLiteral("Encoded By (\u00A9enc)"), textValue(m.encodedBy)));
    log.log(QString());
    log.log(row(QStringLiteral("Series Name"), textValue(m.seriesName)));
    log.log(row(QStringLiteral("Series Index"),
                m.seriesIndex ? QString::number(*m.seriesIndex) : QStringLiteral("(none)")));
    log.log(QString());
    log.log(sortRow(QStringLiteral("Sort Title (sonm)"), MetadataSortKeys::sortTitle(m), set(m.sortTitle)));
    log.log(sortRow(QStringLiteral("Sort Artist (soar)"), MetadataSortKeys::sortArtist(m), set(m.sortAuthor)));
    // A book's own sort title marks this row too, so with just sortTitle set both the title and
    // the album row show "[custom]".
    log.log(sortRow(QStringLiteral("Sort Album (soal)"), MetadataSortKeys::sortAlbum(m),
                    set(m.sortAlbum) || set(m.sortTitle)));
    // Without an own album artist the row repeats the sort artist's value and mark.
    if (set(m.sortAlbumArtist))
        log.log(sortRow(QStringLiteral("Sort Album Artist (soaa)"), *m.sortAlbumArtist, true));
    else
        log.log(sortRow(QStringLiteral("Sort Album Artist (soaa)"), MetadataSortKeys::sortArtist(m),
                        set(m.sortAuthor)));
    log.log(QString());
    QString cover = QStringLiteral("(none)");
    if (m.coverImageData) {
        const qsizetype bytes = m.coverImageData->size();
        // Whole kilobytes, rounded down: 2047 bytes show as 1 KB. Anything below 1024 also shows
        // as 1 KB.
        cover = QStringLiteral("present (") + QString::number(bytes >= 1024 ? bytes / 1024 : 1) + QStringLiteral(" KB)");
    }
    log.log(row(QStringLiteral("Cover Art (covr)"), cover));
    log.log(row(QStringLiteral("Chapters"), QString::number(chapterCount) + QStringLiteral(" chapters")));
    log.log(QString());
}

} // namespace WrittenTagsReport
