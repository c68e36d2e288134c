#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

// Comparable keys of source files. Two files are the same source exactly when
// their path keys are equal: the path is cleaned ("." and ".." removed), the
// deepest part of it that exists has its symbolic links resolved, the rest is
// appended as written, and the whole is composed (NFC) and, where its file
// system ignores letter case (FAT, exFAT), lower-cased. So two files are one
// key exactly where the file system takes them for one, a file reached
// through a link equals its destination, and a missing file still has a key.
namespace LibraryPathKey {

QString pathKey(const QString& path);
// The cleaned absolute path with the links of its deepest existing part
// resolved and the missing rest appended as written; letter case kept.
QString resolvedPath(const QString& path);
// The last component of the path as written (links not resolved), NFC,
// lower-case: names compared across folders, whatever their file systems.
QString nameKey(const QString& path);

// The same keys for many paths: each folder's links are resolved once, and
// a file that is no link itself costs one look. For long lists of files
// that share their folders.
class Resolver {
public:
    QString resolvedPath(const QString& path);
    QString pathKey(const QString& path);
    // The key of a local file's path (of the URL's path for any other URL).
    QString urlKey(const QUrl& url);

private:
    QHash<QString, QString> m_folders; // cleaned folder path → resolved
    QHash<QString, bool> m_ignoresCase; // resolved folder → its file system ignores case
};

} // namespace LibraryPathKey
