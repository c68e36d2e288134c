/*
 * Makes folders and keeps a list of those it made, so that they can be taken away again. Both make
 * and makeNew add to that list, and removeEmpty works through it from the end, so a child goes
 * before its parent.
 */
#include "platform/MadeFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

bool MadeFolders::make(const QString& path)
{
    QStringList missing;
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Must run before mkpath, while it still shows what is missing: for /a/b/c with only /a there,
    // it collects /a/b, then /a/b/c.
    while (!folder.isEmpty() && !QFileInfo(folder).exists()) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    const bool made = QDir().mkpath(path);
    // Runs even when mkpath failed, so folders made before the failure are noted too.
    for (const QString& one : std::as_const(missing))
        if (QFileInfo(one).isDir() && !m_made.contains(one))
            m_made.append(one);
    return made;
}

bool MadeFolders::makeNew(const QString& path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!make(QFileInfo(folder).absolutePath()))
        return false;
    // mkpath would also succeed for a folder already there; mkdir fails with EEXIST.
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0)
        return false;
    m_made.append(folder);
    return true;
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
    // Notes left after a refused rmdir are dropped, so a second call removes nothing.
    m_made.clear();
    return removed;
}
