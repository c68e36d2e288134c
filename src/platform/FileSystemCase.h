#pragma once

// Whether a file system tells names apart by letter case. Most Linux file
// systems do ("Book" and "book" are two folders); FAT, exFAT and a few
// others do not (the two are one). Keys that stand for paths follow the file
// system's own rule, so that two folders are never taken for one, nor one
// for two.

#include <QString>

namespace FileSystemCase {

// Whether the file system holding `path` (its deepest part that exists)
// ignores letter case in names. Asked once per file system: a name on it is
// looked up with the case of its letters swapped, which finds the same entry
// exactly where case is ignored. A file system that holds no name with a
// letter to ask with counts as telling case apart.
bool ignoresCase(const QString& path);

// `path` as a key under that rule: lower-cased where case is ignored, as
// written elsewhere.
QString keyed(const QString& path);

} // namespace FileSystemCase
