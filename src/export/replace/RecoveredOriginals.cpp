/*
 * Keeps rescued copies of files in a private folder and clears out old ones, along with aged
 * temporary files. Preserving first looks for a copy already kept for the same path and otherwise
 * moves or copies the source in, with a ".origin" note beside it that holds the path it belongs
 * to. That note is what a later search matches on, and the copy's creation date is what purging
 * measures. The sweep at the end ties this together: ended builds are recovered first, then
 * temporary files, in-place backups and rescued copies are aged out.
 */
#include "export/replace/RecoveredOriginals.h"

#include "export/replace/BuildJournal.h"

#include "export/inplace/InPlaceBackups.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "platform/ExportDiagnosticLogger.h"
#include "model/TextHelpers.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QUuid>

namespace recovered_detail {

void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// Only the last dot splits a name: "Book.part1.m4b" gives "Book.part1" to be sanitized here and
// "m4b" as the extension below.
QString baseName(const QString& path) { return sanitizeFileName(QFileInfo(path).completeBaseName()); }
QString extension(const QString& path) { return QFileInfo(path).suffix(); }

} // namespace recovered_detail

const QStringList& safeReplaceSweepPrefixes()
{
    // Matched with startsWith, case included, so "cover-" alone already takes in "cover-preview-"
    // and "cover-shared-". A temporary file whose name begins with none of these is never swept.
    static const QStringList prefixes = {
        QStringLiteral("TolvaneExport-"),  QStringLiteral("TVExport-"),       QStringLiteral("FFmpegMux-"),
        QStringLiteral("FFmpegExport-"),   QStringLiteral("cover-"),          QStringLiteral("cover-preview-"),
        QStringLiteral("segment-"),        QStringLiteral("concat-"),         QStringLiteral("safereplace-restore-"),
        QStringLiteral("inplace-restore-"), QStringLiteral("inplace-avfallback-"), QStringLiteral("faststart-"),
        QStringLiteral("passthrough-"),    QStringLiteral("lang-"),           QStringLiteral("merge_"),
        QStringLiteral("cover-shared-"),   QStringLiteral("m4a-finalize-"),   QStringLiteral("mp4art-"),
        QStringLiteral("metawrite-"),      QStringLiteral("mp3cover-"),
    };
    return prefixes;
}

QString RecoveredOriginals::folderURL(FileOperations& files)
{
    const QString folder = AppFolders::releaseFolder() + QStringLiteral("/RecoveredOriginals");
    // Made on first need, open to the owner only. A failure here throws, and both callers in this
    // code catch it and give up quietly.
    if (!files.isDirectory(folder))
        files.createDirectory(folder, true, 0700);
    return folder;
}

QString RecoveredOriginals::stamp(const QDateTime& moment)
{
    // The C locale keeps the digits the same whatever the user's language, and the pattern has no
    // colons or slashes, so it can stand in a file name.
    return QLocale::c().toString(moment.toLocalTime(), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString RecoveredOriginals::copyURL(const QString& base, const QString& folder, const QString& extension,
                                    const QDateTime& now, FileOperations& files)
{
    const QString dotExt = extension.isEmpty() ? QString() : QStringLiteral(".") + extension;
    const QString first = folder + QLatin1Char('/') + base + QLatin1Char('-') + stamp(now) + dotExt;
    if (!files.exists(first))
        return first;
    // The stamp counts whole seconds, so two rescues of one name in the same second would meet.
    // The second gets eight characters of a fresh UUID: "Book-<stamp>-1A2B3C4D.m4b".
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return folder + QLatin1Char('/') + base + QLatin1Char('-') + stamp(now) + QLatin1Char('-') + suffix + dotExt;
}

// Restarts the time a copy is kept, because purge() goes by creation date and a moved file may
// bring an old one with it. A failure is ignored: the copy then ages by the date it has.
void RecoveredOriginals::touchCreationDate(const QString& path, FileOperations& files)
{
    try {
        files.setCreationDate(path, QDateTime::currentDateTimeUtc());
    } catch (...) {
    }
}

// Looks for a copy of the same size whose note names exactly `belongsTo`. Sizes are compared
// first, so notes are read only for likely entries. An unreadable source size or folder counts as
// nothing found.
std::optional<QString> RecoveredOriginals::findIdenticalCopy(const QString& belongsTo, const QString& source,
                                                             const QString& folder, FileOperations& files)
{
    const auto size = files.fileSize(source);
    if (!size)
        return std::nullopt;
    QStringList names;
    try {
        names = files.contentsOfDirectory(folder);
    } catch (...) {
        return std::nullopt;
    }
    // The prefix only narrows the search: "Book-" also fits copies of "Book-2.m4b", and the full
    // path in the note tells them apart.
    const QString prefix = recovered_detail::baseName(belongsTo) + QLatin1Char('-');
    for (const QString& name : names) {
        if (!name.startsWith(prefix) || name.endsWith(QStringLiteral(".origin")))
            continue;
        const QString entry = folder + QLatin1Char('/') + name;
        const auto entrySize = files.fileSize(entry);
        if (!entrySize || *entrySize != *size)
            continue;
        try {
            if (QString::fromUtf8(files.readFile(entry + QStringLiteral(".origin"))) == belongsTo)
                return entry;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// Answers where the copy lies, or nothing when the source is missing, the folder cannot be had or
// the copying fails. The name comes from `belongsTo`, not from `source`, which may have a
// temporary name.
std::optional<QString> RecoveredOriginals::preserve(const QString& source, const QString& belongsTo, bool move,
                                                    FileOperations& files)
{
    if (!files.exists(source))
        return std::nullopt;
    QString folder;
    try {
        folder = folderURL(files);
    } catch (...) {
        return std::nullopt;
    }
    if (const auto found = findIdenticalCopy(belongsTo, source, folder, files)) {
        recovered_detail::logLine(QStringLiteral("[RecoveredOriginals] an identical copy is already preserved at ")
                                  + *found + QStringLiteral(" — not duplicating it"));
        touchCreationDate(*found, files);
        if (move)
            files.removeItemQuietly(source);
        return found;
    }
    const QString copy = copyURL(recovered_detail::baseName(belongsTo), folder, recovered_detail::extension(belongsTo),
                                 QDateTime::currentDateTime(), files);
    bool done = false;
    if (move) {
        try {
            files.moveItem(source, copy);
            done = true;
        } catch (...) {
        }
    }
    // Also reached when a move failed. The copy then succeeds on its own and the source stays
    // where it was, even though a move was asked for.
    if (!done) {
        try {
            files.copyItem(source, copy);
        } catch (...) {
            return std::nullopt;
        }
    }
    touchCreationDate(copy, files);
    try {
        // Without the note the copy is still kept and returned, but findIdenticalCopy() cannot
        // match it, so a later rescue makes another.
        files.writeFileAtomically(copy + QStringLiteral(".origin"), belongsTo.toUtf8());
    } catch (...) {
    }
    return copy;
}

void RecoveredOriginals::purge(qint64 maxAgeSeconds, FileOperations& files)
{
    QString folder;
    QStringList names;
    try {
        folder = folderURL(files);
        names = files.contentsOfDirectory(folder);
    } catch (...) {
        return;
    }
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSeconds);
    // Used only in the log line: 2592000 seconds give 30 days, and a part of a day is dropped.
    const qint64 days = maxAgeSeconds / 86400;
    for (const QString& name : names) {
        const QString entry = folder + QLatin1Char('/') + name;
        const auto created = files.creationDate(entry);
        if (!created)
            continue;
        // Notes are passed over here because each goes together with its copy below.
        if (*created < cutoff && QFileInfo(name).suffix() != QStringLiteral("origin")) {
            recovered_detail::logLine(QStringLiteral("[RecoveredOriginals] removing a rescued copy kept for ")
                                      + QString::number(days) + QStringLiteral(" days: '") + name
                                      + QStringLiteral("'"));
            files.removeItemQuietly(entry);
            files.removeItemQuietly(entry + QStringLiteral(".origin"));
        }
    }
}

void sweepSafeReplaceLeftovers(qint64 maxAgeSeconds)
{
    // Files that ended builds set aside return to their names, and their
    // half-done swaps of chapter sets are finished or undone, before anything else.
    BuildJournal::recoverEnded();
    sweepSafeReplaceLeftovers(maxAgeSeconds, FileOperations::standard());
}

// Does not run the journal's recovery; the overload above does that first.
void sweepSafeReplaceLeftovers(qint64 maxAgeSeconds, FileOperations& files)
{
    const QString temp = AppFolders::temporaryDirectory();
    QStringList names;
    bool listed = true;
    try {
        names = files.contentsOfDirectory(temp);
    } catch (...) {
        // An unreadable temporary folder skips only its own sweep; the two purges at the end still
        // run.
        listed = false;
    }
    if (listed) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QStringList& prefixes = safeReplaceSweepPrefixes();
        for (const QString& name : names) {
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const bool matches = std::any_of(prefixes.begin(), prefixes.end(),
                                             [&](const QString& prefix) { return name.startsWith(prefix); });
            if (!matches)
                continue;
            const QString entry = temp + QLatin1Char('/') + name;
            const auto created = files.creationDate(entry);
            if (!created)
                continue;
            const qint64 age = created->secsTo(now);
            // These files are kept at least 30 days: a maximum age of one day still gives them
            // 2592000 seconds, while one of 40 days applies as it is.
            const qint64 limit = name.startsWith(QStringLiteral("safereplace-restore-"))
                ? std::max<qint64>(maxAgeSeconds, 2592000)
                : maxAgeSeconds;
            if (age > limit)
                files.removeItemQuietly(entry);
        }
    }
    InPlaceBackups::purgeOldBackups(files);
    RecoveredOriginals::purge(2592000, files);
}
