/*
 * Writes the metadata snapshot as JSON and removes the files of earlier sessions. Both classes
 * build their path from the same folder rule, where an empty folder stands for the application's
 * data location. Failures are not reported to the caller.
 */
#include "book/BookPersistence.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
QString dataFolder(const QString& folder)
{
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : folder;
}
} // namespace

FileMetadataPersistence::FileMetadataPersistence(QString folder) : m_folder(std::move(folder)) {}

QString FileMetadataPersistence::filePath() const
{
    return QDir(dataFolder(m_folder)).filePath(QStringLiteral("book_metadata_snapshot.json"));
}

void FileMetadataPersistence::save(const BookSnapshot& snapshot)
{
    // QSaveFile does not create folders, so the folder must exist before the file is opened.
    QDir().mkpath(dataFolder(m_folder));
    // QSaveFile writes to a temporary file and replaces the old one at commit(), so an interrupted
    // write leaves the previous snapshot in place.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    const std::string text = snapshot.toJson().dump();
    file.write(text.data(), qint64(text.size()));
    file.commit();
}

void FileMetadataPersistence::clear()
{
    QFile::remove(filePath());
}

DefaultBookmarksPersistence::DefaultBookmarksPersistence(QString fileName, QString folder)
    : m_fileName(std::move(fileName)), m_folder(std::move(folder))
{
}

QString DefaultBookmarksPersistence::filePath() const
{
    return QDir(dataFolder(m_folder)).filePath(QStringLiteral("Release/") + m_fileName);
}

void DefaultBookmarksPersistence::clearSnapshot()
{
    QFile::remove(filePath());
}
