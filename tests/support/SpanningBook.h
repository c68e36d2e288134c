#pragma once

// A book of three 2 s tone files (300, 700 and 1100 Hz) whose chapter list
// runs "Opening" from 0 to 1 s, "Middle" from 1 s to 5 s (from the first file
// through all of the second into the third), "Close" from 5 s and "Credits"
// from 5.5 s to the end, and the check that a book built from it holds every
// file's audio in its place.

#include "model/Track.h"

#include <QList>
#include <QString>

class BookmarksStore;

namespace SpanningBook {

// The three files made in `folder` as tracks; empty when ffmpeg fails.
QList<Track> makeFiles(const QString& folder);

// One chapter per file, as an import makes them, then the chapter list laid
// over them; true when that gave the four chapters.
bool layChapters(BookmarksStore& store, const QList<Track>& files);

// Empty when the built book at `path` lasts the three files together (to
// within an audio frame) and each file's tone sounds in its own place;
// otherwise what is wrong.
QString problems(const QString& path);

} // namespace SpanningBook
