#pragma once

// What the result screens say and open: the total-time text, the files of a
// split M4B build and of a per-chapter build.

#include "model/ExportSettings.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace ResultFiles {

// "Total time: 1 min 0 sec", "Total time: 2 hr 2 min"; seconds rounded half away from zero.
QString durationText(double seconds);

// The parts of a split M4B build whose output is "<stem> - Part 1.m4b": every
// "<stem> - Part N.m4b" beside it (extension exactly "m4b"), in natural name
// order; `url` alone when the name is no first part, nothing matches or the
// folder cannot be listed (`onListFailed` gets the folder's name and the reason).
QList<QUrl> splitPartFiles(const QUrl& url,
                           const std::function<void(const QString& folder, const QString& reason)>& onListFailed = {});

// The files of a per-chapter build in the folder `url` whose extension, in any
// case, is the format's ("mp3", "m4a"), in natural name order; empty when the
// folder cannot be listed.
QList<QUrl> chapterFiles(const QUrl& folder, OutputFormat format);

} // namespace ResultFiles
