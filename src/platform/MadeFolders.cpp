#include "platform/MadeFolders.h"

#include <QDir>
#include <QFileInfo>

bool MadeFolders::make(const QString& path)
{
    QStringList missing;
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!folder.isEmpty() && !QFileInfo(folder).exists()) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    const bool made = QDir().mkpath(path);
    for (const QString& one : std::as_const(missing))
        if (QFileInfo(one).isDir() && !m_made.contains(one))
            m_made.append(one);
    return made;
}

QStringList MadeFolders::removeEmpty()
{
    QStringList removed;
    while (!m_made.isEmpty()) {
        const QString folder = m_made.takeLast();
        if (!QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
            continue; // already gone
        if (!QDir().rmdir(folder))
            break;
        removed.append(folder);
    }
    m_made.clear();
    return removed;
}
