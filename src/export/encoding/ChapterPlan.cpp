/*
 * Deletes a temporary path: a real folder goes with its contents, a symbolic link goes without its
 * target.
 */
#include "export/encoding/ChapterPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void TemporaryItems::removeTemporaryItem(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}
