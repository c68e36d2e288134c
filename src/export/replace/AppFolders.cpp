/*
 * Works out where the application keeps its data and its temporary work, creating those two
 * folders on request. One mutex guards both overrides; the getters copy theirs under it and touch
 * the disk after releasing it. The default work folder lies inside the data folder, so overriding
 * the data folder moves both.
 */
#include "export/replace/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace appfolders_detail {
std::mutex& lock()
{
    static std::mutex m;
    return m;
}
QString& supportOverride()
{
    static QString s;
    return s;
}
QString& tempOverride()
{
    static QString s;
    return s;
}
} // namespace appfolders_detail

QString AppFolders::applicationSupport()
{
    QString folder;
    {
        std::lock_guard guard(appfolders_detail::lock());
        folder = appfolders_detail::supportOverride();
    }
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString AppFolders::releaseFolder() { return applicationSupport() + QStringLiteral("/Release"); }

QString AppFolders::temporaryDirectory()
{
    QString folder;
    {
        // The lock must end with this block: applicationSupport() below takes the same mutex,
        // which is not recursive.
        std::lock_guard guard(appfolders_detail::lock());
        folder = appfolders_detail::tempOverride();
    }
    if (folder.isEmpty())
        folder = applicationSupport() + QStringLiteral("/tmp");
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // Set on each call, so a folder that already existed with wider rights is narrowed too.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

void AppFolders::setApplicationSupportOverride(const QString& folder)
{
    std::lock_guard guard(appfolders_detail::lock());
    appfolders_detail::supportOverride() = folder;
}

void AppFolders::setTemporaryDirectoryOverride(const QString& folder)
{
    std::lock_guard guard(appfolders_detail::lock());
    appfolders_detail::tempOverride() = folder;
}
