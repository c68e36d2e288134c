#pragma once

// The tags of a book's first source file written to the diagnostic log as
// the "DETECTED TAGS" block, so a build's log shows what its sources said.

#include "model/Track.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace DetectedTagsLog {

// The block for the file at `path`: an empty line, the header, then five
// groups of lines, each followed by an empty line. An unreadable file gives
// "(none)" everywhere.
QStringList detectedTagLines(const QString& path);

// When a diagnostic session is active and `tracks` is not empty: the block of
// the first track's file, each line its own log call.
void logDetectedSourceTags(const QList<Track>& tracks);

// Runs logDetectedSourceTags on a thread of its own, below the player's
// sound, and returns at once; the caller never waits for it and it never fails anything.
void startLoggingDetectedSourceTags(const QList<Track>& tracks);

} // namespace DetectedTagsLog
