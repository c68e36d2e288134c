#pragma once

// Free output names of the build queue. The output path key of a URL is its
// cleaned path ("." and ".." removed, no link resolved), lower-cased where
// its file system ignores letter case: names that differ only in case are
// one name exactly where the file system takes them for one.

#include "model/ExportSettings.h"

#include <QSet>
#include <QString>
#include <QUrl>

namespace QueueOutputNames {

// The longest file name (in UTF-8 bytes) the queue ever makes.
inline constexpr int maxNameBytes = 255;

QString outputPathKey(const QUrl& url);

// True for one .m4b file, false for a folder of files (another format, or split).
bool isSingleFile(const ExportSettings& settings);

// Whether two outputs are one name or free numbered names of one name
// ("Book.m4b", "Book 2.m4b", "Book 3.m4b") in one folder.
bool isNumberedSibling(const QUrl& a, const QUrl& b, bool singleFile);

// Taken: something exists at the path and its key is not protected; or the
// key is claimed by a queued job.
bool isQueueOutputTaken(const QUrl& url, const QSet<QString>& protectedPaths, const QSet<QString>& queuedPaths);

// The candidate when free, else "<stem> N" (N = 2 … 999, with ".m4b" for a
// single file, a folder otherwise), else "<stem> <8 characters of a new
// UUID>". Every name made here fits in `maxNameBytes` (the stem is shortened
// at a character boundary when it would not).
QUrl uniqueQueueOutputURL(const QUrl& candidate, bool singleFile, const QSet<QString>& protectedPaths,
                          const QSet<QString>& queuedPaths);

// A single file always ends in ".m4b" (added when missing); a folder output
// loses a ".m4b" extension (any letter case). Names stay within `maxNameBytes`.
QUrl normalizedOutputURL(const QUrl& url, const ExportSettings& settings);

// `text` cut between whole user-perceived characters to at most `maxBytes` UTF-8 bytes.
QString truncatedToBytes(const QString& text, int maxBytes);

} // namespace QueueOutputNames
