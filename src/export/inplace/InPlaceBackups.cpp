#include "export/inplace/InPlaceBackups.h"

#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "platform/ExportDiagnosticLogger.h"
#include "model/TextHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace inplacebackups_detail {
QString rootPath() { return AppFolders::releaseFolder() + QStringLiteral("/InPlaceBackups"); }
QString standardized(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
bool isBackupItem(const QString& path)
{
    const QFileInfo info(path);
    return info.suffix() == QStringLiteral("bak") || info.fileName().startsWith(QStringLiteral("session-"));
}
} // namespace inplacebackups_detail

QString InPlaceBackups::stamp(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

QString InPlaceBackups::backupName(const QString& source, const QDateTime& moment)
{
    const QFileInfo info(source);
    return sanitizeFileName(info.completeBaseName()) + QLatin1Char('_') + stamp(moment) + QLatin1Char('.')
        + info.suffix() + QStringLiteral(".bak");
}

QString InPlaceBackups::backupsRootPath() { return inplacebackups_detail::rootPath(); }

QString InPlaceBackups::backupsRootFolder(FileOperations& files)
{
    const QString root = inplacebackups_detail::rootPath();
    if (!files.exists(root))
        files.createDirectory(root, true, 0700);
    return root;
}

QString InPlaceBackups::createBackup(const QString& source, const std::optional<QString>& sessionFolder,
                                     FileOperations& files)
{
    const QString folder = sessionFolder ? *sessionFolder : backupsRootFolder(files);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString backup = folder + QLatin1Char('/') + backupName(source, now);
    try {
        files.copyItem(source, backup);
    } catch (...) {
        throw InPlaceUpdateError::backupFailed(std::current_exception());
    }
    try {
        files.setCreationDate(backup, now);
    } catch (...) {
    }
    if (sessionFolder) {
        try {
            recordCopy(*sessionFolder, source, backup, files);
        } catch (...) {
            files.removeItemQuietly(backup);
            throw InPlaceUpdateError::backupFailed(std::current_exception());
        }
    }
    return backup;
}

void InPlaceBackups::recordCopy(const QString& sessionFolder, const QString& original, const QString& copy,
                                FileOperations& files)
{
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
    for (auto it = recorded.crbegin(); it != recorded.crend(); ++it)
        if (it->original == key)
            return it->copy;
    return std::nullopt;
}

QString InPlaceBackups::createSessionFolder(FileOperations& files)
{
    const QString root = backupsRootFolder(files);
    const QString name = QStringLiteral("session-") + stamp(QDateTime::currentDateTimeUtc()) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    const QString folder = root + QLatin1Char('/') + name;
    files.createDirectory(folder, true, 0700);
    return folder;
}

void InPlaceBackups::purgeOldBackups(FileOperations& files)
{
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
    if (support.isEmpty() || !target.startsWith(support + QLatin1Char('/')))
        return;
    if (!inplacebackups_detail::isBackupItem(target))
        return;
    files.removeItemQuietly(target);
}
