/*
 * Turns a build's result into what the finish screens show and reveal: a readable time text and
 * the list of files a build wrote. The time text picks its units by size; the two file lists come
 * from rereading the output folder, so they hold what is on disk at the time of the call. On
 * trouble a split build falls back to the URL it was given, a per-chapter build to an empty list.
 */
#include "ui/export/window/ResultFiles.h"

#include "export/validation/ExportValidationService.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace ResultFiles {

namespace {
// Puts the numbers into the format's "%d" placeholders, in order.
QString fillNumbers(QString format, std::initializer_list<long long> numbers)
{
    // Searching resumes behind the inserted digits: "%d min %d sec" with 1 and 5 becomes "1 min 5
    // sec". Surplus numbers are dropped.
    qsizetype from = 0;
    for (const long long n : numbers) {
        const qsizetype at = format.indexOf(QLatin1String("%d"), from);
        if (at < 0)
            break;
        const QString text = QString::number(n);
        format.replace(at, 2, text);
        from = at + text.size();
    }
    return format;
}
} // namespace

// Shows at most two units. 7325 s is 2 hours with 125 s left, so "2 hr 2 min", the last 5 s
// dropped; 3659 s leaves 59 s, under a minute, so just "1 hr".
QString durationText(double seconds)
{
    const auto total = static_cast<long long>(std::llround(seconds));
    const long long hours = total / 3600;
    const long long rest = total - hours * 3600;
    const long long minutes = rest / 60;
    const long long secs = total % 60;
    QString value;
    if (total < 3600)
        value = rest >= 60 ? fillNumbers(Localization::text("export.completed.duration.ms", "%d min %d sec"), {minutes, secs})
                           : fillNumbers(Localization::text("export.completed.duration.s", "%d sec"), {secs});
    else
        value = rest >= 60 ? fillNumbers(Localization::text("export.completed.duration.hm", "%d hr %d min"), {hours, minutes})
                           : fillNumbers(Localization::text("export.completed.duration.h", "%d hr"), {hours});
    return Localization::text("export.completed.duration.label", "Total time: %@").replace(QLatin1String("%@"), value);
}

QList<QUrl> splitPartFiles(const QUrl& url, const std::function<void(const QString&, const QString&)>& onListFailed)
{
    const QFileInfo info(url.toLocalFile());
    const QString base = info.completeBaseName();
    static const QString firstPart = QStringLiteral(" - Part 1");
    if (!base.endsWith(firstPart))
        return {url};
    // From "Book - Part 1" this makes "Book - Part ", which the sibling parts share.
    const QString prefix = base.left(base.size() - firstPart.size()) + QStringLiteral(" - Part ");
    const QDir folder = info.absoluteDir();
    if (!folder.exists() || !QFileInfo(folder.absolutePath()).isReadable()) {
        if (onListFailed)
            onListFailed(folder.dirName(), QStringLiteral("the folder cannot be read"));
        return {url};
    }
    QList<QUrl> kept;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (entry.completeBaseName().startsWith(prefix) && entry.suffix() == QLatin1String("m4b"))
            kept.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    }
    if (kept.isEmpty())
        return {url};
    // QDir lists by plain name, which puts Part 10 before Part 2; hence the extra sort.
    sortURLsByFileName(kept);
    return kept;
}

QList<QUrl> chapterFiles(const QUrl& folderURL, OutputFormat format)
{
    const QFileInfo folderInfo(folderURL.toLocalFile());
    if (!folderInfo.isDir() || !folderInfo.isReadable())
        return {};
    // The format's raw name doubles as the file extension.
    const QString wanted = QString::fromLatin1(rawValueTable<OutputFormat>().name(format));
    QList<QUrl> kept;
    for (const QFileInfo& entry : QDir(folderInfo.absoluteFilePath()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (entry.suffix().toLower() == wanted)
            kept.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    }
    sortURLsByFileName(kept);
    return kept;
}

} // namespace ResultFiles
