/*
 * Reserves a backup name by creating an empty file under it, then either copies the source into
 * that file or leaves it empty for a writer to fill, and in a session adds the pair to a JSON list
 * in the session folder. Restoring looks at the backup file itself to choose between doing
 * nothing, undoing a recorded edit and replacing the whole file. The list is read back to find
 * which copy belongs to which file. Purging and removal share one name test, so the names made
 * here and that test must change together.
 */
#include "export/inplace/InPlaceBackups.h"

#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "mp4/Mp4ChangeRecord.h"
#include "platform/ExportDiagnosticLogger.h"
#include "model/TextHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <functional>
#include <tuple>

namespace inplacebackups_detail {
QString rootPath() { return AppFolders::releaseFolder() + QStringLiteral("/InPlaceBackups"); }
// Gives the absolute path with "." and ".." folded away, without resolving symbolic links.
// recordCopy and recordedCopyOf both pass originals through it, so two spellings of one path meet
// as the same key.
QString standardized(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
// The gate for both ways of deleting. suffix() is the part after the last dot, so
// "Book_2026-12-12T08-52-16Z.m4b.bak" passes by "bak", while session folders pass by their prefix.
bool isBackupItem(const QString& path)
{
    const QFileInfo info(path);
    return info.suffix() == QStringLiteral("bak") || info.fileName().startsWith(QStringLiteral("session-"));
}
} // namespace inplacebackups_detail

QString InPlaceBackups::stamp(const QDateTime& moment)
{
    // Qt::ISODate stops at whole seconds, so two backups in one second get equal stamps; the
    // attempt number in backupName tells them apart.
    return moment.toUTC().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

QString InPlaceBackups::backupName(const QString& source, const QDateTime& moment, int attempt)
{
    const QFileInfo info(source);
    // completeBaseName() cuts at the last dot only: if sanitising changes nothing, "Part 1.5.mp3"
    // on attempt 2 becomes "Part 1.5_2026-12-12T08-52-16Z-2.mp3.bak".
    return sanitizeFileName(info.completeBaseName()) + QLatin1Char('_') + stamp(moment)
        + (attempt > 1 ? QLatin1Char('-') + QString::number(attempt) : QString()) + QLatin1Char('.') + info.suffix()
        + QStringLiteral(".bak");
}

QString InPlaceBackups::backupsRootPath() { return inplacebackups_detail::rootPath(); }

QString InPlaceBackups::backupsRootFolder(FileOperations& files)
{
    const QString root = inplacebackups_detail::rootPath();
    // Mode 0700 keeps the backups readable by their owner alone; a folder that already exists
    // keeps the mode it has.
    if (!files.exists(root))
        files.createDirectory(root, true, 0700);
    return root;
}

namespace inplacebackups_detail {

// A free backup name in `folder`, taken by making an empty file there in a
// step that refuses an existing one; with the moment it was taken.
std::pair<QString, QDateTime> reserveName(const QString& folder, const QString& source, FileOperations& files)
{
    // Read once before the loop, so every attempt carries the same stamp and the returned moment
    // matches the name.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int attempt = 1;; ++attempt) {
        const QString path = folder + QLatin1Char('/') + InPlaceBackups::backupName(source, now, attempt);
        try {
            files.createFile(path, 0600);
            return {path, now};
        } catch (const FileOperationError& e) {
            // Only "already exists" leads to another attempt; a full disk or a denied folder is
            // thrown at once. Attempt 1000 is the last, and its error goes to the caller, so the
            // loop cannot run forever.
            if (e.code() != EEXIST || attempt >= 1000)
                throw;
        }
    }
}

} // namespace inplacebackups_detail

namespace {

// A backup's file taken and recorded; `fill` makes its contents (nothing for
// a record the writer fills). No backup is left without its record.
QString makeBackup(const QString& source, const std::optional<QString>& sessionFolder, FileOperations& files,
                   const std::function<void(const QString& backup)>& fill)
{
    const QString folder = sessionFolder ? *sessionFolder : InPlaceBackups::backupsRootFolder(files);
    // Declared outside the try so the handler can tell the cases apart: still empty means no name
    // was taken, and there is nothing to remove.
    QString backup;
    QDateTime now;
    try {
        std::tie(backup, now) = inplacebackups_detail::reserveName(folder, source, files);
        // An empty function tests false, which leaves the change record at zero bytes, the state
        // isReserved looks for.
        if (fill)
            fill(backup);
    } catch (...) {
        if (!backup.isEmpty())
            files.removeItemQuietly(backup);
        throw InPlaceUpdateError::backupFailed(std::current_exception());
    }
    try {
        // purgeBackups judges age by the creation date, so it is set to the moment in the name. A
        // failure here is ignored, because the backup's contents are already complete.
        files.setCreationDate(backup, now);
    } catch (...) {
    }
    if (sessionFolder) {
        try {
            // Recorded after filling, so the list never names a copy whose contents failed. If
            // recording fails the file goes too, since recordedCopyOf could not find it.
            InPlaceBackups::recordCopy(*sessionFolder, source, backup, files);
        } catch (...) {
            files.removeItemQuietly(backup);
            throw InPlaceUpdateError::backupFailed(std::current_exception());
        }
    }
    return backup;
}

} // namespace

QString InPlaceBackups::createBackup(const QString& source, const std::optional<QString>& sessionFolder,
                                     FileOperations& files)
{
    // The contents go into the file already reserved, so the name stays taken from the first
    // moment on.
    return makeBackup(source, sessionFolder, files,
                      [&](const QString& backup) { files.copyContents(backup, source, nullptr); });
}

QString InPlaceBackups::createChangeRecord(const QString& source, const std::optional<QString>& sessionFolder,
                                           FileOperations& files)
{
    return makeBackup(source, sessionFolder, files, {});
}

bool InPlaceBackups::isChangeRecord(const QString& backup) { return Mp4ChangeRecord::isRecord(backup); }

// A missing file is not reserved: isFile() is false for it, so restore goes on to its other
// branches instead of returning quietly.
bool InPlaceBackups::isReserved(const QString& backup)
{
    const QFileInfo info(backup);
    return info.isFile() && info.size() == 0;
}

void InPlaceBackups::restore(const QString& file, const QString& backup, FileOperations& files)
{
    // A record's file never filled: nothing was written through it.
    if (isReserved(backup))
        return;
    // The record holds just the replaced bytes, so it must be applied to the edited file and can
    // never take that file's place.
    if (isChangeRecord(backup)) {
        Mp4ChangeRecord::restore(backup, file);
        return;
    }
    // The backup is passed twice: as the new contents and as the rollback copy that already
    // exists.
    SafeFileReplace::replace(file, backup, SafeFileReplace::Rollback::fromExisting(backup), nullptr, files);
}

// Must run before the writer touches `source`, or the edited contents would become the backup. The
// path stays the same, so the session's list needs no new entry.
void InPlaceBackups::makeWholeCopy(const QString& backup, const QString& source, FileOperations& files)
{
    files.copyContents(backup, source, nullptr);
}

void InPlaceBackups::recordCopy(const QString& sessionFolder, const QString& original, const QString& copy,
                                FileOperations& files)
{
    // The whole list is read, extended and written again, so calls for one session must follow one
    // another; two at once could lose a pair. Copies are stored as bare names and joined to the
    // session folder on reading.
    QJsonArray list;
    for (const RecordedCopy& recorded : recordedCopies(sessionFolder, files))
        list.append(QJsonObject{{QStringLiteral("original"), recorded.original},
                                {QStringLiteral("copy"), QFileInfo(recorded.copy).fileName()}});
    list.append(QJsonObject{{QStringLiteral("original"), inplacebackups_detail::standardized(original)},
                            {QStringLiteral("copy"), QFileInfo(copy).fileName()}});
    const QJsonObject root{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("copies"), list}};
    files.writeFileAtomically(sessionFolder + QLatin1Char('/') + QLatin1String(copiesListName),
                              QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QList<InPlaceBackups::RecordedCopy> InPlaceBackups::recordedCopies(const QString& sessionFolder, FileOperations& files)
{
    const QString listPath = sessionFolder + QLatin1Char('/') + QLatin1String(copiesListName);
    if (!files.exists(listPath))
        return {};
    QByteArray bytes;
    try {
        bytes = files.readFile(listPath);
    } catch (...) {
        return {};
    }
    // Bytes that are not valid JSON, or a missing "copies" key, fall through these calls as empty
    // values and give an empty list, not an error.
    const QJsonArray list = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("copies")).toArray();
    QList<RecordedCopy> out;
    for (const QJsonValue& value : list) {
        const QString original = value.toObject().value(QStringLiteral("original")).toString();
        const QString name = value.toObject().value(QStringLiteral("copy")).toString();
        // A copy is a plain name inside the session folder, never a path that leaves it.
        if (original.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QStringLiteral(".")
            || name == QStringLiteral(".."))
            continue;
        out.append({original, sessionFolder + QLatin1Char('/') + name});
    }
    return out;
}

std::optional<QString> InPlaceBackups::recordedCopyOf(const QString& sessionFolder, const QString& original,
                                                      FileOperations& files)
{
    const QString key = inplacebackups_detail::standardized(original);
    const QList<RecordedCopy> recorded = recordedCopies(sessionFolder, files);
    // New pairs are appended, so walking backwards meets the newest first: after copies of A, B
    // and A again, a search for A returns the third.
    for (auto it = recorded.crbegin(); it != recorded.crend(); ++it)
        if (it->original == key)
            return it->copy;
    return std::nullopt;
}

QString InPlaceBackups::createSessionFolder(FileOperations& files)
{
    const QString root = backupsRootFolder(files);
    // The eight characters from a random UUID separate sessions begun in the same second. The
    // "session-" prefix is what isBackupItem matches; without it the folder would never be purged.
    const QString name = QStringLiteral("session-") + stamp(QDateTime::currentDateTimeUtc()) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    const QString folder = root + QLatin1Char('/') + name;
    files.createDirectory(folder, true, 0700);
    return folder;
}

void InPlaceBackups::purgeOldBackups(FileOperations& files)
{
    // 604800 seconds is 7 × 86400. The path is asked for without creating the folder.
    purgeBackups(inplacebackups_detail::rootPath(), 604800, files);
}

void InPlaceBackups::purgeBackups(const QString& folder, qint64 maxAgeSeconds, FileOperations& files)
{
    QStringList names;
    try {
        names = files.contentsOfDirectory(folder);
    } catch (...) {
        return;
    }
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSeconds);
    const qint64 days = maxAgeSeconds / 86400;
    for (const QString& name : names) {
        const QString item = folder + QLatin1Char('/') + name;
        if (!inplacebackups_detail::isBackupItem(item))
            continue;
        const auto created = files.creationDate(item);
        // An item without a known creation date is kept, and so is one created exactly at the
        // cutoff. A session folder is judged by its own date, not by those of the files in it.
        if (!created || !(*created < cutoff))
            continue;
        ExportDiagnosticLogger::shared().log(QStringLiteral("[InPlaceUpdate] purging backup older than ")
                                             + QString::number(days) + QStringLiteral(" days: '") + name
                                             + QStringLiteral("'"));
        files.removeItemQuietly(item);
    }
}

void InPlaceBackups::removeBackup(const QString& path, FileOperations& files)
{
    const QString support = inplacebackups_detail::standardized(AppFolders::applicationSupport());
    const QString target = inplacebackups_detail::standardized(path);
    // Both paths are cleaned first, so ".." cannot lead out: "/data/app/../x.bak" becomes
    // "/data/x.bak" and is refused. The added slash keeps out a neighbour such as
    // "/data/app2/x.bak" and the data folder itself.
    if (support.isEmpty() || !target.startsWith(support + QLatin1Char('/')))
        return;
    if (!inplacebackups_detail::isBackupItem(target))
        return;
    files.removeItemQuietly(target);
}
